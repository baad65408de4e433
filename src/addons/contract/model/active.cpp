/*
 * Keeps activities in the database and lists them by page. Both listings build a filter and share
 * one paging routine, which runs a row query and a separate count over the same filter. The
 * recycle bin is only a status value: deleting sets status to 0, restoring sets it to 1, and each
 * listing selects one of the two. The number and round count shown with an activity are not taken
 * from its stored columns but filled in after reading.
 */
#include "addons/contract/model/active.hpp"

#include "addons/contract/model/data_map.hpp"
#include "util/numbers.hpp"

namespace addons::contract::model::active {

namespace {

// Fills the derived fields for a single activity with a query of its own; the listing gets the
// same count from a subquery instead. If counting fails, the activity is still returned, with a
// round count of 0.
void AfterFind(Active& a) {
  a.active_no = std::to_string(a.id);
  std::int64_t n = 0;
  auto q = db::Select::On(TableOf<KxContractRound>(), {{"acid", a.id}});
  if (db::Count(q, n)) n = 0;
  a.round_num = std::to_string(n);
}

// The live round count of each listed activity, taken in the list query itself.
constexpr const char* kRoundCount =
    "(SELECT count(*) FROM \"qz_kx_contract_round\" r WHERE r.\"acid\" = \"qz_active\".\"id\" AND "
    "r.\"delete_time\" IS NULL)";

Page<Active> Paged(db::Select q, const std::string& limit, const std::string& page) {
  Page<Active> out;
  q.table = &TableOf<Active>();
  // A limit that does not parse leaves its error in out.err and the list empty, while the total
  // below is still counted.
  if (auto lim = ParseLimit(limit, out.err)) {
    // Ordering, limit and the extra column go on a copy, so that q keeps the bare filter and the
    // count covers all matching rows, not just this page.
    db::Select lq = q;
    lq.extra_columns = {kRoundCount};
    lq.order_by = "\"id\" DESC";
    lq.limit = *lim;
    lq.offset = GetPage(page, limit);
    // Result columns are numbered from 0. With 12 table columns, 11 are selected as 0 to 10, and
    // the extra count is column 11. Changing which columns are selected, or their order, means
    // changing this too.
    const int count_col =
        static_cast<int>(TableOf<Active>().columns.size()) - 1;  // after all but delete_time
    out.err = db::Query(lq, [&](db::Stmt& s) {
      Active a;
      FromRow(s, a);
      a.active_no = std::to_string(a.id);
      a.round_num = std::to_string(s.Int(count_col));
      out.list.push_back(std::move(a));
    });
  }
  db::Count(q, out.count);
  return out;
}

}  // namespace

Page<Active> GetList(const std::optional<std::string>& status, const std::string& active_name,
                     const std::string& limit, const std::string& page) {
  db::Select q;
  q.where = {{"status", std::int64_t{1}}, {"customer_id", std::int64_t{1}}};
  if (status && status->size() == 1) {
    std::int64_t now = db::Now();
    if (*status == "0") {
      q.raw_where = {"\"begin_time\" > ?"};
      q.raw_params = {now};
    } else if (*status == "1") {
      // Each ? takes the next entry of raw_params, so both lists must grow in step. With now at
      // 1000, an activity from 900 to 1100 passes.
      q.raw_where = {"\"begin_time\" < ?", "\"end_time\" > ?"};
      q.raw_params = {now, now};
    } else if (*status == "2") {
      q.raw_where = {"\"end_time\" < ?"};
      q.raw_params = {now};
    }
  }
  if (!active_name.empty()) {
    // Appended last, so its parameter follows those of the status filter. The name is bound as a
    // value, but % and _ inside it still act as LIKE wildcards.
    q.raw_where.push_back("\"active_name\" LIKE ?");
    q.raw_params.push_back("%" + active_name + "%");
  }
  return Paged(std::move(q), limit, page);
}

Page<Active> GetRecycle(const std::string& limit, const std::string& page) {
  db::Select q;
  q.where = {{"status", std::int64_t{0}}, {"customer_id", std::int64_t{1}}};
  return Paged(std::move(q), limit, page);
}

// Does not check that the activity was in the bin; setting the status of one already in use
// changes nothing visible.
util::Error PopRecycle(const std::string& acid) {
  return db::Update(TableOf<Active>(), {{"id", acid}}, {{"status", std::string("1")}});
}

util::Error GetActive(const db::Value& acid, Active& out) {
  db::Select q;
  q.where = {{"id", acid}};
  auto err = ReadOne(q, out, true);
  if (!err) AfterFind(out);
  return err;
}

util::Error Create(const db::DataMap& d) {
  Active a;
  a.active_name = TextOf(d, "active_name");
  a.customer_id = TextOf(d, "customer_id");
  a.begin_time = TextOf(d, "begin_time");
  a.end_time = util::Int64Or0(TextOf(d, "end_time"));
  a.status = "1";
  return InsertRecord(a);
}

util::Error UpdateActive(const db::Conditions& p, db::DataMap& d) {
  Put(d, "update_time", db::Now());
  return db::Update(TableOf<Active>(), p, d);
}

// The row stays in the table and can be brought back by PopRecycle.
util::Error Del(const db::Conditions& p) {
  return db::Update(TableOf<Active>(), p, {{"status", std::string("0")}});
}

util::Error UploadImg(const db::Conditions& p, const db::DataMap& d) {
  return db::Update(TableOf<Active>(), p, {{"img", TextOf(d, "img")}});
}

}  // namespace addons::contract::model::active

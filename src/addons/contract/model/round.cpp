/*
 * Reads and changes contract rounds through the generic record templates, and updates the pads
 * that belong to them. Functions that return round records finish with AfterFind, which runs one
 * count query per record, so a page of 20 rounds costs 20 more queries. UpdateResData stores a
 * round's results and sets status 2; Reset puts the status back to 0 and empties the round's image
 * and its pads' images.
 */
#include "addons/contract/model/round.hpp"

#include "addons/contract/model/data_map.hpp"
#include "util/log.hpp"

namespace addons::contract::model::round {

namespace {
constexpr const char* kOrder = "\"sort\" ASC, \"id\" DESC";

void AfterFind(KxContractRound& r) {
  r.client_num = ClientCount(std::int64_t{r.id});
}
}  // namespace

// A failed count also gives 0, so the caller can't tell it from a round without pads.
std::int64_t ClientCount(const db::Value& round_id) {
  std::int64_t n = 0;
  auto q = db::Select::On(TableOf<KxContractClient>(), {{"round_id", round_id}});
  if (db::Count(q, n)) return 0;
  return n;
}

util::Error GetRound(const db::Conditions& p, KxContractRound& out) {
  db::Select q;
  q.where = p;
  q.order_by = kOrder;
  auto err = ReadOne(q, out);
  if (!err) AfterFind(out);
  return err;
}

util::Error GetLastNextRound(const db::Conditions& p, std::uint32_t round_id, std::string& last,
                             std::string& next) {
  last.clear();
  next.clear();
  db::Select q;
  q.where = p;
  q.order_by = kOrder;
  std::vector<KxContractRound> list;
  auto err = ReadList(q, list);
  // With ids 7, 5, 9 in list order, round 5 gets last "7" and next "9". The first row has an empty
  // last, the final row an empty next, and an empty list leaves both empty.
  for (std::size_t i = 0; i < list.size(); ++i) {
    last = i > 0 ? std::to_string(list[i - 1].id) : "";
    next = i + 1 < list.size() ? std::to_string(list[i + 1].id) : "";
    if (list[i].id == round_id) break;
  }
  return err;
}

util::Error UpdateResData(std::int64_t acid, std::int64_t round_id, const std::string& contract_img,
                          const std::vector<SignImg>& sign_imgs) {
  return db::Transaction([&](db::SqlConnection& c) -> util::Error {
    // Passing &c keeps the update on the transaction's own connection, and thus inside the
    // transaction.
    if (auto err = db::Update(TableOf<KxContractRound>(), {{"acid", acid}, {"id", round_id}},
                              {{"contract_img", contract_img}, {"status", std::int64_t{2}}}, &c)) {
      return err;
    }
    for (const auto& e : sign_imgs) {
      // An entry without an image is skipped; otherwise its empty sign_img would replace a stored
      // one.
      if (!e.has_id || !e.has_sign_img) continue;
      (void)db::Update(TableOf<KxContractClient>(), {{"id", e.id}}, {{"sign_img", e.sign_img}}, &c);
    }
    return {};
  });
}

Page<KxContractRound> GetList(const db::Conditions& con, const std::string& page,
                              const std::string& limit) {
  auto out = ReadPage<KxContractRound>(con, kOrder, page, limit);
  for (auto& r : out.list) AfterFind(r);
  return out;
}

util::Error Detail(const db::Value& id, KxContractRound& out) {
  db::Select q;
  q.where = {{"id", id}};
  // last_wins leaves the query without a limit and keeps the last row read. If no row matches, out
  // is reset and the error is "record not found".
  auto err = ReadOne(q, out, true);
  if (!err) AfterFind(out);
  return err;
}

// Only these five keys are read from d; status and hide start at 0. A missing number counts as 0,
// and the casts keep just the low bits, so a sort of 256 becomes 0. On success out carries the new
// row's id.
util::Error Create(const db::DataMap& d, KxContractRound& out) {
  out = KxContractRound{};
  auto num = [&](const char* key) -> std::int64_t {
    const db::Value* v = Lookup(d, key);
    if (!v) return 0;
    auto i = db::Coerce(*v, db::ColType::kInt);
    auto* p = std::get_if<std::int64_t>(&i);
    return p ? *p : 0;
  };
  out.acid = static_cast<std::uint32_t>(num("acid"));
  out.sort = static_cast<std::uint8_t>(num("sort"));
  out.round_name = TextOf(d, "round_name");
  out.contract_img = TextOf(d, "contract_img");
  out.bg_img = TextOf(d, "bg_img");
  return InsertRecord(out);
}

util::Error Edit(const db::Conditions& p, db::DataMap& d) {
  // Replaces any update_time the caller supplied, and the change stays visible in the caller's
  // map.
  Put(d, "update_time", db::Now());
  return db::Update(TableOf<KxContractRound>(), p, d);
}

util::Error Del(const db::Conditions& con) {
  auto err = db::SoftDelete(TableOf<KxContractRound>(), con);
  if (err) util::NewLog().Error(err.Text(), err);
  return err;
}

util::Error Reset(const db::Value& round_id) {
  (void)db::Update(TableOf<KxContractRound>(), {{"id", round_id}},
                   {{"status", std::int64_t{0}}, {"contract_img", std::string()}});
  return db::Update(TableOf<KxContractClient>(), {{"round_id", round_id}},
                    {{"sign_img", std::string()}});
}

}  // namespace addons::contract::model::round

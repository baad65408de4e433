/*
 * Reads and writes settings rows and media records through the shared record helpers. Both Detail
 * functions read one row and fall back to Create when none comes back, so a first read also writes
 * to the database. The Edit functions stamp update_time into the caller's own map before they
 * update, and media records are soft-deleted.
 */
#include "addons/contract/model/settings.hpp"

#include "addons/contract/model/data_map.hpp"
#include "db/query.hpp"
#include "db/store.hpp"
#include "util/log.hpp"

namespace addons::contract::model {

namespace client_setting {

util::Error Create(ClientSetting& out) {
  out = ClientSetting::Defaults();
  return InsertRecord(out);
}

// An id of 0 means that no row was read. A row created here returns at once with the defaults
// untouched; the adjustments at the end apply to a stored row, or to plain defaults when the
// insert failed. In that last case the insert's error is only logged, and the caller gets the
// read's error.
util::Error Detail(ClientSetting& out) {
  auto err = ReadOne(db::Select{}, out, true);
  if (out.id == 0) {
    if (auto cerr = Create(out); !cerr)
      return {};
    else
      util::NewLog().Error(cerr.Text(), cerr);
    out = ClientSetting::Defaults();
  }
  // Changes the returned copy only; the stored row keeps its own value.
  out.sign_mode = "1";
  if (out.switch_mode.empty()) out.switch_mode = "1";
  return err;
}

util::Error Edit(const db::Conditions& p, db::DataMap& d) {
  Put(d, "update_time", db::Now());
  return db::Update(TableOf<ClientSetting>(), p, d);
}

util::Error EnsureColumns() {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  bool found = false;
  if (auto err = db::Run(*conn,
                         R"(SELECT 1 FROM pragma_table_info('qz_kx_client_setting') )"
                         R"(WHERE name = 'screen_pen_width')",
                         {}, [&](db::Stmt&) { found = true; })) {
    return err;
  }
  // SQLite's ADD COLUMN has no IF NOT EXISTS, so a repeated start has to stop here. The empty
  // default below is needed because a NOT NULL column cannot be added without one.
  if (found) return {};
  return conn->Exec(R"(ALTER TABLE "qz_kx_client_setting" )"
                    R"(ADD COLUMN "screen_pen_width" text NOT NULL DEFAULT '')");
}

}  // namespace client_setting

namespace fireworks_setting {

util::Error Create(FireworksSetting& out) {
  out = FireworksSetting{};
  return InsertRecord(out);
}

util::Error Detail(FireworksSetting& out) {
  auto err = ReadOne(db::Select{}, out, true);
  if (out.id != 0) return {};
  auto cerr = Create(out);
  if (!cerr) return {};
  util::NewLog().Error(cerr.Text(), cerr);
  out = FireworksSetting{};
  return err;
}

util::Error Edit(const db::Conditions& p, db::DataMap& d) {
  Put(d, "update_time", db::Now());
  return db::Update(TableOf<FireworksSetting>(), p, d);
}

}  // namespace fireworks_setting

namespace contract_setting {

util::Error GetSetting(std::int64_t acid, KxContractSetting& out) {
  db::Select q;
  q.where = {{"acid", acid}};
  return ReadOne(q, out);
}

}  // namespace contract_setting

namespace upload {

Page<Upload> GetList(const db::Conditions& con, const std::string& page, const std::string& limit) {
  // Media lists report the count's error only: an unreadable page size is an empty page.
  auto out = ReadPage<Upload>(con, "\"id\" DESC", page, limit);
  out.err = out.count_err;
  return out;
}

// Takes just these three keys from the map; other keys in it are ignored.
util::Error Create(const db::DataMap& d, Upload& out) {
  out = Upload{};
  out.name = TextOf(d, "name");
  out.path = TextOf(d, "path");
  out.type = TextOf(d, "type");
  return InsertRecord(out);
}

util::Error Del(const db::Conditions& con) {
  return db::SoftDelete(TableOf<Upload>(), con);
}

}  // namespace upload

}  // namespace addons::contract::model

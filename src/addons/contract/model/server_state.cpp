/*
 * Keeps named on/off switches in one table of the store, as the text "1" or "0". Each call opens
 * the store and takes a connection for itself, so nothing is cached here, and the table has to
 * exist before a switch is read or written.
 */
#include "addons/contract/model/server_state.hpp"

#include "db/query.hpp"
#include "db/store.hpp"

namespace addons::contract::model::server_state {

namespace {

constexpr const char* kCreate = R"(CREATE TABLE IF NOT EXISTS "qz_kx_server_state" (
  "name" text NOT NULL PRIMARY KEY,
  "value" text NOT NULL
))";
constexpr const char* kGet = R"(SELECT "value" FROM "qz_kx_server_state" WHERE "name" = ?)";
// name is the primary key, so writing a switch a second time replaces its value instead of
// failing.
constexpr const char* kSet = R"(INSERT INTO "qz_kx_server_state" ("name", "value") VALUES (?, ?) )"
                             R"(ON CONFLICT("name") DO UPDATE SET "value" = excluded."value")";

}  // namespace

util::Error EnsureTable() {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  return store->Acquire()->Exec(kCreate);
}

// on is cleared first, so a store that cannot be opened also reads as off; only the returned error
// tells that apart from a missing row.
util::Error GetSwitch(const std::string& name, bool& on) {
  on = false;
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  return db::Run(*conn, kGet, {name}, [&](db::Stmt& s) { on = s.Text(0) == "1"; });
}

util::Error SetSwitch(const std::string& name, bool on) {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  return db::Run(*conn, kSet, {name, std::string(on ? "1" : "0")});
}

}  // namespace addons::contract::model::server_state

/*
 * Keeps the process's one database in a function-local static that starts out empty. InitStoreAt
 * fills it as its last step, so until then SqliteDB returns nullptr and OpenStore reports an
 * error. Callers get a borrowed pointer: CloseStore destroys the object behind it, so they must be
 * done by then. No lock guards the handle, so opening and closing must not overlap other calls.
 */
#include "db/store.hpp"

#include <chrono>
#include <ctime>
#include <iostream>

#include "conf/limits.hpp"
#include "conf/settings.hpp"
#include "platform/platform.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace db {

namespace {
std::unique_ptr<Database>& Handle() {
  static std::unique_ptr<Database> db;
  return db;
}

constexpr const char* kAddSpareDynamic =
    "ALTER TABLE qz_kx_contract_client ADD COLUMN spare_dynamic Text default''";
constexpr const char* kCreateFireworks = R"(CREATE TABLE "qz_kx_fireworks_setting" (
  "id" integer NOT NULL DEFAULT 0 PRIMARY KEY AUTOINCREMENT,
  "show_on" integer(11) NOT NULL DEFAULT 0,
  "loop_num" INTEGER(11) NOT NULL DEFAULT 2,
  "speed" integer(11) NOT NULL DEFAULT 30,
  "create_time" integer(11) NOT NULL DEFAULT 0,
  "update_time" integer(11) NOT NULL DEFAULT 0,
  "delete_time" integer(11) DEFAULT NULL
))";
}  // namespace

Database* SqliteDB() {
  return Handle().get();
}

Database* OpenStore(util::Error& err) {
  Database* store = SqliteDB();
  if (!store) err = util::Error::Of(kStoreNotOpen);
  return store;
}

bool InitStoreAt(const std::filesystem::path& data_dir,
                 const std::filesystem::path& template_file) {
  std::error_code ec;
  // With its parents: the fallback data folder ($HOME/.local/share) may not exist yet.
  // The umask decides who may write there: other local users must not plant files.
  std::filesystem::create_directories(data_dir, ec);
  auto file = data_dir / "contract.db";
  // The template is copied only when contract.db is missing, so a restart keeps the stored data.
  if (!util::IsExist(file)) {
    util::Error err;
    util::CopyFile(file, template_file, err);
    if (err) {
      util::NewLog().Error(err.Text(), err);
      return false;
    }
  }
  std::unique_ptr<Database> db;
  if (auto err = Database::Open(file, conf::kStore.connections, db)) {
    std::tm tm = platform::LocalTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::cerr << stamp << " " << err.Text() << std::endl;
    platform::ExitNow(1);
  }
  {
    // Both statements run at every start. SQLite refuses them once the column and the table exist,
    // so errors are normal here and are dropped. The block ends conn's life before db is moved
    // into the handle.
    auto conn = db->Acquire();
    (void)conn->Exec(kAddSpareDynamic);
    (void)conn->Exec(kCreateFireworks);
  }
  Handle() = std::move(db);
  return true;
}

void InitStore() {
  InitStoreAt(conf::DataDir(), conf::RuntimeFile("sqlite/contract.db"));
}

void CloseStore() {
  Handle().reset();
}

}  // namespace db

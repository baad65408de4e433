/*
 * Wraps SQLite in a fixed-size pool of connections. Acquire lends one to a single caller, waiting
 * until one is idle, and the Lease returns it and records the time taken. Each connection caches
 * its prepared statements by SQL text, and a Stmt borrows one and resets it when done. A Stmt must
 * therefore end before the Lease it came from, or the next holder could share its statement.
 */
#include "db/database.hpp"

#include <sqlite3.h>

#include "conf/limits.hpp"
#include "platform/platform.hpp"
#include "util/metrics.hpp"

namespace db {

Stmt::~Stmt() {
  // A moved-from Stmt holds null. The reset ends a half-read query, which would otherwise keep its
  // read transaction open on the pooled connection.
  if (s_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

// Indexes start at 1, as SQLite counts parameters.
void Stmt::Bind(int index, const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) {
    sqlite3_bind_null(s_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    sqlite3_bind_int64(s_, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    sqlite3_bind_double(s_, index, *d);
  } else {
    const auto& t = std::get<std::string>(v);
    // SQLITE_TRANSIENT makes SQLite copy the text, so v may go away before Step.
    sqlite3_bind_text(s_, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  }
}

bool Stmt::Step(util::Error& err) {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  // At the normal end err is left as it was, so callers pass in a clear one.
  if (rc != SQLITE_DONE) err = util::Error::Of(sqlite3_errmsg(sqlite3_db_handle(s_)));
  return false;
}

std::int64_t Stmt::Int(int col) const {
  return sqlite3_column_int64(s_, col);
}
double Stmt::Real(int col) const {
  return sqlite3_column_double(s_, col);
}
std::string Stmt::Text(int col) const {
  // The text is fetched before its length, because the fetch may convert the value. NULL reads as
  // an empty string.
  const auto* t = sqlite3_column_text(s_, col);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
           : std::string();
}

SqlConnection::~SqlConnection() {
  // Statements go first: sqlite3_close refuses to close a connection that still has some.
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

// Equal SQL text yields the same underlying statement, so two live Stmts with the same text on one
// connection would disturb each other.
Stmt SqlConnection::Prepare(const std::string& sql, util::Error& err) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return Stmt(it->second);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &s, nullptr) != SQLITE_OK) {
    err = util::Error::Of(sqlite3_errmsg(db_));
    sqlite3_finalize(s);
    return Stmt(nullptr);
  }
  cache_.emplace(sql, s);
  return Stmt(s);
}

util::Error SqlConnection::Exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return util::Error::Of(text);
  }
  return {};
}

std::int64_t SqlConnection::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}
// out is set only when every connection is open; on an early return the partial pool closes its
// handles.
util::Error Database::Open(const std::filesystem::path& file, std::size_t connections,
                           std::unique_ptr<Database>& out) {
  std::unique_ptr<Database> db(new Database());
  for (std::size_t i = 0; i < connections; ++i) {
    sqlite3* handle = nullptr;
    int rc =
        sqlite3_open_v2(platform::Utf8(file).c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string text = handle ? sqlite3_errmsg(handle) : "out of memory";
      // A failed open can still leave a handle that needs closing.
      sqlite3_close(handle);
      return util::Error::Of(text);
    }
    auto conn = std::make_unique<SqlConnection>(handle);
    sqlite3_busy_timeout(handle, static_cast<int>(conf::kStore.busy_wait.count()));
    // The first connection switches the file to WAL; the mode sticks to the file.
    if (i == 0) {
      if (auto err = conn->Exec("PRAGMA journal_mode=WAL")) return err;
    }
    if (auto err = conn->Exec("PRAGMA synchronous=FULL")) return err;
    db->idle_.push_back(std::move(conn));
  }
  out = std::move(db);
  return {};
}

Database::~Database() = default;

Database::Lease Database::Acquire() {
  auto asked = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !idle_.empty(); });
  // Taking the last one returned favours a connection whose statement cache is already filled.
  auto c = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(c), asked);
}

Database::Lease::~Lease() {
  // A moved-from lease has nothing to return.
  if (!c_) return;
  util::metrics::Observe(util::metrics::Timing::kStoreCall,
                         std::chrono::steady_clock::now() - asked_);
  std::lock_guard lock(db_.mutex_);
  db_.idle_.push_back(std::move(c_));
  db_.available_.notify_one();
}

}  // namespace db

#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A bound statement parameter or a column value: NULL, integer, real or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A prepared statement borrowed from its connection's cache; reset when it goes out of scope.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  ~Stmt();
  void Bind(int index, const Value& v);
  // Next row: true when a row is ready; false at the end or on error (err set).
  bool Step(util::Error& err);
  std::int64_t Int(int col) const;
  double Real(int col) const;
  std::string Text(int col) const;

 private:
  sqlite3_stmt* s_;
};

class SqlConnection {
 public:
  explicit SqlConnection(sqlite3* handle) : db_(handle) {}
  ~SqlConnection();
  Stmt Prepare(const std::string& sql, util::Error& err);
  util::Error Exec(const std::string& sql);
  std::int64_t LastInsertId() const;

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A pool of connections to the one database file.
class Database {
 public:
  static util::Error Open(const std::filesystem::path& file, std::size_t connections,
                          std::unique_ptr<Database>& out);
  ~Database();

  // A connection for the duration of one operation; returned to the pool on destruction.
  class Lease {
   public:
    Lease(Database& db, std::unique_ptr<SqlConnection> c,
          std::chrono::steady_clock::time_point asked)
        : db_(db), c_(std::move(c)), asked_(asked) {}
    Lease(Lease&&) = default;
    ~Lease();
    SqlConnection* operator->() { return c_.get(); }
    SqlConnection& operator*() { return *c_; }

   private:
    Database& db_;
    std::unique_ptr<SqlConnection> c_;
    std::chrono::steady_clock::time_point asked_;  // a store call's time includes its wait
  };
  Lease Acquire();

 private:
  Database() = default;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;
};

}  // namespace db

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.hpp"

namespace db {

enum class ColType { kText, kInt, kReal };

struct Column {
  std::string name;
  ColType type;
};

// A table and its stored columns in declaration order (id first, delete_time last).
struct Table {
  std::string name;
  std::vector<Column> columns;
  const Column* Find(std::string_view column) const;
  // "id","a",... without delete_time, for SELECT lists.
  std::string SelectList() const;
};

// Column -> value; ANDed equality tests, a NULL value tests IS NULL. A type of its own, not
// DataMap's: a WHERE and a SET swapped in a call must not compile.
struct Conditions : std::vector<std::pair<std::string, Value>> {
  using vector::vector;
};
// Column -> new value.
struct DataMap : std::vector<std::pair<std::string, Value>> {
  using vector::vector;
};

// One SELECT or COUNT over live rows.
struct Select {
  const Table* table = nullptr;
  Conditions where;
  std::vector<std::string> raw_where;  // fixed SQL fragments with ? placeholders
  std::vector<Value> raw_params;
  std::vector<std::string> extra_columns;  // fixed SQL expressions selected after the columns
  std::string order_by;
  std::optional<std::int64_t> limit;   // negative: no limit
  std::optional<std::int64_t> offset;  // negative: no offset

  static Select On(const Table& t, Conditions where) {
    Select q;
    q.table = &t;
    q.where = std::move(where);
    return q;
  }
};

// On conn when given (inside a transaction), else on a pooled connection.
util::Error Query(const Select& q, const std::function<void(Stmt&)>& row,
                  SqlConnection* conn = nullptr);
util::Error Count(const Select& q, std::int64_t& out);
// UPDATE of the live rows matching where, writing the entries of data that name a column,
// each as its column's type. Nothing to write means no statement and no error.
util::Error Update(const Table& t, const Conditions& where, const DataMap& data,
                   SqlConnection* conn = nullptr);
// Sets delete_time of the live matching rows to now.
util::Error SoftDelete(const Table& t, const Conditions& where);
// INSERT of every column but id; values in column order without id and delete_time.
util::Error Insert(const Table& t, const std::vector<Value>& values, std::int64_t& id);
// One statement of fixed SQL with every value bound; row, when given, sees each result row.
util::Error Run(SqlConnection& c, const std::string& sql, const std::vector<Value>& params,
                const std::function<void(Stmt&)>& row = nullptr);
// Runs fn inside one transaction on one connection; rolled back when fn fails.
util::Error Transaction(const std::function<util::Error(SqlConnection&)>& fn);

// Current Unix time in whole seconds.
std::int64_t Now();
// Value coerced to a column type.
Value Coerce(const Value& v, ColType type);

}  // namespace db

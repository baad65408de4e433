/*
 * Builds SQL from table descriptions and runs it with bound values. Query, Count, Update and
 * Insert write a ? for each value and push the value to params in the same order; Run then
 * prepares, binds and steps. Without a given connection they lease one from the pool. Inside
 * Transaction, pass its connection on to Query and Update: a pooled one would not see the
 * uncommitted changes, and its writes would wait for the lock the transaction holds.
 */
#include "db/query.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include "db/store.hpp"

namespace db {

const Column* Table::Find(std::string_view column) const {
  for (const auto& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

// The skipped column shifts the indexes a row callback uses: id, name, delete_time, age are read
// as 0, 1 and, for age, 2.
std::string Table::SelectList() const {
  std::string out;
  for (const auto& c : columns) {
    if (c.name == "delete_time") continue;
    if (!out.empty()) out += ',';
    out += '"' + c.name + '"';
  }
  return out;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Value Coerce(const Value& v, ColType type) {
  if (std::holds_alternative<std::monostate>(v)) return v;
  switch (type) {
    case ColType::kText:
      if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
      if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
      return v;
    case ColType::kInt:
      if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
      if (auto* s = std::get_if<std::string>(&v)) {
        std::int64_t i = 0;
        std::from_chars(s->data(), s->data() + s->size(), i);
        return i;
      }
      return v;
    case ColType::kReal:
      if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
      if (auto* s = std::get_if<std::string>(&v)) {
        double d = 0;
        std::from_chars(s->data(), s->data() + s->size(), d);
        return d;
      }
      return v;
  }
  return v;
}

namespace {

// " WHERE delete_time IS NULL AND ..." with its parameters; fails on an unknown column.
util::Error WhereClause(const Table& t, const Conditions& where,
                        const std::vector<std::string>& raw, const std::vector<Value>& raw_params,
                        std::string& sql, std::vector<Value>& params) {
  // This condition is present in every clause, so whatever follows can start with AND, and
  // soft-deleted rows stay out of reads and updates alike.
  sql += " WHERE \"delete_time\" IS NULL";
  for (const auto& [col, value] : where) {
    // Column names cannot be bound as parameters, so they must match a known column before they
    // enter the SQL.
    if (!t.Find(col)) return util::Error::Of("no such column: " + col);
    // "= NULL" is never true in SQL and would match no row.
    if (std::holds_alternative<std::monostate>(value)) {
      sql += " AND \"" + col + "\" IS NULL";
    } else {
      sql += " AND \"" + col + "\" = ?";
      params.push_back(value);
    }
  }
  // The parentheses keep an OR inside a raw condition from bypassing the conditions before it. Raw
  // text comes last, so its parameters are appended last.
  for (const auto& r : raw) sql += " AND (" + r + ")";
  params.insert(params.end(), raw_params.begin(), raw_params.end());
  return {};
}

util::Error RunPooled(const std::string& sql, const std::vector<Value>& params,
                      const std::function<void(Stmt&)>& row) {
  util::Error err;
  Database* db = OpenStore(err);
  if (!db) return err;
  // The lease lasts through the row callbacks; a callback that runs another pooled query needs a
  // second connection.
  auto lease = db->Acquire();
  return Run(*lease, sql, params, row);
}

}  // namespace

util::Error Query(const Select& q, const std::function<void(Stmt&)>& row, SqlConnection* conn) {
  std::string sql = "SELECT " + q.table->SelectList();
  // Extra columns follow the table's own, so their indexes start after the select list.
  for (const auto& extra : q.extra_columns) sql += "," + extra;
  sql += " FROM \"" + q.table->name + "\"";
  std::vector<Value> params;
  if (auto err = WhereClause(*q.table, q.where, q.raw_where, q.raw_params, sql, params)) return err;
  if (!q.order_by.empty()) sql += " ORDER BY " + q.order_by;
  bool has_limit = q.limit && *q.limit >= 0;
  bool has_offset = q.offset && *q.offset >= 0;
  if (has_limit || has_offset) {
    sql += " LIMIT ?";
    // SQLite accepts OFFSET only after LIMIT, and -1 means no limit: an offset of 20 alone gives
    // LIMIT -1 OFFSET 20. Negative inputs count as not given.
    params.emplace_back(has_limit ? *q.limit : std::int64_t{-1});
    if (has_offset) {
      sql += " OFFSET ?";
      params.emplace_back(*q.offset);
    }
  }
  if (conn) return Run(*conn, sql, params, row);
  return RunPooled(sql, params, row);
}

// Ignores limit, offset and order, so the Select of one page gives the total over all pages.
util::Error Count(const Select& q, std::int64_t& out) {
  out = 0;
  std::string sql = "SELECT count(*) FROM \"" + q.table->name + "\"";
  std::vector<Value> params;
  if (auto err = WhereClause(*q.table, q.where, q.raw_where, q.raw_params, sql, params)) return err;
  return RunPooled(sql, params, [&](Stmt& s) { out = s.Int(0); });
}

util::Error Update(const Table& t, const Conditions& where, const DataMap& data,
                   SqlConnection* conn) {
  std::string sql = "UPDATE \"" + t.name + "\" SET ";
  std::vector<Value> params;
  bool any = false;
  for (const auto& [col, value] : data) {
    const Column* c = t.Find(col);
    // Unknown columns in data are skipped, while one in where is an error, as dropping a condition
    // would widen the update.
    if (!c) continue;
    if (any) sql += ',';
    sql += "\"" + col + "\" = ?";
    params.push_back(Coerce(value, c->type));
    any = true;
  }
  // With no known column there is nothing to set, and the call succeeds without touching the
  // database.
  if (!any) return {};
  if (auto err = WhereClause(t, where, {}, {}, sql, params)) return err;
  if (conn) return Run(*conn, sql, params, nullptr);
  return RunPooled(sql, params, nullptr);
}

// Rows already deleted do not match, so they keep their first deletion time.
util::Error SoftDelete(const Table& t, const Conditions& where) {
  return Update(t, where, {{"delete_time", Now()}});
}

// values follows the table's column order without id and delete_time. For id, name, age,
// delete_time, the values {"A", "7"} store "A", 7 (if age is kInt) and NULL; missing values become
// NULL.
util::Error Insert(const Table& t, const std::vector<Value>& values, std::int64_t& id) {
  std::string cols, marks;
  std::vector<Value> params;
  std::size_t vi = 0;
  for (const auto& c : t.columns) {
    if (c.name == "id") continue;
    if (!cols.empty()) {
      cols += ',';
      marks += ',';
    }
    cols += "\"" + c.name + "\"";
    marks += '?';
    params.push_back(c.name == "delete_time"
                         ? Value{}
                         : Coerce(vi < values.size() ? values[vi] : Value{}, c.type));
    if (c.name != "delete_time") ++vi;
  }
  util::Error open_err;
  Database* db = OpenStore(open_err);
  if (!db) return open_err;
  auto lease = db->Acquire();
  std::string sql = "INSERT INTO \"" + t.name + "\" (" + cols + ") VALUES (" + marks + ")";
  if (auto err = Run(*lease, sql, params, nullptr)) return err;
  // SQLite keeps the last id per connection, so it is read under the same lease as the insert.
  id = lease->LastInsertId();
  return {};
}

util::Error Transaction(const std::function<util::Error(SqlConnection&)>& fn) {
  util::Error open_err;
  Database* db = OpenStore(open_err);
  if (!db) return open_err;
  auto lease = db->Acquire();
  // IMMEDIATE takes the write lock at the start, so fn does not read first and then fail when it
  // tries to write.
  if (auto err = lease->Exec("BEGIN IMMEDIATE")) return err;
  util::Error err;
  try {
    err = fn(*lease);
  } catch (...) {
    // The connection goes back to the pool: it must not keep the write lock.
    (void)lease->Exec("ROLLBACK");
    throw;
  }
  if (err) {
    (void)lease->Exec("ROLLBACK");
    return err;
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back before the connection
  // returns to the pool.
  if (auto err = lease->Exec("COMMIT")) {
    (void)lease->Exec("ROLLBACK");
    return err;
  }
  return {};
}

util::Error Run(SqlConnection& c, const std::string& sql, const std::vector<Value>& params,
                const std::function<void(Stmt&)>& row) {
  util::Error err;
  Stmt s = c.Prepare(sql, err);
  if (err) return err;
  for (std::size_t i = 0; i < params.size(); ++i) s.Bind(static_cast<int>(i + 1), params[i]);
  // An error ends the loop like the last row does, so row may already have seen some rows when an
  // error is returned.
  while (s.Step(err)) {
    if (row) row(s);
  }
  return err;
}

}  // namespace db

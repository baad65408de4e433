#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "addons/contract/model/paging.hpp"
#include "db/query.hpp"
#include "util/json_writer.hpp"

namespace addons::contract::model {

// How a record type maps to its table: its fields, their columns, and the generic reads and
// writes over them. The record types themselves are in records.hpp.

// One field of a record: its JSON key (also its column name), where it lives in the record,
// and whether it is a stored column. delete_time has no member: it is NULL while live.
template <class R>
struct Field {
  using Member = std::variant<std::monostate, std::string R::*, std::int64_t R::*,
                              std::uint32_t R::*, std::uint8_t R::*, std::int8_t R::*, float R::*>;
  const char* name;
  Member member;
  bool stored = true;
  // Upload ids are integers in the table and decimal text in the record.
  bool integer_text = false;
};

template <class R>
db::ColType ColumnType(const Field<R>& f) {
  if (f.integer_text) return db::ColType::kInt;
  if (std::holds_alternative<std::string R::*>(f.member)) return db::ColType::kText;
  if (std::holds_alternative<float R::*>(f.member)) return db::ColType::kReal;
  return db::ColType::kInt;
}

// The table of a record type, built once from its fields.
template <class R>
const db::Table& TableOf() {
  static const db::Table table = [] {
    db::Table t{R::TableName(), {}};
    for (const auto& f : R::Fields()) {
      if (f.stored) t.columns.push_back({f.name, ColumnType(f)});
    }
    return t;
  }();
  return table;
}

// Fills a record from a row selected with TableOf<R>().SelectList().
template <class R>
void FromRow(db::Stmt& s, R& r) {
  int col = 0;
  for (const auto& f : R::Fields()) {
    if (!f.stored || std::holds_alternative<std::monostate>(f.member)) continue;
    std::visit(
        [&](auto m) {
          using M = decltype(m);
          if constexpr (std::is_same_v<M, std::monostate>) {
          } else if constexpr (std::is_same_v<M, std::string R::*>) {
            r.*m = s.Text(col);
          } else if constexpr (std::is_same_v<M, float R::*>) {
            r.*m = static_cast<float>(s.Real(col));
          } else {
            using T = std::remove_reference_t<decltype(r.*m)>;
            r.*m = static_cast<T>(s.Int(col));
          }
        },
        f.member);
    ++col;
  }
}

// Values of every stored column but id and delete_time, in column order.
template <class R>
std::vector<db::Value> InsertValues(const R& r) {
  std::vector<db::Value> out;
  for (const auto& f : R::Fields()) {
    if (!f.stored || std::string_view(f.name) == "id" ||
        std::holds_alternative<std::monostate>(f.member))
      continue;
    std::visit(
        [&](auto m) {
          using M = decltype(m);
          if constexpr (std::is_same_v<M, std::monostate>) {
          } else if constexpr (std::is_same_v<M, std::string R::*>) {
            out.emplace_back(r.*m);
          } else if constexpr (std::is_same_v<M, float R::*>) {
            out.emplace_back(static_cast<double>(r.*m));
          } else {
            out.emplace_back(static_cast<std::int64_t>(r.*m));
          }
        },
        f.member);
  }
  return out;
}

// A new record: stamps its times, inserts it and gives it the new row's id (left as it was when
// the insert fails).
template <class R>
util::Error InsertRecord(R& r) {
  r.create_time = r.update_time = db::Now();
  std::int64_t id = 0;
  auto err = db::Insert(TableOf<R>(), InsertValues(r), id);
  if (err) return err;
  if constexpr (std::is_same_v<decltype(r.id), std::string>) {
    r.id = std::to_string(id);
  } else {
    r.id = static_cast<decltype(r.id)>(id);
  }
  return {};
}

// Every stored column as a data map (for writing a whole record back).
template <class R>
db::DataMap AllColumns(const R& r) {
  db::DataMap out;
  auto values = InsertValues(r);
  std::size_t i = 0;
  for (const auto& f : R::Fields()) {
    if (!f.stored || std::string_view(f.name) == "id" ||
        std::holds_alternative<std::monostate>(f.member))
      continue;
    out.emplace_back(f.name, values[i++]);
  }
  return out;
}

template <class R>
void WriteJson(util::JsonWriter& w, const R& r) {
  w.BeginObject();
  for (const auto& f : R::Fields()) {
    w.Key(f.name);
    std::visit(
        [&](auto m) {
          using M = decltype(m);
          if constexpr (std::is_same_v<M, std::monostate>) {
            w.Null();
          } else if constexpr (std::is_same_v<M, std::string R::*>) {
            w.String(r.*m);
          } else if constexpr (std::is_same_v<M, float R::*>) {
            w.Float32(r.*m);
          } else if constexpr (std::is_same_v<M, std::uint32_t R::*> ||
                               std::is_same_v<M, std::uint8_t R::*>) {
            w.Uint(r.*m);
          } else {
            w.Int(r.*m);
          }
        },
        f.member);
  }
  w.EndObject();
}

template <class R>
std::string ToJson(const R& r) {
  util::JsonWriter w;
  WriteJson(w, r);
  return w.Take();
}

// A list is always an array, [] when empty.
template <class R>
std::string ToJson(const std::vector<R>& list) {
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& r : list) WriteJson(w, r);
  w.EndArray();
  return w.Take();
}

// The first row (or, with last_wins, the last row) matching q into r; "record not found"
// when nothing matches.
template <class R>
util::Error ReadOne(db::Select q, R& r, bool last_wins = false, db::SqlConnection* conn = nullptr) {
  q.table = &TableOf<R>();
  if (!last_wins) q.limit = 1;
  bool found = false;
  if (auto err = db::Query(
          q,
          [&](db::Stmt& s) {
            FromRow(s, r);
            found = true;
          },
          conn)) {
    r = R{};
    return err;
  }
  if (!found) {
    r = R{};
    return util::Error::Of(util::kRecordNotFound);
  }
  return {};
}

template <class R>
util::Error ReadList(db::Select q, std::vector<R>& out) {
  q.table = &TableOf<R>();
  out.clear();
  return db::Query(q, [&](db::Stmt& s) {
    R r;
    FromRow(s, r);
    out.push_back(std::move(r));
  });
}

// One page of the live rows matching `where` in `order`, and the count of all of them. A page
// size that is no integer skips the list query and reports the parse error.
template <class R>
Page<R> ReadPage(const db::Conditions& where, const char* order, const std::string& page,
                 const std::string& limit) {
  Page<R> out;
  auto q = db::Select::On(TableOf<R>(), where);
  if (auto lim = ParseLimit(limit, out.err)) {
    db::Select lq = q;
    lq.order_by = order;
    lq.limit = *lim;
    lq.offset = GetPage(page, limit);
    out.err = ReadList(lq, out.list);
  }
  out.count_err = db::Count(q, out.count);
  return out;
}

}  // namespace addons::contract::model

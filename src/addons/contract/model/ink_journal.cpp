/*
 * Keeps the websocket journal's ink pieces as rows of one SQLite table, so that saved ink can be
 * loaded into a journal again. EnsureTable has to run before the rest, whose statements name the
 * table. Save writes a batch of changes in one transaction, and Load hands the rows back in id
 * order, which is the order they were inserted in. The other functions bypass the in-memory
 * journal: they measure, read or delete rows directly, on a connection taken from the store for
 * that call.
 */
#include "addons/contract/model/ink_journal.hpp"

#include "db/query.hpp"
#include "db/store.hpp"

namespace addons::contract::model::ink_journal {

namespace {

// Ids are stored as SQLite's signed integers; the cast back gives the same id.
db::Value Id(std::uint64_t id) {
  return static_cast<std::int64_t>(id);
}

constexpr const char* kCreate = R"(CREATE TABLE IF NOT EXISTS "qz_kx_ink_journal" (
  "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT,
  "round_id" integer NOT NULL,
  "client_id" integer NOT NULL,
  "at_ms" integer NOT NULL,
  "data" text NOT NULL
))";
// Rows arrive in id order, so an index in id order within the round takes each batch at its
// end: a few pages per batch. The earlier one by slot put every pad's rows in a page of its own,
// and a batch of many pads wrote a page per pad to the disk. Clearing a slot scans its round.
constexpr const char* kIndex =
    R"(CREATE INDEX IF NOT EXISTS "qz_kx_ink_journal_round" ON "qz_kx_ink_journal" )"
    R"(("round_id", "id"))";
// CREATE INDEX IF NOT EXISTS leaves indexes of other names alone, so a database file that still
// has the slot index needs this drop; otherwise each insert would go on updating both.
constexpr const char* kDropSlotIndex = R"(DROP INDEX IF EXISTS "qz_kx_ink_journal_slot")";
// The id is left out so that AUTOINCREMENT assigns one above all earlier ids, even deleted ones.
// That is what makes ORDER BY "id" mean insertion order in the reads below.
constexpr const char* kInsert =
    R"(INSERT INTO "qz_kx_ink_journal" ("round_id", "client_id", "at_ms", "data") )"
    R"(VALUES (?, ?, ?, ?))";
constexpr const char* kDeleteSlot =
    R"(DELETE FROM "qz_kx_ink_journal" WHERE "round_id" = ? AND "client_id" = ?)";
constexpr const char* kDeleteRound = R"(DELETE FROM "qz_kx_ink_journal" WHERE "round_id" = ?)";
// Status 2 is what round::UpdateResData writes. There is no delete_time test, so a soft-deleted
// round with that status is returned too.
constexpr const char* kFinished = R"(SELECT "id" FROM "qz_kx_contract_round" WHERE "status" = 2)";
// Rows of rounds that are gone or finished stay out of memory.
constexpr const char* kUnfinished =
    R"(SELECT j."round_id", j."client_id", j."at_ms", j."data" FROM "qz_kx_ink_journal" j )"
    R"(JOIN "qz_kx_contract_round" r ON r."id" = j."round_id" )"
    R"(WHERE r."status" <> 2 AND r."delete_time" IS NULL ORDER BY j."id")";

// LENGTH of a text counts characters; the cast to BLOB makes it count bytes, so "é" in UTF-8 adds
// 2 and not 1.
constexpr const char* kSlots =
    R"(SELECT "client_id", COUNT(*), SUM(LENGTH(CAST("data" AS BLOB))) FROM "qz_kx_ink_journal" )"
    R"(WHERE "round_id" = ? GROUP BY "client_id" ORDER BY "client_id")";
// Stops before GROUP BY, with a trailing space, so that Rounds can put a WHERE between it and
// kRoundsOrder. The inner join drops ink whose round is missing or soft-deleted; the left join
// keeps a round whose activity row is missing and gives it an empty name.
constexpr const char* kRounds =
    R"(SELECT j."round_id", r."acid", r."round_name", IFNULL(a."active_name", ''), r."status", )"
    R"(COUNT(DISTINCT j."client_id"), COUNT(*), SUM(LENGTH(CAST(j."data" AS BLOB))), )"
    R"(MIN(j."at_ms"), MAX(j."at_ms") FROM "qz_kx_ink_journal" j )"
    R"(JOIN "qz_kx_contract_round" r ON r."id" = j."round_id" AND r."delete_time" IS NULL )"
    R"(LEFT JOIN "qz_active" a ON a."id" = r."acid" )";
constexpr const char* kRoundsOrder = R"(GROUP BY j."round_id" ORDER BY j."round_id" DESC)";
constexpr const char* kSlotPieces =
    R"(SELECT "at_ms", "data" FROM "qz_kx_ink_journal" WHERE "round_id" = ? AND "client_id" = ? )"
    R"(ORDER BY "id")";

}  // namespace

// Can be repeated, since every statement tests for existence. The table has to come first because
// an index can't be created on a missing table.
util::Error EnsureTable() {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  if (auto err = conn->Exec(kCreate)) return err;
  if (auto err = conn->Exec(kDropSlotIndex)) return err;
  return conn->Exec(kIndex);
}

// The order of the changes decides the result: append, clear slot, append for one slot leaves only
// the second piece. An empty batch returns before a transaction is opened.
util::Error Save(const std::vector<websocket::JournalChange>& changes) {
  if (changes.empty()) return {};
  return db::Transaction([&](db::SqlConnection& c) -> util::Error {
    using Kind = websocket::JournalChange::Kind;
    for (const auto& ch : changes) {
      util::Error err;
      switch (ch.kind) {
        case Kind::kAppend:
          // piece.data is dereferenced here, so an append must carry data; the two clearing kinds
          // don't read piece.
          err = db::Run(c, kInsert, {Id(ch.round), Id(ch.slot), ch.piece.at_ms, *ch.piece.data});
          break;
        case Kind::kClearSlot:
          err = db::Run(c, kDeleteSlot, {Id(ch.round), Id(ch.slot)});
          break;
        case Kind::kClearRound:
          err = db::Run(c, kDeleteRound, {Id(ch.round)});
          break;
      }
      // Stops at the first failed change; handing the error back from the callback is what keeps
      // the batch all or nothing.
      if (err) return err;
    }
    return {};
  });
}

util::Error Load(websocket::Journal& journal) {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  // Finished rounds go in before any piece, and an error here ends the load with no pieces read.
  if (auto err = db::Run(*conn, kFinished, {}, [&](db::Stmt& s) {
        journal.LoadFinished(static_cast<std::uint64_t>(s.Int(0)));
      })) {
    return err;
  }
  return db::Run(*conn, kUnfinished, {}, [&](db::Stmt& s) {
    // LoadPiece takes the data before the time, the reverse of their order in kUnfinished, hence
    // column 3 ahead of column 2.
    journal.LoadPiece(static_cast<std::uint64_t>(s.Int(0)), static_cast<std::uint64_t>(s.Int(1)),
                      s.Text(3), s.Int(2));
  });
}

// Appends to out without clearing it. A slot with no rows forms no group and so gets no entry.
util::Error Slots(std::uint64_t round, std::vector<SlotSize>& out) {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  return db::Run(*conn, kSlots, {Id(round)}, [&](db::Stmt& s) {
    out.push_back({static_cast<std::uint64_t>(s.Int(0)), static_cast<std::uint64_t>(s.Int(1)),
                   static_cast<std::uint64_t>(s.Int(2))});
  });
}

util::Error Rounds(const std::string& acid, std::vector<RoundSize>& out) {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  std::string sql = kRounds;
  std::vector<db::Value> params;
  // The id is bound as text, not pasted into the SQL; SQLite converts it for the comparison if the
  // column has integer affinity. An empty acid adds no condition and so selects all activities.
  if (!acid.empty()) {
    sql += R"(WHERE r."acid" = ? )";
    params.emplace_back(acid);
  }
  sql += kRoundsOrder;
  // The indexes follow the select list of kRounds: inserting a column there shifts the ones behind
  // it here.
  return db::Run(*conn, sql, params, [&](db::Stmt& s) {
    RoundSize r;
    r.round = static_cast<std::uint64_t>(s.Int(0));
    r.acid = s.Int(1);
    r.round_name = s.Text(2);
    r.active_name = s.Text(3);
    r.status = s.Int(4);
    r.pads = static_cast<std::uint64_t>(s.Int(5));
    r.pieces = static_cast<std::uint64_t>(s.Int(6));
    r.bytes = static_cast<std::uint64_t>(s.Int(7));
    r.first_ms = s.Int(8);
    r.last_ms = s.Int(9);
    out.push_back(std::move(r));
  });
}

util::Error ForEachPiece(std::uint64_t round, std::uint64_t slot,
                         const std::function<void(std::int64_t, std::string_view)>& fn) {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  // fn runs while the query is still open and the connection is held. The view belongs to the
  // current row, so fn must copy any bytes it wants to keep after it returns.
  return db::Run(*conn, kSlotPieces, {Id(round), Id(slot)},
                 [&](db::Stmt& s) { fn(s.Int(0), s.Text(1)); });
}

util::Error DeleteRound(std::uint64_t round) {
  util::Error err;
  db::Database* store = db::OpenStore(err);
  if (!store) return err;
  auto conn = store->Acquire();
  return db::Run(*conn, kDeleteRound, {Id(round)});
}

}  // namespace addons::contract::model::ink_journal

#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "websocket/journal.hpp"

// The ink journal in the database: a table of its own, created when missing, so that a
// database file from before it keeps working.
namespace addons::contract::model::ink_journal {

util::Error EnsureTable();
// The changes in one transaction, in order: all of them or none.
util::Error Save(const std::vector<websocket::JournalChange>& changes);
// The finished rounds, and the saved ink of every other round, into an empty journal.
util::Error Load(websocket::Journal& journal);

// What the database keeps of one pad slot's ink in a round.
struct SlotSize {
  std::uint64_t slot = 0;
  std::uint64_t pieces = 0;
  std::uint64_t bytes = 0;
};
util::Error Slots(std::uint64_t round, std::vector<SlotSize>& out);

// A live round with ink kept, for the console: its names, state and sizes.
struct RoundSize {
  std::uint64_t round = 0;
  std::int64_t acid = 0;
  std::string round_name;
  std::string active_name;
  std::int64_t status = 0;
  std::uint64_t pads = 0;
  std::uint64_t pieces = 0;
  std::uint64_t bytes = 0;
  std::int64_t first_ms = 0;
  std::int64_t last_ms = 0;
};
// Every live round with ink, the newest first; only those of activity `acid` when given.
util::Error Rounds(const std::string& acid, std::vector<RoundSize>& out);

// One slot's pieces in saved order, one row at a time (nothing of the slot held here).
util::Error ForEachPiece(std::uint64_t round, std::uint64_t slot,
                         const std::function<void(std::int64_t at_ms, std::string_view data)>& fn);

// The round's ink is gone from the database (a finished round's; the journal keeps no other).
util::Error DeleteRound(std::uint64_t round);

}  // namespace addons::contract::model::ink_journal

#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conf/limits.hpp"

namespace websocket {

// One relayed stroke piece as the journal keeps it.
struct JournalPiece {
  std::shared_ptr<const std::string> data;  // the JSON text, exactly as relayed
  std::int64_t at_ms = 0;                   // arrival, Unix milliseconds
};

// One change for the database, in the order the journal made it.
struct JournalChange {
  enum class Kind { kAppend, kClearSlot, kClearRound };
  Kind kind = Kind::kAppend;
  std::uint64_t round = 0;
  std::uint64_t slot = 0;
  JournalPiece piece;  // kAppend only
};

struct JournalSlotState {
  std::uint64_t slot = 0;
  std::size_t pieces = 0;
  std::size_t bytes = 0;
  bool full = false;  // pieces were relayed but not kept
};

// What a pad slot did lately, for the live board: kept beside the ink, under the same lock, so
// a stroke takes no lock of its own for it.
struct SlotActivity {
  std::uint64_t slot = 0;
  std::uint64_t relayed = 0;  // pieces relayed since the server started
  std::int64_t last_ms = 0;   // the last one, Unix milliseconds
  std::string delay;          // the last delay the pad reported, as it sent it
};

// The ink of every unfinished round, per pad slot, in arrival order, bounded in bytes. Appends
// come from every loop, catch-ups from the blocking pool: one short lock, no store calls. The
// changes are taken in batches for the database (TakeChanges).
class Journal {
 public:
  explicit Journal(conf::JournalLimits limits = conf::kJournal) : limits_(limits) {}

  enum class Kept {
    kYes,
    kNo,       // a bound is reached
    kNoFirst,  // the first piece of this slot a bound refused: worth one log line
    kFinished  // the round is over: its ink is final
  };
  Kept Append(std::uint64_t round, std::uint64_t slot, std::string_view data, std::int64_t at_ms);
  // The slot starts over (the pad's reset, or the screen clearing it). Not for a finished round.
  void ClearSlot(std::uint64_t round, std::uint64_t slot);
  // Every slot of the round starts over. Not for a finished round.
  void ClearRound(std::uint64_t round);
  // The round is started over: open again and empty, also when it was finished.
  void Reopen(std::uint64_t round);
  // The round is finished: its ink stays in the database, no more is kept.
  void Finish(std::uint64_t round);
  // The round's ink goes, here and in the database, finished or not: the round was deleted, or
  // the operator cleared a finished round's record. Its state stays.
  void Erase(std::uint64_t round);

  // Every slot's pieces, slots in ascending order.
  std::vector<std::pair<std::uint64_t, std::vector<JournalPiece>>> Pieces(
      std::uint64_t round) const;
  std::vector<JournalPiece> Pieces(std::uint64_t round, std::uint64_t slot) const;
  std::vector<JournalSlotState> State(std::uint64_t round) const;
  // The pad's reported delay, for the live board (not ink: never saved); only for a slot that
  // relayed ink.
  void NoteDelay(std::uint64_t round, std::uint64_t slot, std::string_view delay);
  // Every slot of the round that relayed or reported anything, slots in ascending order.
  std::vector<SlotActivity> Activity(std::uint64_t round) const;
  bool Full(std::uint64_t round, std::uint64_t slot) const;
  std::size_t Bytes() const;

  // Changes wait to be taken.
  bool Pending() const;
  // The changes since the last call, oldest first.
  std::vector<JournalChange> TakeChanges();
  // Changes the database did not take go back before any newer ones.
  void PutBack(std::vector<JournalChange> changes);

  // At start, before any other call: the finished rounds, and a saved piece of an unfinished
  // one (in saved order). Neither is a change to save.
  void LoadFinished(std::uint64_t round);
  void LoadPiece(std::uint64_t round, std::uint64_t slot, std::string data, std::int64_t at_ms);

 private:
  struct Slot {
    std::vector<JournalPiece> pieces;
    std::size_t bytes = 0;
    bool full = false;
  };
  struct Round {
    std::map<std::uint64_t, Slot> slots;
    std::size_t bytes = 0;
  };

  Kept Keep(std::uint64_t round, std::uint64_t slot, JournalPiece piece);
  SlotActivity* ActivityOf(std::uint64_t round, std::uint64_t slot);
  void DropRound(std::uint64_t round);
  void DropChanges(std::uint64_t round, const std::uint64_t* slot);

  const conf::JournalLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Round> rounds_;
  std::set<std::uint64_t> finished_;
  std::vector<JournalChange> changes_;
  std::size_t bytes_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, SlotActivity> activity_;  // bounded
};

}  // namespace websocket

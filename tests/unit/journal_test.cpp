// The ink journal in memory: order, bounds, the clears and what goes to the database.
#include "websocket/journal.hpp"

#include <gtest/gtest.h>

using websocket::Journal;
using websocket::JournalChange;
using Kind = websocket::JournalChange::Kind;

namespace {

std::vector<std::string> Texts(const std::vector<websocket::JournalPiece>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) out.push_back(*p.data);
  return out;
}

std::string Describe(const std::vector<JournalChange>& changes) {
  std::string out;
  for (const auto& c : changes) {
    if (!out.empty()) out += " ";
    switch (c.kind) {
      case Kind::kAppend:
        out += "+" + std::to_string(c.round) + "/" + std::to_string(c.slot) + ":" + *c.piece.data;
        break;
      case Kind::kClearSlot:
        out += "clear" + std::to_string(c.round) + "/" + std::to_string(c.slot);
        break;
      case Kind::kClearRound:
        out += "clear" + std::to_string(c.round);
        break;
    }
  }
  return out;
}

}  // namespace

TEST(Journal, KeepsEachSlotInArrivalOrderAndHandsTheChangesOnOnce) {
  Journal j;
  j.Append(1, 20, "a", 100);
  j.Append(1, 10, "b", 101);
  j.Append(1, 20, "c", 102);
  j.Append(2, 10, "d", 103);
  auto round = j.Pieces(1);
  ASSERT_EQ(round.size(), 2u);
  EXPECT_EQ(round[0].first, 10u);  // slots ascending
  EXPECT_EQ(Texts(round[0].second), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Texts(round[1].second), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(round[1].second[1].at_ms, 102);
  EXPECT_EQ(Describe(j.TakeChanges()), "+1/20:a +1/10:b +1/20:c +2/10:d");
  EXPECT_TRUE(j.TakeChanges().empty());
  EXPECT_EQ(j.Bytes(), 4u);
}

// Past a bound the piece is refused, the first time worth a log line; the slot then keeps
// nothing more (a later piece would not draw right without the missing one).
TEST(Journal, BoundsRefuseAndMarkTheSlotFull) {
  struct Case {
    const char* what;
    conf::JournalLimits limits;
    std::vector<std::pair<std::uint64_t, std::size_t>> appends;  // slot, size
    std::vector<Journal::Kept> expected;
  } cases[] = {
      {"slot bytes",
       {.slot_bytes = 10},
       {{1, 6}, {2, 6}, {1, 6}, {1, 1}},
       {Journal::Kept::kYes, Journal::Kept::kYes, Journal::Kept::kNoFirst, Journal::Kept::kNo}},
      {"round bytes",
       {.round_bytes = 10},
       {{1, 6}, {2, 6}, {2, 1}},
       {Journal::Kept::kYes, Journal::Kept::kNoFirst, Journal::Kept::kNo}},
      {"all rounds",
       {.total_bytes = 10},
       {{1, 6}, {2, 6}, {1, 4}},
       {Journal::Kept::kYes, Journal::Kept::kNoFirst, Journal::Kept::kYes}},
      {"slots per round",
       {.round_slots = 2},
       {{1, 1}, {2, 1}, {3, 1}, {1, 1}},
       {Journal::Kept::kYes, Journal::Kept::kYes, Journal::Kept::kNo, Journal::Kept::kYes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Journal j(c.limits);
    for (std::size_t i = 0; i < c.appends.size(); ++i) {
      auto [slot, size] = c.appends[i];
      EXPECT_EQ(j.Append(7, slot, std::string(size, 'x'), 0), c.expected[i]) << "append " << i;
    }
  }
  Journal j({.slot_bytes = 10});
  j.Append(7, 1, std::string(8, 'x'), 0);
  j.Append(7, 1, std::string(8, 'x'), 0);
  j.Append(7, 2, std::string(2, 'x'), 0);
  auto state = j.State(7);
  ASSERT_EQ(state.size(), 2u);
  EXPECT_TRUE(state[0].full);
  EXPECT_EQ(state[0].bytes, 8u);
  EXPECT_FALSE(state[1].full);
  EXPECT_TRUE(j.Full(7, 1));
  // Starting the slot over makes room again.
  j.ClearSlot(7, 1);
  EXPECT_EQ(j.Append(7, 1, std::string(8, 'x'), 0), Journal::Kept::kYes);
}

// A clear deletes in the database too; unsaved pieces it wipes never go there at all.
TEST(Journal, ClearsStartOverAndReplaceTheirUnsavedPieces) {
  Journal j;
  j.Append(1, 10, "a", 0);
  j.Append(1, 20, "b", 0);
  (void)j.TakeChanges();  // saved
  j.Append(1, 10, "c", 0);
  j.Append(1, 20, "d", 0);
  j.ClearSlot(1, 10);
  EXPECT_TRUE(j.Pieces(1, 10).empty());
  EXPECT_EQ(Texts(j.Pieces(1, 20)), (std::vector<std::string>{"b", "d"}));
  j.ClearSlot(1, 30);  // nothing kept there: nothing to delete
  EXPECT_EQ(Describe(j.TakeChanges()), "+1/20:d clear1/10");

  j.Append(1, 20, "e", 0);
  j.Append(2, 20, "f", 0);
  j.ClearRound(1);
  EXPECT_TRUE(j.Pieces(1).empty());
  EXPECT_EQ(Describe(j.TakeChanges()), "+2/20:f clear1");
  EXPECT_EQ(j.Bytes(), 1u);
}

// After over the round's ink is final: nothing more is kept or cleared, until the round is
// started over. Unsaved pieces still reach the database.
TEST(Journal, AFinishedRoundKeepsItsInkUntilReopened) {
  Journal j;
  j.Append(1, 10, "a", 0);
  j.Finish(1);
  EXPECT_TRUE(j.Pieces(1).empty());  // in the database only
  EXPECT_EQ(j.Bytes(), 0u);
  EXPECT_EQ(j.Append(1, 10, "late", 0), Journal::Kept::kFinished);
  j.ClearSlot(1, 10);
  j.ClearRound(1);
  EXPECT_EQ(Describe(j.TakeChanges()), "+1/10:a");

  j.LoadFinished(2);  // finished before a restart
  EXPECT_EQ(j.Append(2, 10, "x", 0), Journal::Kept::kFinished);
  j.Reopen(2);
  EXPECT_EQ(j.Append(2, 10, "y", 0), Journal::Kept::kYes);
  EXPECT_EQ(Describe(j.TakeChanges()), "clear2 +2/10:y");
  j.Reopen(3);  // never had ink: nothing to delete
  EXPECT_TRUE(j.TakeChanges().empty());
}

// A batch the database refused goes back before what came since, so a clear made meanwhile
// still deletes its pieces.
TEST(Journal, ABatchPutBackStaysBeforeNewerChanges) {
  Journal j;
  j.Append(1, 10, "a", 0);
  auto batch = j.TakeChanges();
  j.Append(1, 10, "b", 0);
  j.ClearSlot(1, 10);
  j.PutBack(std::move(batch));
  EXPECT_EQ(Describe(j.TakeChanges()), "+1/10:a clear1/10");
}

TEST(Journal, LoadedInkIsNoChange) {
  Journal j({.slot_bytes = 3});
  j.LoadPiece(1, 10, "ab", 5);
  j.LoadPiece(1, 10, "cd", 6);  // over the bound: the slot is full, as it was
  EXPECT_EQ(Texts(j.Pieces(1, 10)), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(j.Pieces(1, 10)[0].at_ms, 5);
  EXPECT_TRUE(j.Full(1, 10));
  EXPECT_TRUE(j.TakeChanges().empty());
}

// What the live board sees of a slot is bounded: only slots that relayed ink are followed (a
// delay message names any ids it likes), their number is capped, and a delay text is cut.
TEST(Journal, SlotActivityIsBoundedAgainstMadeUpIds) {
  conf::JournalLimits limits;
  limits.watched_slots = 2;
  limits.delay_text = 4;
  Journal j(limits);
  j.NoteDelay(3, 99, "12");  // no ink from slot 99: nothing to follow
  EXPECT_TRUE(j.Activity(3).empty());
  j.Append(3, 1, "a", 1000);
  j.Append(3, 1, "b", 1010);
  j.NoteDelay(3, 1, std::string(1000, '9'));
  j.Append(3, 2, "c", 1020);
  j.Append(3, 3, "d", 1030);  // past the cap: relayed and kept, not followed
  auto seen = j.Activity(3);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].slot, 1u);
  EXPECT_EQ(seen[0].relayed, 2u);
  EXPECT_EQ(seen[0].last_ms, 1010);
  EXPECT_EQ(seen[0].delay, "9999");
  EXPECT_EQ(seen[1].slot, 2u);
  EXPECT_EQ(Texts(j.Pieces(3, 3)), std::vector<std::string>{"d"});
}

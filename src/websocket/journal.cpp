#include "websocket/journal.hpp"

#include <algorithm>

namespace websocket {

Journal::Kept Journal::Append(std::uint64_t round, std::uint64_t slot, std::string_view data,
                              std::int64_t at_ms) {
  JournalPiece piece{std::make_shared<const std::string>(data), at_ms};
  std::lock_guard lock(mutex_);
  if (SlotActivity* a = ActivityOf(round, slot)) {
    ++a->relayed;
    a->last_ms = at_ms;
  }
  Kept kept = Keep(round, slot, piece);
  if (kept == Kept::kYes) changes_.push_back({JournalChange::Kind::kAppend, round, slot, piece});
  return kept;
}

// Under the lock.
Journal::Kept Journal::Keep(std::uint64_t round, std::uint64_t slot, JournalPiece piece) {
  if (finished_.count(round)) return Kept::kFinished;
  std::size_t size = piece.data->size();
  auto r = rounds_.find(round);
  if (r == rounds_.end()) {
    if (bytes_ + size > limits_.total_bytes) return Kept::kNo;
    r = rounds_.emplace(round, Round{}).first;
  }
  auto s = r->second.slots.find(slot);
  if (s == r->second.slots.end()) {
    if (r->second.slots.size() >= limits_.round_slots) return Kept::kNo;
    s = r->second.slots.emplace(slot, Slot{}).first;
  }
  Slot& sl = s->second;
  if (sl.full) return Kept::kNo;
  if (sl.bytes + size > limits_.slot_bytes || r->second.bytes + size > limits_.round_bytes ||
      bytes_ + size > limits_.total_bytes) {
    // Once a piece is missing the slot keeps no more: a later one would not draw right.
    sl.full = true;
    return Kept::kNoFirst;
  }
  sl.pieces.push_back(std::move(piece));
  sl.bytes += size;
  r->second.bytes += size;
  bytes_ += size;
  return Kept::kYes;
}

void Journal::ClearSlot(std::uint64_t round, std::uint64_t slot) {
  std::lock_guard lock(mutex_);
  if (finished_.count(round)) return;
  auto r = rounds_.find(round);
  if (r == rounds_.end()) return;
  auto s = r->second.slots.find(slot);
  if (s == r->second.slots.end()) return;  // nothing kept, so nothing saved either
  r->second.bytes -= s->second.bytes;
  bytes_ -= s->second.bytes;
  r->second.slots.erase(s);
  if (r->second.slots.empty()) rounds_.erase(r);
  DropChanges(round, &slot);
  changes_.push_back({JournalChange::Kind::kClearSlot, round, slot, {}});
}

void Journal::ClearRound(std::uint64_t round) {
  std::lock_guard lock(mutex_);
  if (finished_.count(round) || !rounds_.count(round)) return;
  DropRound(round);
}

void Journal::Reopen(std::uint64_t round) {
  std::lock_guard lock(mutex_);
  bool was_finished = finished_.erase(round) > 0;
  if (was_finished || rounds_.count(round)) DropRound(round);
}

void Journal::Erase(std::uint64_t round) {
  std::lock_guard lock(mutex_);
  DropRound(round);
}

// Under the lock: the round's ink goes, here and in the database.
void Journal::DropRound(std::uint64_t round) {
  if (auto r = rounds_.find(round); r != rounds_.end()) {
    bytes_ -= r->second.bytes;
    rounds_.erase(r);
  }
  DropChanges(round, nullptr);
  changes_.push_back({JournalChange::Kind::kClearRound, round, 0, {}});
}

// Under the lock: unsaved changes that a clear makes pointless (it deletes them anyway).
void Journal::DropChanges(std::uint64_t round, const std::uint64_t* slot) {
  std::erase_if(changes_, [&](const JournalChange& c) {
    return c.round == round &&
           (!slot || (c.kind != JournalChange::Kind::kClearRound && c.slot == *slot));
  });
}

void Journal::Finish(std::uint64_t round) {
  std::lock_guard lock(mutex_);
  // Unsaved pieces stay in the changes: they still reach the database.
  finished_.insert(round);
  if (auto r = rounds_.find(round); r != rounds_.end()) {
    bytes_ -= r->second.bytes;
    rounds_.erase(r);
  }
}

std::vector<std::pair<std::uint64_t, std::vector<JournalPiece>>> Journal::Pieces(
    std::uint64_t round) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::vector<JournalPiece>>> out;
  auto r = rounds_.find(round);
  if (r == rounds_.end()) return out;
  for (const auto& [id, slot] : r->second.slots) out.emplace_back(id, slot.pieces);
  return out;
}

std::vector<JournalPiece> Journal::Pieces(std::uint64_t round, std::uint64_t slot) const {
  std::lock_guard lock(mutex_);
  auto r = rounds_.find(round);
  if (r == rounds_.end()) return {};
  auto s = r->second.slots.find(slot);
  return s == r->second.slots.end() ? std::vector<JournalPiece>{} : s->second.pieces;
}

std::vector<JournalSlotState> Journal::State(std::uint64_t round) const {
  std::lock_guard lock(mutex_);
  std::vector<JournalSlotState> out;
  auto r = rounds_.find(round);
  if (r == rounds_.end()) return out;
  for (const auto& [id, slot] : r->second.slots)
    out.push_back({id, slot.pieces.size(), slot.bytes, slot.full});
  return out;
}

// Under the lock. Entries are few (rounds times pads); past the bound new slots go unwatched.
SlotActivity* Journal::ActivityOf(std::uint64_t round, std::uint64_t slot) {
  auto it = activity_.find({round, slot});
  if (it != activity_.end()) return &it->second;
  if (activity_.size() >= limits_.watched_slots) return nullptr;
  SlotActivity a;
  a.slot = slot;
  return &activity_.emplace(std::make_pair(round, slot), a).first->second;
}

void Journal::NoteDelay(std::uint64_t round, std::uint64_t slot, std::string_view delay) {
  std::lock_guard lock(mutex_);
  // Only slots that relayed ink: the ids in a delay message are the sender's word.
  auto it = activity_.find({round, slot});
  if (it != activity_.end()) it->second.delay.assign(delay.substr(0, limits_.delay_text));
}

std::vector<SlotActivity> Journal::Activity(std::uint64_t round) const {
  std::lock_guard lock(mutex_);
  std::vector<SlotActivity> out;
  for (auto it = activity_.lower_bound({round, 0});
       it != activity_.end() && it->first.first == round; ++it)
    out.push_back(it->second);
  return out;
}

bool Journal::Full(std::uint64_t round, std::uint64_t slot) const {
  std::lock_guard lock(mutex_);
  auto r = rounds_.find(round);
  if (r == rounds_.end()) return false;
  auto s = r->second.slots.find(slot);
  return s != r->second.slots.end() && s->second.full;
}

std::size_t Journal::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool Journal::Pending() const {
  std::lock_guard lock(mutex_);
  return !changes_.empty();
}

std::vector<JournalChange> Journal::TakeChanges() {
  std::lock_guard lock(mutex_);
  // Moved out, not swapped: the list keeps its room, so the stroke path does not grow it anew
  // after every batch.
  std::vector<JournalChange> out(std::make_move_iterator(changes_.begin()),
                                 std::make_move_iterator(changes_.end()));
  changes_.clear();
  return out;
}

void Journal::PutBack(std::vector<JournalChange> changes) {
  std::lock_guard lock(mutex_);
  // A clear made since they were taken must still win over them: it stays after them.
  changes.insert(changes.end(), std::make_move_iterator(changes_.begin()),
                 std::make_move_iterator(changes_.end()));
  changes_ = std::move(changes);
}

void Journal::LoadFinished(std::uint64_t round) {
  std::lock_guard lock(mutex_);
  finished_.insert(round);
}

void Journal::LoadPiece(std::uint64_t round, std::uint64_t slot, std::string data,
                        std::int64_t at_ms) {
  std::lock_guard lock(mutex_);
  (void)Keep(round, slot, {std::make_shared<const std::string>(std::move(data)), at_ms});
}

}  // namespace websocket

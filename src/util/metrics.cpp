/*
 * Counts events in per-thread blocks and adds the blocks up on each reading. The first count on a
 * thread registers its block under the registry's mutex; later ones go straight to the cells. That
 * mutex guards the block list and the class names, not the cells, so a reading taken during
 * traffic can catch a timing's count and sum at slightly different moments. ClassSlot hands out
 * the indexes that MessageIn, MessageOut and ClassScope take.
 */
#include "util/metrics.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace util::metrics {

namespace {

using Cell = std::atomic<std::uint64_t>;

// Written by its own thread only.
inline void Bump(Cell& cell, std::uint64_t n) {
  // Two writers on one cell would lose counts, since load and store are separate steps. The atomic
  // type is there for readers on other threads.
  cell.store(cell.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

struct TimingCells {
  std::array<Cell, kBuckets.size() + 1> buckets{};
  Cell count{0};
  Cell sum_ns{0};
};

struct Block {
  std::array<Cell, static_cast<std::size_t>(Count::kEnd)> counts{};
  std::array<Cell, kClassSlots> in{};
  std::array<Cell, kClassSlots> out{};
  std::array<TimingCells, static_cast<std::size_t>(Timing::kEnd)> timings{};
};

struct Registry {
  std::mutex mutex;
  // Blocks live as long as the process: threads are few (the loops and the pools), and a
  // reading may come after a thread has ended.
  std::vector<std::unique_ptr<Block>> blocks;
  // Slot 0 has to exist before any class is asked for, because unknown and surplus classes fall
  // back to it.
  std::vector<std::string> classes{"other"};
};

Registry& Reg() {
  static Registry* registry = new Registry;  // never destroyed: threads may count at exit
  return *registry;
}

Block& ThisThread() {
  thread_local Block* block = nullptr;  // a plain pointer: nothing to destroy at thread end
  if (!block) {
    auto made = std::make_unique<Block>();
    block = made.get();
    std::lock_guard lock(Reg().mutex);
    // The registry owns the block on the heap, so the thread's plain pointer stays valid when the
    // vector grows.
    Reg().blocks.push_back(std::move(made));
  }
  return *block;
}

thread_local std::size_t current_class = 0;

template <class Read>
std::uint64_t Sum(Read read) {
  std::lock_guard lock(Reg().mutex);
  std::uint64_t total = 0;
  for (const auto& b : Reg().blocks) total += read(*b).load(std::memory_order_relaxed);
  return total;
}

}  // namespace

void Add(Count what, std::uint64_t n) {
  Bump(ThisThread().counts[static_cast<std::size_t>(what)], n);
}

void Observe(Timing what, std::chrono::nanoseconds took) {
  auto& t = ThisThread().timings[static_cast<std::size_t>(what)];
  double seconds = std::chrono::duration<double>(took).count();
  // Finds the first bound not below the value, so bounds are inclusive: 0.0007 s lands in index 1
  // (0.001), and 3 s in index 12, the extra bucket past the last bound.
  auto at = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds) - kBuckets.begin();
  Bump(t.buckets[static_cast<std::size_t>(at)], 1);
  Bump(t.count, 1);
  // A negative duration adds nothing to the sum, where the unsigned cast would otherwise wrap to a
  // huge number; it still counts in the first bucket.
  Bump(t.sum_ns, static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())));
}

void MessageIn(std::size_t slot) {
  Bump(ThisThread().in[slot < kClassSlots ? slot : 0], 1);
}

void MessageOut(std::size_t slot) {
  Bump(ThisThread().out[slot < kClassSlots ? slot : 0], 1);
}

std::size_t ClassSlot(std::string_view cls) {
  auto& reg = Reg();
  std::lock_guard lock(reg.mutex);
  for (std::size_t i = 0; i < reg.classes.size(); ++i)
    if (reg.classes[i] == cls) return i;
  // "other" takes one of the 24 slots, so 23 named classes fit before new names share slot 0.
  if (reg.classes.size() >= kClassSlots) return 0;
  reg.classes.emplace_back(cls);
  return reg.classes.size() - 1;
}

std::size_t CurrentClass() {
  return current_class;
}

// Remembers the outer slot so that nested scopes restore it; a scope must end on the thread that
// opened it, since current_class is per thread.
ClassScope::ClassScope(std::size_t slot) : outer_(current_class) {
  current_class = slot;
}
ClassScope::~ClassScope() {
  current_class = outer_;
}

std::uint64_t Total(Count what) {
  return Sum([what](Block& b) -> Cell& { return b.counts[static_cast<std::size_t>(what)]; });
}

std::vector<ClassCounts> Messages() {
  auto& reg = Reg();
  std::lock_guard lock(reg.mutex);
  std::vector<ClassCounts> out(reg.classes.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i].cls = reg.classes[i];
  for (const auto& b : reg.blocks) {
    // Stays within the blocks' arrays because ClassSlot never lets the class list outgrow
    // kClassSlots.
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i].in += b->in[i].load(std::memory_order_relaxed);
      out[i].out += b->out[i].load(std::memory_order_relaxed);
    }
  }
  return out;
}

TimingView Timings(Timing what) {
  TimingView view;
  std::uint64_t sum_ns = 0;
  std::lock_guard lock(Reg().mutex);
  for (const auto& b : Reg().blocks) {
    const auto& t = b->timings[static_cast<std::size_t>(what)];
    for (std::size_t i = 0; i < view.buckets.size(); ++i)
      view.buckets[i] += t.buckets[i].load(std::memory_order_relaxed);
    view.count += t.count.load(std::memory_order_relaxed);
    sum_ns += t.sum_ns.load(std::memory_order_relaxed);
  }
  // Nanoseconds are added as integers and converted once, so rounding does not build up across
  // threads.
  view.sum_seconds = static_cast<double>(sum_ns) / 1e9;
  return view;
}

}  // namespace util::metrics

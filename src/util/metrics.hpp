#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The server's counters, for /metrics and the console's live board.
//
// Each thread counts into a block of its own and only that thread writes it, with a plain load
// and store (no read-modify-write): nothing on the stroke path takes a lock or bounces a cache
// line between loops. A reading sums the blocks of every thread that ever counted.
namespace util::metrics {

enum class Count : std::size_t {
  kStrokesRelayed,
  kThumbnailsQueued,
  kThumbnailsDone,
  // Why connections ended.
  kClosedByteBudget,     // the peer could not keep up with its frames: 1008
  kClosedWriteDeadline,  // a write stuck past its deadline: dropped
  kClosedReadDeadline,   // nothing heard within the read wait: dropped
  kClosedByClient,       // the peer's closing frame, or the peer hung up
  kClosedFault,          // a broken frame: 1002, 1007 or 1009
  kClosedGoingAway,      // the server stops: 1001
  kEnd
};

enum class Timing : std::size_t { kStoreCall, kThumbnail, kEnd };

// Upper bounds of the timing buckets, in seconds (the last bucket is +Inf).
inline constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,   0.1,   0.25,   0.5,   1,    2.5};

// Route classes are counted by a small slot number: 0 is "other" (unknown, or nothing handled).
inline constexpr std::size_t kClassSlots = 24;

void Add(Count what, std::uint64_t n = 1);
void Observe(Timing what, std::chrono::nanoseconds took);
void MessageIn(std::size_t class_slot);
void MessageOut(std::size_t class_slot);

// The slot of a route class, made on first ask (at start-up, from the route table); "other"
// once every slot is taken.
std::size_t ClassSlot(std::string_view cls);

// The class whose handler runs on this thread: what it sends counts as its messages out.
std::size_t CurrentClass();
class ClassScope {
 public:
  explicit ClassScope(std::size_t slot);
  ~ClassScope();
  ClassScope(const ClassScope&) = delete;
  ClassScope& operator=(const ClassScope&) = delete;

 private:
  std::size_t outer_;
};

// ---- reading ----

std::uint64_t Total(Count what);

struct ClassCounts {
  std::string cls;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};
// Every class seen, "other" first.
std::vector<ClassCounts> Messages();

struct TimingView {
  std::array<std::uint64_t, kBuckets.size() + 1> buckets{};  // per bucket, not cumulative
  std::uint64_t count = 0;
  double sum_seconds = 0;
};
TimingView Timings(Timing what);

}  // namespace util::metrics

#pragma once
#include <chrono>
#include <functional>

namespace platform {

struct ExecutorSizes {
  unsigned loops = 1;     // event loops, one thread each
  unsigned blocking = 4;  // threads for handlers that touch the store or files
  unsigned slow = 2;      // threads for thumbnails and the vendor query
};

// Starts the loops and both pools.
void StartExecutors(ExecutorSizes sizes);
// Lets the handlers on the blocking pool finish (at most `within`); the loops keep running, so
// their replies still go out.
void DrainBlockingPool(std::chrono::seconds within);
// Lets queued work on both pools finish (each within `within`), then stops the loops and joins
// every thread.
void StopExecutors(std::chrono::seconds within);
// Runs a task on the blocking pool; nobody waits for it.
void RunInBackground(std::function<void()> task);
// How long a task posted to the busiest loop waited to run, at the last sample (every second).
std::chrono::nanoseconds LoopLag();
// Runs a task on the slow pool; nobody waits for it.
void RunSlow(std::function<void()> task);

}  // namespace platform

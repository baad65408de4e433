#pragma once
#include <functional>

namespace util {

// The I/O threads (sockets, timers) and the worker pool (handlers, store, files).
void StartExecutors(unsigned io_threads, unsigned worker_threads);
// Stops both and joins their threads.
void StopExecutors();
// Runs a task on the worker pool; nobody waits for it.
void RunInBackground(std::function<void()> task);

}  // namespace util

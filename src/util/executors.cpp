/*
 * Runs one shared io_context on its own threads and hands other work to a thread pool. Both sit in
 * one process-wide state; the pool is created by whichever call needs it first and keeps the size
 * given then. Exceptions escaping an I/O handler or a RunInBackground task go to
 * exception::Recover.
 */
#include "util/executors.hpp"

#include <boost/asio.hpp>
#include <thread>
#include <vector>

#include "exception/recovery.hpp"
#include "util/asio_executors.hpp"

namespace util {

namespace {
struct Executors {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> io_threads;
  std::unique_ptr<boost::asio::thread_pool> workers;
};
Executors& State() {
  static Executors* e = new Executors();  // lives until the process ends
  return *e;
}
}  // namespace

boost::asio::io_context& IoContext() {
  return State().io;
}

boost::asio::thread_pool& WorkerPool() {
  auto& s = State();
  if (!s.workers) s.workers = std::make_unique<boost::asio::thread_pool>(4);
  return *s.workers;
}

void StartExecutors(unsigned io_threads, unsigned worker_threads) {
  auto& s = State();
  if (!s.workers) s.workers = std::make_unique<boost::asio::thread_pool>(worker_threads);
  // Without the guard, run() would return as soon as no operation is pending, ending the threads
  // on an idle context.
  s.guard.emplace(s.io.get_executor());
  for (unsigned i = 0; i < io_threads; ++i) {
    s.io_threads.emplace_back([&s] {
      // A throwing handler makes run() exit; looping back in keeps the thread serving.
      for (;;) {
        try {
          s.io.run();
          return;
        } catch (...) {
          exception::Recover(std::current_exception());
        }
      }
    });
  }
}

void StopExecutors() {
  auto& s = State();
  s.guard.reset();
  s.io.stop();
  for (auto& t : s.io_threads) t.join();
  s.io_threads.clear();
  if (s.workers) {
    s.workers->stop();
    s.workers->join();
  }
}

void RunInBackground(std::function<void()> task) {
  boost::asio::post(WorkerPool(), [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      exception::Recover(std::current_exception());
    }
  });
}

}  // namespace util

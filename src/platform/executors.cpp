#include "platform/executors.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "exception/recovery.hpp"
#include "platform/asio_executors.hpp"

namespace platform {

namespace net = boost::asio;

namespace {

struct Loop {
  net::io_context io{1};  // run by one thread: asio may skip its internal locking
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::thread thread;
  net::steady_timer lag_timer{io};
  std::atomic<std::int64_t> lag_ns{0};  // how long the last posted no-op waited
};

// Once a second each loop posts itself a no-op and notes how long it waited to run.
void SampleLag(Loop* loop) {
  loop->lag_timer.expires_after(std::chrono::seconds(1));
  loop->lag_timer.async_wait([loop](boost::system::error_code ec) {
    if (ec) return;
    net::post(loop->io, [loop, posted = std::chrono::steady_clock::now()] {
      loop->lag_ns.store((std::chrono::steady_clock::now() - posted).count(),
                         std::memory_order_relaxed);
    });
    SampleLag(loop);
  });
}

struct Executors {
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<std::size_t> next{0};
  std::unique_ptr<net::thread_pool> blocking;
  std::unique_ptr<net::thread_pool> slow;
};

Executors& State() {
  static Executors* e = new Executors();  // lives until the process ends
  return *e;
}

thread_local net::io_context* t_loop = nullptr;

// Unit tests use the pools without starting the executors.
net::thread_pool& PoolOf(std::unique_ptr<net::thread_pool>& pool, unsigned threads) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!pool) pool = std::make_unique<net::thread_pool>(threads);
  return *pool;
}

void Post(net::thread_pool& pool, std::function<void()> task) {
  net::post(pool, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      exception::Recover(std::current_exception());
    }
  });
}

}  // namespace

net::io_context& NextLoop() {
  auto& s = State();
  return s.loops[s.next.fetch_add(1, std::memory_order_relaxed) % s.loops.size()]->io;
}

net::io_context& FirstLoop() {
  return State().loops.front()->io;
}

net::io_context* CurrentLoop() {
  return t_loop;
}

std::chrono::nanoseconds LoopLag() {
  std::int64_t worst = 0;
  for (const auto& loop : State().loops)
    worst = std::max(worst, loop->lag_ns.load(std::memory_order_relaxed));
  return std::chrono::nanoseconds(worst);
}

net::thread_pool& BlockingPool() {
  return PoolOf(State().blocking, 4);
}

net::thread_pool& SlowPool() {
  return PoolOf(State().slow, 2);
}

void StartExecutors(ExecutorSizes sizes) {
  auto& s = State();
  PoolOf(s.blocking, std::max(1u, sizes.blocking));
  PoolOf(s.slow, std::max(1u, sizes.slow));
  for (unsigned i = 0; i < std::max(1u, sizes.loops); ++i)
    s.loops.push_back(std::make_unique<Loop>());
  for (auto& loop : s.loops) {
    SampleLag(loop.get());
    loop->guard.emplace(loop->io.get_executor());
    loop->thread = std::thread([l = loop.get()] {
      t_loop = &l->io;
      for (;;) {
        try {
          l->io.run();
          return;
        } catch (...) {
          exception::Recover(std::current_exception());
        }
      }
    });
  }
}

namespace {

// Lets the pool finish its queue, but not forever: a client that keeps sending requests
// must not hold up the stop.
void Drain(net::thread_pool* pool, std::chrono::seconds within) {
  if (!pool) return;
  auto done = std::async(std::launch::async, [pool] { pool->join(); });
  if (done.wait_for(within) == std::future_status::timeout) pool->stop();
  done.wait();
}

}  // namespace

void DrainBlockingPool(std::chrono::seconds within) {
  Drain(State().blocking.get(), within);
}

void StopExecutors(std::chrono::seconds within) {
  auto& s = State();
  // Work already queued on the pools finishes and may still post replies to the loops.
  Drain(s.slow.get(), within);
  Drain(s.blocking.get(), within);
  for (auto& loop : s.loops) {
    loop->guard.reset();
    loop->io.stop();
  }
  for (auto& loop : s.loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

void RunInBackground(std::function<void()> task) {
  Post(BlockingPool(), std::move(task));
}

void RunSlow(std::function<void()> task) {
  Post(SlowPool(), std::move(task));
}

}  // namespace platform

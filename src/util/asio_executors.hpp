#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace util {

// An event loop: one io_context run by one thread. A connection is given a loop when it is
// accepted and stays on it, so its handlers never need a strand.
boost::asio::io_context& NextLoop();
// The first loop: listener, signals and process-wide timers.
boost::asio::io_context& FirstLoop();
// The loop the calling thread runs, or nullptr off the loops.
boost::asio::io_context* CurrentLoop();
// Store, files and management handlers: work that may block.
boost::asio::thread_pool& BlockingPool();
// Thumbnails and the vendor query: slow work that must never hold up the blocking pool.
boost::asio::thread_pool& SlowPool();

}  // namespace util

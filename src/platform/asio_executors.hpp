#pragma once
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

namespace platform {

// A connection's socket, accepted onto its loop and kept there for life: the loop's concrete
// executor keeps type erasure off the hot path, and the socket never moves between loops
// (Windows ties a socket to the completion port it is first used with).
using LoopSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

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

}  // namespace platform

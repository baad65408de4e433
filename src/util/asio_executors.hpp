#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace util {

boost::asio::io_context& IoContext();
boost::asio::thread_pool& WorkerPool();

}  // namespace util

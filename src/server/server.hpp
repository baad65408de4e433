#pragma once
#include <functional>
#include <string>

#include "server/router.hpp"
#include "util/error.hpp"

namespace server {

// Listens on all interfaces at port and serves until Ctrl-C or SIGTERM. Fails at once when
// the port cannot be bound (the executors are then stopped too). on_stop runs on the way
// out, before the threads are joined; the executors must already run.
util::Error Serve(const Router& router, const std::string& port,
                  const std::function<void()>& on_stop);

}  // namespace server

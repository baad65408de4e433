#pragma once
#include <functional>
#include <string>

#include "server/router.hpp"
#include "util/error.hpp"
#include "websocket/services.hpp"

namespace server {

// Listens on all interfaces at port and serves until Ctrl-C or SIGTERM, handing each accepted
// connection to the next event loop and WebSocket upgrades to sockets. Fails at once when the
// port cannot be bound (the executors are then stopped too). on_stop runs on the way out,
// after the executors are joined; they must already run.
util::Error Serve(const Router& router, websocket::Services& sockets, const std::string& port,
                  const std::function<void()>& on_stop);

}  // namespace server

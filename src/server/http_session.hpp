#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "platform/asio_executors.hpp"
#include "server/router.hpp"
#include "websocket/services.hpp"

namespace server {

// Serves HTTP/1.1 requests on one accepted socket; hands /contract upgrades to the
// websocket side.
void StartHttpSession(platform::LoopSocket socket, const Router& router,
                      websocket::Services& sockets, std::shared_ptr<void> ticket = {});

}  // namespace server

#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "server/router.hpp"
#include "util/asio_executors.hpp"
#include "websocket/services.hpp"

namespace server {

// Serves HTTP/1.1 requests on one accepted socket; hands /contract upgrades to the
// websocket side.
void StartHttpSession(util::LoopSocket socket, const Router& router, websocket::Services& sockets);

}  // namespace server

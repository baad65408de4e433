#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "platform/asio_executors.hpp"
#include "websocket/services.hpp"

namespace websocket {

// Takes an accepted HTTP upgrade request for /contract. The connection runs on the loop that
// owns the socket for the rest of its life, and keeps `ticket` (its place in the per-address
// count) as long.
void AcceptConnection(Services& services, platform::LoopSocket socket,
                      boost::beast::http::request<boost::beast::http::empty_body> request,
                      boost::beast::flat_buffer buffer, std::shared_ptr<void> ticket = {});
// Closes every live connection with 1001 (going away), after the frames it has queued.
void CloseAllConnections(Services& services);
// Connections not yet ended.
std::size_t LiveConnections(Services& services);

}  // namespace websocket

#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstddef>

#include "websocket/cache.hpp"
#include "websocket/room_contain.hpp"
#include "websocket/route_table.hpp"

namespace websocket {

// The process-wide pieces every connection shares.
struct Services {
  Cache cache;
  RoomContain rooms{cache};
  const RouteTable* routes = nullptr;
};

// Creates the shared cache (with its sweep timer) and the hub; routes is the table every
// connection dispatches through.
void InitServices(const RouteTable& routes);
Services& Shared();

// Takes an accepted HTTP upgrade request for /contract.
void AcceptConnection(boost::asio::ip::tcp::socket socket,
                      boost::beast::http::request<boost::beast::http::empty_body> request,
                      boost::beast::flat_buffer buffer);
// Closes every live connection with 1001 (going away).
void CloseAllConnections();

}  // namespace websocket

#pragma once
#include "server/router.hpp"
#include "websocket/route_table.hpp"

namespace addons::contract::router {

// The sixteen WebSocket routes, one immutable table for every connection.
const websocket::RouteTable& WsRoutes();

// Registers GET /contract (the upgrade itself is taken by the HTTP session).
void InitWsRouter(server::Router& router);

}  // namespace addons::contract::router

#pragma once
#include <string>
#include <vector>

#include "server/metrics_page.hpp"
#include "server/router.hpp"
#include "websocket/services.hpp"

namespace addons::contract::router {

// The management routes below group + "/manage/" + symbol, for every method.
void InitRouter(const server::RouteGroup& group, websocket::Services& services);

// The relative paths of those routes, in registration order (the API document lists the same).
std::vector<std::string> RoutePaths();

// The big screens' and the pads' rooms, for the server's census of connections.
server::RoomKinds ContractRoomKinds();

}  // namespace addons::contract::router

#pragma once
#include <string>
#include <vector>

#include "server/router.hpp"
#include "websocket/services.hpp"

namespace addons::contract::router {

// The management routes below group + "/manage/" + symbol, for every method.
void InitRouter(const server::RouteGroup& group, websocket::Services& services);

// The relative paths of those routes, in registration order (the API document lists the same).
std::vector<std::string> RoutePaths();

}  // namespace addons::contract::router

#pragma once
#include "server/router.hpp"

namespace addons::contract::router {

// The management routes below group + "/manage/" + symbol, for every method.
void InitRouter(const server::RouteGroup& group);

}  // namespace addons::contract::router

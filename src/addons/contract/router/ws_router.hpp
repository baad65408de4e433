#pragma once
#include "server/router.hpp"

namespace addons::contract::router {

// Creates the shared cache, the room hub and the close-event processing, and registers
// GET /contract (the upgrade itself is taken by the HTTP session).
void InitWsRouter(server::Router& router);

}  // namespace addons::contract::router

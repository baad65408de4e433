#pragma once
#include "server/router.hpp"

namespace middleware {

// Cross-origin rules: any origin, credentials allowed, preflights answered here (12 h cache).
server::Middleware Cors();

}  // namespace middleware

#pragma once
#include "server/router.hpp"

namespace middleware {

// Attaches the session's user under "user" when one is found; the chain always continues.
// No user store exists, so the lookup never finds anyone.
server::Middleware CurrentUser();

}  // namespace middleware

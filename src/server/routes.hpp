#pragma once
#include "server/router.hpp"
#include "util/error.hpp"
#include "websocket/services.hpp"

namespace server {

// Assembles every route and middleware in their fixed order; the management routes send
// their refresh notices through hub. Fails when the page template is missing or broken.
util::Error AssembleRoutes(Router& router, websocket::Services& services);

// Platform middleware: one access line on standard output per request, and recovery that
// turns a throwing handler into status 500.
Middleware AccessLog();
Middleware Recovery();
// For files users uploaded: the browser never sniffs them into another type and runs them, if
// at all, in a sandbox without this origin's rights.
Handler Sandboxed(Handler handler);

}  // namespace server

#pragma once
#include "server/router.hpp"
#include "util/error.hpp"
#include "websocket/services.hpp"

// The application composed: the generic HTTP server, its middleware, and the signing module's
// routes, in their fixed order.
namespace app {

// Assembles every route and middleware in their fixed order; the management routes send
// their refresh notices through hub. Fails when the page template is missing or broken.
util::Error AssembleRoutes(server::Router& router, websocket::Services& services);

// Platform middleware: one access line on standard output per request, and recovery that
// turns a throwing handler into status 500.
server::Middleware AccessLog();
server::Middleware Recovery();
// For files users uploaded: the browser never sniffs them into another type and runs them, if
// at all, in a sandbox without this origin's rights.
server::Handler Sandboxed(server::Handler handler);

}  // namespace app

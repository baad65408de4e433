#pragma once
#include "server/router.hpp"
#include "util/error.hpp"

namespace server {

// Assembles every route and middleware in their fixed order. Fails when the page template
// is missing or broken.
util::Error NewRouter(Router& router);

// Platform middleware: one access line on standard output per request, and recovery that
// turns a throwing handler into status 500.
Middleware AccessLog();
Middleware Recovery();

}  // namespace server

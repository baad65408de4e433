/*
 * Puts the HTTP application together on one router: middleware, static trees and pages, then the
 * signing module's API and WebSocket routes. AccessLog and Recovery each wrap the rest of the
 * chain through next, so which one is outside decides what gets logged. A page template that does
 * not load is the one error reported, and it ends the assembly midway.
 */
#include "app/routes.hpp"

#include <chrono>
#include <cstdio>

#include "addons/contract/router/contract_router.hpp"
#include "addons/contract/router/ws_router.hpp"
#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "exception/recovery.hpp"
#include "middleware/cors.hpp"
#include "middleware/current_user.hpp"
#include "middleware/session.hpp"
#include "server/docs.hpp"
#include "server/manage_guard.hpp"
#include "server/metrics_page.hpp"
#include "server/page.hpp"
#include "server/static_files.hpp"
#include "util/log.hpp"

namespace app {

using namespace server;

// The line is printed after next returns, to show the final status and time. An exception passing
// through would skip it, so Recovery has to run inside this one.
Middleware AccessLog() {
  return [](HttpRequest& req, HttpResponse& res, const Next& next) {
    auto start = std::chrono::steady_clock::now();
    next();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("[HTTP] %3u | %10lldµs | %15s | %-7s \"%s\"\n", res.status,
                static_cast<long long>(us.count()), req.remote.c_str(), req.method.c_str(),
                req.path.c_str());
  };
}

Middleware Recovery() {
  return [](HttpRequest&, HttpResponse& res, const Next& next) {
    try {
      next();
    } catch (...) {
      exception::Recover(std::current_exception());
      // A fresh response drops the headers and body set before the throw, so no half-made reply
      // goes out with the 500.
      res = HttpResponse{};
      res.status = 500;
    }
  };
}

Handler Sandboxed(Handler handler) {
  return [handler](HttpRequest& req, HttpResponse& res) {
    handler(req, res);
    // Set after the handler has run, so its error replies and folder listings carry both headers
    // too.
    res.Set("X-Content-Type-Options", "nosniff");
    res.Set("Content-Security-Policy", "sandbox");
  };
}

// The upload folder's listing shows every stored signature: it follows MANAGE_ALLOW. The files
// themselves stay readable, because pads load their backgrounds.
bool UploadListing(const HttpRequest& req) {
  const auto& allow = conf::Get().ManageAllow();
  // With no list configured, the listing is open to every address.
  if (allow.empty()) return true;
  boost::system::error_code ec;
  auto peer = boost::asio::ip::make_address(req.remote, ec);
  // An address that does not parse is refused like one that is not on the list.
  if (!ec && server::Allowed(allow, peer)) return true;
  util::NewLog().Error(conf::msg::kListingRefused + req.remote, req.path);
  return false;
}

// The bounds the pages must respect, as a module they import, so that no page keeps a copy.
Handler PageLimits() {
  // The text is built once, when the route is made; a max_message of 2048 gives MAX_MESSAGE_BYTES
  // = 2048.
  std::string module = "// Made by the server from its limits.\nexport const MAX_MESSAGE_BYTES = " +
                       std::to_string(conf::kWebSocket.max_message) + ";\n";
  return [module](HttpRequest&, HttpResponse& res) {
    res.Text(200, "text/javascript; charset=utf-8", module);
    // A browser may store the module but must check back before reusing it, so pages do not keep
    // an outdated limit.
    res.Set("Cache-Control", "no-cache");
  };
}

util::Error AssembleRoutes(Router& router, websocket::Services& services) {
  router.Use(AccessLog());
  router.Use(Recovery());
  router.AddTree({"GET"}, "/swagger", DocsHandler(conf::RuntimeFile("swagger")));

  router.Use(middleware::Session(conf::Get().session_secret));
  router.Use(middleware::Cors());
  router.Use(middleware::CurrentUser());

  router.AddTree(kGetHead, "/upload",
                 Sandboxed(StaticDir(conf::UploadDir(), "/upload", UploadListing)));
  router.Add(kGetHead, "/favicon.ico", StaticFile(conf::RuntimeFile("html/favicon.ico")));
  router.Add({"GET"}, "/html/static/shared/limits.js", PageLimits());
  router.Add({"GET"}, std::string(kMetricsPath),
             MetricsPage(services, addons::contract::router::ContractRoomKinds()));
  router.AddTree(kGetHead, "/html/static",
                 StaticDir(conf::RuntimeFile("html/static"), "/html/static"));

  std::string page;
  // Returning here leaves the router without /html, the API and the WebSocket routes, so the
  // caller must not serve with it.
  if (auto err = LoadPage(conf::RuntimeFile("html/index.html"), page)) return err;
  router.Add({"GET"}, "/html", PageHandler(std::move(page)));

  addons::contract::router::InitRouter(RouteGroup{router, "/api/v1"}, services);
  addons::contract::router::InitWsRouter(router);
  return {};
}

}  // namespace app

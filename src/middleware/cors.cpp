#include "middleware/cors.hpp"

#include "conf/settings.hpp"
#include "server/manage_guard.hpp"

namespace middleware {

server::Middleware Cors() {
  return [](server::HttpRequest& req, server::HttpResponse& res, const server::Next& next) {
    std::string origin = req.Header("Origin");
    if (origin.empty()) {
      next();
      return;
    }
    // With MANAGE_ORIGINS (or EVENT_LOCKDOWN) only listed origins may read replies; the
    // server's own pages need no CORS at all.
    const auto& settings = conf::Get();
    if (!settings.OriginsChecked()) {
      res.Set("Access-Control-Allow-Origin", "*");
    } else if (server::OriginListed(origin, settings)) {
      res.Set("Access-Control-Allow-Origin", origin);
      res.Set("Vary", "Origin");
    }
    res.Set("Access-Control-Allow-Credentials", "true");
    if (req.method == "OPTIONS") {
      res.Set("Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
      res.Set("Access-Control-Allow-Headers", "Origin,Content-Length,Content-Type,Cookie");
      res.Set("Access-Control-Max-Age", "43200");
      res.status = 204;
      return;
    }
    next();
  };
}

}  // namespace middleware

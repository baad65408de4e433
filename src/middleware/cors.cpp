#include "middleware/cors.hpp"

namespace middleware {

server::Middleware Cors() {
  return [](server::Request& req, server::Response& res, const server::Next& next) {
    if (req.Header("Origin").empty()) {
      next();
      return;
    }
    res.Set("Access-Control-Allow-Origin", "*");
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

/*
 * Maps a request's method and path to an endpoint and runs its handler inside that endpoint's own
 * middleware chain. Exact paths are tried first, then the trees in the order they were added, and
 * a request that matches neither gets a 404. Nothing here locks, so the table must be complete
 * before requests are handled concurrently.
 */
#include "server/router.hpp"

#include <algorithm>

namespace server {

bool Router::Endpoint::Allows(const std::string& method) const {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

void Router::Use(Middleware m) {
  middleware_.push_back(std::move(m));
}

void Router::Add(const std::vector<std::string>& methods, const std::string& path, Handler h,
                 bool slow) {
  // Copies the middleware list as it is now, so a later Use does not reach this route. Adding the
  // same path again replaces the earlier endpoint, methods included.
  exact_[path] = Endpoint{methods, std::move(h), middleware_, slow};
}

void Router::AddTree(const std::vector<std::string>& methods, const std::string& prefix,
                     Handler h) {
  trees_.emplace_back(prefix, Endpoint{methods, std::move(h), middleware_});
  std::string target = prefix + "/";
  exact_[prefix] = Endpoint{methods,
                            [target](HttpRequest&, HttpResponse& res) {
                              res.status = 301;
                              res.Set("Location", target);
                            },
                            middleware_};
}

void Router::Run(const std::vector<Middleware>& chain, std::size_t i, const Handler& h,
                 HttpRequest& req, HttpResponse& res) {
  if (i == chain.size()) {
    h(req, res);
    return;
  }
  // A middleware that does not call next ends the request there. The lambda holds references, so
  // next must be called before the middleware returns.
  chain[i](req, res, [&chain, i, &h, &req, &res] { Run(chain, i + 1, h, req, res); });
}

const Router::Endpoint* Router::Find(const HttpRequest& req) const {
  // A known path with another method falls through to the trees and may end as 404, not 405.
  if (auto it = exact_.find(req.path); it != exact_.end() && it->second.Allows(req.method))
    return &it->second;
  for (const auto& [prefix, tree] : trees_) {
    // The '/' test keeps a tree at /html from taking /htmlx.
    if (req.path.size() > prefix.size() && req.path.compare(0, prefix.size(), prefix) == 0 &&
        req.path[prefix.size()] == '/' && tree.Allows(req.method)) {
      return &tree;
    }
  }
  return nullptr;
}

bool Router::IsSlow(const HttpRequest& req) const {
  const Endpoint* route = Find(req);
  return route && route->slow;
}

void Router::Handle(HttpRequest& req, HttpResponse& res) const {
  if (const Endpoint* route = Find(req)) {
    Run(route->chain, 0, route->handler, req, res);
    return;
  }
  static const Handler not_found = [](HttpRequest&, HttpResponse& r) {
    r.Text(404, "text/plain", "404 page not found");
  };
  Run(middleware_, 0, not_found, req, res);
}

}  // namespace server

#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/http_types.hpp"

namespace server {

using Handler = std::function<void(HttpRequest&, HttpResponse&)>;
using Next = std::function<void()>;
using Middleware = std::function<void(HttpRequest&, HttpResponse&, const Next&)>;

inline const std::vector<std::string> kGetHead = {"GET", "HEAD"};
inline const std::vector<std::string> kAnyMethod = {"GET",     "POST",   "PUT",     "PATCH", "HEAD",
                                                    "OPTIONS", "DELETE", "CONNECT", "TRACE"};

// Route table with middleware chains. Middleware applies to the routes added after it and
// to the not-found answer, so the order of Use and Add calls is part of the behaviour.
class Router {
 public:
  void Use(Middleware m);
  // Exact path. A slow route (one that waits on another server) runs apart from the others.
  void Add(const std::vector<std::string>& methods, const std::string& path, Handler h,
           bool slow = false);
  // Every path below prefix + "/"; the bare prefix is redirected to prefix + "/".
  void AddTree(const std::vector<std::string>& methods, const std::string& prefix, Handler h);
  void Handle(HttpRequest& req, HttpResponse& res) const;
  bool IsSlow(const HttpRequest& req) const;

 private:
  struct Endpoint {
    std::vector<std::string> methods;
    Handler handler;
    std::vector<Middleware> chain;
    bool slow = false;
    bool Allows(const std::string& method) const;
  };
  const Endpoint* Find(const HttpRequest& req) const;
  static void Run(const std::vector<Middleware>& chain, std::size_t i, const Handler& h,
                  HttpRequest& req, HttpResponse& res);
  std::vector<Middleware> middleware_;
  std::unordered_map<std::string, Endpoint> exact_;
  std::vector<std::pair<std::string, Endpoint>> trees_;
};

// Routes below a path prefix, such as /api/v1.
struct RouteGroup {
  Router& router;
  std::string prefix;
  RouteGroup Group(const std::string& sub) const { return {router, prefix + "/" + sub}; }
  void Any(const std::string& path, Handler h, bool slow = false) const {
    router.Add(kAnyMethod, prefix + "/" + path, std::move(h), slow);
  }
};

}  // namespace server

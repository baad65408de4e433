// The management guard sees the path exactly as the router matches it, whatever the target's
// encoding; and a request a page made by accident is refused whatever else it carries.
#include <boost/url/parse.hpp>
#include <cctype>
#include <cstdint>
#include <string>

#include "addons/contract/router/contract_router.hpp"
#include "server/http_types.hpp"
#include "server/manage_guard.hpp"
#include "server/router.hpp"

namespace {

// Every management route, each answering 299 so that a hit shows.
const server::Router& ManageRoutes() {
  static const server::Router router = [] {
    server::Router r;
    server::RouteGroup manage{r, std::string(server::kManagePrefix) + "/contract"};
    for (const auto& path : addons::contract::router::RoutePaths())
      manage.Any(path, [](server::HttpRequest&, server::HttpResponse& res) { res.status = 299; });
    return r;
  }();
  return router;
}

std::string Lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // target \n Sec-Fetch-Dest \n Sec-Fetch-Site \n Sec-Fetch-Mode \n Origin
  std::string parts[5];
  std::size_t at = 0;
  for (auto& part : parts) {
    std::size_t nl = input.find('\n', at);
    part = input.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? input.size() : nl + 1;
  }
  auto url = boost::urls::parse_origin_form(parts[0]);
  if (url) {
    server::HttpRequest req;
    req.method = "GET";
    req.target = parts[0];
    req.path = url->path();
    server::HttpResponse res;
    ManageRoutes().Handle(req, res);
    if (res.status == 299 && !server::IsManagePath(req.path)) __builtin_trap();
  }
  conf::Settings settings;
  server::Caller caller;
  caller.fetch_dest = parts[1];
  caller.fetch_site = parts[2];
  caller.fetch_mode = parts[3];
  caller.origin = parts[4];
  caller.host = "127.0.0.1:3001";
  auto why = server::RefuseManage(caller, settings);
  std::string dest = Lower(parts[1]);
  bool deliberate = dest.empty() || dest == "empty" || dest == "document";
  if (!deliberate && !why) __builtin_trap();
  return 0;
}

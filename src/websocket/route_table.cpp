#include "websocket/route_table.hpp"

#include "util/diag.hpp"

namespace websocket {

void Dispatch(const RouteTable& table, Context& ctx, const std::string& key,
              const util::JsonObjectText& request) {
  std::string error;
  WsHandler handler = table.Match(key, error);
  if (!handler) {
    util::Diag(error);
    return;
  }
  handler(ctx, request);
}

}  // namespace websocket

#include "websocket/route_table.hpp"

#include "util/diag.hpp"

namespace websocket {

void Dispatch(const RouteTable::Entry* entry, Context& ctx, const std::string& key,
              const util::JsonObjectText& request) {
  if (!entry) {
    util::Diag("未匹配到路由:" + key);
    return;
  }
  if (entry->guard && !entry->guard(ctx, request)) return;
  entry->handler(ctx, request);
}

}  // namespace websocket

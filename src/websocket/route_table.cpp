/*
 * Carries out a route already looked up, on the calling thread; entry->lane is not consulted, so
 * choosing the thread is the caller's part.
 */
#include "websocket/route_table.hpp"

#include "conf/messages.hpp"
#include "util/diag.hpp"

namespace websocket {

void Dispatch(const RouteTable::Entry* entry, Context& ctx, const std::string& key,
              const util::JsonObjectText& request) {
  if (!entry) {
    util::Diag(conf::msg::kNoRoute + key);
    return;
  }
  if (entry->guard && !entry->guard(ctx, request)) return;
  entry->handler(ctx, request);
}

}  // namespace websocket

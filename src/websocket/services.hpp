#pragma once
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <unordered_set>

#include "conf/limits.hpp"
#include "websocket/cache.hpp"
#include "websocket/hub.hpp"
#include "websocket/journal.hpp"
#include "websocket/route_table.hpp"

namespace websocket {

class Connection;

// What every connection shares, handed to it when it is accepted.
struct Services {
  explicit Services(const RouteTable& table, conf::WebSocketLimits bounds = conf::kWebSocket)
      : routes(table), limits(bounds) {}

  Cache cache;
  Hub hub{cache};
  Journal journal;
  const RouteTable& routes;
  const conf::WebSocketLimits limits;

  // Live connections, for the going-away close at stop.
  std::mutex live_mutex;
  std::unordered_set<Connection*> live;
};

// Sweeps the cache's expired entries every conf::kSession.cache_sweep on the given loop.
void StartCacheSweep(Services& services, boost::asio::io_context& loop);

}  // namespace websocket

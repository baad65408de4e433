#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/router.hpp"
#include "websocket/services.hpp"

namespace server {

// The connections as the hub sees them: big screens and pads by the room they joined.
struct Census {
  std::size_t connections = 0;  // every open WebSocket connection
  std::size_t screens = 0;
  std::size_t pads = 0;
  std::size_t outbox_bytes = 0;    // unsent bytes of every connection together
  std::size_t outbox_largest = 0;  // of the room member with the most
  std::size_t rooms = 0;
  std::size_t pad_bindings = 0;  // binding markers
};
// Which rooms hold big screens and which hold pads, as the application names them.
struct RoomKinds {
  std::string screen_prefix;
  std::string pad_prefix;
};
Census TakeCensus(websocket::Services& services, const RoomKinds& kinds);

// Free bytes on the disk of the data folder; 0 when the system cannot tell.
std::uint64_t DataDiskFree();

// GET /metrics: the counters and the process's state in the Prometheus text format.
Handler MetricsPage(websocket::Services& services, RoomKinds kinds);

}  // namespace server

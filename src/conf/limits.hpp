#pragma once
#include <chrono>
#include <cstddef>

namespace conf {

// Every bound of a WebSocket connection in one place: default, unit and reason.
struct WebSocketLimits {
  // Bytes; a pad's encrypted stroke batch fits well below it, so a bigger frame is an abuse.
  std::size_t max_message = 2048;
  // No message, keep-alive or ping for this long ends the connection: the peer is gone.
  std::chrono::seconds read_wait{120};
  // A write that does not complete in this time means the peer stopped reading: close 1008.
  std::chrono::seconds write_wait{60};
  // Bytes of frames queued but not yet written. A big screen taking a burst from 200 pads
  // holds well under 1 MiB; over this budget the peer cannot keep up, so close 1008 rather than
  // let its backlog grow without bound.
  std::size_t send_budget = 4 * 1024 * 1024;
};

inline constexpr WebSocketLimits kWebSocket{};

}  // namespace conf

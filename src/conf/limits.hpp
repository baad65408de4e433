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
  // A write that does not complete in this time means the peer stopped reading: it ends.
  std::chrono::seconds write_wait{60};
  // Bytes of frames queued but not yet written: about 4 s of the heaviest load (200 pads x 60
  // strokes/s, 364-byte frames). A screen that briefly falls a second behind stays open (4 MiB
  // closed such a screen in a soak run); one further behind is not catching up, so close 1008
  // rather than let its backlog grow without bound.
  std::size_t send_budget = 16 * 1024 * 1024;
};

inline constexpr WebSocketLimits kWebSocket{};

}  // namespace conf

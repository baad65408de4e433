#pragma once
#include <memory>
#include <string_view>

#include "util/response.hpp"
#include "websocket/cache.hpp"
#include "websocket/hub.hpp"
#include "websocket/journal.hpp"
#include "websocket/send.hpp"

namespace websocket {

// Per-message handler context: the connection's sending side and the shared services.
struct Context {
  std::shared_ptr<Send> send;
  Hub& hub;
  Cache& cache;
  Journal& journal;
  util::Route route;  // of the message being handled

  // To this connection only, no hub involved.
  void Reply(std::string_view message) const { send->Deliver(EncodeFrame(message)); }
  // A message of a catch-up (Send::CatchUpQueued).
  void ReplyCatchUp(std::string_view message) const { send->Deliver(EncodeFrame(message), true); }
};

}  // namespace websocket

#pragma once
#include <memory>
#include <string_view>

#include "websocket/cache.hpp"
#include "websocket/hub.hpp"
#include "websocket/journal.hpp"
#include "websocket/outbox.hpp"
#include "websocket/response.hpp"

namespace websocket {

// Per-message handler context: the connection's sending side and the shared services.
struct Context {
  std::shared_ptr<Outbox> outbox;
  Hub& hub;
  Cache& cache;
  Journal& journal;
  Route route;  // of the message being handled

  // To this connection only, no hub involved.
  void Reply(std::string_view message) const { outbox->Deliver(EncodeFrame(message)); }
};

}  // namespace websocket

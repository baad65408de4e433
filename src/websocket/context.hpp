#pragma once
#include <memory>

#include "websocket/cache.hpp"
#include "websocket/response.hpp"
#include "websocket/room_contain.hpp"
#include "websocket/send.hpp"

namespace websocket {

// Per-connection handler context.
struct Context {
  std::shared_ptr<Send> send;
  RoomContain& rooms;
  Cache& cache;
  Route route;  // of the message being handled
};

}  // namespace websocket

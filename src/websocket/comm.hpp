#pragma once
#include <string>
#include <string_view>

#include "websocket/context.hpp"

namespace websocket {

// The frame text of a message: encrypted once, unless frames travel plain.
Frame EncodeFrame(std::string_view plain);

// A handler's handle on its connection and the hub. Requests of one handler reach the hub
// in the order issued.
class Comm {
 public:
  explicit Comm(Context& ctx) : ctx_(ctx) {}
  void Bind(std::string room_id, std::string sender_id);
  void Leave();
  void LocalPush(std::string_view msg);
  void Broadcast(std::string room_id, std::string_view msg);
  void Push(std::string room_id, std::string sender_id, std::string_view msg);
  // Broadcast of an already encoded frame (one message for many rooms).
  void BroadcastFrame(std::string room_id, Frame frame);

 private:
  Context& ctx_;
};

inline Comm NewComm(Context& ctx) {
  return Comm(ctx);
}

}  // namespace websocket

/*
 * Passes a handler's requests on to the hub, or straight to its own connection, turning message
 * text into a shared frame first so that one encryption serves every receiver.
 */
#include "websocket/comm.hpp"

#include "conf/settings.hpp"
#include "util/aes.hpp"

namespace websocket {

Frame EncodeFrame(std::string_view plain) {
  if (!conf::FramesEncrypted()) return std::make_shared<const std::string>(plain);
  return std::make_shared<const std::string>(util::EncryptToText(plain));
}

void Comm::Bind(std::string room_id, std::string sender_id) {
  ctx_.rooms.Bind(ctx_.send, std::move(room_id), std::move(sender_id));
}

void Comm::Leave() {
  ctx_.rooms.Leave(ctx_.send);
}

void Comm::LocalPush(std::string_view msg) {
  ctx_.send->Deliver(EncodeFrame(msg));
}

void Comm::Broadcast(std::string room_id, std::string_view msg) {
  ctx_.rooms.Broadcast(std::move(room_id), EncodeFrame(msg));
}

// Takes the output of EncodeFrame as it is; sending it through Broadcast instead would encrypt it
// a second time when encryption is on.
void Comm::BroadcastFrame(std::string room_id, Frame frame) {
  ctx_.rooms.Broadcast(std::move(room_id), std::move(frame));
}

void Comm::Push(std::string room_id, std::string sender_id, std::string_view msg) {
  ctx_.rooms.Single(std::move(room_id), std::move(sender_id), EncodeFrame(msg));
}

}  // namespace websocket

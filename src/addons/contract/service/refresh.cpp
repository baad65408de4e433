#include "addons/contract/service/refresh.hpp"

#include "util/diag.hpp"
#include "util/executors.hpp"
#include "websocket/client.hpp"
#include "websocket/comm.hpp"
#include "websocket/response.hpp"

namespace addons::contract::service {

void PcRefersh(const std::string& acid) {
  std::string room = "pc_room-" + acid;
  util::Diag("roomId======" + room);
  static const std::string msg = websocket::Build(websocket::CodeSuccess, "success", "null",
                                                  websocket::Route{"PeltoPc", "refersh"});
  websocket::Shared().rooms.Broadcast(room, websocket::EncodeFrame(msg));
}

void PcRefershLater(std::string acid) {
  util::RunInBackground([acid = std::move(acid)] { PcRefersh(acid); });
}

}  // namespace addons::contract::service

/*
 * Builds one fixed reload message and broadcasts it to the room named after an activity id, on the
 * caller's thread or from a background task.
 */
#include "addons/contract/service/refresh.hpp"

#include "platform/executors.hpp"
#include "util/diag.hpp"
#include "util/response.hpp"

namespace addons::contract::service {

void PcRefersh(websocket::Hub& hub, const std::string& acid) {
  std::string room = "pc_room-" + acid;
  util::Diag("roomId======" + room);
  static const std::string msg =
      util::Build(util::CodeSuccess, "success", "null", util::Route{"PeltoPc", "refersh"});
  hub.Broadcast(room, msg);
}

void PcRefershLater(websocket::Hub& hub, std::string acid) {
  // The task owns its copy of acid, as the caller's string may be gone by then.
  platform::RunInBackground([&hub, acid = std::move(acid)] { PcRefersh(hub, acid); });
}

}  // namespace addons::contract::service

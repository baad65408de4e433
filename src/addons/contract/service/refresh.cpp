#include "addons/contract/service/refresh.hpp"

#include "util/diag.hpp"
#include "util/executors.hpp"
#include "websocket/response.hpp"

namespace addons::contract::service {

namespace {
websocket::Hub* g_hub = nullptr;
}  // namespace

void SetRefreshHub(websocket::Hub& hub) {
  g_hub = &hub;
}

void PcRefersh(const std::string& acid) {
  std::string room = "pc_room-" + acid;
  util::Diag("roomId======" + room);
  static const std::string msg = websocket::Build(websocket::CodeSuccess, "success", "null",
                                                  websocket::Route{"PeltoPc", "refersh"});
  if (g_hub) g_hub->Broadcast(room, msg);
}

void PcRefershLater(std::string acid) {
  util::RunInBackground([acid = std::move(acid)] { PcRefersh(acid); });
}

}  // namespace addons::contract::service

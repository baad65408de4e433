#pragma once
#include <string>

#include "websocket/hub.hpp"

namespace addons::contract::service {

// Tells the big screens of an activity ("pc_room-" + acid) to reload.
void PcRefersh(websocket::Hub& hub, const std::string& acid);
// The same on a background task that nobody waits for; the hub outlives the tasks.
void PcRefershLater(websocket::Hub& hub, std::string acid);

}  // namespace addons::contract::service

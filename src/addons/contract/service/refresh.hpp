#pragma once
#include <string>

#include "websocket/hub.hpp"

namespace addons::contract::service {

// The hub the refresh notices go through; set once at start-up, before serving.
void SetRefreshHub(websocket::Hub& hub);
// Tells the big screens of an activity ("pc_room-" + acid) to reload.
void PcRefersh(const std::string& acid);
// The same on a background task that nobody waits for.
void PcRefershLater(std::string acid);

}  // namespace addons::contract::service

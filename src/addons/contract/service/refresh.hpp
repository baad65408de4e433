#pragma once
#include <string>

namespace addons::contract::service {

// Tells the big screens of an activity ("pc_room-" + acid) to reload.
void PcRefersh(const std::string& acid);
// The same on a background task that nobody waits for.
void PcRefershLater(std::string acid);

}  // namespace addons::contract::service

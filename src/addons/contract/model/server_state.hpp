#pragma once
#include <string>

#include "util/error.hpp"

// Switches the operator sets in the console and the server keeps across restarts (the
// lockdown), one row each in a table of their own.
namespace addons::contract::model::server_state {

util::Error EnsureTable();
// A missing row reads as off.
util::Error GetSwitch(const std::string& name, bool& on);
util::Error SetSwitch(const std::string& name, bool on);

inline constexpr const char* kLockdown = "event_lockdown";

}  // namespace addons::contract::model::server_state

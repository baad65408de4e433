#pragma once
#include <string_view>

#include "addons/contract/ws/session.hpp"
// What a guest with the key must not be able to do over the WebSocket: send the big screen's
// commands from elsewhere (SCREEN_ALLOW), draw in a slot it does not hold
// (PAD_BINDING_REQUIRED), or make the server keep ids of any length.
namespace addons::contract::ws {

// Route guard of the ContractPc routes: false (after a failure reply) when the peer is outside
// SCREEN_ALLOW.
bool ScreenOnly(Context& c, const Request& r);

// Whether an id text that will name a room or a cache entry is short enough; replies the
// failure when not.
bool IdFits(Context& c, std::string_view id);

// With PAD_BINDING_REQUIRED or lockdown: whether this connection holds the slot of client_id in
// round (bindClient put it in that pad's room; under lockdown with a proven binding); replies
// the failure when not. Always true without either.
bool HoldsSlot(Context& c, std::uint64_t round, const Request& r);

// A refusal to the log, bounded per connection: the 1st, 2nd, 4th, 8th, ... with its count.
void LogRefusal(Context& c, std::string_view what);

}  // namespace addons::contract::ws

#pragma once
#include <cstdint>

#include "addons/contract/ws/session.hpp"

// The round's ink as the server keeps it: what the stroke handlers record, and the catch-up
// replies that bring a (re)connected screen or pad up to date.
namespace addons::contract::ws {

// Keeps a relayed piece; the first piece a bound refuses for a slot is logged.
void KeepPiece(Context& c, std::uint64_t round, std::uint64_t pad, std::string_view data);

// The pieces of one slot (pad != 0) or of every slot, in messages of the request's route that
// fit a frame, then the closing message (route type + "End") whose count is the pieces sent.
// The screen's closing names the slots that are full; the pad's says whether its slot is.
void SendCatchUp(Context& c, std::uint64_t round, std::uint64_t pad);
void SendCatchUp(Context& c, std::uint64_t round);

// How full each slot of the round is.
void SendInkState(Context& c, std::uint64_t round);

}  // namespace addons::contract::ws

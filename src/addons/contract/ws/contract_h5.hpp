#pragma once
#include "addons/contract/ws/session.hpp"

// Handlers of the signing-pad pages.
namespace addons::contract::ws::ContractH5 {

void GetActive(Context& c, const Request& r);
void Ini(Context& c, const Request& r);
void BindClient(Context& c, const Request& r);
void Unbind(Context& c, const Request& r);
void Write(Context& c, const Request& r);
void Reset(Context& c, const Request& r);
void Delay(Context& c, const Request& r);
// Which of the listed slots of the current round are held, by how many connections and since
// when; with `take`, the holders of that slot are told it is being taken over.
void Slots(Context& c, const Request& r);
// The pad's own slot from the round's ink: a reloaded pad shows its signature again.
void CatchUp(Context& c, const Request& r);

}  // namespace addons::contract::ws::ContractH5

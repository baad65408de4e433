#pragma once
#include "addons/contract/ws/session.hpp"

// Handlers of the big-screen page.
namespace addons::contract::ws::ContractPc {

void Ini(Context& c, const Request& r);
void NextRound(Context& c, const Request& r);
void Over(Context& c, const Request& r);
void ReConnect(Context& c, const Request& r);
void ResetRound(Context& c, const Request& r);
void Save(Context& c, const Request& r);
void ClearSign(Context& c, const Request& r);
void ShowSpare(Context& c, const Request& r);
void ShowFireworks(Context& c, const Request& r);
// The whole round from its ink: a screen that (re)connected draws what it missed.
void CatchUp(Context& c, const Request& r);
// How much ink each slot of the round has kept, and whether it is full.
void InkState(Context& c, const Request& r);

}  // namespace addons::contract::ws::ContractPc

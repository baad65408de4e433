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

}  // namespace addons::contract::ws::ContractPc

#include "addons/contract/router/ws_router.hpp"

#include "addons/contract/ws/contract_h5.hpp"
#include "addons/contract/ws/contract_pc.hpp"
#include "websocket/client.hpp"

namespace addons::contract::router {

namespace {

// The sixteen websocket routes. Every connection dispatches through this one immutable
// table, so an idle connection carries no table of its own.
const websocket::RouteTable& Routes() {
  static const websocket::RouteTable table = [] {
    namespace h5 = ws::ContractH5;
    namespace pc = ws::ContractPc;
    websocket::RouteTable t;
    t.Register("/ContractH5/write", h5::Write);
    t.Register("/ContractH5/ini", h5::Ini);
    t.Register("/ContractH5/unbind", h5::Unbind);
    t.Register("/ContractH5/bindClient", h5::BindClient);
    t.Register("/ContractH5/reset", h5::Reset);
    t.Register("/ContractH5/getActive", h5::GetActive);
    t.Register("/ContractH5/delay", h5::Delay);
    t.Register("/ContractPc/ini", pc::Ini);
    t.Register("/ContractPc/nextRound", pc::NextRound);
    t.Register("/ContractPc/clearSign", pc::ClearSign);
    t.Register("/ContractPc/over", pc::Over);
    t.Register("/ContractPc/reConnect", pc::ReConnect);
    t.Register("/ContractPc/showSpare", pc::ShowSpare);
    t.Register("/ContractPc/resetRound", pc::ResetRound);
    t.Register("/ContractPc/save", pc::Save);
    t.Register("/ContractPc/showFireworks", pc::ShowFireworks);
    return t;
  }();
  return table;
}

}  // namespace

void InitWsRouter(server::Router& router) {
  websocket::InitServices(Routes());
  // Upgrades are taken before routing; a plain GET is refused like any failed upgrade.
  router.Add({"GET"}, "/contract", [](server::Request&, server::Response& res) {
    res.Text(400, "text/plain; charset=utf-8",
             "Bad Request\nwebsocket: the client is not using the websocket protocol: 'upgrade' "
             "token not found "
             "in 'Connection' header\n");
  });
}

}  // namespace addons::contract::router

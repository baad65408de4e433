#include "addons/contract/router/ws_router.hpp"

#include "addons/contract/ws/contract_h5.hpp"
#include "addons/contract/ws/contract_pc.hpp"
#include "addons/contract/ws/guards.hpp"

namespace addons::contract::router {

// Every connection dispatches through this one table, so an idle connection carries no
// table of its own.
const websocket::RouteTable& WsRoutes() {
  static const websocket::RouteTable table = [] {
    namespace h5 = ws::ContractH5;
    namespace pc = ws::ContractPc;
    websocket::RouteTable t;
    // Strokes, bindings and display notices touch only rooms and the cache: they run on the
    // connection's loop. Everything that reads or writes the store runs on the blocking pool.
    constexpr auto kInline = websocket::Lane::kInline;
    constexpr auto kBlocking = websocket::Lane::kBlocking;
    // The big screen's commands come only from SCREEN_ALLOW.
    constexpr auto kScreen = ws::ScreenOnly;
    t.Register("/ContractH5/write", h5::Write, kInline);
    t.Register("/ContractH5/ini", h5::Ini, kBlocking);
    t.Register("/ContractH5/unbind", h5::Unbind, kInline);
    t.Register("/ContractH5/bindClient", h5::BindClient, kInline);
    t.Register("/ContractH5/reset", h5::Reset, kInline);
    t.Register("/ContractH5/getActive", h5::GetActive, kBlocking);
    t.Register("/ContractH5/delay", h5::Delay, kInline);
    t.Register("/ContractH5/slots", h5::Slots, kInline);
    // A catch-up may be megabytes to encrypt: off the loop, like the store.
    t.Register("/ContractH5/catchUp", h5::CatchUp, kBlocking);
    t.Register("/ContractPc/ini", pc::Ini, kBlocking, kScreen);
    t.Register("/ContractPc/nextRound", pc::NextRound, kBlocking, kScreen);
    t.Register("/ContractPc/clearSign", pc::ClearSign, kBlocking, kScreen);
    t.Register("/ContractPc/over", pc::Over, kBlocking, kScreen);
    t.Register("/ContractPc/reConnect", pc::ReConnect, kBlocking, kScreen);
    t.Register("/ContractPc/showSpare", pc::ShowSpare, kBlocking, kScreen);
    t.Register("/ContractPc/resetRound", pc::ResetRound, kBlocking, kScreen);
    t.Register("/ContractPc/save", pc::Save, kInline, kScreen);
    t.Register("/ContractPc/showFireworks", pc::ShowFireworks, kInline, kScreen);
    t.Register("/ContractPc/catchUp", pc::CatchUp, kBlocking, kScreen);
    t.Register("/ContractPc/inkState", pc::InkState, kInline, kScreen);
    return t;
  }();
  return table;
}

void InitWsRouter(server::Router& router) {
  // Upgrades are taken before routing; a plain GET is refused like any failed upgrade.
  router.Add({"GET"}, "/contract", [](server::HttpRequest&, server::HttpResponse& res) {
    res.Text(400, "text/plain; charset=utf-8",
             "Bad Request\nwebsocket: the client is not using the websocket protocol: 'upgrade' "
             "token not found "
             "in 'Connection' header\n");
  });
}

}  // namespace addons::contract::router

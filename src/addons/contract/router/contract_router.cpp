/*
 * Binds the management paths to their handlers and hands out the list of those paths. A single
 * static table holds each path with its handler and two flags; InitRouter walks it, adapts the
 * handler to the one form a route group accepts, and registers it below a segment built from the
 * symbol. The adapters keep references to the hub and the services, so both must outlive the
 * routes. The probe route is registered apart from the table, so RoutePaths does not include it.
 */
#include "addons/contract/router/contract_router.hpp"

#include <variant>

#include "addons/contract/api/handlers.hpp"
#include "addons/contract/ws/round_pads.hpp"
#include "addons/contract/ws/session.hpp"
#include "util/symbol.hpp"

namespace addons::contract::router {

namespace {

using Plain = void (*)(server::HttpRequest&, server::HttpResponse&);
using WithHub = void (*)(websocket::Hub&, server::HttpRequest&, server::HttpResponse&);
using WithServices = void (*)(websocket::Services&, server::HttpRequest&, server::HttpResponse&);

// The handler's signature alone selects the variant's alternative, so a row needs no tag to say
// which arguments it takes. Rows are filled by position as path, handler, slow, pads:
// "contractRound/edit" therefore writes false, true to set pads without slow, while
// "user/lastVersion" needs just one true.
struct RouteEntry {
  const char* path;
  // WithHub: tells the big screens to reload. WithServices: reads the live connections.
  std::variant<Plain, WithHub, WithServices> handler;
  bool slow = false;  // waits on another server: runs on the slow pool
  bool pads = false;  // changes pads: the slots the stroke path knows are read again
};

// The management routes, in registration order.
const std::vector<RouteEntry>& Routes() {
  using namespace api;
  // Built on the first call and shared afterwards, so registration and RoutePaths walk the same
  // rows in the same order.
  static const std::vector<RouteEntry> routes = {
      {"active/html", Active::Html},
      {"active/getList", Active::GetList},
      {"active/edit", Active::Edit},
      {"active/create", Active::Create},
      {"active/detail", Active::Detail},
      {"active/getRecycle", Active::GetRecycle},
      {"active/popRecycle", Active::PopRecycle},
      {"active/del", Active::Del},
      {"active/uploadImg", Active::UploadImg},
      {"upload/getList", Upload::GetList},
      {"upload/del", Upload::Del},
      {"upload/img", Upload::Img},
      {"clientSetting/detail", ClientSetting::Detail},
      {"clientSetting/edit", ClientSetting::Edit},
      {"user/exit", User::Exit},
      {"user/lastVersion", User::LastVersion, true},
      {"user/security", User::Security},
      {"user/lockdown", User::Lockdown},
      {"user/addresses", User::Addresses},
      {"user/preflight", User::Preflight},
      {"user/probes", User::Probes},
      {"user/autostart", User::AutoStart},
      {"contractRound/getList", ContractRound::GetList},
      {"contractRound/edit", ContractRound::Edit, false, true},
      {"contractRound/detail", ContractRound::Detail},
      {"contractRound/del", ContractRound::Del, false, true},
      {"contractRound/journals", ContractRound::Journals},
      {"contractRound/export", ContractRound::Export},
      {"contractRound/timeline", ContractRound::Timeline},
      {"contractRound/clearJournal", ContractRound::ClearJournal},
      {"contractClient/getList", ContractClient::GetList},
      {"contractClient/edit", ContractClient::Edit, false, true},
      {"contractClient/saveSpareDynamic", ContractClient::SaveSpareDynamic, false, true},
      {"contractClient/detail", ContractClient::Detail},
      {"contractClient/del", ContractClient::Del, false, true},
      {"contractClient/clear", ContractClient::Clear, false, true},
      {"contractClient/tokens", ContractClient::Tokens},
      {"fireworksSetting/detail", FireworksSetting::Detail},
      {"fireworksSetting/edit", FireworksSetting::Edit},
      {"live/board", Live::Board},
  };
  return routes;
}

}  // namespace

void InitRouter(const server::RouteGroup& group, websocket::Services& services) {
  // Public: a phone with nothing but the pre-flight page's test code reaches it.
  group.Any("probe", api::Probe::Report);
  // The symbol is read once, here; the registered paths keep that value.
  server::RouteGroup manage = group.Group("manage/" + util::GetSymbol());
  for (const auto& r : Routes()) {
    server::Handler handler;
    if (auto plain = std::get_if<Plain>(&r.handler)) {
      handler = *plain;
    } else if (auto with_hub = std::get_if<WithHub>(&r.handler)) {
      // The function pointer is copied, but the hub is held by reference and looked up in services
      // now, not at each request.
      handler = [&hub = services.hub, h = *with_hub](
                    server::HttpRequest& req, server::HttpResponse& res) { h(hub, req, res); };
    } else {
      // The two other alternatives were ruled out above, so std::get cannot throw here.
      handler = [&services, h = std::get<WithServices>(r.handler)](
                    server::HttpRequest& req, server::HttpResponse& res) { h(services, req, res); };
    }
    // The capture moves the adapted handler into the wrapper before handler is assigned again, so
    // the wrapper calls the inner handler and not itself. The refresh has to come second, or it
    // would read the slots as they were before the change. It also runs when the handler answered
    // with an error, but not when the handler throws.
    if (r.pads) {
      handler = [h = std::move(handler)](server::HttpRequest& req, server::HttpResponse& res) {
        h(req, res);
        ws::KnownPads().Refresh();
      };
    }
    manage.Any(r.path, std::move(handler), r.slow);
  }
}

server::RoomKinds ContractRoomKinds() {
  return {ws::getPcRoom(""), ws::getH5Room("")};
}

std::vector<std::string> RoutePaths() {
  std::vector<std::string> out;
  for (const auto& r : Routes()) out.emplace_back(r.path);
  return out;
}

}  // namespace addons::contract::router

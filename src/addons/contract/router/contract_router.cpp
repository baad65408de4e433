#include "addons/contract/router/contract_router.hpp"

#include "addons/contract/api/handlers.hpp"
#include "util/symbol.hpp"

namespace addons::contract::router {

namespace {

struct RouteEntry {
  const char* path;
  server::Handler handler;
  bool slow = false;  // waits on another server: runs on the slow pool
};

// The management routes, in registration order.
const std::vector<RouteEntry>& Routes() {
  using namespace api;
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
      {"user/addresses", User::Addresses},
      {"contractRound/getList", ContractRound::GetList},
      {"contractRound/edit", ContractRound::Edit},
      {"contractRound/detail", ContractRound::Detail},
      {"contractRound/del", ContractRound::Del},
      {"contractClient/getList", ContractClient::GetList},
      {"contractClient/edit", ContractClient::Edit},
      {"contractClient/saveSpareDynamic", ContractClient::SaveSpareDynamic},
      {"contractClient/detail", ContractClient::Detail},
      {"contractClient/del", ContractClient::Del},
      {"contractClient/clear", ContractClient::Clear},
      {"fireworksSetting/detail", FireworksSetting::Detail},
      {"fireworksSetting/edit", FireworksSetting::Edit},
  };
  return routes;
}

}  // namespace

void InitRouter(const server::RouteGroup& group) {
  server::RouteGroup manage = group.Group("manage/" + util::GetSymbol());
  for (const auto& r : Routes()) manage.Any(r.path, r.handler, r.slow);
}

std::vector<std::string> RoutePaths() {
  std::vector<std::string> out;
  for (const auto& r : Routes()) out.emplace_back(r.path);
  return out;
}

}  // namespace addons::contract::router

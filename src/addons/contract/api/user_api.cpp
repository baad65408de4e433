#include <boost/json.hpp>

#include "addons/contract/api/handlers.hpp"
#include "addons/contract/service/vendor.hpp"
#include "util/http_client.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/params.hpp"
#include "util/platform.hpp"
#include "util/symbol.hpp"

namespace addons::contract::api::User {

void Exit(Request&, Response&) {
  util::NewLog().Flush();
  util::platform::ExitNow(1);
}

void LastVersion(Request& req, Response& res) {
  std::string type = util::GetParams(req, "type");
  std::string platform = util::GetParams(req, "platform");
  std::optional<util::JsonObjectText> answer;
  (void)util::PostReqToMap(service::GetVersionInfo(),
                           {{"platform", platform}, {"type", type}, {"symbol", util::GetSymbol()}},
                           answer);
  std::string data = "null";
  if (answer && answer->Has("data")) {
    // The vendor's data passes through a generic decode: sorted keys, numbers as doubles.
    util::JsonWriter w;
    w.Sorted(*answer->Find("data"));
    data = w.Take();
  }
  util::OkReturn(req, res, data);
}

}  // namespace addons::contract::api::User

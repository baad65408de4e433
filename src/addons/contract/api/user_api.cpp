/*
 * Offers the console a few services about the running server: ending the process, asking the
 * vendor for the latest version, and listing the addresses at which phones may reach it. The
 * address list comes from the platform layer and is ordered before it is written as JSON with the
 * port.
 */
#include <algorithm>
#include <boost/json.hpp>

#include "addons/contract/api/handlers.hpp"
#include "addons/contract/service/http_client.hpp"
#include "addons/contract/service/vendor.hpp"
#include "conf/settings.hpp"
#include "platform/platform.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/numbers.hpp"
#include "util/params.hpp"
#include "util/symbol.hpp"

namespace addons::contract::api {

std::vector<platform::NetworkAddress> AddressesForPhones() {
  auto list = platform::NetworkAddresses();
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    // False sorts before true, so the order is IPv4, IPv6, loopback IPv4, loopback IPv6. The
    // stable sort keeps the platform's order within each group.
    return std::pair(a.loopback, a.v6) < std::pair(b.loopback, b.v6);
  });
  return list;
}

namespace User {

void Exit(HttpRequest&, HttpResponse&) {
  // Buffered log lines have to be written out before the exit call. No reply is filled in.
  util::NewLog().Flush();
  platform::ExitNow(1);
}

void LastVersion(HttpRequest& req, HttpResponse& res) {
  std::string type = util::GetParams(req, "type");
  std::string platform = util::GetParams(req, "platform");
  std::optional<util::JsonObjectText> answer;
  (void)service::PostReqToMap(
      service::GetVersionInfo(),
      {{"platform", platform}, {"type", type}, {"symbol", util::GetSymbol()}}, answer);
  // This stays the reply when the vendor cannot be reached or its answer has no data, so a failed
  // version check still returns OK.
  std::string data = "null";
  if (answer && answer->Has("data")) {
    // The vendor's data passes through a generic decode: sorted keys, numbers as doubles.
    util::JsonWriter w;
    w.Sorted(*answer->Find("data"));
    data = w.Take();
  }
  util::OkReturn(req, res, data);
}

void Addresses(HttpRequest& req, HttpResponse& res) {
  auto list = AddressesForPhones();
  util::JsonWriter w;
  // A port text that does not parse as an unsigned short is reported as 0.
  w.BeginObject().Key("port").Uint(util::ParseWhole<unsigned short>(conf::Args().port).value_or(0));
  w.Key("addresses").BeginArray();
  for (const auto& a : list) {
    w.BeginObject()
        .Key("address")
        .String(a.address)
        .Key("interface")
        .String(a.interface)
        .Key("loopback")
        .Bool(a.loopback)
        .Key("v6")
        .Bool(a.v6)
        .EndObject();
  }
  w.EndArray().EndObject();
  util::OkReturn(req, res, w.Take());
}

}  // namespace User

}  // namespace addons::contract::api

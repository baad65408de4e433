/*
 * Reports the access rules in force, turns the lockdown switch, and lists the join tokens of a
 * round's pads. The report is built from the current settings and also tells the caller whether it
 * may use the switch. That answer and the switch itself rest on the same peer address test, so the
 * two agree. Changing the switch stores it first, then applies it to the running configuration,
 * and ends by sending the report again.
 */
#include <boost/asio/ip/address.hpp>

#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/server_state.hpp"
#include "addons/contract/service/join_token.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "server/address_range.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/params.hpp"

namespace addons::contract::api {

using util::OkReturn;
using util::WrongReturn;

// Decides by the peer address of the connection, matched against the configured ranges for this
// machine. An address that does not parse counts as coming from elsewhere.
bool FromThisMachine(const HttpRequest& req) {
  boost::system::error_code ec;
  auto peer = boost::asio::ip::make_address(req.remote, ec);
  return !ec && server::Allowed(conf::ThisMachine(), peer);
}

namespace User {

void Security(HttpRequest& req, HttpResponse& res) {
  const auto& s = conf::Get();
  auto ranges = [](util::JsonWriter& w, const std::vector<server::AddressRange>& list) {
    w.BeginArray();
    for (const auto& r : list) {
      std::string text = r.base.to_string();
      if (r.prefix != (r.base.is_v4() ? 32u : 128u)) text += "/" + std::to_string(r.prefix);
      w.String(text);
    }
    w.EndArray();
  };
  util::JsonWriter w;
  w.BeginObject();
  w.Key("event_lockdown").Bool(s.Lockdown());
  w.Key("pad_binding_required").Bool(s.PadBindingRequired());
  w.Key("manage_allow");
  ranges(w, s.ManageAllow());
  w.Key("screen_allow");
  ranges(w, s.ScreenAllow());
  w.Key("manage_origins").BeginArray();
  for (const auto& o : s.manage_origins) w.String(o);
  w.EndArray();
  // How the lockdown is on (EVENT_LOCKDOWN cannot be switched off from the console), and
  // whether this caller may switch it.
  w.Key("lockdown_forced").Bool(s.event_lockdown);
  w.Key("lockdown_switch").Bool(conf::LockdownSwitch());
  w.Key("may_switch").Bool(FromThisMachine(req));
  w.EndObject();
  OkReturn(req, res, w.Take());
}

void Lockdown(HttpRequest& req, HttpResponse& res) {
  // The switch loosens what guards the management API itself: only this machine turns it.
  if (!FromThisMachine(req)) return WrongReturn(req, res, conf::msg::kLockdownElsewhere);
  std::string on = util::PostParams(req, "on");
  // Only the exact texts "0" and "1" pass, so a missing or misspelt value cannot be taken for
  // "off" by the comparisons below.
  if (on != "0" && on != "1") return WrongReturn(req, res, conf::msg::kLockdownOnOff);
  // Saving comes before the running switch is changed: if it fails, the handler returns here and
  // the lockdown stays as it was, matching what is stored.
  if (auto err = model::server_state::SetSwitch(model::server_state::kLockdown, on == "1")) {
    util::NewLog().Error(conf::msg::kLockdownNotSaved + err.Text(), err);
    return WrongReturn(req, res, conf::msg::kLockdownNotSaved + err.Text());
  }
  conf::SetLockdownSwitch(on == "1");
  util::NewLog().Info(on == "1" ? conf::msg::kLockdownOn : conf::msg::kLockdownOff, req.remote);
  // Replies with the full report, so the caller sees the state after the change without asking
  // again.
  Security(req, res);
}

}  // namespace User

namespace ContractClient {

void Tokens(HttpRequest& req, HttpResponse& res) {
  std::string round = util::GetParams(req, "round_id");
  if (round.empty()) return WrongReturn(req, res, conf::msg::kNoRoundId);
  std::vector<model::KxContractClient> pads;
  if (auto err = model::client::GetAllClient({{"round_id", round}}, -1, -1, pads))
    return WrongReturn(req, res, err.Text());
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& p : pads) {
    w.BeginObject()
        .Key("client_id")
        .Uint(p.id)
        .Key("token")
        .String(service::JoinToken(p.id))
        .EndObject();
  }
  w.EndArray();
  OkReturn(req, res, w.Take());
}

}  // namespace ContractClient

}  // namespace addons::contract::api

#include "addons/contract/ws/contract_h5.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "addons/contract/model/active.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/model/settings.hpp"
#include "addons/contract/service/join_token.hpp"
#include "addons/contract/ws/guards.hpp"
#include "addons/contract/ws/ink.hpp"
#include "addons/contract/ws/round_pads.hpp"
#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "server/address_range.hpp"
#include "util/metrics.hpp"
#include "util/numbers.hpp"
#include "util/response.hpp"

namespace addons::contract::ws::ContractH5 {

using util::CodeFail;
using websocket::Cache;

namespace {

// The current activity and round, checked in order; false after a failure reply.
bool CurrentSlot(Context& c, const Request& r, std::string& acid, std::uint64_t& round) {
  auto a = CurrentActivity(c);
  if (!a) return pushError(c, CodeFail, conf::msg::kNoAcid), false;
  auto rd = CurrentRound(c, *a);
  if (!rd) return pushError(c, CodeFail, conf::msg::kNoRoundIdField), false;
  if (!r.Has("client_id")) return pushError(c, CodeFail, conf::msg::kNoClientId), false;
  acid = *a;
  round = *rd;
  return true;
}

// The connection proved pad; the oldest proof goes when the list is full.
void NoteProven(Context& c, std::uint64_t pad) {
  auto& proven = c.send->proven_pads;
  if (std::find(proven.begin(), proven.end(), pad) != proven.end()) return;
  if (proven.size() >= conf::kSession.proven_pads) proven.erase(proven.begin());
  proven.push_back(pad);
}

// Whether token is the join token of pad or of a pad it follows.
bool TokenProves(std::uint64_t pad, const std::string& token) {
  for (std::uint64_t p : KnownPads().Chain(pad)) {
    if (service::JoinTokenValid(p, token)) return true;
  }
  return false;
}

// Whether the request proves pad: the join token of the pad or of one it follows (a phone that
// reloads in a later round carries the token it first scanned), or a pad this connection
// proved that it follows.
bool Proves(Context& c, const Request& r, std::uint64_t pad) {
  if (r.Has("token") && TokenProves(pad, r.Text("token"))) return true;
  return KnownPads().ProvenBy(pad, c.send->proven_pads);
}

// The connection's binding marker is now pad's: one marker per connection, released with it.
bool HoldMarker(Context& c, const std::string& pad) {
  if (c.send->bound_pad == pad) return true;
  if (!c.cache.HoldBinding(pad, conf::kSession.pad_bindings)) return false;
  if (!c.send->bound_pad.empty()) c.cache.ReleaseBinding(c.send->bound_pad);
  c.send->bound_pad = pad;
  return true;
}

}  // namespace

void GetActive(Context& c, const Request&) {
  auto acid = CurrentActivity(c);
  if (!acid) return c.Reply(buildSuccess(c, kSuccess, "null"));
  model::Active activity;
  model::KxContractSetting setting;
  if (model::active::GetActive(*acid, activity)) activity = {};
  if (model::contract_setting::GetSetting(util::Int64Or0(*acid), setting)) setting = {};
  c.Reply(buildSuccess(
      c, kSuccess,
      TextMap({{"active_name", activity.active_name}, {"h5", setting.h5}, {"pc", setting.pc}})));
}

void Ini(Context& c, const Request&) {
  auto acid = CurrentActivity(c);
  if (!acid) return pushError(c, CodeFail, conf::msg::kNoAcid);
  model::Active activity;
  if (model::active::GetActive(*acid, activity) || activity.id == 0)
    return pushError(c, CodeFail, conf::msg::kNoActivity);
  setH5Room(c, *acid);
  IniRes res;
  auto round_id = CurrentRound(c, *acid);
  if (!round_id) return pushError(c, CodeFail, conf::msg::kNoRoundRunning, res.ToJson());
  if (model::round::GetRound({{"acid", *acid}, {"id", static_cast<std::int64_t>(*round_id)}},
                             res.round)) {
    res = IniRes{};
    return pushError(c, CodeFail, conf::msg::kNoRoundYet, res.ToJson());
  }
  std::vector<model::KxContractClient> pads;
  if (model::client::GetAllClient({{"acid", *acid}, {"round_id", std::int64_t{res.round.id}}}, -1,
                                  -1, pads)) {
    return pushError(c, CodeFail, conf::msg::kClientQueryFailed, res.ToJson());
  }
  KnownPads().Remember(res.round.id, pads);
  res.client = std::move(pads);
  if (model::client_setting::Detail(res.client_setting)) res.client_setting = {};
  c.Reply(buildSuccess(c, kSuccess, res.ToJson()));
}

void BindClient(Context& c, const Request& r) {
  std::string acid;
  std::uint64_t round = 0;
  if (!CurrentSlot(c, r, acid, round)) return;
  std::string pad = r.Text("client_id");
  if (!IdFits(c, pad)) return;
  // Under lockdown a pad is what it proves, never the number it names: its slot's token (or a
  // proven pad it follows), for a pad of this round, named as the screen knows it.
  std::uint64_t number = r.Uint("client_id");
  bool proven = pad == std::to_string(number) &&
                KnownPads().Has(round, number) != RoundPads::Known::kNo && Proves(c, r, number);
  if (!proven && conf::Get().Lockdown()) {
    LogRefusal(c, "no valid join token for pad " + std::to_string(number));
    return pushError(c, CodeFail, conf::msg::kBadJoinToken);
  }
  std::string round_text = std::to_string(round);
  if (!c.hub.HasRoomFor(getH5Room(round_text + pad))) {
    LogRefusal(c, "room cap reached");
    return pushError(c, CodeFail, conf::msg::kTooManyRooms);
  }
  if (!HoldMarker(c, pad)) {
    LogRefusal(c, "binding cap reached");
    return pushError(c, CodeFail, conf::msg::kTooManyBindings);
  }
  c.send->bound_proven = proven;
  if (proven) NoteProven(c, number);  // it proves where its signer moves next
  resetH5Room(c, round_text, pad);
  c.Reply(buildSuccess(c, kSuccess, "null"));
}

void Unbind(Context& c, const Request& r) {
  if (!r.Has("client_id")) return pushError(c, CodeFail, conf::msg::kNoClientId);
  std::string pad = r.Text("client_id");
  c.cache.Delete(Cache::Space::kPadBinding, pad);
  if (c.send->bound_pad == pad) c.send->bound_pad.clear();  // its marker is gone
  c.Reply(buildSuccess(c, kSuccess, "null"));
}

void Write(Context& c, const Request& r) {
  std::string acid;
  std::uint64_t round = 0;
  if (!CurrentSlot(c, r, acid, round) || !HoldsSlot(c, round, r)) return;
  util::JsonWriter w;
  w.BeginObject();
  w.Key("acid").Uint(util::Uint64Or0(acid));
  w.Key("round_id").Uint(round);
  std::uint64_t pad = r.Uint("client_id");
  w.Key("client_id").Uint(pad);
  w.Key("data");
  std::size_t data_at = w.str().size();
  if (const auto* data = r.Find("data")) {
    w.Sorted(*data);
  } else {
    w.Null();
  }
  std::size_t data_end = w.str().size();
  w.EndObject();
  c.hub.Broadcast(getPcRoom(acid), buildSuccess(c, kSuccess, w.str()));
  util::metrics::Add(util::metrics::Count::kStrokesRelayed);
  // Kept exactly as relayed, so that a catch-up gives what the live screens got; a made-up
  // slot's pieces are relayed as the protocol says, but kept nowhere.
  if (KnownPads().MayKeep(round, pad))
    KeepPiece(c, round, pad, std::string_view(w.str()).substr(data_at, data_end - data_at));
}

void Reset(Context& c, const Request& r) {
  std::string acid;
  std::uint64_t round = 0;
  if (!CurrentSlot(c, r, acid, round) || !HoldsSlot(c, round, r)) return;
  util::JsonWriter w;
  std::uint64_t pad = r.Uint("client_id");
  w.BeginObject().Key("round_id").Uint(round).Key("client_id").Uint(pad).EndObject();
  c.journal.ClearSlot(round, pad);
  c.hub.Broadcast(getPcRoom(acid), buildSuccess(c, kSuccess, w.str()));
}

void Slots(Context& c, const Request& r) {
  auto acid = CurrentActivity(c);
  if (!acid) return pushError(c, CodeFail, conf::msg::kNoAcid);
  auto round = CurrentRound(c, *acid);
  if (!round) return pushError(c, CodeFail, conf::msg::kNoRoundIdField);
  std::uint64_t take = r.Uint("take");
  const auto* ids = r.Find("client_ids");
  if (!ids || !ids->is_array() || ids->get_array().empty())
    return pushError(c, CodeFail, conf::msg::kNoClientIds);
  if (ids->get_array().size() > conf::kSession.listed_slots)
    return pushError(c, CodeFail, conf::msg::kTooManySlots);
  // Under lockdown only a proven pad asks (bound, or with the token of a slot it asks about),
  // and a take-over needs the taken slot's token: a guest with the key alone can neither list
  // the holders nor push a signer out.
  if (conf::Get().Lockdown()) {
    bool may = false;
    if (take) {
      may = r.Has("token") && TokenProves(take, r.Text("token"));
    } else if (c.send->bound_proven) {
      may = true;
    } else if (c.send->peer && server::Allowed(conf::Get().ScreenAllow(), *c.send->peer)) {
      may = true;  // the big screen's overview asks too, from the screen's addresses
    } else if (r.Has("token")) {
      std::string token = r.Text("token");
      for (const auto& id : ids->get_array()) may = may || TokenProves(util::ValueUint(id), token);
    }
    if (!may) {
      LogRefusal(c, take ? "take-over without the slot's token" : "slots without a proven pad");
      return pushError(c, CodeFail, conf::msg::kBadJoinToken);
    }
  }
  std::string round_text = std::to_string(*round);
  util::JsonWriter w;
  w.BeginObject().Key("round_id").Uint(*round).Key("slots").BeginArray();
  for (const auto& id : ids->get_array()) {
    std::uint64_t pad = util::ValueUint(id);
    if (pad == 0 || KnownPads().Has(*round, pad) == RoundPads::Known::kNo) continue;
    auto holders = c.hub.Holders(getH5Room(round_text + std::to_string(pad)));
    w.BeginObject()
        .Key("client_id")
        .Uint(pad)
        .Key("holders")
        .Uint(holders.size())
        .Key("since")
        .Int(holders.empty() ? 0 : holders.front())
        .EndObject();
  }
  w.EndArray().EndObject();
  // Taking a slot over: whoever holds it is told, before the new pad binds it.
  if (take) {
    util::JsonWriter note;
    note.BeginObject().Key("client_id").Uint(take).Key("round_id").Uint(*round).EndObject();
    c.hub.Broadcast(getH5Room(round_text + std::to_string(take)),
                    BuildSuccess(c.route.cls, "replaced", kSuccess, note.str()));
  }
  c.Reply(buildSuccess(c, kSuccess, w.str()));
}

void CatchUp(Context& c, const Request& r) {
  std::string acid;
  std::uint64_t round = 0;
  if (!CurrentSlot(c, r, acid, round) || !HoldsSlot(c, round, r)) return;
  SendCatchUp(c, round, r.Uint("client_id"));
}

void Delay(Context& c, const Request& r) {
  if (!r.Has("acid")) return pushError(c, CodeFail, conf::msg::kNoAcid);
  if (!r.Has("round_id")) return pushError(c, CodeFail, conf::msg::kNoRoundIdField);
  if (!r.Has("client_id")) return pushError(c, CodeFail, conf::msg::kNoClientId);
  if (!r.Has("delay")) return pushError(c, CodeFail, conf::msg::kNoDelay);
  if (!HoldsSlot(c, r.Uint("round_id"), r)) return;
  // Noted before the screens hear it: the live board never lags what they show.
  if (KnownPads().MayKeep(r.Uint("round_id"), r.Uint("client_id")))
    c.journal.NoteDelay(r.Uint("round_id"), r.Uint("client_id"), r.Text("delay"));
  std::string acid = r.Text("acid");
  c.hub.Broadcast(getPcRoom(acid), buildSuccess(c, kSuccess,
                                                TextMap({{"acid", acid},
                                                         {"client_id", r.Text("client_id")},
                                                         {"delay", r.Text("delay")},
                                                         {"round_id", r.Text("round_id")}})));
}

}  // namespace addons::contract::ws::ContractH5

/*
 * Carries out the big screen's commands on a signing round: loading, finishing, resetting and
 * clearing it, and reading its ink back. A handler checks its fields first, then changes the
 * database and after it the ink journal where the command needs that, and last broadcasts to the
 * activity's screen room and often to its pads. Ini stores the current activity and round in the
 * session cache and falls back on that round when a request names none. The handlers other than
 * Ini and NextRound take the activity and round from the request, not from the cache.
 */
#include "addons/contract/ws/contract_pc.hpp"

#include <boost/json.hpp>

#include "addons/contract/model/active.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/ws/guards.hpp"
#include "addons/contract/ws/ink.hpp"
#include "addons/contract/ws/round_pads.hpp"
#include "conf/messages.hpp"
#include "util/response.hpp"
#include "websocket/frame.hpp"

namespace addons::contract::ws::ContractPc {

using util::CodeFail;
using util::CodeFailNoRound;
using websocket::Cache;
namespace json = boost::json;

namespace {

// buildSuccess is given data that is already JSON, so an empty string has to bring its own quotes.
constexpr std::string_view kEmptyText = "\"\"";

// Tests presence only, so callers still have to check a value's type or range themselves.
bool HasAll(const Request& r, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (!r.Has(k)) return false;
  }
  return true;
}

// Tells every bound pad of the activity.
void TellPads(Context& c, const Request& r, std::string_view msg) {
  broadcastClient(c, AllClientsOf(r.Int("acid")), msg);
}

}  // namespace

// Database errors come back as a true value here, so a plain `if` around a model call is the
// failure branch.
void Ini(Context& c, const Request& r) {
  if (!r.Has("acid")) return pushError(c, CodeFail, conf::msg::kNoAcid);
  std::string acid_text = r.Text("acid");
  // The text names the current activity, a cache entry and a room: bounded before any is set.
  if (!IdFits(c, acid_text)) return;
  // The number goes to the database queries, while the text form names the cache entries and the
  // screen room.
  std::int64_t acid = r.Int("acid");
  c.cache.SetNoExpiry(Cache::Space::kSession, kActiveAcid, acid_text);

  model::Active activity;
  // An activity whose id is 0 counts as missing even when the query reports no error.
  if (model::active::GetActive(acid, activity) || activity.id == 0)
    return pushError(c, CodeFail, conf::msg::kNoActivity);

  IniRes res;
  model::KxContractRound round;
  if (r.Has("round_id")) {
    // A round asked for by id gets no fallback: if it is not found within this activity, the
    // request fails.
    if (model::round::GetRound({{"acid", acid}, {"id", r.Int("round_id")}}, round)) {
      return pushError(c, CodeFailNoRound, conf::msg::kNoRoundYet, res.ToJson());
    }
  } else {
    // With no round_id the cached round is tried first, so a reloaded screen comes back to the
    // round it was showing.
    auto cached = CurrentRound(c, acid_text);
    util::Error err = cached
                          ? model::round::GetRound(
                                {{"acid", acid}, {"id", static_cast<std::int64_t>(*cached)}}, round)
                          : model::round::GetRound({{"acid", acid}}, round);
    // A cached round that cannot be loaded is not fatal: if 7 is cached but gone, the query is
    // repeated by activity alone, and the request fails only when that finds nothing either.
    if (err && model::round::GetRound({{"acid", acid}}, round)) {
      return pushError(c, CodeFailNoRound, conf::msg::kNoRoundYet, res.ToJson());
    }
  }
  res.round = round;

  std::vector<model::KxContractClient> pads;
  if (model::client::GetAllClient({{"acid", acid}, {"round_id", std::int64_t{round.id}}}, -1, -1,
                                  pads)) {
    return pushError(c, CodeFail, conf::msg::kClientQueryFailed, res.ToJson());
  }
  // Has to run before the move below, which takes the list away. The pad handlers look pads up in
  // what is remembered here, for example before they keep a stroke.
  KnownPads().Remember(round.id, pads);
  res.client = std::move(pads);
  (void)model::round::GetLastNextRound({{"acid", acid}}, round.id, res.last, res.next);
  // Each id text names its own round entry and room: both are capped.
  if (!c.hub.HasRoomFor(getPcRoom(acid_text)) ||
      !c.cache.SetNoExpiryCapped(Cache::Space::kSession, kCacheRoundPrefix + acid_text,
                                 std::uint64_t{round.id}, conf::kSession.rooms)) {
    LogRefusal(c, "room cap reached");
    return pushError(c, CodeFail, conf::msg::kTooManyRooms);
  }
  // Joined only after both caps have passed, and before the broadcast, which is how the asking
  // screen gets its answer, as there is no separate reply.
  setPcRoom(c, acid_text);
  res.client_setting.sign_mode = "1";

  std::string msg = buildSuccess(c, "", res.ToJson());
  c.hub.Broadcast(getPcRoom(acid_text), msg);
  broadcastClient(c, AllClientsOf(acid), msg);
}

// Moves on by loading the round named in round_id; without that field it loads the cached round
// again, as Ini does.
void NextRound(Context& c, const Request& r) {
  Ini(c, r);
}

// The whole list is parsed before anything is stored, so a malformed entry fails the request with
// the round unchanged.
void Over(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id", "contract_img", "sign_img_arr"}))
    return pushError(c, CodeFail, conf::msg::kBadParams);
  const json::value* arr = r.Find("sign_img_arr");
  if (!arr->is_array()) return pushError(c, CodeFail, conf::msg::kBadParams);
  std::vector<model::round::SignImg> imgs;
  for (const auto& e : arr->get_array()) {
    const json::object* o = e.if_object();
    if (!o) continue;  // elements that are not objects carry nothing to store
    model::round::SignImg img;
    if (const json::value* id = o->if_contains("id")) {
      img.has_id = true;
      // A text id is passed on as text and any other kind goes through ValueInt, so both "12" and
      // 12 are accepted.
      img.id = id->is_string() ? db::Value(std::string(id->get_string()))
                               : db::Value(util::ValueInt(*id));
    }
    if (const json::value* s = o->if_contains("sign_img")) {
      // One signature that is present but not a string rejects the entire submission, whereas an
      // absent one just leaves has_sign_img unset.
      if (!s->is_string()) return pushError(c, CodeFail, conf::msg::kSubmitFailed);
      img.has_sign_img = true;
      img.sign_img = std::string(s->get_string());
    }
    imgs.push_back(std::move(img));
  }
  if (model::round::UpdateResData(r.Int("acid"), r.Int("round_id"), r.Text("contract_img"), imgs)) {
    return pushError(c, CodeFail, conf::msg::kSubmitFailed);
  }
  // Reached only once the results are stored, so a failed save leaves the round's journal as it
  // was and the screen can submit again.
  c.journal.Finish(r.Uint("round_id"));
  std::string msg = buildSuccess(c, kSuccess, kEmptyText);
  c.hub.Broadcast(getPcRoom(r.Text("acid")), msg);
  TellPads(c, r, msg);
}

void ReConnect(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  std::string msg = buildSuccess(c, kSuccess, kEmptyText);
  std::string pc_room = getPcRoom(r.Text("acid"));
  // An id above 0 picks a single pad, whose room is named by the round and pad texts joined: round
  // 12 and pad 34 give "1234". With no id, or with 0, the activity's pads are told instead.
  if (r.Has("client_id") && r.Int("client_id") > 0) {
    c.hub.Broadcast(pc_room, msg);
    c.hub.Broadcast(getH5Room(r.Text("round_id") + r.Text("client_id")), msg);
  } else {
    TellPads(c, r, msg);
  }
  c.hub.Broadcast(pc_room, msg);
}

void ResetRound(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  (void)model::round::Reset(r.Text("round_id"));
  c.journal.Reopen(r.Uint("round_id"));
  // An empty client_id tells the screens that the whole round is meant; ClearSign uses the same
  // form when it clears every pad.
  c.hub.Broadcast(getPcRoom(r.Text("acid")),
                  buildSuccess(c, kSuccess, TextMap({{"client_id", ""}})));
  TellPads(c, r, buildSuccess(c, kSuccess, kEmptyText));
}

// Stores nothing itself: it only passes the activity and round on to the screens in the room.
void Save(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  std::string acid = r.Text("acid");
  c.hub.Broadcast(
      getPcRoom(acid),
      buildSuccess(c, kSuccess, TextMap({{"acid", acid}, {"round_id", r.Text("round_id")}})));
}

// Clears one pad when client_id is above 0, otherwise the whole round. In both cases the database
// goes first, so if it fails the ink is kept and nobody is told of a clearing.
void ClearSign(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  std::int64_t acid = r.Int("acid");
  std::int64_t round_id = r.Int("round_id");
  model::KxContractRound round;
  // Looking up by both ids also refuses a round that belongs to another activity.
  if (model::round::GetRound({{"acid", acid}, {"id", round_id}}, round)) {
    return pushError(c, CodeFail, conf::msg::kRoundNotRunning);
  }
  // Checked before any change, because a finished round has to keep its signatures until it is
  // reset.
  if (round.status == model::round::kFinished)
    return pushError(c, CodeFail, conf::msg::kFinishedRoundKeepsSignatures);
  std::string pc_room = getPcRoom(r.Text("acid"));
  if (r.Has("client_id") && r.Int("client_id") > 0) {
    std::int64_t pad = r.Int("client_id");
    if (model::client::UpdateClient({{"id", pad}}, {{"sign_img", std::string()}})) {
      return pushError(c, CodeFail, conf::msg::kClientUpdateFailed);
    }
    c.journal.ClearSlot(r.Uint("round_id"), r.Uint("client_id"));
    util::JsonWriter w;
    w.BeginObject().Key("client_id").Int(pad).EndObject();
    c.hub.Broadcast(pc_room, buildSuccess(c, kSuccess, w.str()));
    // The pad's room gets an empty text rather than the id, since the room already says which pad
    // is meant.
    c.hub.Broadcast(getH5Room(r.Text("round_id") + r.Text("client_id")),
                    buildSuccess(c, kSuccess, kEmptyText));
  } else {
    if (model::client::UpdateResData(acid, round_id))
      return pushError(c, CodeFail, conf::msg::kSubmitFailed);
    c.journal.ClearRound(r.Uint("round_id"));
    c.hub.Broadcast(pc_room, buildSuccess(c, kSuccess, TextMap({{"client_id", ""}})));
    TellPads(c, r, buildSuccess(c, kSuccess, kEmptyText));
  }
  // The asker gets this reply in addition to whatever the room broadcasts bring it.
  c.Reply(buildSuccess(c, kSuccess, kEmptyText));
}

void ShowSpare(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  model::KxContractClient pad;
  if (model::client::GetClient({{"id", r.Text("client_id")}}, pad))
    return pushError(c, CodeFail, conf::msg::kClientQueryFailed);
  std::string spare = pad.spare_img;
  // In mode 2 the spare picture is another pad's signature: a pad with spare_client_id 3 shows pad
  // 3's sign_img. In other modes, or with a source id of 0, the pad's own spare_img is used.
  if (pad.spare_mode == 2 && pad.spare_client_id != 0) {
    model::KxContractClient source;
    if (model::client::GetClient({{"id", std::int64_t{pad.spare_client_id}}}, source)) {
      return pushError(c, CodeFail, conf::msg::kClientQueryFailed);
    }
    spare = source.sign_img;
  }
  util::JsonWriter w;
  w.BeginObject().Key("client");
  model::WriteJson(w, pad);
  w.Key("client_spare_img").String(spare).EndObject();
  std::string msg = buildSuccess(c, kSuccess, w.str());
  // With an id above 0 the picture goes to that pad's room. Otherwise it goes to the room named by
  // the round alone, and the activity's pads get just an empty success.
  if (r.Int("client_id") > 0) {
    c.hub.Broadcast(getH5Room(r.Text("round_id") + r.Text("client_id")), msg);
  } else {
    c.hub.Broadcast(getH5Room(r.Text("round_id")), msg);
    TellPads(c, r, buildSuccess(c, kSuccess, kEmptyText));
  }
  c.hub.Broadcast(getPcRoom(r.Text("acid")), msg);
}

// The ink goes to the asking connection only, followed by a closing message with the count of
// pieces sent. It is refused while an earlier catch-up on this connection is still unsent.
void CatchUp(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  SendCatchUp(c, r.Uint("round_id"));
}

// Sends sizes and piece counts rather than the ink, so it takes no reservation from the send
// budget as CatchUp does.
void InkState(Context& c, const Request& r) {
  if (!HasAll(r, {"acid", "round_id"})) return pushError(c, CodeFail, conf::msg::kBadParams);
  SendInkState(c, r.Uint("round_id"));
}

// Needs no round, since it changes no stored state and reaches only the screens.
void ShowFireworks(Context& c, const Request& r) {
  if (!r.Has("acid")) return pushError(c, CodeFail, conf::msg::kBadParams);
  c.hub.Broadcast(getPcRoom(r.Text("acid")), buildSuccess(c, kSuccess, "null"));
}

}  // namespace addons::contract::ws::ContractPc

/*
 * Builds reply texts, names rooms, moves a connection between them and reads the current activity
 * and round. Each move leaves the old room, then binds to the new one under a fresh random sender
 * id. Pads are reached by room name alone, so the binding and the broadcasting side must build the
 * same text. The current state comes from the session cache, where the activity id is part of the
 * key of its round.
 */
#include "addons/contract/ws/session.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "addons/contract/model/client.hpp"
#include "platform/per_thread.hpp"
#include "util/response.hpp"

namespace addons::contract::ws {

using websocket::Cache;

std::string IniRes::ToJson() const {
  util::JsonWriter w;
  w.BeginObject();
  w.Key("round");
  model::WriteJson(w, round);
  w.Key("roundArr").Null();
  w.Key("client_setting");
  model::WriteJson(w, client_setting);
  w.Key("client");
  // Null stands only for a list not filled in; a filled one, even with no pads, is left to
  // model::ToJson.
  if (client) {
    w.Raw(model::ToJson(*client));
  } else {
    w.Null();
  }
  w.Key("setting");
  model::WriteJson(w, setting);
  w.Key("last").String(last);
  w.Key("next").String(next);
  w.EndObject();
  return w.Take();
}

void pushError(Context& c, int code, std::string_view msg, std::string_view data_json) {
  c.Reply(util::Build(code, msg, data_json, c.route));
}

// Takes the route from the caller and needs no Context; buildSuccess, which differs only in its
// first letter, uses the request's route.
std::string BuildSuccess(const std::string& cls, const std::string& type, std::string_view msg,
                         std::string_view data_json) {
  return util::Build(util::CodeSuccess, msg, data_json, util::Route{cls, type});
}

std::string buildSuccess(Context& c, std::string_view msg, std::string_view data_json) {
  return BuildSuccess(c.route.cls, c.route.type, msg, data_json);
}

std::string getPcRoom(std::string_view acid) {
  return "pc_room-" + std::string(acid);
}
std::string getH5Room(std::string_view suffix) {
  return "h5_room-" + std::string(suffix);
}

std::string getSenderUuid(std::string_view prefix) {
  // One generator per thread, so its state is not shared and needs no lock.
  thread_local platform::PerThread<boost::uuids::random_generator> gen;
  return std::string(prefix) + "-" + boost::uuids::to_string((*gen)());
}

void setPcRoom(Context& c, const std::string& acid) {
  c.hub.Leave(c.send);
  c.hub.Bind(c.send, getPcRoom(acid), getSenderUuid(acid));
}

// Leaves the pad room first, as every move does: a room a pad moved out of would otherwise stay
// until something is sent to it, and a guest cycling bind and ini could fill the room cap.
void setH5Room(Context& c, const std::string& acid) {
  c.hub.Leave(c.send);
  // This prefix is not getH5Room's, so broadcastClient does not reach a connection bound here.
  c.hub.Bind(c.send, "active_room-" + acid, getSenderUuid(acid));
}

void resetH5Room(Context& c, const std::string& round, const std::string& pad) {
  c.hub.Leave(c.send);
  // Round 5 and pad 7 give h5_room-57, the name broadcastClient builds from the same two numbers;
  // change both together.
  c.hub.Bind(c.send, getH5Room(round + pad), getSenderUuid(round));
}

void broadcastClient(Context& c, const std::vector<model::KxContractClient>& clients,
                     std::string_view content) {
  auto frame = websocket::EncodeFrame(content);  // encrypted once for every pad room
  for (const auto& pad : clients) {
    c.hub.Broadcast(getH5Room(std::to_string(pad.round_id) + std::to_string(pad.id)), frame);
  }
}

std::vector<model::KxContractClient> AllClientsOf(const db::Value& acid) {
  std::vector<model::KxContractClient> all;
  // Emptied on failure, so that no caller acts on part of the pads; a failure then looks like an
  // activity without pads.
  if (model::client::GetAllClient({{"acid", acid}}, -1, -1, all)) all.clear();
  return all;
}

std::optional<std::string> CurrentActivity(Context& c) {
  return CurrentActivity(c.cache);
}

std::optional<std::uint64_t> CurrentRound(Context& c, const std::string& acid) {
  return CurrentRound(c.cache, acid);
}

std::optional<std::string> CurrentActivity(const Cache& cache) {
  auto v = cache.Get(Cache::Space::kSession, kActiveAcid);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

std::optional<std::uint64_t> CurrentRound(const Cache& cache, const std::string& acid) {
  auto v = cache.Get(Cache::Space::kSession, kCacheRoundPrefix + acid);
  if (!v) return std::nullopt;
  // Only an exact std::uint64_t matches: a round stored as a signed integer or as text reads as no
  // current round.
  if (auto* n = std::get_if<std::uint64_t>(&*v)) return *n;
  return std::nullopt;
}

std::string TextMap(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  util::JsonWriter w;
  w.BeginObject();
  // Nothing here sorts the members, so the caller's order is the order they are written in.
  for (const auto& [k, v] : members) w.Key(k).String(v);
  w.EndObject();
  return w.Take();
}

}  // namespace addons::contract::ws

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/contract/model/records.hpp"
#include "util/json_text.hpp"
#include "websocket/context.hpp"

namespace addons::contract::ws {

using websocket::Cache;
using websocket::Context;
using Request = util::JsonObjectText;

inline constexpr const char* kActiveAcid = "active_acid";
inline constexpr const char* kCacheRoundPrefix = "cache_round-";
inline constexpr const char* kSuccess = "success";

// The payload of both initialisations.
struct IniRes {
  model::KxContractRound round;
  model::ClientSetting client_setting;
  std::optional<std::vector<model::KxContractClient>> client;  // null until filled
  model::KxContractSetting setting;
  std::string last, next;

  std::string ToJson() const;
};

// Failure to the sender only, with the request's route.
void pushError(Context& c, int code, std::string_view msg, std::string_view data_json = "null");
std::string BuildSuccess(const std::string& cls, const std::string& type, std::string_view msg,
                         std::string_view data_json);
std::string buildSuccess(Context& c, std::string_view msg, std::string_view data_json);

std::string getPcRoom(std::string_view acid);
std::string getH5Room(std::string_view suffix);
// prefix + "-" + a random version-4 UUID in canonical lower-case form.
std::string getSenderUuid(std::string_view prefix);

void setPcRoom(Context& c, const std::string& acid);
void setH5Room(Context& c, const std::string& acid);
void resetH5Room(Context& c, const std::string& round, const std::string& pad);
// Broadcasts content to the pad room of every pad of the list.
void broadcastClient(Context& c, const std::vector<model::KxContractClient>& clients,
                     std::string_view content);
// Every pad of the activity (an error gives an empty list).
std::vector<model::KxContractClient> AllClientsOf(const db::Value& acid);

// The current activity id text and the current round of an activity, from the cache.
std::optional<std::string> CurrentActivity(Context& c);
std::optional<std::uint64_t> CurrentRound(Context& c, const std::string& acid);
// The same from the cache itself (the live board has no connection).
std::optional<std::string> CurrentActivity(const Cache& cache);
std::optional<std::uint64_t> CurrentRound(const Cache& cache, const std::string& acid);

// A map payload of texts; keys must be given in ascending order.
std::string TextMap(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace addons::contract::ws

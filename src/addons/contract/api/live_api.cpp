// The console's live board: what the operator must see while a round runs.
#include <chrono>
#include <string>

#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/active.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/router/contract_router.hpp"
#include "addons/contract/ws/session.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "platform/executors.hpp"
#include "platform/platform.hpp"
#include "server/metrics_page.hpp"
#include "util/json_writer.hpp"
#include "util/numbers.hpp"

namespace addons::contract::api::Live {

namespace {

// Below this the data folder's disk needs the operator.
constexpr std::uint64_t kDiskLow = 1ull << 30;
// A loop this late is felt on the big screen.
constexpr std::chrono::milliseconds kLagHigh{100};

// Wall-clock milliseconds since the Unix epoch, so the page can set them beside other timestamps;
// the value can jump when the system clock is changed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A copy of what the board shows about one screen, so that nothing owned by the hub is used after
// Inspect has returned.
struct Screen {
  std::string id;
  std::size_t outbox_bytes = 0;
  std::string address;
  std::string browser;
};

// Gives an empty list when the room does not exist, which Board treats the same as a room without
// screens.
std::vector<Screen> ScreensOf(websocket::Hub& hub, const std::string& room_id) {
  std::vector<Screen> out;
  hub.Inspect([&](const std::unordered_map<std::string, websocket::Room>& rooms) {
    auto it = rooms.find(room_id);
    if (it == rooms.end()) return;
    for (const auto& [id, send] : it->second.members)
      out.push_back(
          {id, send->QueuedBytes(), send->peer ? send->peer->to_string() : "", send->device});
  });
  return out;
}

}  // namespace

// Writes the reply in one pass, section by section, while alerts are collected on the side. They
// are written last because later sections can still add to them, even at the front. Values found
// early, such as the round's name and whether it is finished, are kept for the sections that
// follow.
void Board(websocket::Services& services, HttpRequest& req, HttpResponse& res) {
  std::int64_t now = NowMs();
  // Message and what it is about (a pad's name, or nothing), most urgent first.
  std::vector<std::pair<std::string_view, std::string>> alerts;
  util::JsonWriter w;
  w.BeginObject();
  w.Key("now_ms").Int(now);

  auto acid = ws::CurrentActivity(services.cache);
  std::uint64_t round = 0;  // none when 0
  // Having no activity and having no current round both end as 0, which the sections below test as
  // "no round".
  if (acid) round = ws::CurrentRound(services.cache, *acid).value_or(0);
  w.Key("activity");
  if (acid) {
    model::Active active;
    // GetActive returns an error, so `!` means success. If the lookup fails the activity is still
    // shown by id, with an empty name.
    bool found = !model::active::GetActive(std::string(*acid), active);
    w.BeginObject().Key("id").String(*acid).Key("name").String(found ? active.active_name : "");
    w.EndObject();
  } else {
    w.Null();
  }

  w.Key("round");
  std::vector<model::KxContractClient> pads;
  std::string round_name;
  bool finished = false;  // its pads are no longer needed
  if (acid && round) {
    model::KxContractRound r;
    bool found = !model::round::GetRound({{"id", static_cast<std::int64_t>(round)}}, r);
    if (found) round_name = r.round_name;
    // A round that cannot be read counts as not finished, so its unbound pads still raise alerts.
    finished = found && r.status == model::round::kFinished;
    w.BeginObject().Key("id").Uint(round).Key("name").String(round_name);
    w.Key("finished").Bool(finished).EndObject();
    (void)model::client::GetAllClient({{"round_id", static_cast<std::int64_t>(round)}}, 256, 0,
                                      pads);
  } else {
    w.Null();
  }

  // Each pad slot of the round: its binding from the hub, its activity from the journal.
  w.Key("slots").BeginArray();
  if (round) {
    auto activity = services.journal.Activity(round);
    std::string round_text = std::to_string(round);
    for (const auto& pad : pads) {
      // The room is named from the round and pad ids run together: round 7 and pad 12 give "712".
      // This has to match the text the pads' own rooms are built from, or every slot would show as
      // unbound.
      auto holders = services.hub.Holders(ws::getH5Room(round_text + std::to_string(pad.id)));
      // Points into `activity`, so it is valid only while that list lives. It stays null for a pad
      // with no journal entry, which is then reported with zeros and an empty delay.
      const websocket::SlotActivity* seen = nullptr;
      for (const auto& a : activity)
        if (a.slot == pad.id) seen = &a;
      w.BeginObject()
          .Key("client_id")
          .Uint(pad.id)
          .Key("name")
          .String(pad.client_name)
          .Key("bound")
          .Bool(!holders.empty())
          .Key("relayed")
          .Uint(seen ? seen->relayed : 0)
          .Key("last_ms")
          .Int(seen ? seen->last_ms : 0)
          .Key("delay")
          .String(seen ? seen->delay : "")
          .EndObject();
      // Pads of a finished round may leave without an alert. Alerts for the others keep the order
      // of the pads.
      if (holders.empty() && !finished)
        alerts.emplace_back(conf::msg::kAlertSlotUnbound, pad.client_name);
    }
  }
  w.EndArray();

  w.Key("screens").BeginArray();
  if (acid) {
    auto screens = ScreensOf(services.hub, ws::getPcRoom(*acid));
    for (const auto& s : screens) {
      w.BeginObject().Key("id").String(s.id).Key("outbox_bytes").Uint(s.outbox_bytes);
      w.Key("address").String(s.address).Key("browser").String(s.browser);
      // The round belongs to the activity, not to a screen, so each screen is given the same one.
      w.Key("round_id").Uint(round).Key("round_name").String(round_name).EndObject();
    }
    // Inserted at the front because a missing screen outranks the unbound pads already listed.
    // Without a round nothing needs showing, so no alert is raised.
    if (screens.empty() && round)
      alerts.insert(alerts.begin(), {conf::msg::kAlertNoScreen, std::string()});
  }
  w.EndArray();

  server::Census census = server::TakeCensus(services, router::ContractRoomKinds());
  platform::ProcessUse use = platform::ProcessNow();
  auto lag = platform::LoopLag();
  std::uint64_t disk = server::DataDiskFree();
  w.Key("server").BeginObject();
  w.Key("connections").Uint(census.connections);
  w.Key("screens").Uint(census.screens);
  w.Key("pads").Uint(census.pads);
  // A floating-point duration keeps the fraction: a lag of 1500 microseconds is written as 1.5.
  w.Key("loop_lag_ms").Double(std::chrono::duration<double, std::milli>(lag).count());
  w.Key("cpu_seconds").Double(use.cpu_seconds);
  w.Key("rss_bytes").Uint(use.resident_bytes);
  w.Key("disk_free_bytes").Uint(disk);
  w.Key("lockdown").Bool(conf::Get().Lockdown());
  w.EndObject();
  // A size of 0 raises no alert. Otherwise the limit is 2^30 = 1073741824 bytes: one byte less
  // alerts, exactly that many does not.
  if (disk > 0 && disk < kDiskLow) alerts.emplace_back(conf::msg::kAlertDiskLow, std::string());
  // The comparison is strict, so a lag of exactly 100 ms is still accepted.
  if (lag > kLagHigh) alerts.emplace_back(conf::msg::kAlertLoopLag, std::string());

  w.Key("alerts").BeginArray();
  // The pad's name is joined directly to the message, so any separator has to be part of the
  // message text.
  for (const auto& [text, about] : alerts) w.String(std::string(text) + about);
  w.EndArray();
  w.EndObject();
  util::OkReturn(req, res, w.str());
}

}  // namespace addons::contract::api::Live

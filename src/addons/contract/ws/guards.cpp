#include "addons/contract/ws/guards.hpp"

#include <bit>

#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "server/address_range.hpp"
#include "util/log.hpp"
#include "util/response.hpp"

namespace addons::contract::ws {

using util::CodeFail;

void LogRefusal(Context& c, std::string_view what) {
  std::uint64_t n = ++c.send->refusals;
  if (!std::has_single_bit(n)) return;
  std::string who = c.send->peer ? c.send->peer->to_string() : "unknown";
  util::NewLog().Error(conf::msg::kSocketRefused + who + " /" + c.route.cls + "/" + c.route.type,
                       std::string(what) + " (#" + std::to_string(n) + ")");
}

bool ScreenOnly(Context& c, const Request&) {
  const auto& allow = conf::Get().ScreenAllow();
  if (allow.empty() || (c.send->peer && server::Allowed(allow, *c.send->peer))) return true;
  LogRefusal(c, "address not in SCREEN_ALLOW");
  pushError(c, CodeFail, conf::msg::kScreenRefused);
  return false;
}

bool IdFits(Context& c, std::string_view id) {
  if (id.size() <= conf::kSession.id_chars) return true;
  LogRefusal(c, "id of " + std::to_string(id.size()) + " characters");
  pushError(c, CodeFail, conf::msg::kIdTooLong);
  return false;
}

bool HoldsSlot(Context& c, std::uint64_t round, const Request& r) {
  if (!conf::Get().PadBindingRequired()) return true;
  // bindClient put the holder in this room. The slot is the number the screen is sent, so a
  // binding as "01" holds no slot at all.
  std::string room = getH5Room(std::to_string(round) + std::to_string(r.Uint("client_id")));
  // Under lockdown the binding itself must have been proven (one made before the switch was
  // turned on may not have been).
  if (c.send->room_id == room && (c.send->bound_proven || !conf::Get().Lockdown())) return true;
  LogRefusal(c, "slot not held: " + room);
  pushError(c, CodeFail, conf::msg::kSlotRefused);
  return false;
}

}  // namespace addons::contract::ws


/*
 * Reads and edits two settings records, one for the pads' display and one for the fireworks. Both
 * edits need an id, collect the listed columns from the request into a map, and pass that map to
 * the model. The fireworks edit also converts its values to small integers and then schedules a
 * refresh for the listed activities, so open screens can pick up the new settings.
 */
#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/active.hpp"
#include "addons/contract/model/settings.hpp"
#include "addons/contract/service/refresh.hpp"
#include "conf/messages.hpp"
#include "util/log.hpp"
#include "util/numbers.hpp"
#include "util/params.hpp"

namespace addons::contract::api {

using util::OkReturn;
using util::WrongReturn;

namespace ClientSetting {

void Detail(HttpRequest& req, HttpResponse& res) {
  model::ClientSetting s;
  (void)model::client_setting::Detail(s);
  OkReturn(req, res, model::ToJson(s));
}

void Edit(HttpRequest& req, HttpResponse& res) {
  std::string id = util::PostParams(req, "id");
  if (id.empty()) return WrongReturn(req, res, conf::msg::kNoId);
  db::DataMap d;
  if (auto err = ReadColumns(
          req,
          {"client_name_on", "netstatus_on", "backbutton_on", "backbutton_border_on",
           "backbutton_color", "refreshbutton_on", "refreshbutton_border_on", "refreshbutton_color",
           "clearbutton_on", "clearbutton_border_on", "clearbutton_color", "bg_img,0",
           "switch_mode", "sign_mode,0", "screen_pen_width,0"},
          d)) {
    return WrongReturn(req, res, err.Text());
  }
  if (auto err = model::client_setting::Edit({{"id", id}}, d))
    util::NewLog().Error(err.Text(), err);
  OkReturn(req, res);
}

}  // namespace ClientSetting

namespace FireworksSetting {

namespace {
// Decimal text as a signed 64-bit number keeping its low 8 bits ("200" gives -56).
std::int64_t ToInt8(const std::string& s) {
  // The mask wraps large values instead of clamping them: 300 & 0xFF is 44, and 128 has its top
  // bit set, so it becomes -128.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(util::Int64Or0(s) & 0xFF));
}
}  // namespace

void Detail(HttpRequest& req, HttpResponse& res) {
  model::FireworksSetting s;
  (void)model::fireworks_setting::Detail(s);
  OkReturn(req, res, model::ToJson(s));
}

void Edit(websocket::Hub& hub, HttpRequest& req, HttpResponse& res) {
  std::string id = util::PostParams(req, "id");
  if (id.empty()) return WrongReturn(req, res, conf::msg::kNoId);
  db::DataMap d;
  if (auto err = ReadColumns(req, {"show_on", "loop_num", "speed"}, d)) {
    return WrongReturn(req, res, err.Text());
  }
  // Replaces each text by its integer in place. Every value must still hold a string at this
  // point, since std::get throws on another alternative; converting the map twice would fail.
  for (auto& [k, v] : d) v = ToInt8(std::get<std::string>(v));
  if (auto err = model::fireworks_setting::Edit({{"id", id}}, d))
    util::NewLog().Error(err.Text(), err);
  // Runs after the update, so that a screen refreshing in response does not read the settings from
  // before it.
  noticeActive(hub);
  OkReturn(req, res);
}

void noticeActive(websocket::Hub& hub) {
  // No status and an empty name switch off the optional filters in GetList, so activities not yet
  // started or already ended are refreshed as well. Page 1 with a limit of 111111 stands in for
  // the whole list.
  auto live = model::active::GetList(std::nullopt, "", "111111", "1");
  for (const auto& a : live.list) service::PcRefershLater(hub, std::to_string(a.id));
}

}  // namespace FireworksSetting

}  // namespace addons::contract::api

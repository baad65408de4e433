/*
 * Serves the console's requests about rounds and the pads that belong to them. Handlers check the
 * ids they need, turn request fields into columns or conditions, call the round or pad store and
 * reply with JSON. Saving a round also attaches the listed pads to it, and deleting one also drops
 * its ink from the journal. Both then ask the activity's big screens to refresh, which has to
 * follow the store writes so that the screens load the new state. Changes to pads alone send no
 * such notice from here.
 */
#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/service/refresh.hpp"
#include "conf/messages.hpp"
#include "util/log.hpp"
#include "util/numbers.hpp"
#include "util/params.hpp"

namespace addons::contract::api {

using util::OkReturn;
using util::WrongReturn;

namespace {

void LogError(const util::Error& err) {
  util::NewLog().Error(err.Text(), err);
}

// The column specifications for saving a pad, used for both new and existing ones. ReadColumns
// hands them on to PostParamToMap, so a column missing from this list is not written by Edit.
const std::vector<std::string> kPadFields = {"id,0",
                                             "acid",
                                             "sort",
                                             "client_name",
                                             "bg_img,0",
                                             "mode",
                                             "sign_img,0",
                                             "follow_client_id,0",
                                             "font_size",
                                             "pen_color",
                                             "pc_pen_width",
                                             "pc_pen_height",
                                             "pc_pen_top",
                                             "pc_pen_left",
                                             "drop_position_top",
                                             "drop_position_left",
                                             "drop_position_width",
                                             "drop_position_time",
                                             "spare_mode",
                                             "spare_round_id,0",
                                             "spare_client_id,0",
                                             "spare_img,0",
                                             "spare_dynamic,0",
                                             "hide,0"};
}  // namespace

namespace ContractRound {

void GetList(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::GetParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  std::string page = util::GetParams(req, "page");
  std::string limit = util::GetParams(req, "limit");
  // Page comes before limit here, the opposite of the activity store. Both are strings, so the
  // compiler would not notice a swap.
  auto result = model::round::GetList({{"acid", acid}}, page, limit);
  util::OkReturnWithCount(req, res, model::ToJson(result.list), result.count);
}

void Detail(HttpRequest& req, HttpResponse& res) {
  std::string id = util::GetParams(req, "id");
  if (id.empty()) return WrongReturn(req, res, conf::msg::kNoRoundId);
  model::KxContractRound round;
  (void)model::round::Detail(id, round);
  OkReturn(req, res, model::ToJson(round));
}

// Creates the round when `id` is empty and updates it otherwise, then attaches each listed pad and
// refreshes the screens. All the input checks come before the first write, so a refused request
// changes nothing.
void Edit(websocket::Hub& hub, HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  std::string id = util::PostParams(req, "id");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  db::DataMap d;
  // The error is held back until the pad list has been checked, so a request with both problems is
  // told about the missing pads.
  util::Error field_err = ReadColumns(req, {"acid", "sort", "round_name", "bg_img,0"}, d);
  std::vector<std::string> client_ids = util::PostParamsArr(req, "client_ids");
  if (client_ids.empty()) return WrongReturn(req, res, conf::msg::kNoClientIds);
  if (field_err) return WrongReturn(req, res, field_err.Text());
  for (auto& [k, v] : d) {
    // The value is read as text and replaced by a number: "12" becomes 12. It is narrowed to 32
    // bits first, then widened to the 64-bit integer the column map holds.
    if (k == "acid") v = std::int64_t{model::client::StrToUint32(std::get<std::string>(v))};
    // This goes through an 8-bit type, so the stored sort order lies between 0 and 255.
    if (k == "sort") v = std::int64_t{model::client::StrToUint8(std::get<std::string>(v))};
  }
  model::KxContractRound round;
  std::string round_id;
  if (!id.empty()) {
    if (auto err = model::round::Edit({{"id", id}}, d)) LogError(err);
    round_id = id;
  } else {
    // A failed create ends the request, because without a new round there is no id to attach the
    // pads to.
    if (auto err = model::round::Create(d, round)) {
      LogError(err);
      return WrongReturn(req, res, err.Text());
    }
    // Create fills in `round`, so its id can be read only after that call has succeeded.
    round_id = std::to_string(round.id);
  }
  for (const auto& pad : client_ids) {
    // The first failure stops the loop and returns, so the pads after it are not tried and no
    // refresh is sent.
    if (auto err = model::client::SetRound(round_id, pad)) {
      LogError(err);
      return WrongReturn(req, res, err.Text());
    }
  }
  // Sent last, once the round and all its pads are stored, so that a reloading screen does not
  // pick up a half-attached round.
  service::PcRefershLater(hub, acid);
  OkReturn(req, res, model::ToJson(round));
}

void Del(websocket::Services& services, HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  std::string id = util::PostParams(req, "id");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  // The ink is erased only after the store has deleted the round; if that fails, the round keeps
  // its ink. An id that does not parse as a whole number leaves the journal untouched.
  if (!model::round::Del({{"id", id}})) {  // a failure is logged by the store
    // A deleted round's ink is of no more use: it goes with the round.
    if (auto round = util::ParseWhole<std::uint64_t>(id)) services.journal.Erase(*round);
  }
  // Runs whether or not the deletion succeeded; at worst the screens reload unchanged data.
  service::PcRefershLater(services.hub, acid);
  OkReturn(req, res);
}

}  // namespace ContractRound

namespace ContractClient {

void GetList(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::GetParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  db::Conditions con = {{"acid", acid}};
  std::string round_id = util::GetParams(req, "round_id");
  // The round is an optional filter: with acid 3 and round 7 both conditions apply, and without a
  // round the pads of the whole activity are listed.
  if (!round_id.empty()) con.emplace_back("round_id", round_id);
  std::string page = util::GetParams(req, "page");
  std::string limit = util::GetParams(req, "limit");
  auto result = model::client::GetList(con, page, limit);
  util::OkReturnWithCount(req, res, model::ToJson(result.list), result.count);
}

void Detail(HttpRequest& req, HttpResponse& res) {
  std::string id = util::GetParams(req, "id");
  if (id.empty()) return WrongReturn(req, res, conf::msg::kNoRoundId);
  model::KxContractClient pad;
  (void)model::client::Detail(id, pad);
  OkReturn(req, res, model::ToJson(pad));
}

void Edit(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  std::string id = util::PostParams(req, "id");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  db::DataMap d;
  if (auto err = ReadColumns(req, kPadFields, d)) return WrongReturn(req, res, err.Text());
  model::KxContractClient pad;
  // An id selects the update, an empty one the insert. Both calls are given `pad`, which then
  // becomes the reply.
  if (!id.empty()) {
    if (auto err = model::client::Edit({{"id", id}}, d, pad)) LogError(err);
  } else {
    (void)model::client::Create(d, pad);
  }
  OkReturn(req, res, model::ToJson(pad));
}

void SaveSpareDynamic(HttpRequest& req, HttpResponse& res) {
  std::string id = util::PostParams(req, "id");
  if (id.empty()) return WrongReturn(req, res, conf::msg::kNoId);
  db::DataMap d;
  // Reads a single column, so this save leaves the pad's other settings out of the update.
  if (auto err = ReadColumns(req, {"spare_dynamic"}, d)) return WrongReturn(req, res, err.Text());
  model::KxContractClient pad;
  if (auto err = model::client::SaveSpareDynamic({{"id", id}}, d, pad)) LogError(err);
  OkReturn(req, res, model::ToJson(pad));
}

void Del(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  std::string id = util::PostParams(req, "id");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  (void)model::client::Del({{"id", id}});  // logged by the store
  OkReturn(req, res);
}

void Clear(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  // The activity is the sole condition, so this reaches its pads in all rounds, not just the
  // current one.
  if (auto err = model::client::Clear({{"acid", acid}})) LogError(err);
  OkReturn(req, res);
}

}  // namespace ContractClient

}  // namespace addons::contract::api

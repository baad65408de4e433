/*
 * Answers requests about the ink stored for contract rounds. The listing asks the model for sizes
 * and passes its activity filter on as raw text. The other three handlers first turn the request's
 * id into a number and then work on the journal shared through services. An error from a lower
 * layer ends the request early, with its text in the reply. Clearing depends on its order of
 * steps: check the round's status, erase in the journal, then save.
 */
#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/ink_journal.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/service/ink_saver.hpp"
#include "addons/contract/service/round_record.hpp"
#include "conf/messages.hpp"
#include "server/static_files.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/numbers.hpp"
#include "util/params.hpp"

// A finished round's record: its ink journal's size, its export, its replay timeline and the
// clearing of its ink.
namespace addons::contract::api::ContractRound {

using util::OkReturn;
using util::WrongReturn;

namespace {

// Zero is refused along with text that does not parse, so callers need a single check and can pass
// on the result as a real round number: "17" gives 17, while "0" and "abc" give nothing.
std::optional<std::uint64_t> RoundId(const std::string& text) {
  auto id = util::ParseWhole<std::uint64_t>(text);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

}  // namespace

void Journals(HttpRequest& req, HttpResponse& res) {
  std::vector<model::ink_journal::RoundSize> rounds;
  if (auto err = model::ink_journal::Rounds(util::GetParams(req, "acid"), rounds)) {
    util::NewLog().Error(err.Text(), err);
    return WrongReturn(req, res, conf::msg::kInkRecordNotRead + err.Text());
  }
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& r : rounds) {
    w.BeginObject().Key("round_id").Uint(r.round).Key("acid").Int(r.acid);
    w.Key("round_name").String(r.round_name).Key("active_name").String(r.active_name);
    w.Key("status").Int(r.status).Key("pads").Uint(r.pads).Key("pieces").Uint(r.pieces);
    w.Key("bytes").Uint(r.bytes).Key("first_ms").Int(r.first_ms).Key("last_ms").Int(r.last_ms);
    w.EndObject();
  }
  w.EndArray();
  // The list is not paged, so the count sent with it is simply the number of rows written above.
  util::OkReturnWithCount(req, res, w.str(), static_cast<std::int64_t>(rounds.size()));
}

void Export(websocket::Services& services, HttpRequest& req, HttpResponse& res) {
  auto id = RoundId(util::GetParams(req, "id"));
  if (!id) return WrongReturn(req, res, conf::msg::kNoRoundId);
  service::RoundExport zip;
  if (auto err = service::ExportRound(services.journal, *id, zip)) {
    return WrongReturn(req, res, err.Text());
  }
  res.status = 200;
  res.Set("Content-Type", "application/zip");
  res.Set("Content-Disposition", server::Attachment(zip.title, zip.file_name));
  res.Set("Cache-Control", "no-store");
  // The body names the zip by path, from offset 0 over its full length, instead of loading it into
  // memory. The file therefore has to exist for as long as the response is being sent.
  res.file = server::FileBody{zip.zip, 0, zip.bytes};
  res.head_only = req.method == "HEAD";  // its length, not its bytes
  // Moving the remover into the response lets it outlive the local zip, which is destroyed when
  // this function returns.
  res.keep = std::move(zip.remover);
}

void Timeline(websocket::Services& services, HttpRequest& req, HttpResponse& res) {
  auto id = RoundId(util::GetParams(req, "id"));
  if (!id) return WrongReturn(req, res, conf::msg::kNoRoundId);
  std::string json;
  if (auto err = service::RoundTimeline(services.journal, *id, json)) {
    return WrongReturn(req, res, err.Text());
  }
  OkReturn(req, res, json);
}

void ClearJournal(websocket::Services& services, HttpRequest& req, HttpResponse& res) {
  auto id = RoundId(util::PostParams(req, "id"));
  if (!id) return WrongReturn(req, res, conf::msg::kNoRoundId);
  model::KxContractRound round;
  // A read error and a record whose id is still 0 are both answered as a round not found.
  if (auto err = model::round::Detail(static_cast<std::int64_t>(*id), round); err || !round.id) {
    return WrongReturn(req, res, conf::msg::kRoundNotFound);
  }
  // This check must stay ahead of the erase, because ink of a round that is not finished has to be
  // kept.
  if (round.status != model::round::kFinished)
    return WrongReturn(req, res, conf::msg::kInkClearNotFinished);
  // The erase is not undone if the save below fails; the caller then gets the error while the
  // journal has already dropped the round.
  services.journal.Erase(*id);
  // Gone when the console asks again; a failed save is kept and tried again by the saver.
  if (auto err = service::SaveInkNow(services.journal)) {
    return WrongReturn(req, res, conf::msg::kInkRecordNotCleared + err.Text());
  }
  OkReturn(req, res);
}

}  // namespace addons::contract::api::ContractRound

/*
 * Serves the console's requests about activities: listing, reading, creating, changing, deleting
 * and restoring them. A handler reads its fields from the request, passes them to the activity
 * store and writes the outcome into the response, keeping no state of its own between requests.
 * Handlers that act on one activity mostly take its id from `acid` and refuse an empty one before
 * the store is reached. Create and Edit share one list of columns, read through ReadColumns.
 */
#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/active.hpp"
#include "conf/messages.hpp"
#include "util/error_json.hpp"
#include "util/log.hpp"
#include "util/numbers.hpp"
#include "util/params.hpp"

namespace addons::contract::api::Active {

namespace store = model::active;
using util::OkReturn;
using util::WrongReturn;

namespace {
// Create and Edit write these columns from the request; a new editable column has to be added here
// to reach the store from either.
const std::vector<std::string> kFields = {"active_name", "begin_time", "end_time"};
}  // namespace

void Html(HttpRequest&, HttpResponse& res) {
  res.Text(200, "text/html; charset=utf-8", "<html><h1>hello world</h1></html>");
}

void GetList(HttpRequest& req, HttpResponse& res) {
  std::string status = util::GetParams(req, "status");
  std::string name = util::GetParams(req, "active_name");
  std::string limit = util::GetParams(req, "limit");
  std::string page = util::GetParams(req, "page");
  // The store takes limit before page, the reverse of the round and pad stores. Both are strings,
  // so a swap would still compile.
  auto result = store::GetList(status, name, limit, page);
  if (result.err) util::NewLog().Error(result.err.Text(), result.err);
  util::OkReturnWithCount(req, res, model::ToJson(result.list), result.count);
}

void GetRecycle(HttpRequest& req, HttpResponse& res) {
  std::string limit = util::GetParams(req, "limit");
  std::string page = util::GetParams(req, "page");
  auto result = store::GetRecycle(limit, page);
  util::OkReturnWithCount(req, res, model::ToJson(result.list), result.count);
}

void PopRecycle(HttpRequest& req, HttpResponse& res) {
  // The error tests true on failure, so the plain success reply is reached only when the store
  // returned none.
  if (auto err = store::PopRecycle(util::PostParams(req, "acid"))) {
    WrongReturn(req, res, conf::msg::kUnexpectedError, util::ErrorJson(err));
    util::NewLog().Error(err.Text(), err);
    return;
  }
  OkReturn(req, res);
}

void Detail(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::GetParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  model::Active a;
  (void)store::GetActive(acid, a);
  OkReturn(req, res, model::ToJson(a));
}

void Create(HttpRequest& req, HttpResponse& res) {
  db::DataMap d;
  if (auto err = ReadColumns(req, kFields, d)) {
    util::NewLog().Error(err.Text(), err);
    return WrongReturn(req, res, err.Text());
  }
  // Must come after ReadColumns, which replaces the whole content of d; a column added earlier
  // would be lost.
  d.emplace_back("customer_id", std::string("1"));
  (void)store::Create(d);
  OkReturn(req, res, "\"\"");
}

void Edit(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  db::DataMap d;
  if (auto err = ReadColumns(req, kFields, d)) {
    util::NewLog().Error(err.Text(), err);
    return WrongReturn(req, res, err.Text());
  }
  for (auto& [k, v] : d) {
    // Values arrive as text, and end_time is replaced in place by a number before the update.
    // std::get throws if the value does not hold a string.
    if (k == "end_time") v = util::Int64Or0(std::get<std::string>(v));
  }
  (void)store::UpdateActive({{"id", acid}}, d);
  OkReturn(req, res);
}

void Del(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  (void)store::Del({{"id", acid}});
  OkReturn(req, res);
}

void UploadImg(HttpRequest& req, HttpResponse& res) {
  std::string acid = util::PostParams(req, "acid");
  if (acid.empty()) return WrongReturn(req, res, conf::msg::kNoActivityId);
  // The image comes as a text field and is stored as the `img` column; no file bytes are handled
  // here.
  std::string img = util::PostParams(req, "img");
  if (img.empty()) return WrongReturn(req, res, conf::msg::kNoImage);
  (void)store::UploadImg({{"id", acid}}, {{"img", img}});
  OkReturn(req, res);
}

}  // namespace addons::contract::api::Active

/*
 * Takes image uploads and manages the records kept about them. An upload goes from the multipart
 * form to file storage, which fills a descriptor; that descriptor supplies both the database
 * record and the JSON reply. The listing and the deletion work on the records through the model.
 */
#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/settings.hpp"
#include "conf/messages.hpp"
#include "server/multipart.hpp"
#include "util/log.hpp"
#include "util/params.hpp"
#include "util/upload.hpp"

namespace addons::contract::api::Upload {

using util::OkReturn;
using util::WrongReturn;

namespace {
// Stores the multipart file part `field`; fails only when it is missing or unreadable.
util::Error StorePart(HttpRequest& req, const std::string& field, util::UploadDesc& out) {
  std::string err;
  server::MultipartForm* form = req.Multipart(&err);
  // A form that cannot be read may leave its reason in err; without one, the request is treated
  // like a form that lacks the file.
  if (!form) return util::Error::Of(err.empty() ? "http: no such file" : err);
  const server::MultipartFile* part = form->File(field);
  if (!part) return util::Error::Of("http: no such file");
  return util::UploadFile(part->filename, part->temp, out);
}
}  // namespace

void Img(HttpRequest& req, HttpResponse& res) {
  util::UploadDesc desc;
  util::Error upload_err = StorePart(req, "img", desc);
  // With material set to "1" no record is created and a failed upload is not an error: the reply
  // is still OK, with null as its data. In the other case the file must be stored and recorded
  // before the reply goes out.
  if (util::PostParams(req, "material") != "1") {
    if (upload_err) return WrongReturn(req, res, upload_err.Text());
    model::Upload record;
    if (auto err = model::upload::Create(
            {{"name", desc.name}, {"path", desc.path}, {"type", desc.type}}, record)) {
      util::NewLog().Error(err.Text(), err);
      return WrongReturn(req, res, err.Text());
    }
  }
  OkReturn(req, res, upload_err ? "null" : desc.ToJson());
}

void GetList(HttpRequest& req, HttpResponse& res) {
  std::string page = util::GetParams(req, "page");
  std::string limit = util::GetParams(req, "limit");
  // The empty condition map adds no filter of its own; page and limit go on as text for the model
  // to interpret.
  auto result = model::upload::GetList({}, page, limit);
  if (result.err) {
    util::NewLog().Error(result.err.Text(), result.err);
    return WrongReturn(req, res, result.err.Text());
  }
  util::OkReturnWithCount(req, res, model::ToJson(result.list), result.count);
}

void Del(HttpRequest& req, HttpResponse& res) {
  std::string id = util::PostParams(req, "id");
  if (id.empty()) return WrongReturn(req, res, conf::msg::kNoId);
  if (auto err = model::upload::Del({{"id", id}})) {
    util::NewLog().Error(err.Text(), err);
    return WrongReturn(req, res, err.Text());
  }
  OkReturn(req, res);
}

}  // namespace addons::contract::api::Upload

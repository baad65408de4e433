/*
 * Reads request parameters either as plain values or from one encrypted JSON object sent under the
 * name "params", and answers in the same manner. GetParams looks in the query only, while the Post
 * functions prefer the form field to the body member. Nothing is cached: each lookup decrypts and
 * parses again, so fetching several fields repeats that work. A decryption error leaves these
 * functions as an exception, whereas decrypted text that yields no object reads as empty.
 */
#include "util/params.hpp"

#include <boost/json.hpp>
#include <stdexcept>

#include "conf/messages.hpp"
#include "util/aes.hpp"
#include "util/response.hpp"

namespace util {

namespace {

// Decrypts an encrypted parameter text; a failure fails the whole request (status 500).
std::string Decrypt(const std::string& text) {
  std::string plain;
  if (auto err = AesDecrypt(text, {}, plain)) throw std::runtime_error("params: " + err.Text());
  return plain;
}

std::string BodyParams(const ParamSource& req) {
  auto body = JsonObjectText::Parse(req.BodyText());
  return body ? body->Text("params", NumberText::kPlain) : std::string();
}

std::optional<JsonObjectText> DecryptedObject(const std::string& text) {
  return JsonObjectText::Parse(Decrypt(text));
}

void Reply(ParamSource& req, ReplyTarget& res, int code, std::string_view msg,
           std::string_view data, std::int64_t count) {
  util::Response envelope;
  envelope.code = code;
  envelope.count = count;
  envelope.msg = std::string(msg);
  envelope.data = std::string(data);
  std::string text = envelope.Serialize();
  // Any one of the three places carrying "params" makes the reply encrypted, whichever of them the
  // handler read. The body is parsed only when query and form have none.
  if (req.Query("params").empty() && req.Form("params").empty() && BodyParams(req).empty()) {
    res.Text(200, "application/json; charset=utf-8", std::move(text));
    return;
  }
  res.Text(200, "text/plain; charset=utf-8", EncryptToText(text));
}

}  // namespace

std::string GetParams(ParamSource& req, std::string_view key) {
  std::string params = req.Query("params");
  // Once "params" is present, a plain query value of the same key is ignored, even if the object
  // lacks that key.
  if (params.empty()) return req.Query(key);
  auto obj = DecryptedObject(params);
  return obj ? obj->Text(key, NumberText::kPlain) : std::string();
}

std::string PostParams(ParamSource& req, std::string_view key) {
  std::string form_params = req.Form("params");
  std::string body_params = BodyParams(req);
  if (form_params.empty() && body_params.empty()) {
    std::string v = req.Form(key);
    // An empty form field counts as absent and gives way to the query.
    return v.empty() ? req.Query(key) : v;
  }
  auto obj = DecryptedObject(!form_params.empty() ? form_params : body_params);
  return obj ? obj->Text(key, NumberText::kPlain) : std::string();
}

JsonObjectText PostParamsObject(ParamSource& req) {
  std::string form_params = req.Form("params");
  // Unlike PostParams there is no plain fallback: when neither place has "params", the empty text
  // goes to Decrypt as well.
  auto obj = DecryptedObject(!form_params.empty() ? form_params : BodyParams(req));
  if (obj) return std::move(*obj);
  return std::move(*JsonObjectText::Parse("{}"));
}

std::vector<std::string> PostParamsArr(ParamSource& req, std::string_view key) {
  JsonObjectText obj = PostParamsObject(req);
  const boost::json::value* v = obj.Find(key);
  std::vector<std::string> out;
  // A missing member, null or an object gives an empty list; a single scalar such as 7 becomes a
  // list of one.
  if (!v || v->is_null() || v->is_object()) return out;
  std::string raw = obj.Raw(key);
  if (v->is_array()) {
    for (auto e : RawElements(raw)) out.emplace_back(e);
    return out;
  }
  out.push_back(raw);
  return out;
}

Error PostParamToMap(ParamSource& req, const std::vector<std::string>& specs, FieldList& out) {
  out.clear();
  for (const auto& spec : specs) {
    std::size_t comma = spec.find(',');
    std::string name = spec.substr(0, comma);
    std::string rest = comma == std::string::npos ? "" : spec.substr(comma + 1);
    // Only the text between the first and second comma decides: "age" is required, "age,0" and
    // "age,0,x" are optional, and "age,1" is required.
    std::string second = rest.substr(0, rest.find(','));
    std::string value = PostParams(req, name);
    out.emplace_back(name, value);
    if (second != "0" && value.empty()) {
      // Stops at the first missing field and drops those already read, so a caller never sees a
      // partial list with an error.
      out.clear();
      return Error::Of(name + conf::msg::kMustNotBeEmpty);
    }
  }
  return {};
}

void OkReturn(ParamSource& req, ReplyTarget& res, std::string_view data_json) {
  Reply(req, res, util::CodeSuccess, "success", data_json, 0);
}

void OkReturnWithCount(ParamSource& req, ReplyTarget& res, std::string_view data_json,
                       std::int64_t count) {
  Reply(req, res, util::CodeSuccess, "success", data_json, count);
}

void WrongReturn(ParamSource& req, ReplyTarget& res, std::string_view msg,
                 std::string_view data_json) {
  Reply(req, res, util::CodeFail, msg.empty() ? "error" : msg, data_json, 0);
}

}  // namespace util

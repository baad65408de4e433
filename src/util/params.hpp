#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json_text.hpp"

namespace util {

// Where a request's parameters come from; the HTTP request is one.
class ParamSource {
 public:
  // First query value of key, "" when absent.
  virtual std::string Query(std::string_view key) const = 0;
  // First form field of key, "" when absent.
  virtual std::string Form(std::string_view key) = 0;
  // The body as received, when it is held in memory.
  virtual const std::string& BodyText() const = 0;

 protected:
  ~ParamSource() = default;
};

// Where a reply goes; the HTTP response is one.
class ReplyTarget {
 public:
  virtual void Text(unsigned status, std::string content_type, std::string content) = 0;

 protected:
  ~ReplyTarget() = default;
};

// Named request fields, in the order asked for.
using FieldList = std::vector<std::pair<std::string, std::string>>;

// Query parameter, or the member of the encrypted query value "params".
std::string GetParams(ParamSource& req, std::string_view key);
// Form field, else query value; or the member of the encrypted form field or JSON body
// member "params".
std::string PostParams(ParamSource& req, std::string_view key);
// The whole decrypted parameter object of the form or body; an empty object when it is
// not an object. Throws when it cannot be decrypted.
JsonObjectText PostParamsObject(ParamSource& req);
// One member of that object as a list of element texts as written.
std::vector<std::string> PostParamsArr(ParamSource& req, std::string_view key);
// Reads "name" (required) or "name,0" (optional) specifications in order; a missing
// required field fails with name + msg::kMustNotBeEmpty.
Error PostParamToMap(ParamSource& req, const std::vector<std::string>& specs, FieldList& out);

// Replies with status 200 and the envelope, encrypted when the request carried "params".
void OkReturn(ParamSource& req, ReplyTarget& res, std::string_view data_json = "null");
void OkReturnWithCount(ParamSource& req, ReplyTarget& res, std::string_view data_json,
                       std::int64_t count);
void WrongReturn(ParamSource& req, ReplyTarget& res, std::string_view msg,
                 std::string_view data_json = "null");

}  // namespace util

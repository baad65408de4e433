#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/query.hpp"
#include "server/http_types.hpp"
#include "util/error.hpp"
#include "util/json_text.hpp"

namespace util {

// Query parameter, or the member of the encrypted query value "params".
std::string GetParams(server::Request& req, std::string_view key);
// Form field, else query value; or the member of the encrypted form field or JSON body
// member "params".
std::string PostParams(server::Request& req, std::string_view key);
// The whole decrypted parameter object of the form or body; an empty object when it is
// not an object. Throws when it cannot be decrypted.
JsonObjectText PostParamsObject(server::Request& req);
// One member of that object as a list of element texts as written.
std::vector<std::string> PostParamsArr(server::Request& req, std::string_view key);
// Reads "name" (required) or "name,0" (optional) specifications in order; a missing
// required field fails with name + msg::kMustNotBeEmpty.
Error PostParamToMap(server::Request& req, const std::vector<std::string>& specs, db::DataMap& out);

// Replies with status 200 and the envelope, encrypted when the request carried "params".
void OkReturn(server::Request& req, server::Response& res, std::string_view data_json = "null");
void OkReturnWithCount(server::Request& req, server::Response& res, std::string_view data_json,
                       std::int64_t count);
void WrongReturn(server::Request& req, server::Response& res, std::string_view msg,
                 std::string_view data_json = "null");

}  // namespace util

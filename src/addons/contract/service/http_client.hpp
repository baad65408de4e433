#pragma once
#include <map>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/json_text.hpp"

namespace addons::contract::service {

// POSTs params both in the query ("name=value&" each) and as a form body. 5 s to connect,
// 15 s in all; a transport failure or time-out is logged and returned.
util::Error PostReq(const std::string& url, const std::map<std::string, std::string>& params,
                    std::string& body);
// PostReq, then the body as a JSON object (msg::kEmptyVendorReply for an empty, non-JSON or null
// body).
util::Error PostReqToMap(const std::string& url, const std::map<std::string, std::string>& params,
                         std::optional<util::JsonObjectText>& out);

}  // namespace addons::contract::service

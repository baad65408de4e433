#pragma once
#include <map>
#include <string>

#include "server/router.hpp"

namespace middleware {

inline constexpr const char* kSessionCookie = "contract_session";

// Signed cookie session: the cookie holds url-encoded values and an HMAC-SHA256 over them.
// An empty secret means a random key for this process.
server::Middleware Session(const std::string& secret);

// Values of a cookie value, or false when its signature does not hold.
bool DecodeSession(const std::string& cookie, const std::string& key,
                   std::map<std::string, std::string>& out);

}  // namespace middleware

#pragma once
#include <map>
#include <string>

#include "server/router.hpp"

namespace middleware {

inline constexpr const char* kSessionCookie = "contract_session";
inline constexpr int kSessionMaxAge = 604800;

// Signed cookie session: the cookie holds url-encoded values and an HMAC-SHA256 over them.
// An empty secret means a random key for this process.
server::Middleware Session(const std::string& secret);

// Cookie value for the given session values under key (used when a session is saved).
std::string EncodeSession(const std::map<std::string, std::string>& values, const std::string& key);
// Values of a cookie value, or false when its signature does not hold.
bool DecodeSession(const std::string& cookie, const std::string& key,
                   std::map<std::string, std::string>& out);
// Set-Cookie header value for a session cookie.
std::string SessionSetCookie(const std::string& value);

}  // namespace middleware

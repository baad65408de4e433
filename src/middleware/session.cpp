/*
 * Fills req.session from a signed cookie and continues the chain either way; a missing or badly
 * signed cookie adds nothing. DecodeSession checks the signature before it decodes the values.
 */
#include "middleware/session.hpp"

#include <openssl/crypto.h>

#include "util/aes.hpp"
#include "util/url.hpp"

namespace middleware {

namespace {
// The first pair with this exact name wins, split at its first equals sign: for b, "a=1; b=x=y"
// gives "x=y".
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ';')) ++i;
    std::size_t end = header.find(';', i);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(i, end - i);
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    i = end;
  }
  return "";
}

std::string Hex(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}
}  // namespace

bool DecodeSession(const std::string& cookie, const std::string& key,
                   std::map<std::string, std::string>& out) {
  // Hex digits contain no bar, so the last one marks where the signature starts.
  std::size_t bar = cookie.rfind('|');
  if (bar == std::string::npos) return false;
  std::string encoded = cookie.substr(0, bar);
  std::string mac = Hex(util::HmacSha256(key, encoded));
  std::string given = cookie.substr(bar + 1);
  // CRYPTO_memcmp reads mac.size() bytes from both sides, so the lengths must match first.
  if (given.size() != mac.size() || CRYPTO_memcmp(given.data(), mac.data(), mac.size()) != 0)
    return false;
  // The signature covers the text as received, so the letters are mapped to standard Base64 only
  // after the check.
  for (auto& c : encoded) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (c == '.') c = '=';
  }
  for (auto& [k, v] : util::ParseQueryPairs(util::Base64DecodeLenient(encoded))) out[k] = v;
  return true;
}

server::Middleware Session(const std::string& secret) {
  // Chosen once per Session call; with a random key, cookies signed under an earlier one no longer
  // verify.
  std::string key = secret.empty() ? util::RandomBytes(32) : secret;
  return [key](server::HttpRequest& req, server::HttpResponse&, const server::Next& next) {
    std::string cookie = CookieValue(req.Header("Cookie"), kSessionCookie);
    if (!cookie.empty()) DecodeSession(cookie, key, req.session);
    next();
  };
}

}  // namespace middleware

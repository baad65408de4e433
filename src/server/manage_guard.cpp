#include "server/manage_guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "server/address_range.hpp"

namespace server {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Destinations of a deliberate API call: fetch/XHR ("empty") and a page navigated to.
bool DeliberateDestination(std::string_view dest) {
  return dest.empty() || EqualsNoCase(dest, "empty") || EqualsNoCase(dest, "document");
}

bool Navigation(const Caller& c) {
  return EqualsNoCase(c.fetch_mode, "navigate") || EqualsNoCase(c.fetch_mode, "nested-navigate") ||
         EqualsNoCase(c.fetch_dest, "document");
}

// Another origin, by fetch metadata or by the Origin header ("same-site" is still another
// origin: another port of the same host is same-site).
bool CrossOrigin(const Caller& c) {
  if (EqualsNoCase(c.fetch_site, "cross-site") || EqualsNoCase(c.fetch_site, "same-site"))
    return true;
  if (EqualsNoCase(c.fetch_site, "same-origin") || EqualsNoCase(c.fetch_site, "none")) return false;
  return !c.origin.empty() && !SameOrigin(c.origin, c.host);
}

}  // namespace

bool IsManagePath(std::string_view path) {
  if (path == kMetricsPath) return true;
  if (path.substr(0, kManagePrefix.size()) != kManagePrefix) return false;
  return path.size() == kManagePrefix.size() || path[kManagePrefix.size()] == '/';
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() == scheme.size() + host.size() &&
        EqualsNoCase(origin.substr(0, scheme.size()), scheme) &&
        EqualsNoCase(origin.substr(scheme.size()), host))
      return !host.empty();
  }
  return false;
}

bool OriginListed(std::string_view origin, const conf::Settings& settings) {
  return std::any_of(settings.manage_origins.begin(), settings.manage_origins.end(),
                     [&](const std::string& o) { return EqualsNoCase(o, origin); });
}

std::optional<std::string> RefuseManage(const Caller& c, const conf::Settings& s) {
  if (!s.manage_allow.empty() && !(c.peer && server::Allowed(s.manage_allow, *c.peer)))
    return std::string("address not in MANAGE_ALLOW");
  if (!DeliberateDestination(c.fetch_dest))
    return "loaded by a page as " + std::string(c.fetch_dest);
  bool cross = CrossOrigin(c);
  if (Navigation(c) && cross) return std::string("navigation from another site");
  // A page that cannot read the reply only wants the side effect.
  if (cross && EqualsNoCase(c.fetch_mode, "no-cors"))
    return std::string("no-cors request from another origin");
  if (cross && s.OriginsChecked() && !OriginListed(c.origin, s))
    return "origin not in MANAGE_ORIGINS: " + std::string(c.origin.empty() ? "(none)" : c.origin);
  return std::nullopt;
}

}  // namespace server

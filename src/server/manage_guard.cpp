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

// "http://host:port/path?q" -> "http://host:port": the origin a Referer names.
std::string_view OriginOf(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  std::size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

bool FetchMetadata(const Caller& c) {
  return !c.fetch_site.empty() || !c.fetch_mode.empty() || !c.fetch_dest.empty();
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

bool HostAllowed(std::string_view host, const conf::Settings& s) {
  // A request without Host comes from no browser.
  if (host.empty()) return true;
  std::string_view name = host;
  if (name.front() == '[') {
    std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    name = name.substr(1, close - 1);
  } else if (std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(name), ec);
  if (!ec) return true;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (EqualsNoCase(name, "localhost")) return true;
  return std::any_of(s.manage_hosts.begin(), s.manage_hosts.end(),
                     [&](const std::string& h) { return EqualsNoCase(h, name); });
}

std::optional<std::string> RefuseUpgrade(const Caller& c, const conf::Settings& s) {
  if (!s.Lockdown()) return std::nullopt;
  if (!HostAllowed(c.host, s))
    return "host not an address or in MANAGE_HOSTS: " + std::string(c.host);
  if (c.origin.empty() || SameOrigin(c.origin, c.host) || OriginListed(c.origin, s))
    return std::nullopt;
  return "origin not this server's or in MANAGE_ORIGINS: " + std::string(c.origin);
}

std::optional<std::string> RefuseManage(const Caller& c, const conf::Settings& s) {
  if (!HostAllowed(c.host, s))
    return "host not an address or in MANAGE_HOSTS: " + std::string(c.host);
  const auto& allow = s.ManageAllow();
  if (!allow.empty() && !(c.peer && server::Allowed(allow, *c.peer)))
    return std::string("address not in MANAGE_ALLOW");
  if (!DeliberateDestination(c.fetch_dest))
    return "loaded by a page as " + std::string(c.fetch_dest);
  bool cross = CrossOrigin(c);
  if (Navigation(c) && cross) return std::string("navigation from another site");
  // A page that cannot read the reply only wants the side effect.
  if (cross && EqualsNoCase(c.fetch_mode, "no-cors"))
    return std::string("no-cors request from another origin");
  // An older browser: a Referer of another origin without an Origin is a link, an image or a
  // form of that page, never its deliberate call (those carry Origin).
  if (!FetchMetadata(c) && c.origin.empty() && !c.referer.empty() &&
      !SameOrigin(OriginOf(c.referer), c.host) && !OriginListed(OriginOf(c.referer), s))
    return "referred by another origin: " + std::string(OriginOf(c.referer));
  if (cross && s.OriginsChecked() && !OriginListed(c.origin, s))
    return "origin not in MANAGE_ORIGINS: " + std::string(c.origin.empty() ? "(none)" : c.origin);
  return std::nullopt;
}

}  // namespace server

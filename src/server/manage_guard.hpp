#pragma once
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "conf/settings.hpp"

namespace server {

inline constexpr std::string_view kManagePrefix = "/api/v1/manage";
// The counters tell who is connected and how busy the event is: guarded like management.
inline constexpr std::string_view kMetricsPath = "/metrics";

// Whether a decoded request path reaches the management API: the router matches decoded
// paths, so the check must see the same text.
bool IsManagePath(std::string_view decoded_path);

// What a browser tells about a request (fetch metadata and origin); all empty for curl, older
// browsers and other plain clients.
struct Caller {
  std::optional<boost::asio::ip::address> peer;  // nothing when the socket could not say
  std::string_view host;                         // Host header
  std::string_view origin;                       // Origin header
  std::string_view referer;                      // Referer header
  std::string_view fetch_site;                   // Sec-Fetch-Site
  std::string_view fetch_mode;                   // Sec-Fetch-Mode
  std::string_view fetch_dest;                   // Sec-Fetch-Dest
};

// Why a management request is refused (a log text), or nothing when it may go on:
// - its Host names something other than an IP literal, localhost or MANAGE_HOSTS: a page
//   whose name was made to resolve to this server (DNS rebinding);
// - the peer is outside MANAGE_ALLOW;
// - the browser made it as a side effect of a page (an image, script, style, frame, ...) or as
//   a navigation or a no-cors request from another origin: nobody meant to call the API; an
//   older browser (no fetch metadata) tells the same by a Referer of another origin and no
//   Origin;
// - with MANAGE_ORIGINS (or EVENT_LOCKDOWN), a page of an origin not listed calls it.
std::optional<std::string> RefuseManage(const Caller& caller, const conf::Settings& settings);

// Whether a Host header names this server by address, localhost or a listed name.
bool HostAllowed(std::string_view host, const conf::Settings& settings);

// Why a WebSocket upgrade is refused under lockdown, or nothing: a Host as above, or an Origin
// that is neither this server's nor in MANAGE_ORIGINS. Plain clients send no Origin.
std::optional<std::string> RefuseUpgrade(const Caller& caller, const conf::Settings& settings);

// Whether a page of this origin may call the API from another origin; drives CORS.
bool OriginListed(std::string_view origin, const conf::Settings& settings);

// Whether origin is the server's own ("http://" + Host), as browsers send it.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace server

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
  std::string_view fetch_site;                   // Sec-Fetch-Site
  std::string_view fetch_mode;                   // Sec-Fetch-Mode
  std::string_view fetch_dest;                   // Sec-Fetch-Dest
};

// Why a management request is refused (a log text), or nothing when it may go on:
// - the peer is outside MANAGE_ALLOW;
// - the browser made it as a side effect of a page (an image, script, style, frame, ...) or as
//   a navigation or a no-cors request from another origin: nobody meant to call the API;
// - with MANAGE_ORIGINS (or EVENT_LOCKDOWN), a page of an origin not listed calls it.
std::optional<std::string> RefuseManage(const Caller& caller, const conf::Settings& settings);

// Whether a page of this origin may call the API from another origin; drives CORS.
bool OriginListed(std::string_view origin, const conf::Settings& settings);

// Whether origin is the server's own ("http://" + Host), as browsers send it.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace server

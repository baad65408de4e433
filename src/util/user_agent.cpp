/*
 * Finds a browser and a device in a User-Agent by plain text search and joins the two. Such
 * headers name several products at once, so the markers are tried in a fixed order and the first
 * one found wins.
 */
#include "util/user_agent.hpp"

#include <array>
#include <utility>

namespace util {

namespace {

// A header's text kept to letters, digits and a few marks: a model name is whatever the phone
// says, and it ends up in the console.
std::string Plain(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters, so dropped ones do not use it up.
    if (out.size() >= max) break;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '-' || c == '_' || c == '.';
    if (ok) out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The major version after "Name/": "Chrome/131.0.1" -> "131".
std::string Major(std::string_view ua, std::string_view marker) {
  auto at = ua.find(marker);
  if (at == std::string_view::npos) return {};
  std::string out;
  // At most five digits are taken, so an invented long version cannot stretch the name.
  for (std::size_t i = at + marker.size(); i < ua.size() && out.size() < 5; ++i) {
    if (ua[i] < '0' || ua[i] > '9') break;
    out += ua[i];
  }
  return out;
}

std::string Browser(std::string_view ua) {
  // Tested first, because WeChat's header also carries the markers of the browser engine it runs
  // on.
  if (ua.find("MicroMessenger/") != std::string_view::npos) return "WeChat";
  // The order matters: Edge also sends "Chrome/", so "Edg/" has to come before it. Chrome in turn
  // sends "Safari/", which is therefore tested only after this table.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames{{
      {"Edg/", "Edge"},
      {"Firefox/", "Firefox"},
      {"HeadlessChrome/", "Chrome"},
      {"Chrome/", "Chrome"},
      {"CriOS/", "Chrome"},
  }};
  for (const auto& [marker, name] : kNames) {
    if (ua.find(marker) == std::string_view::npos) continue;
    std::string major = Major(ua, marker);
    return major.empty() ? std::string(name) : std::string(name) + " " + major;
  }
  if (ua.find("Safari/") != std::string_view::npos) {
    // Safari gives its release after "Version/"; the number after "Safari/" is the WebKit build.
    std::string major = Major(ua, "Version/");
    return major.empty() ? "Safari" : "Safari " + major;
  }
  return {};
}

// The phone's model where Android names it ("Linux; Android 14; Pixel 7 Build/..."), else the
// kind of machine.
std::string Device(std::string_view ua) {
  // Android comes before the table below because its headers also contain "Linux".
  if (auto at = ua.find("Android"); at != std::string_view::npos) {
    auto semi = ua.find(';', at);
    auto close = ua.find(')', at);
    // A missing ")" is npos, the largest value, so it passes this test and the model runs to the
    // end of the text.
    if (semi != std::string_view::npos && semi < close) {
      std::string_view model = ua.substr(semi + 1, close - semi - 1);
      if (auto build = model.find(" Build/"); build != std::string_view::npos)
        model = model.substr(0, build);
      while (!model.empty() && model.front() == ' ') model.remove_prefix(1);
      // Browsers that hide the model say "K".
      if (model.size() > 1) {
        std::string name = Plain(model, 32);
        // A model made up only of characters that Plain drops, such as one in Chinese, falls back
        // to "Android".
        if (!name.empty()) return name;
      }
    }
    return "Android";
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKinds{{
      {"iPhone", "iPhone"},
      {"iPad", "iPad"},
      {"Windows", "Windows"},
      {"Macintosh", "Mac"},
      {"CrOS", "ChromeOS"},
      {"Linux", "Linux"},
  }};
  for (const auto& [marker, name] : kKinds)
    if (ua.find(marker) != std::string_view::npos) return std::string(name);
  return {};
}

}  // namespace

std::string DeviceName(std::string_view user_agent) {
  std::string browser = Browser(user_agent);
  std::string device = Device(user_agent);
  // The separator appears only between two known parts; with one part empty, the plain join gives
  // the other alone.
  std::string out = browser.empty() || device.empty() ? browser + device : browser + " · " + device;
  return out;
}

}  // namespace util

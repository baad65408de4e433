/*
 * Splits a query into decoded pairs with Boost.URL and escapes single components by hand.
 */
#include "util/url.hpp"

#include <boost/url/params_view.hpp>

namespace util {

std::vector<std::pair<std::string, std::string>> ParseQueryPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  try {
    boost::urls::encoding_opts opt;
    opt.space_as_plus = true;
    boost::urls::params_view params(text, opt);
    // Order and repeated keys are kept. A bare "a" gives the same empty value as "a=".
    for (auto p : params) out.emplace_back(p.key, p.has_value ? p.value : std::string());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that a byte above 127 still indexes the digit table within range: 0xE9
  // gives "%E9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace util

#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

// Decoded pairs of a query or form text ("+" is a space); empty when it is malformed.
std::vector<std::pair<std::string, std::string>> ParseQueryPairs(std::string_view text);
// Percent-encodes a query component (space as "+").
std::string QueryEscape(std::string_view s);

}  // namespace util

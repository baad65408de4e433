#pragma once
#include <string>
#include <string_view>

namespace util {

// What an operator recognises of a browser from its User-Agent: "Chrome 131 · Windows",
// "WeChat · iPhone", "Chrome 120 · Pixel 7". Under 64 bytes, only plain characters from the
// header; empty when nothing is recognised.
std::string DeviceName(std::string_view user_agent);

}  // namespace util

#pragma once
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace util {

// The whole text as a decimal number of type T, or nothing (no sign prefix "+", no spaces).
template <class T>
std::optional<T> ParseWhole(std::string_view s) {
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Signed and unsigned decimal readings of a text; 0 when it is no such number.
inline std::int64_t Int64Or0(std::string_view s) {
  return ParseWhole<std::int64_t>(s).value_or(0);
}
inline std::uint64_t Uint64Or0(std::string_view s) {
  return ParseWhole<std::uint64_t>(s).value_or(0);
}

}  // namespace util

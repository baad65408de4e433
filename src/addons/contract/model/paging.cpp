/*
 * Turns page and limit texts into a row offset and a query limit. GetPage always yields a number,
 * while ParseLimit reports text it can't read through err.
 */
#include "addons/contract/model/paging.hpp"

#include <charconv>
#include <limits>

#include "util/numbers.hpp"

namespace addons::contract::model {

namespace {
std::int64_t Decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return util::Int64Or0(s);
}
}  // namespace

// Page "3" with limit "20" gives 20 × 2 = 40; an empty page counts as 0 and gives −20.
std::int64_t GetPage(std::string_view page, std::string_view limit) {
  std::int64_t before = 0, offset = 0;
  // Past the ends of the range the offset saturates: no page that far exists anyway.
  if (__builtin_sub_overflow(Decimal(page), 1, &before) ||
      __builtin_mul_overflow(Decimal(limit), before, &offset)) {
    bool negative = (Decimal(limit) < 0) != (Decimal(page) < 1);
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  return offset;
}

std::optional<std::int64_t> ParseLimit(std::string_view text, util::Error& err) {
  auto fail = [&](const char* why) {
    err = util::Error::Of("strconv.ParseInt: parsing \"" + std::string(text) + "\": " + why);
    return std::nullopt;
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" stays decimal. "010" is octal and gives 8, while "08" is invalid syntax.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return fail("invalid syntax");
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Syntax is tested before range: on overflow from_chars still moves past all the digits, so only
  // a stray character or no digit at all stops it short.
  if (r.ptr != s.data() + s.size()) return fail("invalid syntax");
  if (r.ec != std::errc() || v > (neg ? 9223372036854775808ull : 9223372036854775807ull)) {
    return fail("value out of range");
  }
  // Negating while unsigned lets a magnitude of 2^63 become the smallest int64 without signed
  // overflow.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

}  // namespace addons::contract::model

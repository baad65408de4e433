/*
 * Parses comma-separated addresses and CIDR ranges and tests whether an address falls in one.
 * Parsing and matching both reduce IPv4-mapped IPv6 addresses to IPv4 first, so either spelling of
 * an address gives the same result. The comparison then goes over the leading bits of the address
 * bytes.
 */
#include "server/address_range.hpp"

#include <string>

#include "util/numbers.hpp"

namespace server {

namespace ip = boost::asio::ip;
using util::Error;
using util::ParseWhole;

namespace {

// IPv4 clients of a dual-stack listener arrive as ::ffff:a.b.c.d.
ip::address Plain(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// Compares byte by byte until the bits run out: a prefix of 20 takes 8, 8 and 4 bits, the last
// with mask 0xF0. A prefix of 0 compares nothing and matches everything.
template <class Bytes>
bool PrefixMatches(const Bytes& a, const Bytes& b, unsigned bits) {
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    auto mask = static_cast<unsigned char>(0xFF << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool AddressRange::Contains(const ip::address& address) const {
  ip::address a = Plain(address);
  if (a.is_v4() != base.is_v4()) return false;
  if (a.is_v4()) return PrefixMatches(a.to_v4().to_bytes(), base.to_v4().to_bytes(), prefix);
  return PrefixMatches(a.to_v6().to_bytes(), base.to_v6().to_bytes(), prefix);
}

// The entries are views into `text`, which must outlive them.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view entry = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (!entry.empty()) out.push_back(entry);
  }
  return out;
}

// On failure `out` keeps the entries before the bad one, so use it only after success.
util::Error ParseAddressRanges(std::string_view text, std::vector<AddressRange>& out) {
  out.clear();
  for (std::string_view entry : SplitList(text)) {
    auto slash = entry.find('/');
    boost::system::error_code ec;
    ip::address base = ip::make_address(std::string(entry.substr(0, slash)), ec);
    if (ec) return Error::Of("not an address: \"" + std::string(entry) + "\"");
    base = Plain(base);
    unsigned max_bits = base.is_v4() ? 32 : 128;
    // Without a slash all bits must match, which makes the entry a single address.
    unsigned prefix = max_bits;
    if (slash != std::string_view::npos) {
      auto bits = ParseWhole<unsigned>(entry.substr(slash + 1));
      if (!bits || *bits > max_bits)
        return Error::Of("not a prefix length: \"" + std::string(entry) + "\"");
      prefix = *bits;
    }
    out.push_back({base, prefix});
  }
  return {};
}

bool Allowed(const std::vector<AddressRange>& ranges, const ip::address& address) {
  if (ranges.empty()) return true;
  for (const auto& r : ranges)
    if (r.Contains(address)) return true;
  return false;
}

}  // namespace server

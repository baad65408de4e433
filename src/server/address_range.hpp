#pragma once
#include <boost/asio/ip/address.hpp>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace server {

// An address or a CIDR range: "192.168.1.20", "10.0.0.0/8", "::1", "fd00::/8".
struct AddressRange {
  boost::asio::ip::address base;
  unsigned prefix = 0;  // leading bits that must match

  bool Contains(const boost::asio::ip::address& address) const;
};

// The entries of a comma-separated list, blanks around them removed, empty ones left out.
std::vector<std::string_view> SplitList(std::string_view text);

// A comma-separated list; blanks around the entries are ignored. Fails on the first bad entry.
util::Error ParseAddressRanges(std::string_view text, std::vector<AddressRange>& out);

// Whether address lies in one of the ranges; an empty list allows every address.
bool Allowed(const std::vector<AddressRange>& ranges, const boost::asio::ip::address& address);

}  // namespace server

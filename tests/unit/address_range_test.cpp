/*
 * Checks that a comma-separated list of addresses and prefixes is parsed, matched against single
 * addresses, and refused when malformed.
 */
#include "server/address_range.hpp"

#include <gtest/gtest.h>

namespace ip = boost::asio::ip;

TEST(AddressRanges, ParseAndMatch) {
  std::vector<server::AddressRange> ranges;
  ASSERT_FALSE(server::ParseAddressRanges(" 192.168.1.20 , 10.0.0.0/8,fd00::/8,::1", ranges));
  ASSERT_EQ(ranges.size(), 4u);
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"192.168.1.20", true},    {"192.168.1.21", false}, {"10.255.3.4", true}, {"11.0.0.1", false},
      {"::ffff:10.1.2.3", true}, {"fd12::5", true},       {"fe80::1", false},   {"::1", true},
      {"127.0.0.1", false}};
  for (const auto& c : cases)
    EXPECT_EQ(server::Allowed(ranges, ip::make_address(c.address)), c.allowed) << c.address;
  EXPECT_TRUE(server::Allowed({}, ip::make_address("8.8.8.8")));  // empty allows everyone
  for (const char* bad : {"10.0.0.0/33", "::/129", "localhost", "10.0.0.0/x", "1.2.3.4/"})
    EXPECT_TRUE(server::ParseAddressRanges(bad, ranges)) << bad;
}

/*
 * Checks IsIpAddress against a table of hosts and expected answers. The table covers IPv4 bounds
 * and malformed dotted forms, bracketed IPv6 with "::" at the start, middle and end, embedded IPv4
 * and zones, and names or near-addresses that must be refused.
 */
#include "roku/address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zapline {
namespace {

TEST(IsIpAddressTest, AddressesAndNames) {
  // Each pair holds a host and whether it must count as an address; the refused rows include
  // over-long groups, stray spaces, hexadecimal octets and a port after the brackets.
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.240", true},
      {"127.0.0.2", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"010.001.1.1", true},
      {"[::1]", true},
      {"[::]", true},
      {"[fe80::1]", true},
      {"[2001:db8:0:0:0:0:0:1]", true},
      {"[2001:db8::ff00:42:8329]", true},
      {"[::ffff:192.168.1.240]", true},
      {"[1:2:3:4:5:6:1.2.3.4]", true},
      {"[1::]", true},
      // "::" for exactly one group of zeros, at either end or inside
      {"[1:2:3:4:5:6::8]", true},
      {"[1:2:3:4:5:6:7::]", true},
      {"[::2:3:4:5:6:7:8]", true},
      {"[fe80::1%eth0]", true},
      {"localhost", false},
      {"roku.lan", false},
      {"", false},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1.2.3.", false},
      {".1.2.3", false},
      {"1..2.3", false},
      {"1.2.3.4 ", false},
      {"1.2.3.0004", false},
      {"0x7f.0.0.1", false},
      {"127.1", false},
      {"::1", false},
      {"[]", false},
      {"[fe80::g]", false},
      {"[192.168.1.5]", false},
      {"1234.1.1.1", false},
      {" 1.2.3.4", false},
      {"[::1", false},
      {"[]", false},
      {"[localhost]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1:2:3:4:5:6:7]", false},
      {"[1:2:3:4:5:6:7::8]", false},
      {"[1::2::3]", false},
      {"[:::1]", false},
      {"[12345::1]", false},
      {"[::g]", false},
      {"[1.2.3.4::]", false},
      {"[::1%]", false},
      {"[::1]:8060", false},
  };
  // The host is added to each failure's message so that every mismatching row is named, and the
  // loop goes on past a failure.
  for (const auto& [host, address] : cases) EXPECT_EQ(IsIpAddress(host), address) << host;
}

}  // namespace
}  // namespace zapline

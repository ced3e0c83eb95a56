#include "platform/core/network_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

TEST(NetworkAdapters, AddressesLeaveOutLoopbackAndAny) {
  for (const std::string& a : machineIpv4Addresses()) {
    EXPECT_NE(a, "0.0.0.0");
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
  }
}

// Loopback is an adapter too: its network is listed with the length of its netmask.
TEST(NetworkAdapters, PrefixesHoldEveryAdaptersNetworkOnce) {
  const auto prefixes = machineNetworkPrefixes();
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), NetworkPrefix{"127.0.0.1", 8}), prefixes.end());
  for (const NetworkPrefix& p : prefixes) {
    EXPECT_EQ(std::count(prefixes.begin(), prefixes.end(), p), 1) << p.address;
    EXPECT_LE(p.length, p.address.find(':') == std::string::npos ? 32 : 128) << p.address;
  }
}

}  // namespace
}  // namespace platform

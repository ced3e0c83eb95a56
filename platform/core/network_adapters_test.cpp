/*
 * Checks the live adapter lists for loopback handling and duplicates. It also checks route parsing
 * and LAN assembly against fixed route table texts, whose lines cover on-link, gateway, reject,
 * down and malformed routes.
 */
#include "platform/core/network_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

TEST(NetworkAdapters, AddressesLeaveOutLoopbackAndAny) {
  for (const std::string& a : machineIpv4Addresses()) {
    EXPECT_NE(a, "0.0.0.0");
    // rfind at position 0 tests for the prefix "127.", so any 127.x address fails the test.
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

// The kernel's route tables of a cafe: eth0 on 192.168.1.0/24 with the router as the
// gateway, a public block 61.140.10.0/28 on-link behind it, a DHCPv6 /128 with its /64
// on-link, a reject route and a default route by gateway.
constexpr const char* kIpv4Routes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth1\t000A8C3D\t00000000\t0001\t0\t0\t0\tF0FFFFFF\t0\t0\t0\n"
    "eth1\t0000000A\t0101A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"   // by gateway
    "eth1\t0000000B\t00000000\t0201\t0\t0\t0\t000000FF\t0\t0\t0\n"   // reject
    "eth1\t0000000C\t00000000\t0000\t0\t0\t0\t000000FF\t0\t0\t0\n"   // down
    "broken line\n";
// The /64 and the /128 are kept, because 80200001 is up without the gateway or reject bit. The two
// routes with a next hop are dropped, and so is the lo line, which has the reject flag and is not
// up.
constexpr const char* kIpv6Routes =
    "24098a00000100000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000100 00000001 00000000 00000001     eth0\n"
    "24098a00000100000000000000000005 80 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000000 00000003 00000000 80200001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
    "00000400 00000002 00000000 00000003     eth0\n"
    "24098a00009900000000000000000000 40 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
    "00000400 00000002 00000000 00000003     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "ffffffff 00000001 00000000 00200200       lo\n";

TEST(NetworkAdapters, OnLinkRoutesAreThoseWithoutAGateway) {
  // Results keep table order, with the IPv4 routes before the IPv6 ones.
  EXPECT_EQ(onLinkRoutes(kIpv4Routes, kIpv6Routes),
            (std::vector<NetworkPrefix>{{"192.168.1.0", 24},
                                        {"61.140.10.0", 28},
                                        {"2409:8a00:1::", 64},
                                        {"2409:8a00:1::5", 128}}));
  EXPECT_TRUE(onLinkRoutes("", "").empty());
}

TEST(NetworkAdapters, TheLanHoldsTheAdaptersTheOnLinkRoutesAndEachGlobalSlash56) {
  const std::vector<NetworkPrefix> adapters = {
      {"192.168.1.5", 24}, {"2409:8a00:1::5", 128}, {"2409:8b00::7", 48}, {"fe80::1", 64}, {"fd00::2", 64}};
  const std::vector<NetworkPrefix> lan = lanNetworkPrefixes(adapters, kIpv4Routes, kIpv6Routes);
  const auto holds = [&](const NetworkPrefix& p) { return std::find(lan.begin(), lan.end(), p) != lan.end(); };
  for (const NetworkPrefix& p : adapters) EXPECT_TRUE(holds(p)) << p.address;
  EXPECT_TRUE(holds({"61.140.10.0", 28}));
  EXPECT_TRUE(holds({"2409:8a00:1::", 64}));
  EXPECT_TRUE(holds({"2409:8a00:1::5", 56}));   // the other /64s of its /56
  EXPECT_FALSE(holds({"2409:8b00::7", 56}));    // its /48 holds more already
  EXPECT_FALSE(holds({"fe80::1", 56}));         // not global
  EXPECT_FALSE(holds({"fd00::2", 56}));
  EXPECT_EQ(lan.size(), adapters.size() + 4);
}

}  // namespace
}  // namespace platform

#include "platform/core/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>

namespace platform {

std::vector<std::string> machineIpv4Addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    const std::string address = text;
    if (address == "0.0.0.0" || std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
    addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return addresses;
}

namespace {

// The leading one bits of a netmask.
int maskLength(const unsigned char* mask, std::size_t bytes) {
  int bits = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int ones = std::countl_one(mask[i]);
    bits += ones;
    if (ones < 8) break;
  }
  return bits;
}

}  // namespace

std::vector<NetworkPrefix> machineNetworkPrefixes() {
  std::vector<NetworkPrefix> prefixes;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return prefixes;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_netmask) continue;
    NetworkPrefix p;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
      if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
      p.length = maskLength(reinterpret_cast<const unsigned char*>(&mask->sin_addr), 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask);
      if (!::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) continue;
      p.length = maskLength(mask->sin6_addr.s6_addr, 16);
    } else {
      continue;
    }
    p.address = text;
    if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end()) prefixes.push_back(std::move(p));
  }
  ::freeifaddrs(list);
  return prefixes;
}

}  // namespace platform

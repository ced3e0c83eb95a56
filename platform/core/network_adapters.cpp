/*
 * Lists the machine's addresses and networks from getifaddrs and reads the on-link routes out of
 * the kernel's route table texts, then joins both into the prefixes that count as the local
 * network. maskLength turns netmask bytes into a prefix length for both adapters and IPv4 routes.
 * addOnce keeps each address-and-length pair once, in the order first seen. The parsers take the
 * table text as arguments, so lanNetworkPrefixes() only feeds this machine's adapters and /proc
 * tables to the three-argument form.
 */
#include "platform/core/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>


namespace platform {

std::vector<std::string> machineIpv4Addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  // When getifaddrs fails the result is empty, and there is nothing to free.
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // ifa_addr may be null for an adapter without an address; loopback is left out by its flag,
    // not by its address.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    const std::string address = text;
    // An address that appears on more than one entry is kept once, in the order first seen.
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
    // countl_one counts the leading one bits of the 8-bit byte: 0xFF gives 8 and 0xF0 gives 4.
    const int ones = std::countl_one(mask[i]);
    bits += ones;
    // Counting stops at the first byte that is not all ones, so FF FF F0 00 gives 8 + 8 + 4 = 20,
    // and later bytes never add to it.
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
    // An entry without a netmask has no prefix length, so it is skipped.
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
    // Two entries count as the same only when both the address and the length match.
    if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end()) prefixes.push_back(std::move(p));
  }
  ::freeifaddrs(list);
  return prefixes;
}

namespace {

constexpr unsigned kRouteUp = 0x1, kRouteGateway = 0x2, kRouteReject = 0x200;

void addOnce(std::vector<NetworkPrefix>& list, NetworkPrefix p) {
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(std::move(p));
}

// An empty field is refused, so a missing value never reads as zero.
bool allHex(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos; }

// Up to 64 KiB of a kernel table.
std::string readTable(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // At most 64 KiB is read; resizing to gcount keeps only the bytes actually read, and a file that
  // cannot be opened gives an empty string.
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::vector<NetworkPrefix> onLinkRoutes(std::string_view ipv4Table, std::string_view ipv6Table) {
  std::vector<NetworkPrefix> routes;
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the numbers as the kernel
  // holds them, so their bytes are the address's in order.
  std::istringstream v4{std::string(ipv4Table)};
  for (std::string line; std::getline(v4, line);) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refs, use, metric, mask;
    // The header line reads but fails the hex checks below, and lines with fewer than eight fields
    // fail here.
    if (!(fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    if (!allHex(destination) || !allHex(gateway) || !allHex(flags) || !allHex(mask) || destination.size() != 8 ||
        mask.size() != 8)
      continue;
    const unsigned f = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
    // A route is kept only when it is up, has neither the gateway nor the reject flag, and its
    // gateway field is zero.
    if (!(f & kRouteUp) || (f & (kRouteGateway | kRouteReject)) || std::strtoul(gateway.c_str(), nullptr, 16) != 0)
      continue;
    const auto d = static_cast<std::uint32_t>(std::strtoul(destination.c_str(), nullptr, 16));
    const auto m = static_cast<std::uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
    unsigned char bytes[4], maskBytes[4];
    // Copying the host integer back into bytes restores the kernel's byte order: "00FFFFFF" reads
    // as 0x00FFFFFF, which is FF FF FF 00 on a little-endian host, giving length 24.
    std::memcpy(bytes, &d, 4);
    std::memcpy(maskBytes, &m, 4);
    const int length = maskLength(maskBytes, 4);
    char text[INET_ADDRSTRLEN] = {};
    // A zero length is the default route, so it is skipped.
    if (length == 0 || !::inet_ntop(AF_INET, bytes, text, sizeof text)) continue;
    addOnce(routes, {text, length});
  }
  // Destination length Source length NextHop Metric RefCnt Use Flags Device, in hex.
  std::istringstream v6{std::string(ipv6Table)};
  for (std::string line; std::getline(v6, line);) {
    std::istringstream fields(line);
    std::string destination, length, source, sourceLength, nextHop, metric, refs, use, flags;
    if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refs >> use >> flags))
      continue;
    // The next hop must be all zeros, that is, no gateway.
    if (destination.size() != 32 || !allHex(destination) || !allHex(length) || !allHex(flags) ||
        nextHop.find_first_not_of('0') != std::string::npos)
      continue;
    const unsigned f = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
    // The length is in hex as well: "40" is 64 and "80" is 128.
    const int bits = static_cast<int>(std::strtol(length.c_str(), nullptr, 16));
    if (!(f & kRouteUp) || (f & (kRouteGateway | kRouteReject)) || bits <= 0 || bits > 128) continue;
    unsigned char bytes[16];
    // Each byte of the address is two hex digits, taken in order.
    for (std::size_t i = 0; i < 16; ++i)
      bytes[i] = static_cast<unsigned char>(std::strtoul(destination.substr(i * 2, 2).c_str(), nullptr, 16));
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, bytes, text, sizeof text)) continue;
    addOnce(routes, {text, bits});
  }
  return routes;
}

std::vector<NetworkPrefix> lanNetworkPrefixes(const std::vector<NetworkPrefix>& adapters, std::string_view ipv4Table,
                                              std::string_view ipv6Table) {
  // The adapters' networks come first, then any route destinations not already listed.
  std::vector<NetworkPrefix> lan = adapters;
  for (NetworkPrefix& r : onLinkRoutes(ipv4Table, ipv6Table)) addOnce(lan, std::move(r));
  for (const NetworkPrefix& a : adapters) {
    in6_addr v6{};
    // A prefix of 56 bits or fewer already covers its whole /56, and only text that parses as IPv6
    // goes on.
    if (a.length <= 56 || ::inet_pton(AF_INET6, a.address.c_str(), &v6) != 1) continue;
    // The adapter's own address is kept with length 56, not the network's base: 2409:8a00:1::5/128
    // adds 2409:8a00:1::5/56.
    if ((v6.s6_addr[0] & 0xE0) == 0x20) addOnce(lan, {a.address, 56});  // global unicast
  }
  return lan;
}

std::vector<NetworkPrefix> lanNetworkPrefixes() {
  return lanNetworkPrefixes(machineNetworkPrefixes(), readTable("/proc/net/route"), readTable("/proc/net/ipv6_route"));
}

}  // namespace platform

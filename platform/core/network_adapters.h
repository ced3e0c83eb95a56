#pragma once
// The machine's network adapters.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// IPv4 addresses of the machine's adapters, loopback and 0.0.0.0 left out.
std::vector<std::string> machineIpv4Addresses();

// One network an adapter of the machine lies in: an address of the adapter (IPv4 or
// IPv6, in text) and the length of its network's prefix in bits.
struct NetworkPrefix {
  std::string address;
  int length = 0;
  bool operator==(const NetworkPrefix&) const = default;
};
// The networks of every adapter that has an address, loopback included, each once.
std::vector<NetworkPrefix> machineNetworkPrefixes();

// The destinations of the on-link routes (up, without a gateway, not a reject route, not
// the default route) in the kernel's texts of /proc/net/route and /proc/net/ipv6_route.
// Lines that do not read are passed over.
std::vector<NetworkPrefix> onLinkRoutes(std::string_view ipv4Table, std::string_view ipv6Table);

// The networks that count as the cafe's LAN: the adapters' own networks, the
// destinations of the on-link routes, and the /56 around each global IPv6 address of
// the machine (a site's usual delegation, its other /64s the cafe's other VLANs). From
// the given adapters' networks and route tables, or this machine's.
std::vector<NetworkPrefix> lanNetworkPrefixes(const std::vector<NetworkPrefix>& adapters,
                                              std::string_view ipv4Table, std::string_view ipv6Table);
std::vector<NetworkPrefix> lanNetworkPrefixes();

}  // namespace platform

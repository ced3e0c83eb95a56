#pragma once
// The machine's network adapters.
#include <string>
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

}  // namespace platform

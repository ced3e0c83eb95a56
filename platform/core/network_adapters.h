#pragma once
// The machine's network adapters.
#include <string>
#include <vector>

namespace platform {

// IPv4 addresses of the machine's adapters, loopback and 0.0.0.0 left out.
std::vector<std::string> machineIpv4Addresses();

}  // namespace platform

#include "platform/core/network_adapters.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(NetworkAdapters, AddressesLeaveOutLoopbackAndAny) {
  for (const std::string& a : machineIpv4Addresses()) {
    EXPECT_NE(a, "0.0.0.0");
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
  }
}

}  // namespace
}  // namespace platform

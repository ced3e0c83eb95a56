#include "platform/process/crash_point.h"

namespace platform {

// Weak: a test binary's own definition takes its place.
__attribute__((weak)) void crashPoint(std::string_view) {}

}  // namespace platform

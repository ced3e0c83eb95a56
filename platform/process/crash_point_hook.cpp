// The crash points of the test binaries: VOD_CRASH_AT=<step> kills the process there.
#ifndef VOD_CRASH_POINTS
#error "built only into test binaries, with VOD_CRASH_POINTS"
#endif
#include <signal.h>

#include <cstdlib>

#include "platform/process/crash_point.h"

namespace platform {

void crashPoint(std::string_view step) {
  const char* at = std::getenv("VOD_CRASH_AT");
  if (at && step == at) ::raise(SIGKILL);
}

}  // namespace platform

#pragma once
// Named steps at which a trial run can kill its own process, as a kill -9 at that
// moment would: VOD_CRASH_AT=<step> in the environment. Without it nothing happens.
#include <signal.h>

#include <cstdlib>
#include <string_view>

namespace intake {

// Steps: "queue-move-after-insert" (the downloading row stored, the waiting row not
// yet deleted), "mover-after-move" (the file on the drive, no library row yet),
// "mover-after-insert" (the library row written, the task not yet removed).
inline void crashPoint(std::string_view step) {
  const char* at = std::getenv("VOD_CRASH_AT");
  if (at && step == at) ::raise(SIGKILL);
}

}  // namespace intake

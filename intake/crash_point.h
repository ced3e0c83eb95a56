#pragma once
// The intake's crash points (platform::crashPoint, a no-op outside the test binaries
// built with VOD_CRASH_POINTS).
#include "platform/process/crash_point.h"

namespace intake {

// Steps: "queue-move-after-insert" (the downloading row stored, the waiting row not
// yet deleted), "mover-after-move" (the file on the drive, no library row yet),
// "mover-after-insert" (the library row written, the task not yet removed).
using platform::crashPoint;

}  // namespace intake

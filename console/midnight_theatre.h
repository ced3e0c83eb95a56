#pragma once
// The midnight theatre switch: while 启用午夜剧场 is "真", movset.enbalewy follows the
// hours of 午夜剧场时间控制 on the process clock (the main window's timer calls this).
#include "config/settings.h"

namespace console {

// Whether the theatre is on at a minute of the day (0 to 1439). A window within one day
// is on strictly between its ends; a wrapping one (or start = end) strictly after the
// start up to 23:58, and before the end.
bool midnightTheatreOn(const TimeWindow& window, int minuteOfDay);

// Reads the switch; when on, opens the library and writes enbalewy for the current
// minute, every time. A library that does not open skips the firing silently; a write
// lock held elsewhere is waited for only briefly (LockWait::Tick), and a write that
// fails gives one log line: the next firing tries again.
void updateMidnightTheatreSwitch();

}  // namespace console

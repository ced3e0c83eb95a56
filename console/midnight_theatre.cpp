/*
 * Decides from the configured window and the current clock minute whether the midnight theatre is
 * on, and writes that as 1 or 0 to movset.enbalewy on each call while the 启用午夜剧场 switch reads on.
 */
#include "console/midnight_theatre.h"

#include <cstdint>
#include <iostream>

#include "platform/core/clock.h"
#include "platform/db/connection.h"
#include "config/database.h"
#include "config/keys.h"

namespace console {

bool midnightTheatreOn(const TimeWindow& window, int minuteOfDay) {
  const std::int64_t start = window.startHour * 60 + window.startMinute;
  const std::int64_t end = window.endHour * 60 + window.endMinute;
  const std::int64_t now = minuteOfDay;
  if (start < end) return start < now && now < end;
  // Example, window 23-0-6-0: start is 1380 and end is 360, so start < end fails. 23:30 (1410) is
  // on by the first clause, 05:00 (300) is on by the second, and 12:00 (720) is on by neither.
  return (start < now && now < 1439) || now < end;
}

void updateMidnightTheatreSwitch() {
  if (!readSwitch(keys::启用午夜剧场)) return;
  auto db = openLibraryDatabase(LockWait::Tick);
  if (!db || !db->isOpen()) {
    closeDatabase(db);
    return;
  }
  const TimeWindow window = parseTimeWindow(readSetting(keys::午夜剧场时间控制));
  const platform::LocalDateTime t = platform::currentClock().now();
  const std::int64_t written = midnightTheatreOn(window, t.hour * 60 + t.minute)
                                   ? db->exec("update movset set enbalewy=1")
                                   : db->exec("update movset set enbalewy=0");
  if (written < 0)
    std::cerr << "vodmanager: 午夜剧场开关没有写入，下次定时再试: " << db->lastError() << std::endl;
  closeDatabase(db);
}

}  // namespace console

/*
 * Maps a period in milliseconds onto QTimer: zero or less stops it, a positive period restarts it.
 */
#include "platform/ui/timers.h"

#include <QTimer>

namespace platform {

void setTimerPeriod(QTimer* timer, int milliseconds) {
  if (!timer) return;
  if (milliseconds <= 0)
    timer->stop();
  else
    timer->start(milliseconds);
}

int timerPeriod(const QTimer* timer) { return timer && timer->isActive() ? timer->interval() : 0; }

}  // namespace platform

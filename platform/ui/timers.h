#pragma once
// Timers as the system sets them: by a period in milliseconds.
class QTimer;

namespace platform {

// A timer "set to 0" is stopped; any other period (re)starts it.
void setTimerPeriod(QTimer* timer, int milliseconds);
// The period of a running timer, 0 for a stopped one.
int timerPeriod(const QTimer* timer);

}  // namespace platform

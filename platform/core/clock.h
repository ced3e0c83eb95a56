#pragma once
// Local time, sleeps and a monotonic counter behind one replaceable clock, so tests run
// the system's pacing at no cost; and the two time texts the system writes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace platform {

struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 Sunday .. 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime now() = 0;
  virtual void sleepFor(std::int64_t ms) = 0;
  // A sleep that a stop request cuts short; false when it was stopped.
  virtual bool sleepFor(std::int64_t ms, std::stop_token stop);
  virtual std::int64_t monotonicMs() = 0;  // milliseconds since an arbitrary start
};

// The process-wide clock; nullptr restores the system clock.
Clock& currentClock();
void setClock(Clock* clock);
// True while no other clock is installed: a wait may then run on a real timer.
bool systemClockInUse();

// Sleeps advance the time at once. Safe to share between threads.
class FakeClock : public Clock {
 public:
  explicit FakeClock(const LocalDateTime& start = {2024, 1, 1, 0, 0, 0, 1});
  LocalDateTime now() override;
  void sleepFor(std::int64_t ms) override;
  using Clock::sleepFor;
  std::int64_t monotonicMs() override;

  void set(const LocalDateTime& t);  // wall time only
  void advance(std::int64_t ms);     // wall time and counter
  std::int64_t sleptMs();            // total of every sleepFor
  int sleepCount();
  // Runs after each sleep (outside the clock's lock), e.g. to change state a loop waits on.
  void onSleep(std::function<void(std::int64_t ms)> hook);

 private:
  std::mutex mutex_;
  std::int64_t wallMs_;  // milliseconds since 1970 in local fields read as UTC
  std::int64_t monoMs_ = 0;
  std::int64_t slept_ = 0;
  int sleeps_ = 0;
  std::function<void(std::int64_t)> hook_;
};

// Installs a clock for the current scope and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// `LocalTimeText`: 2024年3月5日14时7分9秒; ends after 分 when the seconds are 0, after 时 when
// minutes and seconds are 0, after 日 at midnight. Numbers without leading zeros.
std::string localTimeText(const LocalDateTime& t);
std::string localTimeText();  // of currentClock().now()

// `DateTimeText`: 2024-3-5 14:07:09; month, day and hour without leading zeros, minutes and
// seconds in two digits, a seconds value of 0 written "01".
std::string dateTimeText(const LocalDateTime& t);
std::string dateTimeText();

// Calendar arithmetic on local fields (no time zone involved).
LocalDateTime addSeconds(const LocalDateTime& t, std::int64_t seconds);

}  // namespace platform

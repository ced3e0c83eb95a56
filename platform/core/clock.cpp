/*
 * Routes every reading of time, every sleep and the monotonic counter through one process-wide
 * clock pointer, which is null for the real system clock or points to a clock set by setClock or
 * ScopedClock. FakeClock keeps wall time as milliseconds from 1970 over local fields, with no time
 * zone. It converts that count to and from LocalDateTime with two integer calendar routines, which
 * addSeconds also uses. The two text helpers format a LocalDateTime, by default the current
 * clock's now().
 */
#include "platform/core/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class SystemClock : public Clock {
 public:
  LocalDateTime now() override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills this caller's tm instead of shared static storage, so calls on several
    // threads do not clash.
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
  }
  void sleepFor(std::int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  bool sleepFor(std::int64_t ms, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so the wait ends only at the timeout or when the token's stop
    // request wakes it; a negative ms waits zero.
    cv.wait_for(lock, stop, std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)), [] { return false; });
    return !stop.stop_requested();
  }
  std::int64_t monotonicMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

// Fallback for clocks without an interruptible sleep: the stop is looked at only before and after
// the whole sleep.
bool Clock::sleepFor(std::int64_t ms, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  sleepFor(ms);
  return !stop.stop_requested();
}

namespace {

SystemClock& systemClock() {
  static SystemClock c;
  return c;
}

std::atomic<Clock*> g_clock{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March so that February and its leap day end it; e.g. 1970-01-01 gives y
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

LocalDateTime civilFromMs(std::int64_t ms) {
  // Floors for negative values: ms -1 gives secs -1, days -1, rem 86399, so 23:59:59 on
  // 1969-12-31.
  std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t rem = secs - days * 86400;
  LocalDateTime t;
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  // days%7 is at least -6, so adding 11 keeps it positive: day 0 gives 4 (Thursday), day -1 gives
  // 3.
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  return t;
}

// The weekday field is not read; civilFromMs derives it again from the day count.
std::int64_t msFromCivil(const LocalDateTime& t) {
  std::int64_t days = daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + static_cast<std::int64_t>(t.second) * 1000;
}

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

Clock& currentClock() {
  Clock* c = g_clock.load();
  // With nothing installed, the function-local SystemClock is created on first use and shared by
  // all callers.
  return c ? *c : systemClock();
}

void setClock(Clock* clock) { g_clock.store(clock); }

bool systemClockInUse() { return g_clock.load() == nullptr; }

FakeClock::FakeClock(const LocalDateTime& start) : wallMs_(msFromCivil(start)) {}

LocalDateTime FakeClock::now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return civilFromMs(wallMs_);
}

// The hook is copied under the lock and called after its release, so a hook may call sleepCount or
// sleptMs, which take the same non-recursive mutex. A sleep of zero or less still counts in
// sleepCount but moves no time.
void FakeClock::sleepFor(std::int64_t ms) {
  std::function<void(std::int64_t)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ms > 0) {
      wallMs_ += ms;
      monoMs_ += ms;
      slept_ += ms;
    }
    ++sleeps_;
    hook = hook_;
  }
  if (hook) hook(ms);
  // Lets other threads run, so that a loop sleeping on this clock does not starve them.
  std::this_thread::yield();
}

std::int64_t FakeClock::monotonicMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return monoMs_;
}

// monoMs_ stays, so differences of monotonicMs remain the sum of sleeps and advances.
void FakeClock::set(const LocalDateTime& t) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallMs_ = msFromCivil(t);
}

void FakeClock::advance(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallMs_ += ms;
  monoMs_ += ms;
}

std::int64_t FakeClock::sleptMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slept_;
}

int FakeClock::sleepCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

void FakeClock::onSleep(std::function<void(std::int64_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

// exchange hands back the clock installed before, null for the system clock, which the destructor
// puts back; nested scopes unwind in reverse order.
ScopedClock::ScopedClock(Clock& clock) : previous_(g_clock.exchange(&clock)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_); }

// Each check stops at the last nonzero part, so 14:00:09 still writes "0分" before "9秒".
std::string localTimeText(const LocalDateTime& t) {
  std::string s = std::to_string(t.year) + "年" + std::to_string(t.month) + "月" + std::to_string(t.day) + "日";
  if (t.hour == 0 && t.minute == 0 && t.second == 0) return s;
  s += std::to_string(t.hour) + "时";
  if (t.minute == 0 && t.second == 0) return s;
  s += std::to_string(t.minute) + "分";
  if (t.second == 0) return s;
  return s + std::to_string(t.second) + "秒";
}

std::string localTimeText() { return localTimeText(currentClock().now()); }

// twoDigits turns 7 into "07"; a seconds value of 0 is written "01" instead.
std::string dateTimeText(const LocalDateTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + twoDigits(t.minute) + ":" + (t.second == 0 ? "01" : twoDigits(t.second));
}

std::string dateTimeText() { return dateTimeText(currentClock().now()); }

LocalDateTime addSeconds(const LocalDateTime& t, std::int64_t seconds) {
  // Goes through the millisecond count so that carries cross days, months and leap years; the
  // weekday comes out recomputed.
  return civilFromMs(msFromCivil(t) + seconds * 1000);
}

}  // namespace platform

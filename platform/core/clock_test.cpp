/*
 * Checks the two time texts, calendar carries and the clock switch. FakeClock under a ScopedClock
 * drives currentClock with no real waiting. Only the last two clock tests use the system clock and
 * real time.
 */
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

// Weekday 0 is a filler: the texts and addSeconds never read it.
LocalDateTime at(int y, int mo, int d, int h, int mi, int s) { return {y, mo, d, h, mi, s, 0}; }

TEST(TimeTexts, LocalTimeTextDropsTrailingZeroParts) {
  struct Case {
    LocalDateTime t;
    const char* text;
  };
  const Case cases[] = {
      {at(2024, 3, 5, 14, 7, 9), "2024年3月5日14时7分9秒"},
      {at(2024, 12, 25, 23, 59, 59), "2024年12月25日23时59分59秒"},
      {at(2024, 3, 5, 14, 7, 0), "2024年3月5日14时7分"},
      {at(2024, 3, 5, 14, 0, 0), "2024年3月5日14时"},
      {at(2024, 3, 5, 0, 0, 0), "2024年3月5日"},
      {at(2024, 3, 5, 14, 0, 9), "2024年3月5日14时0分9秒"},
      {at(2024, 3, 5, 0, 5, 0), "2024年3月5日0时5分"},
      {at(2024, 3, 5, 0, 0, 1), "2024年3月5日0时0分1秒"},
  };
  for (const Case& c : cases) EXPECT_EQ(localTimeText(c.t), c.text);
}

TEST(TimeTexts, DateTimeTextPadsMinutesAndSecondsOnly) {
  struct Case {
    LocalDateTime t;
    const char* text;
  };
  const Case cases[] = {
      {at(2024, 3, 5, 14, 7, 9), "2024-3-5 14:07:09"},
      {at(2024, 11, 25, 9, 30, 45), "2024-11-25 9:30:45"},
      {at(2024, 3, 5, 0, 0, 0), "2024-3-5 0:00:01"},  // a seconds value of 0 is written 01
      {at(2024, 3, 5, 14, 7, 0), "2024-3-5 14:07:01"},
      {at(2024, 3, 5, 14, 7, 1), "2024-3-5 14:07:01"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateTimeText(c.t), c.text);
}

TEST(FakeClock, SleepsAdvanceTimeAtOnceAcrossDaysAndYears) {
  FakeClock clock(at(2023, 12, 31, 23, 59, 50));
  ScopedClock scoped(clock);
  EXPECT_EQ(localTimeText(), "2023年12月31日23时59分50秒");
  std::int64_t before = currentClock().monotonicMs();
  // 23:59:50 plus 10000 ms lands on midnight, so the text shrinks to the date alone.
  currentClock().sleepFor(10000);
  EXPECT_EQ(localTimeText(), "2024年1月1日");
  EXPECT_EQ(currentClock().monotonicMs() - before, 10000);
  EXPECT_EQ(currentClock().now().weekday, 1);  // 2024-01-01 was a Monday
  // January 1 plus 59 days is day 60 of a leap year, February 29; midnight's seconds print as
  // "01".
  clock.advance(59LL * 24 * 3600 * 1000);       // to the leap day
  EXPECT_EQ(dateTimeText(), "2024-2-29 0:00:01");
  clock.set(at(2024, 6, 1, 8, 0, 30));
  EXPECT_EQ(dateTimeText(), "2024-6-1 8:00:30");
  // advance and set are not sleeps, so only the one 10-second sleep counts.
  EXPECT_EQ(clock.sleptMs(), 10000);
  EXPECT_EQ(clock.sleepCount(), 1);
}

TEST(FakeClock, ASleepHookCanEndTheLoopThatWaits) {
  FakeClock clock;
  std::atomic<bool> busy{true};
  clock.onSleep([&](std::int64_t) {
    // The hook runs outside the clock's lock, so it can read sleepCount; the third sleep ends the
    // loop, giving 3 × 10000 ms.
    if (clock.sleepCount() == 3) busy = false;
  });
  std::thread worker([&] {
    while (busy) clock.sleepFor(10000);  // the 10-second waits cost nothing
  });
  worker.join();
  EXPECT_EQ(clock.sleptMs(), 30000);
}

TEST(Clock, TheSystemClockIsBackWhenTheScopeEnds) {
  FakeClock fake(at(2001, 1, 1, 0, 0, 0));
  {
    ScopedClock scoped(fake);
    EXPECT_EQ(currentClock().now().year, 2001);
  }
  // With the scope gone, the real date is read, which is later than the fake 2001.
  EXPECT_GE(currentClock().now().year, 2024);
  std::int64_t a = currentClock().monotonicMs();
  currentClock().sleepFor(5);
  EXPECT_GE(currentClock().monotonicMs() - a, 5);
}

TEST(Clock, AStopRequestCutsTheSystemClocksSleepShort) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The stopper fires after 100 ms; the 60-second sleep must return false long before 10 seconds.
  EXPECT_FALSE(platform::currentClock().sleepFor(60000, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  stopper.join();
  // A default stop_token can never be stopped, so the sleep runs out and returns true.
  EXPECT_TRUE(platform::currentClock().sleepFor(1, std::stop_token{}));
}

TEST(Calendar, AddSecondsTable) {
  struct Case {
    LocalDateTime from;
    std::int64_t seconds;
    LocalDateTime to;
  };
  // Leap and common Februaries, a one-second step back across the year, and 365 days from March
  // 2024, which skips no leap day. Comparing texts compares every field but the weekday.
  const Case cases[] = {
      {at(2024, 2, 28, 23, 0, 0), 3600, at(2024, 2, 29, 0, 0, 0)},
      {at(2023, 2, 28, 23, 0, 0), 3600, at(2023, 3, 1, 0, 0, 0)},
      {at(2024, 1, 1, 0, 0, 0), -1, at(2023, 12, 31, 23, 59, 59)},
      {at(2024, 3, 5, 12, 0, 0), 365LL * 86400, at(2025, 3, 5, 12, 0, 0)},
  };
  for (const Case& c : cases) {
    LocalDateTime r = addSeconds(c.from, c.seconds);
    EXPECT_EQ(localTimeText(r), localTimeText(c.to));
  }
}

}  // namespace
}  // namespace platform

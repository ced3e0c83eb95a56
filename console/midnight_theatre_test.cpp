/*
 * Checks midnightTheatreOn against a table of windows and minutes, then drives
 * updateMidnightTheatreSwitch against a temporary run directory's library on a fake clock. The
 * cases cover following the clock, the default window, switch text other than 真, a library file
 * that is not there, a write lock held by another connection, and the main window's timer. Every
 * fixture test starts with enbalewy at 7, neither 0 nor 1, so any write the switch makes shows up
 * and any skipped firing leaves 7.
 */
#include "console/midnight_theatre.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/core/clock.h"
#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/timers.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

// The minute of the day that midnightTheatreOn takes, e.g. 23:31 gives 1411.
int at(int hour, int minute) { return hour * 60 + minute; }

TEST(MidnightTheatreOn, DecidesByTheMinuteOfTheDay) {
  struct Case {
    const char* window;
    int hour, minute;
    bool on;
  };
  const Case cases[] = {
      // Across midnight: the start minute and 23:59 are off.
      {"23-0-6-0", 23, 0, false}, {"23-0-6-0", 23, 1, true}, {"23-0-6-0", 23, 58, true},
      {"23-0-6-0", 23, 59, false}, {"23-0-6-0", 0, 0, true}, {"23-0-6-0", 5, 59, true},
      {"23-0-6-0", 6, 0, false}, {"23-0-6-0", 12, 0, false},
      // Within one day: both ends off.
      {"1-0-5-0", 1, 0, false}, {"1-0-5-0", 1, 1, true}, {"1-0-5-0", 4, 59, true},
      {"1-0-5-0", 5, 0, false}, {"1-0-5-0", 0, 30, false},
      // Start = end: every minute but the start and 23:59.
      {"0-0-0-0", 0, 0, false}, {"0-0-0-0", 0, 1, true}, {"0-0-0-0", 12, 0, true},
      {"0-0-0-0", 23, 58, true}, {"0-0-0-0", 23, 59, false},
      {"12-30-12-30", 12, 30, false}, {"12-30-12-30", 12, 29, true}, {"12-30-12-30", 12, 31, true},
      // Two-digit minutes as the settings window writes them; missing parts are 0.
      {"23-30-6-00", 23, 30, false}, {"23-30-6-00", 23, 31, true}, {"23-30-6-00", 6, 0, false},
      {"22", 22, 1, true}, {"22", 0, 0, false},
  };
  for (const Case& c : cases) {
    // Names the window and time in any failure, so a bad row of the table can be told apart from
    // the others.
    SCOPED_TRACE(std::string(c.window) + " at " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
    EXPECT_EQ(console::midnightTheatreOn(parseTimeWindow(c.window), at(c.hour, c.minute)), c.on);
  }
}

class MidnightTheatreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stores ACCESS under ACC或SQL before any library is opened through the configuration.
    writeSetting(keys::ACC或SQL, "ACCESS");
    setEnbalewy(7);
  }
  void setEnbalewy(int value) {
    // Opens movie.dat directly rather than through openLibraryDatabase, so setting and reading the
    // value do not rest on the code under test.
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    ASSERT_GE(db->exec("update movset set enbalewy=?", {std::int64_t{value}}), 0);
  }
  std::int64_t enbalewy() {
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    auto rs = db->query("select enbalewy from movset");
    // -1 when the read fails or movset has no row, which no expectation in these tests accepts.
    return rs && !rs->eof() ? rs->integer(0) : -1;
  }
  // Only the hour and minute vary; the other fields stay fixed so each step differs from the last
  // only in the minute of the day.
  void setTime(int hour, int minute) { clock_.set({2026, 12, 15, hour, minute, 10, 2}); }

  platform::testing::TempRunDirectory run_;
  platform::FakeClock clock_;
  // Declared after clock_, so clock_ is already constructed when it is handed over here.
  platform::ScopedClock scoped_{clock_};
};

TEST_F(MidnightTheatreTest, FollowsTheClockWhileTheSwitchIsOn) {
  writeSetting(keys::启用午夜剧场, "真");
  writeSetting(keys::午夜剧场时间控制, "23-30-6-00");
  struct Step {
    int hour, minute;
    std::int64_t enbalewy;
  };
  // With 23-30-6-00: 22:00 is before the start (0), 23:31 and 03:00 fall inside (1), and 06:00 is
  // the end minute, which is off (0). 06:00 is repeated to show that a second firing at the same
  // minute gives the same value.
  for (const Step& s : {Step{22, 0, 0}, Step{23, 31, 1}, Step{3, 0, 1}, Step{6, 0, 0}, Step{6, 0, 0}}) {
    SCOPED_TRACE(std::to_string(s.hour) + ":" + std::to_string(s.minute));
    setTime(s.hour, s.minute);
    console::updateMidnightTheatreSwitch();
    EXPECT_EQ(enbalewy(), s.enbalewy);
  }
  // Written every firing, even when the value is already right.
  setEnbalewy(5);
  console::updateMidnightTheatreSwitch();
  EXPECT_EQ(enbalewy(), 0);
}

TEST_F(MidnightTheatreTest, TheDefaultWindowIsOnExceptAtMidnightAndTheLastMinute) {
  writeSetting(keys::启用午夜剧场, "真");  // no 午夜剧场时间控制: "0-0-0-0"
  for (const auto& [hour, minute, value] :
       {std::tuple{0, 0, 0}, std::tuple{0, 1, 1}, std::tuple{23, 59, 0}, std::tuple{15, 45, 1}}) {
    setTime(hour, minute);
    console::updateMidnightTheatreSwitch();
    EXPECT_EQ(enbalewy(), value) << hour << ":" << minute;
  }
}

TEST_F(MidnightTheatreTest, AnySwitchTextButOnLeavesTheLibraryUntouched) {
  writeSetting(keys::午夜剧场时间控制, "0-0-0-0");
  setTime(12, 0);
  // The lock file beside movie.dat; it is removed before each firing so its absence afterwards
  // shows the library was not opened.
  const fs::path lock = run_.file("film/movie.ldb");
  // Only 真 turns the switch on; an empty text, another word and the English "true" all count as
  // off.
  for (const char* text : {"假", "", "否", "true"}) {
    SCOPED_TRACE(text);
    writeSetting(keys::启用午夜剧场, text);
    fs::remove(lock);
    console::updateMidnightTheatreSwitch();
    EXPECT_FALSE(fs::exists(lock));  // never opened
    EXPECT_EQ(enbalewy(), 7);
  }
}

TEST_F(MidnightTheatreTest, AnUnreachableLibrarySkipsTheFiring) {
  writeSetting(keys::启用午夜剧场, "真");
  setTime(12, 0);
  // Moved away so the library cannot be opened for this firing.
  fs::rename(run_.file("film/movie.dat"), run_.file("film/away.dat"));
  console::updateMidnightTheatreSwitch();
  // The failed firing must not create a fresh movie.dat in place of the missing one.
  EXPECT_FALSE(fs::exists(run_.file("film/movie.dat")));
  fs::rename(run_.file("film/away.dat"), run_.file("film/movie.dat"));
  EXPECT_EQ(enbalewy(), 7);
  // With no window set, the default 0-0-0-0 is on at 12:00, so 1 is written once the file is back.
  console::updateMidnightTheatreSwitch();  // the next firing tries again
  EXPECT_EQ(enbalewy(), 1);
}

// Another program holds the write lock: the tick, on the window's thread, gives up
// after a short wait (not a user action's 5 s) with one log line; the next tick writes.
TEST_F(MidnightTheatreTest, AHeldWriteLockHoldsTheTickBrieflyAndTheNextTickTriesAgain) {
  writeSetting(keys::启用午夜剧场, "真");
  setTime(12, 0);
  // A second connection takes the write lock with BEGIN IMMEDIATE and holds it through the firing.
  auto holder = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->exec("BEGIN IMMEDIATE"), 0);
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  console::updateMidnightTheatreSwitch();
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The firing must give up in less than three quarters of the default busy timeout, which a user
  // action would wait out in full.
  EXPECT_LT(waited, std::chrono::milliseconds(platform::db::kDefaultBusyTimeoutMs) * 3 / 4)
      << "the tick gave up well before a user action's wait";
  // Exactly one line goes to stderr for the failed write.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("午夜剧场"), std::string::npos) << log;
  ASSERT_GE(holder->exec("ROLLBACK"), 0);
  holder.reset();
  // After the holder rolls back, 7 shows that the blocked firing wrote nothing.
  EXPECT_EQ(enbalewy(), 7);
  console::updateMidnightTheatreSwitch();
  EXPECT_EQ(enbalewy(), 1);
}

TEST_F(MidnightTheatreTest, TheMainWindowTimerRunsTheSwitch) {
  // The application object must exist before a MainWindow is constructed.
  platform::testing::app();
  writeSetting(keys::启用午夜剧场, "真");
  setTime(12, 0);
  MainWindow window;
  // The window's timer fires every 50000 ms.
  EXPECT_EQ(platform::timerPeriod(window.时钟午夜剧场时间控制), 50000);
  // A direct invocation of the timer's timeout signal runs the connected slot at once, so the
  // write can be checked on the next line.
  ASSERT_TRUE(QMetaObject::invokeMethod(window.时钟午夜剧场时间控制, "timeout", Qt::DirectConnection));
  EXPECT_EQ(enbalewy(), 1);
}

}  // namespace

/*
 * Checks global downloading against plain Qt widgets, a temporary run directory holding
 * Config.ini, and a fake clock. The first two tests call the time-window parser and step function
 * directly. The fixture tests call the toolbar, time-window, finished-check and launch handlers,
 * then read back the five timer periods, the shared downloadRunning and stopRequested flags, the
 * log box, the status bar, the toolbar buttons' engaged state and real spawned processes. SetUp
 * and TearDown reset those shared flags, so each test starts stopped and leaves none of them set.
 * The last test reaches the same handlers through MainWindow's toolbar.
 */
#include "intake/global_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <thread>

#include "intake/download_tasks.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/process/process.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/timers.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using namespace intake;

namespace {

// ---------------------------------------------------------------------------------

TEST(DownloadTimeWindow, ParsedOnlyWithFourParts) {
  // The four '-' separated parts map in order to start hour, start minute, end hour and end
  // minute; an end earlier than the start, as here, stays as written.
  const auto w = downloadTimeWindow("22-0-6-30");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->startHour, 22);
  EXPECT_EQ(w->startMinute, 0);
  EXPECT_EQ(w->endHour, 6);
  EXPECT_EQ(w->endMinute, 30);
  // A part that is not a number counts as 0 instead of rejecting the whole value: 'x' gives start
  // hour 0, and '00' gives minute 0.
  const auto letters = downloadTimeWindow("x-8-18-00");
  ASSERT_TRUE(letters);
  EXPECT_EQ(letters->startHour, 0);
  EXPECT_EQ(letters->startMinute, 8);
  // Each of these has fewer than four parts or no '-' at all, so none yields a window: '8-0-18'
  // has three parts and '800' has one.
  for (const char* none : {"", "0", "8-0", "8-0-18", "800"}) EXPECT_FALSE(downloadTimeWindow(none)) << none;
}

TEST(DownloadTimeWindow, StepsAsATable) {
  struct Case {
    const char* window;
    int hour, minute;
    bool running;
    TimeWindowStep step;
  };
  using S = TimeWindowStep;
  // Read from the table, a running download stays from just after the start minute to the end
  // minute inclusive. With 8-0-18-0 the start is minute 480 and the end 1080: 480 while stopped
  // gives Stop, 481 gives Start, 1080 while running gives None and 1081 gives Stop. Outside the
  // window a stopped download still gets Stop, not None.
  const Case cases[] = {
      // 8:00 to 18:00.
      {"8-0-18-0", 8, 0, false, S::Stop},    // start minute: stays stopped
      {"8-0-18-0", 8, 1, false, S::Start},
      {"8-0-18-0", 12, 0, true, S::None},
      {"8-0-18-0", 18, 0, true, S::None},    // end minute: keeps running
      {"8-0-18-0", 18, 1, true, S::Stop},
      {"8-0-18-0", 7, 59, true, S::Stop},
      {"8-0-18-0", 3, 0, false, S::Stop},
      // 22:00 to 6:30, across midnight.
      {"22-0-6-30", 23, 0, true, S::None},
      {"22-0-6-30", 3, 0, true, S::None},
      {"22-0-6-30", 6, 30, true, S::None},
      {"22-0-6-30", 12, 0, true, S::Stop},
      {"22-0-6-30", 22, 0, false, S::Stop},  // start minute: stays stopped
      {"22-0-6-30", 22, 1, false, S::Start},
      {"22-0-6-30", 0, 10, false, S::Start},
      {"22-0-6-30", 6, 30, false, S::Stop},
      // Start equal to end.
      {"0-0-0-0", 0, 0, true, S::None},
      {"0-0-0-0", 0, 1, true, S::Stop},
      {"0-0-0-0", 0, 0, false, S::Stop},
      {"0-0-0-0", 12, 0, false, S::Stop},
      {"0-0-0-0", 23, 59, false, S::Stop},
  };
  // Across midnight the inside is after 1320 or up to 390, so 0:10 (minute 10) starts and 12:00
  // (720) stops. The end minute keeps a running download but does not start a stopped one. With
  // start equal to end, only minute 0 keeps a running download, and a stopped one never starts.
  for (const Case& c : cases) {
    const auto w = downloadTimeWindow(c.window);
    ASSERT_TRUE(w);
    // The minute of day is hour × 60 + minute; for example 22:01 is 1321.
    EXPECT_EQ(timeWindowStep(*w, c.hour * 60 + c.minute, c.running), c.step)
        << c.window << " at " << c.hour << ":" << c.minute << (c.running ? " running" : " stopped");
  }
}

// ---------------------------------------------------------------------------------

// The controls on plain widgets, a run directory for Config.ini and a fake clock.
class GlobalDownload : public ::testing::Test {
 protected:
  // Start, a separator and stop go on a real toolbar, so isToolbarButtonEngaged reads real
  // QActions. t1 to t5 fill the five timer slots in the order periods() reads them. The shared
  // flags begin as stopped, and a cache folder is written so a start can go ahead. postCollection
  // only counts its calls.
  void SetUp() override {
    list.setColumnCount(kDownloadingColumnCount);
    start = toolbar.addAction("开始");
    toolbar.addSeparator();
    stop = toolbar.addAction("停止");
    c.startDownloads = &t1;
    c.progressPoll = &t2;
    c.doneMonitor = &t3;
    c.autoQueue = &t4;
    c.timeWindow = &t5;
    c.startButton = start;
    c.stopButton = stop;
    c.logBox = &log;
    c.statusBar = &status;
    c.downloadingList = &list;
    c.postCollection = [this] { ++collections; };
    stopRequested = true;
    downloadRunning = false;
    writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  }
  // The flags are process-wide, so they are put back here; otherwise a later test would begin from
  // this test's state.
  void TearDown() override {
    stopRequested = false;
    downloadRunning = false;
    queueLoading = false;
  }
  // The order is startDownloads, progressPoll, doneMonitor, autoQueue, timeWindow; a 0 is what the
  // tests read as a stopped timer.
  std::vector<int> periods() const {
    return {platform::timerPeriod(&t1), platform::timerPeriod(&t2), platform::timerPeriod(&t3), platform::timerPeriod(&t4), platform::timerPeriod(&t5)};
  }
  std::string logText() const { return log.toPlainText().toStdString(); }
  std::string statusText() const { return status.currentMessage().toStdString(); }
  // Only the hour and minute vary and the rest stays fixed, so onTimeWindowTimer sees minute of
  // day hour × 60 + minute.
  void at(int hour, int minute) { clock.set({2024, 5, 6, hour, minute, 30, 1}); }

  // Each test gets its own Config.ini, so writeSetting here reaches no other test. ScopedClock is
  // declared after the fake clock, so it is destroyed first and the clock outlives its
  // installation.
  platform::testing::TempRunDirectory run{{.drives = "D", .databases = false}};
  platform::FakeClock clock;
  platform::ScopedClock scopedClock{clock};
  QTimer t1, t2, t3, t4, t5;
  QToolBar toolbar;
  QAction* start = nullptr;
  QAction* stop = nullptr;
  QPlainTextEdit log;
  QStatusBar status;
  QTreeWidget list;
  GlobalDownloadControls c;
  int collections = 0;
};

TEST_F(GlobalDownload, ToolbarStartInManualModeArmsThreeTimersAndTheWindow) {
  onToolbarStartClicked(c);
  // Manual mode leaves autoQueue at 0 and posts no collection. The time window timer reads 5610
  // because the toolbar start arms it.
  EXPECT_EQ(periods(), (std::vector<int>{6789, 2000, 17432, 0, 5610}));
  EXPECT_TRUE(downloadRunning);
  EXPECT_FALSE(stopRequested);
  EXPECT_EQ(collections, 0);
  EXPECT_EQ(logText(),
            "温馨提示：由于您没在设置里面启用全自动模式总开关，现在是手动加队列模式，手动添加自己想要的电影队列，自动入库。\n");
  EXPECT_EQ(statusText(), "全局下载已开始");
  EXPECT_TRUE(isToolbarButtonEngaged(start));
  EXPECT_FALSE(isToolbarButtonEngaged(stop));
}

TEST_F(GlobalDownload, FullAutomaticStartPostsOneCollectionAndArmsItsTimer) {
  writeSetting(keys::启用自动下载和入库, "真");
  writeSetting(keys::自动加队列任务, "真");
  writeSetting(keys::自动加队列任务周期, "55");
  onToolbarStartClicked(c);
  EXPECT_EQ(collections, 1);
  // The collection period is 自动加队列任务周期 in minutes: 55 × 60000 = 3,300,000 ms.
  EXPECT_EQ(periods(), (std::vector<int>{6789, 2000, 17432, 55 * 60000, 5610}));
  EXPECT_EQ(logText(), "温馨提示：现在的模式是全自动模式，由程序全自动添加队列和下载。\n");

  // A start while running starts again: one more collection.
  startGlobalDownload(c);
  // startGlobalDownload does not check downloadRunning, so a second call posts a second
  // collection.
  EXPECT_EQ(collections, 2);

  // Without automatic queuing there is no collection.
  writeSetting(keys::自动加队列任务, "假");
  // autoQueue is zeroed by hand first, so the 0 read below shows that this start left the timer
  // alone.
  platform::setTimerPeriod(&t4, 0);
  startGlobalDownload(c);
  EXPECT_EQ(collections, 2);
  EXPECT_EQ(platform::timerPeriod(&t4), 0);
}

TEST_F(GlobalDownload, ToolbarStopEndsEveryTimerAndEveryDownloaderCopy) {
  // Two copies that run in the cache folder: processes named as the rows' column 13.
  char tmpl[] = "/tmp/vodcopies-XXXXXX";
  // mkdtemp makes a folder with a unique name, so runs of this test in parallel share no copies.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  writeSetting(keys::临时下载目录, tmpl);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    // The pid in each name keeps these processes apart from any other run's. The name takes the
    // shape '<h>.mp4_<h>.exe', unlike the name in the next test.
    const std::string h = "g" + std::to_string(getpid()) + "x" + std::to_string(i);
    const std::string name = h + ".mp4_" + h + ".exe";
    fs::copy_file("/bin/sleep", fs::path(tmpl) / name);
    // sleep 30 keeps each copy alive well past the checks; the test treats a result above 0 as a
    // started process.
    ASSERT_GT(platform::spawnProcess(fs::path(tmpl) / name, {tmpl, {"30"}}), 0);
    QueueCells cells(kDownloadingColumnCount);
    cells[0] = "片" + std::to_string(i);
    cells[1] = h;
    cells[kDownloadCopyColumn] = name;
    setLaunchedMark(addDownloadingRow(&list, cells), true);
    names.push_back(name);
  }
  for (const auto& n : names) ASSERT_TRUE(isProcessRunning(n));

  // Full-automatic mode with queuing on arms all five timers first, so the all-zero result below
  // shows that the stop clears autoQueue too.
  writeSetting(keys::启用自动下载和入库, "真");
  writeSetting(keys::自动加队列任务, "真");
  onToolbarStartClicked(c);
  onToolbarStopClicked(c);
  EXPECT_EQ(periods(), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_FALSE(downloadRunning);
  EXPECT_TRUE(stopRequested);
  // The start wrote the full-automatic hint, so the empty log shows that the toolbar stop clears
  // the log box.
  EXPECT_EQ(logText(), "");
  EXPECT_EQ(statusText(), "全局下载已停止");
  EXPECT_TRUE(isToolbarButtonEngaged(stop));
  EXPECT_FALSE(isToolbarButtonEngaged(start));
  // After the stop no process by either name is found, and every row's launched mark is cleared.
  for (const auto& n : names) EXPECT_FALSE(isProcessRunning(n)) << n;
  for (int i = 0; i < list.topLevelItemCount(); ++i) EXPECT_FALSE(isLaunched(list.topLevelItem(i)));
  fs::remove_all(tmpl);
}

TEST_F(GlobalDownload, StopsEndOnlyDownloaderCopies) {
  // A row whose column 13 names another program of ours: the stop leaves it running.
  char tmpl[] = "/tmp/vodother-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string other = "vodstream" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", fs::path(tmpl) / other);
  ASSERT_GT(platform::spawnProcess(fs::path(tmpl) / other, {tmpl, {"30"}}), 0);
  QueueCells cells(kDownloadingColumnCount);
  cells[0] = "片";
  cells[1] = "x";
  cells[kDownloadCopyColumn] = other;
  setLaunchedMark(addDownloadingRow(&list, cells), true);

  onToolbarStopClicked(c);
  // The row's copy name lacks the downloader-copy shape, so the stop leaves the process running
  // but still clears the row's launched mark.
  EXPECT_TRUE(platform::anyProcessNamed(other));
  EXPECT_FALSE(isLaunched(list.topLevelItem(0)));
  // endProcessByName also leaves this process running; only killProcessesByName, used here for
  // cleanup, ends it.
  endProcessByName(other);
  EXPECT_TRUE(platform::anyProcessNamed(other));
  platform::killProcessesByName(other);
  fs::remove_all(tmpl);
}

TEST_F(GlobalDownload, TimeWindowStopsAndStartsAgainWithoutTouchingItsOwnTimer) {
  writeSetting(keys::启用时间控制, "真");
  writeSetting(keys::分时段下载, "8-0-18-0");
  onToolbarStartClicked(c);
  // The status text is replaced by hand, to show below that the window's stop leaves the status
  // bar as it is.
  status.showMessage("其他文字");
  // An empty row with its launched mark set, so the test can see the window's stop clear the mark.
  setLaunchedMark(addDownloadingRow(&list, QueueCells(kDownloadingColumnCount)), true);

  // 12:00 is minute 720, inside 480 to 1080, while running: nothing changes.
  at(12, 0);
  onTimeWindowTimer(c);
  EXPECT_TRUE(downloadRunning);

  // 18:01 is minute 1081, past the end, so the tick stops every timer except its own.
  at(18, 1);
  onTimeWindowTimer(c);
  EXPECT_FALSE(downloadRunning);
  EXPECT_TRUE(stopRequested);
  EXPECT_EQ(periods(), (std::vector<int>{0, 0, 0, 0, 5610}));
  // Only the notice remains and the manual hint written by the start is gone, so the window's stop
  // clears the log before it writes.
  EXPECT_EQ(logText(), "因时间段自动控制下载已经停止\n");
  EXPECT_EQ(statusText(), "其他文字");
  EXPECT_FALSE(isLaunched(list.topLevelItem(0)));
  EXPECT_TRUE(isToolbarButtonEngaged(stop));

  // Stopped outside the window, each tick stops again and writes the notice anew.
  log.clear();
  // 20:00 while stopped is still a Stop step, so the notice is written again.
  at(20, 0);
  onTimeWindowTimer(c);
  EXPECT_EQ(logText(), "因时间段自动控制下载已经停止\n");

  // 8:01 is minute 481, just past the start, so downloading starts again with the same periods as
  // a toolbar start.
  at(8, 1);
  onTimeWindowTimer(c);
  EXPECT_TRUE(downloadRunning);
  EXPECT_FALSE(stopRequested);
  EXPECT_EQ(periods(), (std::vector<int>{6789, 2000, 17432, 0, 5610}));
  // The log still holds the earlier notice, so a window start neither clears the log box nor
  // writes a hint.
  EXPECT_EQ(logText(), "因时间段自动控制下载已经停止\n");  // a window start writes no hint
  EXPECT_EQ(statusText(), "全局下载已开始");
}

TEST_F(GlobalDownload, TimeWindowThatIsOffOrMalformedChangesNothing) {
  struct Case {
    const char* enabled;
    const char* window;
  };
  // In each case the time window cannot act: it is turned off with 假, has three parts, or has no
  // '-'. downloadRunning is forced false, so any Start would show.
  for (const Case& k : {Case{"假", "8-0-18-0"}, Case{"真", "8-0-18"}, Case{"真", "8.0.18.0"}}) {
    SCOPED_TRACE(k.window);
    writeSetting(keys::启用时间控制, k.enabled);
    writeSetting(keys::分时段下载, k.window);
    downloadRunning = false;
    log.clear();
    at(12, 0);
    onTimeWindowTimer(c);
    EXPECT_FALSE(downloadRunning);
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(periods(), (std::vector<int>{0, 0, 0, 0, 0}));
  }
}

// A fresh run directory has no 缓存位置, so nothing could download: 开始 starts nothing and
// the status bar says so beside the log box's hint. With one chosen, 开始 starts
// downloading, and the time window, off while its keys are missing, never stops it, at
// any minute of the day.
TEST_F(GlobalDownload, WithoutSettingsStartSaysItDidNotStartThenKeepsDownloading) {
  // Without Config.ini there is no 临时下载目录, and the start needs one before it arms anything.
  fs::remove(run.file("Config.ini"));
  onToolbarStartClicked(c);
  EXPECT_FALSE(downloadRunning);
  EXPECT_EQ(periods(), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_FALSE(isToolbarButtonEngaged(start));
  EXPECT_EQ(logText(),
            "温馨提示：由于您没在设置里面启用全自动模式总开关，现在是手动加队列模式，手动添加自己想要的电影队列，自动入库。\n"
            "温馨提示：还没有设置缓存位置，请在配置的基本配置里选择缓存位置，否则无法下载。\n");
  EXPECT_EQ(statusText(), "全局下载没有开始：还没有设置缓存位置");

  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  onToolbarStartClicked(c);
  // Neither 启用时间控制 nor 分时段下载 exists, so ticks at the first, middle and last minute of the day
  // leave downloading running.
  for (const auto& [hour, minute] : {std::pair{0, 0}, {12, 0}, {23, 59}}) {
    at(hour, minute);
    onTimeWindowTimer(c);
    EXPECT_TRUE(downloadRunning) << hour << ":" << minute;
  }
  EXPECT_EQ(periods(), (std::vector<int>{6789, 2000, 17432, 0, 5610}));
  // The two lines of the first attempt are gone, so the toolbar start replaces the log box's text
  // instead of appending to it.
  EXPECT_EQ(logText(),
            "温馨提示：由于您没在设置里面启用全自动模式总开关，现在是手动加队列模式，手动添加自己想要的电影队列，自动入库。\n");
  EXPECT_EQ(statusText(), "全局下载已开始");
}

TEST_F(GlobalDownload, FinishedCheckPostsTheMoverUnlessTheQueueIsLoading) {
  QObject target;
  int moves = 0;
  queueLoading = true;
  onDownloadDoneMonitorTimer(&target, [&] { ++moves; });
  QApplication::processEvents();
  // With queueLoading set nothing is posted: even after events are processed, the handler has not
  // run.
  EXPECT_EQ(moves, 0);

  queueLoading = false;
  onDownloadDoneMonitorTimer(&target, [&] { ++moves; });
  // The handler is queued to target's thread, which here is this thread, so it runs only when
  // events are processed.
  EXPECT_EQ(moves, 0);  // posted, not run in place
  QApplication::processEvents();
  EXPECT_EQ(moves, 1);
}

TEST_F(GlobalDownload, LaunchInFullAutomaticModeStartsOnTheWindowsThread) {
  QObject target;
  auto controls = [this] { return c; };
  // Without 启用自动下载和入库 set to 真, the launch does nothing.
  startAutomationAtLaunch(&target, controls);
  EXPECT_EQ(periods(), (std::vector<int>{0, 0, 0, 0, 0}));  // not full-automatic

  writeSetting(keys::启用自动下载和入库, "真");
  // The call runs on another thread and is joined. The work is queued to target's thread, so
  // nothing changes until this thread processes events.
  std::thread([&] { startAutomationAtLaunch(&target, controls); }).join();
  EXPECT_FALSE(downloadRunning);  // waits for the window's thread
  QApplication::processEvents();
  EXPECT_TRUE(downloadRunning);
  // Automatic queuing is on while its key is missing: one collection at once, then every 25 minutes.
  EXPECT_EQ(periods(), (std::vector<int>{6789, 2000, 17432, 25 * 60000, 5610}));
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(logText(), "");  // no mode hint at launch
}

// The main window's toolbar and timers reach these handlers.
TEST_F(GlobalDownload, MainWindowToolbarStartAndStop) {
  MainWindow w;
  w.toolbarButton(0)->trigger();
  EXPECT_EQ(platform::timerPeriod(w.时钟1开启下载), 6789);
  EXPECT_EQ(platform::timerPeriod(w.时钟取进度速度), 2000);
  EXPECT_EQ(platform::timerPeriod(w.时钟2监控是否下载完), 17432);
  EXPECT_EQ(platform::timerPeriod(w.时钟时间段控制下载), 5610);
  EXPECT_TRUE(isToolbarButtonEngaged(w.toolbarButton(0)));
  EXPECT_EQ(w.状态条1->currentMessage().toStdString(), "全局下载已开始");

  // Triggering index 2 stops downloading; all five timers, the collection timer included, read 0
  // afterwards.
  w.toolbarButton(2)->trigger();
  for (QTimer* t : {w.时钟1开启下载, w.时钟取进度速度, w.时钟2监控是否下载完, w.时钟1全自动下载, w.时钟时间段控制下载})
    EXPECT_EQ(platform::timerPeriod(t), 0) << t->objectName().toStdString();
  EXPECT_TRUE(isToolbarButtonEngaged(w.toolbarButton(2)));
  EXPECT_FALSE(downloadRunning);
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used unless one is already chosen, so widgets can be built without a
  // display. QApplication is made before the tests run because every fixture creates widgets.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "intake/download_tasks.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "intake/global_download.h"
#include "intake/mover.h"
#include "intake/progress_reader.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/counting_process_table.h"
#include "platform/testing/run_directory.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/ui/hand_off.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool waitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// A run directory with plus3.vkx, drive D, a window folder of its own and a clock whose
// waits cost nothing. Every task hash is unique to the test process, so copies of
// parallel tests never share a process name.
class DownloadTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run.copyFromBuild("plus3.vkx")) << "plus3.vkx is not in the build's run directory";
    windowDir = run.path().parent_path() / "windows";
    setenv("VOD_WINDOW_DIR", windowDir.c_str(), 1);
    unsetenv("VOD_DOWNLOAD_SOURCE");
    unsetenv("VOD_DOWNLOADER_LANG");
    tmp = run.drive('D') / "tmpmedia";
    writeSetting(keys::临时下载目录, "D:\\tmpmedia");
    waiting.setColumnCount(kWaitingColumnCount);
    downloading.setColumnCount(kDownloadingColumnCount);
    downloadRunning = true;  // the timer ticks only while global downloading runs
  }
  void TearDown() override {
    intake::waitForCopyWork(std::chrono::seconds(10));
    intake::allowDownloaderStarts();
    for (const auto& name : names) endProcessByName(name);
    autoCollectRunning = false;
    downloadRunning = false;
    moverBusy = false;
    unsetenv("VOD_WINDOW_DIR");
    unsetenv("VOD_DOWNLOAD_SOURCE");
    unsetenv("VOD_DOWNLOADER_LANG");
  }

  // A task hash no other test process uses.
  std::string hash(const std::string& tag) {
    return "h" + std::to_string(getpid()) + tag + std::to_string(++counter);
  }
  static std::string copyOf(const std::string& h, const std::string& ext = "mp4") {
    return h + "." + ext + "_" + h + ".exe";
  }
  // Waiting row cells: title, file, ... size (7), alias, copy name (9), finished (10), ext.
  QTreeWidgetItem* addWaiting(const std::string& title, const std::string& h, const std::string& sizeMb = "1") {
    auto* row = new QTreeWidgetItem(&waiting);
    const std::string cells[] = {title, h, "1", "电影", "大陆", "完结", "2024", sizeMb, title,
                                 h.empty() ? "" : copyOf(h), h.empty() ? "" : h + ".mp4", "mp4"};
    for (int i = 0; i < kWaitingColumnCount; ++i) row->setText(i, QString::fromStdString(cells[i]));
    if (!h.empty()) names.insert(copyOf(h));
    return row;
  }
  QTreeWidgetItem* addDownloading(const std::string& h, const std::string& sizeMb = "1",
                                  const std::string& copyName = "") {
    auto* row = new QTreeWidgetItem(&downloading);
    row->setCheckState(0, Qt::Unchecked);
    const std::string name = copyName.empty() ? copyOf(h) : copyName;
    row->setText(0, QString::fromStdString("片" + h));
    row->setText(1, QString::fromStdString(h));
    row->setText(9, QString::fromStdString(sizeMb));
    row->setText(kDownloadCopyColumn, QString::fromStdString(name));
    row->setText(kDownloadFinishedColumn, QString::fromStdString(h + ".mp4"));
    row->setText(15, "mp4");
    if (copyName.empty()) names.insert(name);  // only well-formed names are ended at the end
    return row;
  }
  std::string cell(int row, int column) { return downloading.topLevelItem(row)->text(column).toStdString(); }
  // plus3.vkx with one byte more: it would run, but it is not the program.
  static void writeAlteredProgram(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << readFile(intake::downloaderProgramPath()) << '\0';
    chmod(p.c_str(), 0700);
  }
  int running(const std::string& name) { return static_cast<int>(platform::findProcessesByName(name).size()); }

  platform::testing::TempRunDirectory run;
  platform::FakeClock fakeClock;
  platform::ScopedClock scopedClock{fakeClock};
  fs::path windowDir, tmp;
  QTreeWidget waiting, downloading;
  std::set<std::string> names;
  int counter = 0;
};

TEST_F(DownloadTasksTest, SlotRules) {
  struct Case {
    const char* what;
    const char* slotSetting;  // 同时下载数, nullptr: missing
    int downloadingRows;
    int waitingRows;
    bool collecting;
    std::vector<bool> ticked;  // every downloading row after the tick, top first
    int waitingLeft;
  } cases[] = {
      {"two queued rows, nothing waiting", "3", 2, 0, false, {true, true}, 0},
      {"only the rows within the slots launch", "2", 4, 0, false, {true, true, false, false}, 0},
      {"free slots are filled from the waiting head", "3", 1, 3, false, {true, true, true}, 1},
      {"a missing key means three slots", nullptr, 0, 5, false, {true, true, true}, 2},
      {"slots not a number: nothing at all", "abc", 2, 2, false, {false, false}, 2},
      {"the integer part of the slots", "2.9", 0, 3, false, {true, true}, 1},
      {"a collection runs: nothing moves", "3", 1, 2, true, {true}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    waiting.clear();
    downloading.clear();
    fs::remove(run.file("Config.ini"));
    writeSetting(keys::临时下载目录, "D:\\tmpmedia");
    if (c.slotSetting) writeSetting(keys::同时下载数, c.slotSetting);
    for (int i = 0; i < c.downloadingRows; ++i) addDownloading(hash("q"));
    for (int i = 0; i < c.waitingRows; ++i) addWaiting("片名" + std::to_string(i), hash("w"));
    autoCollectRunning = c.collecting;
    intake::onStartDownloadsTimer(&waiting, &downloading);

    ASSERT_EQ(downloading.topLevelItemCount(), static_cast<int>(c.ticked.size()));
    EXPECT_EQ(waiting.topLevelItemCount(), c.waitingLeft);
    for (int i = 0; i < downloading.topLevelItemCount(); ++i) {
      const std::string name = cell(i, kDownloadCopyColumn);
      EXPECT_EQ(intake::isLaunched(downloading.topLevelItem(i)), c.ticked[i]) << "row " << i;
      EXPECT_EQ(running(name), c.ticked[i] ? 1 : 0) << "row " << i;
      EXPECT_EQ(fs::exists(tmp / name), c.ticked[i]) << "row " << i;
    }
    autoCollectRunning = false;
    for (const auto& n : names) endProcessByName(n);
  }
}

// Free slots that nothing fills ask about the same last row once, in one reading of the
// process table, and start no second copy of it.
TEST_F(DownloadTasksTest, ATickWithFreeSlotsReadsTheProcessTableOnce) {
  struct Case {
    const char* what;
    bool collecting;
    int waitingRows;
  } cases[] = {
      {"a collection holds the move", true, 3},
      {"nothing waits", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    waiting.clear();
    downloading.clear();
    writeSetting(keys::同时下载数, "20");
    for (int i = 0; i < 5; ++i) addDownloading(hash("r"));
    intake::onStartDownloadsTimer(&waiting, &downloading);  // launches the five
    for (int i = 0; i < c.waitingRows; ++i) addWaiting("片名" + std::to_string(i), hash("w"));
    autoCollectRunning = c.collecting;
    {
      platform::testing::CountingProcessTable table;
      intake::onStartDownloadsTimer(&waiting, &downloading);  // 15 free slots
      EXPECT_LE(table.reads, 1);  // none when the copies this program started answer
    }
    EXPECT_EQ(waiting.topLevelItemCount(), c.waitingRows);
    ASSERT_EQ(downloading.topLevelItemCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(running(cell(i, kDownloadCopyColumn)), 1) << "row " << i;
    autoCollectRunning = false;
    for (const auto& n : names) endProcessByName(n);
  }
}

// The process table as read from /proc, noting which threads read it.
struct ThreadNotingProcessTable : platform::ProcessTableSource {
  ThreadNotingProcessTable() { platform::setProcessTableSource(this); }
  ~ThreadNotingProcessTable() override { platform::setProcessTableSource(nullptr); }
  std::vector<platform::ProcessEntry> read() override {
    {
      std::lock_guard lock(m);
      readers.push_back(std::this_thread::get_id());
    }
    return ProcessTableSource::read();
  }
  std::mutex m;
  std::vector<std::thread::id> readers;
};

// A tick that launches rows of copies this program did not start reads the process table
// (once) and starts the copies off the window's thread.
TEST_F(DownloadTasksTest, ATickReadsTheProcessTableOffTheWindowsThread) {
  writeSetting(keys::同时下载数, "4");
  for (int i = 0; i < 2; ++i) addDownloading(hash("q"));
  for (int i = 0; i < 2; ++i) addWaiting("片名" + std::to_string(i), hash("w"));
  {
    ThreadNotingProcessTable table;
    intake::onStartDownloadsTimer(&waiting, &downloading);
    std::lock_guard lock(table.m);
    EXPECT_EQ(table.readers.size(), 1u);
    for (const auto& id : table.readers) EXPECT_NE(id, std::this_thread::get_id());
  }
  ASSERT_EQ(downloading.topLevelItemCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(running(cell(i, kDownloadCopyColumn)), 1) << "row " << i;
}

// Each write of a downloader copy waits (at most 5 s) until a call posted from it to the
// window's thread has begun; the first such call then runs `meanwhile` there, as events
// that come while the copy is made. A copy made on the window's thread is held for the
// whole 5 s.
struct HeldCopyWrites : platform::FileWriteRecorder {
  explicit HeldCopyWrites(std::function<void()> meanwhile) : meanwhile(std::move(meanwhile)) {
    platform::setFileWriteRecorder(this);
  }
  ~HeldCopyWrites() override { platform::setFileWriteRecorder(nullptr); }
  void wrote(const fs::path& file, std::size_t) override {
    if (file.extension() != ".new") return;
    auto served = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> first;
    {
      std::lock_guard lock(m);
      first.swap(meanwhile);
    }
    platform::postTo(
        qApp,
        [served, first] {
          *served = true;
          if (first) first();
        });
    const bool ran = waitUntil([&] { return served->load(); }, 5s);
    std::lock_guard lock(m);
    ++writes;
    if (!ran) ++held;
  }
  std::mutex m;
  std::function<void()> meanwhile;
  int writes = 0, held = 0;
};

// The copies are made off the window's thread, which serves its events meanwhile; a row
// is ticked and started once its copy is there, and not when those events took it away,
// started it already or began a mover pass.
TEST_F(DownloadTasksTest, CopiesAreMadeWhileTheWindowServesItsEvents) {
  QObject::connect(&downloading, &QTreeWidget::itemChanged, [this](QTreeWidgetItem* item, int column) {
    intake::onDownloadingItemChanged(&downloading, item, column);
  });
  struct Case {
    const char* what;
    int queuedRows, waitingRows;  // three slots
    std::function<void(QTreeWidget&)> meanwhile;
    std::vector<int> running;  // copies of each row after the tick, top first; -1: row gone
    std::vector<bool> ticked;
  } cases[] = {
      {"nothing else happens", 2, 1, [](QTreeWidget&) {}, {1, 1, 1}, {true, true, true}},
      {"the first row is deleted", 2, 1, [](QTreeWidget& l) { delete l.topLevelItem(0); }, {-1, 1, 1},
       {true, true}},
      {"the administrator ticks the first row", 2, 1,
       [](QTreeWidget& l) { l.topLevelItem(0)->setCheckState(0, Qt::Checked); }, {1, 1, 1}, {true, true, true}},
      {"a mover pass begins while the moved row's copy is made", 0, 1, [](QTreeWidget&) { moverBusy = true; },
       {0}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waiting.clear();
    downloading.clear();
    writeSetting(keys::同时下载数, "3");
    std::vector<std::string> copies;
    for (int i = 0; i < c.queuedRows; ++i) {
      const std::string h = hash("q");
      addDownloading(h);
      copies.push_back(copyOf(h));
    }
    for (int i = 0; i < c.waitingRows; ++i) {
      const std::string h = hash("w");
      addWaiting("片名" + std::to_string(i), h);
      copies.push_back(copyOf(h));
    }
    {
      HeldCopyWrites writes([&] { c.meanwhile(downloading); });
      intake::onStartDownloadsTimer(&waiting, &downloading);
      EXPECT_EQ(writes.held, 0) << "of " << writes.writes << " copies written";
      EXPECT_GT(writes.writes, 0);
    }
    ASSERT_EQ(copies.size(), c.running.size());
    for (std::size_t i = 0; i < copies.size(); ++i)
      EXPECT_EQ(running(copies[i]), std::max(c.running[i], 0)) << "row " << i;
    ASSERT_EQ(downloading.topLevelItemCount(), static_cast<int>(c.ticked.size()));
    for (int i = 0; i < downloading.topLevelItemCount(); ++i)
      EXPECT_EQ(intake::isLaunched(downloading.topLevelItem(i)), c.ticked[i]) << "row " << i;
    // A row left for a later tick is launched by it.
    moverBusy = false;
    intake::onStartDownloadsTimer(&waiting, &downloading);
    for (int i = 0; i < downloading.topLevelItemCount(); ++i)
      EXPECT_EQ(running(cell(i, kDownloadCopyColumn)), 1) << "row " << i;
    for (const auto& n : names) endProcessByName(n);
  }
}

// Without 缓存位置 there is nowhere to download to: the waiting rows wait.
TEST_F(DownloadTasksTest, WithoutACacheFolderNoRowMoves) {
  fs::remove(run.file("Config.ini"));
  addDownloading(hash("q"));
  addWaiting("片名", hash("w"));
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_EQ(waiting.topLevelItemCount(), 1);
  ASSERT_EQ(downloading.topLevelItemCount(), 1);
  EXPECT_FALSE(intake::isLaunched(downloading.topLevelItem(0)));
}

TEST_F(DownloadTasksTest, MovedRowsKeepTheWaitingOrderAndHeadsWithoutTitleAreDropped) {
  writeSetting(keys::同时下载数, "2");
  const std::string b = hash("b"), c = hash("c");
  addWaiting("", hash("x"));  // a head without a title, with a titled row behind it
  addWaiting("B", b);
  addWaiting("C", c);
  intake::onStartDownloadsTimer(&waiting, &downloading);
  // The first free slot only drops the empty head; the second moves B.
  ASSERT_EQ(downloading.topLevelItemCount(), 1);
  EXPECT_EQ(cell(0, 1), b);
  EXPECT_EQ(running(copyOf(b)), 1);
  ASSERT_EQ(waiting.topLevelItemCount(), 1);
  EXPECT_EQ(waiting.topLevelItem(0)->text(0).toStdString(), "C");

  // Two heads without titles: nothing moves, nothing is dropped.
  waiting.clear();
  addWaiting("", hash("y"));
  addWaiting("", hash("z"));
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_EQ(waiting.topLevelItemCount(), 2);
  EXPECT_EQ(downloading.topLevelItemCount(), 1);
  EXPECT_EQ(running(copyOf(b)), 1);  // the last row is not started a second time
}

TEST_F(DownloadTasksTest, ExistingCopiesAreReusedOnlyWhenIdentical) {
  writeSetting(keys::同时下载数, "3");
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  const std::string same = hash("same"), other = hash("other");
  ASSERT_EQ(intake::prepareDownloaderCopy(tmp, copyOf(same)), intake::CopyState::Made);
  struct stat before {};
  stat((tmp / copyOf(same)).c_str(), &before);
  writeAlteredProgram(tmp / copyOf(other));
  addDownloading(same);
  addDownloading(other);

  intake::onStartDownloadsTimer(&waiting, &downloading);

  struct stat after {};
  stat((tmp / copyOf(same)).c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // kept, not copied again
  EXPECT_EQ(readFile(tmp / copyOf(other)), readFile(intake::downloaderProgramPath()));  // replaced
  EXPECT_EQ(running(copyOf(same)), 1);
  EXPECT_EQ(running(copyOf(other)), 1);

  // A later tick: the last row already runs, so it is not started again.
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_EQ(running(copyOf(same)), 1);
  EXPECT_EQ(running(copyOf(other)), 1);

  // startDownloaderCopy itself runs nothing that differs from plus3.vkx.
  const std::string odd = hash("odd");
  names.insert(copyOf(odd));
  writeAlteredProgram(tmp / copyOf(odd));
  startDownloaderCopy("D:\\tmpmedia", copyOf(odd));
  EXPECT_EQ(running(copyOf(odd)), 0);
}

TEST_F(DownloadTasksTest, TheTimerMakesItsFolderAndRefusesOneOthersMayWrite) {
  writeSetting(keys::同时下载数, "1");
  const std::string a = hash("a");
  addDownloading(a);
  ASSERT_FALSE(fs::exists(tmp));
  intake::onStartDownloadsTimer(&waiting, &downloading);
  struct stat st {};
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(running(copyOf(a)), 1);
  endProcessByName(copyOf(a));

  // A folder that others may write to is not used: the row is ticked, nothing runs.
  const std::string b = hash("b");
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0777);
  downloading.clear();
  addDownloading(b);
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(0)));
  EXPECT_FALSE(fs::exists(tmp / copyOf(b)));
  EXPECT_EQ(running(copyOf(b)), 0);

  // A folder on a drive that does not exist is not made, nor the drive with it.
  writeSetting(keys::临时下载目录, "F:\\tmpmedia");
  downloading.clear();
  addDownloading(hash("f"));
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_FALSE(fs::exists(run.drive('F')));
}

TEST_F(DownloadTasksTest, BadNamesAndAMissingProgramStartNothing) {
  writeSetting(keys::同时下载数, "4");
  const std::string good = hash("g");
  addDownloading(good);
  addDownloading("", "1", "../escape.mp4_../escape.exe");
  addDownloading("", "1", "a.mp4_b.exe");
  addDownloading("", "1", "vodmanager");
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_EQ(running(copyOf(good)), 1);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(i)));
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(tmp)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{copyOf(good)});

  // Without plus3.vkx no copy is made; the row stays ticked with nothing running.
  fs::remove(run.path() / "plus3.vkx");
  downloading.clear();
  const std::string lost = hash("lost");
  addDownloading(lost);
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(0)));
  EXPECT_FALSE(fs::exists(tmp / copyOf(lost)));
  EXPECT_EQ(running(copyOf(lost)), 0);
}

TEST_F(DownloadTasksTest, TickingAndUntickingStartsAndEndsTheCopy) {
  QObject::connect(&downloading, &QTreeWidget::itemChanged,
                   [this](QTreeWidgetItem* item, int column) {
                     intake::onDownloadingItemChanged(&downloading, item, column);
                   });
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  const std::string a = hash("a");
  auto* row = addDownloading(a);
  row->setText(3, "类型");  // a change of another cell is no toggle
  EXPECT_EQ(running(copyOf(a)), 0);

  row->setCheckState(0, Qt::Checked);  // the administrator ticks it
  EXPECT_EQ(running(copyOf(a)), 1);
  row->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(running(copyOf(a)), 0);
  EXPECT_TRUE(fs::exists(tmp / copyOf(a)));  // the copy file stays for the next launch
  row->setCheckState(0, Qt::Checked);
  EXPECT_EQ(running(copyOf(a)), 1);

  // Marks set by the program are no toggles: nothing ends, nothing starts twice.
  intake::setLaunchedMark(row, false);
  EXPECT_EQ(running(copyOf(a)), 1);
  intake::setLaunchedMark(row, true);
  EXPECT_EQ(running(copyOf(a)), 1);
  intake::onStartDownloadsTimer(&waiting, &downloading);  // the timer's tick of a ticked row
  EXPECT_EQ(running(copyOf(a)), 1);

  // The check box's own default folder "C:\WINDOWS" when the key is missing.
  fs::remove(run.file("Config.ini"));
  row->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(running(copyOf(a)), 0);
  row->setCheckState(0, Qt::Checked);
  EXPECT_EQ(running(copyOf(a)), 0);
}

TEST_F(DownloadTasksTest, NoTickStartsInsideATick) {
  writeSetting(keys::同时下载数, "2");
  addWaiting("A", hash("a"));
  addWaiting("B", hash("b"));
  addWaiting("C", hash("c"));
  int inner = 0;
  // Events that run while the tick waits start the timer again.
  fakeClock.onSleep([&](std::int64_t) {
    QTimer::singleShot(0, &downloading, [&] {
      ++inner;
      intake::onStartDownloadsTimer(&waiting, &downloading);
    });
  });
  intake::onStartDownloadsTimer(&waiting, &downloading);
  fakeClock.onSleep(nullptr);
  EXPECT_GT(inner, 0);
  EXPECT_EQ(downloading.topLevelItemCount(), 2);
  ASSERT_EQ(waiting.topLevelItemCount(), 1);
  EXPECT_EQ(waiting.topLevelItem(0)->text(0).toStdString(), "C");
  QApplication::processEvents();
  // Once it is over, the next tick runs.
  writeSetting(keys::同时下载数, "3");
  intake::onStartDownloadsTimer(&waiting, &downloading);
  EXPECT_EQ(downloading.topLevelItemCount(), 3);
}

TEST_F(DownloadTasksTest, AStopOrExitInsideATickLeavesNoDownloaderRunning) {
  enum class When { FirstStart, FirstWait };
  struct Case {
    const char* what;
    int queuedRows;   // downloading rows before the tick, unticked
    int waitingRows;  // three slots in all
    When when;
    std::function<void(QTreeWidget*)> stop;
  } cases[] = {
      {"toolbar stop while the tick waits", 0, 3, When::FirstWait,
       [](QTreeWidget* list) {
         intake::GlobalDownloadControls c;
         c.downloadingList = list;
         intake::onToolbarStopClicked(c);
       }},
      {"toolbar stop while the queued rows start", 2, 1, When::FirstStart,
       [](QTreeWidget* list) {
         intake::GlobalDownloadControls c;
         c.downloadingList = list;
         intake::onToolbarStopClicked(c);
       }},
      {"exit while the tick waits", 0, 3, When::FirstWait,
       [](QTreeWidget* list) {
         downloadRunning = false;
         intake::endDownloadsForExit(list);
       }},
      // Exit serves queued calls while it waits for the workers; one of them may start
      // global downloading again.
      {"exit that finds downloading started again", 1, 2, When::FirstStart,
       [](QTreeWidget* list) {
         intake::endDownloadsForExit(list);
         downloadRunning = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waiting.clear();
    downloading.clear();
    downloadRunning = true;
    intake::allowDownloaderStarts();
    writeSetting(keys::同时下载数, "3");
    for (int i = 0; i < c.queuedRows; ++i) addDownloading(hash("q"));
    for (int i = 0; i < c.waitingRows; ++i) addWaiting("片名" + std::to_string(i), hash("w"));

    bool fired = false;
    auto fire = [&] {
      if (fired) return;
      fired = true;
      c.stop(&downloading);
    };
    if (c.when == When::FirstStart) {
      // Runs in the events that the first start of a copy lets run.
      QTimer::singleShot(0, &downloading, fire);
    } else {
      fakeClock.onSleep([&](std::int64_t) { QTimer::singleShot(0, &downloading, fire); });
    }
    intake::onStartDownloadsTimer(&waiting, &downloading);
    fakeClock.onSleep(nullptr);
    QApplication::processEvents();

    ASSERT_TRUE(fired);
    for (int i = 0; i < downloading.topLevelItemCount(); ++i) {
      EXPECT_FALSE(intake::isLaunched(downloading.topLevelItem(i))) << "row " << i;
    }
    for (const auto& n : names) EXPECT_EQ(running(n), 0) << n;
    // Nothing more moved once the stop was seen.
    EXPECT_LE(downloading.topLevelItemCount(), c.queuedRows + 1);
    for (const auto& n : names) endProcessByName(n);
  }
}

// A copy that runs already (left by the program before this one, as after an update's
// hand-off) is the row's: neither the timer nor the row's check box starts a second one.
TEST_F(DownloadTasksTest, ARunningCopyIsKeptAndNoTwinStarts) {
  writeSetting(keys::同时下载数, "3");
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  std::vector<std::string> kept;
  for (const char* tag : {"a", "b", "c"}) {
    kept.push_back(hash(tag));
    ASSERT_NE(intake::prepareDownloaderCopy(tmp, copyOf(kept.back())), intake::CopyState::Failed);
    ASSERT_GT(platform::spawnProcess(tmp / copyOf(kept.back()), {tmp, {}, false}), 0);
    addDownloading(kept.back());  // as start-up loads it: not ticked
  }
  const std::string fresh = hash("fresh");
  addWaiting("新片", fresh);
  writeSetting(keys::同时下载数, "4");

  intake::onStartDownloadsTimer(&waiting, &downloading);
  ASSERT_EQ(downloading.topLevelItemCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(i))) << "row " << i;
  for (const auto& h : kept) EXPECT_EQ(running(copyOf(h)), 1) << h;
  EXPECT_EQ(running(copyOf(fresh)), 1);

  // Ticking a row by hand whose copy runs: still one.
  intake::onDownloadingCheckToggled(&downloading, 0, true);
  EXPECT_EQ(running(copyOf(kept[0])), 1);
  // Ended, it starts again.
  endProcessByName(copyOf(kept[1]));
  intake::onDownloadingCheckToggled(&downloading, 1, true);
  EXPECT_EQ(running(copyOf(kept[1])), 1);
}

// A mover pass reads the process table at its start; a tick launches a row meanwhile. The
// pass's restart step, asking and starting from its own reading, starts no second copy.
TEST_F(DownloadTasksTest, ACopyStartedAfterAnotherThreadReadTheTableGetsNoTwin) {
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  const std::string a = hash("a");
  names.insert(copyOf(a));
  ASSERT_NE(intake::prepareDownloaderCopy(tmp, copyOf(a)), intake::CopyState::Failed);
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  bool runningSeenByPass = true;
  std::thread pass([&] {
    const platform::ProcessTableScope processTable;
    EXPECT_FALSE(isProcessRunning(copyOf(a)));  // the pass's one reading
    {
      std::unique_lock lock(m);
      step = 1;
      cv.notify_all();
      cv.wait(lock, [&] { return step == 2; });
    }
    runningSeenByPass = isProcessRunning(copyOf(a));
    startDownloaderCopy("D:\\tmpmedia", copyOf(a));  // the restart step
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return step == 1; });
  }
  startDownloaderCopy("D:\\tmpmedia", copyOf(a));  // the tick
  {
    std::lock_guard lock(m);
    step = 2;
    cv.notify_all();
  }
  pass.join();
  EXPECT_TRUE(runningSeenByPass);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(running(copyOf(a)), 1);
}

TEST_F(DownloadTasksTest, ACopyEndedByNameLeavesNoProcess) {
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  const std::string a = hash("a");
  ASSERT_NE(intake::prepareDownloaderCopy(tmp, copyOf(a)), intake::CopyState::Failed);
  startDownloaderCopy("D:\\tmpmedia", copyOf(a));
  ASSERT_GT(platform::spawnProcess(tmp / copyOf(a), {tmp, {}, false}), 0);  // a twin started by another route
  auto pids = platform::findProcessesByName(copyOf(a));
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(isProcessRunning(copyOf(a)));
  EXPECT_TRUE(isProcessRunning(a + ".MP4_" + a + ".EXE"));  // letter case is ignored
  endProcessByName(copyOf(a));
  EXPECT_FALSE(isProcessRunning(copyOf(a)));
  for (pid_t p : pids) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(p)));  // reaped too
}

// Each copy's end is told once, with who ended it: this program, someone else (a kill from
// outside), or the copy itself; a copy that cannot be executed is told once however often
// it is started again.
TEST_F(DownloadTasksTest, EndedCopiesAreToldOnceWithWhoEndedThem) {
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  const fs::path errors = run.path() / "stderr";
  const int saved = dup(2);
  const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  QTreeWidgetItem* ours = addDownloading(hash("ours"));
  QTreeWidgetItem* killed = addDownloading(hash("killed"));
  for (QTreeWidgetItem* row : {ours, killed}) {
    const std::string name = row->text(kDownloadCopyColumn).toStdString();
    ASSERT_NE(intake::prepareDownloaderCopy(tmp, name), intake::CopyState::Failed);
    startDownloaderCopy("D:\\tmpmedia", name);
    intake::setLaunchedMark(row, true);
  }
  const std::string oursName = ours->text(kDownloadCopyColumn).toStdString();
  const std::string killedName = killed->text(kDownloadCopyColumn).toStdString();
  endProcessByName(oursName);
  for (pid_t p : platform::findProcessesByName(killedName)) kill(p, SIGKILL);
  waitUntil([&] {
    intake::pollDownloaderProgress(&downloading);
    return readFile(errors).find(killedName) != std::string::npos;
  }, 5s);
  // A copy that is no program at all.
  const std::string broken = hash("broken");
  names.insert(copyOf(broken));
  std::ofstream(intake::downloaderProgramPath(), std::ios::trunc | std::ios::binary) << std::string(64, '\x7f');
  chmod(intake::downloaderProgramPath().c_str(), 0700);
  ASSERT_NE(intake::prepareDownloaderCopy(tmp, copyOf(broken)), intake::CopyState::Failed);
  for (int i = 0; i < 5; ++i) startDownloaderCopy("D:\\tmpmedia", copyOf(broken));
  dup2(saved, 2);
  close(saved);
  close(file);
  const std::string log = readFile(errors);
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("下载器副本已由本程序结束: " + oursName), 1u) << log;
  EXPECT_EQ(count("下载器副本被本程序之外结束（信号 9）: " + killedName), 1u) << log;
  EXPECT_EQ(count("已自行退出"), 0u) << log;
  EXPECT_EQ(count("下载器副本未能启动"), 1u) << log;
}

// A downloader program that cannot run: its exit status is logged once for the row however
// often the copy is started again, each poll counts toward the stall, and after the limit
// the mover drops the task and the slot goes to the next row.
TEST_F(DownloadTasksTest, ACopyThatDiesAtOnceFreesItsSlotAfterTheStallLimit) {
  struct Case {
    const char* what;
    const char* program;  // notes each run in its working folder, then ends
    const char* status;
  } cases[] = {
      {"exit 3", "#!/bin/sh\necho run >> runs\nexit 3\n", "（退出码 3）"},
      {"SIGSEGV", "#!/bin/sh\necho run >> runs\nkill -SEGV $$\n", "（被信号 11 结束）"},
  };
  writeSetting(keys::同时下载数, "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waiting.clear();
    downloading.clear();
    fs::remove(tmp / "runs");
    {
      std::ofstream(intake::downloaderProgramPath(), std::ios::trunc) << c.program;
    }
    chmod(intake::downloaderProgramPath().c_str(), 0700);
    const std::string h = hash("dies");
    QTreeWidgetItem* row = addDownloading(h);
    row->setText(3, "动作片");
    row->setText(12, "001");
    addWaiting("下一部", hash("next"));
    const std::string line = c.status + std::string(": ") + copyOf(h);

    // The log lines go to a file while the copies run.
    const fs::path errors = run.path() / "stderr";
    const int saved = dup(2);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    intake::onStartDownloadsTimer(&waiting, &downloading);
    EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(0)));
    const bool logged = waitUntil([&] {
      intake::pollDownloaderProgress(&downloading);
      return readFile(errors).find(line) != std::string::npos;
    });
    for (int start = 2; start <= 3; ++start) {  // the mover's restart step, pass after pass
      startDownloaderCopy("D:\\tmpmedia", copyOf(h));
      waitUntil([&] {
        const std::string runs = readFile(tmp / "runs");
        return std::count(runs.begin(), runs.end(), '\n') >= start;
      });
      waitUntil([&] {
        intake::pollDownloaderProgress(&downloading);
        return false;
      }, 300ms);
    }
    dup2(saved, 2);
    close(saved);
    close(file);
    const std::string log = readFile(errors);
    EXPECT_TRUE(logged) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // once for the row
    EXPECT_GT(platform::toInt(cell(0, kDownloadStallColumn)), 3);
    auto stall = [&] { return platform::toInt(cell(0, kDownloadStallColumn)); };
    for (int i = 0; i <= intake::STALL_TICK_LIMIT && stall() <= intake::STALL_TICK_LIMIT; ++i)
      intake::pollDownloaderProgress(&downloading);

    QPlainTextEdit record, logBox;
    intake::WidgetMoverWindow window(&downloading, &record, &logBox);
    EXPECT_EQ(intake::processFinishedDownloads(window, intake::defaultMoverServices()).dropped, 1);
    EXPECT_NE(record.toPlainText().toStdString().find("--- 超时视频 [ " + h + " ]"), std::string::npos);
    EXPECT_EQ(downloading.topLevelItemCount(), 0);
    intake::onStartDownloadsTimer(&waiting, &downloading);
    ASSERT_EQ(downloading.topLevelItemCount(), 1);
    EXPECT_EQ(cell(0, 0), "下一部");
    EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(0)));
  }
}

// Real downloads: copies of plus3.vkx against the loopback server, read through the
// progress reader.
class RealDownloadTest : public DownloadTasksTest {
 protected:
  void SetUp() override {
    DownloadTasksTest::SetUp();
    setenv("VOD_DOWNLOAD_SOURCE", server.url("").c_str(), 1);
    writeSetting(keys::同时下载数, "3");
  }
  // Launches one task through the timer.
  QTreeWidgetItem* launch(const std::string& h, const std::string& sizeMb) {
    auto* row = addDownloading(h, sizeMb);
    intake::onStartDownloadsTimer(&waiting, &downloading);
    return row;
  }
  bool windowShown(const std::string& h, const intake::DownloaderVocabulary& v) {
    return intake::findDownloaderStatusWindow(std::string(v.titleText) + h + ".mp4)", 8).has_value();
  }
  platform::testing::HttpTestServer server;
};

std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

TEST_F(RealDownloadTest, AFileThatFinishes) {
  const std::string h = hash("f");
  const std::string body = payload(200 * 1024);
  server.on("/" + h + ".mp4", platform::testing::ScriptedReply::text(body));
  launch(h, "0.5");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(tmp / (h + ".mp4")); }));
  EXPECT_EQ(readFile(tmp / (h + ".mp4")), body);
  EXPECT_FALSE(fs::exists(tmp / (h + ".mp4.!qd")));
  ASSERT_TRUE(waitUntil([&] {
    intake::pollDownloaderProgress(&downloading);
    return cell(0, kDownloadDoneColumn) == "200KB";
  }));
  EXPECT_EQ(cell(0, kDownloadPercentColumn), "39.06%");  // 200 KB of 0.5 MB
  intake::pollDownloaderProgress(&downloading);
  EXPECT_EQ(cell(0, kDownloadStallColumn), "0");
  EXPECT_EQ(server.requests().at(0).target, "/" + h + ".mp4");
  // It stays until it is ended by name.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(running(copyOf(h)), 1);
  endProcessByName(copyOf(h));
  EXPECT_EQ(running(copyOf(h)), 0);
  EXPECT_FALSE(windowShown(h, intake::chineseDownloaderVocabulary()));
}

TEST_F(RealDownloadTest, ASourceThatSendsNothingStalls) {
  const std::string h = hash("s");
  platform::testing::ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/" + h + ".mp4", mute);
  launch(h, "10");
  ASSERT_TRUE(waitUntil([&] { return windowShown(h, intake::chineseDownloaderVocabulary()); }));
  ASSERT_TRUE(server.waitForRequests(1));
  for (int i = 0; i < 5; ++i) intake::pollDownloaderProgress(&downloading);
  EXPECT_EQ(cell(0, kDownloadDoneColumn), "0KB");
  EXPECT_EQ(cell(0, kDownloadSpeedColumn), "0KB/S");
  EXPECT_EQ(cell(0, kDownloadPercentColumn), "0%");
  EXPECT_EQ(cell(0, kDownloadStallColumn), "5");
  EXPECT_FALSE(fs::exists(tmp / (h + ".mp4")));

  // Once the copy is ended there is no window: the row still launched, that counts too.
  // Its window file goes with it.
  const std::vector<pid_t> pids = platform::findProcessesByName(copyOf(h));
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(fs::exists(windowDir / (std::to_string(pids[0]) + ".win")));
  endProcessByName(copyOf(h));
  EXPECT_FALSE(fs::exists(windowDir / (std::to_string(pids[0]) + ".win")));
  intake::pollDownloaderProgress(&downloading);
  EXPECT_EQ(cell(0, kDownloadStallColumn), "6");
}

// A source that refuses the file: the window says so, while the amount stays 0KB for the
// stall rule.
TEST_F(RealDownloadTest, ARefusedSourceShowsWhyAndStaysAtNothing) {
  struct Case {
    const char* lang;
    const intake::DownloaderVocabulary* vocabulary;
    const char* expected;
  };
  const Case cases[] = {
      {"zh", &intake::chineseDownloaderVocabulary(), "连接失败(HTTP 404)，已下载:0KB，传输速度:0KB/S。"},
      {"en", &intake::englishDownloaderVocabulary(), "Connection failed(HTTP 404), Downloaded:0KB, Speed:0KB/S."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    setenv("VOD_DOWNLOADER_LANG", c.lang, 1);
    const std::string h = hash(std::string("gone") + c.lang);  // no route: 404
    downloading.clear();
    // The copy's stderr is ours: caught in a file while it starts.
    const fs::path errors = tmp.parent_path() / ("stderr-" + std::string(c.lang));
    const int saved = dup(2);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    launch(h, "10");
    dup2(saved, 2);
    close(saved);
    close(file);
    std::string status;
    ASSERT_TRUE(waitUntil([&] {
      auto window = intake::findDownloaderStatusWindow(std::string(c.vocabulary->titleText) + h + ".mp4)", 8);
      status = window ? intake::readWindowText(*window) : std::string();
      return status == c.expected;
    })) << status;
    EXPECT_TRUE(waitUntil([&] { return readFile(errors).find(h + ".mp4: HTTP 404") != std::string::npos; }))
        << readFile(errors);
    for (int i = 0; i < 3; ++i) intake::pollDownloaderProgress(&downloading);
    EXPECT_EQ(cell(0, kDownloadDoneColumn), "0KB");
    EXPECT_EQ(cell(0, kDownloadPercentColumn), "0%");
    EXPECT_EQ(cell(0, kDownloadStallColumn), "3");
    EXPECT_FALSE(fs::exists(tmp / (h + ".mp4")));
    endProcessByName(copyOf(h));
  }
  unsetenv("VOD_DOWNLOADER_LANG");
}

// The source's redirect to another host (the cafe's router, say) is not followed.
TEST_F(RealDownloadTest, ARedirectAwayFromTheSourceIsRefused) {
  platform::testing::HttpTestServer lan("127.0.0.2");
  const std::string h = hash("away");
  lan.on("/" + h + ".mp4", platform::testing::ScriptedReply::text(payload(1024)));
  server.on("/" + h + ".mp4", platform::testing::ScriptedReply::redirect(lan.url("/" + h + ".mp4")));
  launch(h, "1");
  std::string status;
  ASSERT_TRUE(waitUntil([&] {
    auto window = intake::findDownloaderStatusWindow(std::string(intake::chineseDownloaderVocabulary().titleText) + h + ".mp4)", 8);
    status = window ? intake::readWindowText(*window) : std::string();
    return status.starts_with("连接失败(refused");
  })) << status;
  ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= 2; }));  // asked again, refused again
  EXPECT_EQ(lan.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(tmp / (h + ".mp4")));
  endProcessByName(copyOf(h));
}

TEST_F(RealDownloadTest, APartFileIsFinishedAgainstASourceThatIgnoresRanges) {
  // An ended copy left a part; the source answers every request with the whole file and
  // status 200.
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  const std::string body = payload(100 * 1024);
  for (std::size_t part : {body.size() / 2, body.size()}) {
    SCOPED_TRACE(part);
    const std::string h = hash("part");
    server.on("/" + h + ".mp4", platform::testing::ScriptedReply::text(body));
    std::ofstream(tmp / (h + ".mp4.!qd"), std::ios::binary) << body.substr(0, part);
    downloading.clear();
    launch(h, "1");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(tmp / (h + ".mp4")); }));
    EXPECT_EQ(readFile(tmp / (h + ".mp4")), body);
    EXPECT_FALSE(fs::exists(tmp / (h + ".mp4.!qd")));
    endProcessByName(copyOf(h));
  }
  EXPECT_NE(server.requests().at(0).header("Range"), "");  // it asked for the rest first
}

TEST_F(RealDownloadTest, ASecondCopyOfATaskWaitsForTheFirst) {
  // Two copies of one task would write into the same part file.
  const std::string h = hash("twice");
  platform::testing::ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/" + h + ".mp4", mute);
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 0700);
  ASSERT_NE(intake::prepareDownloaderCopy(tmp, copyOf(h)), intake::CopyState::Failed);
  names.insert(copyOf(h));
  startDownloaderCopy("D:\\tmpmedia", copyOf(h));
  ASSERT_TRUE(server.waitForRequests(1));
  const auto first = platform::findProcessesByName(copyOf(h));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_GT(platform::spawnProcess(tmp / copyOf(h), {tmp, {}, false}), 0);  // by another route
  ASSERT_TRUE(waitUntil([&] { return running(copyOf(h)) == 2; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server.requestCount(), 1u);

  // The first one gone, the second takes the task over.
  kill(first[0], SIGKILL);
  EXPECT_TRUE(server.waitForRequests(2));
  EXPECT_EQ(running(copyOf(h)), 1);
}

// Two run directories of one account queue the same title: each has its own copy of one
// name in its own folder. This one's copy starts while the other's runs, reads its own
// window (not the other's failure), and neither a row's end nor the exit ends the other's.
TEST_F(RealDownloadTest, AnotherRunDirectorysCopyOfTheSameNameIsNotThisOnes) {
  const std::string h = hash("both");
  platform::testing::ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/" + h + ".mp4", mute);
  // The other run directory's folder, copy and site (which has no such file: 404).
  platform::testing::HttpTestServer otherSite;
  const fs::path otherTmp = run.path().parent_path() / "other-run" / "drives" / "D" / "tmpmedia";
  fs::create_directories(otherTmp);
  chmod(otherTmp.c_str(), 0700);
  ASSERT_NE(intake::prepareDownloaderCopy(otherTmp, copyOf(h)), intake::CopyState::Failed);
  setenv("VOD_DOWNLOAD_SOURCE", otherSite.url("").c_str(), 1);
  const pid_t other = platform::spawnProcess(otherTmp / copyOf(h), {otherTmp, {}, false});
  setenv("VOD_DOWNLOAD_SOURCE", server.url("").c_str(), 1);
  ASSERT_GT(other, 0);
  struct EndOther {
    pid_t pid;
    ~EndOther() {
      kill(pid, SIGKILL);
      platform::waitForExit(pid);
    }
  } endOther{other};
  const std::string failure = "连接失败(HTTP 404)";
  ASSERT_TRUE(waitUntil([&] {
    auto window = intake::findDownloaderStatusWindow("快播下载器 (" + h + ".mp4)", 8);
    return window && intake::readWindowText(*window).starts_with(failure);
  }));

  launch(h, "10");
  EXPECT_TRUE(intake::isLaunched(downloading.topLevelItem(0)));
  ASSERT_TRUE(waitUntil([&] { return running(copyOf(h)) == 2; })) << "this run directory's copy did not start";
  ASSERT_TRUE(server.waitForRequests(1));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(300ms);
    intake::pollDownloaderProgress(&downloading);
  }
  EXPECT_EQ(cell(0, kDownloadSpeedColumn).find(failure), std::string::npos) << cell(0, kDownloadSpeedColumn);
  EXPECT_EQ(cell(0, kDownloadDoneColumn), "0KB");

  endProcessByName(copyOf(h));
  EXPECT_TRUE(platform::processAlive(other)) << "the row's end ended the other run directory's copy";
  EXPECT_EQ(running(copyOf(h)), 1);
  intake::onDownloadingCheckToggled(&downloading, 0, true);
  ASSERT_TRUE(waitUntil([&] { return running(copyOf(h)) == 2; }));
  intake::endDownloadsForExit(&downloading);
  EXPECT_TRUE(platform::processAlive(other)) << "the exit ended the other run directory's copy";
  EXPECT_EQ(running(copyOf(h)), 1);
}

TEST_F(RealDownloadTest, ASlowSourceShowsProgressInEnglish) {
  setenv("VOD_DOWNLOADER_LANG", "en", 1);
  const std::string h = hash("slow");
  const std::string body = payload(3 * 64 * 1024);
  // Each answer carries one more piece and then breaks off; the downloader asks again
  // for the rest. The server outlives this body: the handler keeps its own copy.
  server.setHandler([body](const platform::testing::RecordedRequest& r) {
    std::size_t from = 0;
    const std::string range = r.header("Range");
    if (range.rfind("bytes=", 0) == 0) from = std::stoul(range.substr(6));
    if (from > body.size()) from = body.size();
    std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    head += "Content-Length: " + std::to_string(body.size() - from) + "\r\n";
    if (from > 0)
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
              std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    platform::testing::ScriptedReply reply;
    reply.raw = head + body.substr(from);
    reply.closeAfter = head.size() + std::min<std::size_t>(64 * 1024, body.size() - from);
    reply.delay = 200ms;
    return reply;
  });
  launch(h, "0.1875");  // 192 KB
  std::set<std::string> seen;
  ASSERT_TRUE(waitUntil([&] {
    intake::pollDownloaderProgress(&downloading);
    seen.insert(cell(0, kDownloadDoneColumn));
    return fs::exists(tmp / (h + ".mp4"));
  }));
  EXPECT_TRUE(seen.count("64KB") == 1 || seen.count("128KB") == 1) << "no amount between start and end";
  EXPECT_EQ(readFile(tmp / (h + ".mp4")), body);
  EXPECT_GE(server.requestCount(), 3u);
  ASSERT_TRUE(waitUntil([&] {
    intake::pollDownloaderProgress(&downloading);
    return cell(0, kDownloadPercentColumn) == "100%";
  }));
  EXPECT_EQ(cell(0, kDownloadDoneColumn), "192KB");
  EXPECT_FALSE(windowShown(h, intake::chineseDownloaderVocabulary()));
}

// The waits between a tick's steps serve the window's events as they come. A thread that
// posts a call and waits for it to run gets answers all through the wait; a wait that
// slept 10 ms between event runs answered it about once per sleep (about 60 in 600 ms).
TEST(WaitWithEvents, ServesEachEventAsItComes) {
  std::mutex m;
  std::condition_variable ran;
  bool waiting = true;
  int answered = 0;
  std::thread poster([&] {
    std::unique_lock lock(m);
    while (waiting) {
      const int before = answered;
      platform::postTo(
          qApp,
          [&] {
            std::lock_guard l(m);
            ++answered;
            ran.notify_all();
          });
      ran.wait(lock, [&] { return answered > before || !waiting; });
    }
  });
  intake::waitWithEvents(600);
  {
    std::lock_guard lock(m);
    waiting = false;
    ran.notify_all();
  }
  poster.join();
  QApplication::processEvents();  // the call posted last
  EXPECT_GT(answered, 300);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

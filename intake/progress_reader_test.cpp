#include "intake/progress_reader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>
#include <QTreeWidget>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "intake/download_tasks.h"
#include "intake/queue_lists.h"

namespace {

using intake::ProgressCells;
using platform::WindowNode;

const auto& zh = intake::chineseDownloaderVocabulary();
const auto& en = intake::englishDownloaderVocabulary();

// The downloader's window: the status line is the eighth window breadth-first.
WindowNode downloaderWindow(const std::string& title, const std::string& status) {
  WindowNode panel{"", {{"", {}}, {"状态:", {}}, {"", {}}, {status, {}}}};
  return WindowNode{title, {{"", {}}, {"file", {}}, panel, {"取消", {}}}};
}

TEST(ProgressCellsTest, OneReadingAsATable) {
  struct Case {
    const char* what;
    ProgressCells before;
    const intake::DownloaderVocabulary* vocabulary;
    const char* text;
    ProgressCells after;
  } cases[] = {
      {"first poll after a restart", {"", "", "50", "", ""}, &zh, "正在连接，已下载:0KB，传输速度:0KB/S。",
       {"0KB", "0KB/S", "50", "0%", "1"}},
      {"the Part's example", {"1MB", "3KB/S", "50", "2%", "0"}, &zh, "正在下载，已下载:12.5MB，传输速度:100KB/S。",
       {"12.5MB", "100KB/S", "50", "25%", "0"}},
      {"counter moves on the cells before the reading", {"0KB", "0KB/S", "50", "0%", "5"}, &zh,
       "正在下载，已下载:12.5MB，传输速度:100KB/S。", {"12.5MB", "100KB/S", "50", "25%", "6"}},
      {"900 polls at 0KB become 901", {"0KB", "0KB/S", "50", "0%", "900"}, &zh,
       "正在连接，已下载:0KB，传输速度:0KB/S。", {"0KB", "0KB/S", "50", "0%", "901"}},
      {"another amount resets the counter", {"12KB", "1KB/S", "50", "0.02%", "900"}, &zh,
       "正在下载，已下载:14KB，传输速度:1KB/S。", {"14KB", "1KB/S", "50", "0.03%", "0"}},
      {"1.5GB of 1024 MB shows 100%", {"1GB", "9KB/S", "1024", "100%", "0"}, &zh,
       "正在下载，已下载:1.5GB，传输速度:9KB/S。", {"1.5GB", "9KB/S", "1024", "100%", "0"}},
      {"exactly the whole file", {"", "", "2", "", ""}, &en, "Downloading,Downloaded:2MB,Speed:0KB/S.",
       {"2MB", "0KB/S", "2", "100%", "1"}},
      {"no separator: defaults and the counter only", {"", "", "50", "", ""}, &zh, "正在连接",
       {"0KB", "0K/S", "50", "0%", "1"}},
      {"two parts: nothing read", {"0KB", "", "50", "", "3"}, &zh, "正在下载，已下载:5MB",
       {"0KB", "0K/S", "50", "0%", "4"}},
      {"four parts: nothing read, so no progress", {"1MB", "1KB/S", "50", "2%", "0"}, &zh,
       "a，已下载:5MB，传输速度:1KB/S，d", {"1MB", "1KB/S", "50", "2%", "1"}},
      {"a failure after part of the file: the amount stands and counts", {"120KB", "0KB/S", "50", "0.23%", "900"},
       &zh, "连接失败(HTTP404)，已下载:120KB，传输速度:0KB/S。", {"120KB", "0KB/S", "50", "0.23%", "901"}},
      {"the same amount while it says it downloads", {"2MB", "5KB/S", "50", "4%", "17"}, &en,
       "Downloading,Downloaded:2MB,Speed:0KB/S.", {"2MB", "0KB/S", "50", "4%", "18"}},
      {"English speed loses every dot", {"0KB", "0KB/S", "1", "0%", "0"}, &en,
       "Downloading,Downloaded:512KB,Speed:12.3KB/S.", {"512KB", "123KB/S", "1", "50%", "1"}},
      {"the Chinese separator means nothing to the English reading", {"", "", "50", "", ""}, &en,
       "正在下载，已下载:12.5MB，传输速度:100KB/S。", {"0KB", "0K/S", "50", "0%", "1"}},
      {"size 0: percent stays", {"1MB", "1KB/S", "0", "7%", "0"}, &zh, "x，已下载:2MB，传输速度:1KB/S",
       {"2MB", "1KB/S", "0", "7%", "0"}},
      {"size not a number: percent stays", {"1MB", "1KB/S", "abc", "7%", "0"}, &zh, "x，已下载:2MB，传输速度:1KB/S",
       {"2MB", "1KB/S", "abc", "7%", "0"}},
      {"amount without a unit: percent stays", {"1MB", "1KB/S", "50", "7%", "0"}, &zh, "x，已下载:2，传输速度:1KB/S",
       {"2", "1KB/S", "50", "7%", "0"}},
      {"a counter that is no number counts as 0", {"0KB", "0KB/S", "50", "0%", "abc"}, &zh, "正在连接",
       {"0KB", "0KB/S", "50", "0%", "1"}},
      {"rounded to two decimals", {"", "", "3", "", ""}, &zh, "x，已下载:1KB，传输速度:1KB/S",
       {"1KB", "1KB/S", "3", "0.03%", "1"}},
  };
  for (const auto& c : cases) {
    ProgressCells cells = c.before;
    intake::applyDownloaderStatus(cells, *c.vocabulary, c.text);
    EXPECT_EQ(cells.done, c.after.done) << c.what;
    EXPECT_EQ(cells.speed, c.after.speed) << c.what;
    EXPECT_EQ(cells.size, c.after.size) << c.what;
    EXPECT_EQ(cells.percent, c.after.percent) << c.what;
    EXPECT_EQ(cells.stall, c.after.stall) << c.what;
  }
}

class ProgressPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setWindowSystem(&windows);
    list.setColumnCount(kDownloadingColumnCount);
  }
  void TearDown() override { platform::setWindowSystem(nullptr); }

  QTreeWidgetItem* row(const std::string& finished, const std::string& sizeMb, bool launched = true) {
    auto* item = new QTreeWidgetItem(&list);
    item->setText(9, QString::fromStdString(sizeMb));
    item->setText(kDownloadFinishedColumn, QString::fromStdString(finished));
    intake::setLaunchedMark(item, launched);
    return item;
  }
  static std::string cell(QTreeWidgetItem* item, int column) { return item->text(column).toStdString(); }

  platform::TreeWindowSystem windows;
  QTreeWidget list;
};

TEST_F(ProgressPollTest, EachRowReadsItsOwnWindowInBothLanguages) {
  windows.tops = {
      {"unrelated", {}},
      downloaderWindow("快播下载器 (aa.rmvb)", "正在下载，已下载: 12.5MB，传输速度:100KB/S。"),
      downloaderWindow("QvodPlayer Installer (bb.mp4)", "Downloading, Downloaded:512KB, Speed:12KB/S."),
  };
  auto* a = row("aa.rmvb", "50");
  auto* b = row("bb.mp4", "1");
  auto* missing = row("cc.mp4", "1");    // no window: the search must not fall back on another row's
  auto* unticked = row("aa.rmvb", "50", false);
  auto* unnamed = row("", "50");
  missing->setText(kDownloadStallColumn, "7");

  intake::pollDownloaderProgress(&list);

  EXPECT_EQ(cell(a, 7), "12.5MB");
  EXPECT_EQ(cell(a, 8), "100KB/S");
  EXPECT_EQ(cell(a, 10), "25%");
  EXPECT_EQ(cell(a, 11), "1");
  EXPECT_EQ(cell(b, 7), "512KB");
  EXPECT_EQ(cell(b, 8), "12KB/S");
  EXPECT_EQ(cell(b, 10), "50%");
  for (auto* r : {missing, unticked, unnamed}) {
    EXPECT_EQ(cell(r, 7), "");
    EXPECT_EQ(cell(r, 10), "");
  }
  EXPECT_EQ(cell(missing, 11), "8");  // no window counts toward the stall
  EXPECT_EQ(cell(unticked, 11), "");
  EXPECT_EQ(cell(unnamed, 11), "");

  // The next poll sees an amount other than 0KB that grew: the counter goes back to 0.
  windows.tops[1] = downloaderWindow("快播下载器 (aa.rmvb)", "正在下载，已下载: 13MB，传输速度:100KB/S。");
  intake::pollDownloaderProgress(&list);
  EXPECT_EQ(cell(a, 11), "0");
}

TEST_F(ProgressPollTest, AStalledDownloadCountsEveryPoll) {
  windows.tops = {downloaderWindow("快播下载器 (aa.rmvb)", "正在连接，已下载:0KB，传输速度:0KB/S。")};
  auto* a = row("aa.rmvb", "50");
  for (int i = 0; i < 901; ++i) intake::pollDownloaderProgress(&list);
  EXPECT_EQ(cell(a, 11), "901");
  windows.tops = {downloaderWindow("快播下载器 (aa.rmvb)", "正在下载，已下载:1KB，传输速度:1KB/S。")};
  intake::pollDownloaderProgress(&list);  // counted on the cells before this reading
  EXPECT_EQ(cell(a, 11), "902");
  windows.tops = {downloaderWindow("快播下载器 (aa.rmvb)", "正在下载，已下载:2KB，传输速度:1KB/S。")};
  intake::pollDownloaderProgress(&list);
  EXPECT_EQ(cell(a, 11), "0");
}

// A copy that cannot run shows no window: each poll counts as a 0KB reading, so that the
// mover drops the row after the stall limit instead of it holding its slot for ever.
TEST_F(ProgressPollTest, ALaunchedRowWithoutAWindowCountsTowardTheStall) {
  auto* never = row("aa.rmvb", "50");  // its copy never showed a window
  auto* gone = row("bb.rmvb", "50");   // its copy came this far, then went
  gone->setText(kDownloadDoneColumn, "12MB");
  gone->setText(kDownloadStallColumn, "0");
  for (int i = 0; i < 901; ++i) intake::pollDownloaderProgress(&list);
  EXPECT_EQ(cell(never, 11), "901");
  EXPECT_EQ(cell(gone, 11), "901");
  EXPECT_EQ(cell(gone, 7), "12MB");
}

// What the copy says when its source fails shows in the row's 速度 cell while it lasts,
// and is logged once per change.
TEST_F(ProgressPollTest, AFailureTheCopyReportsShowsInItsRowOncePerChange) {
  struct Step {
    const char* status;  // the window's status line, Chinese or English
    const char* speed;   // cell 8 after three polls
    int lines;           // failure lines logged over those polls
  };
  const Step steps[] = {
      {"连接失败(HTTP 404)，已下载:0KB，传输速度:0KB/S。", "连接失败(HTTP 404)", 1},
      {"连接失败(HTTP 500)，已下载:0KB，传输速度:0KB/S。", "连接失败(HTTP 500)", 1},
      {"正在下载，已下载:1MB，传输速度:5KB/S。", "5KB/S", 0},
      {"连接失败(HTTP 500)，已下载:1MB，传输速度:0KB/S。", "连接失败(HTTP 500)", 1},
      {"Connection failed(Couldn't connect to server), Downloaded:1MB, Speed:0KB/S.",
       "Connection failed(Couldn't connect to server)", 1},
  };
  auto* r = row("aa.rmvb", "50");
  r->setText(0, "夜航");
  r->setText(1, "yh01");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    const bool english = std::string(step.status).starts_with("C");
    windows.tops = {downloaderWindow(std::string(english ? "QvodPlayer Installer" : "快播下载器") + " (aa.rmvb)",
                                     step.status)};
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) intake::pollDownloaderProgress(&list);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cell(r, kDownloadSpeedColumn), step.speed);
    EXPECT_EQ(r->toolTip(kDownloadSpeedColumn).toStdString(), step.lines ? step.speed : "");
    int lines = 0;
    const std::string line = "夜航→yh01 下载失败: ";
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, step.lines) << log;
    if (step.lines) {
      EXPECT_NE(log.find(std::string("下载失败: ") + step.speed), std::string::npos) << log;
    }
  }
}

TEST_F(ProgressPollTest, StatusWindowIsTheEighthBreadthFirst) {
  // Depth first the eighth would be "d2"; breadth first it is "b3".
  WindowNode top{"快播下载器 (aa.rmvb)",
                 {{"a1", {{"b1", {{"d1", {}}, {"d2", {}}}}, {"b2", {}}}}, {"a2", {{"b3", {}}}}, {"a3", {}},
                  {"a4", {}}, {"a5", {}}}};
  windows.tops = {top};
  auto w = intake::findDownloaderStatusWindow("快播下载器 (aa.rmvb)", 8);
  ASSERT_TRUE(w);
  EXPECT_EQ(intake::readWindowText(*w), "b3");
  auto tenth = intake::findDownloaderStatusWindow("快播下载器 (aa.rmvb)", 10);
  ASSERT_TRUE(tenth);
  EXPECT_EQ(intake::readWindowText(*tenth), "d2");
  EXPECT_FALSE(intake::findDownloaderStatusWindow("快播下载器 (aa.rmvb)", 11));  // fewer descendants
  EXPECT_FALSE(intake::findDownloaderStatusWindow("快播下载器 (bb.rmvb)", 8));
  EXPECT_FALSE(intake::findDownloaderStatusWindow("快播下载器 (AA.rmvb)", 8));  // case counts
}

TEST_F(ProgressPollTest, TitleAndTextAreReadWithTheirLimits) {
  // The title is read up to 253 bytes: a match beyond that is not seen.
  windows.tops = {downloaderWindow(std::string(240, 'x') + "快播下载器 (aa.rmvb)", "s"),
                  downloaderWindow(std::string(230, 'x') + "快播下载器 (bb.rmvb)",
                                   std::string(250, 'y') + "正在下载")};
  EXPECT_FALSE(intake::findDownloaderStatusWindow("快播下载器 (aa.rmvb)", 8));
  auto w = intake::findDownloaderStatusWindow("快播下载器 (bb.rmvb)", 8);
  ASSERT_TRUE(w);
  EXPECT_EQ(intake::readWindowText(*w), std::string(250, 'y') + "正在");  // 254 bytes, no half character
}

// A window system whose reading waits until the test lets it go (bounded), noting the
// thread it ran on.
struct HeldWindows : platform::TreeWindowSystem {
  std::unique_ptr<platform::WindowSystem> snapshot() override {
    std::unique_lock lock(m);
    readOn = std::this_thread::get_id();
    released.wait_for(lock, std::chrono::seconds(10), [this] { return go; });
    return TreeWindowSystem::snapshot();
  }
  void release() {
    std::lock_guard lock(m);
    go = true;
    released.notify_all();
  }
  std::mutex m;
  std::condition_variable released;
  bool go = false;
  std::thread::id readOn;
};

// The poll timer does not read the window folder on the window's thread: a reading that
// hangs (a folder on a busy disk) leaves the thread free, and the rows get its result
// once it is done.
TEST_F(ProgressPollTest, TheTimerReadsTheWindowsOffTheWindowsThread) {
  HeldWindows held;
  held.tops = {downloaderWindow("快播下载器 (aa.rmvb)", "正在下载，已下载:12.5MB，传输速度:100KB/S。")};
  platform::setWindowSystem(&held);
  auto* a = row("aa.rmvb", "50");
  const auto start = std::chrono::steady_clock::now();
  intake::onProgressPollTimer(&list);
  intake::onProgressPollTimer(&list);  // while the first reading is under way: nothing
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(cell(a, 7), "");
  held.release();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cell(a, 7).empty() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(cell(a, 7), "12.5MB");
  EXPECT_EQ(cell(a, 11), "1");  // one poll, not two
  EXPECT_NE(held.readOn, std::this_thread::get_id());
  QThreadPool::globalInstance()->waitForDone();
  platform::setWindowSystem(&windows);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The road of one movie through the real program parts: the resource site and file
// source on loopback, the collection, global downloading with real downloader
// processes, the mover, and vodstream serving the stored files to curl and ffprobe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/road.h"
#include "platform/http/http.h"
#include "catalogue/resource_site.h"
#include "catalogue/list_threads.h"
#include "catalogue/detail_window.h"
#include "intake/download_tasks.h"
#include "intake/downloader/status_text.h"
#include "intake/global_download.h"
#include "intake/media_info.h"
#include "intake/mover.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/process/process.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_directory.h"
#include "config/app_state.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"
#include "platform/testing/qt_app.h"
#include "platform/ui/timers.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using platform::testing::app;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves the window's events until `done` holds or the limit has passed.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::string cell(QTreeWidget* list, int row, int column) {
  QTreeWidgetItem* item = list->topLevelItem(row);
  return item ? item->text(column).toStdString() : std::string();
}

QueueCells rowOf(QTreeWidget* list, int row) { return rowCells(list->topLevelItem(row)); }

// Every row of a query, every field as text.
std::vector<QueueCells> rowsOf(platform::db::Connection* db, platform::db::Sql sql,
                               const platform::db::Params& params = {}) {
  std::vector<QueueCells> rows;
  if (!db) return rows;
  for (auto rs = db->query(sql, params); rs && !rs->eof(); rs->next()) {
    QueueCells r;
    for (int i = 0; i < rs->fieldCount(); ++i) r.push_back(rs->text(i));
    rows.push_back(r);
  }
  return rows;
}

std::vector<QueueCells> queueTable(platform::db::Sql sql) {
  auto queue = openQueueDatabase();
  auto rows = rowsOf(queue.get(), sql);
  closeDatabase(queue);
  return rows;
}

// The library's movlist rows by column name, oldest first.
std::vector<std::map<std::string, std::string>> libraryRows() {
  std::vector<std::map<std::string, std::string>> rows;
  auto library = openLibraryDatabase();
  if (!library) return rows;
  for (auto rs = library->query("SELECT * FROM movlist ORDER BY MovId"); rs && !rs->eof(); rs->next()) {
    std::map<std::string, std::string> r;
    for (int i = 0; i < rs->fieldCount(); ++i) r[rs->fieldName(i)] = rs->text(i);
    rows.push_back(r);
  }
  closeDatabase(library);
  return rows;
}

std::string movieTypeId(const std::string& typeName) {
  auto library = openLibraryDatabase();
  auto rows = rowsOf(library.get(), "SELECT movtype FROM movtype WHERE typename = ?", {typeName});
  closeDatabase(library);
  return rows.empty() ? std::string() : rows[0][0];
}

bool acceptsConnections(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Starts a program with extra environment entries, stdio on /dev/null; it ends with the test.
pid_t startWithEnvironment(const fs::path& program, const std::vector<std::string>& extraEnv) {
  platform::testing::ChildOptions options;
  options.env = extraEnv;
  options.stdinFile = options.stdoutFile = options.stderrFile = "/dev/null";
  return platform::testing::startChild(program, {}, options);
}

// Waits for a child to end; its exit code, or -1 when it did not end in time.
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// curl's view of one request: the response head and the body.
struct CurlResult {
  std::string head;
  std::string body;
  std::string status() const { return head.substr(0, head.find("\r\n")); }
};
CurlResult curlGet(const fs::path& work, const std::string& url, const std::vector<std::string>& extra = {}) {
  const fs::path out = work / "curl.body";
  fs::remove(out);
  std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "-D", "-", "-o", out.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  CurlResult r;
  r.head = e2e::runCapture(argv);
  r.body = readFile(out);
  return r;
}

// A gate that holds the file source's answer to a resumed request until opened.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait_for(l, 60s, [this] { return open; });
  }
};

// Config.ini with every value in double quotes, as administrators and Windows tools
// write it: the profile calls read each without its quotes.
void quoteEveryValue(const fs::path& config) {
  const std::string bytes = readFile(config);
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(pos, end - pos);
    pos = end;
    std::string ending;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      ending.insert(ending.begin(), line.back());
      line.pop_back();
    }
    if (const std::size_t eq = line.find('='); eq != std::string::npos && !line.starts_with("["))
      line = line.substr(0, eq + 1) + '"' + line.substr(eq + 1) + '"';
    out += line + ending;
  }
  std::ofstream(config, std::ios::binary | std::ios::trunc) << out;
}

// The parameter: every value of Config.ini stands in double quotes.
class RoadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    app();
    for (const char* tool : {"ffmpeg", "ffprobe", "curl"})
      ASSERT_TRUE(e2e::haveProgram(tool)) << tool << " is needed (scripts/bootstrap installs it)";
    for (const char* file : {"plus3.vkx", "vodstream", "无图.jpg"})
      ASSERT_TRUE(run.copyFromBuild(file)) << file << " is not in the build's run directory";
    std::filesystem::create_directories(run.file("网站目录"));
    work = run.path().parent_path();
    setenv("VOD_WINDOW_DIR", (work / "windows").c_str(), 1);
    unsetenv("VOD_DOWNLOADER_LANG");

    clock.onSleep([](std::int64_t ms) {
      if (ms >= 1000) std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
    });
    road = e2e::makeRoad(std::to_string(getpid()), work / "source");
    // Episode 1 comes in two parts: the first 100 KB, then, once the test has seen that
    // progress, the rest on the downloader's resumed request. Episode 2 comes whole.
    site = std::make_unique<e2e::RoadSite>(road, [this](std::size_t index, std::int64_t offset) -> std::int64_t {
      if (index != 0) return 0;
      if (offset == 0) return kFirstPart;
      gate.wait();
      return 0;
    });
    site->writeSettings(false);
    if (GetParam()) {
      quoteEveryValue(run.file("Config.ini"));
      ASSERT_NE(readFile(run.file("Config.ini")).find(platform::utf8ToGbk("电影存储盘符=\"D\"")), std::string::npos);
    }
    setenv("VOD_DOWNLOAD_SOURCE", site->fileSource().c_str(), 1);
    window = std::make_unique<MainWindow>();
  }

  void TearDown() override {
    gate.release();
    if (vodstream > 0) {
      ::kill(vodstream, SIGKILL);
      waitForExit(vodstream, 5s);
    }
    if (window) platform::setTimerPeriod(window->时钟2监控是否下载完, 0);
    intake::stopMover();
    stopAutoCollectThread();
    window.reset();
    // Copies a failed stage left running: ended by their pids (the names are this run's own).
    for (const e2e::RoadFile& f : road.files)
      for (pid_t pid : platform::findProcessesByName(f.copyName())) ::kill(pid, SIGKILL);
    platform::reapChildren();
    site.reset();
    unsetenv("VOD_DOWNLOAD_SOURCE");
    unsetenv("VOD_WINDOW_DIR");
  }

  fs::path titleFolder() const { return run.drive('D') / "Movie" / platform::u8path(road.category) / platform::u8path(road.title); }
  fs::path tmpFolder() const { return run.drive('D') / "tmpmedia"; }
  // The waiting row the collection makes for episode i.
  QueueCells waitingRow(std::size_t i) const {
    const e2e::RoadFile& f = road.files[i];
    const std::string number = "00" + f.label;
    return {road.title, f.baseName(), number,       road.category, road.regionGroup, road.serial,
            road.year,  f.sizeMb(),   number,       f.copyName(),  f.finishedName(),  f.extension()};
  }
  bool copyRunning(std::size_t i) const { return platform::anyProcessNamed(road.files[i].copyName()); }

  static constexpr std::int64_t kFirstPart = 100 * 1024;

  platform::testing::TempRunDirectory run;
  // The system's waits run on a fake clock: short ones (the start tick's 100 ms) cost
  // nothing, long ones (the mover's settling pauses) a tenth of their time, so the
  // timers still fire while a pass is in the middle of a row.
  platform::FakeClock clock{{2026, 3, 5, 14, 7, 9, 4}};
  platform::ScopedClock scopedClock{clock};
  fs::path work;
  e2e::Road road;
  Gate gate;
  std::unique_ptr<e2e::RoadSite> site;
  std::unique_ptr<MainWindow> window;
  pid_t vodstream = -1;
};

TEST_P(RoadTest, OneTitleFromTheResourceSiteToThePlayer) {
  MainWindow& w = *window;
  const std::string& title = road.title;
  const fs::path folder = titleFolder();

  // ---- 1. The site and the file source answer on loopback, with real movies.
  {
    SCOPED_TRACE("stage 1: site and file source");
    for (std::size_t i = 0; i < road.files.size(); ++i) {
      int rc = -1;
      const std::string d = e2e::runCapture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                             "default=noprint_wrappers=1:nokey=1",
                                             (work / "source" / ("episode" + road.files[i].label + ".mp4")).string()},
                                            &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_NEAR(std::atof(d.c_str()), 2.0 + static_cast<double>(i), 0.2);
      ASSERT_GT(static_cast<std::int64_t>(road.files[i].bytes.size()), 2 * kFirstPart);
    }
    EXPECT_TRUE(curlGet(work, site->fileSource() + "/" + road.files[1].finishedName()).body == road.files[1].bytes);
    site->server().clearRequests();
  }

  // ---- 2. The collection queues the title's two episodes.
  {
    SCOPED_TRACE("stage 2: collection");
    w.按钮1自动加队列->click();
    ASSERT_TRUE(pumpUntil(
        [&] { return !autoCollectRunning && w.编辑框日志->toPlainText().contains(QString::fromUtf8("队列加载完毕")); },
        60s))
        << w.编辑框日志->toPlainText().toStdString();

    // One request per category, in priority order (all equal: 综艺片 first, 动作片 last).
    const std::vector<std::string> order{"35", "38", "37", "36", "29", "34", "33", "32", "31", "30", "28", "27"};
    const auto requests = site->collectionRequests();
    ASSERT_EQ(requests.size(), order.size());
    const std::regex form("/collect\\.asp\\?tid=(\\d+)&id=[0-9a-fA-F]{32}&page=1");
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(requests[i].target, m, form)) << requests[i].target;
      EXPECT_EQ(m[1].str(), order[i]);
    }

    ASSERT_EQ(w.超级列表框等待下载->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(rowOf(w.超级列表框等待下载, i), waitingRow(i)) << "waiting row " << i;
      EXPECT_FALSE(w.超级列表框等待下载->topLevelItem(i)->icon(0).isNull());
    }
    EXPECT_EQ(queueTable("SELECT * FROM dengdai ORDER BY rowid"), (std::vector<QueueCells>{waitingRow(0), waitingRow(1)}));
    EXPECT_EQ(w.超级列表框优先级->topLevelItemCount(), 0);  // every turn taken
    const std::string log = w.编辑框日志->toPlainText().toStdString();
    EXPECT_TRUE(std::regex_search(log, std::regex("^\\S+ 正在加载队列\\.\\.\\.\n\\S+ 队列加载完毕"))) << log;

    // The info file and the placeholder poster in the title folder on drive D.
    const fs::path ini = folder / "jyr.ini";
    ASSERT_TRUE(fs::is_regular_file(ini)) << ini;
    const std::map<std::string, std::string> info{
        {"主演", road.actors}, {"地区", road.regionGroup}, {"类型", road.category}, {"上映", road.year},
        {"TVB", "0"},          {"连载", "1"},              {"导演", road.director},
        {"简介", platform::replaceAll(road.synopsis, "\n", "")}};
    for (const auto& [key, value] : info) EXPECT_EQ(platform::readProfileString(ini, "MovInfo", key, "(none)"), value) << key;
    EXPECT_FALSE(platform::readProfileValue(ini, "MovInfo", "图片地址").has_value());
    EXPECT_EQ(readFile(folder / "jyr.jpg"), readFile(run.file("无图.jpg")));
  }

  // ---- 3. Global downloading starts the downloader copies; progress shows in the list.
  {
    SCOPED_TRACE("stage 3: global downloading");
    w.toolbarButton(0)->trigger();  // "开始"
    EXPECT_EQ(w.状态条1->currentMessage().toStdString(), intake::kDownloadStartedStatus);
    EXPECT_EQ(w.编辑框日志->toPlainText().trimmed().toStdString(),
              platform::replaceAll(intake::kManualQueueHint, "\r\n", ""));
    EXPECT_EQ(platform::timerPeriod(w.时钟1开启下载), intake::kStartDownloadsPeriod);
    EXPECT_EQ(platform::timerPeriod(w.时钟取进度速度), intake::kProgressPollPeriod);
    EXPECT_EQ(platform::timerPeriod(w.时钟2监控是否下载完), intake::kDoneMonitorPeriod);
    EXPECT_EQ(platform::timerPeriod(w.时钟时间段控制下载), intake::kTimeWindowPeriod);
    EXPECT_EQ(platform::timerPeriod(w.时钟1全自动下载), 0);
    EXPECT_TRUE(downloadRunning);

    // Short periods; the mover is held back until the progress has been seen. The held
    // episode's amount stands, which its stall counter counts.
    platform::setTimerPeriod(w.时钟1开启下载, 250);
    platform::setTimerPeriod(w.时钟取进度速度, 200);
    platform::setTimerPeriod(w.时钟2监控是否下载完, 0);
    QTreeWidget* list = w.超级列表框正在下载;
    const std::string whole1 = downloader::amountText(static_cast<std::int64_t>(road.files[1].bytes.size()));
    ASSERT_TRUE(pumpUntil(
        [&] {
          return list->topLevelItemCount() == 2 && intake::isLaunched(list->topLevelItem(0)) &&
                 intake::isLaunched(list->topLevelItem(1)) && copyRunning(0) && copyRunning(1) &&
                 cell(list, 0, 7) == "100KB" && !cell(list, 0, 11).empty() && cell(list, 1, 7) == whole1 &&
                 site->fileRequests(0).size() == 2;
        },
        60s))
        << "rows " << list->topLevelItemCount() << ", episode 1 at \"" << cell(list, 0, 7) << "\", episode 2 at \""
        << cell(list, 1, 7) << "\"";

    EXPECT_EQ(w.超级列表框等待下载->topLevelItemCount(), 0);
    EXPECT_TRUE(queueTable("SELECT * FROM dengdai").empty());
    // The downloading rows: waiting cells 0-6, size in 9, label to extension in 12-15.
    std::vector<QueueCells> expected;
    for (std::size_t i = 0; i < 2; ++i) {
      const QueueCells wr = waitingRow(i);
      expected.push_back({wr[0], wr[1], wr[2], wr[3], wr[4], wr[5], wr[6], "", "", wr[7], "", "", wr[8], wr[9],
                          wr[10], wr[11]});
      QueueCells shown = rowOf(list, static_cast<int>(i));
      for (int c : {7, 8, 10, 11}) shown[c].clear();
      EXPECT_EQ(shown, expected.back()) << "downloading row " << i;
    }
    // The table keeps the progress cells empty.
    EXPECT_EQ(queueTable("SELECT * FROM zhengzaixiazai ORDER BY rowid"), expected);

    // Episode 1 stands at 100 KB: a percentage between 0 and 100, a speed, the partial
    // file in the temporary folder, and the downloader asking for the rest.
    const std::string percent = cell(list, 0, 10);
    ASSERT_FALSE(percent.empty());
    EXPECT_EQ(percent.back(), '%');
    EXPECT_GT(platform::toNumber(percent), 0.0);
    EXPECT_LT(platform::toNumber(percent), 100.0);
    EXPECT_TRUE(platform::contains(cell(list, 0, 8), "/S")) << cell(list, 0, 8);
    EXPECT_EQ(fs::file_size(tmpFolder() / (road.files[0].finishedName() + ".!qd")), static_cast<std::uintmax_t>(kFirstPart));
    EXPECT_FALSE(fs::exists(tmpFolder() / road.files[0].finishedName()));
    const auto asked = site->fileRequests(0);
    EXPECT_EQ(asked[0].header("Range"), "");
    EXPECT_EQ(asked[1].header("Range"), "bytes=" + std::to_string(kFirstPart) + "-");
    // Episode 2 is whole; both copies are byte copies of the downloader in the folder.
    EXPECT_EQ(readFile(tmpFolder() / road.files[1].finishedName()), road.files[1].bytes);
    for (const e2e::RoadFile& f : road.files)
      EXPECT_EQ(readFile(tmpFolder() / f.copyName()), readFile(run.file("plus3.vkx"))) << f.copyName();

    gate.release();
    const std::string whole0 = downloader::amountText(static_cast<std::int64_t>(road.files[0].bytes.size()));
    ASSERT_TRUE(pumpUntil([&] { return cell(list, 0, 7) == whole0; }, 30s)) << cell(list, 0, 7);
    EXPECT_EQ(readFile(tmpFolder() / road.files[0].finishedName()), road.files[0].bytes);
  }

  // ---- 4. The mover stores both files on drive D and records them.
  std::vector<std::map<std::string, std::string>> movies;
  {
    SCOPED_TRACE("stage 4: mover");
    platform::setTimerPeriod(w.时钟2监控是否下载完, 300);
    QTreeWidget* list = w.超级列表框正在下载;
    ASSERT_TRUE(pumpUntil(
        [&] { return list->topLevelItemCount() == 0 && !intake::moverPassRunning() && !moverBusy; }, 120s))
        << "rows left " << list->topLevelItemCount() << "; log: " << w.编辑框日志->toPlainText().toStdString();

    for (std::size_t i = 0; i < 2; ++i) {
      const fs::path stored = folder / ("00" + road.files[i].label + ".mp4");
      EXPECT_EQ(readFile(stored), road.files[i].bytes) << stored;
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "jyr.ini"));
    EXPECT_EQ(readFile(folder / "jyr.jpg"), readFile(run.file("无图.jpg")));
    EXPECT_EQ(readFile(run.file("网站目录/movjpg/" + title + ".jpg")), readFile(run.file("无图.jpg")));

    // The tasks are gone: table rows, copies, their processes, finished and partial files.
    EXPECT_TRUE(queueTable("SELECT * FROM zhengzaixiazai").empty());
    for (std::size_t i = 0; i < 2; ++i) {
      const e2e::RoadFile& f = road.files[i];
      EXPECT_FALSE(copyRunning(i)) << f.copyName();
      for (const std::string& name : {f.copyName(), f.finishedName(), f.finishedName() + ".!qd"})
        EXPECT_FALSE(fs::exists(tmpFolder() / name)) << name;
    }

    movies = libraryRows();
    ASSERT_EQ(movies.size(), 2u);
    const std::string seriesType = movieTypeId(road.category);
    ASSERT_FALSE(seriesType.empty());
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE("movlist row " + std::to_string(i));
      const e2e::RoadFile& f = road.files[i];
      const std::string label = "00" + f.label;
      auto& m = movies[i];
      const std::map<std::string, std::string> want{
          {"MovId", std::to_string(i + 1)},
          {"movName", title},
          {"movNo", f.label},
          {"movType", seriesType},
          {"movJJ", platform::replaceAll(road.synopsis, "\n", "")},
          {"movZY", road.actors},
          {"movJpg", title + ".jpg"},
          {"movSY", road.year},
          {"movWhere", "2"},
          {"movTvb", "0"},
          {"movLzai", "1"},
          {"movServer", "1"},
          {"filePath", "D:\\Movie\\" + road.category + "\\" + title + "\\" + label + ".mp4"},
          {"fileName", label},
          {"fileType", "mp4"},
          {"click", "0"},
          {"notAotoDel", "0"},
          {"movTJ", "1"},
          {"moverr", "0"},
          {"movpinyin", "xhmy"},
          {"movTSDel", "0"},
          {"movqxd", "bq"},  // 360 lines
      };
      for (const auto& [column, value] : want) EXPECT_EQ(m[column], value) << column;
      const MediaValues media = readMediaInfoFile(work / "source" / ("episode" + f.label + ".mp4"));
      EXPECT_NE(media.duration, "0:00:00");
      EXPECT_EQ(m["movTime"], media.duration);
      EXPECT_EQ(m["fileAvgBitRate"], std::to_string(media.bitRate));
      EXPECT_GT(media.bitRate, 0);
      EXPECT_TRUE(std::regex_match(m["updateTime"], std::regex("2026-3-5 \\d{1,2}:\\d\\d:\\d\\d"))) << m["updateTime"];
    }
    // Both episodes belong to one title: its first row carries the newest stamp.
    EXPECT_EQ(movies[0]["updateTime"], movies[1]["updateTime"]);
    EXPECT_EQ(movies[0]["TJdateTime"], movies[1]["updateTime"]);

    // The download record: in finishing order in the file (GBK, appended), newest first in the box.
    const std::string line = "\\[2026年3月5日[^\\]]*\\]" + title + "→" + title + "0%1 下载已完成\r\n";
    const std::string record = platform::gbkToUtf8(readFile(run.file("下载记录.txt")));
    EXPECT_TRUE(std::regex_match(record, std::regex(platform::replaceAll(line, "%1", "1") +
                                                    platform::replaceAll(line, "%1", "2"))))
        << record;
    const QStringList box = w.编辑框下载记录->toPlainText().split(QChar('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(box.size(), 2) << w.编辑框下载记录->toPlainText().toStdString();
    for (int i = 0; i < 2; ++i) {  // newest first
      const std::string shown = box[i].toStdString() + "\r\n";
      EXPECT_TRUE(std::regex_match(shown, std::regex(platform::replaceAll(line, "%1", std::to_string(2 - i)))))
          << shown;
    }

    w.toolbarButton(2)->trigger();  // "停止"
    EXPECT_EQ(w.状态条1->currentMessage().toStdString(), intake::kDownloadStoppedStatus);
    for (QTimer* t : {w.时钟1开启下载, w.时钟取进度速度, w.时钟2监控是否下载完, w.时钟1全自动下载, w.时钟时间段控制下载})
      EXPECT_EQ(platform::timerPeriod(t), 0) << t->objectName().toStdString();
    EXPECT_FALSE(downloadRunning);
  }

  // ---- 5. vodstream, started from the run directory, serves the stored files.
  {
    SCOPED_TRACE("stage 5: vodstream");
    const platform::testing::ReservedPort port;
    ASSERT_NE(port.number(), 0);
    const fs::path temp = work / "vodstream-temp";
    fs::create_directories(temp);
    // No runtime folder: its single-instance lock lies in this run directory, so the
    // roads running in parallel keep apart.
    vodstream = startWithEnvironment(run.file("vodstream"), {"VODSTREAM_PORT=" + std::to_string(port),
                                                             "TEMP=" + temp.string(), "XDG_RUNTIME_DIR="});
    ASSERT_GT(vodstream, 0);
    ASSERT_TRUE(pumpUntil([&] { return acceptsConnections(port); }, 15s)) << "vodstream does not listen";
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/?progid=";

    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE("episode " + road.files[i].label);
      const std::string& bytes = road.files[i].bytes;
      const std::string size = std::to_string(bytes.size());
      // The play address the web site builds: the library's path, in GBK, as it stands.
      const std::string url = base + platform::utf8ToGbk(movies[i]["filePath"]);
      CurlResult whole = curlGet(work, url);
      EXPECT_EQ(whole.status(), "HTTP/1.1 200 OK") << whole.head;
      EXPECT_NE(whole.head.find("Content-Length: " + size + "\r\n"), std::string::npos) << whole.head;
      EXPECT_NE(whole.head.find("Accept-Ranges: bytes\r\n"), std::string::npos) << whole.head;
      EXPECT_TRUE(whole.body == bytes) << "whole body of " << whole.body.size() << " bytes";

      CurlResult part = curlGet(work, url, {"-r", "1000-4999"});
      EXPECT_EQ(part.status(), "HTTP/1.1 206 Partial Content") << part.head;
      EXPECT_NE(part.head.find("Content-Range: bytes 1000-4999/" + size + "\r\n"), std::string::npos) << part.head;
      EXPECT_TRUE(part.body == bytes.substr(1000, 4000)) << "range body of " << part.body.size() << " bytes";

      CurlResult tail = curlGet(work, url, {"-r", std::to_string(bytes.size() - 100) + "-"});
      EXPECT_EQ(tail.status(), "HTTP/1.1 206 Partial Content") << tail.head;
      EXPECT_TRUE(tail.body == bytes.substr(bytes.size() - 100));

      // ffprobe percent-encodes every byte outside printable ASCII and the backslash,
      // which the server does not decode (players send the path's bytes as they are).
      // It reads the stored file through a hard link of ASCII name beside the titles,
      // by the slash form of the path. The index of these files sits at their end, so
      // the probe has to ask for ranges.
      const std::string link = "e2e-" + std::to_string(getpid()) + "-" + road.files[i].label + ".mp4";
      fs::create_hard_link(folder / ("00" + road.files[i].label + ".mp4"), run.drive('D') / "Movie" / link);
      int rc = -1;
      const std::string probed =
          e2e::runCapture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                           "default=noprint_wrappers=1:nokey=1", base + "D:/Movie/" + link},
                          &rc);
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(std::atof(probed.c_str()), 2.0 + static_cast<double>(i), 0.2) << probed;
    }
    // A path outside the storage folders is not served.
    EXPECT_EQ(curlGet(work, base + "D:\\tmpmedia\\x.mp4").status(), "HTTP/1.1 404 Not Found");

    ::kill(vodstream, SIGTERM);
    EXPECT_EQ(waitForExit(vodstream, 20s), 0);
    vodstream = -1;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, RoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("QuotedValues") : std::string("PlainValues");
                         });

// The demo's site as the main window browses it: a category of more than one page, a
// region, searches by title, actor and a keyword with a blank, and a title's play list
// whose files the site serves.
TEST(DemoSite, AnswersBrowsingPagingSearchAndPlayLists) {
  app();
  platform::testing::TempRunDirectory run;
  e2e::Road road;
  for (int i = 0; i < 2; ++i) {
    e2e::RoadFile f;
    f.label = std::to_string(i + 1);
    f.hash = "ROADHASH" + f.label;
    f.fileName = road.title + "0" + f.label + ".mp4";
    f.bytes = std::string(3000 + i, static_cast<char>('a' + i));
    road.files.push_back(f);
  }
  e2e::RoadSite site(road, {}, run.file("work"));
  site.writeSettings(false);
  platform::Clock& clock = platform::currentClock();
  const auto page = [&](catalogue::ListKind kind, int id, std::int64_t n, std::string_view keyword = {}) {
    const std::string address =
        kind == catalogue::ListKind::Search ? catalogue::searchRequestFromSettings(keyword, id, n)
        : catalogue::listRequestFromSettings(kind == catalogue::ListKind::Region ? keys::地区列表路径 : keys::分类列表路径, id,
                                             n, clock);
    return catalogue::listPageUpdate(kind, catalogue::fetchResourceReply(address, 20s), n, id);
  };
  const auto titles = [](const catalogue::ListPageUpdate& u) {
    std::vector<std::string> out;
    for (const auto& row : u.rows) out.push_back(row[1]);
    return out;
  };

  // 动作片: 45 titles over two pages.
  const auto first = page(catalogue::ListKind::Category, 27, 1), second = page(catalogue::ListKind::Category, 27, 2);
  EXPECT_EQ(first.rows.size(), 40u);
  EXPECT_EQ(second.rows.size(), 5u);
  EXPECT_EQ(first.totalPages, 2);
  EXPECT_EQ(first.statusText, "[动作片]共有45部，每页显示40部，共分2页，当前第1页");
  // The road's title under 连续剧 and under its region 香港, with its play list.
  const auto series = page(catalogue::ListKind::Category, 36, 1);
  ASSERT_FALSE(series.rows.empty());
  EXPECT_EQ(series.rows[0][1], road.publishedTitle);
  EXPECT_EQ(series.rows[0][12], road.playList());
  const auto hongKong = page(catalogue::ListKind::Region, 101, 1);
  const std::vector<std::string> inHongKong = titles(hongKong);
  EXPECT_NE(std::find(inHongKong.begin(), inHongKong.end(), road.publishedTitle), inHongKong.end());
  EXPECT_EQ(hongKong.statusText->rfind("[香港地区]共有", 0), 0u);
  // Every category and region lists something; 音乐MV is read from the site's "MTV".
  for (int id = 27; id <= 38; ++id) EXPECT_FALSE(page(catalogue::ListKind::Category, id, 1).rows.empty()) << id;
  for (int id = 100; id <= 106; ++id) EXPECT_FALSE(page(catalogue::ListKind::Region, id, 1).rows.empty()) << id;
  EXPECT_EQ(page(catalogue::ListKind::Category, 37, 1).rows.at(0)[2], "音乐MV");

  // Searches: by title, by actor, a keyword with a blank (the actors' field), and none.
  const auto byTitle = page(catalogue::ListKind::Search, 0, 1, "星河");
  EXPECT_GE(byTitle.rows.size(), 12u);
  for (const std::string& t : titles(byTitle)) EXPECT_NE(t.find("星河"), std::string::npos) << t;
  EXPECT_EQ(byTitle.statusText->rfind("[搜索的影片]共有", 0), 0u);
  EXPECT_FALSE(page(catalogue::ListKind::Search, 1, 1, "林青").rows.empty());
  EXPECT_FALSE(page(catalogue::ListKind::Search, 1, 1, "林青 苏晴").rows.empty());
  EXPECT_FALSE(page(catalogue::ListKind::Search, 2, 1, "陈远").rows.empty());
  const auto none = page(catalogue::ListKind::Search, 0, 1, "没有这部");
  EXPECT_TRUE(none.rows.empty());

  // A browsing title's play list: its file comes from the file source.
  const auto& row = first.rows.at(0);
  const auto entries = catalogue::loadPlayAddressRows(row[1], row[2], row[12]);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].extension, "mp4");
  EXPECT_EQ(platform::httpGet(site.fileSource() + "/" + entries[0].hash + ".mp4", 20s), road.files[0].bytes);
  const auto serial = page(catalogue::ListKind::Category, 36, 1).rows.at(1);
  EXPECT_EQ(catalogue::loadPlayAddressRows(serial[1], serial[2], serial[12]).size(), 2u);
}

}  // namespace

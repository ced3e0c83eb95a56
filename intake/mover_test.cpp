#include "intake/mover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "intake/download_tasks.h"
#include "intake/movie_record.h"
#include "intake/queue_lists.h"
#include "intake/storage_drives.h"
#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/process/process.h"
#include "platform/process/windows.h"
#include "platform/testing/counting_process_table.h"
#include "platform/testing/fake_disks.h"
#include "platform/testing/run_directory.h"
#include "config/app_state.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using namespace intake;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string utf8(const std::string& gbk) { return platform::gbkToUtf8(gbk); }

// ---------------------------------------------------------------------------------

TEST(DownloadRecordLine, ExactTexts) {
  const platform::LocalDateTime t{2011, 9, 18, 13, 5, 7, 0};
  EXPECT_EQ(downloadRecordLine(platform::localTimeText(t), "夜航", "yh01"),
            "[2011年9月18日13时5分7秒]夜航→yh01 下载已完成\r\n");
  const platform::LocalDateTime midnight{2011, 9, 18, 0, 0, 0, 0};
  EXPECT_EQ(droppedTaskLine(platform::localTimeText(midnight), "yh02"),
            "[2011年9月18日]--- 超时视频 [ yh02 ] ---被删除！等候下次自动加载下载\r\n");
}

// ---------------------------------------------------------------------------------

class FakeDisks : public platform::testing::FakeDisks {
 public:
  std::optional<platform::DiskSpace> space(char letter) override {
    if (freeBytes.count(letter)) return platform::DiskSpace{std::uint64_t{500} << 30, freeBytes[letter]};
    return platform::DiskSpace{std::uint64_t{500} << 30, freeGb.count(letter) ? freeGb[letter] << 30 : 0};
  }
  std::map<char, std::uint64_t> freeGb{{'D', 100}};
  std::map<char, std::uint64_t> freeBytes;  // where given, in place of freeGb
};

struct Task {
  std::string title, base, category, episode, ext;
  std::string sizeMb{};  // 大小(MB); the fixture's files are then of that size
  std::string hash() const { return "h" + base; }
  std::string finishedName() const { return hash() + "." + (ext.empty() ? "mp4" : ext); }
  std::string copyName() const { return finishedName() + "_" + hash() + ".exe"; }
  QueueCells cells(const std::string& stall = "0") const {
    QueueCells c(kDownloadingColumnCount);
    c[0] = title;
    c[1] = base;
    c[2] = "1";
    c[3] = category;
    c[kDownloadSizeColumn] = sizeMb;
    c[kDownloadStallColumn] = stall;
    c[12] = episode;
    c[kDownloadCopyColumn] = copyName();
    c[kDownloadFinishedColumn] = finishedName();
    c[15] = ext;
    return c;
  }
  // The finished file: "movie <base>", filled up to the queue's size when it has one.
  std::string content() const {
    std::string text = "movie " + base;
    if (!sizeMb.empty()) text.resize(static_cast<std::size_t>(platform::toNumber(sizeMb) * 1048576), '.');
    return text;
  }
};

// A run directory with drive D, the temporary download folder D:\tmpmedia, the two
// databases, a clock whose waits cost nothing, and the window's list and boxes.
class MoverPass : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = run.drive('D') / "tmpmedia";
    fs::create_directories(tmp);
    writeSetting(keys::临时下载目录, "D:\\tmpmedia");
    writeSetting(keys::同时下载数, "3");
    writeSetting(keys::电影存储盘符, "D");
    list.setColumnCount(kDownloadingColumnCount);
    services = defaultMoverServices();
    services.endCopy = [this](std::string_view n) { ended.emplace_back(n); };
    services.copyRunning = [](std::string_view) { return false; };
    services.startCopy = [this](std::string_view folder, std::string_view n) {
      started.push_back(std::string(folder) + "|" + std::string(n));
    };
    moverBusy = false;
    forgetMoverNotices();
  }
  void TearDown() override { moverBusy = false; }

  // The row in the list and in zhengzaixiazai; the finished file when asked for.
  QTreeWidgetItem* add(const Task& t, bool finished, const std::string& stall = "0") {
    QTreeWidgetItem* row = addDownloadingRow(&list, t.cells(stall));
    auto queue = openQueueDatabase();
    EXPECT_TRUE(queue && insertDownloadingTableRow(*queue, t.cells(stall)));
    closeDatabase(queue);
    writeFile(tmp / t.copyName(), "copy");
    if (finished) writeFile(tmp / t.finishedName(), t.content());
    return row;
  }
  PassReport pass() {
    WidgetMoverWindow window(&list, &record, &log);
    return processFinishedDownloads(window, services);
  }
  std::int64_t queueRows(const Task& t) {
    auto queue = openQueueDatabase();
    auto rs = queue->query("SELECT COUNT(*) FROM zhengzaixiazai WHERE a1 = ?", {t.base});
    const std::int64_t n = rs ? rs->integer(0) : -1;
    closeDatabase(queue);
    return n;
  }
  std::int64_t libraryRows(const std::string& title) {
    auto library = openLibraryDatabaseForMover();
    auto rs = library->query("SELECT COUNT(*) FROM movlist WHERE movName = ?", {title});
    const std::int64_t n = rs ? rs->integer(0) : -1;
    closeDatabase(library);
    return n;
  }
  fs::path stored(const Task& t, const std::string& ext) const {
    return run.drive('D') / "Movie" / platform::u8path(t.category) / platform::u8path(t.title) /
           platform::u8path(t.episode + "." + ext);
  }
  int rows() const { return list.topLevelItemCount(); }
  // No task, record line, stored file or library row left from a case before.
  void startOver() {
    list.clear();
    record.clear();
    fs::remove(run.file("下载记录.txt"));
    fs::remove_all(run.drive('D') / "Movie");
    auto library = openLibraryDatabaseForMover();
    library->exec("DELETE FROM movlist");
    closeDatabase(library);
  }
  std::string logText() const { return log.toPlainText().toStdString(); }
  std::string recordText() const { return record.toPlainText().toStdString(); }
  std::string recordFile() const { return utf8(readFile(run.file("下载记录.txt"))); }

  platform::testing::TempRunDirectory run;
  platform::FakeClock clock{{2011, 9, 18, 13, 5, 7, 0}};
  platform::ScopedClock scopedClock{clock};
  FakeDisks disks;
  fs::path tmp;
  QTreeWidget list;
  QPlainTextEdit record, log;
  MoverServices services;
  std::vector<std::string> ended, started;
};

const Task kNight{"夜航", "yh01", "动作片", "第01集", "mp4"};
const Task kStar{"星际", "xj01", "科幻片", "第01集", ""};
const Task kSea{"大海", "dh01", "剧情片", "第01集", "avi"};
const Task kNightMb{"夜航", "yh01", "动作片", "第01集", "mp4", "1"};  // a queue size of 1 MB

TEST_F(MoverPass, MovesEveryFinishedRowAndLeavesTheOthers) {
  add(kNight, true);
  add(kStar, true);  // no extension: stored as rmvb
  add(kSea, false);
  const PassReport r = pass();
  EXPECT_EQ(r.finished, 2);
  EXPECT_EQ(r.moved, 2);

  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_EQ(readFile(stored(kStar, "rmvb")), "movie xj01");
  for (const Task& t : {kNight, kStar}) {
    EXPECT_FALSE(fs::exists(tmp / t.finishedName())) << t.base;
    EXPECT_FALSE(fs::exists(tmp / t.copyName())) << t.base;
    EXPECT_EQ(queueRows(t), 0) << t.base;
    EXPECT_EQ(libraryRows(t.title), 1) << t.base;
  }
  // The row still downloading stays, with its table row and copy.
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(1).toStdString(), kSea.base);
  EXPECT_EQ(queueRows(kSea), 1);
  EXPECT_TRUE(fs::exists(tmp / kSea.copyName()));

  // Each line is written once the file is stored and recorded: after the pass's 5 s
  // after the move and 3 s in the insert; the 2 s after the copy is deleted put the
  // second file ten seconds later.
  const std::string night = "[2011年9月18日13时5分15秒]夜航→yh01 下载已完成\r\n";
  const std::string star = "[2011年9月18日13时5分25秒]星际→xj01 下载已完成\r\n";
  EXPECT_EQ(recordFile(), night + star);  // appended
  EXPECT_EQ(recordText(), platform::replaceAll(star + night, "\r\n", "\n"));  // newest first
  EXPECT_EQ(ended, (std::vector<std::string>{kNight.copyName(), kStar.copyName()}));
  EXPECT_FALSE(moverBusy);
}

TEST_F(MoverPass, EmptyExtensionCellShowsRmvb) {
  // The cell changes even when the move then fails.
  add(kStar, true);
  fs::create_directories(stored(kStar, "rmvb").parent_path());
  writeFile(stored(kStar, "rmvb"), "another file");
  pass();
  ASSERT_EQ(rows(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(15).toStdString(), "rmvb");
}

TEST_F(MoverPass, FailedSourceDeleteKeepsOneWholeFileAndTheTaskIsDoneNextPass) {
  add(kNight, true);
  services.move = {.forceCopy = true, .removeSource = [](const fs::path&) { return false; }};
  PassReport r = pass();
  EXPECT_EQ(r.moved, 0);
  EXPECT_EQ(r.kept, 1);
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  EXPECT_FALSE(fs::exists(stored(kNight, "mp4")));
  EXPECT_FALSE(fs::exists(platform::copyTemporaryPath(stored(kNight, "mp4"))));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(queueRows(kNight), 1);
  EXPECT_EQ(libraryRows(kNight.title), 0);
  EXPECT_EQ(logText(), platform::replaceAll(moveFailedNotice("夜航", "yh01"), "\r\n", "\n"));
  EXPECT_FALSE(r.restartStepRan);

  services.move = {};
  r = pass();
  EXPECT_EQ(r.moved, 1);
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_FALSE(fs::exists(tmp / kNight.finishedName()));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(queueRows(kNight), 0);
  EXPECT_EQ(libraryRows(kNight.title), 1);
}

TEST_F(MoverPass, CrashAfterTheCopyIsFinishedByTheNextPass) {
  add(kNight, true);
  // The copy reached the drive, the source was not deleted yet.
  fs::create_directories(stored(kNight, "mp4").parent_path());
  writeFile(stored(kNight, "mp4"), "movie yh01");
  EXPECT_EQ(pass().moved, 1);
  EXPECT_FALSE(fs::exists(tmp / kNight.finishedName()));
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_EQ(libraryRows(kNight.title), 1);
  EXPECT_EQ(rows(), 0);
}

// The process killed at a step between the move and the end of the task: the next start
// finishes the task from the stored file, before any downloader starts, and records it
// exactly once.
TEST_F(MoverPass, KilledAfterTheMoveIsFinishedAtTheNextStartWithoutFetchingAgain) {
  for (const char* step : {"mover-after-move", "mover-after-insert"}) {
    SCOPED_TRACE(step);
    startOver();
    started.clear();
    add(kNightMb, true);
    EXPECT_EXIT(
        {
          setenv("VOD_CRASH_AT", step, 1);
          pass();
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // What the killed process left: the file on the drive, the task still queued.
    ASSERT_TRUE(fs::exists(stored(kNightMb, "mp4")));
    EXPECT_FALSE(fs::exists(tmp / kNightMb.finishedName()));
    EXPECT_EQ(queueRows(kNightMb), 1);

    // The next start.
    list.clear();
    record.clear();
    {
      auto queue = openQueueDatabase();
      ASSERT_TRUE(loadDownloadingList(*queue, &list));
      closeDatabase(queue);
    }
    WidgetMoverWindow window(&list, &record, &log);
    EXPECT_EQ(finishStoredDownloads(window, services), 1);
    EXPECT_EQ(rows(), 0);  // nothing left for the start-downloads timer to launch
    EXPECT_EQ(queueRows(kNightMb), 0);
    EXPECT_EQ(libraryRows(kNightMb.title), 1);
    EXPECT_EQ(readFile(stored(kNightMb, "mp4")), kNightMb.content());
    EXPECT_FALSE(fs::exists(tmp / kNightMb.finishedName()));
    EXPECT_FALSE(fs::exists(tmp / kNightMb.copyName()));
    EXPECT_TRUE(started.empty());
    const std::string lines = recordFile();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;

    // Later passes change nothing.
    pass();
    EXPECT_EQ(libraryRows(kNightMb.title), 1);
  }
}

// A move's table write that did not land before the last run ended leaves the file in the
// waiting table though it is stored: at start-up a waiting row whose file lies at its
// place (of the queue's size) and is recorded goes from the list and the table with a
// line; one not recorded, or not stored, stays queued.
TEST_F(MoverPass, WaitingRowsOfStoredFilesAreDroppedAtStartUp) {
  const Task recorded = kNightMb;
  const Task notRecorded{"大海", "dh01", "剧情片", "第01集", "avi", "1"};
  const Task notStored{"星际", "xj01", "科幻片", "第01集", "mp4", "1"};
  QTreeWidget waitingList;
  waitingList.setColumnCount(kWaitingColumnCount);
  for (const Task& t : {recorded, notRecorded, notStored}) {
    const QueueCells c = t.cells();
    QueueCells w(kWaitingColumnCount);
    for (int i = 0; i <= 6; ++i) w[i] = c[i];
    w[7] = c[kDownloadSizeColumn];
    for (int i = 8; i <= 11; ++i) w[i] = c[i + 4];
    addWaitingRow(&waitingList, w);
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && insertWaitingTableRow(*queue, w));
    closeDatabase(queue);
  }
  for (const Task& t : {recorded, notRecorded}) {
    fs::create_directories(stored(t, t.ext).parent_path());
    writeFile(stored(t, t.ext), t.content());
  }
  ASSERT_TRUE(insertMovieRecord(recorded.cells(), 'D', "D:\\Movie\\动作片\\夜航\\第01集.mp4", {}));

  EXPECT_EQ(dropStoredWaitingRows(&waitingList, services), 1);
  ASSERT_EQ(waitingList.topLevelItemCount(), 2);
  EXPECT_EQ(waitingList.topLevelItem(0)->text(1).toStdString(), notRecorded.base);
  EXPECT_EQ(waitingList.topLevelItem(1)->text(1).toStdString(), notStored.base);
  auto queue = openQueueDatabase();
  auto rs = queue->query("SELECT a1 FROM dengdai ORDER BY rowid");
  std::vector<std::string> left;
  for (; rs && !rs->eof(); rs->next()) left.push_back(rs->text(0));
  closeDatabase(queue);
  EXPECT_EQ(left, (std::vector<std::string>{notRecorded.base, notStored.base}));
  EXPECT_EQ(libraryRows(recorded.title), 1);
}

// A pass meets the same state (say, after a start without the start-up step) and
// finishes the task from the drive too; a library row of that path is not written twice.
TEST_F(MoverPass, StoredFileOfAQueuedTaskIsFinishedFromTheDrive) {
  add(kNightMb, false);
  writeFile(tmp / (kNightMb.finishedName() + ".!qd"), "part");  // a fetch begun anew
  fs::create_directories(stored(kNightMb, "mp4").parent_path());
  writeFile(stored(kNightMb, "mp4"), kNightMb.content());
  ASSERT_TRUE(insertMovieRecord(kNightMb.cells(), 'D', "D:\\Movie\\动作片\\夜航\\第01集.mp4", {}));
  const PassReport r = pass();
  EXPECT_EQ(r.moved, 1);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(queueRows(kNightMb), 0);
  EXPECT_EQ(libraryRows(kNightMb.title), 1);
  EXPECT_EQ(ended, std::vector<std::string>{kNightMb.copyName()});
  EXPECT_FALSE(fs::exists(tmp / (kNightMb.finishedName() + ".!qd")));
  EXPECT_FALSE(fs::exists(tmp / kNightMb.copyName()));
  EXPECT_EQ(readFile(stored(kNightMb, "mp4")), kNightMb.content());
}

TEST_F(MoverPass, LibraryThatCannotBeOpenedKeepsTheTask) {
  add(kNight, true);
  writeSetting(keys::ACC或SQL, "SQL");  // SQL Server with the login 未配置
  PassReport r = pass();
  EXPECT_EQ(r.moved, 0);
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  EXPECT_FALSE(fs::exists(stored(kNight, "mp4")));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(queueRows(kNight), 1);
  EXPECT_EQ(logText(), platform::replaceAll(libraryUnavailableNotice("夜航", "yh01"), "\r\n", "\n"));

  writeSetting(keys::ACC或SQL, "ACCESS");
  r = pass();
  EXPECT_EQ(r.moved, 1);
  EXPECT_EQ(libraryRows(kNight.title), 1);
  EXPECT_EQ(rows(), 0);
}

TEST_F(MoverPass, RowThatTheLibraryRefusesBringsTheFileBack) {
  add(kNight, true);
  services.insertRecord = [](const QueueCells&, char, const std::string&, const MediaValues&) { return false; };
  EXPECT_EQ(pass().moved, 0);
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  EXPECT_FALSE(fs::exists(stored(kNight, "mp4")));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(queueRows(kNight), 1);
  EXPECT_EQ(logText(), platform::replaceAll(recordNotWrittenNotice("夜航", "yh01"), "\r\n", "\n"));
}

TEST_F(MoverPass, OccupiedTargetKeepsTheRow) {
  add(kNight, true);
  fs::create_directories(stored(kNight, "mp4").parent_path());
  writeFile(stored(kNight, "mp4"), "another movie");
  pass();
  pass();
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "another movie");
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(libraryRows(kNight.title), 0);
}

// A failure that keeps a file in the temporary folder pass after pass gives its line in
// the program's log once a minute.
TEST_F(MoverPass, AFailureThatRepeatsIsLoggedOnceAMinute) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* line;
  } cases[] = {
      {"occupied target",
       [&] {
         fs::create_directories(stored(kNight, "mp4").parent_path());
         writeFile(stored(kNight, "mp4"), "another movie");
       },
       "移动失败，目标位置已有另一个文件"},
      {"leftover of a copy that cannot go",
       [&] {
         const fs::path leftover = platform::copyTemporaryPath(stored(kNight, "mp4"));
         fs::create_directories(leftover);
         writeFile(leftover / "in the way", "x");
         services.move.forceCopy = true;
       },
       "remove leftover"},
      {"category folder that cannot be made",
       [&] {
         fs::create_directories(run.drive('D') / "Movie");
         writeFile(run.drive('D') / "Movie" / platform::u8path("动作片"), "a file where the folder goes");
       },
       "盘无法创建文件夹"},
  };
  auto count = [](const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startOver();
    forgetMoverNotices();
    services.move = {};
    add(kNight, true);
    c.arrange();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) pass();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, c.line), 1u) << err;
    EXPECT_EQ(rows(), 1);
    clock.advance(60000);
    ::testing::internal::CaptureStderr();
    pass();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, c.line), 1u) << err;
  }
}

// The record tells only of files that are stored and recorded: a file that stays in the
// temporary folder, pass after pass, gets no line until it is stored.
TEST_F(MoverPass, RecordLineOnlyOnceTheFileIsStoredAndRecorded) {
  struct Case {
    const char* name;
    std::function<void()> block;
    std::function<void()> unblock;
  };
  const Case cases[] = {
      {"library unreachable", [] { writeSetting(keys::ACC或SQL, "SQL"); },
       [] { writeSetting(keys::ACC或SQL, "ACCESS"); }},
      {"target occupied",
       [this] {
         fs::create_directories(stored(kNight, "mp4").parent_path());
         writeFile(stored(kNight, "mp4"), "another movie");
       },
       [this] { fs::remove(stored(kNight, "mp4")); }},
      {"row refused",
       [this] {
         services.insertRecord = [](const QueueCells&, char, const std::string&, const MediaValues&) { return false; };
       },
       [this] { services.insertRecord = defaultMoverServices().insertRecord; }},
      {"no room", [this] { disks.freeGb['D'] = 0; }, [this] { disks.freeGb['D'] = 100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    add(kNight, true);
    c.block();
    pass();
    pass();
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(fs::exists(run.file("下载记录.txt")));
    EXPECT_EQ(recordText(), "");

    c.unblock();
    EXPECT_EQ(pass().moved, 1);
    EXPECT_EQ(libraryRows(kNight.title), 1);
    const std::string line = recordFile();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_NE(line.find("夜航→yh01 下载已完成"), std::string::npos);
    EXPECT_EQ(recordText(), platform::replaceAll(line, "\r\n", "\n"));
  }
}

TEST_F(MoverPass, NoDriveWithRoomWritesTheWarningAndKeepsTheFile) {
  add(kNight, true);
  disks.freeGb['D'] = 1;
  pass();
  EXPECT_EQ(logText(), platform::replaceAll(std::string(kDrivesFullWarning), "\r\n", "\n"));
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(ended, std::vector<std::string>{kNight.copyName()});
}

// A reserve of 0 does not let a file be copied onto a disk with less room than the file.
TEST_F(MoverPass, ADriveWithLessRoomThanTheFileIsNotChosen) {
  writeSetting(keys::每个存储磁盘保留的空间, "0");
  Task big = kNight;
  big.sizeMb = "2";
  // Under the file's 2 MB: nothing free, and room that a chooser blind to the size would take.
  for (std::uint64_t free : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(free) + " bytes free");
    list.clear();
    log.clear();
    add(big, true);
    disks.freeBytes['D'] = free;
    const PassReport r = pass();
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(logText(), platform::replaceAll(std::string(kDrivesFullWarning), "\r\n", "\n"));
    EXPECT_FALSE(fs::exists(stored(big, "mp4").parent_path()));
    EXPECT_EQ(readFile(tmp / big.finishedName()), big.content());
  }
}

// With automatic deletion on, a finished file that no drive takes is named in the log
// box with the reason, at most once a minute.
TEST_F(MoverPass, NoDriveTakesTheFileWithAutomaticDeletionOn) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* reason;
    const char* base;
  };
  const Case cases[] = {
      {"no drive takes the category",
       [] {
         writeSetting(keys::启用下载类型分盘存储, "真");
         writeSetting(keys::driveCategories('D'), "|科幻片");
       },
       "没有存储盘接收类型“动作片”", "yh01"},
      {"a listed drive is missing", [] { writeSetting(keys::电影存储盘符, "E"); },
       "电影存储盘符中有盘不存在", "yh02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.clear();
    log.clear();
    writeSetting(keys::启用自动删片, "真");
    writeSetting(keys::启用下载类型分盘存储, "假");
    writeSetting(keys::电影存储盘符, "D");
    c.setUp();
    Task t = kNight;
    t.base = c.base;  // a file of its own
    add(t, true);
    EXPECT_EQ(pass().moved, 0);
    const std::string text = logText();
    EXPECT_NE(text.find("夜航→" + t.base), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(tmp / t.finishedName()));
    EXPECT_EQ(rows(), 1);
  }

  // The same file again within the minute: nothing new; a minute later: the line again.
  list.clear();
  cases[0].setUp();
  add(kNight, true);
  log.clear();
  pass();
  EXPECT_EQ(logText(), "");
  clock.advance(60000);
  pass();
  EXPECT_NE(logText().find("没有存储盘接收类型"), std::string::npos);
}

TEST_F(MoverPass, StalledTasksAreDroppedAfterTheLimit) {
  struct Case {
    const char* stall;
    bool dropped;
  };
  for (const Case& c : {Case{"900", false}, Case{"901", true}}) {
    SCOPED_TRACE(c.stall);
    list.clear();
    record.clear();
    ended.clear();
    add(kSea, false, c.stall);
    writeFile(tmp / (kSea.finishedName() + ".!qd"), "part");
    const PassReport r = pass();
    EXPECT_EQ(r.dropped, c.dropped ? 1 : 0);
    EXPECT_EQ(rows(), c.dropped ? 0 : 1);
    EXPECT_EQ(queueRows(kSea), c.dropped ? 0 : 1);
    EXPECT_EQ(fs::exists(tmp / kSea.copyName()), !c.dropped);
    EXPECT_EQ(fs::exists(tmp / (kSea.finishedName() + ".!qd")), !c.dropped);
    EXPECT_EQ(recordText(), c.dropped ? "[2011年9月18日13时5分7秒]--- 超时视频 [ dh01 ] ---被删除！等候下次自动加载下载\n"
                                      : "");
    EXPECT_EQ(ended.size(), c.dropped ? 1u : 0u);
    auto queue = openQueueDatabase();
    queue->exec("DELETE FROM zhengzaixiazai");
    closeDatabase(queue);
  }
  // A dropped task never reaches the record file.
  EXPECT_FALSE(fs::exists(run.file("下载记录.txt")));
}

TEST_F(MoverPass, LaunchedRowsWhoseCopyVanishedAreStartedAgain) {
  setLaunchedMark(add(kSea, false), true);
  add(kStar, false);  // not launched
  PassReport r = pass();
  EXPECT_TRUE(r.restartStepRan);
  EXPECT_EQ(started, std::vector<std::string>{"D:\\tmpmedia|" + kSea.copyName()});

  // A finished row that stays (no room) is not started again, and the step does not run
  // after it.
  started.clear();
  disks.freeGb['D'] = 0;
  list.clear();
  setLaunchedMark(add(kNight, true), true);
  r = pass();
  EXPECT_FALSE(r.restartStepRan);
  EXPECT_TRUE(started.empty());
}

TEST_F(MoverPass, ExaminesOnlyTheFirstRowsAndAnEmptyListLeavesTheFlagClear) {
  writeSetting(keys::同时下载数, "1");
  add(kSea, false);
  add(kNight, true);
  PassReport r = pass();
  EXPECT_EQ(r.examined, 1);
  EXPECT_EQ(r.finished, 0);
  EXPECT_EQ(rows(), 2);

  list.clear();
  r = pass();
  EXPECT_EQ(r.examined, 0);
  EXPECT_TRUE(r.restartStepRan);
  EXPECT_FALSE(moverBusy);
}

// Without 同时下载数 the pass looks at as many rows as the start timer fills.
TEST_F(MoverPass, WithoutADownloadCountExaminesTheRowsTheStartTimerFills) {
  fs::remove(run.file("Config.ini"));
  writeSetting(keys::临时下载目录, "D:\\tmpmedia");
  const Task kRiver{"大河", "dhe1", "剧情片", "第01集", "avi"};
  for (const Task& t : {kSea, kNight, kStar, kRiver}) add(t, false);
  EXPECT_EQ(pass().examined, 3);
}

TEST_F(MoverPass, ACopyStartedAgainDuringThePassIsEndedWithItsTask) {
  // A stop and a start while the pass waits after the move: the start-downloads timer
  // launches the unticked row's copy again, which finds no finished file and fetches anew.
  Task t = kNight;
  t.base = "yh" + std::to_string(getpid());
  add(t, true);
  services.endCopy = [](std::string_view n) { endProcessByName(n); };
  services.copyRunning = [](std::string_view n) { return isProcessRunning(n); };
  const fs::path program = tmp / "bin" / t.copyName();
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  bool started = false;
  clock.onSleep([&](std::int64_t) {
    if (started || fs::exists(tmp / t.finishedName())) return;
    started = platform::spawnProcess(program, {tmp, {"30"}}) > 0;
    writeFile(tmp / (t.finishedName() + ".!qd"), "part");
  });
  EXPECT_EQ(pass().moved, 1);
  clock.onSleep(nullptr);
  ASSERT_TRUE(started);
  EXPECT_FALSE(isProcessRunning(t.copyName()));
  EXPECT_FALSE(fs::exists(tmp / (t.finishedName() + ".!qd")));
  platform::killProcessesByName(t.copyName());
}

// Ending the copies of the rows it stores does not make the pass read the process table
// again for the next row.
TEST_F(MoverPass, APassReadsTheProcessTableOnceForAllItsRows) {
  writeSetting(keys::同时下载数, "4");
  services.endCopy = [](std::string_view n) { endProcessByName(n); };
  services.copyRunning = [](std::string_view n) { return isProcessRunning(n); };
  std::vector<Task> tasks;
  for (int i = 0; i < 4; ++i) {
    Task t{"片" + std::to_string(i), "p" + std::to_string(getpid()) + "x" + std::to_string(i), "动作片", "第01集", "mp4"};
    add(t, true);
    const fs::path program = tmp / "bin" / t.copyName();
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    ASSERT_GT(platform::spawnProcess(program, {tmp, {"30"}}), 0);
    tasks.push_back(t);
  }
  platform::testing::CountingProcessTable table;
  EXPECT_EQ(pass().moved, 4);
  EXPECT_EQ(table.reads, 1);
  for (const Task& t : tasks) EXPECT_FALSE(isProcessRunning(t.copyName())) << t.base;
}

// The window file of a copy that was ended (killed, it cannot withdraw it) goes with a
// pass, not with the window's progress poll.
TEST_F(MoverPass, APassRemovesTheWindowFilesOfEndedCopies) {
  const fs::path windows = run.path() / "windows";
  setenv("VOD_WINDOW_DIR", windows.c_str(), 1);
  ASSERT_TRUE(platform::prepareWindowRegistryFolder());
  const pid_t gone = platform::spawnProcess("/bin/true");
  ASSERT_GT(gone, 0);
  platform::waitForExit(gone);
  const fs::path file = windows / (std::to_string(gone) + ".win");
  writeFile(file, platform::serializeWindowTree({"快播下载器 (x.mp4)", {}}, gone, 1));
  pass();
  unsetenv("VOD_WINDOW_DIR");
  EXPECT_FALSE(fs::exists(file));
}

// A task whose names cannot stand in a path can never be stored: it is dropped once, with
// a line in the record box, and its files go.
TEST_F(MoverPass, TasksWhoseNamesCannotBePathsAreDroppedOnce) {
  struct Case {
    const char* what;
    std::function<void(Task&)> spoil;
    bool finished;
  };
  const Case cases[] = {
      {"title over 255 bytes", [](Task& t) { t.title = std::string(270, 'x'); }, true},
      {"title with a slash", [](Task& t) { t.title = "../夜航"; }, true},
      {"category ..", [](Task& t) { t.category = ".."; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list.clear();
    record.clear();
    ended.clear();
    Task bad = kNight;
    c.spoil(bad);
    add(bad, c.finished);
    writeFile(tmp / (bad.finishedName() + ".!qd"), "part");
    PassReport r = pass();
    EXPECT_EQ(r.dropped, 1);
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(queueRows(bad), 0);
    EXPECT_EQ(ended, std::vector<std::string>{bad.copyName()});
    for (const std::string& name : {bad.copyName(), bad.finishedName(), bad.finishedName() + ".!qd"})
      EXPECT_FALSE(fs::exists(tmp / name)) << name;
    EXPECT_EQ(recordText(), "[2011年9月18日13时5分7秒]--- 片名、分类或文件名不能用作路径 [ yh01 ] ---被删除\n");
    EXPECT_FALSE(fs::exists(run.drive('D') / "Movie" / "夜航"));
    EXPECT_FALSE(fs::exists(run.file("下载记录.txt")));
    r = pass();  // nothing left
    EXPECT_EQ(r.examined, 0);
  }
}

// A file at the task's place counts as the task's stored file only with the queue's size;
// else the task goes on, and once it is finished the move meets the file in the way.
TEST_F(MoverPass, AFileAtTheTasksPlaceCountsOnlyWithTheTasksSize) {
  struct Case {
    const char* what;
    std::string sizeMb;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"an older, smaller file", "40", 1048576},
      {"no size in the queue", "", 1048576},
      {"a size that rounds to another figure", "1", 1048576 - 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startOver();
    ended.clear();
    Task t = kNight;
    t.sizeMb = c.sizeMb;
    add(t, false);
    fs::create_directories(stored(t, "mp4").parent_path());
    const std::string older(c.bytes, 'o');
    writeFile(stored(t, "mp4"), older);
    WidgetMoverWindow window(&list, &record, &log);
    EXPECT_EQ(finishStoredDownloads(window, services), 0);
    PassReport r = pass();
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(r.finished, 0);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(queueRows(t), 1);
    EXPECT_EQ(libraryRows(t.title), 0);
    EXPECT_EQ(readFile(stored(t, "mp4")), older);
    auto queue = openQueueDatabase();
    queue->exec("DELETE FROM zhengzaixiazai");
    closeDatabase(queue);
  }
  // The download finishes: the move fails, the row and both files stay.
  const std::string whole(1048576, 'n');
  writeFile(tmp / kNight.finishedName(), whole);
  EXPECT_EQ(pass().kept, 1);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), whole);
  EXPECT_EQ(readFile(stored(kNight, "mp4")), std::string(1048576 - 6000, 'o'));
  EXPECT_EQ(libraryRows(kNight.title), 0);
}

TEST(QueueSize, AFileMatchesTheRoundedMegabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* mb;
    std::optional<bool> matches;
  } cases[] = {
      {1048576, "1", true},          {1048576 + 5000, "1", true},        {1048576 + 6000, "1", false},
      {1572864, "1.5", true},        {41943040 - 1000000, "40", false}, {41943040, "40.00", true},
      {123, "", std::nullopt},       {123, "0", std::nullopt},           {0, "0.01", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sizeMatchesQueue(c.bytes, c.mb), c.matches) << c.bytes << " " << c.mb;
}

// A finished file that is not the queue's size is not stored: it becomes the partial file
// again and its copy is started, so that the download resumes after its bytes. After
// kSizeMismatchLimit such results the task is dropped like a stalled one, and its slot
// goes to the next row.
TEST_F(MoverPass, AShortDownloadResumesAndIsDroppedAfterAFewShortResults) {
  const fs::path finished = tmp / kNightMb.finishedName();
  const fs::path partial = tmp / (kNightMb.finishedName() + ".!qd");
  const std::string half(524288, 's');
  const std::string start = "D:\\tmpmedia|" + kNightMb.copyName();
  // Copies run from their start until they are ended.
  std::set<std::string> running;
  services.startCopy = [&](std::string_view folder, std::string_view n) {
    started.push_back(std::string(folder) + "|" + std::string(n));
    running.emplace(n);
  };
  services.endCopy = [&](std::string_view n) { running.erase(std::string(n)); };
  services.copyRunning = [&](std::string_view n) { return running.count(std::string(n)) != 0; };
  setLaunchedMark(add(kNightMb, false), true);
  add(kSea, false);  // the next row, downloading
  for (int result = 1; result < kSizeMismatchLimit; ++result) {
    SCOPED_TRACE(result);
    started.clear();
    writeFile(finished, half);  // the copy ends with a short file
    PassReport r = pass();
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(r.dropped, 0);
    EXPECT_FALSE(fs::exists(finished));
    EXPECT_EQ(readFile(partial), half);
    EXPECT_EQ(started, std::vector<std::string>{start});
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(queueRows(kNightMb), 1);
    EXPECT_FALSE(fs::exists(run.drive('D') / "Movie" / platform::u8path("动作片")));
    if (result == 1) {
      EXPECT_EQ(logText(), platform::replaceAll(sizeMismatchNotice("夜航", "第01集", "0.50", "1"), "\r\n", "\n"));
    }
    fs::rename(partial, finished);
  }
  const PassReport r = pass();
  EXPECT_EQ(r.dropped, 1);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(1).toStdString(), kSea.base);
  EXPECT_EQ(queueRows(kNightMb), 0);
  for (const fs::path& f : {finished, partial, tmp / kNightMb.copyName()}) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(recordText(), "[2011年9月18日13时5分7秒]--- 文件大小不符 [ yh01 ] ---被删除！等候下次自动加载下载\n");
  EXPECT_FALSE(fs::exists(run.file("下载记录.txt")));
  EXPECT_EQ(libraryRows(kNightMb.title), 0);
}

// The rest arrives after a short result: the whole file is stored as any other.
TEST_F(MoverPass, AShortDownloadThatResumesToTheWholeFileIsStored) {
  setLaunchedMark(add(kNightMb, false), true);
  writeFile(tmp / kNightMb.finishedName(), std::string(524288, 's'));
  EXPECT_EQ(pass().moved, 0);
  ASSERT_TRUE(fs::exists(tmp / (kNightMb.finishedName() + ".!qd")));
  fs::remove(tmp / (kNightMb.finishedName() + ".!qd"));
  writeFile(tmp / kNightMb.finishedName(), kNightMb.content());
  EXPECT_EQ(pass().moved, 1);
  EXPECT_EQ(libraryRows(kNightMb.title), 1);
  EXPECT_TRUE(readFile(stored(kNightMb, "mp4")) == kNightMb.content());
}

// A drive whose disk is gone keeps its folder here: with library movies on it but no Movie
// folder, nothing is written there; once the disk is back the move goes on, and the
// leftover of a copy cut short goes.
TEST_F(MoverPass, AGoneDiskIsNeverWritten) {
  ASSERT_TRUE(insertMovieRecord(kSea.cells(), 'D', "D:\\Movie\\剧情片\\大海\\第01集.avi", {}));
  add(kNight, true);
  PassReport r = pass();
  EXPECT_EQ(r.moved, 0);
  EXPECT_FALSE(fs::exists(run.drive('D') / "Movie"));
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  EXPECT_EQ(rows(), 1);
  EXPECT_NE(logText().find("D 盘有影片记录却没有Movie文件夹"), std::string::npos) << logText();
  EXPECT_EQ(recordText(), "");

  const fs::path leftover = stored(kNight, "mp4").parent_path() / platform::u8path(".第01集.mp4.moving");
  fs::create_directories(leftover.parent_path());
  writeFile(leftover, "part of a copy");
  r = pass();
  EXPECT_EQ(r.moved, 1);
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_FALSE(fs::exists(leftover));
}

// The disk unmounted in the middle of the copy, before it holds a recorded movie or with
// movies of the library on it: the file stays in the temporary folder with its task until
// the disk is back, and nothing lands under the mount point.
TEST_F(MoverPass, ADiskUnmountedDuringTheCopyIsNotWrittenUntilItIsBack) {
  struct Case {
    const char* what;
    bool mounted;   // a disk of its own, or a plain folder whose Movie folder went
    bool rowsOnD;   // the library holds another movie on D
  } cases[] = {
      {"empty library", true, false},
      {"movies on D", true, true},
      {"plain folder", false, false},
  };
  const fs::path disk = run.path() / "disk-D";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startOver();
    forgetDisksGoneDuringCopy();
    fs::remove(run.file("存储盘.ini"));
    disks.mounted['D'] = c.mounted;
    // The temporary folder lies on another disk than D.
    tmp = run.path() / "tmpmedia";
    fs::create_directories(tmp);
    writeSetting(keys::临时下载目录, platform::pathText(tmp));
    if (c.rowsOnD) {
      ASSERT_TRUE(insertMovieRecord(kSea.cells(), 'D', "D:\\Movie\\剧情片\\大海\\第01集.avi", {}));
      fs::create_directories(run.drive('D') / "Movie" / platform::u8path("剧情片") / platform::u8path("大海"));
    }
    add(kNightMb, true);
    bool unmounted = false;
    services.move.forceCopy = true;
    services.move.progress = [&](std::uint64_t, std::uint64_t) {
      if (unmounted) return;
      unmounted = true;
      fs::rename(run.drive('D'), disk);
      fs::create_directory(run.drive('D'));
      disks.mounted['D'] = false;
    };
    PassReport r = pass();
    ASSERT_TRUE(unmounted);
    EXPECT_EQ(r.moved, 0);
    services.move.progress = {};
    for (int i = 0; i < 2; ++i) {
      r = pass();
      EXPECT_EQ(r.moved, 0);
      EXPECT_FALSE(fs::exists(run.drive('D') / "Movie"));
      EXPECT_TRUE(readFile(tmp / kNightMb.finishedName()) == kNightMb.content());
      EXPECT_EQ(rows(), 1);
      EXPECT_EQ(queueRows(kNightMb), 1);
      EXPECT_EQ(libraryRows(kNightMb.title), 0);
      EXPECT_EQ(recordText(), "");
      EXPECT_NE(logText().find("磁盘可能没有挂载"), std::string::npos) << logText();
    }

    // The disk is back.
    fs::remove(run.drive('D'));
    fs::rename(disk, run.drive('D'));
    disks.mounted['D'] = c.mounted;
    r = pass();
    EXPECT_EQ(r.moved, 1);
    EXPECT_TRUE(readFile(stored(kNightMb, "mp4")) == kNightMb.content());
    EXPECT_FALSE(fs::exists(platform::copyTemporaryPath(stored(kNightMb, "mp4"))));
    EXPECT_EQ(libraryRows(kNightMb.title), 1);
    EXPECT_EQ(rows(), 0);
    auto queue = openQueueDatabase();
    queue->exec("DELETE FROM zhengzaixiazai");
    closeDatabase(queue);
  }
}

// A disk mounted when the program starts and unmounted before the mover first takes it:
// its mount point is not taken for a plain folder, and the file waits until it is back.
TEST_F(MoverPass, ADiskSeenAtStartUpIsNotTakenForItsMountPoint) {
  fs::create_directories(run.drive('E'));
  writeSetting(keys::电影存储盘符, "E");
  disks.freeGb['E'] = 100;
  disks.mounted['E'] = true;
  noteStorageDriveKinds();  // at start-up
  const fs::path disk = run.path() / "disk-E";
  fs::rename(run.drive('E'), disk);
  fs::create_directory(run.drive('E'));
  disks.mounted['E'] = false;
  add(kNight, true);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pass().moved, 0);
    EXPECT_FALSE(fs::exists(run.drive('E') / "Movie"));
    EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
    EXPECT_EQ(libraryRows(kNight.title), 0);
    EXPECT_NE(logText().find("E 盘已不是原来挂载的磁盘"), std::string::npos) << logText();
  }
  fs::remove(run.drive('E'));
  fs::rename(disk, run.drive('E'));
  disks.mounted['E'] = true;
  EXPECT_EQ(pass().moved, 1);
  EXPECT_EQ(readFile(run.drive('E') / "Movie" / platform::u8path("动作片") / platform::u8path("夜航") /
                     platform::u8path("第01集.mp4")),
            "movie yh01");
}

// A gone disk first in the list holds up no other drive: the next one with room takes
// the files, and the program's log names the gone disk once a minute.
TEST_F(MoverPass, AGoneDiskIsPassedOverForTheNextDrive) {
  fs::create_directories(run.drive('E'));
  writeSetting(keys::电影存储盘符, "ED");
  disks.freeGb['E'] = 100;
  disks.mounted['E'] = true;
  noteStorageDriveKinds();
  disks.mounted['E'] = false;  // unmounted: the mount point stays
  auto goneLines = [](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("E 盘已不是原来挂载的磁盘", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  add(kNight, true);
  add(kStar, true);
  ::testing::internal::CaptureStderr();
  PassReport r = pass();
  add(kSea, true);
  r.moved += pass().moved;
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.moved, 3);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_EQ(readFile(stored(kSea, "avi")), "movie dh01");
  EXPECT_FALSE(fs::exists(run.drive('E') / "Movie"));
  EXPECT_EQ(goneLines(err), 1u) << err;

  clock.advance(60000);
  add(Task{"晨光", "cg01", "动作片", "第01集", "mp4"}, true);
  ::testing::internal::CaptureStderr();
  pass();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(goneLines(err), 1u) << err;
}

// A disk whose mount still says writable but refuses every file (EIO) is named as the
// cause, once a minute, and nothing is copied onto it.
TEST_F(MoverPass, ADiskThatRefusesATestFileIsPassedOverWithItsCause) {
  add(kNight, true);
  fs::create_directories(run.drive('D') / "Movie");
  disks.writeErrors['D'] = EIO;
  pass();
  EXPECT_NE(logText().find("D 盘无法写入（磁盘读写错误）"), std::string::npos) << logText();
  EXPECT_FALSE(fs::exists(run.drive('D') / "Movie" / platform::u8path("动作片")));
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
  log.clear();
  pass();
  EXPECT_EQ(logText(), "");
  clock.advance(60000);
  pass();
  EXPECT_NE(logText().find("磁盘读写错误"), std::string::npos);
  disks.writeErrors.clear();
  EXPECT_EQ(pass().moved, 1);
}

// A drive that cannot be written names the drive and why, not a full disk or a rename.
TEST_F(MoverPass, ADriveThatCannotBeWrittenSaysWhy) {
  add(kNight, true);
  fs::create_directories(run.drive('D') / "Movie");
  writeFile(run.drive('D') / "Movie" / platform::u8path("动作片"), "a file where the folder goes");
  pass();
  EXPECT_NE(logText().find(std::string("D 盘无法写入（") + std::strerror(ENOTDIR) + "）"), std::string::npos)
      << logText();
  EXPECT_EQ(rows(), 1);

  log.clear();
  clock.advance(60000);
  services.pickDrive = [](const std::string&, double, std::uint64_t) { return DriveChoice{DriveChoiceOutcome::Unwritable, 'D', EROFS}; };
  pass();
  EXPECT_NE(logText().find("D 盘无法写入（只读）"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("存满"), std::string::npos);
  EXPECT_EQ(readFile(tmp / kNight.finishedName()), "movie yh01");
}

TEST_F(MoverPass, RowNamesThatAreNoTaskNamesTouchNoFile) {
  // Files of someone else in the temporary folder, named by rows whose hash is no hash.
  for (const char* name : {"备份.mp4", "备份.mp4.!qd", "备份.mp4_备份.exe"}) writeFile(tmp / platform::u8path(name), name);
  QueueCells finished = kNight.cells();
  finished[kDownloadCopyColumn] = "备份.mp4_备份.exe";
  finished[kDownloadFinishedColumn] = "备份.mp4";
  QueueCells stalled = kSea.cells("901");
  stalled[kDownloadCopyColumn] = "备份.mp4_备份.exe";
  stalled[kDownloadFinishedColumn] = "备份.mp4";
  addDownloadingRow(&list, finished);
  addDownloadingRow(&list, stalled);
  const PassReport r = pass();
  EXPECT_EQ(r.finished, 0);
  EXPECT_EQ(r.dropped, 1);
  EXPECT_EQ(rows(), 1);
  for (const char* name : {"备份.mp4", "备份.mp4.!qd", "备份.mp4_备份.exe"})
    EXPECT_EQ(readFile(tmp / platform::u8path(name)), name) << name;
  EXPECT_FALSE(fs::exists(stored(kNight, "mp4")));
}

// The pass on its own thread reaches the widgets through the event loop.
TEST_F(MoverPass, WorkerThreadPass) {
  add(kNight, true);
  add(kSea, false);
  ASSERT_TRUE(startMoverPass(&list, &record, &log, services));
  EXPECT_FALSE(startMoverPass(&list, &record, &log, services));  // one pass at a time
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (moverPassRunning() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  QApplication::processEvents();
  EXPECT_FALSE(moverPassRunning());
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_FALSE(recordText().empty());
  stopMover();

  // While the mover is busy nothing starts.
  moverBusy = true;
  EXPECT_FALSE(startMoverPass(&list, &record, &log, services));
  moverBusy = false;
}

// The main window's finished-check timer raises the label, whose handler runs a pass.
TEST_F(MoverPass, MainWindowFinishedCheckRunsAPass) {
  MainWindow w;
  addDownloadingRow(w.超级列表框正在下载, kNight.cells());
  writeFile(tmp / kNight.finishedName(), "movie yh01");
  w.onDownloadDoneMonitorTimer();
  EXPECT_FALSE(moverPassRunning());  // posted, not started in place
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((moverPassRunning() || w.超级列表框正在下载->topLevelItemCount() > 0) &&
         std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(w.超级列表框正在下载->topLevelItemCount(), 0);
  EXPECT_EQ(readFile(stored(kNight, "mp4")), "movie yh01");
  EXPECT_NE(w.编辑框下载记录->toPlainText().toStdString().find("夜航→yh01 下载已完成"), std::string::npos);
  stopMover();
}

TEST_F(MoverPass, StopEndsAPassThatWaitsForTheWindow) {
  add(kNight, true);
  ASSERT_TRUE(startMoverPass(&list, &record, &log, services));
  // No events are served: the pass waits for its first look at the list.
  stopMover();
  EXPECT_FALSE(moverPassRunning());
  EXPECT_FALSE(moverBusy);
  QApplication::processEvents();
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(fs::exists(tmp / kNight.finishedName()));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

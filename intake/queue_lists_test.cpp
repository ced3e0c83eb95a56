#include "intake/queue_lists.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"
#include "config/app_state.h"
#include "config/database.h"
#include "platform/testing/qt_app.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::app;
using namespace std::chrono_literals;

// A waiting row of title t and file base name f, every other cell derived from them.
QueueCells waitingRow(const std::string& t, const std::string& f) {
  return {t, f, "001", "动作片", "大陆", "完结", "2012", "700.5", "第1集",
          f + ".rmvb_" + f + ".exe", f + ".rmvb", "rmvb"};
}

std::vector<std::string> column(QTreeWidget& list, int c) {
  std::vector<std::string> v;
  for (int i = 0; i < list.topLevelItemCount(); ++i) v.push_back(list.topLevelItem(i)->text(c).toStdString());
  return v;
}

std::vector<std::string> column(const std::vector<QueueCells>& rows, int c) {
  std::vector<std::string> v;
  for (const auto& r : rows) v.push_back(r.at(c));
  return v;
}

bool waitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Standard error goes to a file while one lives.
class StderrFile {
 public:
  explicit StderrFile(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrFile() {
    std::cerr.flush();
    dup2(saved_, 2);
    close(saved_);
  }
  std::string text() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

class QueueLists : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    waiting = std::make_unique<QTreeWidget>();
    downloading = std::make_unique<QTreeWidget>();
    setUpWaitingList(waiting.get());
    setUpDownloadingList(downloading.get());
    autoCollectRunning = false;
  }
  void TearDown() override { autoCollectRunning = false; }

  // Rows written straight into the tables, as an earlier run left them.
  void store(const std::vector<QueueCells>& waitingRows, const std::vector<QueueCells>& downloadingRows = {}) {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    for (const auto& r : waitingRows) ASSERT_TRUE(insertWaitingTableRow(*queue, r));
    for (const auto& r : downloadingRows) ASSERT_TRUE(insertDownloadingTableRow(*queue, r));
    closeDatabase(queue);
  }
  void emptyTables() {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    ASSERT_GE(queue->exec("DELETE FROM dengdai"), 0);
    ASSERT_GE(queue->exec("DELETE FROM zhengzaixiazai"), 0);
    closeDatabase(queue);
  }
  // A start of the program: fresh lists loaded from the tables.
  void restart() {
    waiting = std::make_unique<QTreeWidget>();
    downloading = std::make_unique<QTreeWidget>();
    setUpWaitingList(waiting.get());
    setUpDownloadingList(downloading.get());
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    EXPECT_TRUE(loadDownloadingList(*queue, downloading.get()));
    EXPECT_TRUE(loadWaitingList(*queue, waiting.get()));
    closeDatabase(queue);
  }
  // Every row of a table, cells by position, in the table's own order: after the queue
  // writes handed off so far, or (now) as the file holds it at this moment.
  std::vector<QueueCells> table(const char* which, bool now = false) {
    auto queue = now ? platform::db::openFileDatabase(run.file("data/movie.dat"), "tomfelrik") : openQueueDatabase();
    std::vector<QueueCells> rows;
    std::unique_ptr<platform::db::RecordSet> rs =
        std::string(which) == "dengdai" ? queue->query("SELECT * FROM dengdai ORDER BY rowid")
                                        : queue->query("SELECT * FROM zhengzaixiazai ORDER BY rowid");
    for (; rs && !rs->eof(); rs->next()) {
      QueueCells r;
      for (int i = 0; i < rs->fieldCount(); ++i) r.push_back(rs->text(i));
      rows.push_back(r);
    }
    closeDatabase(queue);
    return rows;
  }

  platform::testing::TempRunDirectory run;
  std::unique_ptr<QTreeWidget> waiting, downloading;
};

TEST_F(QueueLists, ListsHaveTheirColumns) {
  ASSERT_EQ(waiting->columnCount(), 12);
  ASSERT_EQ(downloading->columnCount(), 16);
  EXPECT_EQ(waiting->headerItem()->text(7).toStdString(), "大小(M)");
  EXPECT_EQ(waiting->headerItem()->text(9).toStdString(), "进程");
  EXPECT_EQ(downloading->headerItem()->text(7).toStdString(), "完成");
  EXPECT_EQ(downloading->headerItem()->text(9).toStdString(), "大小(MB)");
  EXPECT_EQ(downloading->headerItem()->text(11).toStdString(), "监控");
  EXPECT_EQ(downloading->headerItem()->text(13).toStdString(), "进程");
}

TEST_F(QueueLists, StartupLoadKeepsInsertionOrderAndCells) {
  QueueCells task(16);
  for (int i = 0; i < 16; ++i) task[i] = "d" + std::to_string(i);
  QueueCells task2 = task;
  task2[1] = "second";
  store({waitingRow("甲", "a1"), waitingRow("乙", "b1"), waitingRow("丙", "c1")}, {task, task2});
  restart();

  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"a1", "b1", "c1"}));
  EXPECT_EQ(rowCells(waiting->topLevelItem(1)), waitingRow("乙", "b1"));
  for (int i = 0; i < waiting->topLevelItemCount(); ++i)
    EXPECT_FALSE(waiting->topLevelItem(i)->icon(0).isNull());  // image 0

  ASSERT_EQ(downloading->topLevelItemCount(), 2);
  EXPECT_EQ(rowCells(downloading->topLevelItem(0)), task);
  EXPECT_EQ(downloading->topLevelItem(1)->text(1).toStdString(), "second");
  EXPECT_EQ(downloading->topLevelItem(0)->checkState(0), Qt::Unchecked);  // rows load unticked
  EXPECT_TRUE(downloading->topLevelItem(0)->icon(0).isNull());
}

TEST_F(QueueLists, LoadingTheWaitingListEmptiesItFirst) {
  store({waitingRow("甲", "a1")});
  addWaitingRow(waiting.get(), waitingRow("旧", "old"));
  auto queue = openQueueDatabase();
  ASSERT_TRUE(loadWaitingList(*queue, waiting.get()));
  closeDatabase(queue);
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"a1"}));
}

// A queue file with a zeroed page in the middle of a table: its list gets none of the
// rows read before the page (they are not the queue), and the load says it failed.
TEST_F(QueueLists, ATableThatBreaksOffAtADamagedPageLoadsNoRow) {
  QueueCells task(16);
  for (int i = 0; i < 16; ++i) task[i] = "d" + std::to_string(i);
  {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    platform::db::Transaction fill(*queue);
    for (int i = 0; i < 1500; ++i) {
      ASSERT_TRUE(insertWaitingTableRow(*queue, waitingRow("片" + std::to_string(i), "w" + std::to_string(i))));
      task[1] = "t" + std::to_string(i);
      ASSERT_TRUE(insertDownloadingTableRow(*queue, task));
    }
    ASSERT_TRUE(fill.commit());
    closeDatabase(queue);
  }
  const fs::path file = run.file("data/movie.dat"), whole = run.file("data/whole.copy");
  fs::copy_file(file, whole);
  for (const char* table : {"dengdai", "zhengzaixiazai"}) {
    SCOPED_TRACE(table);
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(file, "tomfelrik", table), 0u);
    waiting->clear();
    downloading->clear();
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    const bool downloadingWhole = loadDownloadingList(*queue, downloading.get());
    const bool waitingWhole = loadWaitingList(*queue, waiting.get());
    EXPECT_TRUE(queue->damaged());
    closeDatabase(queue);
    QTreeWidget* broken = std::string(table) == "dengdai" ? waiting.get() : downloading.get();
    QTreeWidget* other = broken == waiting.get() ? downloading.get() : waiting.get();
    EXPECT_FALSE(broken == waiting.get() ? waitingWhole : downloadingWhole);
    EXPECT_TRUE(broken == waiting.get() ? downloadingWhole : waitingWhole);
    EXPECT_EQ(broken->topLevelItemCount(), 0);
    EXPECT_EQ(other->topLevelItemCount(), 1500);
  }
}

TEST_F(QueueLists, AddingAWaitingRowWritesTwelveCellsAtTheEndOrAtAPlace) {
  addWaitingRow(waiting.get(), waitingRow("甲", "a1"));
  addWaitingRow(waiting.get(), waitingRow("乙", "b1"));
  addWaitingRow(waiting.get(), waitingRow("丙", "c1"), 0);
  addWaitingRow(waiting.get(), {"丁", "d1"});  // short rows are padded with empty cells
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"c1", "a1", "b1", "d1"}));
  EXPECT_EQ(rowCells(waiting->topLevelItem(0)), waitingRow("丙", "c1"));
  EXPECT_EQ(waiting->topLevelItem(3)->text(11).toStdString(), "");
  EXPECT_FALSE(waiting->topLevelItem(0)->icon(0).isNull());
}

TEST_F(QueueLists, MoveTakesTheHeadIntoDownloadingAndBothTables) {
  store({waitingRow("甲", "a1"), waitingRow("乙", "b1")});
  restart();
  QTreeWidgetItem* moved = moveHeadOfWaitingToDownloading(waiting.get(), downloading.get());
  ASSERT_NE(moved, nullptr);

  const QueueCells w = waitingRow("甲", "a1");
  const QueueCells expected = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], "", "", w[7], "", "", w[8], w[9], w[10], w[11]};
  EXPECT_EQ(rowCells(moved), expected);
  EXPECT_EQ(moved->checkState(0), Qt::Unchecked);
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(downloading->topLevelItemCount(), 1);

  // The stored row is the list row, progress cells empty.
  EXPECT_EQ(table("zhengzaixiazai"), (std::vector<QueueCells>{expected}));
  EXPECT_EQ(table("dengdai"), (std::vector<QueueCells>{waitingRow("乙", "b1")}));

  // A restart shows the same two queues.
  restart();
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"b1"}));
  ASSERT_EQ(downloading->topLevelItemCount(), 1);
  EXPECT_EQ(rowCells(downloading->topLevelItem(0)), expected);
}

// The window's thread does not wait for the tables: with the queue file held by another
// writer the rows move in the lists at once, and the tables follow, in order, once the
// file is free again.
TEST_F(QueueLists, MovesDoNotWaitForTheTables) {
  store({waitingRow("甲", "a1"), waitingRow("乙", "b1"), waitingRow("丙", "c1")});
  restart();
  {
    auto holder = openQueueDatabase();
    ASSERT_TRUE(holder && holder->beginTransaction());
    ASSERT_GE(holder->exec("DELETE FROM dengdai WHERE a1 = 'none'"), 0);  // takes the write lock
    ASSERT_NE(moveHeadOfWaitingToDownloading(waiting.get(), downloading.get()), nullptr);
    ASSERT_NE(moveHeadOfWaitingToDownloading(waiting.get(), downloading.get()), nullptr);
    EXPECT_EQ(column(*downloading, 1), (std::vector<std::string>{"a1", "b1"}));
    EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"c1"}));
    ASSERT_TRUE(holder->commitTransaction());
    closeDatabase(holder);
  }
  EXPECT_EQ(column(table("zhengzaixiazai"), 1), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(table("dengdai"), (std::vector<QueueCells>{waitingRow("丙", "c1")}));
  restart();
  EXPECT_EQ(column(*downloading, 1), (std::vector<std::string>{"a1", "b1"}));
}

// Another program holds the queue far longer than the busy timeout: with its write lock
// (the opens work, the writes wait), or exclusively (the queue does not even open). The
// moves' table writes are tried again until they land, in order, with one line when the
// first starts failing and one when it lands; meanwhile the queue counts as not opened
// for anyone else.
TEST_F(QueueLists, AMoveThatFindsTheQueueHeldIsTriedUntilItLands) {
  const std::string retryLine = "队列数据库没有写入，稍后重试: 移入正在下载 甲 a1";
  const std::string landedLine = "队列数据库已补写: 移入正在下载 甲 a1";
  struct Case {
    const char* what;
    bool exclusive;
    bool othersRefused;  // an open meanwhile gives nothing
  } cases[] = {
      {"held with a write lock", false, true},
      {"held exclusively", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyTables();
    store({waitingRow("甲", "a1"), waitingRow("乙", "b1"), waitingRow("丙", "c1")});
    restart();
    setQueueWriteRetry({100, 10});
    StderrFile log(run.path().parent_path() / "stderr");
    auto holder = openQueueDatabase();
    ASSERT_TRUE(holder && holder->isOpen());
    ASSERT_GE(c.exclusive ? holder->exec("BEGIN EXCLUSIVE") : holder->exec("BEGIN IMMEDIATE"), 0);
    ASSERT_NE(moveHeadOfWaitingToDownloading(waiting.get(), downloading.get()), nullptr);
    ASSERT_NE(moveHeadOfWaitingToDownloading(waiting.get(), downloading.get()), nullptr);
    EXPECT_TRUE(waitUntil([&] { return log.text().find(retryLine) != std::string::npos; }, 20s)) << log.text();
    std::this_thread::sleep_for(1s);  // many tries
    if (c.othersRefused) EXPECT_EQ(openQueueDatabase(), nullptr);
    ASSERT_GE(holder->exec("COMMIT"), 0);
    closeDatabase(holder);
    waitForQueueWrites();
    setQueueWriteRetry({});
    EXPECT_EQ(column(table("zhengzaixiazai"), 1), (std::vector<std::string>{"a1", "b1"}));
    EXPECT_EQ(column(table("dengdai"), 1), (std::vector<std::string>{"c1"}));
    const std::string text = log.text();
    EXPECT_EQ(text.find(retryLine), text.rfind(retryLine)) << text;
    EXPECT_NE(text.find(landedLine), std::string::npos) << text;
    EXPECT_EQ(text.find("乙 b1"), std::string::npos) << text;  // the second never failed
  }
}

TEST_F(QueueLists, ListOrderChangesAreNotStored) {
  store({waitingRow("A", "a"), waitingRow("B", "b"), waitingRow("C", "c")});
  restart();
  // C moved to the top in the list only.
  delete waiting->takeTopLevelItem(2);
  addWaitingRow(waiting.get(), waitingRow("C", "c"), 0);
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"c", "a", "b"}));
  restart();
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(QueueLists, MoveDeletesOnlyRowsOfTheSameTitleAndFile) {
  // Another title's row with the same file base name stays queued.
  store({waitingRow("甲", "same"), waitingRow("乙", "same"), waitingRow("甲", "same")});
  restart();
  moveHeadOfWaitingToDownloading(waiting.get(), downloading.get());
  EXPECT_EQ(table("dengdai"), (std::vector<QueueCells>{waitingRow("乙", "same")}));
  EXPECT_EQ(column(*waiting, 0), (std::vector<std::string>{"乙", "甲"}));
}

TEST_F(QueueLists, DeletesAreKeyedOnTitleAndFileTogether) {
  store({waitingRow("甲", "f"), waitingRow("乙", "f")}, {QueueCells{"甲", "f"}, QueueCells{"乙", "f"}});
  auto queue = openQueueDatabase();
  EXPECT_EQ(deleteWaitingTableRows(*queue, "乙", "f"), 1);
  EXPECT_EQ(deleteDownloadingTableRows(*queue, "甲", "f"), 1);
  EXPECT_EQ(deleteWaitingTableRows(*queue, "丙", "f"), 0);
  // A quote is just a character of a bound value.
  EXPECT_EQ(deleteWaitingTableRows(*queue, "甲' OR '1'='1", "f"), 0);
  closeDatabase(queue);
  EXPECT_EQ(table("dengdai").size(), 1u);
  EXPECT_EQ(table("dengdai")[0][0], "甲");
  EXPECT_EQ(table("zhengzaixiazai")[0][0], "乙");
}

TEST_F(QueueLists, NothingMovesWhileACollectionRunsOrTheListIsEmpty) {
  EXPECT_EQ(onWaitingToDownloadingClicked(waiting.get(), downloading.get()), nullptr);
  store({waitingRow("甲", "a1")});
  restart();
  autoCollectRunning = true;
  EXPECT_EQ(onWaitingToDownloadingClicked(waiting.get(), downloading.get()), nullptr);
  EXPECT_EQ(waiting->topLevelItemCount(), 1);
  EXPECT_EQ(table("dengdai").size(), 1u);
  autoCollectRunning = false;
  EXPECT_NE(onWaitingToDownloadingClicked(waiting.get(), downloading.get()), nullptr);
  EXPECT_EQ(downloading->topLevelItemCount(), 1);
}

// A queue file that is not there, a table that refuses the row, a delete that fails: the
// row moves in the lists at once, and its tables keep the file in exactly one queue (the
// waiting one) until the write lands.
TEST_F(QueueLists, AMoveThatCannotBeStoredIsKeptUntilItIs) {
  const fs::path file = run.file("data/movie.dat"), whole = run.file("data/whole.copy");
  // One statement on the queue file as it stands (no write of ours is under way).
  auto change = [&](platform::db::Sql sql) {
    auto queue = platform::db::openFileDatabase(file, "tomfelrik");
    ASSERT_TRUE(queue && queue->isOpen());
    ASSERT_GE(queue->exec(sql), 0);
    closeDatabase(queue);
  };
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  } cases[] = {
      {"no queue file", [&] { fs::rename(file, whole); }, [&] { fs::rename(whole, file); }},
      {"the downloading table refuses the row", [&] { change("ALTER TABLE zhengzaixiazai RENAME TO kept"); },
       [&] { change("ALTER TABLE kept RENAME TO zhengzaixiazai"); }},
      {"the waiting delete fails",
       [&] { change("CREATE TRIGGER keep BEFORE DELETE ON dengdai BEGIN SELECT RAISE(ABORT, 'kept'); END"); },
       [&] { change("DROP TRIGGER keep"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyTables();
    store({waitingRow("甲", "a1")});
    restart();
    setQueueWriteRetry({100, 10});
    StderrFile log(run.path().parent_path() / "stderr");
    c.spoil();
    ASSERT_NE(moveHeadOfWaitingToDownloading(waiting.get(), downloading.get()), nullptr);
    EXPECT_EQ(waiting->topLevelItemCount(), 0);
    EXPECT_EQ(downloading->topLevelItemCount(), 1);
    EXPECT_TRUE(waitUntil([&] { return log.text().find("稍后重试: 移入正在下载 甲 a1") != std::string::npos; }, 20s))
        << log.text();
    std::this_thread::sleep_for(300ms);
    if (std::string(c.what) == "no queue file") {
      EXPECT_FALSE(fs::exists(file));  // never created
    } else {
      EXPECT_EQ(column(table("dengdai", true), 1), (std::vector<std::string>{"a1"}));
      EXPECT_TRUE(table("zhengzaixiazai", true).empty());
    }
    c.mend();
    waitForQueueWrites();
    setQueueWriteRetry({});
    EXPECT_TRUE(table("dengdai").empty());
    EXPECT_EQ(column(table("zhengzaixiazai"), 1), (std::vector<std::string>{"a1"}));
    EXPECT_NE(log.text().find("队列数据库已补写: 移入正在下载 甲 a1"), std::string::npos) << log.text();
  }
}

TEST_F(QueueLists, ProcessKilledBetweenTheTwoTablesLeavesTheRowInOneTable) {
  store({waitingRow("甲", "a1"), waitingRow("乙", "b1")});
  restart();
  EXPECT_EXIT(
      {
        setenv("VOD_CRASH_AT", "queue-move-after-insert", 1);
        moveHeadOfWaitingToDownloading(waiting.get(), downloading.get());
        waitForQueueWrites();
        unsetenv("VOD_CRASH_AT");
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The next start finds the file waiting, and only there.
  restart();
  EXPECT_EQ(column(*waiting, 1), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(downloading->topLevelItemCount(), 0);
  EXPECT_TRUE(table("zhengzaixiazai").empty());

  // Without the kill the move goes through whole.
  moveHeadOfWaitingToDownloading(waiting.get(), downloading.get());
  EXPECT_EQ(table("dengdai"), (std::vector<QueueCells>{waitingRow("乙", "b1")}));
  EXPECT_EQ(table("zhengzaixiazai").size(), 1u);
}

// The program ends right after the first move of its run: the exit waits for the table write.
TEST_F(QueueLists, AnExitRightAfterTheFirstMoveWaitsForItsWrite) {
  store({waitingRow("甲", "a1"), waitingRow("乙", "b1")});
  restart();
  EXPECT_EXIT(
      {
        moveHeadOfWaitingToDownloading(waiting.get(), downloading.get());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(table("dengdai"), (std::vector<QueueCells>{waitingRow("乙", "b1")}));
  EXPECT_EQ(table("zhengzaixiazai").size(), 1u);
}

}  // namespace

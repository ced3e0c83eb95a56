/*
 * Drives the queue-menu actions against real widgets, a temporary run directory, the queue
 * database and scripted message boxes, then checks list rows, table rows, files in the temporary
 * download folder and the boxes shown. Every test runs through QueueMenusTest: SetUp readies both
 * lists and the D:\tmpmedia folder, queue() writes rows into the tables and reloads the lists from
 * them, and table() reads a table back in rowid order so list and storage are checked apart. The
 * fake clock records the pause before deletion, and the boxes answer confirmations in the order
 * answers were queued. The last tests reach a collection run, a launched downloader copy and the
 * main window's wiring.
 */
#include "intake/queue_menus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPoint>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/auto_collect.h"
#include "catalogue/resource_site.h"
#include "catalogue/test_replies.h"
#include "intake/mover.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/timers.h"
#include "config/app_state.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

using platform::BoxCall;
using platform::BoxKind;

// Reads raw bytes, so GBK text compares byte for byte with utf8ToGbk output; a missing file gives
// an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates or overwrites the file; the default body keeps it non-empty.
void touch(const fs::path& p, const std::string& body = "x") { std::ofstream(p, std::ios::binary) << body; }

// A waiting row of title t and file base name f; the other cells follow from them.
QueueCells waitingRow(const std::string& t, const std::string& f) {
  // Twelve cells; for ("甲", "a1") cell 9 is "a1.rmvb_a1.exe" and cell 10 is "a1.rmvb". Two rows
  // with the same f share file names, which lets tests check that deletes go by more than the file
  // name.
  return {t, f, "001", "动作片", "大陆", "完结", "2012", "700.5", t + "别名",
          f + ".rmvb_" + f + ".exe", f + ".rmvb", "rmvb"};
}

// A downloading row whose copy and files carry the task hash h.
QueueCells downloadingRow(const std::string& t, const std::string& f, const std::string& h) {
  // Starts from kDownloadingColumnCount empty cells and fills only those the tests read; with h =
  // "h1" the copy column is "h1.mp4_h1.exe" and the finished column "h1.mp4", the same names
  // taskFiles and filesOf build.
  QueueCells c(kDownloadingColumnCount);
  c[0] = t;
  c[1] = f;
  c[2] = "001";
  c[3] = "动作片";
  c[9] = "12";
  c[kDownloadCopyColumn] = h + ".mp4_" + h + ".exe";
  c[kDownloadFinishedColumn] = h + ".mp4";
  c[15] = "mp4";
  return c;
}

// The text of column c in every top-level row, top to bottom.
std::vector<std::string> column(const QTreeWidget& list, int c) {
  std::vector<std::string> v;
  for (int i = 0; i < list.topLevelItemCount(); ++i) v.push_back(list.topLevelItem(i)->text(c).toStdString());
  return v;
}

// Whole rows through rowCells, so a comparison with QueueCells vectors covers every cell, not just
// the title.
std::vector<QueueCells> listRows(const QTreeWidget& list) {
  std::vector<QueueCells> rows;
  for (int i = 0; i < list.topLevelItemCount(); ++i) rows.push_back(rowCells(list.topLevelItem(i)));
  return rows;
}

class QueueMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lists get their columns before any row is loaded into them.
    setUpWaitingList(&waiting);
    setUpDownloadingList(&downloading);
    // The folder sits on the run directory's drive D, so the Windows path written to 临时下载目录 below
    // reaches it.
    tmp = run.drive('D') / "tmpmedia";
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 0700);
    writeSetting(keys::临时下载目录, "D:\\tmpmedia");
    // A global flag, reset so a value left by one test does not reach the next.
    autoCollectRunning = false;
  }

  // Rows stored in the tables, then the lists loaded from them as at a start.
  void queue(const std::vector<QueueCells>& waitingRows, const std::vector<QueueCells>& downloadingRows = {}) {
    // Rows are added to what the tables already hold; the lists are cleared and reloaded so they
    // show exactly the tables' content, and any failed insert or load ends the test.
    auto q = openQueueDatabase();
    ASSERT_TRUE(q && q->isOpen());
    for (const auto& r : waitingRows) ASSERT_TRUE(insertWaitingTableRow(*q, r));
    for (const auto& r : downloadingRows) ASSERT_TRUE(insertDownloadingTableRow(*q, r));
    waiting.clear();
    downloading.clear();
    ASSERT_TRUE(loadWaitingList(*q, &waiting));
    ASSERT_TRUE(loadDownloadingList(*q, &downloading));
    closeDatabase(q);
  }

  // Ordering by rowid gives insertion order, so a list reordering that never reached the table
  // shows up; every field is read as text, and a null record set gives an empty result.
  std::vector<QueueCells> table(bool waitingTable) {
    std::vector<QueueCells> rows;
    auto q = openQueueDatabase();
    std::unique_ptr<platform::db::RecordSet> rs =
        waitingTable ? q->query("SELECT * FROM dengdai ORDER BY rowid")
                     : q->query("SELECT * FROM zhengzaixiazai ORDER BY rowid");
    for (; rs && !rs->eof(); rs->next()) {
      QueueCells r;
      for (int i = 0; i < rs->fieldCount(); ++i) r.push_back(rs->text(i));
      rows.push_back(r);
    }
    closeDatabase(q);
    return rows;
  }

  // Clears first so only the given rows are selected; tests pass rows out of order to show that
  // actions follow list order, not selection order.
  static void select(QTreeWidget& list, std::initializer_list<int> rows) {
    list.clearSelection();
    for (int r : rows) list.topLevelItem(r)->setSelected(true);
  }

  // The four files of task h in the temporary download folder.
  void taskFiles(const std::string& h) {
    // The downloader copy, the partial .!qd file and the finished file; the delete actions are
    // expected to remove the first two and keep the third.
    touch(tmp / (h + ".mp4_" + h + ".exe"));
    touch(tmp / (h + ".mp4.!qd"));
    touch(tmp / (h + ".mp4"));
  }
  // Which of the three files of a task exist; the defaulted == lets EXPECT_EQ compare them.
  struct Files {
    bool copy, partial, finished;
    bool operator==(const Files&) const = default;
  };
  Files filesOf(const std::string& h) {
    return {fs::exists(tmp / (h + ".mp4_" + h + ".exe")), fs::exists(tmp / (h + ".mp4.!qd")),
            fs::exists(tmp / (h + ".mp4"))};
  }

  // Members are built in declaration order, so the application exists before the QTreeWidget
  // members that need it.
  QApplication& app = platform::testing::app();  // before the widgets
  platform::testing::TempRunDirectory run;
  platform::FakeClock clock;
  // Installs the fake clock for the fixture's life, so the pause before deletion can be read back
  // through sleptMs.
  platform::ScopedClock scopedClock{clock};
  platform::ScriptedMessageBoxes boxes;
  // Installs the scripted boxes for the fixture's life: each box is recorded and confirmations
  // take the queued answers.
  platform::ScopedMessageBoxes scopedBoxes{boxes};
  QTreeWidget waiting, downloading;
  QTimer startDownloads;  // 时钟1开启下载: stopped unless a test starts it
  fs::path tmp;
};

// --- Showing the menus ------------------------------------------------------------

TEST_F(QueueMenusTest, ListMenusPopUpOnlyWithASelectedRowTheRecordMenuAlways) {
  // One downloading row is enough; the last row of each list is the one selected below.
  queue({waitingRow("甲", "a1"), waitingRow("乙", "b1")}, {downloadingRow("甲", "a0", "h1")});
  struct Case {
    const char* what;
    QTreeWidget* list;
    bool (*show)(QTreeWidget*, QMenu*, const QPoint&);
  } cases[] = {
      {"waiting", &waiting, intake::onWaitingListRightClicked},
      {"downloading", &downloading, intake::onDownloadingListRightClicked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMenu menu;
    c.list->clearSelection();
    // Nothing selected: the call reports false and no menu appears.
    EXPECT_FALSE(c.show(c.list, &menu, QPoint(5, 5)));
    EXPECT_FALSE(menu.isVisible());
    c.list->topLevelItem(c.list->topLevelItemCount() - 1)->setSelected(true);
    EXPECT_TRUE(c.show(c.list, &menu, QPoint(5, 5)));
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
  }
  // The record box's menu needs no selection.
  QMenu record;
  intake::onDownloadRecordBoxRightClicked(&record, QPoint(5, 5));
  EXPECT_TRUE(record.isVisible());
  record.hide();
  // Showing menus never brings up a message box.
  EXPECT_TRUE(boxes.calls().empty());
}

// --- The waiting list -------------------------------------------------------------

TEST_F(QueueMenusTest, DeleteSelectedQueuedRemovesEachSelectedRowFromListAndTable) {
  // Row 3 shares its file name with row 1 under another title: it stays.
  queue({waitingRow("甲", "a1"), waitingRow("乙", "b1"), waitingRow("丙", "c1"), waitingRow("丁", "b1"),
         waitingRow("戊", "e1")});
  // Rows 4 and 1 counting from 0 are 戊 and 乙; 丁 shares file b1 with 乙 yet stays.
  select(waiting, {4, 1});

  intake::onDeleteSelectedQueuedMenuSelected(&waiting);

  const std::vector<QueueCells> expected = {waitingRow("甲", "a1"), waitingRow("丙", "c1"), waitingRow("丁", "b1")};
  EXPECT_EQ(listRows(waiting), expected);
  // The table matches the list, so the delete reached both.
  EXPECT_EQ(table(true), expected);
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(QueueMenusTest, ActionsOnSelectedRowsWithNoneSelectedOnlyTellSo) {
  const std::vector<QueueCells> rows = {waitingRow("甲", "a1"), waitingRow("乙", "b1")};
  queue(rows, {downloadingRow("甲", "a0", "h1")});
  // The files let the downloading case show that nothing is deleted.
  taskFiles("h1");
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"删除选中排队", [&] { intake::onDeleteSelectedQueuedMenuSelected(&waiting); }},
      {"选中临时置顶", [&] { intake::onMoveToTopMenuSelected(&waiting); }},
      {"选中临时置尾", [&] { intake::onMoveToBottomMenuSelected(&waiting); }},
      {"删除选中下载", [&] { intake::onDeleteSelectedDownloadMenuSelected(&downloading, &startDownloads); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    // Both lists are cleared so the downloading case also has no selection.
    waiting.clearSelection();
    downloading.clearSelection();
    c.act();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].kind, BoxKind::Information);
    EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
    EXPECT_EQ(boxes.calls()[0].text, "需要选中一条数据!");
    EXPECT_EQ(listRows(waiting), rows);
    EXPECT_EQ(table(true), rows);
    EXPECT_EQ(downloading.topLevelItemCount(), 1);
    EXPECT_EQ(table(false).size(), 1u);
    // Each case shows one notice and leaves lists, tables and the task's files as they were.
    EXPECT_EQ(filesOf("h1"), (Files{true, true, true}));
  }
  // Blocking with nothing selected does nothing at all, not even a message.
  boxes.clear();
  intake::onBlockMovieMenuSelected(&waiting);
  EXPECT_TRUE(boxes.calls().empty());
  // value_or("(none)") tells a missing key apart from an empty one: the key was never written.
  EXPECT_EQ(storedSetting(keys::过滤关键字).value_or("(none)"), "(none)");
  EXPECT_EQ(table(true), rows);
}

TEST_F(QueueMenusTest, DeleteAllQueuedAsksFirst) {
  const std::vector<QueueCells> rows = {waitingRow("甲", "a1"), waitingRow("乙", "b1")};
  queue(rows, {downloadingRow("甲", "a0", "h1")});

  // A refused confirmation deletes nothing.
  boxes.answer(false);
  intake::onDeleteAllQueuedMenuSelected(&waiting);
  ASSERT_EQ(boxes.count(BoxKind::OkCancel), 1u);
  EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
  EXPECT_EQ(boxes.calls()[0].text, "你要删除全部的排队影片吗？");
  EXPECT_EQ(listRows(waiting), rows);
  EXPECT_EQ(table(true), rows);

  boxes.answer(true);
  intake::onDeleteAllQueuedMenuSelected(&waiting);
  // The second call asks again before emptying the list and its table.
  EXPECT_EQ(boxes.count(BoxKind::OkCancel), 2u);
  EXPECT_EQ(waiting.topLevelItemCount(), 0);
  EXPECT_TRUE(table(true).empty());
  EXPECT_EQ(table(false).size(), 1u);  // the downloading queue is another table
}

TEST_F(QueueMenusTest, BlockingATitleDropsItsWaitingRowsAndAddsItToTheKeywordsOnce) {
  // 夜航 has two waiting rows and one downloading row; 夜航2 only begins with it.
  queue({waitingRow("乙", "b1"), waitingRow("夜航", "y1"), waitingRow("夜航", "y2"), waitingRow("夜航2", "z1")},
        {downloadingRow("夜航", "y0", "h1")});
  // The topmost selected row gives the title, whatever order the selection was made in.
  select(waiting, {3, 1});

  intake::onBlockMovieMenuSelected(&waiting);

  // The key was missing, so the text becomes the separator and the title. Both rows titled exactly
  // 夜航 go while 夜航2 stays, so rows are matched on the whole title.
  EXPECT_EQ(storedSetting(keys::过滤关键字).value_or(""), "|夜航");
  EXPECT_EQ(column(waiting, 0), (std::vector<std::string>{"乙", "夜航2"}));
  EXPECT_EQ(table(true), (std::vector<QueueCells>{waitingRow("乙", "b1"), waitingRow("夜航2", "z1")}));
  // The title's downloading rows are not touched.
  EXPECT_EQ(downloading.topLevelItemCount(), 1);
  EXPECT_EQ(table(false).size(), 1u);
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].kind, BoxKind::Information);
  EXPECT_EQ(boxes.calls()[0].title, "完成");
  // The notice text is the title followed by kBlockedSuffix.
  EXPECT_EQ(boxes.calls()[0].text, "夜航 屏蔽完成");
}

TEST_F(QueueMenusTest, KeywordTextIsSearchedForTheTitleAsASubstring) {
  struct Case {
    const char* what;
    const char* before;  // 过滤关键字, nullptr: missing
    const char* title;
    const char* after;
  } cases[] = {
      {"missing key", nullptr, "晨光", "|晨光"},
      {"appended to the old text", "白昼|夜航", "晨光", "白昼|夜航|晨光"},
      {"blocked a second time", "|晨光", "晨光", "|晨光"},
      {"inside a longer blocked title", "|晨光之城", "晨光", "|晨光之城"},
      {"letter case counts", "|Dawn", "DAWN", "|Dawn|DAWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no settings file; a null before leaves the key missing.
    fs::remove(run.file("Config.ini"));
    if (c.before) writeSetting(keys::过滤关键字, c.before);
    {
      auto q = openQueueDatabase();
      // queue() appends, so the waiting table is emptied first.
      q->exec("DELETE FROM dengdai");
      closeDatabase(q);
    }
    queue({waitingRow(c.title, "t1"), waitingRow("乙", "b1"), waitingRow(c.title, "t2")});
    boxes.clear();
    // Row 2 is the lower of the two title rows; selecting it still removes both.
    select(waiting, {2});

    intake::onBlockMovieMenuSelected(&waiting);

    EXPECT_EQ(storedSetting(keys::过滤关键字).value_or(""), c.after);
    // The rows of the title go even when the keyword text already had it.
    EXPECT_EQ(column(waiting, 0), (std::vector<std::string>{"乙"}));
    EXPECT_EQ(table(true), (std::vector<QueueCells>{waitingRow("乙", "b1")}));
    EXPECT_TRUE(boxes.saw(std::string(c.title) + " 屏蔽完成"));
  }
}

TEST_F(QueueMenusTest, ATitleTheSettingsFileCannotHoldIsRefused) {
  // 𠀀 (U+20000) and 😀 have no GBK form; "?" and "·" have one.
  for (const char* title : {"𠀀片", "片😀"}) {
    SCOPED_TRACE(title);
    fs::remove(run.file("Config.ini"));
    writeSetting(keys::过滤关键字, "|白昼");
    {
      auto q = openQueueDatabase();
      q->exec("DELETE FROM dengdai");
      closeDatabase(q);
    }
    const std::vector<QueueCells> rows = {waitingRow(title, "t1"), waitingRow("乙", "b1")};
    queue(rows);
    boxes.clear();
    select(waiting, {0});

    intake::onBlockMovieMenuSelected(&waiting);

    // A refused title changes neither the keyword text nor the list or table, and only the notice
    // is shown.
    EXPECT_EQ(storedSetting(keys::过滤关键字).value_or(""), "|白昼");
    EXPECT_EQ(listRows(waiting), rows);
    EXPECT_EQ(table(true), rows);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
    EXPECT_EQ(boxes.calls()[0].text, intake::kBlockTitleNotGbk);
  }
  // The waiting table is not emptied here, so rows pile up and the newest one is the last.
  for (const char* title : {"何?", "A·B"}) {
    SCOPED_TRACE(title);
    fs::remove(run.file("Config.ini"));
    queue({waitingRow(title, "t9")});
    select(waiting, {waiting.topLevelItemCount() - 1});
    intake::onBlockMovieMenuSelected(&waiting);
    // With the settings file removed the key is missing again, giving "|" plus the title.
    EXPECT_EQ(storedSetting(keys::过滤关键字).value_or(""), std::string("|") + title);
  }
}

// A collection after a block refuses the blocked title and still queues the others.
TEST_F(QueueMenusTest, CollectionRefusesABlockedTitle) {
  using catalogue::testing::TitleFields;
  // Records every row the collection queues; the other callbacks do nothing.
  class Sink : public catalogue::CollectionSink {
   public:
    void clearLog() override {}
    void appendLog(const std::string&) override {}
    void showPriorities(const std::vector<catalogue::PriorityRow>&) override {}
    void removeFirstPriority() override {}
    void appendWaitingRow(const QueueCells& cells) override { rows.push_back(cells); }
    std::vector<QueueCells> rows;
  } sink;

  queue({waitingRow("夜航", "old")});
  select(waiting, {0});
  // Blocks 夜航 and drops its only waiting row.
  intake::onBlockMovieMenuSelected(&waiting);

  // blocked keeps TitleFields' defaults while other gets its own id, title and play list.
  TitleFields blocked, other;
  other.id = "1002";
  other.title = "晨光";
  other.playList = "1$qvod://655360|H2|cg01.rmvb$qvod";
  const int id = catalogue::categoryIdOfName("动作片");
  const std::string reply = catalogue::testing::gbkReply({blocked, other}, "2");
  platform::testing::HttpTestServer site;
  // Only requests for the category id of 动作片 get the two-entry reply; every other request gets a
  // fixed GBK text.
  site.setHandler([&](const platform::testing::RecordedRequest& r) {
    return platform::testing::ScriptedReply::text(
        r.target.find("tid=" + std::to_string(id)) != std::string::npos ? reply
                                                                        : platform::utf8ToGbk("$$$$###0"));
  });
  // Points the collection at the test server.
  writeSetting(keys::资源站地址, site.url(""));
  writeSetting(keys::采集列表路径, "/collect.asp?tid=");
  writeSetting(keys::ACC或SQL, "ACCESS");
  // Global flags cleared so the collection starts and runs to its end.
  stopRequested = false;
  queueLoading = false;

  const catalogue::CollectionReport report = catalogue::autoCollectIntoQueue(sink);

  EXPECT_TRUE(report.databasesOpened);
  // One file is queued, for 晨光 alone.
  EXPECT_EQ(report.filesQueued, 1);
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(sink.rows[0][0], "晨光");
  const auto stored = table(true);
  // The block removed the old 夜航 row, so the table holds only the new row.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], "晨光");
}

TEST_F(QueueMenusTest, MovesChangeTheListOrderButNotTheTable) {
  struct Case {
    const char* what;
    bool toTop;
    std::initializer_list<int> selected;  // old rows, counting from 1
    std::vector<int> order;               // old rows as they stand afterwards
  } cases[] = {
      {"rows 2 and 5 to the top", true, {2, 5}, {2, 5, 1, 3, 4, 6, 7}},
      {"selection made bottom first, to the top", true, {5, 2}, {2, 5, 1, 3, 4, 6, 7}},
      {"the top row to the top", true, {1}, {1, 2, 3, 4, 5, 6, 7}},
      {"every row to the top", true, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {"rows 2 and 5 to the end: only row 2 moves", false, {2, 5}, {1, 3, 4, 5, 6, 7, 2}},
      {"the last row to the end", false, {7}, {1, 2, 3, 4, 5, 6, 7}},
  };
  std::vector<QueueCells> rows;
  for (int i = 1; i <= 7; ++i) rows.push_back(waitingRow("片" + std::to_string(i), "f" + std::to_string(i)));
  queue(rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The moves leave the table at 1 to 7, so reloading from it gives every case the same start.
      auto q = openQueueDatabase();
      ASSERT_TRUE(loadWaitingList(*q, &waiting));
      closeDatabase(q);
    }
    waiting.clearSelection();
    for (int r : c.selected) waiting.topLevelItem(r - 1)->setSelected(true);

    c.toTop ? intake::onMoveToTopMenuSelected(&waiting) : intake::onMoveToBottomMenuSelected(&waiting);

    std::vector<QueueCells> expected;
    for (int r : c.order) expected.push_back(rows[r - 1]);
    EXPECT_EQ(listRows(waiting), expected);  // every row with its own twelve cells
    for (int i = 0; i < waiting.topLevelItemCount(); ++i)
      EXPECT_FALSE(waiting.topLevelItem(i)->icon(0).isNull()) << "row " << i;
    // The table keeps its order; moves change the list only.
    EXPECT_EQ(table(true), rows);
    EXPECT_TRUE(boxes.calls().empty());
  }
}

TEST_F(QueueMenusTest, QueueDatabaseThatDoesNotOpenLeavesTheTableAsItWas) {
  const std::vector<QueueCells> rows = {waitingRow("甲", "a1"), waitingRow("乙", "b1")};
  queue(rows, {downloadingRow("丙", "c1", "h1")});
  // A wrong key makes openQueueDatabase fail inside both actions.
  writeProtectedSetting(keys::队列库密码, "not the key");
  taskFiles("h1");

  select(waiting, {0});
  intake::onDeleteSelectedQueuedMenuSelected(&waiting);
  boxes.answer(true);
  // Confirmed, so delete-all goes ahead with the database closed.
  intake::onDeleteAllDownloadsMenuSelected(&downloading, &startDownloads);

  EXPECT_EQ(column(waiting, 0), (std::vector<std::string>{"乙"}));
  EXPECT_EQ(downloading.topLevelItemCount(), 0);
  // The lists and files change anyway: the copy and partial file go and the finished file stays.
  EXPECT_EQ(filesOf("h1"), (Files{false, false, true}));
  // The key written back lets table() open the database; both tables still hold their rows.
  writeProtectedSetting(keys::队列库密码, "tomfelrik");
  EXPECT_EQ(table(true), rows);
  EXPECT_EQ(table(false).size(), 1u);
}

// --- The downloading list ---------------------------------------------------------

TEST_F(QueueMenusTest, DownloadingDeletesAreRefusedWhileGlobalDownloadingRuns) {
  queue({}, {downloadingRow("甲", "a1", "h1"), downloadingRow("乙", "b1", "h2")});
  taskFiles("h1");
  taskFiles("h2");
  // A period other than 0 means global downloading runs.
  platform::setTimerPeriod(&startDownloads, 6789);
  struct Case {
    const char* what;
    std::vector<bool> answers;
    std::vector<BoxKind> kinds;  // the boxes, in order
    std::function<void()> act;
  } cases[] = {
      {"delete all: the warning comes after the confirmation",
       {true},
       {BoxKind::OkCancel, BoxKind::Information},
       [&] { intake::onDeleteAllDownloadsMenuSelected(&downloading, &startDownloads); }},
      {"delete all, cancelled: no warning", {false}, {BoxKind::OkCancel}, [&] {
         intake::onDeleteAllDownloadsMenuSelected(&downloading, &startDownloads);
       }},
      {"delete selected: the warning only",
       {},
       {BoxKind::Information},
       [&] { intake::onDeleteSelectedDownloadMenuSelected(&downloading, &startDownloads); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    // Answers are taken in the order queued; the delete-selected case needs none.
    for (bool a : c.answers) boxes.answer(a);
    select(downloading, {0});

    c.act();

    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), c.kinds.size());
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].kind, c.kinds[i]) << i;
    // The last box, when a notice, carries the refusal text.
    if (calls.back().kind == BoxKind::Information) {
      EXPECT_EQ(calls.back().title, "温馨提示：");
      EXPECT_EQ(calls.back().text, "请先停止全局下载任务再执行此命令");
    }
    EXPECT_EQ(downloading.topLevelItemCount(), 2);
    EXPECT_EQ(table(false).size(), 2u);
    EXPECT_EQ(filesOf("h1"), (Files{true, true, true}));
    EXPECT_EQ(filesOf("h2"), (Files{true, true, true}));
  }
  // A refused delete never pauses.
  EXPECT_EQ(clock.sleptMs(), 0);
}

TEST_F(QueueMenusTest, DeleteAllDownloadsKeepsFinishedFiles) {
  QueueCells odd = downloadingRow("丙", "c1", "h3");
  // Names outside the task pattern point above the temporary folder; their files on drive D must
  // survive.
  odd[kDownloadCopyColumn] = "../outside.exe";  // names of no task: nothing is deleted for them
  odd[kDownloadFinishedColumn] = "../outside";
  queue({waitingRow("丁", "d1")}, {downloadingRow("甲", "a1", "h1"), downloadingRow("乙", "b1", "h2"), odd});
  taskFiles("h1");
  taskFiles("h2");
  touch(run.drive('D') / "outside.exe");
  touch(run.drive('D') / "outside.!qd");

  // Cancelled: all three rows and the files remain.
  boxes.answer(false);
  intake::onDeleteAllDownloadsMenuSelected(&downloading, &startDownloads);
  EXPECT_EQ(downloading.topLevelItemCount(), 3);
  EXPECT_EQ(filesOf("h1"), (Files{true, true, true}));

  boxes.clear();
  boxes.answer(true);
  intake::onDeleteAllDownloadsMenuSelected(&downloading, &startDownloads);

  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
  EXPECT_EQ(boxes.calls()[0].text, "你要删除正在下载的全部影片吗？已经下载完的不受影响。");
  EXPECT_GE(clock.sleptMs(), 2000);  // ended downloaders get time to let go of their files
  EXPECT_EQ(downloading.topLevelItemCount(), 0);
  EXPECT_TRUE(table(false).empty());
  EXPECT_EQ(table(true).size(), 1u);
  // Copies and partial files of h1 and h2 are gone; their finished files stay.
  EXPECT_EQ(filesOf("h1"), (Files{false, false, true}));
  EXPECT_EQ(filesOf("h2"), (Files{false, false, true}));
  EXPECT_TRUE(fs::exists(run.drive('D') / "outside.exe"));
  EXPECT_TRUE(fs::exists(run.drive('D') / "outside.!qd"));
}

TEST_F(QueueMenusTest, DeleteSelectedDownloadTakesOnlyTheTopmostSelectedRow) {
  // Row 3 shares the file name of row 1 under another title: its table row stays.
  queue({}, {downloadingRow("甲", "a1", "h1"), downloadingRow("乙", "b1", "h2"), downloadingRow("丙", "c1", "h3"),
             downloadingRow("丁", "b1", "h4")});
  for (const char* h : {"h1", "h2", "h3", "h4"}) taskFiles(h);
  // The topmost selected row is 1 counting from 0, 乙 with task h2; 丁 shares file b1 with it yet
  // keeps its table row.
  select(downloading, {2, 1, 3});

  intake::onDeleteSelectedDownloadMenuSelected(&downloading, &startDownloads);

  const std::vector<QueueCells> left = {downloadingRow("甲", "a1", "h1"), downloadingRow("丙", "c1", "h3"),
                                        downloadingRow("丁", "b1", "h4")};
  EXPECT_EQ(column(downloading, 0), (std::vector<std::string>{"甲", "丙", "丁"}));
  EXPECT_EQ(table(false), left);
  // Only h2 loses its copy and partial file.
  EXPECT_EQ(filesOf("h2"), (Files{false, false, true}));
  for (const char* h : {"h1", "h3", "h4"}) EXPECT_EQ(filesOf(h), (Files{true, true, true})) << h;
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(QueueMenusTest, ALaunchedCopyIsEndedBeforeItsFilesGo) {
  // The file is copied from the build into the run directory before a copy can start.
  ASSERT_TRUE(run.copyFromBuild("plus3.vkx")) << "plus3.vkx is not in the build's run directory";
  const fs::path windowDir = run.path().parent_path() / "windows";
  setenv("VOD_WINDOW_DIR", windowDir.c_str(), 1);
  unsetenv("VOD_DOWNLOAD_SOURCE");
  // The process id in each hash keeps the process names apart from copies of other test runs.
  const std::string h1 = "m" + std::to_string(getpid()) + "one", h2 = "m" + std::to_string(getpid()) + "two";
  const std::string copy1 = h1 + ".mp4_" + h1 + ".exe", copy2 = h2 + ".mp4_" + h2 + ".exe";
  // Ends both copies and clears the variable even when an assertion ends the test early.
  struct EndCopies {
    std::vector<std::string> names;
    ~EndCopies() {
      for (const auto& n : names) endProcessByName(n);
      unsetenv("VOD_WINDOW_DIR");
    }
  } endCopies{{copy1, copy2}};
  queue({}, {downloadingRow("甲", "a1", h1), downloadingRow("乙", "b1", h2)});
  struct Case {
    const char* what;
    std::string hash, copy;
    std::function<void()> act;
  } cases[] = {
      {"delete selected", h1, copy1, [&] {
         select(downloading, {0});
         intake::onDeleteSelectedDownloadMenuSelected(&downloading, &startDownloads);
       }},
      {"delete all", h2, copy2, [&] {
         boxes.answer(true);
         intake::onDeleteAllDownloadsMenuSelected(&downloading, &startDownloads);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ticked by hand while global downloading is stopped.
    ASSERT_EQ(intake::prepareDownloaderCopy(tmp, c.copy), intake::CopyState::Made);
    // Launches the prepared copy from 临时下载目录.
    startDownloaderCopy("D:\\tmpmedia", c.copy);
    ASSERT_TRUE(isProcessRunning(c.copy));
    touch(tmp / (c.hash + ".mp4.!qd"));

    c.act();

    // The process is ended before its copy and partial file are deleted.
    EXPECT_FALSE(isProcessRunning(c.copy));
    EXPECT_FALSE(fs::exists(tmp / c.copy));
    EXPECT_FALSE(fs::exists(tmp / (c.hash + ".mp4.!qd")));
  }
  EXPECT_EQ(downloading.topLevelItemCount(), 0);
  EXPECT_TRUE(table(false).empty());
}

// --- The download record ----------------------------------------------------------

TEST_F(QueueMenusTest, ClearingTheRecordEmptiesBoxAndFileAndTheNextLineStartsItAgain) {
  QPlainTextEdit box;
  const fs::path file = run.file("下载记录.txt");
  // Both passes empty the box and leave no file, whether or not the file was there.
  for (bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "file there" : "file missing");
    box.setPlainText(QString::fromUtf8("[2026年1月5日9时3分]甲→a1 下载已完成"));
    if (fileThere) touch(file, platform::utf8ToGbk("[2026年1月5日9时3分]甲→a1 下载已完成\r\n"));

    intake::onClearDownloadRecordsMenuSelected(&box);

    EXPECT_TRUE(box.toPlainText().isEmpty());
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(boxes.calls().empty());
  // Appending after a clear creates the file again, holding just that line in GBK.
  const std::string line = intake::downloadRecordLine("2026年1月6日", "乙", "b1");
  ASSERT_TRUE(intake::appendDownloadRecord(line));
  EXPECT_EQ(readFile(file), platform::utf8ToGbk(line));
}

// --- The main window --------------------------------------------------------------

TEST_F(QueueMenusTest, MainWindowMenusCarryTheirItemsAndReachTheLists) {
  MainWindow window;
  auto texts = [](QMenu* m) {
    std::vector<std::string> v;
    for (QAction* a : m->actions()) v.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return v;
  };
  // Items in menu order; a separator reads "-".
  EXPECT_EQ(texts(window.等待队列菜单),
            (std::vector<std::string>{"此部影片加入屏蔽", "删除全部排队", "删除选中排队", "选中临时置顶", "选中临时置尾"}));
  EXPECT_EQ(texts(window.下载队列菜单), (std::vector<std::string>{"删除全部下载", "-", "删除选中下载"}));
  EXPECT_EQ(texts(window.已下载队列菜单), (std::vector<std::string>{"清空已下载记录"}));

  QTreeWidget* w = window.超级列表框等待下载;
  QTreeWidget* d = window.超级列表框正在下载;
  queue({waitingRow("甲", "a1"), waitingRow("乙", "b1")}, {downloadingRow("丙", "c1", "h1")});
  {
    auto q = openQueueDatabase();
    ASSERT_TRUE(loadWaitingList(*q, w));
    ASSERT_TRUE(loadDownloadingList(*q, d));
    closeDatabase(q);
  }
  w->topLevelItem(1)->setSelected(true);
  // Emitting the signal stands for a right click on the list.
  emit w->customContextMenuRequested(QPoint(3, 3));
  EXPECT_TRUE(window.等待队列菜单->isVisible());
  window.等待队列菜单->hide();
  // Action 3 is 选中临时置顶, moving 乙 above 甲.
  window.等待队列菜单->actions()[3]->trigger();  // 选中临时置顶
  EXPECT_EQ(column(*w, 0), (std::vector<std::string>{"乙", "甲"}));
  // Row 0 is now 乙; deleting it leaves 甲 in list and table.
  w->topLevelItem(0)->setSelected(true);
  window.等待队列菜单->actions()[2]->trigger();  // 删除选中排队
  EXPECT_EQ(column(*w, 0), (std::vector<std::string>{"甲"}));
  EXPECT_EQ(table(true), (std::vector<QueueCells>{waitingRow("甲", "a1")}));

  // 删除选中下载 reads the window's own start-downloads timer.
  d->topLevelItem(0)->setSelected(true);
  // The window's own timer decides whether global downloading runs.
  platform::setTimerPeriod(window.时钟1开启下载, 6789);
  window.下载队列菜单->actions()[2]->trigger();
  EXPECT_TRUE(boxes.saw("请先停止全局下载任务再执行此命令"));
  EXPECT_EQ(d->topLevelItemCount(), 1);
  platform::setTimerPeriod(window.时钟1开启下载, 0);
  window.下载队列菜单->actions()[2]->trigger();
  // With the period at 0 the same item deletes the selected row.
  EXPECT_EQ(d->topLevelItemCount(), 0);
  EXPECT_TRUE(table(false).empty());

  window.编辑框下载记录->setPlainText("x");
  // The record box's menu comes up on the signal, and its one item clears the box.
  emit window.编辑框下载记录->customContextMenuRequested(QPoint(3, 3));
  EXPECT_TRUE(window.已下载队列菜单->isVisible());
  window.已下载队列菜单->hide();
  window.已下载队列菜单->actions()[0]->trigger();
  EXPECT_TRUE(window.编辑框下载记录->toPlainText().isEmpty());
}

}  // namespace

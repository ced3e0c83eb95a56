/*
 * Tests the console's community views (online users, comments, failed searches, messages, play
 * records and movies banned from deletion) by driving MainWindow. CommunityTest seeds the library
 * database in SetUp, then each test picks a tree item with choose. That fills the shared list
 * widget and the status bar. The list helpers read rows, columns and headers back, while ids and
 * field query the database directly to check what was stored. Message boxes are scripted: modal
 * dialogs are answered by lambdas and information boxes are recorded. OnlineCleanupTest empties
 * the online table and uses a fake clock to check how the timer drops stale online entries.
 */
#include "console/community.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "console/library_views.h"
#include "console/site_users.h"
#include "config/list_view.h"
#include "platform/core/clock.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/timers.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "shell/main_window_controls.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using platform::BoxKind;
using platform::db::Params;

namespace {

using platform::testing::app;

// Test literals hold Chinese text, so they are converted from UTF-8 before being compared with
// widget text.
QString q(const char* s) { return QString::fromUtf8(s); }

class CommunityTest : public ::testing::Test {
 protected:
  // The ACC或SQL setting is written before the first openLibraryDatabase call below. All seeding
  // happens here, after the fixture members (including MainWindow) are already built.
  void SetUp() override {
    writeSetting(keys::ACC或SQL, "ACCESS");
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    // Each seeding statement must change exactly one row, and the database error is printed on
    // failure. An ASSERT inside a lambda returns only from the lambda, so the later inserts still
    // run.
    auto exec = [&](platform::db::Sql sql, const Params& p) { ASSERT_EQ(db->exec(sql, p), 1) << db->lastError(); };
    // Movies: 5 and 6 banned, 7 banned on an episode row only, 8 not banned.
    const std::tuple<std::int64_t, const char*, std::int64_t, std::int64_t, const char*> movies[] = {
        {5, "功夫", 1, 1, "D:\\movie\\5\\1.rmvb"},
        {6, "叶问", 1, 1, "D:\\movie\\6\\1.rmvb"},
        {7, "连续剧", 2, 1, "D:\\movie\\7\\2.rmvb"},
        {8, "阿凡达", 1, 0, "D:\\movie\\8\\1.rmvb"},
    };
    // Movies 5 and 6 have notAotoDel 1 on movNo 1. Movie 7 has it only on movNo 2 and movie 8 not
    // at all, so view 31 lists just 功夫 and 叶问.
    for (const auto& [id, name, no, ban, path] : movies)
      exec("INSERT INTO movlist (MovId, movName, movNo, notAotoDel, filePath, movServer) VALUES (?, ?, ?, ?, ?, 2)",
           Params{id, name, no, ban, path});

    // Only alice's row has zaixian 1, and view 26 lists only that one (status "1人"). Both rows
    // share starttimeint 100, so ids("online") is used only for its size.
    exec("INSERT INTO online (zaixian, movname, movno, userip, movser, starttime, starttimeint, username) "
         "VALUES (1, ?, 3, ?, 2, ?, 100, ?)",
         Params{"功夫", "10.0.0.7", "2026-3-5 12:00:00", "alice"});
    exec("INSERT INTO online (zaixian, movname, movno, userip, movser, starttime, starttimeint, username) "
         "VALUES (0, ?, 1, ?, 1, ?, 100, ?)",
         Params{"叶问", "10.0.0.8", "2026-3-5 12:00:00", "bob"});

    // Comments 1 and 2 on movie 6 and 8; comment 3 on a movie that is gone.
    for (const auto& [id, movie, user, text] :
         {std::tuple<std::int64_t, std::int64_t, const char*, const char*>{1, 6, "alice", "好看"},
          {2, 8, "bob", "一般"},
          {3, 99, "carol", "孤儿"}})
      exec("INSERT INTO comment (commentid, commentparentid, commentuser, commenttext, commentdate, commentip, "
           "commentreply) VALUES (?, ?, ?, ?, ?, ?, '')",
           Params{id, movie, user, text, "2026-03-01 10:00:00", "10.0.0.1"});

    // gbook: failed searches 1 (older) and 3 (newer), messages 2 (newer) and 4 (older).
    for (const auto& [id, kind, time] : {std::tuple<std::int64_t, std::int64_t, const char*>{1, 0, "2026-03-01 08:00:00"},
                                         {2, 1, "2026-03-04 08:00:00"},
                                         {3, 0, "2026-03-02 08:00:00"},
                                         {4, 1, "2026-02-01 08:00:00"}})
      exec("INSERT INTO gbook (id, sex, title, cishu, bookname, book, time, ip, huifu) VALUES (?, ?, ?, 4, ?, ?, ?, "
           "'10.1.1.1', '')",
           Params{id, kind, "找" + std::to_string(id), "guest" + std::to_string(id), "text" + std::to_string(id),
                  time});

    // The userclick times are chosen so that newest first gives ids 2, 3, 1, which is the order
    // view 30 expects.
    for (const auto& [id, time] : {std::pair<std::int64_t, const char*>{1, "2026-03-01 08:00:00"},
                                   {2, "2026-03-03 08:00:00"},
                                   {3, "2026-03-02 08:00:00"}})
      exec("INSERT INTO userclick (id, movid, movname, movno, username, userip, usertime) VALUES (?, 5, ?, 1, ?, ?, ?)",
           Params{id, "功夫", "alice", "10.0.0.7", time});
    // The seeding connection is closed so the window and the helpers open their own.
    closeDatabase(db);
  }

  // Setting the tree's current item is what fills the list, through the tree's signal. The
  // QSignalBlocker case later moves the tree without a fill.
  void choose(int index) {
    QTreeWidgetItem* item = treeItemAt(window.树型框2, index);
    ASSERT_TRUE(item);
    window.树型框2->setCurrentItem(item);
  }

  QTreeWidget* list() const { return window.超级列表框用户管理; }

  QStringList row(int r) const {
    QStringList out;
    for (int c = 0; c < list()->columnCount(); ++c) out << list()->topLevelItem(r)->text(c);
    return out;
  }
  QStringList column(int c) const {
    QStringList out;
    for (int r = 0; r < list()->topLevelItemCount(); ++r) out << list()->topLevelItem(r)->text(c);
    return out;
  }
  QStringList titles() const {
    QStringList out;
    for (int c = 0; c < list()->columnCount(); ++c) out << list()->headerItem()->text(c);
    return out;
  }
  // The selection is cleared first, so row r is the only selected row.
  void select(int r) {
    list()->clearSelection();
    list()->topLevelItem(r)->setSelected(true);
  }

  // The ids left in a table (or one kind of gbook), in id order.
  std::vector<std::int64_t> ids(const char* what) {
    // The connection is opened per call, so it sees what the window wrote. An unknown `what`
    // leaves rs null and yields an empty vector. For "online" the values are starttimeint, not
    // ids.
    auto db = openLibraryDatabase();
    std::unique_ptr<platform::db::RecordSet> rs;
    const std::string w = what;
    if (w == "comment") rs = db->query("SELECT commentid FROM comment ORDER BY commentid");
    if (w == "search") rs = db->query("SELECT id FROM gbook WHERE sex = 0 ORDER BY id");
    if (w == "message") rs = db->query("SELECT id FROM gbook WHERE sex = 1 ORDER BY id");
    if (w == "userclick") rs = db->query("SELECT id FROM userclick ORDER BY id");
    if (w == "online") rs = db->query("SELECT starttimeint FROM online ORDER BY starttimeint");
    std::vector<std::int64_t> out;
    for (; rs && !rs->eof(); rs->next()) out.push_back(rs->integer(0));
    closeDatabase(db);
    return out;
  }

  std::string field(platform::db::Sql sql, std::int64_t key) {
    auto db = openLibraryDatabase();
    auto rs = db->query(sql, Params{key});
    std::string out = rs && !rs->eof() ? rs->text(0) : "<none>";
    closeDatabase(db);
    return out;
  }

  // Members are built in this order. The scripted boxes are installed through ScopedMessageBoxes
  // before MainWindow exists, so every box the window shows goes to the script. The temporary run
  // directory holds film/movie.dat, which later tests move aside.
  QApplication& application = app();
  platform::testing::TempRunDirectory run;
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scopedBoxes{boxes};
  MainWindow window;
};

// Resetting the tab to 0 before each choose proves that picking the item switches 高级选择夹1 to page
// 5. Stored dates such as "2026-03-01 10:00:00" show as "2026-3-1 10:00:00". Comment 3 points at
// the absent movie 99 and is not listed. Searches and messages come newest first (3, 1 and 2, 4).
TEST_F(CommunityTest, EachViewListsItsRecordsInItsOrderWithItsColumns) {
  struct Case {
    int item;
    QStringList titles;
    const char* status;
    QStringList firstRow;
    int keyColumn;
    QStringList keys;
  };
  const Case cases[] = {
      {26,
       {"在线", "电影名称", "集数", "IP", "服务器", "开始时间", "用户名"},
       "当前在线用户数：1人",
       {"1", "功夫", "3", "10.0.0.7", "2", "2026-3-5 12:00:00", "alice"},
       3,
       {"10.0.0.7"}},
      {27,
       {"ID", "影片名称", "影片编号", "用户名", "留言内容", "回复内容", "留言日期", "IP"},
       "评论管理：2条",
       {"1", "叶问", "6", "alice", "好看", "", "2026-3-1 10:00:00", "10.0.0.1"},
       0,
       {"1", "2"}},
      {28,
       {"ID", "搜索名称", "提交时间", "提交次数", "回复内容", "IP"},
       "搜索失败：2条",
       {"3", "找3", "2026-3-2 8:00:00", "4", "", "10.1.1.1"},
       0,
       {"3", "1"}},
      {29,
       {"ID", "用户名", "留言内容", "回复内容", "留言时间", "IP"},
       "用户留言：2条",
       {"2", "guest2", "text2", "", "2026-3-4 8:00:00", "10.1.1.1"},
       0,
       {"2", "4"}},
      {30,
       {"ID", "电影编号", "电影名称", "集数", "用户名", "IP", "开始时间"},
       "点播记录：3条",
       {"2", "5", "功夫", "1", "alice", "10.0.0.7", "2026-3-3 8:00:00"},
       0,
       {"2", "3", "1"}},
      {31,
       {"ID", "电影名称", "首集路径", "服务器", "备注"},
       "禁删影片：2条",
       {"5", "功夫", "D:\\movie\\5\\1.rmvb", "2", "本部影片已设置禁删"},
       1,
       {"功夫", "叶问"}},
  };
  // The widths line up with cases by index i, one entry per column of that view.
  const std::vector<std::vector<int>> widths = {{50, 200, 60, 120, 60, 160, 120},     {50, 100, 80, 80, 200, 200, 140, 100},
                                                {50, 200, 150, 80, 150, 100},         {50, 100, 150, 150, 150, 100},
                                                {50, 100, 150, 80, 100, 130, 140},    {60, 200, 400, 80, 150}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    window.高级选择夹1->setCurrentIndex(0);
    choose(c.item);
    EXPECT_EQ(window.高级选择夹1->currentIndex(), 5) << c.item;
    EXPECT_EQ(titles(), c.titles) << c.item;
    for (int col = 0; col < list()->columnCount(); ++col) EXPECT_EQ(list()->columnWidth(col), widths[i][col]) << c.item;
    EXPECT_EQ(window.状态条1->currentMessage(), q(c.status)) << c.item;
    ASSERT_GT(list()->topLevelItemCount(), 0) << c.item;
    EXPECT_EQ(row(0), c.firstRow) << c.item;
    EXPECT_EQ(column(c.keyColumn), c.keys) << c.item;
  }
}

// Each case writes "before" into the reply cell first, so the check after the reply proves the
// cell is rewritten from the window's text. The scripted answer checks that the editor opens
// empty, then clicks the reply button. The result the window sets on itself is what the script
// returns.
TEST_F(CommunityTest, ReplyWindowWritesTheReplyOfTheSelectedCommentOrMessage) {
  struct Case {
    int item;
    int row;
    const char* reply;
    int replyColumn;
  };
  const Case cases[] = {
      {27, 1, "谢谢\n欢迎再来", 5},
      {29, 1, "已处理", 3},
      {29, 0, "", 3},  // an empty reply is written too
  };
  for (const auto& c : cases) {
    choose(c.item);
    select(c.row);
    list()->topLevelItem(c.row)->setText(c.replyColumn, q("before"));
    boxes.clear();
    boxes.answerModal([&c](QDialog& d) {
      auto* w = dynamic_cast<console::ReplyWindow*>(&d);
      EXPECT_TRUE(w);
      if (!w) return int(QDialog::Rejected);
      EXPECT_EQ(w->windowTitle(), q("回复"));
      EXPECT_TRUE(w->编辑框回复留言->toPlainText().isEmpty());
      w->编辑框回复留言->setPlainText(q(c.reply));
      w->按钮回复留言->click();
      return w->result();
    });
    // Views 27 and 29 have separate reply handlers; which one runs follows from the case's view.
    if (c.item == 27)
      window.onReplyCommentMenuSelected();
    else
      window.onReplyMessageMenuSelected();
    ASSERT_EQ(boxes.count(BoxKind::Modal), 1u);
    EXPECT_EQ(boxes.calls()[0].result, QDialog::Accepted) << "the window closes itself";
    // The database key is read from column 0 of the replied row, since rows are ordered by view
    // and not by id.
    const std::int64_t key = list()->topLevelItem(c.row)->text(0).toLongLong();
    const std::string stored = c.item == 27 ? field("SELECT commentreply FROM comment WHERE commentid = ?", key)
                                            : field("SELECT huifu FROM gbook WHERE id = ?", key);
    EXPECT_EQ(stored, c.reply) << c.item;
    EXPECT_EQ(list()->topLevelItem(c.row)->text(c.replyColumn), q(c.reply)) << c.item;
  }
  // Only comment 2 (row 1) was replied to, so comment 1's reply stays empty.
  EXPECT_EQ(field("SELECT commentreply FROM comment WHERE commentid = ?", 1), "") << "other rows stay";

  // Another view selected: nothing is written, the window still closes.
  choose(28);
  select(0);
  // writeReply answers NoRow for the failed-search view, so its gbook row keeps its empty huifu.
  EXPECT_EQ(console::writeReply(28, list(), q("x")), console::ReplyOutcome::NoRow);
  EXPECT_EQ(field("SELECT huifu FROM gbook WHERE id = ?", 3), "");
}

// Failed searches list newest first (3, then 1), so row 1 is id 1. Column 4 is 回复内容, which updates
// in the list as well as in the table.
TEST_F(CommunityTest, QuickReplyMarksTheFailedSearchAsHandled) {
  choose(28);
  select(1);  // id 1
  window.onQuickReplyMenuSelected();
  EXPECT_EQ(field("SELECT huifu FROM gbook WHERE id = ?", 1), "已经受理");
  EXPECT_EQ(field("SELECT huifu FROM gbook WHERE id = ?", 3), "");
  EXPECT_EQ(column(4), (QStringList{"", "已经受理"}));
}

// Rows 0 and 1 are both selected, but only row 0 goes. For comments that is id 1, leaving 2 and
// the unlisted orphan 3. For searches it is 3, leaving 1. For messages it is 2, leaving 4.
TEST_F(CommunityTest, DeletingOneRecordRemovesTheFirstSelectedRowOnly) {
  struct Case {
    int item;
    void (MainWindow::*handler)();
    const char* table;
    std::vector<std::int64_t> left;
  };
  const Case cases[] = {
      {27, &MainWindow::onDeleteCommentMenuSelected, "comment", {2, 3}},
      {28, &MainWindow::onDeleteSearchRecordMenuSelected, "search", {1}},
      {29, &MainWindow::onDeleteMessageMenuSelected, "message", {4}},
  };
  for (const auto& c : cases) {
    choose(c.item);
    // The id of row 1 is captured before the delete and must be the only row left in the list.
    const QString kept = list()->topLevelItem(1)->text(0);
    list()->topLevelItem(0)->setSelected(true);
    list()->topLevelItem(1)->setSelected(true);
    (window.*c.handler)();
    EXPECT_EQ(ids(c.table), c.left) << c.item;
    EXPECT_EQ(column(0), QStringList{kept}) << c.item;
  }
  // These are rechecked after all cases to show that a later view's delete did not reach the
  // earlier gbook kinds.
  EXPECT_EQ(ids("message"), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(ids("search"), (std::vector<std::int64_t>{1}));
}

// Each case empties one table or gbook kind and checks a neighbouring one is unchanged. The
// comment case also removes orphan 3, which no view listed. The header stays with zero rows, and
// no confirmation box is shown.
TEST_F(CommunityTest, DeletingAllTakesTheWholeTableOrKind) {
  struct Case {
    int item;
    void (MainWindow::*handler)();
    const char* emptied;
    const char* untouched;
  };
  const Case cases[] = {
      {28, &MainWindow::onDeleteAllSearchRecordsMenuSelected, "search", "message"},
      {29, &MainWindow::onDeleteAllMessagesMenuSelected, "message", "userclick"},
      {27, &MainWindow::onDeleteAllCommentsMenuSelected, "comment", "userclick"},
      {30, &MainWindow::onDeleteAllPlayRecordsMenuSelected, "userclick", "online"},
  };
  for (const auto& c : cases) {
    choose(c.item);
    const auto before = ids(c.untouched);
    (window.*c.handler)();
    EXPECT_TRUE(ids(c.emptied).empty()) << c.item;
    EXPECT_EQ(ids(c.untouched), before) << c.item;
    EXPECT_EQ(list()->topLevelItemCount(), 0) << c.item;
    EXPECT_GT(list()->columnCount(), 0) << "the columns stay";
  }
  EXPECT_TRUE(boxes.calls().empty()) << "nothing asks";
}

// Each action that stores nothing says so; the reply window stays open with its text.
TEST_F(CommunityTest, WithoutTheDatabaseNothingChangesAndEachActionSaysSo) {
  // Renaming film/movie.dat aside makes the library unreachable; back restores it under its own
  // name.
  const fs::path library = run.file("film/movie.dat"), aside = run.file("film/aside.dat");
  auto away = [&] { fs::rename(library, aside); };
  auto back = [&] { fs::rename(aside, library); };

  choose(29);
  select(0);
  const QStringList listed = row(0);
  away();
  QString kept;
  // While the library is away, clicking the reply button must not accept. The script keeps the
  // editor's text and returns Rejected itself to end the modal.
  boxes.answerModal([&kept](QDialog& d) {
    auto* w = dynamic_cast<console::ReplyWindow*>(&d);
    if (!w) return int(QDialog::Rejected);
    w->编辑框回复留言->setPlainText(q("kept"));
    w->按钮回复留言->click();
    EXPECT_NE(w->result(), int(QDialog::Accepted)) << "the window stays open";
    kept = w->编辑框回复留言->toPlainText();
    return int(QDialog::Rejected);
  });
  window.onReplyMessageMenuSelected();
  EXPECT_EQ(kept, q("kept"));
  window.onDeleteMessageMenuSelected();
  window.onDeleteAllMessagesMenuSelected();
  EXPECT_EQ(row(0), listed);
  EXPECT_EQ(list()->topLevelItemCount(), 2);
  back();
  choose(28);
  select(0);
  away();
  window.onQuickReplyMenuSelected();
  window.onDeleteSearchRecordMenuSelected();
  back();
  choose(27);
  select(0);
  away();
  window.onDeleteCommentMenuSelected();
  std::vector<std::string> said;
  for (const auto& c : boxes.calls())
    if (c.kind == BoxKind::Information) {
      EXPECT_EQ(c.title, console::kNotStoredTitle);
      said.push_back(c.text);
    }
  // One information box per action, in the order named in the failure text. Each box has the
  // not-stored title.
  EXPECT_EQ(said, std::vector<std::string>(6, console::kNotReachedNothingStored))
      << "回复, 删除留言, 删除全部留言, 快速回复, 删除搜索记录, 删除本评论";
  boxes.clear();
  // The online timer's tick also fails without the library, but it must stay silent.
  window.onOnlineUsersTimer();
  EXPECT_TRUE(boxes.calls().empty()) << "a timer tick shows no box";
  back();

  // After the file is back, every seeded row is still there and message 2 still has no reply.
  EXPECT_EQ(ids("message"), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(ids("search"), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(ids("comment"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(field("SELECT huifu FROM gbook WHERE id = ?", 2), "");
  EXPECT_EQ(ids("online").size(), 2u);
}

// The writes refused (as while another program holds the write lock): the rows stay and
// the reply is kept in its window.
TEST_F(CommunityTest, RefusedWritesSaySoAndKeepTheRowsAndTheReply) {
  {
    auto db = openLibraryDatabase();
    // The triggers abort every delete and update on comment, so writes are refused while reads
    // still work. ASSERT_GE is used because a CREATE reports no changed rows.
    ASSERT_GE(db->exec("CREATE TRIGGER r1 BEFORE DELETE ON comment BEGIN SELECT RAISE(ABORT, 'locked'); END"), 0);
    ASSERT_GE(db->exec("CREATE TRIGGER r2 BEFORE UPDATE ON comment BEGIN SELECT RAISE(ABORT, 'locked'); END"), 0);
    closeDatabase(db);
  }
  choose(27);
  select(0);
  window.onDeleteCommentMenuSelected();
  EXPECT_EQ(list()->topLevelItemCount(), 2);
  // results records each reply window's own result in call order; n is the index of the next slot.
  int results[2] = {-1, -1};
  int n = 0;
  auto reply = [&](QDialog& d) {
    auto* w = dynamic_cast<console::ReplyWindow*>(&d);
    if (!w) return int(QDialog::Rejected);
    w->编辑框回复留言->setPlainText(q("谢谢"));
    w->按钮回复留言->click();
    results[n++] = w->result();
    return w->result();
  };
  boxes.answerModal(reply);
  window.onReplyCommentMenuSelected();
  EXPECT_NE(results[0], int(QDialog::Accepted));
  std::vector<std::string> said;
  for (const auto& c : boxes.calls())
    if (c.kind == BoxKind::Information) said.push_back(c.text);
  // Two boxes, one for the refused delete and one for the refused reply, and every comment and
  // reply is unchanged.
  EXPECT_EQ(said, std::vector<std::string>(2, console::kWriteRefusedNothingStored));
  EXPECT_EQ(ids("comment"), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(field("SELECT commentreply FROM comment WHERE commentid = ?", 1), "");

  // Once the library takes it, the same text goes and the window closes.
  {
    auto db = openLibraryDatabase();
    // Only the update trigger is dropped. A reply is an update, so it now succeeds, while deletes
    // would still be refused.
    ASSERT_GE(db->exec("DROP TRIGGER r2"), 0);
    closeDatabase(db);
  }
  boxes.clear();
  boxes.answerModal(reply);
  window.onReplyCommentMenuSelected();
  EXPECT_EQ(results[1], int(QDialog::Accepted));
  EXPECT_EQ(field("SELECT commentreply FROM comment WHERE commentid = ?", 1), q("谢谢").toStdString());
}

TEST_F(CommunityTest, AViewsMenuActsOnlyOnRowsThatItsOwnViewListed) {
  {
    auto db = openLibraryDatabase();
    // Gives view 19 exactly one row, "2 | alice". Its id 2 matches bob's comment 2, which the menu
    // must not touch when this row sits under the comments item.
    ASSERT_EQ(db->exec("INSERT INTO movuser (id, username, userdj) VALUES (2, 'alice', 1)"), 1);
    closeDatabase(db);
  }
  choose(19);  // 普通用户: one row "2 | alice"
  ASSERT_EQ(column(0), QStringList{"2"});
  const fs::path library = run.file("film/movie.dat"), aside = run.file("film/aside.dat");

  // The library unreachable while 评论管理 is chosen: nothing of 普通用户 stays.
  fs::rename(library, aside);
  // Choosing a view while the library is missing clears both rows and columns, so 普通用户's header
  // does not stay over 评论管理.
  choose(27);
  EXPECT_EQ(list()->topLevelItemCount(), 0);
  EXPECT_EQ(list()->columnCount(), 0) << "no 用户名 header over the comments' view";
  EXPECT_EQ(window.状态条1->currentMessage(), q("没连上数据库"));
  fs::rename(aside, library);

  // Rows of another view under the tree's item (the tree moved without a fill): the
  // menu does not pop up and its actions leave bob's comment 2 alone.
  choose(19);
  {
    // With the tree's signals blocked, choose(27) moves the current item without a fill, so the
    // list still holds view 19's row.
    const QSignalBlocker quiet(window.树型框2);
    choose(27);
  }
  select(0);
  // A null result means no menu pops up, because the list was not filled by the chosen view.
  EXPECT_EQ(console::onUserListRightClicked(communityControls(window), QPoint(5, 5)), nullptr);
  window.onDeleteCommentMenuSelected();
  window.onDeleteAllCommentsMenuSelected();
  EXPECT_EQ(ids("comment"), (std::vector<std::int64_t>{1, 2, 3}));
  // Column 1 still reads alice, so neither delete handler touched the list either.
  EXPECT_EQ(column(1), QStringList{"alice"});

  // Filled by its own view, the same menu acts.
  choose(19);
  choose(27);
  select(1);  // comment 2
  // After a real fill, the right click returns the comments' menu. It is hidden again before the
  // delete action runs on the selected comment 2.
  EXPECT_EQ(console::onUserListRightClicked(communityControls(window), QPoint(5, 5)), window.用户评论管理);
  window.用户评论管理->hide();
  window.onDeleteCommentMenuSelected();
  EXPECT_EQ(ids("comment"), (std::vector<std::int64_t>{1, 3}));
}

// Starts each test with an empty online table, so only the entries added by addOnline are judged.
class OnlineCleanupTest : public CommunityTest {
 protected:
  void SetUp() override {
    CommunityTest::SetUp();
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    ASSERT_GE(db->exec("DELETE FROM online"), 0);
    closeDatabase(db);
  }

  // startSeconds is seconds since midnight, as the tests set it: noon is 12 * 3600 and 86395 is
  // five seconds before midnight.
  void addOnline(const char* ip, std::int64_t startSeconds) {
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    ASSERT_EQ(db->exec("INSERT INTO online (zaixian, movname, userip, starttimeint) VALUES (1, 'x', ?, ?)",
                       Params{ip, startSeconds}),
              1);
    closeDatabase(db);
  }

  // Sorted by address and then start, so the expected lists are in ip order.
  std::vector<std::string> addresses() {
    auto db = openLibraryDatabase();
    auto rs = db->query("SELECT userip FROM online ORDER BY userip, starttimeint");
    std::vector<std::string> out;
    for (; rs && !rs->eof(); rs->next()) out.push_back(rs->text(0));
    closeDatabase(db);
    return out;
  }
};

TEST_F(OnlineCleanupTest, EntriesMoreThanThirtySecondsAwayTakeTheirAddressAlong) {
  platform::FakeClock clock({2026, 3, 5, 12, 0, 0, 4});
  platform::ScopedClock scoped(clock);
  const std::int64_t now = 12 * 3600;
  addOnline("10.0.0.1", now - 30);  // exactly 30 s: stays
  addOnline("10.0.0.2", now - 31);  // 31 s: goes, with the address's fresh entry
  addOnline("10.0.0.2", now);
  addOnline("10.0.0.3", now + 31);  // ahead of now counts the same
  addOnline("10.0.0.4", now + 30);
  addOnline("10.0.0.5", now);

  window.onOnlineUsersTimer();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"10.0.0.1", "10.0.0.4", "10.0.0.5"}));

  clock.advance(25000);  // the next tick: 10.0.0.1 is now 55 s old, 10.0.0.4 only 5 s ahead
  window.onOnlineUsersTimer();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"10.0.0.4", "10.0.0.5"}));
}

// At 00:00:05 now is 5. Distance is taken without wrapping past midnight, so 86395 is 86390 s away
// and goes, while 0 is 5 s away and stays.
TEST_F(OnlineCleanupTest, JustAfterMidnightAnEntryFromJustBeforeIsAWholeDayAway) {
  platform::FakeClock clock({2026, 3, 6, 0, 0, 5, 5});
  platform::ScopedClock scoped(clock);
  addOnline("10.0.0.1", 86395);
  addOnline("10.0.0.2", 0);
  window.onOnlineUsersTimer();
  EXPECT_EQ(addresses(), std::vector<std::string>{"10.0.0.2"});
}

TEST_F(OnlineCleanupTest, TheTimerRunsEveryTwentyFiveSecondsFromTheWindowsCreation) {
  EXPECT_TRUE(window.时钟1在线用户数->isActive());
  EXPECT_EQ(platform::timerPeriod(window.时钟1在线用户数), console::kOnlineUsersTimerMs);
  // Its tick is the cleanup: run it through the timer itself.
  platform::FakeClock clock({2026, 3, 5, 12, 0, 0, 4});
  platform::ScopedClock scoped(clock);
  addOnline("10.0.0.9", 0);
  // A 1 ms period lets the real timer fire soon. The entry at 0 is 43200 s old at noon, so the
  // first tick removes it.
  platform::setTimerPeriod(window.时钟1在线用户数, 1);
  // Events are pumped in 5 ms waits, at most 2000 times, and stop as soon as the table is empty.
  for (int i = 0; i < 2000 && !addresses().empty(); ++i) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  EXPECT_TRUE(addresses().empty());
}

}  // namespace

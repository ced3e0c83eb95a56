/*
 * Tests for the library list's record actions, run through the main window's menus. Each fixture
 * test inserts six movlist rows into a fresh run directory, writes each row's movie file (when the
 * row says so) plus jyr.ini and jyr.jpg beside it, then shows 全部影片 so the list holds four titles.
 * A test triggers a menu item by its text, then compares the database read back, the list cells,
 * the status bar and the files on disk. Boxes are scripted, and TearDown fails any test that
 * leaves one it did not take. The last two tests build their own library and list to drive the
 * lookup and one-pass reads and the single model change.
 */
#include "console/record_actions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/list_view.h"
#include "console/library_views.h"
#include "platform/core/paths.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using platform::db::Params;

namespace {

using platform::testing::app;

// Menu item texts, cells and titles are compared as QString built from these UTF-8 literals.
QString q(const char* s) { return QString::fromUtf8(s); }

// One movlist row that SetUp inserts; every row's path must be a Movie path with safe names, since
// SetUp dereferences movieFileLocation of it.
struct Row {
  std::int64_t id;
  const char* name;
  std::int64_t movNo;
  std::int64_t recommend;
  std::int64_t banned;
  const char* path;  // stored form
  const char* updated;
  // False writes no movie file, but the folder, jyr.ini and jyr.jpg are written all the same;
  // several tests check at the end that each file's existence still matches this flag.
  bool fileOnDisk;
};

// Listed newest first: 42 功夫, 10 叶问, 7 午夜凶铃, 8 阿凡达 'Avatar'. 43 and 11 are
// episode rows; 叶问 has its second episode on drive E; 阿凡达's file is gone.
const Row kRows[] = {
    {42, "功夫", 1, 1, 0, "D:\\Movie\\动作片\\功夫\\功夫01.mp4", "2026-01-05 09:00:00", true},
    {43, "功夫", 2, 0, 0, "D:\\Movie\\动作片\\功夫\\功夫02.mp4", "2026-01-06 09:00:00", true},
    {10, "叶问", 1, 2, 1, "D:\\Movie\\动作片\\叶问\\叶问01.rmvb", "2026-01-04 09:00:00", true},
    {11, "叶问", 2, 0, 1, "E:\\Movie\\动作片\\叶问\\叶问02.rmvb", "2026-01-04 09:00:00", true},
    {7, "午夜凶铃", 1, 4, 0, "E:\\Movie\\恐怖片\\午夜凶铃\\ring.avi", "2026-01-03 09:00:00", true},
    {8, "阿凡达 'Avatar'", 1, 0, 1, "D:\\Movie\\科幻片\\阿凡达\\avatar.mkv", "2026-01-02 09:00:00", false},
};

// Every movlist row as "id|name|movNo|movTJ|notAotoDel|filePath", by id.
std::vector<std::string> libraryRows() {
  // Every column joined per row, so comparing two snapshots catches a change in any of them,
  // including filePath.
  std::vector<std::string> rows;
  auto db = openLibraryDatabase();
  // A single "no database" entry differs from every real snapshot, so a failed open makes the
  // comparison fail instead of matching an empty one.
  if (!db) return {"no database"};
  auto rs = db->query("SELECT MovId, movName, movNo, movTJ, notAotoDel, filePath FROM movlist ORDER BY MovId");
  for (; rs && !rs->eof(); rs->next()) {
    std::string r;
    // The separator goes before every field but the first.
    for (int f = 0; f < rs->fieldCount(); ++f) r += (f ? "|" : "") + rs->text(f);
    rows.push_back(r);
  }
  closeDatabase(db);
  return rows;
}

// id -> the column's value.
std::map<std::int64_t, std::int64_t> byId(const char* column) {
  // Only "movTJ" and "notAotoDel" work as the column: the value is looked up by name among the
  // columns this query selects.
  std::map<std::int64_t, std::int64_t> values;
  auto db = openLibraryDatabase();
  if (!db) return values;
  auto rs = db->query("SELECT MovId, movTJ, notAotoDel FROM movlist");
  for (; rs && !rs->eof(); rs->next()) values[rs->integer(0)] = rs->integer(column);
  closeDatabase(db);
  return values;
}

// Ascending, as the map keys are; the column read does not matter, only which ids remain.
std::vector<std::int64_t> remainingIds() {
  std::vector<std::int64_t> ids;
  for (const auto& [id, v] : byId("movTJ")) ids.push_back(id);
  return ids;
}

// Every title of the library in a list of an ID and a title column, as 全部影片 lists it.
void listTheLibrary(QTreeWidget& list) {
  // An ASSERT here returns only from this helper; the callers' count assertions then stop the
  // test.
  setUpListView(&list, {q("ID"), q("名称")}, {80, 200});
  auto db = openLibraryDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(console::listAllLocalMovies(*db, &list, nullptr));
  closeDatabase(db);
}

// Creates the missing parent folders first; the one byte written makes a regular file.
void writeFile(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class RecordActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSetting(keys::ACC或SQL, "ACCESS");
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    for (const auto& r : kRows) {
      // Each insert must report exactly one changed row; the database's last error is printed
      // otherwise.
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movTJ, notAotoDel, filePath, updateTime) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)",
                         Params{r.id, r.name, r.movNo, r.recommend, r.banned, r.path, r.updated}),
                1)
          << db->lastError();
      const fs::path file = *console::movieFileLocation(r.path);
      if (r.fileOnDisk) writeFile(file);
      // The side files are written for every row, the missing file's too, so the physical deletion
      // tests can check that folders and jyr.ini/jyr.jpg survive.
      writeFile(file.parent_path() / "jyr.ini");
      writeFile(file.parent_path() / "jyr.jpg");
    }
    closeDatabase(db);
    window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));  // 全部影片
    // Four, not six: the episode rows 43 and 11 are not listed as titles of their own.
    ASSERT_EQ(list()->topLevelItemCount(), 4);
  }

  void TearDown() override {
    // A box that a test did not take through expectFailureBoxes fails the test, so every action
    // expected to succeed must show none.
    for (const auto& call : boxes.calls()) ADD_FAILURE() << "unexpected box: " << call.text;
  }

  // The list that 本地影片管理右键菜单 acts on.
  QTreeWidget* list() const { return window.超级列表框本地影片管理; }

  // The ban view 禁删影片 as the tree fills it.
  QTreeWidget* showBanView() {
    // The ban view's rows are in 超级列表框用户管理, the list the 删除影片管理 menu acts on.
    window.树型框2->setCurrentItem(treeItemAt(window.树型框2, console::kBanViewItem));
    return window.超级列表框用户管理;
  }

  // Takes the boxes shown since the last call: each must be the failure box with this text.
  void expectFailureBoxes(const char* text, std::size_t n, const char* what) {
    // Exactly n boxes are expected; clearing them afterwards keeps TearDown from reporting them
    // again.
    const auto calls = boxes.calls();
    EXPECT_EQ(calls.size(), n) << what;
    for (const auto& c : calls) {
      EXPECT_EQ(c.kind, platform::BoxKind::Information) << what;
      EXPECT_EQ(c.title, console::kRecordActionTitle) << what;
      EXPECT_EQ(c.text, text) << what;
    }
    boxes.clear();
  }

  static void select(QTreeWidget* l, std::initializer_list<int> rows) {
    // Clearing first keeps rows chosen by an earlier step out of the next action.
    l->clearSelection();
    for (int r : rows) l->topLevelItem(r)->setSelected(true);
  }

  // An item is matched by its whole text and only the first match fires; a text found nowhere
  // fails the test instead of doing nothing.
  static void trigger(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions())
      if (a->text() == q(text)) return a->trigger();
    ADD_FAILURE() << "no menu item " << text;
  }

  static QStringList column(QTreeWidget* l, int c) {
    QStringList out;
    for (int r = 0; r < l->topLevelItemCount(); ++r) out << l->topLevelItem(r)->text(c);
    return out;
  }

  // Every cell, row by row: a changed text, order or row count all make two of these differ.
  static QStringList cells(QTreeWidget* l) {
    QStringList out;
    for (int r = 0; r < l->topLevelItemCount(); ++r)
      for (int c = 0; c < l->columnCount(); ++c) out << l->topLevelItem(r)->text(c);
    return out;
  }

  // Where a kRows path lies on disk; an empty path for an id that kRows does not hold.
  static fs::path fileOf(std::int64_t id) {
    for (const auto& r : kRows)
      if (r.id == id) return *console::movieFileLocation(r.path);
    return {};
  }

  // Members are built in declaration order, so the run directory and the scripted boxes exist
  // before the window is constructed, and the window is destroyed before them.
  QApplication& application = app();
  // Drives D and E exist under the run directory; the rows' paths use both.
  platform::testing::TempRunDirectory run{{.drives = "DE"}};
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes{boxes};
  MainWindow window;
};

TEST_F(RecordActionsTest, RecommendationItemsWriteTheLevelAndCellOfTheSelectedMovies) {
  const struct {
    const char* item;
    std::int64_t level;
    const char* cell;
  } cases[] = {
      {"首页推荐", 1, "首页推荐"}, {"栏目推荐", 2, "栏目推荐"}, {"大图推荐", 3, "大图推荐"},
      {"今日推荐", 4, "今日推荐"}, {"取消推荐", 0, ""},
  };
  select(list(), {0, 2});  // 功夫 (level 1) and 午夜凶铃 (level 4)
  // The items run one after another on the same two rows, so each case checks the state that item
  // left.
  for (const auto& c : cases) {
    trigger(window.本地影片管理右键菜单, c.item);
    const auto tj = byId("movTJ");
    EXPECT_EQ(tj.at(42), c.level) << c.item;
    EXPECT_EQ(tj.at(7), c.level) << c.item;
    EXPECT_EQ(tj.at(43), 0) << c.item << ": the episode row keeps its level";
    EXPECT_EQ(tj.at(10), 2) << c.item;
    EXPECT_EQ(tj.at(8), 0) << c.item;
    // Row 1 (叶问, level 2) and row 3 (阿凡达, level 0) are not selected and keep their cells.
    EXPECT_EQ(column(list(), 9), (QStringList{q(c.cell), q("栏目推荐"), q(c.cell), ""})) << c.item;
    EXPECT_EQ(column(list(), 1), (QStringList{q("功夫"), q("叶问"), q("午夜凶铃"), q("阿凡达 'Avatar'")}));
  }
  // The recommendation items leave the ban column as SetUp wrote it.
  EXPECT_EQ(byId("notAotoDel"), (std::map<std::int64_t, std::int64_t>{{7, 0}, {8, 1}, {10, 1}, {11, 1}, {42, 0}, {43, 0}}));
}

TEST_F(RecordActionsTest, BanItemsSetAndLiftTheBanByIdAndLeaveTheList) {
  const QStringList before = cells(list());
  // 功夫 (42) and 阿凡达 (8); 8 is banned already, so only 42 changes.
  select(list(), {0, 3});
  trigger(window.本地影片管理右键菜单, "设置禁删");
  EXPECT_EQ(byId("notAotoDel"), (std::map<std::int64_t, std::int64_t>{{7, 0}, {8, 1}, {10, 1}, {11, 1}, {42, 1}, {43, 0}}));
  // 叶问 (10) and 阿凡达 (8) are lifted, while 11, the episode row of 叶问, keeps its ban.
  select(list(), {1, 3});
  trigger(window.本地影片管理右键菜单, "解除禁删");
  EXPECT_EQ(byId("notAotoDel"), (std::map<std::int64_t, std::int64_t>{{7, 0}, {8, 0}, {10, 0}, {11, 1}, {42, 1}, {43, 0}}))
      << "only the movNo 1 rows of the chosen ids change";
  EXPECT_EQ(cells(list()), before);
  EXPECT_EQ(byId("movTJ").at(42), 1);
}

TEST_F(RecordActionsTest, LiftingTheBanInTheBanViewLiftsTheSelectedTitlesAndRemovesTheirRows) {
  {
    auto db = openLibraryDatabase();
    // With 42 banned too, the ban view lists three titles: 8, 10 and 42.
    ASSERT_EQ(db->exec("UPDATE movlist SET notAotoDel = 1 WHERE MovId = 42"), 1);
    closeDatabase(db);
  }
  QTreeWidget* view = showBanView();
  ASSERT_EQ(column(view, 1), (QStringList{q("阿凡达 'Avatar'"), q("叶问"), q("功夫")}));
  // 阿凡达 and 叶问: their movNo 1 rows 8 and 10 are lifted, and both list rows go.
  select(view, {0, 1});
  trigger(window.删除影片管理, "解除影片禁删");
  EXPECT_EQ(byId("notAotoDel"), (std::map<std::int64_t, std::int64_t>{{7, 0}, {8, 0}, {10, 0}, {11, 1}, {42, 1}, {43, 0}}));
  EXPECT_EQ(column(view, 1), QStringList{q("功夫")});
  EXPECT_EQ(list()->topLevelItemCount(), 4) << "the library list is not touched";

  // Rows that another view listed are no banned titles: nothing is lifted.
  window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 30));
  view->addTopLevelItem(new QTreeWidgetItem(QStringList{"1", q("功夫")}));
  select(view, {0});
  trigger(window.删除影片管理, "解除影片禁删");
  EXPECT_EQ(byId("notAotoDel").at(42), 1);
  EXPECT_EQ(view->topLevelItemCount(), 1);
}

TEST_F(RecordActionsTest, RecordDeletionRemovesEveryRowOfTheTitlesAndKeepsTheFiles) {
  list()->clearSelection();
  // An empty selection returns before the database is opened: no change and no box.
  trigger(window.本地影片管理右键菜单, "记录删除");
  EXPECT_EQ(remainingIds().size(), 6u) << "nothing selected, nothing deleted";

  // Rows 0 and 3 are 功夫 (42) and 阿凡达 (8); every row of 功夫 goes, its episode 43 included.
  select(list(), {0, 3});
  trigger(window.本地影片管理右键菜单, "记录删除");
  EXPECT_EQ(remainingIds(), (std::vector<std::int64_t>{7, 10, 11}));
  // The list shows ids zero-padded to six digits.
  EXPECT_EQ(column(list(), 0), (QStringList{"000010", "000007"}));
  // 8 is not checked, as its file never existed.
  for (std::int64_t id : {42, 43, 10, 11, 7}) EXPECT_TRUE(fs::exists(fileOf(id))) << id;
  EXPECT_TRUE(fs::exists(fileOf(42).parent_path() / "jyr.ini"));
}

// A header click between choosing and deleting: the titles chosen go, whichever rows
// they moved to, and their files with them; the others stay.
TEST_F(RecordActionsTest, ASortBetweenChoosingAndDeletingDeletesTheChosenTitles) {
  for (const char* item : {"记录删除", "物理删除"}) {
    SCOPED_TRACE(item);
    // Switching to another view and back refills the list from the database, undoing the previous
    // round's list removals.
    window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 0));
    window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));
    ASSERT_EQ(column(list(), 1), (QStringList{q("功夫"), q("叶问"), q("午夜凶铃"), q("阿凡达 'Avatar'")}));
    select(list(), {0, 1});  // 功夫 and 叶问
    // The current row moves to 叶问 without changing the selection.
    list()->setCurrentItem(list()->topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    emit list()->header()->sectionClicked(1);  // 电影名, descending
    ASSERT_EQ(column(list(), 1), (QStringList{q("叶问"), q("午夜凶铃"), q("功夫"), q("阿凡达 'Avatar'")}));
    QStringList chosen;
    for (QTreeWidgetItem* row : selectedRows(list())) chosen << row->text(1);
    // The selection follows the items through the sort, not the row numbers.
    EXPECT_EQ(chosen, (QStringList{q("叶问"), q("功夫")}));
    ASSERT_TRUE(list()->currentItem());
    EXPECT_EQ(list()->currentItem()->text(1), q("叶问"));
    trigger(window.本地影片管理右键菜单, item);
    // For 记录删除 nothing is queued, so the wait returns at once.
    ASSERT_TRUE(console::waitForMovieFileRemovals(60000));
    EXPECT_EQ(remainingIds(), (std::vector<std::int64_t>{7, 8}));
    EXPECT_EQ(column(list(), 1), (QStringList{q("午夜凶铃"), q("阿凡达 'Avatar'")}));
    EXPECT_TRUE(fs::exists(fileOf(7)));
    const bool filesGo = std::string(item) == "物理删除";
    for (std::int64_t id : {42, 43, 10, 11}) EXPECT_EQ(fs::exists(fileOf(id)), !filesGo) << id;
    // The next round starts from the whole library again.
    auto db = openLibraryDatabase();
    for (const auto& r : kRows)
      if (r.id != 7 && r.id != 8)
        ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movTJ, notAotoDel, filePath, updateTime) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           Params{r.id, r.name, r.movNo, r.recommend, r.banned, r.path, r.updated}),
                  1);
    closeDatabase(db);
  }
}

// Two titles that differ only in letter case are listed apart; every action on one of
// them leaves the other's rows and files alone.
TEST_F(RecordActionsTest, ATitleDifferingOnlyInLetterCaseIsAnotherTitle) {
  const struct {
    std::int64_t id;
    const char* name;
    std::int64_t movNo;
    std::int64_t type;
    const char* path;
  } twins[] = {
      {60, "Film", 1, 1, "D:\\Movie\\动作片\\Film\\film1.mp4"},
      {61, "Film", 2, 1, "D:\\Movie\\动作片\\Film\\film2.mp4"},
      {62, "FILM", 1, 2, "E:\\Movie\\喜剧片\\FILM\\FILM1.mp4"},
  };
  {
    auto db = openLibraryDatabase();
    for (const auto& t : twins) {
      // The twins are banned, so the ban view lists Film and FILM, and their movie files are
      // written.
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, notAotoDel, filePath, updateTime) "
                         "VALUES (?, ?, ?, ?, 1, ?, '2026-02-01 00:00:00')",
                         Params{t.id, t.name, t.movNo, t.type, t.path}),
                1);
      writeFile(*console::movieFileLocation(t.path));
    }
    closeDatabase(db);
  }
  // The ban view lifts the chosen row's ban only.
  QTreeWidget* view = showBanView();
  ASSERT_EQ(column(view, 1), (QStringList{q("阿凡达 'Avatar'"), q("叶问"), q("Film"), q("FILM")}));
  // Film (60) only: FILM (62) keeps its ban and its list row.
  select(view, {2});
  trigger(window.删除影片管理, "解除影片禁删");
  EXPECT_EQ(byId("notAotoDel").at(60), 0);
  EXPECT_EQ(byId("notAotoDel").at(62), 1);
  EXPECT_EQ(column(view, 1), (QStringList{q("阿凡达 'Avatar'"), q("叶问"), q("FILM")}));

  window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));
  // The twins are listed first, ahead of the older titles of kRows.
  ASSERT_EQ(column(list(), 1).mid(0, 2), (QStringList{q("FILM"), q("Film")}));
  select(list(), {1});
  trigger(window.本地影片管理右键菜单, "物理删除");
  ASSERT_TRUE(console::waitForMovieFileRemovals(60000));
  // 60 and 61 go as the rows of the name Film, while 62, named FILM, stays.
  EXPECT_EQ(remainingIds(), (std::vector<std::int64_t>{7, 8, 10, 11, 42, 43, 62}));
  EXPECT_EQ(column(list(), 1).mid(0, 1), QStringList{q("FILM")});
  // Five titles left: the four of kRows and FILM.
  EXPECT_EQ(window.状态条1->currentMessage(), q("本服务器共有5部影片"));
  EXPECT_FALSE(fs::exists(*console::movieFileLocation(twins[0].path)));
  EXPECT_FALSE(fs::exists(*console::movieFileLocation(twins[1].path)));
  EXPECT_TRUE(fs::exists(*console::movieFileLocation(twins[2].path)));
}

// A title listed twice (two episode 1 rows of one name): deleting it through one row
// takes the other row off the list as well, since its records are gone too.
TEST_F(RecordActionsTest, DeletingATitleListedTwiceTakesBothRowsOff) {
  {
    auto db = openLibraryDatabase();
    // 43 becomes a second movNo 1 row of 功夫, so the title is listed twice.
    ASSERT_EQ(db->exec("UPDATE movlist SET movNo = 1 WHERE MovId = 43"), 1);
    closeDatabase(db);
  }
  // Leaving the view and coming back refills the list with the changed rows.
  window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 0));
  window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));
  ASSERT_EQ(column(list(), 0), (QStringList{"000043", "000042", "000010", "000007", "000008"}));
  // Row 1 is 42; 43's row must go as well, as its record goes with the title.
  select(list(), {1});
  trigger(window.本地影片管理右键菜单, "记录删除");
  EXPECT_EQ(remainingIds(), (std::vector<std::int64_t>{7, 8, 10, 11}));
  EXPECT_EQ(column(list(), 0), (QStringList{"000010", "000007", "000008"}));
  // Three titles left: 叶问, 午夜凶铃 and 阿凡达.
  EXPECT_EQ(window.状态条1->currentMessage(), q("本服务器共有3部影片"));
}

// The status bar counts what is left, in the words of the view that filled the list.
TEST_F(RecordActionsTest, AfterADeletionTheStatusBarCountsTheMoviesLeft) {
  const struct {
    const char* view;
    std::function<void()> show;
    const char* item;
    const char* status;
  } cases[] = {
      {"全部影片", [&] { window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1)); }, "记录删除",
       "本服务器共有3部影片"},
      {"动作片", [&] { window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 2)); }, "物理删除", "[动作片] 共有2部"},
      {"片名", [&] {
         window.单选框片名1->setChecked(true);
         window.编辑框查询本地影片->setText(q("阿"));
         window.按钮查询本地影片->click();
       },
       "记录删除", "本服共有0部"},
  };
  {
    auto db = openLibraryDatabase();
    // All six rows become type 1, so the type-filtered view of the second case still lists titles
    // after the first case's deletion.
    ASSERT_EQ(db->exec("UPDATE movlist SET movType = 1"), 6);
    closeDatabase(db);
  }
  // The cases share one library: 功夫 goes in the first, one more title in the second, and 阿凡达, the
  // only name with 阿, in the third, so the counts fall to 3, 2 and 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 0));
    c.show();
    ASSERT_GT(list()->topLevelItemCount(), 0);
    select(list(), {0});
    trigger(window.本地影片管理右键菜单, c.item);
    ASSERT_TRUE(console::waitForMovieFileRemovals(60000));
    EXPECT_EQ(window.状态条1->currentMessage(), q(c.status));
  }
}

TEST_F(RecordActionsTest, PhysicalDeletionRemovesOnlyTheEpisodeFilesAndAllRecords) {
  // Selecting rows 1 and 3 deletes records 10, 11 and 8.
  select(list(), {1, 3});  // 叶问 on drives D and E; 阿凡达 whose file is already gone
  trigger(window.本地影片管理右键菜单, "物理删除");
  // The records are gone before the wait, while the files may still be queued.
  EXPECT_EQ(remainingIds(), (std::vector<std::int64_t>{7, 42, 43}));
  ASSERT_TRUE(console::waitForMovieFileRemovals(60000)) << "the files go on a worker";
  // The count replaces the progress message once the worker's last report is shown.
  EXPECT_EQ(window.状态条1->currentMessage(), q("本服务器共有2部影片"));
  EXPECT_EQ(column(list(), 0), (QStringList{"000042", "000007"}));
  EXPECT_FALSE(fs::exists(fileOf(10)));
  EXPECT_FALSE(fs::exists(fileOf(11)));
  // Folders and their jyr.ini and jyr.jpg stay, even where the movie file itself is deleted or was
  // missing.
  for (std::int64_t id : {10, 11, 8}) {
    const fs::path folder = fileOf(id).parent_path();
    EXPECT_TRUE(fs::is_directory(folder)) << id;
    EXPECT_TRUE(fs::exists(folder / "jyr.ini")) << id;
    EXPECT_TRUE(fs::exists(folder / "jyr.jpg")) << id;
  }
  for (std::int64_t id : {42, 43, 7}) EXPECT_TRUE(fs::exists(fileOf(id))) << id;
}

TEST_F(RecordActionsTest, FileDeletionStaysInsideTheDrivesMovieFolder) {
  const fs::path outside = run.path() / "outside";
  writeFile(outside / "victim.txt");
  writeFile(run.drive('D') / "victim.txt");
  writeFile(run.drive('D') / "Other" / "victim.txt");
  writeFile(run.drive('D') / "Movie" / "victim.txt");  // what D:\Other\victim.txt must not name
  // A folder link and a file link inside Movie, both leading to the outside folder.
  fs::create_directory_symlink(outside, run.drive('D') / "Movie" / "link");
  fs::create_symlink(outside / "victim.txt", run.drive('D') / "Movie" / "lnk.txt");
  // The run directory's own absolute path to the outside file, which is no drive-letter Movie
  // path.
  const std::string absolute = platform::pathText(outside / "victim.txt");
  const struct {
    std::string path;
    const char* why;
  } refused[] = {
      {"D:\\Movie\\..\\victim.txt", "a parent name"},
      {"D:/Movie/../../outside/victim.txt", "a parent name with slashes"},
      {"D:\\Other\\victim.txt", "not below Movie"},
      {"D:\\victim.txt", "the drive's root"},
      {absolute, "an absolute path of this machine"},
      {"D:\\Movie\\link\\victim.txt", "a folder link leading out"},
      {"D:\\Movie\\lnk.txt", "a file link"},
      {"D:\\Movie\\动作片\\功夫", "a folder"},
      {"D:\\Movie\\\\动作片\\功夫\\功夫01.mp4", "an empty name"},
      {"", "no path"},
  };
  // Each refused path deletes nothing; the checks below confirm every target is still there.
  for (const auto& c : refused) EXPECT_FALSE(console::deleteMovieFile(c.path)) << c.why;
  EXPECT_TRUE(fs::exists(outside / "victim.txt"));
  EXPECT_TRUE(fs::exists(run.drive('D') / "victim.txt"));
  EXPECT_TRUE(fs::exists(run.drive('D') / "Other" / "victim.txt"));
  EXPECT_TRUE(fs::exists(run.drive('D') / "Movie" / "victim.txt"));
  EXPECT_TRUE(fs::is_symlink(run.drive('D') / "Movie" / "lnk.txt"));
  EXPECT_TRUE(fs::is_directory(fileOf(42).parent_path()));

  // Slashes and the folder name in other letter case name the same file.
  EXPECT_TRUE(console::deleteMovieFile("d:/movie/动作片/功夫/功夫01.mp4"));
  EXPECT_FALSE(fs::exists(fileOf(42)));
  // Every name, as Windows finds it, without regard to ASCII case.
  EXPECT_EQ(console::movieFileLocation("D:\\MOVIE\\动作片\\功夫\\功夫02.MP4"), fileOf(43));
  EXPECT_TRUE(console::deleteMovieFile("D:\\MOVIE\\动作片\\功夫\\功夫02.MP4"));
  EXPECT_FALSE(fs::exists(fileOf(43)));

  // Through the menu: the records go, the file outside stays.
  {
    auto db = openLibraryDatabase();
    // The parent names in this stored path make removeMovieFile refuse it, while the records are
    // still deleted and no box is shown.
    ASSERT_EQ(db->exec("UPDATE movlist SET filePath = ? WHERE MovId = 7", {"E:\\Movie\\..\\..\\D\\victim.txt"}), 1);
    closeDatabase(db);
  }
  // Row 2 is 午夜凶铃 (7), whose path now leads out of its Movie folder.
  select(list(), {2});
  trigger(window.本地影片管理右键菜单, "物理删除");
  EXPECT_EQ(remainingIds(), (std::vector<std::int64_t>{8, 10, 11, 42, 43}));
  ASSERT_TRUE(console::waitForMovieFileRemovals(60000));
  EXPECT_TRUE(fs::exists(run.drive('D') / "victim.txt"));
}

TEST_F(RecordActionsTest, AFailedOpenChangesNeitherListNorDatabaseNorFilesAndSaysSo) {
  const std::vector<std::string> rows = libraryRows();
  const QStringList listed = cells(list());
  QTreeWidget* view = showBanView();
  // The ban view lists 阿凡达 and 叶问 before the library file goes.
  ASSERT_EQ(view->topLevelItemCount(), 2);

  // Renaming the library file away makes every open fail with kLibraryNotReachedText.
  const fs::path library = run.file("film/movie.dat");
  ASSERT_NO_THROW(fs::rename(library, run.file("film/movie.bak")));
  for (const char* item : {"首页推荐", "栏目推荐", "大图推荐", "今日推荐", "取消推荐", "设置禁删", "解除禁删", "记录删除",
                           "物理删除"}) {
    // Each item sees all four rows chosen, so a list change of any kind would show.
    select(list(), {0, 1, 2, 3});
    trigger(window.本地影片管理右键菜单, item);
    EXPECT_EQ(cells(list()), listed) << item;
    expectFailureBoxes(console::kLibraryNotReachedText, 1, item);
  }
  select(view, {0});
  trigger(window.删除影片管理, "解除影片禁删");
  EXPECT_EQ(view->topLevelItemCount(), 2);
  expectFailureBoxes(console::kLibraryNotReachedText, 1, "解除影片禁删");
  // A file in its place that does not open for what it holds: the box names the damage.
  std::ofstream(library, std::ios::binary) << std::string(4096, '\0');
  for (const char* item : {"首页推荐", "物理删除"}) {
    select(list(), {0, 1});
    trigger(window.本地影片管理右键菜单, item);
    EXPECT_EQ(cells(list()), listed) << item;
    expectFailureBoxes(console::kRecordActionDamagedText, 1, item);
  }
  fs::remove(library);
  ASSERT_NO_THROW(fs::rename(run.file("film/movie.bak"), library));

  EXPECT_EQ(libraryRows(), rows);
  for (const auto& r : kRows) EXPECT_EQ(fs::exists(fileOf(r.id)), r.fileOnDisk) << r.id;
}

TEST_F(RecordActionsTest, AFailedStatementKeepsTheRowsAndTheFilesAndSaysSo) {
  const QStringList listed = cells(list());
  {
    auto db = openLibraryDatabase();
    // The table is renamed away: the database opens but every statement on movlist fails, giving
    // kRecordActionFailedText.
    ASSERT_GE(db->exec("ALTER TABLE movlist RENAME TO movlist_away"), 0) << db->lastError();
    closeDatabase(db);
  }
  for (const char* item : {"首页推荐", "取消推荐", "记录删除", "物理删除"}) {
    select(list(), {0, 1});
    trigger(window.本地影片管理右键菜单, item);
    EXPECT_EQ(cells(list()), listed) << item;
    expectFailureBoxes(console::kRecordActionFailedText, 1, item);
  }
  for (const auto& r : kRows) EXPECT_EQ(fs::exists(fileOf(r.id)), r.fileOnDisk) << r.id;
}

// A library file with a zeroed page in the middle of the title index: neither deletion
// changes anything, in the database, in the list or on disk, and the box says that the
// library is damaged and how to get it back.
TEST_F(RecordActionsTest, ADamagedLibraryDeletesNothingAndSaysSo) {
  {
    auto db = openLibraryDatabase();
    platform::db::Transaction fill(*db);
    // 3000 more titles, inserted in one transaction, so the title index has pages in its middle to
    // zero.
    for (int i = 0; i < 3000; ++i)
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, filePath, updateTime) VALUES (?, ?, 1, ?, ?)",
                         Params{std::int64_t{1000 + i}, "片" + std::to_string(i), "D:\\Movie\\x\\" + std::to_string(i),
                                "2020-01-01 00:00:00"}),
                1);
    ASSERT_TRUE(fill.commit());
    closeDatabase(db);
  }
  window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 0));
  window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));
  // 3000 added titles plus the four of kRows.
  ASSERT_EQ(list()->topLevelItemCount(), 3004);
  ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(run.file("film/movie.dat"), "", "movlist_movName_fileName"), 0u);
  const std::vector<std::string> rows = libraryRows();
  const QStringList listed = cells(list());
  for (const char* item : {"记录删除", "物理删除"}) {
    // 3004 chosen ids times 16 is at least the 3006 library rows, so the deletion reads the titles
    // in one pass over the table.
    list()->selectAll();
    trigger(window.本地影片管理右键菜单, item);
    // Waiting even though nothing should be queued, so a file that were removed would show in the
    // checks below.
    ASSERT_TRUE(console::waitForMovieFileRemovals(60000));
    EXPECT_EQ(cells(list()), listed) << item;
    expectFailureBoxes(console::kRecordActionDamagedText, 1, item);
  }
  EXPECT_EQ(libraryRows(), rows);
  for (const auto& r : kRows) EXPECT_EQ(fs::exists(fileOf(r.id)), r.fileOnDisk) << r.id;
}

// One row the database refuses (as a constraint would), or the write lock held by
// another connection: the whole action is dropped, not the rows before and after it.
TEST_F(RecordActionsTest, AnActionThatCannotBeStoredWholeChangesNothing) {
  {
    auto db = openLibraryDatabase();
    // The triggers abort any update or delete of row 7, so every action that reaches 午夜凶铃 fails
    // partway through its statements.
    ASSERT_GE(db->exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON movlist WHEN OLD.MovId = 7 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0)
        << db->lastError();
    ASSERT_GE(db->exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON movlist WHEN OLD.MovId = 7 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0)
        << db->lastError();
    closeDatabase(db);
  }
  const std::vector<std::string> rows = libraryRows();
  const QStringList listed = cells(list());
  for (const char* item : {"首页推荐", "取消推荐", "设置禁删", "解除禁删", "记录删除", "物理删除"}) {
    // For 设置禁删 the sorted ids 7, 8, 10, 42 make the runs 7–8, 10 and 42; the first run fails, and
    // the whole transaction is dropped.
    select(list(), {0, 1, 2, 3});  // 功夫, 叶问, 午夜凶铃 (refused), 阿凡达
    trigger(window.本地影片管理右键菜单, item);
    EXPECT_EQ(libraryRows(), rows) << item;
    EXPECT_EQ(cells(list()), listed) << item;
    expectFailureBoxes(console::kRecordActionFailedText, 1, item);
  }
  for (const auto& r : kRows) EXPECT_EQ(fs::exists(fileOf(r.id)), r.fileOnDisk) << r.id;

  // The write lock held elsewhere: after the busy wait nothing is written.
  auto holder = openLibraryDatabase();
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE on a second connection holds the write lock, so the action's writes cannot go
  // through.
  ASSERT_EQ(holder->exec("BEGIN IMMEDIATE"), 0);
  select(list(), {0});
  trigger(window.本地影片管理右键菜单, "今日推荐");
  expectFailureBoxes(console::kRecordActionFailedText, 1, "今日推荐");
  EXPECT_EQ(cells(list()), listed);
  // The lock is released before comparing, so the library reads back unchanged from the untouched
  // state.
  holder->exec("ROLLBACK");
  closeDatabase(holder);
  EXPECT_EQ(libraryRows(), rows);
}

// Whether the titles are looked up one by one (a few of many) or found in one pass over
// the table (many): every row of each title goes, its episodes included, and no other
// row: a name differing only in ASCII letter case is another title.
TEST(RecordDeletionOfManyRowsTest, EveryRowOfTheTitlesGoesWhetherLookedUpOrFoundInOnePass) {
  QApplication& application = app();
  (void)application;
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes{boxes};
  const struct {
    const char* how;
    // For "looked up" 1 chosen id times 16 is below the 303 library rows; for "one pass" 251 times
    // 16 is 4016, so the table is read once.
    int fillers;  // listed first (newer); the first `selected` of them are deleted too
    int selected;
  } cases[] = {{"looked up", 300, 0}, {"one pass", 300, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case starts from a new run directory and thus an empty library.
    platform::testing::TempRunDirectory run;
    writeSetting(keys::ACC或SQL, "ACCESS");
    {
      auto db = openLibraryDatabase();
      platform::db::Transaction fill(*db);
      for (int i = 1; i <= c.fillers; ++i)
        ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, updateTime) VALUES (?, ?, 1, '2026-01-02 00:00:00')",
                           Params{std::int64_t{1000 + i}, "影片" + std::to_string(i)}),
                  1);
      // Avatar is one title with an episode row; AVATAR, a movNo 2 row of another name, is not
      // listed and must survive.
      const std::pair<std::int64_t, const char*> avatar[] = {{5, "Avatar"}, {6, "Avatar"}, {700, "AVATAR"}};
      for (const auto& [id, name] : avatar)
        ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, updateTime) VALUES (?, ?, ?, '2026-01-01 00:00:00')",
                           Params{id, name, std::int64_t{id == 5 ? 1 : 2}}),
                  1);
      ASSERT_TRUE(fill.commit());
      closeDatabase(db);
    }
    QTreeWidget list;
    listTheLibrary(list);
    ASSERT_EQ(list.topLevelItemCount(), c.fillers + 1);
    // Avatar is the last row, older than every filler.
    ASSERT_EQ(list.topLevelItem(c.fillers)->text(1), q("Avatar"));
    // The fillers are listed highest id first, so the selected ones are the highest ids.
    for (int r = 0; r < c.selected; ++r) list.topLevelItem(r)->setSelected(true);
    list.topLevelItem(c.fillers)->setSelected(true);
    console::onDeleteRecordMenuSelected(&list);
    EXPECT_TRUE(boxes.calls().empty());
    std::vector<std::int64_t> expected{700};  // AVATAR; listed by id, highest first: the lowest ids stay
    for (int i = 1; i <= c.fillers - c.selected; ++i) expected.push_back(1000 + i);
    EXPECT_EQ(remainingIds(), expected);
    EXPECT_EQ(list.topLevelItemCount(), c.fillers - c.selected);
  }
}

// A selection made from the keyboard (a click on the first row, then shift+PageDown)
// leaves the current row on the last selected one. The rows still go in one change of
// the model, not one per row, and the kept rows stay in their order.
TEST(RecordDeletionOfManyRowsTest, AKeyboardSelectionGoesInOneModelChange) {
  QApplication& application = app();
  (void)application;
  platform::testing::TempRunDirectory run;
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes{boxes};
  writeSetting(keys::ACC或SQL, "ACCESS");
  constexpr int kTitles = 300;
  {
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db && db->beginTransaction());
    for (int i = 1; i <= kTitles; ++i)
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, filePath, updateTime) VALUES (?, ?, 1, ?, ?)",
                         Params{std::int64_t{i}, "影片" + std::to_string(i), "D:\\Movie\\a\\" + std::to_string(i),
                                "2026-01-01 00:00:00"}),
                1);
    ASSERT_TRUE(db->commitTransaction());
    closeDatabase(db);
  }
  QTreeWidget list;
  listTheLibrary(list);
  ASSERT_EQ(list.topLevelItemCount(), kTitles);
  // A shown list of fixed size, so each PageDown moves the current row by one visible page.
  list.resize(400, 300);
  list.show();
  QApplication::processEvents();
  const QRect first = list.visualItemRect(list.topLevelItem(10));
  // The click selects row 10 alone; each shift+PageDown then extends the selection down from it.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  while (list.currentIndex().row() < 250) QTest::keyClick(&list, Qt::Key_PageDown, Qt::ShiftModifier);
  const int last = list.currentIndex().row();
  std::vector<int> selected = selectedRowIndexes(&list);
  ASSERT_EQ(selected.front(), 10);
  ASSERT_EQ(selected.back(), last);
  ASSERT_EQ(static_cast<int>(selected.size()), last - 10 + 1);

  // Counts the model's removal notices during the deletion.
  QSignalSpy removals(list.model(), &QAbstractItemModel::rowsAboutToBeRemoved);
  console::onDeleteRecordMenuSelected(&list);
  EXPECT_LE(removals.count(), 1) << "one change of the model for " << selected.size() << " rows";
  EXPECT_TRUE(boxes.calls().empty());

  // Listed newest first by id: the kept rows are the ids above and below the selection.
  QStringList ids;
  for (int r = 0; r < list.topLevelItemCount(); ++r) ids << list.topLevelItem(r)->text(0);
  QStringList expected;
  for (int r = 0; r < kTitles; ++r)
    if (r < 10 || r > last) expected << QString::asprintf("%06d", kTitles - r);
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(selectedRowIndexes(&list).empty());
  ASSERT_TRUE(list.currentItem());
  EXPECT_EQ(list.currentItem()->text(0), expected.at(10)) << "the row after the deleted ones is current";
  EXPECT_EQ(static_cast<int>(remainingIds().size()), kTitles - static_cast<int>(selected.size()));
}

}  // namespace

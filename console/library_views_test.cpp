/*
 * Tests the local management tree of a real MainWindow against a library database seeded for each
 * test, checking the rows, cell texts, page and status text that each tree item, search and header
 * click produces. They also check how a failed open, a failed query or a damaged file empties the
 * lists. SetUp inserts kMovies and closes its connection, so every handler the tests trigger opens
 * the library on its own. choose, search and the column and row readers are the only ways the
 * fixture tests drive and read the window. The last two tests call makeLikePattern and the cell
 * helpers directly, without a window.
 */
#include "console/library_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "config/list_view.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"
#include "platform/testing/qt_app.h"

namespace fs = std::filesystem;
using platform::db::Params;

namespace {

using platform::testing::app;

// Builds a QString from UTF-8 bytes, so the Chinese expectations compare equal to the cell and
// status texts.
QString q(const char* s) { return QString::fromUtf8(s); }

// One movlist row as SetUp inserts it; the fields follow the INSERT's column order: MovId,
// movName, movNo, movType, movWhere, filePath, movServer, click, updateTime, movqxd, movTJ, movZY.
struct Movie {
  std::int64_t id;
  const char* name;
  std::int64_t movNo;
  std::int64_t type;
  std::int64_t where;
  const char* path;
  std::int64_t server;
  std::int64_t click;
  // The list shows this without leading zeros, e.g. "2026-01-05 09:03:01" becomes "2026-1-5
  // 9:03:01".
  const char* updated;  // stored form
  const char* quality;
  std::int64_t recommend;
  const char* actors;
};

// Newest first: 1234567, 42, 7, 8, 10, 11. Row 9 is an episode row (movNo 2).
const Movie kMovies[] = {
    {42, "功夫", 1, 1, 1, "D:\\movie\\42\\", 1, 10, "2026-01-05 09:03:01", "gq", 1, "周星驰 元秋"},
    {1234567, "Big Red Dog", 1, 2, 5, "D:\\movie\\big\\", 2, 200, "2026-01-06 10:00:00", "xx", 0, "Jack O'Neil"},
    {7, "午夜凶铃", 1, 15, 4, "E:\\movie\\7\\", 1, 3, "2026-01-04 08:00:00", "lg", 4, "松岛菜菜子"},
    {8, "无名片", 1, 20, 3, "E:\\movie\\8\\", 3, 0, "2026-01-03 08:00:00", "mh", 3, ""},
    {9, "功夫", 2, 1, 1, "D:\\movie\\42\\", 1, 0, "2026-01-07 08:00:00", "gq", 0, "周星驰"},
    {10, "叶问", 1, 1, 2, "D:\\movie\\10\\", 1, 55, "2025-12-31 23:59:59", "bq", 2, "甄子丹"},
    {11, "阿凡达", 1, 14, 4, "D:\\movie\\avatar\\", 2, 1000, "2025-06-01 12:00:00", "cq", 0, ""},
};

// Each test gets a fresh run directory and window, seeded with the seven kMovies rows.
class LibraryViewsTest : public ::testing::Test {
 protected:
  // ACCESS is the setting every test starts from; FailedOpenEmptiesTheListAndSaysSo switches it to
  // "SQL" to show that a backend with no login fails like a missing file.
  void SetUp() override {
    writeSetting(keys::ACC或SQL, "ACCESS");
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    // Each insert must report exactly one row, or the test stops with the database's message.
    for (const auto& m : kMovies)
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, movWhere, filePath, movServer, click, "
                         "updateTime, movqxd, movTJ, movZY) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         Params{m.id, m.name, m.movNo, m.type, m.where, m.path, m.server, m.click, m.updated,
                                m.quality, m.recommend, m.actors}),
                1)
          << db->lastError();
    // Closed before any handler runs, because each handler opens and closes its own connection.
    closeDatabase(db);
  }

  // Chooses an item of 树型框2 as a click would.
  void choose(int index) {
    // An ASSERT here leaves only choose, not the calling test.
    QTreeWidgetItem* item = treeItemAt(window.树型框2, index);
    ASSERT_TRUE(item);
    // Setting the item that is already current emits no change in Qt, so tests that show a view
    // twice pass through heading 0 first.
    window.树型框2->setCurrentItem(item);
  }

  // The texts of column c over all top-level rows, from top to bottom.
  QStringList column(QTreeWidget* list, int c) const {
    QStringList out;
    for (int r = 0; r < list->topLevelItemCount(); ++r) out << list->topLevelItem(r)->text(c);
    return out;
  }

  // The texts of one row over every column the list has now.
  QStringList row(QTreeWidget* list, int r) const {
    QStringList out;
    for (int c = 0; c < list->columnCount(); ++c) out << list->topLevelItem(r)->text(c);
    return out;
  }

  // The text the last fill or failure wrote to 状态条1.
  QString status() const { return window.状态条1->currentMessage(); }

  // Checking one radio button unchecks the other through auto-exclusivity; the click then runs the
  // search handler.
  void search(const char* text, bool byActor) {
    window.高级选择夹1->setCurrentIndex(4);  // the page of the search box, whose status it shows
    (byActor ? window.单选框主演1 : window.单选框片名1)->setChecked(true);
    window.编辑框查询本地影片->setText(q(text));
    window.按钮查询本地影片->click();
  }

  QApplication& application = app();  // before the window
  // Holds film/movie.dat, which tests rename, overwrite or remove through run.file; it is built
  // before the window.
  platform::testing::TempRunDirectory run;
  MainWindow window;
};

// Starts on page 0 so that the switch to kLocalMoviePage is checked.
TEST_F(LibraryViewsTest, AllMoviesListsEveryMovieNewestFirstWithItsTenCells) {
  window.高级选择夹1->setCurrentIndex(0);
  choose(1);
  EXPECT_EQ(window.高级选择夹1->currentIndex(), console::kLocalMoviePage);
  QTreeWidget* list = window.超级列表框本地影片管理;
  ASSERT_EQ(list->topLevelItemCount(), 6) << "the episode row (movNo 2) is no movie";
  // Worked cells: id 42 pads to "000042" while 1234567 keeps seven digits; type 15 shows 缺省分类,
  // type 20 nothing and type 14 "720P高清"; region 5 shows 其他; quality "xx" and recommend 0 show
  // nothing.
  const QStringList expected[] = {
      {"1234567", "Big Red Dog", "喜剧片", "其他", "D:\\movie\\big\\", "200", "2", "2026-1-6 10:00:00", "", ""},
      {"000042", "功夫", "动作片", "大陆", "D:\\movie\\42\\", "10", "1", "2026-1-5 9:03:01", "480P高清", "首页推荐"},
      {"000007", "午夜凶铃", "缺省分类", "欧美", "E:\\movie\\7\\", "3", "1", "2026-1-4 8:00:00", "1080P蓝光",
       "今日推荐"},
      {"000008", "无名片", "", "日韩", "E:\\movie\\8\\", "0", "3", "2026-1-3 8:00:00", "250P模糊", "大图推荐"},
      {"000010", "叶问", "动作片", "港台", "D:\\movie\\10\\", "55", "1", "2025-12-31 23:59:59", "400P标清",
       "栏目推荐"},
      {"000011", "阿凡达", "720P高清", "欧美", "D:\\movie\\avatar\\", "1000", "2", "2025-6-1 12:00:00", "720P超清",
       ""},
  };
  // Row order follows updateTime newest first, with the episode row 9 (the newest) left out.
  for (int r = 0; r < 6; ++r) EXPECT_EQ(row(list, r), expected[r]) << "row " << r;
  EXPECT_EQ(status(), q("本服务器共有6部影片"));
  // The view shows what the model gives, also once a cell was written again.
  list->topLevelItem(1)->setText(9, q("栏目推荐"));
  // Checks the model against the item texts for every one of the 60 cells.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 10; ++c)
      EXPECT_EQ(list->model()->index(r, c).data().toString(), list->topLevelItem(r)->text(c)) << r << " " << c;
  EXPECT_EQ(list->model()->index(1, 9).data().toString(), q("栏目推荐"));
}

// Item 16 gathers types 15 and 20, item 15 finds none and still writes its label with 0, and item
// 1 lists all six again.
TEST_F(LibraryViewsTest, TypeItemsListTheirTypeAndReportTheirLabel) {
  struct Case {
    int item;
    QStringList ids;
    const char* status;
  } cases[] = {
      {2, {"000042", "000010"}, "[动作片] 共有2部"},
      {3, {"1234567"}, "[喜剧片] 共有1部"},
      {16, {"000007", "000008"}, "[缺省分类] 共有2部"},  // 15 to 18 and above, not 14
      {14, {"000011"}, "[720P高清] 共有1部"},
      {15, {}, "[午夜剧场] 共有0部"},
      {1, {"1234567", "000042", "000007", "000008", "000010", "000011"}, "本服务器共有6部影片"},
  };
  for (const auto& c : cases) {
    choose(c.item);
    EXPECT_EQ(column(window.超级列表框本地影片管理, 0), c.ids) << "item " << c.item;
    EXPECT_EQ(status(), q(c.status)) << "item " << c.item;
  }
}

// The headings 0, 17 and 25 must leave the movie list, the user list, the page and the status as
// they were.
TEST_F(LibraryViewsTest, HeadingsChangeNeitherListNorPage) {
  choose(2);
  // A marker row that would vanish if a heading cleared the user list.
  window.超级列表框用户管理->addTopLevelItem(new QTreeWidgetItem(QStringList{q("x")}));
  const QString before = status();
  for (int heading : {0, 17, 25}) {
    choose(heading);
    EXPECT_EQ(window.高级选择夹1->currentIndex(), console::kLocalMoviePage);
    EXPECT_EQ(window.超级列表框本地影片管理->topLevelItemCount(), 2);
    EXPECT_EQ(window.超级列表框用户管理->topLevelItemCount(), 1);
    EXPECT_EQ(status(), before);
  }
}

// Title and actor searches write different status texts, and both leave the quality and recommend
// cells empty.
TEST_F(LibraryViewsTest, TitleAndActorSearchMatchByPatternAndLeaveQualityAndRecommendEmpty) {
  search("big dog", false);  // %big%dog%, letter case ignored by the library
  QTreeWidget* list = window.超级列表框本地影片管理;
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(row(list, 0), (QStringList{"1234567", "Big Red Dog", "喜剧片", "其他", "D:\\movie\\big\\", "200", "2",
                                       "2026-1-6 10:00:00", "", ""}));
  EXPECT_EQ(status(), q("本服共有1部"));

  search("元秋", true);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(row(list, 0), (QStringList{"000042", "功夫", "动作片", "大陆", "D:\\movie\\42\\", "10", "1",
                                       "2026-1-5 9:03:01", "", ""}));
  EXPECT_EQ(status(), q("本服务器共有1部影片"));

  search("O'Neil", true);  // a quote is an ordinary character
  EXPECT_EQ(column(list, 1), QStringList{"Big Red Dog"});

  // The title 功夫 matches rows 42 and 9, but only movNo 1 is listed.
  search("功夫", false);
  EXPECT_EQ(column(list, 0), QStringList{"000042"}) << "the episode row is not found";

  // The pattern becomes %'%OR%1=1%--%, which matches no title, so no rows and a count of 0.
  search("' OR 1=1 --", false);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(status(), q("本服共有0部"));
}

// An empty text, or no radio button checked, runs no query and keeps the type list and its status.
TEST_F(LibraryViewsTest, SearchWithoutTextOrChoiceKeepsTheList) {
  choose(2);
  search("", false);
  EXPECT_EQ(window.超级列表框本地影片管理->topLevelItemCount(), 2);
  EXPECT_EQ(status(), q("[动作片] 共有2部"));

  window.编辑框查询本地影片->setText(q("功夫"));
  // An auto-exclusive button cannot be unchecked while checked, so exclusivity is turned off
  // before both are cleared.
  window.单选框片名1->setAutoExclusive(false);
  window.单选框主演1->setAutoExclusive(false);
  window.单选框片名1->setChecked(false);
  window.单选框主演1->setChecked(false);
  window.按钮查询本地影片->click();
  EXPECT_EQ(window.超级列表框本地影片管理->topLevelItemCount(), 2);

  // Enter in the box searches; any other key does not.
  window.单选框片名1->setChecked(true);
  // Key code 65 is not 13, so the list stays as it is.
  window.onLocalSearchBoxKeyPressed(65);
  EXPECT_EQ(window.超级列表框本地影片管理->topLevelItemCount(), 2);
  window.onLocalSearchBoxKeyPressed(13);
  EXPECT_EQ(column(window.超级列表框本地影片管理, 0), QStringList{"000042"});
}

// Each case first fills type 2 and then makes the open fail while moving to another item.
TEST_F(LibraryViewsTest, FailedOpenEmptiesTheListAndSaysSo) {
  // A category's rows must not stay under another category, where the record actions
  // would act on them.
  QTreeWidget* list = window.超级列表框本地影片管理;
  const fs::path library = run.file("film/movie.dat"), away = run.file("film/away.dat");
  for (int item : {1, 3, 16}) {
    choose(2);
    ASSERT_EQ(column(list, 0), (QStringList{"000042", "000010"}));
    // Renaming the file away makes the open fail; the rename back at the end of the loop lets the
    // next case fill type 2 again.
    fs::rename(library, away);
    choose(item);
    EXPECT_EQ(list->topLevelItemCount(), 0) << item;
    EXPECT_EQ(status(), q("没连上数据库")) << item;
    fs::rename(away, library);
  }

  // The search button takes the same path when the open fails.
  choose(2);
  fs::rename(library, away);
  search("功夫", false);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(status(), q("没连上数据库"));
  fs::rename(away, library);

  // SQL Server with no login configured fails the same way.
  choose(3);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  writeSetting(keys::ACC或SQL, "SQL");
  choose(1);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(status(), q("没连上数据库"));
}

// Item 1 is chosen first so that choosing item 2 after the drop is a change; the missing table
// makes the query fail.
TEST_F(LibraryViewsTest, FailedQueryEmptiesTheListAndCountsZero) {
  choose(1);
  auto db = openLibraryDatabase();
  ASSERT_TRUE(db);
  ASSERT_GE(db->exec("DROP TABLE movlist"), 0) << db->lastError();
  closeDatabase(db);
  choose(2);
  EXPECT_EQ(window.超级列表框本地影片管理->topLevelItemCount(), 0);
  EXPECT_EQ(status(), q("[动作片] 共有0部"));
}

// A library file with one zeroed page in the middle of the b-tree a view reads: the view
// lists nothing, counts nothing, and says in the status bar and a box that the library
// is damaged and how to get it back; never the rows read before the page as the whole.
TEST_F(LibraryViewsTest, ADamagedLibraryListsNothingAndSaysSoInEveryView) {
  // Enough rows that each b-tree the views read spans many pages, and a half-listed result is told
  // apart from a whole one by the kMore / 2 check.
  constexpr int kMore = 3000;
  {
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    // All inserts go in one transaction, and the commit must succeed.
    platform::db::Transaction fill(*db);
    for (int i = 0; i < kMore; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, movZY, filePath, updateTime) "
                         "VALUES (?, ?, 1, 1, '演员', ?, ?)",
                         Params{std::int64_t{1000 + i}, "影片" + n, "D:\\Movie\\动作片\\" + n + "\\1.mp4",
                                "2024-01-01 00:00:" + std::to_string(10 + i % 50)}),
                1);
      // Users fill the movuser b-tree, which the 普通用户 case damages.
      ASSERT_EQ(db->exec("INSERT INTO movuser (username, userdj) VALUES (?, 1)", Params{"user" + n}), 1);
    }
    ASSERT_TRUE(fill.commit());
    closeDatabase(db);
  }
  const fs::path library = run.file("film/movie.dat"), whole = run.file("film/whole.copy");
  // The undamaged copy restores the library before each case.
  fs::copy_file(library, whole);
  QTreeWidget* movies = window.超级列表框本地影片管理;
  QTreeWidget* users = window.超级列表框用户管理;

  // Boxes are recorded instead of shown; the checks read their kind, title and text from calls().
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes(boxes);
  const struct {
    const char* view;
    const char* btree;  // the one its read walks
    std::function<void()> show;
    QTreeWidget* list;
  } cases[] = {
      {"全部影片", "movlist_movNo_updateTime", [&] { choose(1); }, movies},
      {"动作片", "movlist_movType_movNo_updateTime", [&] { choose(2); }, movies},
      {"片名", "movlist_movNo_updateTime", [&] { search("影片", false); }, movies},
      {"主演", "movlist_movNo_updateTime", [&] { search("演员", true); }, movies},
      {"普通用户", "movuser", [&] { choose(19); }, users},
  };
  // Each case lists the whole file with no box, then zeroes a page in its b-tree and expects no
  // rows, the damaged status and exactly one warning.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    fs::copy_file(whole, library, fs::copy_options::overwrite_existing);
    choose(0);
    c.show();
    ASSERT_GT(c.list->topLevelItemCount(), kMore / 2) << "the whole file lists";
    ASSERT_TRUE(boxes.calls().empty());

    // A zero result stops the case before it can pass on an undamaged file.
    ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(library, "", c.btree), 0u);
    // Heading 0 makes the next show a change, so the handler reads the damaged file.
    choose(0);
    c.show();
    EXPECT_EQ(c.list->topLevelItemCount(), 0);
    EXPECT_EQ(status(), QString::fromUtf8(console::kLibraryDamagedStatus));
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, platform::BoxKind::Warning);
    EXPECT_EQ(calls[0].title, console::kLibraryDamagedTitle);
    EXPECT_EQ(calls[0].text, console::kLibraryDamagedText);
    boxes.clear();
  }
}

// A library file that does not open for what it holds says so and points to the restore;
// one that is merely not there says 没连上数据库 without a box.
TEST_F(LibraryViewsTest, ALibraryThatDoesNotOpenForItsContentsIsNamedDamaged) {
  const fs::path library = run.file("film/movie.dat");
  std::string real;
  {
    std::ifstream in(library, std::ios::binary);
    real.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A copy whose first 4096 bytes are zeroed; the second case is the file cut to its first 2048
  // bytes.
  std::string zeroed = real;
  std::fill(zeroed.begin(), zeroed.begin() + 4096, '\0');
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes(boxes);
  for (const std::string& bytes : {zeroed, real.substr(0, 2048)}) {
    // The truncating write replaces the whole library file with the bytes of the case.
    std::ofstream(library, std::ios::binary | std::ios::trunc) << bytes;
    choose(0);
    choose(1);
    EXPECT_EQ(window.超级列表框本地影片管理->topLevelItemCount(), 0);
    EXPECT_EQ(status(), QString::fromUtf8(console::kLibraryUnopenableStatus));
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, platform::BoxKind::Warning);
    EXPECT_EQ(calls[0].title, console::kLibraryDamagedTitle);
    EXPECT_EQ(calls[0].text, console::kLibraryUnopenableText);
    boxes.clear();
  }
  // A missing file is only out of reach: the not-reached status and no box.
  fs::remove(library);
  choose(0);
  choose(1);
  EXPECT_EQ(status(), QString::fromUtf8(console::kLibraryNotReachedStatus));
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(LibraryViewsTest, HeaderClickSortsDescendingClicksAsNumbers) {
  // Shown with a size so the header has geometry for a real mouse click.
  window.resize(1024, 768);
  window.show();
  window.高级选择夹1->setCurrentIndex(console::kLocalMoviePage);
  choose(1);
  QTreeWidget* list = window.超级列表框本地影片管理;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A real click in the header's viewport, at the middle of the section.
  auto click = [&](int section) {
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  // Numeric descending gives 1000, 200, 55, 10, 3, 0; as text, "55" would come above "3" and
  // "200".
  click(5);
  EXPECT_EQ(column(list, 5), (QStringList{"1000", "200", "55", "10", "3", "0"}));
  EXPECT_EQ(column(list, 0), (QStringList{"000011", "1234567", "000010", "000042", "000007", "000008"}))
      << "rows move whole";
  // Descending text with case ignored: E: paths come before D:, and "big" before "avatar", "42"
  // and "10".
  click(4);  // text, letter case ignored
  EXPECT_EQ(column(list, 4),
            (QStringList{"E:\\movie\\8\\", "E:\\movie\\7\\", "D:\\movie\\big\\", "D:\\movie\\avatar\\",
                         "D:\\movie\\42\\", "D:\\movie\\10\\"}));
}

// 更新时间 sorts by date and time, ID by number: texts would put 3-9 above 3-10 and
// 999999 above 1234567.
TEST_F(LibraryViewsTest, HeaderClickSortsTimesAsTimesAndIdsAsNumbers) {
  {
    auto db = openLibraryDatabase();
    // Both inserts must succeed; the library now holds eight movies.
    ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, updateTime) VALUES "
                       "(999999, '三月九', 1, '2026-03-09 09:59:00'), (5, '三月十', 1, '2026-03-10 10:40:00')"),
              2);
    closeDatabase(db);
  }
  choose(1);
  QTreeWidget* list = window.超级列表框本地影片管理;
  // 2026-03-10 sorts above 2026-03-09, and both sort above the seeded newest, 2026-01-06.
  console::onLocalMovieListColumnClicked(list, 7);
  EXPECT_EQ(column(list, 1).mid(0, 3), (QStringList{q("三月十"), q("三月九"), q("Big Red Dog")}));
  // As numbers 1234567 sorts above 999999, and id 5 shows as 000005 at the bottom.
  console::onLocalMovieListColumnClicked(list, 0);
  EXPECT_EQ(column(list, 0), (QStringList{"1234567", "999999", "000042", "000011", "000010", "000008", "000007",
                                          "000005"}));
}

TEST_F(LibraryViewsTest, RightClickPopsTheMenuOnlyOverASelection) {
  choose(1);
  QTreeWidget* list = window.超级列表框本地影片管理;
  QMenu* menu = window.本地影片管理右键菜单;
  // With no row selected, no menu pops up.
  EXPECT_FALSE(console::onLocalMovieListRightClicked(list, menu, QPoint(10, 10)));
  EXPECT_FALSE(menu->isVisible());
  list->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(console::onLocalMovieListRightClicked(list, menu, QPoint(10, 10)));
  EXPECT_TRUE(menu->isVisible());
  // Closes the popup so that it does not outlive the test.
  menu->hide();
}

TEST_F(LibraryViewsTest, CommunityViewReplacesColumnsAndCountsBeforeRows) {
  auto db = openLibraryDatabase();
  ASSERT_TRUE(db);
  for (auto [name, level] : {std::pair{"alice", 1}, {"bob", 2}, {"carol", 1}})
    ASSERT_EQ(db->exec("INSERT INTO movuser (username, userdj) VALUES (?, ?)", Params{name, std::int64_t{level}}), 1);
  closeDatabase(db);

  // registerCommunityView takes the view by value, so changing view after registering item 19
  // leaves 19's label and query as they were.
  console::CommunityView view;
  view.columns = {{q("用户名"), 100}, {q("等级"), 60}};
  view.statusLabel = q("普通用户：");
  view.query = [](platform::db::Connection& c) {
    return c.query("SELECT username, userdj FROM movuser WHERE userdj = ? ORDER BY id", Params{std::int64_t{1}});
  };
  console::registerCommunityView(19, view);
  view.statusLabel = q("评论：");
  // The query names a column that does not exist, so it fails.
  view.query = [](platform::db::Connection& c) { return c.query("SELECT no_such_column FROM movuser"); };
  console::registerCommunityView(27, view);

  // Starting on page 0 lets the switch to kUserPage be checked.
  window.高级选择夹1->setCurrentIndex(0);
  choose(19);
  QTreeWidget* users = window.超级列表框用户管理;
  EXPECT_EQ(window.高级选择夹1->currentIndex(), console::kUserPage);
  ASSERT_EQ(users->columnCount(), 2);
  EXPECT_EQ(users->headerItem()->text(1), q("等级"));
  EXPECT_EQ(users->columnWidth(0), 100);
  EXPECT_EQ(column(users, 0), (QStringList{"alice", "carol"}));
  EXPECT_EQ(column(users, 1), (QStringList{"1", "1"}));
  // Label, count and the unit 人 of item 19.
  EXPECT_EQ(status(), q("普通用户：2人"));

  choose(27);  // a failing query: emptied, counted 0, unit 条
  EXPECT_EQ(users->topLevelItemCount(), 0);
  EXPECT_EQ(status(), q("评论：0条"));

  // Item 19 fills the list again, so communityListView reports 19 before the file is removed.
  choose(19);
  EXPECT_EQ(console::communityListView(users), 19);
  ASSERT_TRUE(fs::remove(run.file("film/movie.dat")));
  choose(27);  // no database: no rows, no columns, and why
  EXPECT_EQ(users->topLevelItemCount(), 0);
  EXPECT_EQ(users->columnCount(), 0);
  EXPECT_EQ(status(), q("没连上数据库"));
  EXPECT_EQ(console::communityListView(users), -1) << "the rows belong to no view";
}

// Each blank, space or U+3000, becomes one %, and the text is wrapped in %, so "" gives "%%" and "
// Ab " gives "%%Ab%%"; quotes pass unchanged.
TEST(LikePatternTest, BlanksBecomeWildcardsAndNothingElseChanges) {
  const std::pair<const char*, const char*> cases[] = {
      {"big red", "%big%red%"}, {"", "%%"},           {" Ab ", "%%Ab%%"},
      {"O'Neil", "%O'Neil%"},   {"周 星驰", "%周%星驰%"}, {"a\u3000b", "%a%b%"},
  };
  for (const auto& [text, pattern] : cases) EXPECT_EQ(console::makeLikePattern(text), pattern) << text;
}

// Ids pad to six digits and never cut longer ones; quality codes match with case, so "CQ" gives
// nothing, and recommend 5 has no name.
TEST(CellTextTest, IdsPadToSixDigitsAndCodesMapToNames) {
  EXPECT_EQ(console::movieIdCell("42"), q("000042"));
  EXPECT_EQ(console::movieIdCell("123456"), q("123456"));
  EXPECT_EQ(console::movieIdCell("1234567"), q("1234567"));
  EXPECT_EQ(console::regionCell(0), q("其他"));
  EXPECT_EQ(console::qualityCell("cq"), q("720P超清"));
  EXPECT_EQ(console::qualityCell("CQ"), QString());
  EXPECT_EQ(console::recommendCell(5), QString());
}

}  // namespace

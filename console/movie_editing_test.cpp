#include "console/movie_editing.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QHeaderView>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "console/library_views.h"
#include "console/record_actions.h"
#include "platform/core/paths.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/window_placement.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using platform::db::Params;

namespace {

using platform::testing::app;

// Widget texts are QStrings, so each UTF-8 literal is turned into one before comparing.
QString q(const char* s) { return QString::fromUtf8(s); }

// Fields follow the column order of SetUp's INSERT one for one; year is stored as movSY and server
// as movServer.
struct Row {
  std::int64_t id;
  const char* name;
  std::int64_t movNo;
  std::int64_t type;
  const char* synopsis;
  const char* actors;
  const char* jpg;
  std::int64_t year;
  std::int64_t region;
  std::int64_t tvb;
  std::int64_t lzai;
  std::int64_t server;
  const char* path;
  const char* file;
  const char* fileType;
  std::int64_t recommend;
};

// 功夫 is a series of three files whose file names sort (letter case ignored) against
// their episode order; 叶问 has one file and no recommendation.
const Row kRows[] = {
    {42, "功夫", 1, 10, "旧简介", "周星驰", "old.jpg", 2004, 2, 1, 1, 1, "D:\\Movie\\连续剧\\功夫\\c1.mp4", "c第一集",
     "mp4", 3},
    {43, "功夫", 2, 10, "二集简介", "二集演员", "", 2004, 2, 1, 1, 2, "D:\\Movie\\连续剧\\功夫\\a2.mp4", "a第二集",
     "mp4", 0},
    {44, "功夫", 12, 10, "", "", "", 2004, 2, 1, 1, 1, "D:\\Movie\\连续剧\\功夫\\B12.rmvb", "B第十二集", "rmvb", 0},
    {10, "叶问", 1, 1, "叶问简介", "甄子丹", "叶问.jpg", 2008, 1, 0, 0, 1, "D:\\Movie\\动作片\\叶问\\yw.mkv", "叶问",
     "mkv", 0},
};

// The information box after 删除选中记录 removes the row and leaves the video file.
const char* kDeleteRecordText =
    "单条记录已经从数据库删除（说明：假如您删除了本部影片的第一集，图片将不显示，请自己添加或更换图片，删除其它集数图片不受影响）";
// The information box after 物理删除选中 removes both the row and its file.
const char* kDeleteFileText =
    "单条记录已经从数据库删除并物理删除磁盘上的对应视频（说明：假如您删除了本部影片的第一集，图片将不显示，请自己添加或更换图片，"
    "删除其它集数图片不受影响）";

// id -> "movName|movNo|movType|movJJ|movZY|movJpg|movSY|movWhere|movTvb|movLzai|movTJ|fileName".
std::map<std::int64_t, std::string> libraryRows() {
  // Filled from an ordered query, so two snapshots compare equal only when every row and field
  // matches.
  std::map<std::int64_t, std::string> rows;
  auto db = openLibraryDatabase();
  // A library that does not open yields the single entry -1, which never equals a real snapshot,
  // so such a failure cannot pass as "nothing changed".
  if (!db) return {{-1, "no database"}};
  auto rs = db->query(
      "SELECT MovId, movName, movNo, movType, movJJ, movZY, movJpg, movSY, movWhere, movTvb, movLzai, movTJ, "
      "fileName FROM movlist ORDER BY MovId");
  for (; rs && !rs->eof(); rs->next()) {
    std::string r;
    // Field 0, MovId, is the map key, so the text starts at field 1; row 42 reads
    // "功夫|1|10|旧简介|周星驰|old.jpg|2004|2|1|1|3|c第一集".
    for (int f = 1; f < rs->fieldCount(); ++f) r += (f > 1 ? "|" : "") + rs->text(f);
    rows[rs->integer(0)] = r;
  }
  closeDatabase(db);
  return rows;
}

// MovId to movNo across every title, which is what renumbering and deletion tests check; empty
// when the library does not open.
std::map<std::int64_t, std::int64_t> episodeNumbers() {
  std::map<std::int64_t, std::int64_t> numbers;
  auto db = openLibraryDatabase();
  if (!db) return numbers;
  auto rs = db->query("SELECT MovId, movNo FROM movlist");
  for (; rs && !rs->eof(); rs->next()) numbers[rs->integer(0)] = rs->integer(1);
  closeDatabase(db);
  return numbers;
}

// The default content "x" is enough for video files, whose content no test reads.
void writeFile(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MovieEditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ACCESS setting makes openLibraryDatabase open the local library; failLibraryOpens
    // switches it away to make opens fail.
    writeSetting(keys::ACC或SQL, "ACCESS");
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    // exec returns the number of rows changed, so each insert must report exactly one.
    for (const auto& r : kRows) {
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, movJJ, movZY, movJpg, movSY, movWhere, "
                         "movTvb, movLzai, movServer, filePath, fileName, fileType, movTJ) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         Params{r.id, r.name, r.movNo, r.type, r.synopsis, r.actors, r.jpg, r.year, r.region, r.tvb,
                                r.lzai, r.server, r.path, r.file, r.fileType, r.recommend}),
                1)
          << db->lastError();
      // A real file at the place each stored Windows path maps to, so physical deletion and the
      // video-folder tests find it.
      writeFile(*console::movieFileLocation(r.path));
    }
    closeDatabase(db);
    // Taken after seeding, so a test that expects no change compares the library with this map.
    before = libraryRows();
    // Shell opens are recorded instead of launched; TearDown puts xdg-open back.
    console::setShellOpener([this](const std::string& target) { opened.push_back(target); });
  }

  // TearDown runs after each test, so the recorder never leaks into another one.
  void TearDown() override {
    console::setShellOpener({});
    // A box still pending here is one the test caused but never checked.
    for (const auto& call : boxes.calls()) ADD_FAILURE() << "unexpected box: " << call.title << " " << call.text;
  }

  // The window of a title as a double click would open it.
  std::unique_ptr<console::EditMovieWindow> open(const char* title) {
    // The window's constructor loads the title held in this global, so it has to be set before
    // construction.
    console::editedMovieTitle = q(title);
    auto w = std::make_unique<console::EditMovieWindow>();
    // Shown so that isVisible tells whether a save or Escape closed it.
    w->show();
    return w;
  }

  // Indexes are positions in the current display order, so after a sort they name other rows.
  static void select(QTreeWidget* l, std::initializer_list<int> rows) {
    l->clearSelection();
    for (int r : rows) l->topLevelItem(r)->setSelected(true);
  }

  // Menu items are found by their exact text; a missing one fails the test instead of doing
  // nothing.
  static void trigger(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions())
      if (a->text() == q(text)) return a->trigger();
    ADD_FAILURE() << "no menu item " << text;
  }

  // Cells in display order, which lets the tests see sorting and renumbering.
  static QStringList column(QTreeWidget* l, int c) {
    QStringList out;
    for (int r = 0; r < l->topLevelItemCount(); ++r) out << l->topLevelItem(r)->text(c);
    return out;
  }

  // Takes the one box of that kind expected now.
  void expectBox(platform::BoxKind kind, const char* title, const char* text) {
    // Exactly one box must have come since the last clear; two boxes or none fail the assertion.
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, kind);
    EXPECT_EQ(calls[0].title, title);
    EXPECT_EQ(calls[0].text, text);
    // Clearing marks the box as taken, so TearDown does not report it.
    boxes.clear();
  }
  void expectInformation(const char* title, const char* text) { expectBox(platform::BoxKind::Information, title, text); }
  void expectWarning(const char* title, const char* text) { expectBox(platform::BoxKind::Warning, title, text); }

  // A second connection that holds the library's write lock while it lives.
  struct WriteLock {
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so writes from other connections wait out
    // their busy time and then fail.
    WriteLock() : db(openLibraryDatabase()) {
      EXPECT_TRUE(db);
      if (db) {
        EXPECT_EQ(db->exec("BEGIN IMMEDIATE"), 0);
      }
    }
    ~WriteLock() {
      // Rolling back releases the lock without writing anything.
      if (db) db->exec("ROLLBACK");
      closeDatabase(db);
    }
    std::unique_ptr<platform::db::Connection> db;
  };

  void failLibraryOpens() { writeSetting(keys::ACC或SQL, "SQL"); }  // no SQL Server login configured
  void restoreLibraryOpens() { writeSetting(keys::ACC或SQL, "ACCESS"); }

  // The poster folder lies in the run directory at 网站目录/movjpg.
  fs::path poster(const char* name) const { return run.file(std::string("网站目录/movjpg/") + name); }

  // Members are built in declaration order: the application exists before any widget, and boxes
  // exists before useBoxes installs it for the test's lifetime.
  QApplication& application = app();
  platform::testing::TempRunDirectory run;
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes{boxes};
  std::map<std::int64_t, std::string> before;
  std::vector<std::string> opened;
};

// movType 10 shows list index 9 and movTJ 3 shows index 2, as each stored code is the list index
// plus one.
TEST_F(MovieEditingTest, LoadingShowsTheFirstRowsDetailsAndOneRowPerEpisode) {
  auto w = open("功夫");
  EXPECT_EQ(w->windowTitle(), q("编辑影片"));
  EXPECT_EQ(w->编辑框影片名称->text(), q("功夫"));
  EXPECT_EQ(w->编辑框影片演员->text(), q("周星驰"));
  EXPECT_EQ(w->编辑框上映日期->text(), q("2004"));
  EXPECT_EQ(w->编辑框简介->toPlainText(), q("旧简介"));
  // All rows of movtype become type items, and they must have loaded for the type to show.
  ASSERT_EQ(w->组合框影片类型->count(), 18);
  EXPECT_EQ(w->组合框影片类型->itemText(0), q("动作片"));
  EXPECT_EQ(w->组合框影片类型->currentText(), q("连续剧"));
  EXPECT_EQ(w->组合框影片地区->currentText(), q("港台"));
  EXPECT_EQ(w->组合框推荐选项->currentText(), q("大图推荐"));
  EXPECT_TRUE(w->单选框1连载->isChecked());
  EXPECT_TRUE(w->单选框1按名称->isChecked());
  EXPECT_EQ(w->组合框百度搜图片->currentText(), q("搜百度图片"));
  // The picture shown is movJpg of the lowest episode, looked up in the poster folder.
  EXPECT_EQ(w->shownPicture().toStdString(), platform::pathText(poster("old.jpg")));
  EXPECT_TRUE(w->按钮1保存修改->isEnabled());

  QTreeWidget* list = w->超级列表框本地信息显示;
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // movNo 1, 2 and 12 show as 001, 002 and 012; the server column is movServer.
  const QStringList expected[] = {
      {"42", "001", q("c第一集"), q("D:\\Movie\\连续剧\\功夫\\c1.mp4"), "mp4", "1"},
      {"43", "002", q("a第二集"), q("D:\\Movie\\连续剧\\功夫\\a2.mp4"), "mp4", "2"},
      {"44", "012", q("B第十二集"), q("D:\\Movie\\连续剧\\功夫\\B12.rmvb"), "rmvb", "1"},
  };
  for (int r = 0; r < 3; ++r) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << list->topLevelItem(r)->text(c);
    EXPECT_EQ(cells, expected[r]) << r;
  }

  select(list, {1});
  // With a row selected, the right click pops the menu up and reports true.
  EXPECT_TRUE(w->onEpisodeListRightClicked(QPoint(10, 10)));
  EXPECT_TRUE(w->菜单修正集数->isVisible());
  w->菜单修正集数->hide();
  list->clearSelection();
  // With no row selected, no menu appears.
  EXPECT_FALSE(w->onEpisodeListRightClicked(QPoint(10, 10)));

  auto plain = open("叶问");
  // 叶问's movTJ is 0, which has no item to select.
  EXPECT_EQ(plain->组合框推荐选项->currentIndex(), -1) << "movTJ 0 selects nothing";
  EXPECT_TRUE(plain->单选框1不连载->isChecked());
  EXPECT_TRUE(plain->单选框1按集数->isChecked());
  // movType 1 is the first item.
  EXPECT_EQ(plain->组合框影片类型->currentText(), q("动作片"));
}

// Only row 42, episode 1, takes the details; rows 43 and 44 keep their own synopsis and actors.
TEST_F(MovieEditingTest, SavingWritesTheDetailsToTheMovNo1RowOnly) {
  auto w = open("功夫");
  w->编辑框影片演员->setText(q("新演员 'x'"));
  w->编辑框上映日期->setText("2005");
  w->编辑框简介->setPlainText(q("新简介"));
  // Index 0 stores movType 1 and region index 4 stores movWhere 5, the list index plus one again.
  w->组合框影片类型->setCurrentIndex(0);
  w->组合框影片地区->setCurrentIndex(4);
  w->组合框推荐选项->setCurrentIndex(4);  // 取消推荐 stores 5
  w->单选框1不连载->setChecked(true);
  w->单选框1按集数->setChecked(true);
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_FALSE(w->isVisible());

  auto expected = before;
  // The quote inside the actor text is stored as typed, since the values are bound, not pasted
  // into SQL.
  expected[42] = "功夫|1|1|新简介|新演员 'x'|old.jpg|2005|5|0|0|5|c第一集";
  EXPECT_EQ(libraryRows(), expected);

  // No recommendation chosen stores 0 again.
  auto plain = open("叶问");
  plain->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  // With nothing selected in the recommendation list, saving 叶问 stores movTJ 0.
  EXPECT_EQ(libraryRows()[10], "叶问|1|1|叶问简介|甄子丹|叶问.jpg|2008|1|0|0|0|叶问");
}

// A new name in the title box renames every row of the loaded title, and the details
// go to that title's episode 1; a name that another title has, or no safe name, keeps
// nothing and says why, with the window open.
TEST_F(MovieEditingTest, ANewTitleRenamesTheLoadedTitleWithItsDetails) {
  auto w = open("功夫");
  w->编辑框影片演员->setText(q("改"));
  // Each refusal names the rule that the name breaks.
  const std::string tooLong = [] {
    std::string t;
    for (int i = 0; i < 86; ++i) t += "影";
    return t;
  }();
  const struct {
    std::string titleBox;
    QString box;
  } refused[] = {
      {"叶问", q("已经有一部影片叫“叶问”，影片名称不能改成它，修改没有保存，窗口里的内容还在")},
      {"", q("影片名称不能为空，修改没有保存，窗口里的内容还在")},
      {"..", q("影片名称不能是“.”或“..”，修改没有保存，窗口里的内容还在")},
      {"a/b", q("影片名称不能含有 \\ 或 /，修改没有保存，窗口里的内容还在")},
      {"a\tb", q("影片名称不能含有控制字符（如换行、制表符），修改没有保存，窗口里的内容还在")},
      {"x.asp;.jpg", q("影片名称不能含有英文分号“;”，修改没有保存，窗口里的内容还在")},
      {"功\u200b夫", q("影片名称不能含有看不见的字符（零宽字符或文字方向控制符），修改没有保存，窗口里的内容还在")},
      {"功夫 ", q("影片名称的开头和结尾不能是空格，修改没有保存，窗口里的内容还在")},
      {"\u2800", q("影片名称的开头和结尾不能是空格，修改没有保存，窗口里的内容还在")},
      {"\u0301", q("影片名称不能只由附加符号组成，修改没有保存，窗口里的内容还在")},
      {tooLong, q("影片名称太长：最多255个字节（一个汉字占3个字节），现在是258个字节，修改没有保存，窗口里的内容还在")},
  };
  // For each refusal the box names the rule, the window stays open, the typed actor remains and
  // the library is untouched.
  for (const auto& c : refused) {
    w->编辑框影片名称->setText(QString::fromStdString(c.titleBox));
    w->按钮1保存修改->click();
    expectWarning(console::kSaveFailedTitle, c.box.toUtf8().constData());
    EXPECT_TRUE(w->isVisible()) << c.titleBox;
    EXPECT_EQ(w->编辑框影片演员->text(), q("改"));
    EXPECT_EQ(libraryRows(), before) << c.titleBox;
  }

  w->编辑框影片名称->setText(q("Film (2009)"));
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_FALSE(w->isVisible());
  auto expected = before;
  // Every row of 功夫 takes the new name: the text before the first '|' is replaced.
  for (std::int64_t id : {42, 43, 44}) expected[id] = "Film (2009)" + expected[id].substr(expected[id].find('|'));
  // Row 42 also takes the changed actor, since it is episode 1 of the renamed title.
  expected[42] = q("Film (2009)|1|10|旧简介|改|old.jpg|2004|2|1|1|3|c第一集").toStdString();
  EXPECT_EQ(libraryRows(), expected);

  // Only the letter case changed: the title's own rows are no other title.
  auto again = open("Film (2009)");
  // A change of letter case alone is allowed, because the rows that hold the other case belong to
  // this title.
  again->编辑框影片名称->setText(q("FILM (2009)"));
  again->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_EQ(libraryRows().at(44).substr(0, 11), "FILM (2009)");

  // Titles are stored composed (NFC); the same title typed decomposed is no new name.
  auto composed = open("FILM (2009)");
  composed->编辑框影片名称->setText(QString::fromUtf8("Cafe\u0301"));
  composed->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_EQ(libraryRows().at(44).substr(0, 6), "Caf\u00e9|");
  auto same = open("Caf\u00e9");
  // Typed decomposed again, the name equals the stored composed name, so nothing is renamed.
  same->编辑框影片名称->setText(QString::fromUtf8("Cafe\u0301"));
  same->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_EQ(libraryRows().at(44).substr(0, 6), "Caf\u00e9|");
}

// FILM, a title of its own that differs from 功夫's new name Film only in letter case:
// the window of Film shows, saves and renumbers only Film's rows, and no title can take
// a name that FILM holds.
TEST_F(MovieEditingTest, ATitleDifferingOnlyInLetterCaseIsLeftAlone) {
  {
    auto db = openLibraryDatabase();
    // The three rows of 功夫 become Film, and row 70 becomes a separate title, FILM.
    ASSERT_EQ(db->exec("UPDATE movlist SET movName = 'Film' WHERE movName = '功夫'"), 3);
    ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, movZY, filePath) "
                       "VALUES (70, 'FILM', 1, 2, 'FILM演员', 'E:\\Movie\\喜剧片\\FILM\\F.mp4')"),
              1);
    closeDatabase(db);
  }
  const auto stored = libraryRows();
  auto w = open("Film");
  QTreeWidget* list = w->超级列表框本地信息显示;
  // Only Film's own rows are listed, and FILM's row 70 is not among them.
  EXPECT_EQ(column(list, 0), (QStringList{"42", "43", "44"}));

  // A name that FILM holds, in any letter case, is taken.
  for (const char* taken : {"FILM", "film"}) {
    w->编辑框影片名称->setText(q(taken));
    w->按钮1保存修改->click();
    expectWarning(console::kSaveFailedTitle,
                  (q("已经有一部影片叫“") + q(taken) + q("”，影片名称不能改成它，修改没有保存，窗口里的内容还在"))
                      .toUtf8()
                      .constData());
    EXPECT_EQ(libraryRows(), stored) << taken;
  }
  // Putting the loaded name back means the later save renames nothing.
  w->编辑框影片名称->setText(q("Film"));

  // Deleting episode 1 makes Film's own lowest episode the first.
  select(list, {0});
  // Deleting 42, episode 1, renumbers Film's lowest row left, 43, to 1; 44 stays 12 and FILM's row
  // 70 stays 1.
  trigger(w->菜单修正集数, "删除选中记录");
  expectInformation("删除完毕", kDeleteRecordText);
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {43, 1}, {44, 12}, {70, 1}}));

  w->编辑框影片演员->setText(q("新演员"));
  // The details now go to 43, and FILM's row is not touched.
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  const auto rows = libraryRows();
  EXPECT_NE(rows.at(43).find(q("新演员").toStdString()), std::string::npos) << rows.at(43);
  EXPECT_EQ(rows.at(70), stored.at(70)) << "FILM keeps its details";
}

// A title whose rows are numbered 2 and 3: renumbered, its details go to the row that is
// episode 1 then; without episode 1 they have nowhere to go, and nothing is kept.
TEST_F(MovieEditingTest, DetailsGoToTheEpisode1OfTheRenumberedRows) {
  {
    auto db = openLibraryDatabase();
    // 42 moves from 1 to 2 and 43 from 2 to 3, while 44 stays 12, so the title has no episode 1.
    ASSERT_EQ(db->exec("UPDATE movlist SET movNo = movNo + 1 WHERE movName = ? AND movNo < 3", Params{"功夫"}), 2);
    closeDatabase(db);
  }
  const auto stored = libraryRows();
  auto w = open("功夫");
  w->编辑框影片演员->setText(q("新演员"));
  w->按钮1保存修改->click();
  // Without a row numbered 1 the details have nowhere to go, so nothing is stored and the window
  // stays open.
  expectWarning(console::kSaveFailedTitle,
                "没有集数为1的一集，影片资料没有地方保存，修改没有保存，窗口里的内容还在（请先把一集的集数改为1，或点修正全部集数）");
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(libraryRows(), stored);

  // The list order 42, 43, 44 becomes 001, 002, 003, so the next save writes 1, 2, 3 and gives 42
  // the details.
  w->onRenumberAllEpisodesMenuSelected();
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {42, 1}, {43, 2}, {44, 3}}));
  EXPECT_NE(libraryRows().at(42).find(q("新演员").toStdString()), std::string::npos) << libraryRows().at(42);
}

TEST_F(MovieEditingTest, ASaveThatCannotBeStoredWholeKeepsNothingAndTheWindowOpen) {
  auto w = open("功夫");
  // Both edits stay in the window across failed saves, so the same window can try again.
  auto edit = [&] {
    w->编辑框影片演员->setText(q("新演员"));
    w->onRenumberAllEpisodesMenuSelected();  // 44 becomes 3
  };

  // The write lock held by another connection: after the busy wait, nothing is stored.
  edit();
  {
    // While another connection holds the write lock, the save fails after waiting and keeps
    // nothing.
    WriteLock held;
    w->按钮1保存修改->click();
    expectWarning(console::kSaveFailedTitle, console::kSaveFailedText);
  }
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->编辑框影片演员->text(), q("新演员")) << "the edits stay for another try";
  // The renumbering of 44 was not stored either.
  EXPECT_EQ(libraryRows(), before);

  // One episode's number refused after the details went through: the details go back too.
  {
    auto db = openLibraryDatabase();
    // The trigger refuses only a movNo change on row 44, so the transaction fails part way and its
    // earlier writes must be undone.
    ASSERT_GE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE OF movNo ON movlist WHEN OLD.MovId = 44 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0)
        << db->lastError();
    closeDatabase(db);
  }
  w->按钮1保存修改->click();
  expectWarning(console::kSaveFailedTitle, console::kSaveFailedText);
  EXPECT_TRUE(w->isVisible());
  // The rollback left the library exactly as it was seeded.
  EXPECT_EQ(libraryRows(), before);

  // Once the library takes it, the same window saves.
  {
    auto db = openLibraryDatabase();
    ASSERT_GE(db->exec("DROP TRIGGER refuse"), 0);
    closeDatabase(db);
  }
  // The edits and the renumbered list are still in the window, so one click stores them all.
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(episodeNumbers()[44], 3);
  EXPECT_NE(libraryRows().at(42).find(q("新演员").toStdString()), std::string::npos);
}

TEST_F(MovieEditingTest, RenumberingAfterSortingStoresEachRowsNumberAndTheDetailsGoToTheNewFirstEpisode) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  // Sorting by file name ignores letter case: a2 (43), B12 (44), c1 (42).
  w->onEpisodeListColumnClicked(console::kEpisodeFileName);
  EXPECT_EQ(column(list, 0), (QStringList{"43", "44", "42"})) << "a, B, c: letter case ignored";
  // Renumbering follows the sorted order: 43 gets 001, 44 gets 002 and 42 gets 003.
  w->onRenumberAllEpisodesMenuSelected();
  EXPECT_EQ(column(list, 1), (QStringList{"001", "002", "003"}));
  w->编辑框影片演员->setText(q("新演员"));
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {42, 3}, {43, 1}, {44, 2}}));
  const auto rows = libraryRows();
  // 43 is episode 1 now, so it takes the details, while 42 keeps its old actor.
  EXPECT_NE(rows.at(43).find(q("新演员").toStdString()), std::string::npos) << rows.at(43);
  EXPECT_NE(rows.at(42).find(q("周星驰").toStdString()), std::string::npos) << "the former episode 1 keeps its own";

  // Positions below 100 are padded to three digits and larger ones are written plainly.
  EXPECT_EQ(console::renumberedEpisodeText(9), "009");
  EXPECT_EQ(console::renumberedEpisodeText(99), "099");
  EXPECT_EQ(console::renumberedEpisodeText(100), "100");
  // A three-character movNo gets no padding.
  EXPECT_EQ(console::episodeNumberText("123"), "123");
}

TEST_F(MovieEditingTest, EpisodeNumberWindowWritesTheTypedNumberIntoTheRowsCell) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;

  // Cancel leaves the cell; OK writes the number as typed, not the other boxes.
  boxes.answerModal([](QDialog& d) {
    auto& e = dynamic_cast<console::EpisodeNumberWindow&>(d);
    EXPECT_EQ(d.windowTitle(), q("编辑单集影片集数"));
    EXPECT_EQ(e.标签1id->text(), "ID=43");
    // Plain text format keeps the label from reading the ID as markup.
    EXPECT_EQ(e.标签1id->textFormat(), Qt::PlainText);
    EXPECT_EQ(e.编辑框1集数->text(), "002");
    EXPECT_EQ(e.编辑框2文件名->text(), q("a第二集"));
    EXPECT_EQ(e.编辑框3路径->text(), q("D:\\Movie\\连续剧\\功夫\\a2.mp4"));
    e.编辑框1集数->setText("9");
    e.按钮2取消修改单集->click();
    return d.result();
  });
  // With rows 1 and 2 selected, the first selected row, 1, is the one edited.
  select(list, {1, 2});
  w->onEditEpisodeMenuSelected();
  EXPECT_EQ(console::episodeNumberRow, 1);
  EXPECT_EQ(column(list, 1), (QStringList{"001", "002", "012"}));

  // Each double click opens the dialog on its row; OK is pressed after all three boxes were
  // changed.
  for (const auto& [row, typed] : {std::pair{0, "1"}, std::pair{1, "7"}, std::pair{2, "7"}}) {
    boxes.answerModal([typed](QDialog& d) {
      auto& e = dynamic_cast<console::EpisodeNumberWindow&>(d);
      e.编辑框1集数->setText(typed);
      e.编辑框2文件名->setText("changed");
      e.编辑框3路径->setText("changed");
      e.按钮1确定修改单集->click();
      return d.result();
    });
    select(list, {row});
    emit list->itemDoubleClicked(list->topLevelItem(row), 1);
  }
  // The cell takes the number exactly as typed; padding happens only when the list is loaded
  // again.
  EXPECT_EQ(column(list, 1), (QStringList{"1", "7", "7"})) << "the first row too, and no padding until saved";
  // The file name and path boxes are not written back.
  EXPECT_EQ(column(list, 2), (QStringList{q("c第一集"), q("a第二集"), q("B第十二集")}));
  EXPECT_EQ(boxes.unscripted(), 0u);
  boxes.clear();

  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  // Saving stores both 7s, since duplicate numbers are not refused.
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {42, 1}, {43, 7}, {44, 7}}))
      << "two rows may share a number";

  // Without a selected row nothing opens.
  list->clearSelection();
  // With no selected row the slot opens no dialog, so no box call is recorded.
  w->onEditEpisodeMenuSelected();
  EXPECT_TRUE(boxes.calls().empty());
}

// Only the deletion of episode 1 renumbers, and then the lowest episode left in the
// library's order becomes 1, whatever the order of the list.
TEST_F(MovieEditingTest, DeletingAnEpisodeRemovesItsRowAndOnlyEpisode1IsReplaced) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  // The sort makes display order differ from episode order, so the test shows that deletion
  // follows the row, not its position.
  w->onEpisodeListColumnClicked(console::kEpisodeFileName);  // 43, 44, 42

  // Episode 12, the record only: nobody is renumbered and the file stays.
  select(list, {1});
  trigger(w->菜单修正集数, "删除选中记录");
  expectInformation("删除完毕", kDeleteRecordText);
  EXPECT_EQ(column(list, 0), (QStringList{"43", "42"}));
  EXPECT_EQ(column(list, 1), (QStringList{"002", "001"}));
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {42, 1}, {43, 2}}));
  // Deleting the record only leaves the video file on disk.
  EXPECT_TRUE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\B12.rmvb")));

  // Episode 1 and its file: episode 2 takes its place.
  select(list, {1});
  // Row and file go; 43, the lowest left, becomes 1 in the library and shows 001 in the list.
  trigger(w->菜单修正集数, "物理删除选中");
  expectInformation("删除完毕", kDeleteFileText);
  EXPECT_EQ(column(list, 0), QStringList{"43"});
  EXPECT_EQ(column(list, 1), QStringList{"001"});
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {43, 1}}));
  EXPECT_FALSE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\c1.mp4")));
  EXPECT_TRUE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\a2.mp4")));
  // One row remains, so saving stays possible and succeeds.
  EXPECT_TRUE(w->按钮1保存修改->isEnabled());
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
}

// A header click after choosing a row: the episode chosen is the one deleted, and its
// file with it.
TEST_F(MovieEditingTest, ASortAfterChoosingAnEpisodeDeletesTheChosenOne) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  ASSERT_EQ(column(list, 0), (QStringList{"42", "43", "44"}));
  // Row 2 is chosen before the sort; it stays selected when the header click moves it to display
  // row 1.
  select(list, {2});  // episode 12
  emit list->header()->sectionClicked(console::kEpisodeFileName);  // a2, B12, c1
  ASSERT_EQ(column(list, 0), (QStringList{"43", "44", "42"}));
  // The deletion takes 44, the row chosen, not 42, which now sits at index 2.
  trigger(w->菜单修正集数, "物理删除选中");
  expectInformation("删除完毕", kDeleteFileText);
  EXPECT_EQ(column(list, 0), (QStringList{"43", "42"}));
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {42, 1}, {43, 2}}));
  EXPECT_FALSE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\B12.rmvb")));
  EXPECT_TRUE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\a2.mp4")));
}

TEST_F(MovieEditingTest, DeletingEpisode1MakesTheLowestEpisodeLeftEpisode1NotTheRowListedFirst) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  // Sorted by server, the list puts 44 before 43, so the first row listed is not the lowest
  // episode.
  w->onEpisodeListColumnClicked(console::kEpisodeServer);  // servers 1, 1, 2: 44, 42, 43
  ASSERT_EQ(column(list, 0), (QStringList{"44", "42", "43"}));
  // Display row 1 is 42, episode 1.
  select(list, {1});
  trigger(w->菜单修正集数, "删除选中记录");
  expectInformation("删除完毕", kDeleteRecordText);
  // 43, movNo 2, becomes 1 rather than 44, which is listed first but holds 12.
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {43, 1}, {44, 12}}));
  EXPECT_EQ(column(list, 0), (QStringList{"44", "43"}));
  // The list updates 43 to 001 in place and keeps its order.
  EXPECT_EQ(column(list, 1), (QStringList{"012", "001"}));
}

// The renumbering of a save addresses each row by its id within the loaded title and
// writes only the numbers that changed: another title whose row names the same file
// (imported twice under two names) or has no path keeps its rows.
TEST_F(MovieEditingTest, SavingAnEditLeavesAnotherTitleOfTheSamePathAlone) {
  const struct {
    const char* what;
    platform::db::Value path;  // of 功夫's episode 2 and of the other title's only row
  } cases[] = {
      {"shared path", std::string("D:\\Movie\\连续剧\\功夫\\a2.mp4")},
      {"empty path", std::string()},
      {"no path", platform::db::nullValue()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto db = openLibraryDatabase();
      // 功夫's episode 2 takes the case's path, and a one-row title 90 gets the same path.
      ASSERT_EQ(db->exec("UPDATE movlist SET filePath = ? WHERE MovId = 43", Params{c.path}), 1);
      // INSERT OR REPLACE lets each pass replace row 90 instead of failing on its existing id.
      ASSERT_EQ(db->exec("INSERT OR REPLACE INTO movlist (MovId, movName, movNo, movZY, filePath) VALUES (90, ?, 1, ?, ?)",
                         Params{"另一部", "别人", c.path}),
                1);
      closeDatabase(db);
    }
    const auto stored = libraryRows();
    auto w = open("功夫");
    w->编辑框影片演员->setText(q("新演员"));
    w->按钮1保存修改->click();
    expectInformation("修改完毕", "修改完成");
    auto expected = stored;
    // Only the details on 42 change; row 90 and every number stay as they were.
    expected[42] = q("功夫|1|10|旧简介|新演员|old.jpg|2004|2|1|1|3|c第一集").toStdString();
    EXPECT_EQ(libraryRows(), expected);
    EXPECT_EQ(episodeNumbers()[90], 1);
  }

  // A changed number goes to its own row; unchanged ones are not written at all.
  {
    auto db = openLibraryDatabase();
    // Any movNo write to a row other than 44 aborts, so the save can succeed only if it leaves
    // unchanged numbers unwritten.
    ASSERT_GE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE OF movNo ON movlist WHEN OLD.MovId <> 44 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0)
        << db->lastError();
    closeDatabase(db);
  }
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  ASSERT_EQ(column(list, 0), (QStringList{"42", "43", "44"}));
  // Only 44's number differs from the stored one (12 to 3), so that is the only movNo written.
  list->topLevelItem(2)->setText(console::kEpisodeNumber, "3");
  list->topLevelItem(1)->setText(console::kEpisodeNumber, "2");  // the same number as stored
  w->按钮1保存修改->click();
  expectInformation("修改完毕", "修改完成");
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{10, 1}, {42, 1}, {43, 2}, {44, 3}, {90, 1}}));
}

// Once the last row goes, saving is disabled, so the still-filled boxes cannot be stored onto rows
// that no longer exist.
TEST_F(MovieEditingTest, DeletingTheOnlyEpisodeEmptiesTheListAndDisablesSaving) {
  auto w = open("叶问");
  QTreeWidget* list = w->超级列表框本地信息显示;
  select(list, {0});
  trigger(w->菜单修正集数, "删除选中记录");
  expectInformation("删除完毕", kDeleteRecordText);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_FALSE(w->按钮1保存修改->isEnabled());
  EXPECT_FALSE(libraryRows().contains(10));
  // A record-only deletion keeps the file.
  EXPECT_TRUE(fs::exists(*console::movieFileLocation("D:\\Movie\\动作片\\叶问\\yw.mkv")));
  EXPECT_FALSE(w->onEpisodeListRightClicked(QPoint(1, 1))) << "no row, no menu";
}

TEST_F(MovieEditingTest, PhysicalDeleteSaysWhatWasDone) {
  // A real file outside the Movie tree; a path that climbs to it must not get it deleted.
  const fs::path outside = run.file("outside.mp4");
  writeFile(outside);
  const char* const kNote =
      "（说明：假如您删除了本部影片的第一集，图片将不显示，请自己添加或更换图片，删除其它集数图片不受影响）";
  // The box for a deletion that removed the row but not the file: the reason sits in parentheses,
  // then the usual note follows.
  auto rowOnly = [&](const char* why) {
    return std::string("单条记录已经从数据库删除，磁盘上的对应视频没有删除（") + why + "）" + kNote;
  };
  const struct {
    const char* path;  // stored for 叶问 (MovId 10)
    std::string text;
  } cases[] = {
      {"D:\\Movie\\动作片\\叶问\\yw.mkv", kDeleteFileText},
      {"D:\\Movie\\动作片\\叶问\\gone.mkv", rowOnly("磁盘上已经没有这个文件")},
      // A stored path that climbs out of the Movie folder, and a folder: the record goes, no file.
      {"D:\\Movie\\..\\..\\outside.mp4", rowOnly("路径不在影片盘的Movie文件夹内或不是普通文件，不予删除")},
      {"D:\\Movie\\动作片\\叶问", rowOnly("路径不在影片盘的Movie文件夹内或不是普通文件，不予删除")},
  };
  for (const auto& c : cases) {
    {
      auto db = openLibraryDatabase();
      // Each case replaces row 10 with one that holds only the case's path.
      ASSERT_GE(db->exec("DELETE FROM movlist WHERE MovId = 10"), 0);
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, filePath) VALUES (10, ?, 1, ?)",
                         Params{"叶问", c.path}),
                1);
      closeDatabase(db);
    }
    auto w = open("叶问");
    select(w->超级列表框本地信息显示, {0});
    trigger(w->菜单修正集数, "物理删除选中");
    expectInformation("删除完毕", c.text.c_str());
    // The record goes in every case, whether or not the file could be deleted.
    EXPECT_FALSE(libraryRows().contains(10)) << c.path;
    EXPECT_EQ(w->超级列表框本地信息显示->topLevelItemCount(), 0) << c.path;
  }
  // Only the first case's file was deleted; the outside file and the folder survive.
  EXPECT_FALSE(fs::exists(*console::movieFileLocation("D:\\Movie\\动作片\\叶问\\yw.mkv")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(*console::movieFileLocation("D:\\Movie\\动作片\\叶问")));

  // The write lock held elsewhere: neither the record nor the file goes, and the box says so.
  auto w = open("功夫");
  select(w->超级列表框本地信息显示, {0});
  {
    // While another connection holds the lock, neither the row nor the file goes.
    WriteLock held;
    trigger(w->菜单修正集数, "物理删除选中");
    expectWarning(console::kDeleteFailedTitle, console::kDeleteFailedText);
  }
  EXPECT_EQ(w->超级列表框本地信息显示->topLevelItemCount(), 3);
  // Row 10 is absent because the loop above deleted it.
  EXPECT_EQ(episodeNumbers(), (std::map<std::int64_t, std::int64_t>{{42, 1}, {43, 2}, {44, 12}}));
  EXPECT_TRUE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\c1.mp4")));
}

TEST_F(MovieEditingTest, AFailedOpenChangesNothing) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  // From here on every open of the library fails.
  failLibraryOpens();

  w->编辑框影片演员->setText(q("不存"));
  // The renumbering changes only the window's list, since nothing reaches the library.
  w->onRenumberAllEpisodesMenuSelected();
  w->按钮1保存修改->click();
  expectWarning(console::kSaveFailedTitle, console::kSaveNotReachedText);
  EXPECT_TRUE(w->isVisible()) << "the window stays open";
  // Both delete items warn that the library was not reached and keep the row and the file.
  for (const char* item : {"删除选中记录", "物理删除选中"}) {
    select(list, {0});
    trigger(w->菜单修正集数, item);
    expectWarning(console::kDeleteFailedTitle, console::kDeleteNotReachedText);
  }
  EXPECT_EQ(list->topLevelItemCount(), 3);
  EXPECT_TRUE(fs::exists(*console::movieFileLocation("D:\\Movie\\连续剧\\功夫\\c1.mp4")));

  // Loading stops after the title box, and 确定 cannot store the empty boxes over the
  // title's details once the library is back.
  console::editedMovieTitle = q("叶问");
  // Constructed while opens fail: loading stops after filling the title box, and saving is
  // disabled.
  console::EditMovieWindow other;
  EXPECT_EQ(other.编辑框影片名称->text(), q("叶问"));
  EXPECT_EQ(other.组合框影片类型->count(), 0);
  EXPECT_EQ(other.超级列表框本地信息显示->topLevelItemCount(), 0);
  EXPECT_FALSE(other.按钮1保存修改->isEnabled());

  restoreLibraryOpens();
  // Once opens work again, the library still matches the seeded snapshot.
  EXPECT_EQ(libraryRows(), before);
}

// A library file that does not open for what it holds, or that fails a save at a damaged
// page: the boxes name the damage, not a lock, and the window opened on it cannot save.
TEST_F(MovieEditingTest, ADamagedLibraryIsNamedSoByEveryBox) {
  auto w = open("功夫");
  QTreeWidget* list = w->超级列表框本地信息显示;
  // The test's library file and a whole copy of it, which is put back later.
  const fs::path library = run.file("film/movie.dat"), whole = run.file("film/whole.copy");
  fs::copy_file(library, whole);
  // 4096 zero bytes replace the library, so it no longer opens as a database.
  std::ofstream(library, std::ios::binary | std::ios::trunc) << std::string(4096, '\0');

  w->按钮1保存修改->click();
  expectWarning(console::kSaveFailedTitle, console::kSaveDamagedText);
  select(list, {1});
  trigger(w->菜单修正集数, "删除选中记录");
  expectWarning(console::kDeleteFailedTitle, console::kDeleteDamagedText);
  console::editedMovieTitle = q("叶问");
  // Opening a window on the unreadable file shows the library-damaged box and disables saving.
  console::EditMovieWindow other;
  EXPECT_FALSE(other.按钮1保存修改->isEnabled());
  expectWarning(console::kLibraryDamagedTitle, console::kLibraryUnopenableText);

  // It opens, but the table's root page does not read: the save is refused for that.
  fs::copy_file(whole, library, fs::copy_options::overwrite_existing);
  std::int64_t root = 0, pageSize = 0;
  {
    auto db = openLibraryDatabase();
    // movlist's root page number and the page size locate the table's first page in the file.
    auto rs = db->query("SELECT rootpage FROM sqlite_master WHERE name = 'movlist'");
    root = rs->integer(0);
    rs.reset();
    auto size = db->query("PRAGMA page_size");
    pageSize = size->integer(0);
    size.reset();
    closeDatabase(db);
  }
  {
    std::fstream f(library, std::ios::binary | std::ios::in | std::ios::out);
    // SQLite numbers pages from 1, so page N starts at (N - 1) × page size; root 2 with 4096-byte
    // pages starts at byte 4096.
    f.seekp((root - 1) * pageSize);
    f << std::string(static_cast<std::size_t>(pageSize), '\0');
  }
  // The library opens now, but reading the zeroed root page fails, and the boxes still name the
  // damage.
  w->编辑框影片演员->setText(q("新演员"));
  w->按钮1保存修改->click();
  expectWarning(console::kSaveFailedTitle, console::kSaveDamagedText);
  select(list, {1});
  trigger(w->菜单修正集数, "删除选中记录");
  expectWarning(console::kDeleteFailedTitle, console::kDeleteDamagedText);
  // The failed deletion left the list as it was.
  EXPECT_EQ(list->topLevelItemCount(), 3);
}

// A title whose rows break off at a zeroed page of the library: the window shows none of
// them, cannot save over the title, and says that the library is damaged.
TEST_F(MovieEditingTest, ATitleThatDoesNotReadWholeIsNeitherShownNorSaved) {
  {
    // 3000 rows in one transaction spread the table over many pages, so a page in the middle can
    // be zeroed.
    auto db = openLibraryDatabase();
    platform::db::Transaction fill(*db);
    for (int i = 0; i < 3000; ++i)
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movZY, filePath) VALUES (?, '长剧', ?, '演员', ?)",
                         Params{std::int64_t{1000 + i}, std::int64_t{i + 1}, "D:\\Movie\\连续剧\\长剧\\" + std::to_string(i)}),
                1);
    ASSERT_TRUE(fill.commit());
    closeDatabase(db);
  }
  // The helper's result must be non-zero before the window is opened on the title.
  ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(run.file("film/movie.dat"), "", "movlist"), 0u);
  auto w = open("长剧");
  // Some of the title's rows do not read, so the window warns and shows none of them.
  expectWarning(console::kLibraryDamagedTitle, console::kLibraryDamagedText);
  EXPECT_EQ(w->超级列表框本地信息显示->topLevelItemCount(), 0);
  EXPECT_TRUE(w->编辑框影片演员->text().isEmpty());
  EXPECT_FALSE(w->按钮1保存修改->isEnabled());
}

class PosterTest : public MovieEditingTest {
 protected:
  // Scripts the file dialog: checks its filter, picks `file` (empty: cancels).
  void pick(const fs::path& file) {
    // The dialog is checked before the pick, and the folder it opened in is kept for the tests.
    boxes.answerModal([this, file](QDialog& d) {
      auto& dialog = dynamic_cast<QFileDialog&>(d);
      EXPECT_EQ(dialog.nameFilters(), QStringList{q("图片文件（*.jpg） (*.jpg)")});
      EXPECT_EQ(dialog.defaultSuffix(), "jpg");
      EXPECT_NE(dynamic_cast<platform::ChineseFileColumns*>(dialog.proxyModel()), nullptr);  // types and dates in Chinese
      openedIn = dialog.directory().absolutePath().toStdString();
      // An empty path cancels the dialog.
      if (file.empty()) return int(QDialog::Rejected);
      dialog.selectFile(QString::fromStdString(platform::pathText(file)));
      return int(QDialog::Accepted);
    });
  }
  std::string openedIn;  // the dialog's folder when it opened
  // Skipping five '|' reaches movJpg, the sixth field; for row 42 that is "old.jpg".
  std::string movJpg(std::int64_t id) {
    const std::string r = libraryRows()[id];
    std::size_t p = 0;
    for (int i = 0; i < 5; ++i) p = r.find('|', p) + 1;
    return r.substr(p, r.find('|', p) - p);
  }
};

TEST_F(PosterTest, ThePickedFileBecomesTheTitlesPosterAtOnce) {
  const fs::path picked = run.file("picked/新图.jpg");
  writeFile(picked, "new picture");
  writeFile(poster("功夫.jpg"), "old picture");
  auto w = open("功夫");
  pick(picked);
  // The file is copied and the row written at once, without 确定.
  w->按钮1->click();
  EXPECT_EQ(boxes.unscripted(), 0u);
  boxes.clear();
  // The dialog opens in the title's folder, the first four parts of a stored path mapped onto
  // drive D of the run directory.
  EXPECT_EQ(openedIn, run.file("drives/D/Movie/连续剧/功夫").string());  // the title's folder
  EXPECT_EQ(readFile(poster("功夫.jpg")), "new picture");
  // Only the episode-1 row stores the new name, "<title>.jpg"; 43 stays empty.
  EXPECT_EQ(movJpg(42), q("功夫.jpg").toStdString());
  EXPECT_EQ(movJpg(43), "");
  EXPECT_EQ(w->shownPicture().toStdString(), platform::pathText(picked));

  // A failed open still copies the file, and stores nothing.
  failLibraryOpens();
  writeFile(picked, "newer picture");
  pick(picked);
  // The poster file is named after the title box, not the loaded title.
  w->编辑框影片名称->setText(q("叶问"));
  w->按钮1->click();
  ASSERT_EQ(boxes.count(platform::BoxKind::Warning), 1u) << "the row not written is said";
  EXPECT_EQ(boxes.calls().back().text, console::kPosterNotStoredText);
  boxes.clear();
  restoreLibraryOpens();
  EXPECT_EQ(readFile(poster("叶问.jpg")), "newer picture");
  EXPECT_EQ(movJpg(10), q("叶问.jpg").toStdString());  // as it was
}

TEST_F(PosterTest, WithoutTheTitlesFolderTheDialogOpensInTheRunDirectory) {
  // Without the title's folder, the dialog falls back to the run directory.
  fs::remove_all(run.file("drives/D/Movie/连续剧/功夫"));
  auto w = open("功夫");
  pick({});
  w->按钮1->click();
  boxes.clear();
  EXPECT_EQ(openedIn, run.path().string());
}

TEST_F(PosterTest, RefusedPicksChangeNothing) {
  const fs::path folder = run.file("picked/folder.jpg");
  fs::create_directories(folder);
  const fs::path good = run.file("picked/good.jpg");
  writeFile(good, "good");
  const struct {
    const char* what;
    fs::path file;
    const char* titleBox;
  } cases[] = {
      {"cancelled", {}, "功夫"},
      {"a folder", folder, "功夫"},
      {"a missing file", run.file("picked/none.jpg"), "功夫"},
      {"a title that climbs out", good, "../../evil"},
  };
  // No case creates a poster or a file outside the run directory, changes a row or changes the
  // picture shown.
  for (const auto& c : cases) {
    auto w = open("功夫");
    const QString shown = w->shownPicture();
    pick(c.file);
    w->编辑框影片名称->setText(q(c.titleBox));
    w->按钮1->click();
    boxes.clear();
    EXPECT_FALSE(fs::exists(poster("功夫.jpg"))) << c.what;
    EXPECT_FALSE(fs::exists(run.file("evil.jpg"))) << c.what;
    EXPECT_FALSE(fs::exists(run.path().parent_path() / "evil.jpg")) << c.what;
    EXPECT_EQ(libraryRows(), before) << c.what;
    EXPECT_EQ(w->shownPicture(), shown) << c.what;
  }
}

TEST_F(PosterTest, ALinkInThePostersPlaceIsReplacedNotFollowed) {
  const fs::path victim = run.file("victim.txt");
  writeFile(victim, "keep");
  fs::create_directories(poster("x").parent_path());
  // A symlink in the poster's place points at a file outside the poster folder.
  fs::create_symlink(victim, poster("功夫.jpg"));
  const fs::path picked = run.file("picked/p.jpg");
  writeFile(picked, "poster");
  auto w = open("功夫");
  pick(picked);
  w->按钮1->click();
  boxes.clear();
  // The copy replaced the link itself, so the file it pointed at keeps its content.
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(poster("功夫.jpg")));
  EXPECT_EQ(readFile(poster("功夫.jpg")), "poster");
}

// By keyboard alone: Tab walks the controls in the order of the layout (a radio group
// is one stop) and leaves the synopsis box without typing into it; Escape closes
// without saving; Enter in a one-line box saves as 确定 does.
TEST_F(MovieEditingTest, TheKeyboardWalksTheLayoutEscapeCancelsAndEnterSaves) {
  auto w = open("功夫");
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  w->编辑框影片名称->setFocus();
  const QString synopsis = w->编辑框简介->toPlainText();
  // A radio button counts as its group, so each group is one tab stop.
  auto stop = [](QWidget* f) -> QWidget* {
    return qobject_cast<QRadioButton*>(f) ? f->parentWidget() : f;
  };
  std::vector<QWidget*> stops;
  // At most 20 Tab presses collect 15 distinct stops; the last expected stop is the title box
  // again, which shows the order wraps.
  for (int i = 0; i < 20 && stops.size() < 15; ++i) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_TRUE(f);
    if (stops.empty() || stops.back() != stop(f)) stops.push_back(stop(f));
    QTest::keyClick(f, Qt::Key_Tab);
  }
  const std::vector<QWidget*> expected = {
      w->编辑框影片名称, w->编辑框影片演员, w->编辑框上映日期, w->组合框影片类型, w->组合框影片地区,
      w->组合框推荐选项, w->单选框1连载->parentWidget(), w->单选框1按名称->parentWidget(), w->编辑框简介,
      w->按钮1, w->组合框百度搜图片, w->超级列表框本地信息显示, w->按钮1保存修改, w->按钮1取消, w->编辑框影片名称};
  ASSERT_EQ(stops.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(stops[i], expected[i]) << "stop " << i << ": " << stops[i]->objectName().toStdString();
  // Tab moved focus out of the synopsis without inserting a tab character.
  EXPECT_EQ(w->编辑框简介->toPlainText(), synopsis) << "no tab typed into the synopsis";

  w->编辑框影片演员->setFocus();
  QTest::keyClicks(w->编辑框影片演员, QStringLiteral("typed"));
  // Escape closes the window and stores nothing, not even the text typed just before.
  QTest::keyClick(w->编辑框影片演员, Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(libraryRows(), before) << "Escape saves nothing";

  auto again = open("功夫");
  again->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(again.get()));
  again->编辑框上映日期->setFocus();
  again->编辑框上映日期->setText(QStringLiteral("2005"));
  // Return in a one-line box saves just as 确定 does.
  QTest::keyClick(again->编辑框上映日期, Qt::Key_Return);
  expectInformation("修改完毕", "修改完成");
  EXPECT_FALSE(again->isVisible());
  EXPECT_NE(libraryRows().at(42).find("|2005|"), std::string::npos) << libraryRows().at(42);
}

TEST_F(MovieEditingTest, OpeningTheVideoFolderOpensTheTitleFolderOnItsDrive) {
  auto w = open("功夫");
  // Display row 2 is 44, whose folder is the first four parts of its path.
  select(w->超级列表框本地信息显示, {2});
  trigger(w->菜单修正集数, "进入视频目录");
  EXPECT_EQ(opened, std::vector<std::string>{platform::pathText(run.drive('D') / "Movie" / "连续剧" / "功夫")});

  const struct {
    const char* path;
    const char* folder;
    bool located;
  } cases[] = {
      {"D:\\Movie\\连续剧\\功夫\\c1.mp4", "D:\\Movie\\连续剧\\功夫", true},
      {"D:\\Movie\\连续剧\\功夫", "D:\\Movie\\连续剧\\功夫", true},
      {"D:\\Movie\\c1.mp4", "", false},
      {"D:\\Movie\\..\\..\\x.mp4", "D:\\Movie\\..\\..", false},
      {"/etc/passwd", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console::videoFolderText(q(c.path)), q(c.folder)) << c.path;
    EXPECT_EQ(console::videoFolderLocation(q(c.path)).has_value(), c.located) << c.path;
  }
}

TEST_F(MovieEditingTest, ImageSearchOpensTheAddressOfTheChosenItem) {
  // Every expected address starts with this query prefix.
  const std::string query = std::string(console::kImageSearchBase) + "/i?tn=baiduimage&ct=201326592&lm=-1&cl=2&word=";
  const struct {
    const char* title;
    const char* type;
    const char* item;
    std::optional<std::string> address;
  } cases[] = {
      {"功夫", "连续剧", "搜百度大图", query + q("功夫 电视剧#z=3&width=&height=&pn=0").toStdString()},
      {"叶问", "动作片", "搜百度图片", query + q("叶问 动作片").toStdString()},
      {"叶问", "动作片", "搜别处", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(console::imageSearchAddress(q(c.title), q(c.type), q(c.item)), c.address) << c.item;

  auto w = open("功夫");
  // Item 1 is 搜百度大图, so the address opened is that of the first case.
  emit w->组合框百度搜图片->activated(1);
  EXPECT_EQ(opened, std::vector<std::string>{*cases[0].address});
}

TEST_F(MovieEditingTest, ADoubleClickInTheLibraryListOpensTheWindowOfTheFirstSelectedTitle) {
  MainWindow main;
  main.move(0, 0);
  main.show();
  QTreeWidget* movies = main.超级列表框本地影片管理;
  // The list is replaced by two rows with the title in column 1, the column the double click
  // reads.
  movies->clear();
  movies->setColumnCount(2);
  for (const char* t : {"叶问", "功夫"}) movies->addTopLevelItem(new QTreeWidgetItem(QStringList{"1", q(t)}));
  auto editWindows = [] {
    std::vector<console::EditMovieWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* e = qobject_cast<console::EditMovieWindow*>(w); e && e->isVisible()) found.push_back(e);
    return found;
  };

  movies->clearSelection();
  // With nothing selected, a double click opens no window.
  main.onLocalMovieDoubleClicked();
  EXPECT_TRUE(editWindows().empty());

  select(movies, {0, 1});
  // The double click lands on 功夫, but the first selected row, 叶问, is the one opened.
  emit movies->itemDoubleClicked(movies->topLevelItem(1), 1);
  const auto found = editWindows();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(console::editedMovieTitle, q("叶问"));
  EXPECT_EQ(found[0]->编辑框影片名称->text(), q("叶问"));
  EXPECT_EQ(found[0]->超级列表框本地信息显示->topLevelItemCount(), 1);
  // Over the main window and kept with it: centred across, its top inside the screen.
  ASSERT_NE(found[0]->windowHandle(), nullptr);
  // The window is owned by the main window, so it stays with it.
  EXPECT_EQ(found[0]->windowHandle()->transientParent(), main.windowHandle());
  // Its position is what placeOverOwner gives for the main window's frame and the screen's free
  // area.
  EXPECT_EQ(found[0]->pos(), platform::placeOverOwner(main.frameGeometry(), found[0]->frameGeometry().size(),
                                                     main.screen()->availableGeometry()));
  EXPECT_NE(found[0]->pos(), QPoint(0, 0));
  found[0]->按钮1取消->click();
  // The window deletes itself on close through a deferred delete, which runs here.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editWindows().empty());
  // Closing with 取消 leaves the library as seeded.
  EXPECT_EQ(libraryRows(), before) << "取消 saves nothing";
}

}  // namespace

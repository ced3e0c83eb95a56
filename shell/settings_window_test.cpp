/*
 * Drives the settings window through gtest inside a temporary run directory: it writes Config.ini
 * keys and library rows, opens the window the way the toolbar does, waits for the loader, and then
 * compares what each control shows and what Config.ini holds after clicks, typing and saves. The
 * fixture fakes the clock and scripts the message boxes, so each test can count the boxes and read
 * their titles, kinds and texts. The tests of fit and wheel need the offscreen platform, which is
 * handed three screens before the application is made. The placement function and the backup
 * listing are also tested alone, without a window.
 */
#include "shell/settings_window.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <sstream>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/testing/wheel.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::app;
using platform::testing::TempRunDirectory;

// q takes the view's size explicitly, so a view that is not followed by a terminator converts
// correctly; u gives back UTF-8, the encoding the expected texts are written in.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }

// Binary mode, so the GBK bytes and the "\r\n" line ends of Config.ini compare unchanged.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text a control shows, whatever its kind.
std::string shown(SettingsWindow& w, const char* name) {
  // Looks the control up by objectName, so the tables below name controls as the window names
  // them. A missing control turns into a marker text that fails the comparison with its name in
  // it, instead of a crash. Check boxes and radio buttons both come through QAbstractButton.
  QObject* o = w.findChild<QObject*>(QString::fromUtf8(name));
  if (!o) return "<no control " + std::string(name) + ">";
  if (auto* e = qobject_cast<QLineEdit*>(o)) return u(e->text());
  if (auto* c = qobject_cast<QComboBox*>(o)) return u(c->currentText());
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->isChecked() ? "ticked" : "clear";
  return "<unknown kind>";
}

// Every top-level row with the text of every column, so whole lists compare in one EXPECT_EQ.
std::vector<std::vector<std::string>> rows(QTreeWidget* list) {
  std::vector<std::vector<std::string>> out;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < list->columnCount(); ++c) cells.push_back(u(list->topLevelItem(r)->text(c)));
    out.push_back(cells);
  }
  return out;
}

// The offscreen platform is given screens of these sizes, side by side (its configfile
// option), before the test binary's application is made.
constexpr QSize kScreenSizes[] = {{1024, 768}, {1920, 1080}, {800, 600}};
// A namespace-scope constant, initialized before main and so before app() creates the application,
// which is the point at which the platform reads its options. It acts only when QT_QPA_PLATFORM is
// already "offscreen"; otherwise it yields false and the screen tests stop at their first
// assertion.
const bool screensConfigured = [] {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string_view(platform) != "offscreen") return false;
  // The process id keeps parallel test binaries from sharing one file; the path is static because
  // the cleanup lambda handed to atexit must capture nothing to convert to a function pointer.
  static const fs::path file = fs::temp_directory_path() / ("vod-screens-" + std::to_string(::getpid()) + ".json");
  std::ofstream out(file);
  out << "{\"screens\": [";
  int x = 0;
  for (const QSize& size : kScreenSizes) {
    // Screens are placed left to right by accumulating widths: x is 0, 1024, then 2944 (1024 +
    // 1920).
    out << (x ? "," : "") << "{\"name\": \"screen" << size.width() << "\", \"x\": " << x << ", \"y\": 0, \"width\": "
        << size.width() << ", \"height\": " << size.height() << ", \"logicalDpi\": 96}";
    x += size.width();
  }
  out << "]}\n";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file.string()).c_str(), 1);
  std::atexit([] { fs::remove(file); });
  return true;
}();

QString rectText(const QRect& r) {
  return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height());
}

// The widget's rectangle in global coordinates, the same space as a screen's availableGeometry, so
// contains() can compare the two.
QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

class SettingsWindowTest : public ::testing::Test {
 protected:
  // The clock's year, 2026, is what the year box is built from, so its first item is "2026" and
  // its last "1997".
  void SetUp() override {
    app();
    clock_.set({2026, 12, 15, 10, 0, 0, 2});
  }

  // Opens the window the way the toolbar does and waits until the loader has filled it.
  std::unique_ptr<SettingsWindow> open() {
    // Shown before the creation event, which places the window; waitForLoader joins the loader and
    // delivers its contents, so the returned window is already filled.
    auto w = std::make_unique<SettingsWindow>();
    w->show();
    w->onSettingsWindowCreated();
    w->waitForLoader();
    return w;
  }

  // Each ASSERT_EQ expects exactly one affected row, so the fresh library must already hold movset
  // row 1 and movtype 16. Times "23:30" and "6:05" become the boxes 23/30 and 6/05; bfqid 2 is the
  // 宝丽通播放器 item; movtype 16 is the second custom type box, since the boxes run from 15 to 18. The
  // database is closed again so that the loader opens it itself.
  void fillLibrary() {
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db && db->isOpen());
    ASSERT_EQ(db->exec("insert into movPathSet values (?,?,?)", {std::string("D"), std::string("D:\\Movie"), std::int64_t{2}}), 1);
    ASSERT_EQ(db->exec("insert into movPathSet values (?,?,?)", {std::string("E"), std::string("E:\\Movie"), std::int64_t{2}}), 1);
    ASSERT_EQ(db->exec("insert into movSer (movSerid,movserip,movwebport,movwaiip,movwaiwebport) values (?,?,?,?,?)",
                       {std::int64_t{1}, std::string("192.168.1.5"), std::int64_t{8080}, std::string("8.8.4.4"),
                        std::int64_t{81}}),
              1);
    ASSERT_EQ(db->exec("update movset set enbalewai=1, movGG=?, movdown=1, banquan=?, webname=?, updateuserclick=0,"
                       " startwy=?, endwy=?, enbaleuser=1, enbaledytype=0, bfqid=2, landome=1, landomeurl=? where setid=1",
                       {std::string("欢迎光临"), std::string("http://logo"), std::string("澜岳影院"), std::string("23:30"),
                        std::string("6:05"), std::string("film.lan")}),
              1);
    ASSERT_EQ(db->exec("update movtype set typename=? where movtype=16", {std::string("纪实")}), 1);
    ASSERT_EQ(db->exec("insert into movweb values (?,?)", {std::string("mb1"), std::int64_t{1}}), 1);
    closeDatabase(db);
  }

  // The scoped guards are declared after the fakes they install, so they are built after them and
  // destroyed before them.
  platform::FakeClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
};

TEST_F(SettingsWindowTest, WindowHoldsEveryNamedControlOnItsPage) {
  TempRunDirectory run;
  SettingsWindow w;
  ASSERT_EQ(w.选择夹1->count(), 4);
  EXPECT_EQ(u(w.选择夹1->tabText(0)), "基本配置");
  EXPECT_EQ(u(w.选择夹1->tabText(1)), "下载设置");
  EXPECT_EQ(u(w.选择夹1->tabText(2)), "网页播放");
  EXPECT_EQ(u(w.选择夹1->tabText(3)), "备份与修复");
  EXPECT_EQ(u(w.按钮2->text()), "保存配置");
  const struct {
    const char* name;
    int page;
  } controls[] = {
      {"编辑框电影存储盘符", 0}, {"组合框缓存盘", 0}, {"单选框2MSSQL", 0}, {"编辑框1密码", 0},
      {"超级列表框1虚拟目录", 0}, {"按钮win2008iis", 0}, {"选择框启用自动下载和入库", 1}, {"超级列表框过滤表", 1},
      {"选择框粤语", 1}, {"组合框分2", 1}, {"分组框启用自动删片", 1}, {"选择框720P高清", 1},
      {"按钮修改下载类型", 1}, {"编辑框自定义类型4", 2}, {"超级列表框1模板", 2}, {"超级列表框备份与修复数据库1", 3},
      {"按钮删除网络数据库1", 3},
  };
  // isAncestorOf reaches through the scroll area that wraps each page, so the page index checks
  // where the control really sits.
  for (const auto& c : controls) {
    auto* widget = w.findChild<QWidget*>(QString::fromUtf8(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_TRUE(w.选择夹1->widget(c.page)->isAncestorOf(widget)) << c.name;
  }
  EXPECT_EQ(w.编辑框1密码->echoMode(), QLineEdit::Password);
  // Typed text only where the window accepts it.
  EXPECT_TRUE(w.组合框缓存盘->isEditable());
  EXPECT_TRUE(w.组合框影片年份->isEditable());
  EXPECT_TRUE(w.组合框几号服务器->isEditable());
  EXPECT_TRUE(w.组合框内网ip->isEditable());
  EXPECT_FALSE(w.组合框同时下载数->isEditable());
  EXPECT_FALSE(w.组合框自动加队列任务周期->isEditable());
  EXPECT_FALSE(w.组合框点1->isEditable());
  // One item per drive letter from C to Z: 24 items, from index 0 "C:\TmpMedia" to index 23
  // "Z:\TmpMedia".
  EXPECT_EQ(w.组合框缓存盘->count(), 24);
  EXPECT_EQ(u(w.组合框缓存盘->itemText(0)), "C:\\TmpMedia");
  EXPECT_EQ(u(w.组合框缓存盘->itemText(23)), "Z:\\TmpMedia");
  EXPECT_EQ(u(w.组合框分1->itemText(5)), "05");
  EXPECT_EQ(w.超级列表框过滤表->topLevelItemCount(), 12);
}

TEST_F(SettingsWindowTest, LoaderFillsControlsFromTheSettingsAndTheLibrary) {
  // Drives D and E exist and E's TmpMedia is created here, so the cache folder is present and no
  // hint box appears, which the final boxes_ check relies on.
  TempRunDirectory run({.drives = "DE"});
  fs::create_directories(run.file("drives/E/TmpMedia"));
  // The raw key "动作片" holds eight flags, one per filter column: the false flags are the 2nd and
  // the 8th, which is what the loop over columns 1 to 8 expects for row 0.
  const std::pair<std::string_view, std::string_view> settings[] = {
      {keys::ACC或SQL, "ACCESS"},      {keys::同时下载数, "5"},          {keys::临时下载目录, "E:\\TmpMedia"},
      {keys::电影存储盘符, "DE"},      {keys::过滤影片格式, "rmvb|avi"}, {keys::综艺片期数过滤规则, "20110101"},
      {keys::每个存储磁盘保留的空间, "7"}, {keys::补综艺片, "真"},      {keys::影片更新时间大于天, "45"},
      {keys::影片点播次数少于, "12"},  {keys::启用自动删片, "假"},       {keys::优先删除, "综艺片"},
      {keys::启用下载类型分盘存储, "真"}, {keys::开机自动运行, "真"},    {keys::服务器名, "db.lan"},
      {keys::数据库名, "jyr"},         {keys::用户名, "sa"},             {keys::启用自动下载和入库, "假"},
      {keys::自动加队列任务, "真"},     {keys::自动加队列任务周期, "105"}, {keys::启用时间控制, "真"},
      {keys::分时段下载, "8-05-22-30"}, {keys::过滤关键字, "预告|花絮"},   {keys::服务器ID号, "3"},
      {keys::启用午夜剧场, "真"},       {"动作片", "真|假|真|真|真|真|真|假"},
  };
  for (const auto& [k, v] : settings) writeSetting(k, v);
  // Stored sealed, yet the password box shows it in clear text once the loader has unsealed it.
  writeProtectedSetting(keys::密码, "s3cret");
  fillLibrary();
  // The .jyr file becomes a row of its name without extension and its full name; notes.txt is not
  // listed.
  std::ofstream(run.file("film/2011年9月18日13时5分7秒.jyr")) << "x";
  std::ofstream(run.file("film/notes.txt")) << "x";

  auto w = open();
  const std::pair<const char*, std::string> expected[] = {
      {"组合框同时下载数", "5"},         {"组合框缓存盘", "E:\\TmpMedia"},    {"编辑框电影存储盘符", "DE"},
      {"编辑框过滤影片格式", "rmvb|avi"}, {"编辑框综艺片期数", "20110101"},     {"编辑框保留空间", "7"},
      {"选择框补片连续剧", "clear"},      {"选择框补片综艺片", "ticked"},       {"组合框影片年份", "2026"},
      {"组合框影片更新时间大于天", "45"}, {"组合框影片点播次数少于", "12"},     {"选择框启用自动删片", "clear"},
      {"单选框优先删除综艺片", "ticked"}, {"选择框启用下载类型分盘存储", "ticked"}, {"选择框启用开机自动运行", "ticked"},
      {"单选框1ACCESS", "ticked"},       {"编辑框1服务器名", "db.lan"},        {"编辑框1密码", "s3cret"},
      {"选择框启用自动下载和入库", "clear"}, {"选择框自动加队列任务", "ticked"}, {"组合框自动加队列任务周期", "105"},
      {"选择框时间控制", "ticked"},       {"组合框点1", "8"},                  {"组合框分1", "05"},
      {"组合框点2", "22"},               {"组合框分2", "30"},                 {"编辑框过滤关键字", "预告|花絮"},
      {"组合框几号服务器", "3"},
      // The site, from movset and movtype.
      {"选择框3启用外网观看", "ticked"},  {"编辑框1公告", "欢迎光临"},          {"选择框3启用顾客下载影片", "ticked"},
      {"编辑框3网站logo", "http://logo"}, {"编辑框2网站标题", "澜岳影院"},     {"选择框3启用用户播放记录", "clear"},
      {"组合框1", "23"},                 {"组合框2", "30"},                   {"组合框3", "6"},
      {"组合框4", "05"},                 {"选择框3启用午夜剧场", "ticked"},   {"选择框3启用用户点播模式", "ticked"},
      {"选择框3启用自定义类型", "clear"}, {"组合框播放器", "宝丽通播放器"},     {"选择框启用内网域名", "ticked"},
      {"编辑框内网域名", "film.lan"},     {"编辑框自定义类型1", "缺省分类"},    {"编辑框自定义类型2", "纪实"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(shown(*w, name), text) << name;

  // Thirty years, newest first: index 0 is 2026 and index 29 is 2026 - 29 = 1997.
  EXPECT_EQ(w->组合框影片年份->count(), 30);
  EXPECT_EQ(u(w->组合框影片年份->itemText(29)), "1997");
  // With ACCESS chosen, the SQL Server boxes and the install button stay disabled.
  EXPECT_FALSE(w->编辑框1服务器名->isEnabled());
  EXPECT_FALSE(w->按钮测试连接SQL数据库并安装->isEnabled());

  // 动作片 as stored; a category never stored shows every flag on.
  for (int c = 1; c <= 8; ++c) {
    EXPECT_EQ(SettingsWindow::filterCellTicked(w->超级列表框过滤表->topLevelItem(0), c), c != 2 && c != 8) << c;
    EXPECT_TRUE(SettingsWindow::filterCellTicked(w->超级列表框过滤表->topLevelItem(8), c)) << c;
  }

  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows(w->超级列表框1虚拟目录), (Rows{{"D", "D:\\Movie", "2"}, {"E", "E:\\Movie", "2"}}));
  EXPECT_EQ(rows(w->超级列表框1服务器IP和端口), (Rows{{"1", "192.168.1.5", "8080", "8.8.4.4", "81", "是"}}));
  EXPECT_EQ(rows(w->超级列表框1模板),
            (Rows{{"mb1", platform::pathText(run.path()) + "\\网站目录\\mb1", "1"}}));
  EXPECT_EQ(rows(w->超级列表框备份与修复数据库), (Rows{{"2011年9月18日13时5分7秒", "2011年9月18日13时5分7秒.jyr"}}));
  EXPECT_TRUE(rows(w->超级列表框备份与修复数据库1).empty());
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

// Only the cache folder is written, so every other control shows its default.
TEST_F(SettingsWindowTest, MissingSettingsShowTheirDefaults) {
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  auto w = open();
  const std::pair<const char*, std::string> expected[] = {
      {"组合框同时下载数", "3"},        {"编辑框综艺片期数", "0"},        {"编辑框保留空间", "2"},
      {"选择框补片音乐MV", "clear"},    {"组合框影片更新时间大于天", "30"}, {"组合框影片点播次数少于", "100"},
      {"选择框启用自动删片", "clear"},  {"单选框优先删除连续剧", "ticked"}, {"选择框启用开机自动运行", "clear"},
      {"单选框1ACCESS", "ticked"},      {"单选框2MSSQL", "clear"},        {"编辑框1服务器名", "未配置"},
      {"编辑框1数据库名", "未配置"},    {"编辑框1用户名", "未配置"},      {"编辑框1密码", ""},
      {"选择框启用自动下载和入库", "clear"}, {"选择框自动加队列任务", "ticked"}, {"组合框自动加队列任务周期", "25"},
      {"选择框时间控制", "clear"},      {"组合框点1", "0"},               {"组合框分1", "00"},
      {"组合框点2", "23"},              {"组合框分2", "59"},              {"组合框几号服务器", "1"},
      {"编辑框电影存储盘符", "D"},  // the storage drive the programs take when the key is missing
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(shown(*w, name), text) << name;
  // The box shows D, yet the key stays absent: loading writes nothing here.
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or("<missing>"), "<missing>");  // shown, not written
  for (int r = 0; r < 12; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_TRUE(SettingsWindow::filterCellTicked(w->超级列表框过滤表->topLevelItem(r), c));
  // Disabled because ACCESS is the default choice.
  EXPECT_FALSE(w->编辑框1密码->isEnabled());
  // No password: the box says so instead of masking the default's text.
  EXPECT_EQ(u(w->编辑框1密码->placeholderText()), "未设置密码");
  // The cache folder was made on drive D.
  EXPECT_TRUE(fs::is_directory(run.file("drives/D/TmpMedia")));
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

TEST_F(SettingsWindowTest, SqlServerChoiceEnablesItsBoxes) {
  TempRunDirectory run;
  writeSetting(keys::ACC或SQL, "SQL");
  auto w = open();
  EXPECT_TRUE(w->单选框2MSSQL->isChecked());
  EXPECT_FALSE(w->单选框1ACCESS->isChecked());
  for (QWidget* box : {static_cast<QWidget*>(w->编辑框1服务器名), static_cast<QWidget*>(w->编辑框1数据库名),
                       static_cast<QWidget*>(w->编辑框1用户名), static_cast<QWidget*>(w->编辑框1密码),
                       static_cast<QWidget*>(w->按钮测试连接SQL数据库并安装)})
    EXPECT_TRUE(box->isEnabled()) << u(box->objectName());
}

// 25 is above the limit of 10: the loader writes "10" back before the box shows it.
TEST_F(SettingsWindowTest, TooManyDownloadsAreCappedInBoxAndFile) {
  TempRunDirectory run;
  writeSetting(keys::同时下载数, "25");
  auto w = open();
  EXPECT_EQ(shown(*w, "组合框同时下载数"), "10");
  EXPECT_EQ(storedSetting(keys::同时下载数).value_or(""), "10");
}

// Without a library to read (no file, or SQL Server with no login) the site's lists stay
// empty and its boxes keep their designed texts; the rest of the window still loads.
TEST_F(SettingsWindowTest, UnreachableLibraryLeavesTheSiteAsDesigned) {
  // Both cases tick ACCESS and leave the site lists empty and the site boxes with their designed
  // texts, while keywords and the queue backups in data still load.
  struct Case {
    const char* what;
    bool databases;
    const char* accOrSql;  // nullptr: missing
  };
  for (const Case& c : {Case{"Access file missing", false, "ACCESS"}, Case{"\"access\": SQL Server, no login", true, "access"}}) {
    SCOPED_TRACE(c.what);
    TempRunDirectory run({.drives = "D", .databases = c.databases});
    // The lowercase "access" is not exactly "SQL", so the loader does not choose SQL Server from
    // it and ACCESS stays ticked.
    if (c.accOrSql) writeSetting(keys::ACC或SQL, c.accOrSql);
    writeSetting(keys::过滤关键字, "预告");
    fs::create_directories(run.file("data"));
    std::ofstream(run.file("data/2012年4月23日15时.jyr")) << "x";
    auto w = open();
    EXPECT_TRUE(w->单选框1ACCESS->isChecked());
    EXPECT_EQ(w->超级列表框1虚拟目录->topLevelItemCount(), 0);
    EXPECT_EQ(w->超级列表框1服务器IP和端口->topLevelItemCount(), 0);
    EXPECT_EQ(w->超级列表框1模板->topLevelItemCount(), 0);
    EXPECT_EQ(shown(*w, "编辑框自定义类型1"), "缺省分类");
    EXPECT_EQ(shown(*w, "组合框播放器"), "宝丽通播放器");
    EXPECT_EQ(shown(*w, "编辑框过滤关键字"), "预告");
    EXPECT_EQ(rows(w->超级列表框备份与修复数据库1),
              (std::vector<std::vector<std::string>>{{"2012年4月23日15时", "2012年4月23日15时.jyr"}}));
  }
}

// The hint stands over a filled window: it comes once the loader's values are shown.
TEST_F(SettingsWindowTest, CacheFolderThatCannotBeMadeIsReported) {
  // Peek records what two controls show at the moment the hint box opens, which proves the box
  // comes after the window is filled.
  struct Case {
    const char* setting;  // nullptr: missing
    const char* message;
  };
  struct Peek : platform::ScriptedMessageBoxes {
    std::function<void()> atBox;
    void information(const QString& title, const QString& text, QWidget* parent) override {
      if (atBox) atBox();
      ScriptedMessageBoxes::information(title, text, parent);
    }
  };
  // Q and q name a drive the run directory lacks, so the text also names the missing drive folder;
  // D exists but only the last level is made, so D:\no\such\TmpMedia stays missing without a drive
  // message; no setting at all gives the unset text.
  for (const Case& c : {Case{"Q:\\TmpMedia", "Q:\\TmpMedia目录不存在（没有Q盘：<run>/drives/Q），请设置缓存盘"},
                        Case{"q:/TmpMedia", "q:/TmpMedia目录不存在（没有Q盘：<run>/drives/Q），请设置缓存盘"},
                        Case{"D:\\no\\such\\TmpMedia", "D:\\no\\such\\TmpMedia目录不存在，请设置缓存盘"},
                        Case{nullptr, "未设置缓存位置，请设置缓存盘"}}) {
    SCOPED_TRACE(c.message);
    TempRunDirectory run;
    std::string message = c.message;
    // <run> is replaced with the run directory's path, the folder that stands for the drives.
    if (const auto at = message.find("<run>"); at != std::string::npos) message.replace(at, 5, run.path().string());
    if (c.setting) writeSetting(keys::临时下载目录, c.setting);
    Peek boxes;
    platform::ScopedMessageBoxes scoped(boxes);
    auto w = std::make_unique<SettingsWindow>();
    std::string filledAtBox;
    boxes.atBox = [&] { filledAtBox = shown(*w, "编辑框保留空间") + " " + shown(*w, "编辑框1服务器名"); };
    w->show();
    w->onSettingsWindowCreated();
    // The loader has not delivered yet, so no box has been shown.
    EXPECT_EQ(boxes.calls().size(), 0u);  // not before the window is filled
    w->waitForLoader();
    // "2" and "未配置" are the defaults of the reserve and server name boxes, so both defaults were
    // already filled in when the box opened.
    EXPECT_EQ(filledAtBox, "2 未配置");
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");  // a hint, as every hint of the window
    EXPECT_EQ(boxes.calls()[0].text, message);
    EXPECT_FALSE(fs::exists(run.file("drives/Q")));  // no drive is made
    // The editable box shows the stored text even when it is not one of its items; with no setting
    // it is empty.
    EXPECT_EQ(shown(*w, "组合框缓存盘"), c.setting ? c.setting : "");
  }
}

// The queue period "40" matches no item, so the box keeps its designed first item and the save
// writes "25". Hour index 8 is "8" and minute index 5 is "05", which gives the stored window
// "8-05-22-30".
TEST_F(SettingsWindowTest, SaveStoresTheControlsAndReports) {
  TempRunDirectory run({.drives = "DE"});
  writeSetting(keys::自动加队列任务周期, "40");  // no item: the box keeps its designed state
  writeSetting(keys::同时下载数, "4");
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  auto w = open();
  w->组合框缓存盘->setEditText(q(" E:\\TmpMedia"));
  w->编辑框电影存储盘符->setText(q("D E\u3000F"));
  w->编辑框保留空间->setText(q("5"));
  w->单选框2MSSQL->setChecked(true);
  w->编辑框1服务器名->setText(q("db.lan"));
  w->编辑框1数据库名->setText(q("jyr"));
  w->编辑框1用户名->setText(q("sa"));
  w->编辑框1密码->setText(q("pa=ss"));
  w->组合框点1->setCurrentIndex(8);
  w->组合框分1->setCurrentIndex(5);
  w->组合框点2->setCurrentIndex(22);
  w->组合框分2->setCurrentIndex(30);
  w->选择框时间控制->setChecked(true);
  w->编辑框过滤关键字->setText(q("预告"));
  w->组合框几号服务器->setEditText(q("2"));
  // The save leaves 同时下载数 alone, so the stored "4" survives.
  w->组合框同时下载数->setCurrentIndex(7);  // stored by its own control, not by the save
  w->按钮2->click();

  const std::pair<std::string_view, std::string> stored[] = {
      {keys::临时下载目录, "E:\\TmpMedia"}, {keys::电影存储盘符, "DEF"}, {keys::每个存储磁盘保留的空间, "5"},
      {keys::ACC或SQL, "SQL"},              {keys::服务器名, "db.lan"},  {keys::数据库名, "jyr"},
      {keys::用户名, "sa"},                 {keys::自动加队列任务周期, "25"}, {keys::分时段下载, "8-05-22-30"},
      {keys::启用时间控制, "真"},           {keys::过滤关键字, "预告"},  {keys::服务器ID号, "2"},
      {keys::同时下载数, "4"},
  };
  for (const auto& [key, value] : stored) EXPECT_EQ(storedSetting(key).value_or("<missing>"), value) << key;
  // The typed cache folder is written as it stands, its leading blank included.
  EXPECT_NE(fileBytes(run.file("Config.ini")).find(platform::utf8ToGbk("临时下载目录= E:\\TmpMedia\r\n")), std::string::npos);
  EXPECT_EQ(readProtectedSetting(keys::密码), "pa=ss");
  EXPECT_EQ(fileBytes(run.file("Config.ini")).find("pa=ss"), std::string::npos);  // never in clear
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "恭喜");
  EXPECT_EQ(boxes_.calls()[0].text, "配置保存完成");
  // The login kept in memory is not refreshed by the save.
  EXPECT_NE(sqlServerName, "db.lan");
}

// A value the save cannot store as typed is named in a box, and Config.ini stays as it was.
TEST_F(SettingsWindowTest, RefusedValuesAreNamedAndNothingIsWritten) {
  // Each case spoils one value beside a good keyword and expects Config.ini to stay byte for byte
  // as before, with one warning box that names every refused field.
  struct Case {
    const char* name;
    void (*edit)(SettingsWindow&);
    std::vector<const char*> named;  // in the box's text
  };
  const Case cases[] = {
      {"reserve not a number", [](SettingsWindow& w) { w.编辑框保留空间->setText("abc"); }, {"保留空间"}},
      {"reserve empty", [](SettingsWindow& w) { w.编辑框保留空间->clear(); }, {"保留空间"}},
      {"drive list with a digit", [](SettingsWindow& w) { w.编辑框电影存储盘符->setText("D Q9"); }, {"存储盘符"}},
      {"drive twice", [](SettingsWindow& w) { w.编辑框电影存储盘符->setText("DED"); }, {"存储盘符"}},
      // Cleared: not written at once either, so the stored list stays whole.
      {"no drive at all", [](SettingsWindow& w) { w.编辑框电影存储盘符->setText(" "); }, {"存储盘符", "至少"}},
      {"server number", [](SettingsWindow& w) { w.组合框几号服务器->setEditText("2a"); }, {"服务器号"}},
      {"server name outside GBK", [](SettingsWindow& w) { w.编辑框1服务器名->setText(q("srv😀")); }, {"服务器名"}},
      {"keywords and cache folder outside GBK",
       [](SettingsWindow& w) {
         w.编辑框过滤关键字->setText(q("a;b|c😀"));
         w.组合框缓存盘->setEditText(q("D:\\cache가"));
       },
       {"过滤片名关键字", "缓存位置"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRunDirectory run;
    writeSetting(keys::临时下载目录, "D:\\TmpMedia");
    writeSetting(keys::电影存储盘符, "D");
    auto w = open();
    const std::string before = fileBytes(run.file("Config.ini"));
    // The boxes counted are only those shown by the save, not any shown during the load.
    boxes_.clear();
    w->编辑框过滤关键字->setText(q("预告"));  // a good value beside the bad one: not written either
    c.edit(*w);
    w->按钮2->click();
    EXPECT_EQ(fileBytes(run.file("Config.ini")), before);
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].kind, platform::BoxKind::Warning);
    const std::string text = boxes_.calls()[0].text;
    EXPECT_EQ(text.find("配置保存完成"), std::string::npos) << text;
    for (const char* field : c.named) EXPECT_NE(text.find(field), std::string::npos) << text;
  }
}

// Keystrokes go through each box's input filter: letters and the dot are dropped from number boxes
// ("7.5" becomes "75"), and the drive box uppercases letters, keeps blanks and drops digits ("d
// q9" becomes "D Q").
TEST_F(SettingsWindowTest, NumberAndDriveBoxesTakeOnlyWhatTheyCanHold) {
  TempRunDirectory run({.drives = "DQ"});
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  auto w = open();
  const struct {
    QWidget* box;
    const char* keys;
    const char* shown;
  } cases[] = {
      {w->编辑框保留空间, "abc5", "5"},       {w->编辑框综艺片期数, "1x2", "12"},
      {w->编辑框影片大小屏蔽规则, "7.5", "75"}, {w->编辑框内网端口, "8o8o", "88"},
      {w->组合框影片年份, "1999X", "1999"},   {w->组合框几号服务器, "3b", "3"},
      {w->组合框影片更新时间大于天, "4d", "4"}, {w->编辑框电影存储盘符, "d q9", "D Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u(c.box->objectName()));
    auto* line = qobject_cast<QLineEdit*>(c.box);
    if (!line) line = qobject_cast<QComboBox*>(c.box)->lineEdit();
    line->clear();
    QTest::keyClicks(line, q(c.keys));
    EXPECT_EQ(u(line->text()), c.shown);
  }
  // The drive box writes at once with blanks removed: "D Q" is stored as "DQ".
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or(""), "DQ");  // written at once, as every edit of the box
  // The 内网IP box shows any IPv4 address whole.
  const int widest = w->组合框内网ip->fontMetrics().horizontalAdvance("255.255.255.255");
  EXPECT_GE(w->组合框内网ip->lineEdit()->width(), widest);
}

// The secret is spoiled in two ways: a file too short to use, and a file standing where its folder
// must be made. In both, the rest of the save is stored and a warning names the secret's path and
// the reason.
TEST_F(SettingsWindowTest, PasswordThatCannotBeProtectedIsReportedNotSaved) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& secret);  // makes the machine secret unusable
    const char* why;                        // in the message, after the secret's path
  };
  const Case cases[] = {
      {"damaged secret",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         std::ofstream(f, std::ios::binary) << "short";
       },
       "已损坏"},
      {"secret folder cannot be made", [](const fs::path& f) { std::ofstream(f.parent_path(), std::ios::binary) << "a file"; },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRunDirectory run;
    writeSetting(keys::临时下载目录, "D:\\TmpMedia");
    const fs::path secret = run.secretFile().parent_path() / "keys" / "machine.secret";
    c.spoil(secret);
    ::setenv("VOD_SECRET_FILE", secret.c_str(), 1);  // the run directory restores it
    auto w = open();
    boxes_.clear();
    w->单选框2MSSQL->setChecked(true);
    w->编辑框1密码->setText(q("pa=ss"));
    w->按钮2->click();

    EXPECT_EQ(storedSetting(keys::ACC或SQL).value_or(""), "SQL");  // the other settings are stored
    EXPECT_EQ(storedSetting(keys::密码).value_or("<missing>"), "<missing>");
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].kind, platform::BoxKind::Warning);
    EXPECT_EQ(boxes_.calls()[0].title, "温馨提示：");
    const std::string text = boxes_.calls()[0].text;
    EXPECT_EQ(text.rfind("密码未能保存", 0), 0u) << text;
    EXPECT_NE(text.find(secret.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_EQ(text.find("配置保存完成"), std::string::npos) << text;
  }
}

// Config.ini that cannot be written (here a folder in its place, which even root cannot
// replace): the box says that nothing was saved and why, with or without a password.
TEST_F(SettingsWindowTest, SaveThatCannotWriteConfigSaysNothingWasSaved) {
  // create_directories leaves Config.ini as a folder that is not empty, so the write fails with
  // "Is a directory", and the box starts with the Config.ini path, with or without a password to
  // seal.
  for (const char* password : {"", "pa=ss"}) {
    SCOPED_TRACE(password);
    TempRunDirectory run;
    fs::create_directories(run.file("Config.ini/x"));
    auto w = open();
    boxes_.clear();
    w->编辑框1密码->setText(q(password));
    w->按钮2->click();
    ASSERT_EQ(boxes_.calls().size(), 1u);
    EXPECT_EQ(boxes_.calls()[0].kind, platform::BoxKind::Warning);
    const std::string text = boxes_.calls()[0].text;
    EXPECT_EQ(text.rfind("配置未保存：无法写入" + platform::pathText(run.file("Config.ini")), 0), 0u) << text;
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
    EXPECT_EQ(text.find("已保存"), std::string::npos) << text;
  }
}

// On each configured screen the window starts at the available area's top-left. The frame's left
// edge is then the larger of the available left and half the screen's width minus 290: the
// 1920-wide screen at x 1024 gives 1024 + 960 - 290 = 1694.
TEST_F(SettingsWindowTest, WindowEveryPageAndTheSaveButtonFitTheScreen) {
  ASSERT_TRUE(screensConfigured) << "needs the offscreen platform";
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  for (const QSize& size : kScreenSizes) {
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens())
      if (s->geometry().size() == size) screen = s;
    ASSERT_NE(screen, nullptr) << size.width() << "x" << size.height();
    const QRect available = screen->availableGeometry();
    SCOPED_TRACE(u(rectText(available)));
    SettingsWindow w;
    w.setScreen(screen);
    w.move(available.topLeft());
    w.show();
    w.onSettingsWindowCreated();
    w.waitForLoader();
    // Lets pending layout and geometry events run before geometry is read.
    QCoreApplication::processEvents();

    const QRect frame = w.frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << u(rectText(frame));
    const QSize designed(SettingsWindow::kDesignWidth, SettingsWindow::kDesignHeight);
    if (available.width() >= 1024) {
      EXPECT_EQ(w.size(), designed);  // the designed size where it fits
    }
    EXPECT_EQ(frame.x(), std::max(available.x(), screen->geometry().x() + size.width() / 2 - 290));
    for (int page = 0; page < w.选择夹1->count(); ++page) {
      SCOPED_TRACE(page);
      w.选择夹1->setCurrentIndex(page);
      QCoreApplication::processEvents();
      const auto* scroll = qobject_cast<const QScrollArea*>(w.选择夹1->widget(page));
      ASSERT_NE(scroll, nullptr);
      EXPECT_TRUE(available.contains(globalRect(scroll))) << u(rectText(globalRect(scroll)));
      EXPECT_TRUE(available.contains(globalRect(w.按钮2))) << u(rectText(globalRect(w.按钮2)));
      // What does not fit the page is reached by its scroll bars, never cut off.
      const QWidget* content = scroll->widget();
      // The least space the page content needs: its size hint grown to any fixed minimum. The
      // content must be at least that large, and the scroll bars must span exactly what goes
      // beyond the viewport.
      const QSize need = content->minimumSizeHint().expandedTo(content->minimumSize());
      EXPECT_GE(content->width(), need.width());
      EXPECT_GE(content->height(), need.height());
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), std::max(0, content->width() - scroll->viewport()->width()));
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, content->height() - scroll->viewport()->height()));
      // On screens 1024 or more wide, pages fit across and only scroll up and down.
      if (available.width() >= 1024) {
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "page scrolls sideways";
      }
    }
  }
}

// The wheel over a box that has no focus scrolls the page and changes nothing that 保存配置
// would store.
TEST_F(SettingsWindowTest, TheWheelScrollsThePagesAndLeavesTheirBoxesAlone) {
  // On the 800x600 screen, pages are taller than their viewports. Every visible combo and spin
  // box, reached from the top of its page, gets three wheel notches without focus: its text must
  // not change, it must not take focus, and the page must move when it can.
  ASSERT_TRUE(screensConfigured) << "needs the offscreen platform";
  TempRunDirectory run;
  QScreen* small = nullptr;
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().size() == QSize(800, 600)) small = s;
  ASSERT_NE(small, nullptr);
  SettingsWindow w;
  w.setScreen(small);
  w.move(small->availableGeometry().topLeft());
  w.show();
  w.onSettingsWindowCreated();
  w.waitForLoader();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(w, "组合框影片更新时间大于天"), "30");
  int boxes = 0;
  for (int page = 0; page < w.选择夹1->count(); ++page) {
    w.选择夹1->setCurrentIndex(page);
    QCoreApplication::processEvents();
    auto* scroll = qobject_cast<QScrollArea*>(w.选择夹1->widget(page));
    ASSERT_NE(scroll, nullptr);
    QList<QWidget*> found;
    for (auto* b : scroll->widget()->findChildren<QComboBox*>()) found.push_back(b);
    for (auto* b : scroll->widget()->findChildren<QAbstractSpinBox*>()) found.push_back(b);
    for (QWidget* box : found) {
      if (!box->isVisibleTo(&w)) continue;
      SCOPED_TRACE(u(box->objectName()));
      ++boxes;
      scroll->verticalScrollBar()->setValue(0);
      const auto* combo = qobject_cast<QComboBox*>(box);
      const std::string before = u(combo ? combo->currentText() : static_cast<QAbstractSpinBox*>(box)->text());
      for (int notch = 0; notch < 3; ++notch) platform::testing::turnWheel(box, -1);
      EXPECT_EQ(u(combo ? combo->currentText() : static_cast<QAbstractSpinBox*>(box)->text()), before);
      EXPECT_FALSE(box->hasFocus());
      if (scroll->verticalScrollBar()->maximum() > 0) EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    }
  }
  // Makes sure the loop really found boxes to turn.
  EXPECT_GT(boxes, 10);
  EXPECT_EQ(shown(w, "组合框影片更新时间大于天"), "30");
}

// Worked cases of the placement rule. Left edge: 1920/2 - 290 = 670, and 1024/2 - 290 = 222; on
// the second screen 1920 + 222 = 2142; on the narrow screen 250 - 290 = -40 is raised to the
// available left, 60. Height: 738 - 30 - 4 = 704, and 740 - 24 - 1 = 715 with the top raised to
// 28. With no frame, the top 100 drops to 768 - 719 = 49. Narrow: 440 - 4 = 436 wide and 400 - 22
// = 378 high.
TEST(SettingsWindowPlacement, DesignedSizeWhereItFitsKeptInsideTheAvailableArea) {
  const QSize designed(581, 719);
  const struct {
    const char* name;
    QRect screen, available;
    QMargins frame;
    QPoint framePos;
    QPoint wantPos;
    QSize wantSize;
  } cases[] = {
      {"1920x1080", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {4, 30, 4, 4}, {0, 0}, {670, 0}, designed},
      {"1024x768 with a bottom panel", {0, 0, 1024, 768}, {0, 0, 1024, 738}, {4, 30, 4, 4}, {0, 0}, {222, 0}, {581, 704}},
      {"1024x768 without a frame", {0, 0, 1024, 768}, {0, 0, 1024, 768}, {}, {0, 100}, {222, 49}, designed},
      {"top panel", {0, 0, 1024, 768}, {0, 28, 1024, 740}, {1, 24, 1, 1}, {0, 0}, {222, 28}, {581, 715}},
      {"second screen", {1920, 0, 1024, 768}, {1920, 0, 1024, 768}, {}, {1920, 0}, {2142, 0}, designed},
      {"narrow screen", {0, 0, 500, 400}, {60, 0, 440, 400}, {2, 20, 2, 2}, {0, 0}, {60, 0}, {436, 378}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlacement p = settingsWindowPlacement(c.screen, c.available, c.frame, c.framePos, designed);
    EXPECT_EQ(p.framePos, c.wantPos);
    EXPECT_EQ(p.size, c.wantSize);
  }
}

// Edits in three kinds of control, then a close: Config.ini must stay byte for byte as it was.
TEST_F(SettingsWindowTest, ClosingWithoutSavingStoresNothing) {
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  writeSetting(keys::过滤关键字, "预告");
  const std::string before = fileBytes(run.file("Config.ini"));
  {
    auto w = open();
    w->编辑框过滤关键字->setText(q("花絮"));
    w->编辑框保留空间->setText(q("9"));
    w->组合框点1->setCurrentIndex(3);
    w->close();
  }
  EXPECT_EQ(fileBytes(run.file("Config.ini")), before);
}

// The edit comes before waitForLoader delivers the contents, so the loaded keyword replaces it.
TEST_F(SettingsWindowTest, LoadedValuesReplaceEditsMadeWhileLoading) {
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  writeSetting(keys::过滤关键字, "预告");
  SettingsWindow w;
  w.show();
  w.onSettingsWindowCreated();
  w.编辑框过滤关键字->setText(q("typed early"));
  w.waitForLoader();
  EXPECT_EQ(shown(w, "编辑框过滤关键字"), "预告");
}

// Toolbar button 4 makes a child window of the main window, named "SettingsWindow", that is not
// modal and deletes itself when closed.
TEST_F(SettingsWindowTest, ToolbarButtonOpensTheWindowNotModally) {
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  MainWindow main;
  main.onToolbarButtonClicked(4);
  auto* w = dynamic_cast<SettingsWindow*>(main.findChild<QWidget*>(QStringLiteral("SettingsWindow")));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isWindow());
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isModal());
  EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
  w->waitForLoader();
  // A second click while it is open raises the same window: an older one's save could
  // undo a newer one's.
  w->showMinimized();
  main.onToolbarButtonClicked(4);
  EXPECT_EQ(main.findChildren<QWidget*>(QStringLiteral("SettingsWindow")).size(), 1);
  EXPECT_FALSE(w->isMinimized());
  EXPECT_TRUE(w->isVisible());
  w->close();
  // Runs the posted deferred deletion of the closed window, so it leaves the main window's
  // children before the next lookup.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(main.findChild<QWidget*>(QStringLiteral("SettingsWindow")), nullptr);
  // Closed, the next click opens a fresh one.
  main.onToolbarButtonClicked(4);
  auto* again = dynamic_cast<SettingsWindow*>(main.findChild<QWidget*>(QStringLiteral("SettingsWindow")));
  ASSERT_NE(again, nullptr);
  again->waitForLoader();
  again->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Written with the switch on and both rules set, so clicking the switch shows whether the other
// keys are rewritten.
TEST_F(SettingsWindowTest, AutoDeletionControlsWriteAtOnce) {
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  writeSetting(keys::影片更新时间大于天, "60");
  writeSetting(keys::影片点播次数少于, "20");
  writeSetting(keys::启用自动删片, "真");
  auto w = open();
  // The loader leaves the group enabled whatever the switch shows.
  EXPECT_TRUE(w->选择框启用自动删片->isChecked());
  EXPECT_TRUE(w->分组框启用自动删片->isEnabled());

  w->选择框启用自动删片->click();
  EXPECT_EQ(storedSetting(keys::启用自动删片).value_or(""), "假");
  EXPECT_FALSE(w->分组框启用自动删片->isEnabled());
  // Switching writes only its own key: the day rule keeps "60" and the delete order stays
  // unwritten until a radio button is clicked.
  EXPECT_EQ(storedSetting(keys::影片更新时间大于天).value_or(""), "60");  // the rules stay as stored
  EXPECT_EQ(storedSetting(keys::优先删除).value_or("<missing>"), "<missing>");
  w->选择框启用自动删片->click();
  EXPECT_EQ(storedSetting(keys::启用自动删片).value_or(""), "真");
  EXPECT_TRUE(w->分组框启用自动删片->isEnabled());

  w->单选框优先删除综艺片->click();
  EXPECT_EQ(storedSetting(keys::优先删除).value_or(""), "综艺片");
  w->单选框优先删除连续剧->click();
  EXPECT_EQ(storedSetting(keys::优先删除).value_or(""), "连续剧");

  // Typing writes nothing; choosing an item does.
  w->组合框影片更新时间大于天->setEditText(q("45"));
  w->组合框影片点播次数少于->setEditText(q("7"));
  EXPECT_EQ(storedSetting(keys::影片更新时间大于天).value_or(""), "60");
  EXPECT_EQ(storedSetting(keys::影片点播次数少于).value_or(""), "20");
  const struct {
    QComboBox* box;
    std::string_view key;
    const char* item;
  } choices[] = {{w->组合框影片更新时间大于天, keys::影片更新时间大于天, "365"},
                 {w->组合框影片点播次数少于, keys::影片点播次数少于, "1500"}};
  for (const auto& c : choices) {
    const int index = c.box->findText(q(c.item));
    ASSERT_GE(index, 0) << c.item;
    c.box->setCurrentIndex(index);
    // setCurrentIndex is not a user's choice in Qt's terms and does not emit activated, so the
    // test emits it as a choice from the list would.
    emit c.box->activated(index);
    EXPECT_EQ(storedSetting(c.key).value_or(""), c.item);
  }
}

TEST_F(SettingsWindowTest, TextTypedIntoEditableBoxesWaitsForTheSave) {
  TempRunDirectory run({.drives = "DE"});
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  writeSetting(keys::影片更新时间大于天, "60");
  writeSetting(keys::影片点播次数少于, "20");
  auto w = open();
  // Focus can move between controls only once the window is active, which the focus assertions
  // below rely on.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // Each box gets a text of its own and the full text of one of its items. Leaving the box and
  // pressing Enter must neither store the text nor add it to the list.
  const struct {
    QComboBox* box;
    std::string_view key;
    const char* stored;
    const char* typed;  // a text of its own, or an item's text typed in full
  } cases[] = {
      {w->组合框缓存盘, keys::临时下载目录, "D:\\TmpMedia", "F:\\typed dir"},
      {w->组合框缓存盘, keys::临时下载目录, "D:\\TmpMedia", "E:\\TmpMedia"},
      {w->组合框影片更新时间大于天, keys::影片更新时间大于天, "60", "45"},
      {w->组合框影片更新时间大于天, keys::影片更新时间大于天, "60", "365"},
      {w->组合框影片点播次数少于, keys::影片点播次数少于, "20", "17"},
      {w->组合框影片点播次数少于, keys::影片点播次数少于, "20", "1500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const int items = c.box->count();
    c.box->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), c.box);
    c.box->lineEdit()->clear();
    QTest::keyClicks(c.box, q(c.typed));
    w->编辑框过滤关键字->setFocus();  // leaving the box takes nothing
    ASSERT_EQ(QApplication::focusWidget(), w->编辑框过滤关键字);
    EXPECT_EQ(storedSetting(c.key).value_or(""), c.stored);
    c.box->setFocus();
    QTest::keyClick(c.box, Qt::Key_Return);  // nor does Enter
    EXPECT_EQ(shown(*w, u(c.box->objectName()).c_str()), c.typed);
    EXPECT_EQ(storedSetting(c.key).value_or(""), c.stored);
    EXPECT_EQ(c.box->count(), items);  // the typed text does not join the list
  }
  // Choosing an item, here with the arrow key, writes it at once.
  for (const auto& c : {cases[0], cases[2], cases[4]}) {
    c.box->setFocus();
    // From index 2, the Down key chooses index 3, which is stored at once with its blanks removed.
    c.box->setCurrentIndex(2);
    QTest::keyClick(c.box, Qt::Key_Down);
    const std::string item = u(c.box->itemText(3));
    EXPECT_EQ(shown(*w, u(c.box->objectName()).c_str()), item);
    EXPECT_EQ(storedSetting(c.key).value_or(""), platform::removeBlanks(item));
  }
  // The typed cache folder is what the save writes.
  w->组合框缓存盘->lineEdit()->clear();
  QTest::keyClicks(w->组合框缓存盘, q("F:\\typed dir"));
  QTest::keyClick(w->组合框缓存盘, Qt::Key_Return);
  w->按钮2->click();
  EXPECT_EQ(storedSetting(keys::临时下载目录).value_or(""), "F:\\typed dir");
}

// Enter in an editable box keeps the typed text as the box's text, never as an item.
TEST_F(SettingsWindowTest, NoEditableBoxTakesTypedTextIntoItsList) {
  // Every editable combo box, on whatever page, is switched to and typed into; digits are used
  // because every box's filter accepts them.
  TempRunDirectory run;
  writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  auto w = open();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  int editable = 0;
  for (QComboBox* box : w->findChildren<QComboBox*>()) {
    if (!box->isEditable()) continue;
    SCOPED_TRACE(u(box->objectName()));
    ++editable;
    for (int page = 0; page < w->选择夹1->count(); ++page)
      if (w->选择夹1->widget(page)->isAncestorOf(box)) w->选择夹1->setCurrentIndex(page);
    const int items = box->count();
    box->setFocus();
    box->lineEdit()->clear();
    QTest::keyClicks(box, "7777");  // digits: every box takes them
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->count(), items);
    EXPECT_EQ(box->currentText(), "7777");
  }
  // At least six editable boxes must have been checked, so a failed lookup cannot pass with no
  // boxes.
  EXPECT_GE(editable, 6);
}

// Only files ending in .jyr, in any letter case, are listed; a folder named dir.jyr is skipped.
// Results are ordered by name, so 2011 comes before 2012, and each entry's time is its name
// without the extension. A folder that does not exist gives an empty list.
TEST(SettingsWindowLists, BackupListingTakesOnlyJyrFilesByName) {
  TempRunDirectory run({.databases = false});
  fs::create_directories(run.file("film"));
  for (const char* name : {"2012年4月23日15时.jyr", "2011年9月18日13时5分7秒.JYR", "beifen.ini", "movie.dat"})
    std::ofstream(run.file(std::string("film/") + name)) << "x";
  fs::create_directories(run.file("film/dir.jyr"));
  const auto backups = listBackups("film");
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].time, "2011年9月18日13时5分7秒");
  EXPECT_EQ(backups[0].fileName, "2011年9月18日13时5分7秒.JYR");
  EXPECT_EQ(backups[1].time, "2012年4月23日15时");
  EXPECT_TRUE(listBackups("data").empty());  // no folder at all
}

}  // namespace

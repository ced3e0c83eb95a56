/*
 * Drives the handlers through a real SettingsWindow's buttons against a temporary run directory
 * configured with drives "DE". table() and exec() open the library file film/movie.dat directly to
 * seed rows and check what the handlers stored. SetUp writes "ACCESS" under keys::ACC或SQL, builds
 * the window and installs pickFolder, so template adds return the global pickedFolder instead of
 * showing a dialog. TearDown restores the dialog. Message boxes are scripted, so tests count and
 * inspect hints and modal runs instead of showing them.
 */
#include "deploy/site_servers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QToolTip>
#include <QTreeWidget>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/testing/scripted_http_client.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Local UTF-8 conversions so list texts can be compared as std::string.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }

// Snapshot of every top-level row across all columns, in the same shape as the Rows literals.
Rows listRows(QTreeWidget* list) {
  Rows out;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < list->columnCount(); ++c) cells.push_back(u(list->topLevelItem(r)->text(c)));
    out.push_back(cells);
  }
  return out;
}

// Global because FolderPicker is a plain function pointer and cannot capture state.
std::string pickedFolder;
std::string pickFolder(QWidget*) { return pickedFolder; }

class SiteServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::app();
    writeSetting(keys::ACC或SQL, "ACCESS");
    window_ = std::make_unique<SettingsWindow>();
    deploy::setTemplateFolderPicker(&pickFolder);
  }
  void TearDown() override { deploy::setTemplateFolderPicker(nullptr); }

  // Opens a fresh connection on each call, so checks see what the handlers wrote. text() renders
  // numbers as strings, e.g. "8045".
  Rows table(platform::db::Sql sql) {
    Rows out;
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    auto rs = db->query(sql);
    for (; rs && !rs->eof(); rs->next()) {
      std::vector<std::string> cells;
      for (int i = 0; i < rs->fieldCount(); ++i) cells.push_back(rs->text(i));
      out.push_back(cells);
    }
    return out;
  }
  // ASSERT_GE inside a void helper ends only the helper, with the database error attached.
  void exec(platform::db::Sql sql, const platform::db::Params& params = {}) {
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    ASSERT_GE(db->exec(sql, params), 0) << db->lastError();
  }
  void fillServer(const char* number, const char* lanIp, const char* lanPort, const char* wanIp, const char* wanPort) {
    window_->组合框几号服务器->setCurrentText(q(number));
    window_->组合框内网ip->setCurrentText(q(lanIp));
    window_->编辑框内网端口->setText(q(lanPort));
    window_->编辑框外网ip地址->setText(q(wanIp));
    window_->编辑框外网端口->setText(q(wanPort));
  }
  void selectTemplate(int row) {
    window_->超级列表框1模板->clearSelection();
    window_->超级列表框1模板->topLevelItem(row)->setSelected(true);
  }
  // Moves the library file away for the duration of a failed open.
  void withoutLibrary(const std::function<void()>& work) {
    // While the file is renamed, openLibraryDatabase fails. It is renamed back afterwards so
    // table() can check the contents.
    fs::rename(run_.file("film/movie.dat"), run_.file("film/away.dat"));
    work();
    fs::rename(run_.file("film/away.dat"), run_.file("film/movie.dat"));
  }

  platform::testing::TempRunDirectory run_{{.drives = "DE"}};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
  std::unique_ptr<SettingsWindow> window_;
};

// Checks that movserport gets 8045, the sixth list column follows movset.enbalewai, and no box
// shows on success.
TEST_F(SiteServersTest, AddServerStoresTheRowAndADuplicateNumberIsRefused) {
  exec("update movset set enbalewai=1");
  fillServer("1", "192.168.1.5", "8080", "61.1.2.3", "81");
  window_->按钮添加IP和端口->click();
  EXPECT_EQ(table("select * from movSer"), (Rows{{"1", "192.168.1.5", "8080", "61.1.2.3", "81", "8045"}}));
  EXPECT_EQ(listRows(window_->超级列表框1服务器IP和端口),
            (Rows{{"1", "192.168.1.5", "8080", "61.1.2.3", "81", "是"}}));
  EXPECT_EQ(boxes_.calls().size(), 0u);

  // Same number "1" with another address: one hint, and the table and list keep only the first
  // row.
  fillServer("1", "192.168.1.6", "80", "", "80");
  window_->按钮添加IP和端口->click();
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "温馨提示：");
  EXPECT_TRUE(boxes_.saw("出现刚才的错误信息是由于您的服务器号重复了，若您不需要多台服务器支持请先删除再创建。"));
  EXPECT_EQ(table("select movSerid,movserip from movSer"), (Rows{{"1", "192.168.1.5"}}));
  EXPECT_EQ(window_->超级列表框1服务器IP和端口->topLevelItemCount(), 1);

  // A second server, with outside viewing off now.
  exec("update movset set enbalewai=0");
  fillServer("2", "192.168.1.6", "80", "", "80");
  window_->按钮添加IP和端口->click();
  EXPECT_EQ(listRows(window_->超级列表框1服务器IP和端口).at(1),
            (std::vector<std::string>{"2", "192.168.1.6", "80", "", "80", "否"}));
  EXPECT_EQ(table("select movSerid from movSer order by movSerid"), (Rows{{"1"}, {"2"}}));
}

TEST_F(SiteServersTest, AServerRowWithANumberOrPortThatIsNoNumberIsRefused) {
  struct Case {
    const char* number;
    const char* lanPort;
    const char* wanPort;
  };
  // Each case fails a different field: the number "x", the LAN port "80a", and an empty WAN port.
  for (const Case& c : {Case{"x", "80", "80"}, Case{"3", "80a", "80"}, Case{"3", "80", ""}}) {
    SCOPED_TRACE(std::string(c.number) + "/" + c.lanPort + "/" + c.wanPort);
    // Clearing per case makes the count apply to this click alone.
    boxes_.clear();
    fillServer(c.number, "192.168.1.5", c.lanPort, "", c.wanPort);
    window_->按钮添加IP和端口->click();
    EXPECT_EQ(boxes_.count(platform::BoxKind::Information), 1u);
    EXPECT_TRUE(table("select * from movSer").empty());
    EXPECT_EQ(window_->超级列表框1服务器IP和端口->topLevelItemCount(), 0);
  }
}

TEST_F(SiteServersTest, DeleteServersEmptiesTableAndList) {
  for (const char* n : {"1", "2"}) {
    fillServer(n, "10.0.0.1", "80", "", "80");
    window_->按钮添加IP和端口->click();
  }
  ASSERT_EQ(window_->超级列表框1服务器IP和端口->topLevelItemCount(), 2);
  window_->按钮删除IP和端口->click();
  EXPECT_TRUE(table("select * from movSer").empty());
  EXPECT_EQ(window_->超级列表框1服务器IP和端口->topLevelItemCount(), 0);
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

TEST_F(SiteServersTest, VirtualDirectoriesOnePerDriveWithTheirFolders) {
  // The blank between the letters is dropped. E gets an existing Movie folder holding a file, to
  // show it is kept.
  window_->编辑框电影存储盘符->setText(q("D E"));
  window_->组合框几号服务器->setCurrentText("2");
  fs::create_directories(run_.drive('E') / "Movie");
  std::ofstream(run_.drive('E') / "Movie" / "keep.txt") << "x";
  window_->按钮3自动添加全部虚拟目录->click();
  const Rows expected{{"D", "D:\\Movie", "2"}, {"E", "E:\\Movie", "2"}};
  EXPECT_EQ(listRows(window_->超级列表框1虚拟目录), expected);
  EXPECT_EQ(table("select pathpan,pathname,pathser from movPathSet"), expected);
  EXPECT_TRUE(fs::is_directory(run_.drive('D') / "Movie"));
  EXPECT_TRUE(fs::exists(run_.drive('E') / "Movie" / "keep.txt"));  // an existing folder is left alone

  // A second click adds every drive again; the server number is stored as a number.
  window_->组合框几号服务器->setCurrentText("3");
  window_->按钮3自动添加全部虚拟目录->click();
  // typeof gives "integer" because the server text is parsed to a number before storing.
  EXPECT_EQ(table("select pathpan,pathser,typeof(pathser) from movPathSet where pathser=3"),
            (Rows{{"D", "3", "integer"}, {"E", "3", "integer"}}));
  // A second click adds both drives again, so the list holds four rows.
  EXPECT_EQ(window_->超级列表框1虚拟目录->topLevelItemCount(), 4);

  window_->按钮3删除全部虚拟目录->click();
  EXPECT_TRUE(table("select * from movPathSet").empty());
  EXPECT_EQ(window_->超级列表框1虚拟目录->topLevelItemCount(), 0);
}

TEST_F(SiteServersTest, AMissingDriveGetsItsRowButNoFolder) {
  // F is not a drive of the run directory, so no folder is made, yet its row is stored.
  window_->编辑框电影存储盘符->setText(q("DF"));
  window_->组合框几号服务器->setCurrentText("1");
  window_->按钮3自动添加全部虚拟目录->click();
  EXPECT_EQ(table("select pathpan from movPathSet"), (Rows{{"D"}, {"F"}}));
  EXPECT_FALSE(fs::exists(run_.drive('F')));
}

TEST_F(SiteServersTest, TemplateNamesInsideAndOutsideTheSiteFolder) {
  const std::string site = platform::pathText(run_.path() / "网站目录");
  struct Case {
    std::string picked;
    std::string modname;
  };
  // Covers both forms of the site folder being stripped, an outside path left whole, and a nested
  // subfolder keeping its inner slash.
  for (const Case& c : {Case{site + "/mb1", "mb1"}, Case{deploy::siteFolderText() + "mb2", "mb2"},
                        Case{"/srv/其他/mb3", "/srv/其他/mb3"}, Case{site + "/a/b", "a/b"}}) {
    SCOPED_TRACE(c.picked);
    EXPECT_EQ(deploy::templateNameFor(c.picked), c.modname);
  }
  // Letter case counts.
  std::string upper = site;
  // Uppercases the path's second character. When that character has no upper case, the strings
  // match and the check is skipped.
  upper[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[1])));
  if (upper != site) {
    EXPECT_EQ(deploy::templateNameFor(upper + "/mb1"), upper + "/mb1");
  }
}

TEST_F(SiteServersTest, AddSetDefaultAndDeleteTemplates) {
  const std::string site = platform::pathText(run_.path() / "网站目录");
  // Mixes folders inside and outside the site folder; the outside one keeps its full path as
  // modname.
  for (const std::string& picked : {site + "/mb1", std::string("/srv/mb2"), site + "/mb3"}) {
    pickedFolder = picked;
    window_->按钮4添加新模板->click();
  }
  EXPECT_EQ(table("select modname,modvalue from movweb"), (Rows{{"mb1", "0"}, {"/srv/mb2", "0"}, {"mb3", "0"}}));
  EXPECT_EQ(listRows(window_->超级列表框1模板),
            (Rows{{"mb1", site + "/mb1", "0"}, {"/srv/mb2", "/srv/mb2", "0"}, {"mb3", site + "/mb3", "0"}}));

  // No choice, or a bare root, adds nothing.
  for (const char* picked : {"", "/", "D:\\"}) {
    pickedFolder = picked;
    window_->按钮4添加新模板->click();
  }
  EXPECT_EQ(table("select * from movweb").size(), 3u);

  // Set default with no selection changes nothing.
  exec("update movweb set modvalue=1 where modname='mb1'");
  window_->超级列表框1模板->clearSelection();
  window_->按钮4设置默认模板->click();
  EXPECT_EQ(table("select modname from movweb where modvalue=1"), (Rows{{"mb1"}}));
  EXPECT_EQ(window_->超级列表框1模板->topLevelItemCount(), 3);

  // Rows 2 and 1 selected, in that order: the first in list order wins; the list is reloaded.
  selectTemplate(2);
  window_->超级列表框1模板->topLevelItem(1)->setSelected(true);
  window_->按钮4设置默认模板->click();
  EXPECT_EQ(table("select modname from movweb where modvalue=1"), (Rows{{"/srv/mb2"}}));
  const std::string shown = deploy::siteFolderText();
  EXPECT_EQ(listRows(window_->超级列表框1模板),
            (Rows{{"mb1", shown + "mb1", "0"}, {"/srv/mb2", shown + "/srv/mb2", "1"}, {"mb3", shown + "mb3", "0"}}));

  // After row 1 goes, the former row 2 ("mb3") moves up to index 1.
  selectTemplate(1);
  window_->按钮4删除模板->click();
  EXPECT_EQ(table("select modname from movweb"), (Rows{{"mb1"}, {"mb3"}}));
  EXPECT_EQ(listRows(window_->超级列表框1模板).size(), 2u);
  EXPECT_EQ(u(window_->超级列表框1模板->topLevelItem(1)->text(0)), "mb3");

  // Delete with no selection does nothing.
  window_->超级列表框1模板->clearSelection();
  window_->按钮4删除模板->click();
  EXPECT_EQ(table("select * from movweb").size(), 2u);
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

TEST_F(SiteServersTest, SetDefaultMarksEveryRowOfTheSelectedName) {
  // Duplicate names plus a hand-made list item show that the reset clears 'a' and both 'b' rows
  // get 1.
  exec("insert into movweb (modname,modvalue) values ('a',1),('b',0),('b',0)");
  auto* item = new QTreeWidgetItem(window_->超级列表框1模板);
  item->setText(0, "b");
  item->setSelected(true);
  window_->按钮4设置默认模板->click();
  EXPECT_EQ(table("select modname,modvalue from movweb"), (Rows{{"a", "0"}, {"b", "1"}, {"b", "1"}}));
}

TEST_F(SiteServersTest, AFailedOpenChangesNothing) {
  // Each table and each list gets one selected row, so every handler would have something to
  // change.
  exec("insert into movSer (movSerid,movserip) values (1,'10.0.0.1')");
  exec("insert into movPathSet values ('D','D:\\Movie',1)");
  exec("insert into movweb values ('mb1',1)");
  for (auto* list : {window_->超级列表框1服务器IP和端口, window_->超级列表框1虚拟目录, window_->超级列表框1模板}) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, list == window_->超级列表框1模板 ? "mb1" : "1");
    item->setSelected(true);
  }
  fillServer("2", "10.0.0.2", "80", "", "80");
  window_->编辑框电影存储盘符->setText("E");
  pickedFolder = "/srv/mb2";
  // All seven buttons are clicked with the library away. Afterwards the checks find no box,
  // unchanged lists and tables, and no E:\Movie folder.
  withoutLibrary([&] {
    for (QPushButton* b : {window_->按钮添加IP和端口, window_->按钮删除IP和端口, window_->按钮3自动添加全部虚拟目录,
                           window_->按钮3删除全部虚拟目录, window_->按钮4添加新模板, window_->按钮4设置默认模板,
                           window_->按钮4删除模板})
      b->click();
  });
  EXPECT_EQ(boxes_.calls().size(), 0u);
  for (auto* list : {window_->超级列表框1服务器IP和端口, window_->超级列表框1虚拟目录, window_->超级列表框1模板})
    EXPECT_EQ(list->topLevelItemCount(), 1) << u(list->objectName());
  EXPECT_FALSE(fs::exists(run_.drive('E') / "Movie"));
  EXPECT_EQ(table("select movSerid from movSer"), (Rows{{"1"}}));
  EXPECT_EQ(table("select pathpan from movPathSet"), (Rows{{"D"}}));
  EXPECT_EQ(table("select modname,modvalue from movweb"), (Rows{{"mb1", "1"}}));
}

TEST_F(SiteServersTest, HandlersAddToTheListsTheLoaderFilled) {
  exec("insert into movSer (movSerid,movserip,movwebport,movwaiip,movwaiwebport) values (1,'10.0.0.1',80,'',80)");
  exec("insert into movweb values ('mb1',1)");
  // The loader fills the lists first. The handlers then append below its rows, so they work on the
  // same widgets.
  window_->loadSettingsIntoWindow(readSettingsWindowContents());
  ASSERT_EQ(window_->超级列表框1服务器IP和端口->topLevelItemCount(), 1);
  fillServer("2", "10.0.0.2", "80", "", "80");
  window_->按钮添加IP和端口->click();
  pickedFolder = "/srv/mb2";
  window_->按钮4添加新模板->click();
  EXPECT_EQ(listRows(window_->超级列表框1服务器IP和端口),
            (Rows{{"1", "10.0.0.1", "80", "", "80", "否"}, {"2", "10.0.0.2", "80", "", "80", "否"}}));
  EXPECT_EQ(listRows(window_->超级列表框1模板),
            (Rows{{"mb1", deploy::siteFolderText() + "mb1", "1"}, {"/srv/mb2", "/srv/mb2", "0"}}));
}

TEST_F(SiteServersTest, TheFolderDialogIsAskedForAndARefusedOneAddsNothing) {
  // nullptr brings back the dialog. The scripted boxes record one modal run under the dialog's
  // title, and its result adds no row.
  deploy::setTemplateFolderPicker(nullptr);
  window_->按钮4添加新模板->click();
  ASSERT_EQ(boxes_.count(platform::BoxKind::Modal), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "选择一个模板");
  EXPECT_TRUE(table("select * from movweb").empty());
  EXPECT_EQ(window_->超级列表框1模板->topLevelItemCount(), 0);
}

TEST_F(SiteServersTest, MovingTheMouseOverTheDomainBoxShowsTheBalloon) {
  window_->show();
  QLineEdit* box = window_->编辑框内网域名;
  // A mouse-move event is built by hand and sent straight to the box. The balloon text is then
  // read back from QToolTip.
  const QPointingDevice mouse(QStringLiteral("test mouse"), 1, QInputDevice::DeviceType::Mouse,
                              QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier, &mouse);
  QApplication::sendEvent(box, &move);
  EXPECT_EQ(u(QToolTip::text()), deploy::lanDomainHelpText());
  QToolTip::hideText();
}

TEST(WanAddress, ReadFromTheLookupPage) {
  struct Case {
    std::string reply;
    std::string address;
  };
  // Cases: a full page; an upper-case marker with a 15-character address; no prefix; a plain
  // "<center>" without ">"; a missing "]"; text too long; and an empty reply.
  const Case cases[] = {
      {"<html><td align=\"center\"><center>您的IP地址是：[61.129.45.8] 来自：上海市</center>", "61.129.45.8"},
      {"x><CENTER>您的IP地址是：[222.111.100.200]", "222.111.100.200"},  // 15 characters, any case
      {"><center>1.2.3.4]", "1.2.3.4"},
      {"<center>您的IP地址是：[1.2.3.4]", ""},                               // no "><center>"
      {"><center>您的IP地址是：[1.2.3.4", ""},                               // no "]"
      {"><center>您的IP地址是：[这不是一个地址而是一段很长的说明文字]", ""},  // longer than an address
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(deploy::wanAddressFromReply(c.reply), c.address);
  }
}

TEST_F(SiteServersTest, GetFillsTheWanBoxFromTheLookupService) {
  // The scripted client gives the host an address and answers the default URL with a GBK-encoded
  // page, which lookUpWanAddress decodes.
  platform::testing::ScriptedHttpClient http;
  http.resolve("www.ip138.com", {"93.184.216.34"});  // asked only at its own address
  http.reply(std::string(deploy::kWanAddressLookupUrl),
             platform::utf8ToGbk("<body><center>您的IP地址是：[58.32.1.77] 来自：北京市</center></body>"));
  window_->编辑框外网ip地址->setText("old");
  window_->按钮3->click();
  EXPECT_EQ(u(window_->编辑框外网ip地址->text()), "58.32.1.77");
  // Exactly one request is made, to the lookup URL.
  EXPECT_EQ(http.urls(), std::vector<std::string>{std::string(deploy::kWanAddressLookupUrl)});
}

TEST(LanDomainHelp, FiveLinesStartingWithTheHeading) {
  // Splitting on '\n' gives the five lines. The fourth carries the hosts-file example with a LAN
  // address and a URL.
  const QStringList lines = q(deploy::lanDomainHelpText()).split('\n');
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(u(lines[0]), "启用域名说明");
  EXPECT_EQ(u(lines[4]), "使用80端口访问不需要加端口号，客户可以使用任何域名作为自己的域名。");
  EXPECT_TRUE(lines[3].contains("192.168.") && lines[3].contains("http://"));
}

}  // namespace

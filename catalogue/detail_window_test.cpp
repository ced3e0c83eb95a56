/*
 * Tests the catalogue detail window end to end: how a play list string becomes rows with entry
 * numbers, labels, sizes and hashes, and how ticked rows become waiting-queue cells. The fixture
 * points the resource-site setting at a local HTTP test server, uses a temporary run directory
 * with drives D and E, and records message boxes instead of showing them. It also builds a waiting
 * list widget and a 13-field title row whose last field is the play list. Most tests open a
 * CustomMovieWindow on that row, wait until loading ends, then drive its buttons and check the
 * dengdai table, the waiting list, the jyr.ini and jyr.jpg files on each drive, and the poster
 * requests. Separate cases cover the alias dialog, opening by double click and window placement
 * over its owner.
 */
#include "catalogue/detail_window.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QInputDevice>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QScreen>
#include <QKeyEvent>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "catalogue/info_files.h"
#include "catalogue/list_threads.h"
#include "intake/queue_lists.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/http/http.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;

// Builds QStrings from UTF-8 literals so Chinese text compares correctly with widget text.
QString q(const char* s) { return QString::fromUtf8(s); }

// An entry of a play list: label $ "<bytes>|<hash>|<file>" $ source.
std::string entry(const std::string& label, const std::string& file, const std::string& hash = "H",
                  const std::string& bytes = "1048576") {
  return label + "$qvod://" + bytes + "|" + hash + "|" + file + "$qvod";
}

// Reads in binary mode so GBK text and PNG bytes come back unchanged. A missing file yields an
// empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Encodes a 4 × 4 image of one colour as PNG in memory. Different colours give different bytes, so
// tests can tell a downloaded picture from the placeholder.
std::string pngBytes(Qt::GlobalColor color) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(color);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data.toStdString();
}

// Pulls one string member out of each row through a member pointer, keeping row order, so a whole
// column compares against one expected vector.
std::vector<std::string> column(const std::vector<OnlineInfoRow>& rows, std::string OnlineInfoRow::*field) {
  std::vector<std::string> v;
  for (const auto& r : rows) v.push_back(r.*field);
  return v;
}

using Strings = std::vector<std::string>;

// Wires the real table insert and list add functions, so every window in these tests writes to the
// actual queue database and waiting list.
const WaitingQueueWriter kQueueWriter{&insertWaitingTableRow, &addWaitingRow};

// Entry numbers count only the rows that are produced (001, 002, …), while labels are normalised
// per category. In the first case the broken middle part yields no row, so entry "3" becomes entry
// number 002 but keeps label 003.
TEST(DetailRows, EntryNumbersAndLabelsFollowTheRowsShown) {
  struct Case {
    const char* name;
    std::string category;
    std::string playList;
    Strings entryNumbers;
    Strings labels;
  } cases[] = {
      {"a broken entry is not counted", "连续剧",
       entry("1", "a.rmvb") + "#broken#" + entry("3", "c.rmvb") + "#" + entry("4", "d.rmvb"),
       {"001", "002", "003"}, {"001", "003", "004"}},
      {"canonical, padded and lettered labels", "连续剧",
       entry("1", "a.rmvb") + "#" + entry("02", "b.rmvb") + "#" + entry("A", "c.rmvb"),
       {"001", "002", "003"}, {"001", "002", "003"}},
      {"a leading number is kept", "连续剧",
       entry("7集", "a.rmvb") + "#" + entry("x", "b.rmvb"), {"001", "002"}, {"007", "002"}},
      {"movie labels over 99 become entry numbers", "动作片",
       entry("120", "a.rmvb") + "#" + entry("121", "b.rmvb"), {"001", "002"}, {"001", "002"}},
      {"series labels over 99 stay", "连续剧",
       entry("120", "a.rmvb") + "#" + entry("121", "b.rmvb"), {"001", "002"}, {"120", "121"}},
      {"variety labels stay whatever they are", "综艺片",
       entry("20110918", "a.rmvb") + "#" + entry("x", "b.rmvb"), {"001", "002"}, {"20110918", "x"}},
      {"one entry, canonical", "动作片", entry("5", "a.rmvb"), {"001"}, {"005"}},
      {"one entry over 99", "动作片", entry("150", "a.rmvb"), {"001"}, {"150"}},
      {"one entry, not canonical", "连续剧", entry("05", "a.rmvb"), {"001"}, {"001"}},
      {"期 is removed first", "连续剧", entry("12期", "a.rmvb") + "#" + entry("第3期", "b.rmvb"), {"001", "002"},
       {"012", "002"}},
      {"no $ and no #: no rows", "连续剧", "just text", {}, {}},
      {"an empty label is left out", "连续剧", entry("", "a.rmvb") + "#" + entry("2", "b.rmvb"), {"001"}, {"002"}},
  };
  // SCOPED_TRACE attaches the case name to any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = onlineInfoRows(c.playList, c.category);
    EXPECT_EQ(column(rows, &OnlineInfoRow::entryNumber), c.entryNumbers);
    EXPECT_EQ(column(rows, &OnlineInfoRow::label), c.labels);
  }
}

// 1572864 / 1048576 = 1.5, hence "1.5". The base name keeps its inner dot and loses only the
// extension after the last dot. The address is the text between the two $ marks.
TEST(DetailRows, RowsCarryNameSizeExtensionAndHash) {
  const auto rows = onlineInfoRows(entry("1", "夜航.第一集.rmvb", "ABC123", "1572864"), "剧情片");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].baseName, "夜航.第一集");
  EXPECT_EQ(rows[0].extension, "rmvb");
  EXPECT_EQ(rows[0].hash, "ABC123");
  EXPECT_EQ(rows[0].sizeMb, "1.5");
  EXPECT_EQ(rows[0].address, "qvod://1572864|ABC123|夜航.第一集.rmvb");
}

// The director, actor and summary fields do not appear among the cells. The downloader copy
// "H1.rmvb_H1.exe" and the finished file "H1.rmvb" are both built from the hash and the extension.
TEST(DetailRows, WaitingCellsNameTheDownloaderCopyAndTheFinishedFile) {
  DetailFields f{"夜航", "张三", "李四", "连续剧", "港台", "2011-05", "连载中", "简介"};
  EXPECT_EQ(detailWaitingCells(f, "yh01", "001", "1.5", "001", "H1", "rmvb"),
            (QueueCells{"夜航", "yh01", "001", "连续剧", "港台", "连载中", "2011-05", "1.5", "001",
                        "H1.rmvb_H1.exe", "H1.rmvb", "rmvb"}));
}

// sendEvent delivers the key press to the widget at once, without depending on which widget has
// focus.
void pressEscape(QWidget& w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &press);
}

// Each test gets a fresh run directory, test server, recorded message boxes and waiting list. The
// window is created by the test itself, usually through open().
class DetailWindow : public ::testing::Test {
 protected:
  // Creates the shared Qt application once for the suite, before any widget is built.
  static void SetUpTestSuite() { platform::testing::app(); }
  void SetUp() override {
    // The resource-site address is the test server's base URL, so a relative poster path like
    // /pic/1001.jpg is requested from that server.
    writeSetting(keys::资源站地址, server.url(""));
    writeSetting(keys::ACC或SQL, "ACCESS");
    // Both drive letters receive the title folders when movies are added.
    writeSetting(keys::电影存储盘符, "DE");
    waiting = std::make_unique<QTreeWidget>();
    setUpWaitingList(waiting.get());
    // The 13 fields of a title row. Index 10 holds the poster address and index 12 the play list,
    // which open() fills in.
    row = {"1001", "夜航/Night Flight", "连续剧", "连载中", "张三", "李四", "2011", "港台", "高清", "一部片",
           "/pic/1001.jpg", "2011-9-18", ""};
  }
  // Resets the window explicitly so it is destroyed before the rest of the fixture.
  void TearDown() override { window.reset(); }

  // Opens the window on the play list and waits until its rows are shown.
  void open(const std::string& playList) {
    // row[12] is the play-list field read by the window.
    row[12] = playList;
    window = std::make_unique<CustomMovieWindow>(row, waiting.get(), kQueueWriter);
    // Loading finishes asynchronously, so the test spins the event loop until the rows are in.
    waitUntil([&] { return window->isLoaded(); });
  }
  template <class F>
  void waitUntil(F done) {
    // Polls with a 20-second deadline. processEvents delivers queued signals and the short sleep
    // keeps the loop from spinning hot.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(2ms);
    }
    // Records a fatal failure when the deadline passed without the condition becoming true.
    ASSERT_TRUE(done());
  }
  QTreeWidget* list() const { return window->超级列表框网上信息; }
  QTreeWidgetItem* rowAt(int i) const { return list()->topLevelItem(i); }
  // The tick lives in column 0 of each row.
  bool ticked(int i) const { return rowAt(i)->checkState(0) == Qt::Checked; }

  // Opens the queue database for each call and turns every record into text cells in column order.
  // A null result set yields no rows.
  std::vector<QueueCells> tableRows(platform::db::Sql sql) {
    std::vector<QueueCells> rows;
    auto queue = openQueueDatabase();
    auto rs = queue->query(sql);
    for (; rs && !rs->eof(); rs->next()) {
      QueueCells cells;
      for (int c = 0; c < rs->fieldCount(); ++c) cells.push_back(rs->text(c));
      rows.push_back(cells);
    }
    return rows;
  }
  // The folder for the fixture title is <drive>/Movie/连续剧/夜航. u8path keeps the Chinese components
  // intact on every platform.
  fs::path folder(char drive) const { return run.drive(drive) / "Movie" / platform::u8path("连续剧") / platform::u8path("夜航"); }
  std::string info(char drive, const char* key) const { return readInfoFileValue(folder(drive), key, "<none>"); }

  TempRunDirectory run{{.drives = "DE"}};
  HttpTestServer server;
  // scopedBoxes takes a reference to boxes, so boxes must be declared first and must outlive it.
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scopedBoxes{boxes};
  std::unique_ptr<QTreeWidget> waiting;
  std::array<std::string, 13> row;
  std::unique_ptr<CustomMovieWindow> window;
};

// The library row marks file name 002 of title 夜航 as already held, which affects only the second
// entry.
TEST_F(DetailWindow, OpensWithTheRowsDetailsAndMarksEpisodesTheLibraryHolds) {
  {
    auto library = openLibraryDatabase();
    ASSERT_TRUE(library && library->isOpen());
    ASSERT_EQ(library->exec("INSERT INTO movlist (movName, fileName) VALUES (?, ?)", {std::string("夜航"), std::string("002")}), 1);
  }
  // Built directly rather than through open(), so the state during loading can be checked before
  // waiting.
  row[12] = entry("1", "a.rmvb") + "#" + entry("2", "b.rmvb") + "#" + entry("3", "c.rmvb");
  window = std::make_unique<CustomMovieWindow>(row, waiting.get(), kQueueWriter);
  // Still loading: adding is hidden and the window refuses to close.
  EXPECT_TRUE(window->按钮加入影片->isHidden());
  EXPECT_EQ(window->标签循环完成标记->text(), q("正在加载数据..."));
  window->show();
  // While loading, both close() and Escape are refused.
  EXPECT_FALSE(window->close());
  pressEscape(*window);
  EXPECT_TRUE(window->isVisible());
  waitUntil([&] { return window->isLoaded(); });

  EXPECT_EQ(window->编辑框影片名称->text(), q("夜航"));
  EXPECT_EQ(window->组合框影片类型->currentText(), q("连续剧"));
  EXPECT_EQ(window->组合框影片地区->currentText(), q("港台"));
  EXPECT_EQ(window->编辑框上映日期->text(), q("2011"));
  EXPECT_EQ(window->编辑框状态->text(), q("连载中"));
  EXPECT_EQ(window->posterAddress(), server.url("/pic/1001.jpg"));
  ASSERT_EQ(list()->topLevelItemCount(), 3);
  EXPECT_EQ(rowAt(0)->text(kInfoFileBaseColumn), q("a"));
  EXPECT_EQ(rowAt(0)->text(kInfoSizeColumn), q("1"));
  EXPECT_EQ(rowAt(0)->text(kInfoExtensionColumn), q("rmvb"));
  // Rows the library does not hold start ticked. The held row starts unticked and carries the
  // in-library mark.
  EXPECT_TRUE(ticked(0));
  EXPECT_FALSE(ticked(1));
  EXPECT_TRUE(rowInLibrary(rowAt(1)));
  EXPECT_FALSE(rowInLibrary(rowAt(0)));
  EXPECT_TRUE(ticked(2));
  EXPECT_EQ(window->状态条1->currentMessage(), q("完成"));
  EXPECT_TRUE(window->标签循环完成标记->isHidden());
  EXPECT_FALSE(window->按钮加入影片->isHidden());
  EXPECT_FALSE(window->按钮显示图片->isHidden());
  pressEscape(*window);  // closes once loaded, as the close box does
  EXPECT_FALSE(window->isVisible());

  // The all-rows buttons flip every tick regardless of library marks.
  window->onUncheckAllRowsClicked();
  EXPECT_FALSE(ticked(0) || ticked(1) || ticked(2));
  window->onCheckAllRowsClicked();
  EXPECT_TRUE(ticked(0) && ticked(1) && ticked(2));
}

TEST_F(DetailWindow, WithoutALibraryEveryRowStartsTicked) {
  // A directory in place of the library file makes opening it fail, so no row counts as held and
  // all rows start ticked.
  fs::remove(run.file("film/movie.dat"));
  fs::create_directories(run.file("film/movie.dat"));  // cannot open as a database
  open(entry("1", "a.rmvb") + "#" + entry("2", "b.rmvb"));
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  EXPECT_TRUE(ticked(0) && ticked(1));
}

// The existing queue rows belong to another title. Only their base names matter here.
TEST_F(DetailWindow, AddingQueuesNewFilesOnceAndWritesTheTitleFolders) {
  {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(insertWaitingTableRow(*queue, {"别的", "waiting"}));
    ASSERT_TRUE(insertDownloadingTableRow(*queue, {"别的", "downloading"}));
  }
  // Only the second row gets in. The waiting and downloading tables already hold the base names of
  // rows 1 and 3, row 4 shares base name "new" with row 2, and row 5 is unticked below.
  open(entry("1", "waiting.rmvb") + "#" + entry("2", "new.rmvb", "H2", "2097152") + "#" +
       entry("3", "downloading.avi") + "#" + entry("4", "new.mkv") + "#" + entry("5", "other.avi", "H5"));
  ASSERT_EQ(list()->topLevelItemCount(), 5);
  rowAt(4)->setCheckState(0, Qt::Unchecked);
  // The info files take the edited actor text, not the value from the title row.
  window->编辑框影片演员->setText(q("王五"));  // edited details are what is written

  window->按钮加入影片->click();

  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].title, "加入完成");
  EXPECT_EQ(boxes.calls()[0].text, "成功加入[  1  ]集影片!");
  // Size "2" comes from 2097152 / 1048576. Both entry fields read 002 because this is the second
  // row.
  const QueueCells expected = {"夜航", "new", "002", "连续剧", "港台", "连载中", "2011", "2", "002",
                               "H2.rmvb_H2.exe", "H2.rmvb", "rmvb"};
  const auto table = tableRows("SELECT * FROM dengdai WHERE a0 = '夜航'");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], expected);
  ASSERT_EQ(waiting->topLevelItemCount(), 1);
  EXPECT_EQ(rowCells(waiting->topLevelItem(0)), expected);
  EXPECT_EQ(window->按钮加入影片->text(), q("添加完成"));
  EXPECT_FALSE(window->isVisible());

  // Both drives receive the same key values, taken from the window's fields.
  for (char d : {'D', 'E'}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(info(d, "主演"), "王五");
    EXPECT_EQ(info(d, "地区"), "港台");
    EXPECT_EQ(info(d, "类型"), "连续剧");
    EXPECT_EQ(info(d, "上映"), "2011");
    EXPECT_EQ(info(d, "TVB"), "0");
    EXPECT_EQ(info(d, "连载"), "1");
    EXPECT_EQ(info(d, "导演"), "李四");
    EXPECT_EQ(info(d, "图片地址"), server.url("/pic/1001.jpg"));
    EXPECT_EQ(info(d, "简介"), "一部片");
    // The poster was never shown, so no jyr.jpg is written.
    EXPECT_FALSE(fs::exists(folder(d) / "jyr.jpg"));  // no picture shown
  }
  // 图片地址 comes before 简介.
  const std::string ini = readFile(folder('D') / "jyr.ini");
  // jyr.ini is stored as GBK, so the keys are searched for as GBK bytes.
  EXPECT_LT(ini.find(platform::utf8ToGbk("图片地址")), ini.find(platform::utf8ToGbk("简介")));
}

// Whether nothing is ticked or every ticked row is already queued, the same notice appears, the
// queue is left unchanged and the info files are still written.
TEST_F(DetailWindow, NothingNewStillWritesTheInfoFilesAndSaysSo) {
  struct Case {
    const char* name;
    bool untickAll;
  } cases[] = {{"every ticked row already queued", false}, {"no row ticked", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    // Clears folders and the queue left by the previous case, so each case starts from the same
    // state.
    fs::remove_all(run.drive('D') / "Movie");
    fs::remove_all(run.drive('E') / "Movie");
    {
      auto queue = openQueueDatabase();
      queue->exec("DELETE FROM dengdai");
      // This queued row has base name "a", the same as the only entry below.
      ASSERT_TRUE(insertWaitingTableRow(*queue, {"别的", "a"}));
    }
    open(entry("1", "a.rmvb"));
    if (c.untickAll) window->onUncheckAllRowsClicked();
    window->onAddMoviesToQueueClicked();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].title, "温馨提示");
    EXPECT_EQ(boxes.calls()[0].text, "队列已经存在！");
    EXPECT_EQ(tableRows("SELECT * FROM dengdai").size(), 1u);
    EXPECT_EQ(waiting->topLevelItemCount(), 0);
    EXPECT_EQ(info('D', "类型"), "连续剧");
    EXPECT_EQ(info('E', "类型"), "连续剧");
  }
}

// With drive D gone the add itself still succeeds, but no folder is made on E either, because the
// failure on the first drive stops the rest.
TEST_F(DetailWindow, AMissingFirstDriveStopsTheFoldersOnTheOthers) {
  fs::remove_all(run.drive('D'));
  open(entry("1", "a.rmvb"));
  window->onAddMoviesToQueueClicked();
  EXPECT_EQ(boxes.calls().at(0).text, "成功加入[  1  ]集影片!");
  EXPECT_FALSE(fs::exists(run.drive('E') / "Movie"));
}

TEST_F(DetailWindow, AQueueThatCannotOpenAddsNothingAndKeepsTheWindow) {
  // A directory in place of the queue database makes it impossible to open. The window stays up
  // with its button enabled so the user can try again.
  fs::remove(run.file("data/movie.dat"));
  fs::create_directories(run.file("data/movie.dat"));
  open(entry("1", "a.rmvb"));
  window->show();
  window->onAddMoviesToQueueClicked();
  EXPECT_EQ(waiting->topLevelItemCount(), 0);
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].kind, platform::BoxKind::Warning);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->按钮加入影片->isEnabled());
}

// The rows of one add go together: one that cannot be stored keeps all of them out.
TEST_F(DetailWindow, ARowThatCannotBeStoredAddsNoneAndKeepsTheWindow) {
  {
    auto queue = openQueueDatabase();
    ASSERT_EQ(queue->exec("CREATE TRIGGER refuse_b BEFORE INSERT ON dengdai WHEN NEW.a1 = 'b' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0);
  }
  open(entry("1", "a.rmvb") + "#" + entry("2", "b.rmvb") + "#" + entry("3", "c.rmvb"));
  window->show();
  window->onAddMoviesToQueueClicked();
  EXPECT_TRUE(tableRows("SELECT * FROM dengdai").empty());
  EXPECT_EQ(waiting->topLevelItemCount(), 0);
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].kind, platform::BoxKind::Warning);
  EXPECT_EQ(boxes.calls()[0].text, "写入等待队列失败，没有影片加入队列！");
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->按钮加入影片->isEnabled());
}

TEST_F(DetailWindow, AliasWindowChangesEntryNumberAndLabelOfTheFirstSelectedRow) {
  open(entry("1", "a.rmvb") + "#" + entry("2", "b.rmvb") + "#" + entry("3", "c.rmvb"));
  rowAt(1)->setCheckState(0, Qt::Unchecked);
  // With no selection, no modal dialog is run.
  window->onEditAliasEpisodeMenuSelected();  // nothing selected: no window
  EXPECT_EQ(boxes.count(platform::BoxKind::Modal), 0u);

  // Row 2 is selected before row 1, yet row 1 comes first in the selection, so list order rather
  // than click order decides.
  list()->setSelectionMode(QAbstractItemView::MultiSelection);
  rowAt(2)->setSelected(true);
  rowAt(1)->setSelected(true);
  std::string shownName, shownEntry, shownLabel;
  // answerModal runs this callback in place of the dialog's exec. It records what the dialog
  // showed, types new values and clicks 按钮1.
  boxes.answerModal([&](QDialog& d) {
    auto& alias = dynamic_cast<AliasEpisodeWindow&>(d);
    shownName = alias.标签电影标题->text().toStdString();
    shownEntry = alias.编辑框集数->text().toStdString();
    shownLabel = alias.编辑框别名->text().toStdString();
    alias.编辑框集数->setText("9");
    alias.编辑框别名->setText(q("特别篇"));
    alias.按钮1->click();
    return alias.result();
  });
  window->onEditAliasEpisodeMenuSelected();
  ASSERT_EQ(window->aliasEpisodeSelection().size(), 2u);
  EXPECT_EQ(window->aliasEpisodeSelection().front(), rowAt(1));
  EXPECT_EQ(shownName, "b");
  EXPECT_EQ(shownEntry, "002");
  EXPECT_EQ(shownLabel, "002");
  EXPECT_EQ(rowAt(1)->text(kInfoEntryColumn), q("9"));
  EXPECT_EQ(rowAt(1)->text(kInfoLabelColumn), q("特别篇"));
  // Row 1 was unticked before the edit and stays unticked.
  EXPECT_FALSE(ticked(1));  // keeps its tick and marker

  // Leaves only row 1 ticked, so the single queued record shows the edited entry number in a2 and
  // the edited label in a8.
  rowAt(1)->setCheckState(0, Qt::Checked);
  window->onUncheckAllRowsClicked();
  rowAt(1)->setCheckState(0, Qt::Checked);
  window->onAddMoviesToQueueClicked();
  const auto table = tableRows("SELECT a1, a2, a8 FROM dengdai");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], (QueueCells{"b", "9", "特别篇"}));
}

TEST_F(DetailWindow, ALabelThatCannotNameAFileIsNotQueued) {
  open(entry("1", "a.rmvb") + "#" + entry("2", "b.rmvb"));
  // A label that would climb out of the folder when used as a file name keeps that row out. The
  // other row is still queued.
  rowAt(0)->setText(kInfoLabelColumn, "../../x");
  window->onAddMoviesToQueueClicked();
  const auto table = tableRows("SELECT a1 FROM dengdai");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], QueueCells{"b"});
}

// The placeholder is shown for a 404 page or a folder listing. Nothing is shown for an empty
// reply, a non-picture page, an oversized reply, or any address that leads to the LAN host.
TEST_F(DetailWindow, ShownPosterIsWhatTheFoldersReceive) {
  const std::string picture = pngBytes(Qt::red);
  const std::string placeholder = pngBytes(Qt::blue);
  {
    // The placeholder poster file is written into the run directory so the window can load it.
    std::ofstream out(platform::runPath(kPlaceholderPoster), std::ios::binary);
    out << placeholder;
  }
  HttpTestServer lan("127.0.0.2");  // a host of the cafe's LAN, not the resource site
  lan.on("/pic/1001.jpg", ScriptedReply::text(picture));
  // The resource server redirects to the LAN host, so the last case tests redirect following.
  server.on("/pic/lan.jpg", ScriptedReply::redirect(lan.url("/pic/1001.jpg")));
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string shown;  // bytes in the picture box, empty: none
    std::string address = "/pic/1001.jpg";
  } cases[] = {
      {"a picture", ScriptedReply::text(picture), picture},
      {"an error page", ScriptedReply::text("<h1>404 Not Found</h1>", 404), placeholder},
      {"a folder listing", ScriptedReply::text("Directory listing"), placeholder},
      {"an empty reply", ScriptedReply::text(""), ""},
      {"a page that is no picture", ScriptedReply::text("<html>router admin</html>"), ""},
      {"a picture past the poster limit", ScriptedReply::text(picture + std::string(platform::kHttpPosterByteLimit, 'x')),
       ""},
      {"a picture on a LAN host", ScriptedReply::text(picture), "", lan.url("/pic/1001.jpg")},
      {"a redirect to a LAN host", ScriptedReply::text(picture), "", "/pic/lan.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(run.drive('D') / "Movie");
    server.on("/pic/1001.jpg", c.reply);
    row[10] = c.address;
    open(entry("1", "a.rmvb"));
    window->按钮显示图片->click();
    EXPECT_EQ(window->按钮显示图片->text(), q("正在加载"));
    bool shown = false;
    // Connected after the click. The button still shows its loading text at this point, so the
    // signal arrives only once waitUntil runs the event loop.
    QObject::connect(window.get(), &CustomMovieWindow::posterShown, [&] { shown = true; });
    waitUntil([&] { return shown; });
    EXPECT_TRUE(window->按钮显示图片->isHidden());
    EXPECT_EQ(window->posterBytes(), c.shown);
    // A pixmap is set exactly when some bytes were shown.
    EXPECT_EQ(!window->图片框1->pixmap().isNull(), !c.shown.empty());
    // Called directly so the poster file is checked without going through the add button.
    window->createMovieFolders();
    const fs::path poster = folder('D') / "jyr.jpg";
    if (c.shown.empty())
      EXPECT_FALSE(fs::exists(poster));
    else
      EXPECT_EQ(readFile(poster), c.shown);
  }
  // The LAN host must see no request at all, either directly or through the redirect.
  EXPECT_EQ(lan.requestCount(), 0u);
}

// The bytes a request target stands for (libcurl escapes the path's high bytes).
std::string percentDecoded(const std::string& target) {
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

// jyr.jpg starts as a symlink to a file outside the folder. Writing the poster must replace the
// link with a regular file and leave the target's "kept" untouched.
TEST_F(DetailWindow, ALinkInThePostersPlaceIsReplacedNotFollowed) {
  const std::string picture = pngBytes(Qt::red);
  server.on("/pic/1001.jpg", ScriptedReply::text(picture));
  row[10] = "/pic/1001.jpg";
  const fs::path outside = run.file("outside.txt");
  std::ofstream(outside, std::ios::binary) << "kept";
  fs::create_directories(folder('D'));
  fs::create_symlink(outside, folder('D') / "jyr.jpg");
  open(entry("1", "a.rmvb"));
  window->按钮显示图片->click();
  bool shown = false;
  QObject::connect(window.get(), &CustomMovieWindow::posterShown, [&] { shown = true; });
  waitUntil([&] { return shown; });
  window->createMovieFolders();
  EXPECT_EQ(readFile(outside), "kept");
  EXPECT_FALSE(fs::is_symlink(folder('D') / "jyr.jpg"));
  EXPECT_EQ(readFile(folder('D') / "jyr.jpg"), picture);
}

// Chinese characters in a poster address are sent as GBK bytes, whether the address is relative or
// full and whether it contains a blank or a query string.
TEST_F(DetailWindow, PosterRequestGoesOutAsGbkBytes) {
  const std::string haibao = platform::utf8ToGbk("海报");
  struct Case {
    const char* name;
    std::string address;
    std::string target;
  } cases[] = {
      {"a relative address", "/pic/海报.jpg", "/pic/" + haibao + ".jpg"},
      {"a full address", server.url("/pic/海报2.jpg"), "/pic/" + haibao + "2.jpg"},
      {"a blank in it", "/pic/海报 1.jpg", "/pic/" + haibao + " 1.jpg"},
      {"a query", "/pic.asp?n=海报", "/pic.asp?n=" + haibao},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    row[10] = c.address;
    open(entry("1", "a.rmvb"));
    bool shown = false;
    QObject::connect(window.get(), &CustomMovieWindow::posterShown, [&] { shown = true; });
    window->按钮显示图片->click();
    waitUntil([&] { return shown; });
    // clearRequests at the top of each case makes exactly one request the expected count.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(percentDecoded(server.requests()[0].target), c.target) << server.requests()[0].target;
  }
}

// Invalid titles or categories are rejected with a warning before anything is written. The queue
// stays empty, no regular file appears on either drive, and the window stays open with its button
// reset.
TEST_F(DetailWindow, DetailsThatCannotBeStoredQueueNothingAndSayWhy) {
  const std::string badTitle =
      "影片名称不能作为文件夹名（不能为 . 或 ..，不能含 / \\ 或控制字符，不能超过255字节），没有影片加入队列！";
  const std::string badCategory =
      "影片类型不能作为文件夹名（不能为 . 或 ..，不能含 / \\ 或控制字符，不能超过255字节），没有影片加入队列！";
  struct Case {
    const char* name;
    std::string title;
    std::string category;
    std::string text;
  } cases[] = {
      {"a slash in the title", "AC/DC", "连续剧", badTitle},
      {"a backslash in the title", "AC\\DC", "连续剧", badTitle},
      {"the title ..", "..", "连续剧", badTitle},
      {"an empty title", "", "连续剧", "影片名称不能为空，没有影片加入队列！"},
      {"a slash in the category", "夜航", "动作/片", badCategory},
      {"the category ..", "夜航", "..", badCategory},
      {"an empty category", "夜航", "", "影片类型不能为空，没有影片加入队列！"},
      // jyr.ini is GBK: the title would be stored as "夜航?".
      {"a title outside GBK", "夜航😀", "连续剧",
       platform::gbkRefusalText({"影片名称"}) + "，没有影片加入队列！"},
      {"title and category outside GBK", "가나", "连续剧😃",
       platform::gbkRefusalText({"影片名称", "影片类型"}) + "，没有影片加入队列！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    open(entry("1", "a.rmvb"));
    window->show();
    window->编辑框影片名称->setText(QString::fromUtf8(c.title.c_str()));
    window->组合框影片类型->setCurrentText(QString::fromUtf8(c.category.c_str()));
    window->按钮加入影片->click();

    EXPECT_TRUE(tableRows("SELECT * FROM dengdai").empty());
    EXPECT_EQ(waiting->topLevelItemCount(), 0);
    // Directories may remain on the drives, but no regular file may exist anywhere under them.
    for (char d : {'D', 'E'})
      for (const auto& f : fs::recursive_directory_iterator(run.drive(d))) EXPECT_FALSE(f.is_regular_file()) << f.path();
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].kind, platform::BoxKind::Warning);
    EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
    EXPECT_EQ(boxes.calls()[0].text, c.text);
    // The window stays for the title to be mended.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->按钮加入影片->isEnabled());
    EXPECT_EQ(window->按钮加入影片->text(), q("加入下载队列"));
  }
}

// The loader looks up each row in the library by title and normalised label. Label 0 becomes 000
// and matches, while another title does not match.
TEST_F(DetailWindow, LoaderMarksTheEpisodesTheLibraryHolds) {
  {
    auto library = openLibraryDatabase();
    ASSERT_EQ(library->exec("INSERT INTO movlist (movName, fileName) VALUES (?, ?)", {std::string("夜航"), std::string("000")}), 1);
  }
  // Label 0 is stored as 000 by the collection too.
  const auto rows = loadPlayAddressRows("夜航", "连续剧", entry("0", "a.rmvb") + "#" + entry("1", "b.rmvb"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "000");
  EXPECT_TRUE(rows[0].inLibrary);
  EXPECT_FALSE(rows[1].inLibrary);
  EXPECT_FALSE(loadPlayAddressRows("别的", "连续剧", entry("0", "a.rmvb")).at(0).inLibrary);
}

// The 有无库存 cell as drawn: the columns of its coloured text pixels span most of the
// marker's 48 pixels, not a 16-pixel icon.
TEST_F(DetailWindow, TheStockMarkerIsDrawnAtItsOwnSize) {
  {
    auto library = openLibraryDatabase();
    ASSERT_EQ(library->exec("INSERT INTO movlist (movName, fileName) VALUES (?, ?)", {std::string("夜航"), std::string("002")}), 1);
  }
  open(entry("1", "a.rmvb") + "#" + entry("2", "b.rmvb"));
  window->resize(900, 600);
  window->show();
  QCoreApplication::processEvents();
  // The list's icon size is 48 by 16, so the marker is not squeezed into a square icon.
  EXPECT_EQ(list()->iconSize(), QSize(48, 16));
  const QImage shot = list()->viewport()->grab().toImage();
  for (int i = 0; i < 2; ++i) {
    const QRect cell = list()->visualRect(list()->indexFromItem(rowAt(i), kInfoStockColumn));
    ASSERT_GE(cell.width(), 48);
    // Row 1 is the one the library holds, so its marker is green.
    const bool green = i == 1;  // 已下载 green, 未下载 red
    QRect drawn;
    for (int x = cell.left(); x <= cell.right(); ++x)
      for (int y = cell.top(); y <= cell.bottom(); ++y) {
        const QColor c = shot.pixelColor(x, y);
        // The colour thresholds accept strong green or strong red, excluding grey text and a white
        // background.
        if (green ? (c.green() > 90 && c.red() < 90 && c.blue() < 90) : (c.red() > 150 && c.green() < 90 && c.blue() < 90))
          drawn |= QRect(x, y, 1, 1);
      }
    EXPECT_GE(drawn.width(), 36) << "row " << i;
    EXPECT_GE(drawn.height(), 9) << "row " << i;  // glyphs, not a squeezed line
  }
}

// The dialog fills from the row's current text both at construction and on each
// onAliasEpisodeWindowCreated call.
TEST_F(DetailWindow, AliasWindowFillsFromItsRowAndAPressEmptiesABox) {
  QTreeWidgetItem row;
  row.setText(kInfoFileBaseColumn, "b");
  row.setText(kInfoEntryColumn, "002");
  row.setText(kInfoLabelColumn, "002");
  AliasEpisodeWindow alias(&row);
  EXPECT_EQ(alias.编辑框集数->text(), "002");
  row.setText(kInfoEntryColumn, "007");
  row.setText(kInfoLabelColumn, q("特别篇"));
  alias.onAliasEpisodeWindowCreated();
  EXPECT_EQ(alias.标签电影标题->text(), "b");
  EXPECT_EQ(alias.编辑框集数->text(), "007");
  EXPECT_EQ(alias.编辑框别名->text(), q("特别篇"));

  // Synthesises a mouse press at local point (5, 5), with the matching global position, on the
  // given box.
  auto press = [](QWidget* box, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(box, &event);
  };
  // A right press leaves the box as it is. A left press empties only the box that was pressed.
  press(alias.编辑框集数, Qt::RightButton);
  EXPECT_EQ(alias.编辑框集数->text(), "007");
  press(alias.编辑框集数, Qt::LeftButton);
  EXPECT_EQ(alias.编辑框集数->text(), "");
  EXPECT_EQ(alias.编辑框别名->text(), q("特别篇"));
  press(alias.编辑框别名, Qt::LeftButton);
  EXPECT_EQ(alias.编辑框别名->text(), "");

  // A file name from the site that looks like markup shows as it is.
  const QString markup = q("<h1><font color=red>授权已过期</font></h1>");
  row.setText(kInfoFileBaseColumn, markup);
  alias.onAliasEpisodeWindowCreated();
  EXPECT_EQ(alias.标签电影标题->text(), markup);
  EXPECT_EQ(alias.标签电影标题->textFormat(), Qt::PlainText);
  // The press handlers can be called directly and empty their boxes.
  alias.onEpisodeBoxPressed();
  EXPECT_EQ(alias.编辑框集数->text(), "");
  alias.onAliasBoxPressed();
  EXPECT_EQ(alias.编辑框别名->text(), "");
}

// A double click opens a window only for a selected title that has an id in column 0.
TEST_F(DetailWindow, DoubleClickOpensTheFirstSelectedTitleWithAnId) {
  QTreeWidget network;
  setUpNetworkList(&network);
  auto* noId = new QTreeWidgetItem(&network);
  noId->setText(1, "x");
  auto* title = new QTreeWidgetItem(&network);
  // Copies the fixture's 13 fields into the columns of a network-list item.
  for (int c = 0; c < 13; ++c) title->setText(c, QString::fromStdString(row[c]));
  title->setText(12, QString::fromStdString(entry("1", "a.rmvb")));

  EXPECT_EQ(onNetworkMovieDoubleClicked(&network, waiting.get(), kQueueWriter, nullptr), nullptr);  // nothing selected
  noId->setSelected(true);
  EXPECT_EQ(onNetworkMovieDoubleClicked(&network, waiting.get(), kQueueWriter, nullptr), nullptr);
  noId->setSelected(false);
  title->setSelected(true);
  std::unique_ptr<CustomMovieWindow> opened(onNetworkMovieDoubleClicked(&network, waiting.get(), kQueueWriter, nullptr));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->windowTitle(), q("自定义影片窗口"));
  EXPECT_EQ(opened->编辑框影片名称->text(), q("夜航"));
  // While it loads a second double click brings the same window up.
  if (!opened->isLoaded()) {
    EXPECT_EQ(onNetworkMovieDoubleClicked(&network, waiting.get(), kQueueWriter, nullptr), opened.get());
  }
  waitUntil([&] { return opened->isLoaded(); });
  EXPECT_EQ(opened->超级列表框网上信息->topLevelItemCount(), 1);
  // Once loaded it gives way to the next title.
  CustomMovieWindow* next = onNetworkMovieDoubleClicked(&network, waiting.get(), kQueueWriter, nullptr);
  opened.release();  // deleted by that double click
  ASSERT_NE(next, nullptr);
  // openDetailWindow returns the window that is currently open.
  EXPECT_EQ(openDetailWindow(), next);
  window.reset(next);
  waitUntil([&] { return window->isLoaded(); });
}

// The window opens over the one that opened it, kept inside the screen's free area.
TEST(DetailWindowPlace, CentredOverItsOwnerInsideTheScreen) {
  // Placement is clamped into this 1920 × 1040 area. At the right edge x 1320 becomes 1920 − 760 =
  // 1160 and y −60 becomes 0. At the bottom left x −230 becomes 0 and y 740 becomes 1040 − 620 =
  // 420.
  const QRect screen(0, 0, 1920, 1040);
  const struct {
    const char* what;
    QRect owner;
    QSize size;
    QPoint expected;
  } cases[] = {
      {"owner in the middle", {460, 190, 1000, 700}, {760, 620}, {580, 230}},
      {"owner at the right edge", {1500, 100, 400, 300}, {760, 620}, {1160, 0}},
      {"owner at the bottom left", {0, 900, 300, 300}, {760, 620}, {0, 420}},
      {"window larger than the screen", {0, 0, 800, 600}, {2000, 1200}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(placeOverOwner(c.owner, c.size, screen), c.expected) << c.what;
}

TEST_F(DetailWindow, OpensOverTheWindowThatOpenedIt) {
  QWidget owner;
  // The owner's centre x is 100 + 600 / 2 = 400.
  owner.setGeometry(100, 100, 600, 400);  // centred at x 400 on the 800 × 600 screen
  owner.show();
  QTreeWidget network;
  setUpNetworkList(&network);
  auto* title = new QTreeWidgetItem(&network);
  for (int c = 0; c < 13; ++c) title->setText(c, QString::fromStdString(row[c]));
  title->setText(12, QString::fromStdString(entry("1", "a.rmvb")));
  title->setSelected(true);
  window.reset(onNetworkMovieDoubleClicked(&network, waiting.get(), kQueueWriter, &owner));
  ASSERT_NE(window, nullptr);
  const QRect frame = window->frameGeometry();
  // The centre is allowed a 4-pixel tolerance.
  EXPECT_LE(std::abs(frame.x() + frame.width() / 2 - 400), 4) << frame.x();  // the frame, told only once shown
  EXPECT_EQ(frame.y(), 0);  // taller than the screen: its top stays on it
  waitUntil([&] { return window->isLoaded(); });
  // The owner is the window's parent, so the window is released first to avoid a double delete.
  window.reset();  // before its owner, which would delete it too
}

// Opening from the main window makes it the owner, and adding fills the main window's own waiting
// list as well as the dengdai table.
TEST_F(DetailWindow, MainWindowDoubleClickQueuesIntoItsWaitingList) {
  MainWindow main;
  auto* item = new QTreeWidgetItem(main.超级列表框影片);
  for (int c = 0; c < 13; ++c) item->setText(c, QString::fromStdString(row[c]));
  item->setText(12, QString::fromStdString(entry("1", "a.rmvb")));
  item->setSelected(true);
  main.onNetworkMovieDoubleClicked();
  CustomMovieWindow* opened = openDetailWindow();
  ASSERT_NE(opened, nullptr);
  // The main window becomes the parent of the opened detail window.
  EXPECT_EQ(opened->parentWidget(), &main);
  waitUntil([&] { return opened->isLoaded(); });
  opened->按钮加入影片->click();
  ASSERT_EQ(main.超级列表框等待下载->topLevelItemCount(), 1);
  // Column 1 of a waiting-list row holds the base name.
  EXPECT_EQ(main.超级列表框等待下载->topLevelItem(0)->text(1), q("a"));
  EXPECT_EQ(tableRows("SELECT a1 FROM dengdai"), std::vector<QueueCells>{QueueCells{"a"}});
}

}  // namespace
}  // namespace catalogue

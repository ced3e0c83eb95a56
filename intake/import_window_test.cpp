/*
 * Drives the import window through its real controls in a scripted setting. Each test gets a
 * temporary run directory with drives D and E, a fixed clock and recorded message boxes, and the
 * fixture stores ACCESS and DE as settings before any window is built. Tests click buttons and
 * call joinWorkers to wait for the worker threads and deliver what they posted. They then read
 * list columns, the status bar, the progress bar, the boxes shown and the row count of the library
 * file. The shared import state is set by hand to imitate a running import, and it is reset to
 * idle after each test.
 */
#include "intake/import_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <cstdlib>
#include <fstream>

#include "intake/bulk_import.h"
#include "intake/movie_record.h"
#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/db/file_database.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

// The literals are UTF-8 source text, so fromUtf8 is needed to keep the Han characters.
QString q(const char* s) { return QString::fromUtf8(s); }

// Collects the texts of column c from each top-level row, top to bottom, so that a whole column is
// compared in one expectation.
QStringList column(QTreeWidget* list, int c) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(c);
  return texts;
}
// Collects the header captions in column order; comparing against the exact list makes an added or
// renamed column fail.
QStringList headers(QTreeWidget* list) {
  QStringList h;
  for (int i = 0; i < list->columnCount(); ++i) h << list->headerItem()->text(i);
  return h;
}

class ImportWindowTest : public ::testing::Test {
 protected:
  // The application object must exist before any widget. The settings are written before a window
  // is built because the window reads them at construction, as the second window in the first test
  // shows.
  ImportWindowTest() {
    platform::testing::app();
    writeSetting(keys::ACC或SQL, "ACCESS");
    writeSetting(keys::电影存储盘符, "DE");
  }
  // A test that stores kImportRunning by hand would otherwise leave the process-wide state set for
  // the tests after it.
  ~ImportWindowTest() override { intake::importState().store(intake::kImportIdle); }
  // Maps a system-form path such as D:\Movie\... onto the run directory; the dereference assumes
  // the drive is one the run directory provides.
  fs::path native(std::string_view systemPath) { return *platform::nativePath(systemPath); }
  // Makes a one-byte file and its folders; the imports below succeed with such a file, so it need
  // not be a real movie.
  void file(std::string_view systemPath) {
    fs::create_directories(native(systemPath).parent_path());
    std::ofstream(native(systemPath)) << "x";
  }
  // Counts the movlist rows in the run directory's film/movie.dat, the library the import writes
  // into.
  std::int64_t rowCount() {
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    return db->query("SELECT COUNT(*) FROM movlist")->integer(0);
  }

  // Members are built in order: the run directory first, then the clock and the box script, each
  // installed for the test's lifetime by its scoped companion.
  platform::testing::TempRunDirectory run_{{.drives = "DE"}};
  platform::FakeClock clock_{{2011, 9, 8, 7, 5, 30, 4}};
  platform::ScopedClock scoped_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
};

// No type setting is stored by the fixture, so the types field shows rmvb|rm. The path label shows
// the part of the path after the drive letter.
TEST_F(ImportWindowTest, TheWindowShowsItsControlsAndTheStoredSettings) {
  ImportWindow w;
  EXPECT_EQ(w.windowTitle(), q("入库与检测"));
  ASSERT_EQ(w.选择夹1->count(), 3);
  EXPECT_EQ(w.选择夹1->tabText(0), q("影片入库"));
  EXPECT_EQ(w.选择夹1->tabText(1), q("检测不存在的影片"));
  EXPECT_EQ(w.选择夹1->tabText(2), q("检测不显示影片"));
  EXPECT_EQ(w.编辑框本地存储盘符->text(), q("DE"));
  EXPECT_EQ(w.编辑框1入库类型->text(), q("rmvb|rm"));
  EXPECT_EQ(w.标签路径->text(), q(":\\Movie\\"));
  EXPECT_TRUE(w.标签正在停止->isHidden());
  EXPECT_EQ(headers(w.超级列表框排序排序), (QStringList{q("盘符"), q("盘符后面数据")}));
  EXPECT_EQ(headers(w.超级列表框本地入库显示), (QStringList{q("影片名称"), q("影片路径"), q("入库结果")}));
  EXPECT_EQ(headers(w.超级列表框检测文件), (QStringList{q("电影路径"), q("检测结果"), q("删除结果")}));
  EXPECT_EQ(headers(w.超级列表框检测不显示影片),
            (QStringList{q("id"), q("集数"), q("电影名"), q("路径"), q("修正结果")}));
  // Each button must also be found by an object name equal to its field name.
  for (const char* n : {"按钮1类型修改", "按钮1入库", "按钮立即结束", "按钮1排序", "按钮检测不存在的影片", "按钮检测不显示影片"})
    EXPECT_NE(w.findChild<QPushButton*>(q(n)), nullptr) << n;
  EXPECT_NE(w.findChild<QStatusBar*>(q("状态条1")), nullptr);
  EXPECT_NE(w.findChild<QProgressBar*>(q("进度条1")), nullptr);

  // A window built after the setting changes shows the new value, so the types are read at
  // construction.
  writeSetting(keys::入库类型, "mkv");
  ImportWindow again;
  EXPECT_EQ(again.编辑框1入库类型->text(), q("mkv"));
}

// The text is stored as typed, spaces around the bar included, and one information box confirms
// it.
TEST_F(ImportWindowTest, ChangedTypesAreStoredAsTyped) {
  ImportWindow w;
  w.编辑框1入库类型->setText(q("mkv | avi"));
  w.按钮1类型修改->click();
  EXPECT_EQ(storedSetting(keys::入库类型).value_or(""), "mkv | avi");
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].kind, platform::BoxKind::Information);
  EXPECT_EQ(boxes_.calls()[0].title, "恭喜");
  EXPECT_EQ(boxes_.calls()[0].text, "类型修改完毕");
}

// x.rmvb lies directly in Movie, with no category or title folder. It appears in the sort list but
// is not imported, so the progress bar reaches 4 while only 3 rows are stored.
TEST_F(ImportWindowTest, AnImportRunsOnItsWorkerAndFillsTheLists) {
  file("D:\\Movie\\动作片\\夜航\\b.rmvb");
  file("D:\\Movie\\动作片\\夜航\\a.rmvb");
  file("E:\\Movie\\动作片\\歌\\c.rm");
  file("D:\\Movie\\x.rmvb");
  ImportWindow w;
  w.按钮1入库->click();
  // Checked before the join: the button is disabled as soon as the import starts and enabled again
  // only when the worker's queued call is delivered.
  EXPECT_FALSE(w.按钮1入库->isEnabled());
  w.joinWorkers();
  EXPECT_TRUE(w.按钮1入库->isEnabled());
  EXPECT_TRUE(w.标签正在停止->isHidden());
  // Sorted after the drive letter, Han characters in pinyin order (歌 ge before 夜 ye).
  EXPECT_EQ(column(w.超级列表框排序排序, 0), (QStringList{q("E"), q("D"), q("D"), q("D")}));
  EXPECT_EQ(column(w.超级列表框排序排序, 1),
            (QStringList{q(":\\Movie\\动作片\\歌\\c.rm"), q(":\\Movie\\动作片\\夜航\\a.rmvb"),
                         q(":\\Movie\\动作片\\夜航\\b.rmvb"), q(":\\Movie\\x.rmvb")}));
  // Column 0 holds the name of the title folder, the folder just above the file.
  EXPECT_EQ(column(w.超级列表框本地入库显示, 0), (QStringList{q("歌"), q("夜航"), q("夜航")}));
  EXPECT_EQ(column(w.超级列表框本地入库显示, 1),
            (QStringList{q("E:\\Movie\\动作片\\歌\\c.rm"), q("D:\\Movie\\动作片\\夜航\\a.rmvb"),
                         q("D:\\Movie\\动作片\\夜航\\b.rmvb")}));
  EXPECT_EQ(column(w.超级列表框本地入库显示, 2), (QStringList{q("OK"), q("OK"), q("OK")}));
  EXPECT_EQ(w.状态条1->currentMessage(), q("入库完毕，共入库 3 个文件"));
  EXPECT_EQ(w.进度条1->maximum(), 4);
  EXPECT_EQ(w.进度条1->value(), 4);
  EXPECT_EQ(rowCount(), 3);
  EXPECT_EQ(intake::importState().load(), intake::kImportIdle);
  EXPECT_TRUE(boxes_.calls().empty());
}

// A trailing bar makes the run refuse the types. One hint box is shown, nothing is stored, and the
// status bar still reports 0 files.
TEST_F(ImportWindowTest, ABadTypesTextIsShownAsAHint) {
  file("D:\\Movie\\动作片\\夜航\\a.rmvb");
  ImportWindow w;
  w.编辑框1入库类型->setText(q("rmvb|"));
  w.按钮1入库->click();
  w.joinWorkers();
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "温馨提示：");
  EXPECT_EQ(boxes_.calls()[0].text, "入库类型有误，最后一个字符不能是 |");
  EXPECT_EQ(w.状态条1->currentMessage(), q("入库完毕，共入库 0 个文件"));
  EXPECT_TRUE(w.按钮1入库->isEnabled());
  EXPECT_EQ(rowCount(), 0);
}

TEST_F(ImportWindowTest, ARunningImportCanBeStoppedButNotClosed) {
  ImportWindow w;
  w.show();
  // Idle: the stop does nothing and the window closes.
  w.按钮立即结束->click();
  EXPECT_TRUE(w.标签正在停止->isHidden());
  EXPECT_EQ(intake::importState().load(), intake::kImportIdle);
  // close() returns true only when the close is accepted; while idle, no box is shown.
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(boxes_.calls().empty());

  w.show();
  // Storing kImportRunning is enough to make the window refuse to close; no worker needs to run.
  intake::importState().store(intake::kImportRunning);
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "");  // a box without title
  EXPECT_EQ(boxes_.calls()[0].text, kImportWindowBusyText);
  // Stopping while running only asks: the state becomes kImportStopAsked and the stopping label is
  // shown.
  w.按钮立即结束->click();
  EXPECT_EQ(intake::importState().load(), intake::kImportStopAsked);
  EXPECT_FALSE(w.标签正在停止->isHidden());
}

// Two library rows exist for title T, but only episode 2's file is on disk. The missing-file check
// deletes row 1, and the hidden-title check then acts on row 2.
TEST_F(ImportWindowTest, TheChecksListWhatTheyRepaired) {
  file("D:\\Movie\\动作片\\T\\2.rmvb");
  {
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    for (const auto& [no, path] : {std::pair{1, "D:\\Movie\\动作片\\T\\1.rmvb"}, std::pair{2, "D:\\Movie\\动作片\\T\\2.rmvb"}}) {
      MovieRecord r;
      r.movName = "T";
      r.movNo = no;
      r.filePath = path;
      ASSERT_TRUE(insertMovieRow(*db, r));
    }
  }
  ImportWindow w;
  w.按钮检测不存在的影片->click();
  EXPECT_FALSE(w.按钮检测不存在的影片->isEnabled());
  w.joinWorkers();
  EXPECT_TRUE(w.按钮检测不存在的影片->isEnabled());
  EXPECT_EQ(column(w.超级列表框检测文件, 0), QStringList{q("D:\\Movie\\动作片\\T\\1.rmvb")});
  EXPECT_EQ(column(w.超级列表框检测文件, 1), QStringList{q("不存在")});
  EXPECT_EQ(column(w.超级列表框检测文件, 2), QStringList{q("已经删除")});
  EXPECT_EQ(w.状态条1->currentMessage(), q("检测完毕 "));
  EXPECT_EQ(w.进度条1->value(), 100);

  // This check runs on the window's thread, so the button is enabled again as soon as click
  // returns, with no join.
  w.按钮检测不显示影片->click();
  EXPECT_TRUE(w.按钮检测不显示影片->isEnabled());
  ASSERT_EQ(w.超级列表框检测不显示影片->topLevelItemCount(), 1);
  QTreeWidgetItem* row = w.超级列表框检测不显示影片->topLevelItem(0);
  EXPECT_EQ(row->text(1), q("2"));
  EXPECT_EQ(row->text(2), q("T"));
  EXPECT_EQ(row->text(3), q("D:\\Movie\\动作片\\T\\2.rmvb"));
  EXPECT_EQ(row->text(4), q("已经显示"));
  EXPECT_EQ(w.状态条1->currentMessage(), q("检测和修正完毕"));

  // Without a library the hidden-title check says so.
  fs::rename(run_.file("film/movie.dat"), run_.file("film/away.dat"));
  // Earlier boxes are cleared so that the count below sees only this click's box.
  boxes_.clear();
  w.按钮检测不显示影片->click();
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "");  // a box without title
  EXPECT_EQ(boxes_.calls()[0].text, "没连上数据库");
  fs::rename(run_.file("film/away.dat"), run_.file("film/movie.dat"));
}

// It opens over the window that opened it and stays with it; Escape closes it as it
// closes the other windows, but not while an import runs.
TEST_F(ImportWindowTest, OpensOverItsOwnerAndEscapeClosesIt) {
  QWidget owner;
  owner.setGeometry(0, 0, 800, 600);  // the offscreen screen
  owner.show();
  ImportWindow* w = showImportWindow(&owner);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->windowHandle(), nullptr);
  // The window is made a transient of its owner's window, not a separate top level.
  EXPECT_EQ(w->windowHandle()->transientParent(), owner.windowHandle());
  // The window sits 40,40 from an owner at 0,0; on failure the size is printed to help read the
  // mismatch.
  EXPECT_EQ(w->pos(), QPoint(40, 40)) << w->width() << "x" << w->height();
  // Key clicks go to the active window, so the Escape presses below need it to be active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));

  intake::importState().store(intake::kImportRunning);
  // Escape is sent to a child edit and still reaches the window's close handling, which refuses
  // while the state says running.
  QTest::keyClick(w->编辑框1入库类型, Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  intake::importState().store(intake::kImportIdle);
  boxes_.clear();
  QTest::keyClick(w->编辑框1入库类型, Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  closeImportWindow();
}

TEST_F(ImportWindowTest, DeletingTheWindowStopsAndJoinsItsWorkers) {
  // With 200 files, the import is likely still running when the window is deleted right after the
  // clicks.
  for (int i = 0; i < 200; ++i) file("D:\\Movie\\动作片\\T\\" + std::to_string(i) + ".rmvb");
  auto w = std::make_unique<ImportWindow>();
  w->按钮1入库->click();
  w->按钮检测不存在的影片->click();
  // Destruction must stop and join both workers, leaving the import state idle.
  w.reset();
  EXPECT_EQ(intake::importState().load(), intake::kImportIdle);
  EXPECT_FALSE(fs::exists(run_.file("ruku.ini")));
  // Delivers the events the workers posted before the join, so that none of them carries over into
  // a later test.
  QCoreApplication::processEvents();
}

// Toolbar button 6 opens the import window. A second press must not make another one, and deleting
// the main window must delete it too.
TEST_F(ImportWindowTest, TheToolbarButtonOpensOneWindow) {
  auto main = std::make_unique<MainWindow>();
  main->onToolbarButtonClicked(6);
  QWidget* first = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "ImportWindow" && top->isVisible()) first = top;
  ASSERT_NE(first, nullptr);
  main->onToolbarButtonClicked(6);
  int open = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) open += top->objectName() == "ImportWindow";
  EXPECT_EQ(open, 1);
  main.reset();
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_NE(top->objectName(), "ImportWindow");
}

}  // namespace

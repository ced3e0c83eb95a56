// The library list's big actions on a library of --rows titles whose names, update times
// and play counts are shuffled against their ids, as a real library's are (titles come
// and go in no order of their names).
//
// 1. The recommendation and ban actions over every listed movie, each as the menu runs it
//    (one open, one transaction, the list's cells written), beside the same change run
//    plainly on the file in one UPDATE, and the ratio; then the ban over every other movie.
// 2. In the real main window: the first 全部影片, the right click that opens the menu over
//    a selection of every row, then 记录删除 and 物理删除 of --delete rows sorted by 点击
//    (a header click) and selected from the keyboard (a click on the first row, then
//    shift+PageDown). For each it prints how long the window was held (the longest wait
//    of its event loop) and, for 物理删除, how long until the last file was gone. Beside
//    记录删除, the same DELETEs run plainly on a copy of the file in the list's order and
//    with the names sorted first.
// 3. The list's old removal (one row at a time) beside the one-step removal of --old rows.
// 4. The first 全部影片 of a library of --view-rows titles in a new main window, beside a
//    plain SQLite query of the same rows (every column read as text), and the ratio.
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "console/library_views.h"
#include "console/record_actions.h"
#include "platform/core/paths.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "config/list_view.h"
#include "shell/main_window.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How long the window's event loop was held: the call itself, then the longest wait
// between two turns of the loop until `done` (a timer ticks every 5 ms meanwhile).
struct Hold {
  double longest = 0, total = 0;
};
Hold measureHold(const std::function<void()>& call, const std::function<bool()>& done) {
  QTimer tick;
  tick.start(5);
  QElapsedTimer clock;
  clock.start();
  call();
  Hold h;
  double last = clock.nsecsElapsed() / 1e9;
  h.longest = last;
  const double deadline = last + 600;
  while (!done() && last < deadline) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double now = clock.nsecsElapsed() / 1e9;
    h.longest = std::max(h.longest, now - last);
    last = now;
  }
  QApplication::processEvents();
  h.total = clock.nsecsElapsed() / 1e9;
  return h;
}

// The plain run: open the file, one UPDATE in one transaction, close.
double plainUpdate(const std::string& file, const char* sql) {
  return seconds([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::exit(1);
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "plain update: %s\n", error ? error : "?");
      std::exit(1);
    }
    sqlite3_close(db);
  });
}

// The same DELETE per title as the menu runs, plainly in one transaction, in the order given.
double plainDeletes(const std::string& file, const std::vector<std::string>& titles) {
  return seconds([&] {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "DELETE FROM movlist WHERE movName = ?", -1, &stmt, nullptr) != SQLITE_OK)
      std::exit(1);
    for (const auto& t : titles) {
      sqlite3_bind_text(stmt, 1, t.c_str(), static_cast<int>(t.size()), SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) std::exit(1);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::exit(1);
    sqlite3_close(db);
  });
}

// The listing's query as the sqlcipher shell runs it, its rows written to /dev/null; a
// negative time when the shell is not there or fails.
double shellListing(const std::string& file) {
  const std::string command =
      "sqlcipher -batch -noheader '" + file +
      "' 'SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click, movqxd, movTJ "
      "FROM movlist WHERE movNo = 1 ORDER BY updateTime DESC, MovId DESC' > /dev/null 2>&1";
  int status = 0;
  const double s = seconds([&] { status = std::system(command.c_str()); });
  return status == 0 ? s : -1;
}

// The listing's query run plainly: every row stepped, every column read as text.
double plainListing(const std::string& file, long* rowsRead) {
  return seconds([&] {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click, movqxd, "
                           "movTJ FROM movlist WHERE movNo = 1 ORDER BY updateTime DESC, MovId DESC",
                           -1, &stmt, nullptr) != SQLITE_OK)
      std::exit(1);
    long n = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 10; ++c) {
        sqlite3_column_text(stmt, c);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      }
      ++n;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    *rowsRead = bytes > 0 ? n : 0;
  });
}

std::string movieFile(int i) { return "D:\\Movie\\动作片\\" + std::to_string(i % 100) + "\\" + std::to_string(i) + ".mp4"; }

// `rows` titles of one file each: ids 1..rows, names, update times and play counts
// shuffled against the ids.
void fillLibrary(int rows, bool withFiles) {
  std::mt19937 random(20260105);
  std::vector<int> names(static_cast<std::size_t>(rows));
  std::iota(names.begin(), names.end(), 1);
  std::shuffle(names.begin(), names.end(), random);
  std::uniform_int_distribution<int> day(1, 28), month(1, 12), second(0, 59), clicks(0, 5000);
  auto db = openLibraryDatabase();
  if (!db || !db->beginTransaction()) std::exit(1);
  for (int i = 1; i <= rows; ++i) {
    char updated[32];
    std::snprintf(updated, sizeof updated, "2025-%02d-%02d 12:%02d:%02d", month(random), day(random), second(random),
                  second(random));
    if (db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, filePath, updateTime, click) "
                 "VALUES (?, ?, 1, 1, ?, ?, ?)",
                 {std::int64_t{i}, "影片" + std::to_string(names[static_cast<std::size_t>(i - 1)]), movieFile(i),
                  std::string(updated), std::int64_t{clicks(random)}}) != 1)
      std::exit(1);
  }
  if (!db->commitTransaction()) std::exit(1);
  closeDatabase(db);
  if (!withFiles) return;
  for (int i = 1; i <= rows; ++i) {
    const fs::path f = *platform::nativePath(movieFile(i));
    if (i <= 100) fs::create_directories(f.parent_path());
    std::ofstream(f) << "x";
  }
}

int filesLeft(int rows) {
  int n = 0;
  std::error_code ec;
  for (int i = 1; i <= rows; ++i) n += fs::exists(*platform::nativePath(movieFile(i)), ec) ? 1 : 0;
  return n;
}

// A click on the first row, then shift+PageDown until at least `count` rows are selected.
void selectFromKeyboard(QTreeWidget* list, int count) {
  list->scrollToTop();
  QApplication::processEvents();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(list->topLevelItem(0)).center());
  const int last = std::min(count, list->topLevelItemCount()) - 1;
  while (list->currentIndex().row() < last) QTest::keyClick(list, Qt::Key_PageDown, Qt::ShiftModifier);
}

void clickHeader(QTreeWidget* list, int section) {
  QHeaderView* header = list->header();
  const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 100000, deleted = 50000, old = 300, viewRows = 200000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--delete") == 0) deleted = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--old") == 0) old = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--view-rows") == 0) viewRows = std::atoi(argv[i + 1]);
  }
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 0);
  QApplication app(argc, argv);

  // Boxes would only show a failure; they are counted instead of shown.
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes(boxes);
  bool underGoal = true;

  {
    platform::testing::TempRunDirectory run;
    writeSetting(keys::ACC或SQL, "ACCESS");
    fillLibrary(rows, true);
    const std::string file = platform::pathText(run.file("film/movie.dat"));
    const std::string whole = file + ".whole";
    fs::copy_file(file, whole);

    // 1. The recommendation family on a plain list of every movie.
    {
      QTreeWidget list;
      list.setColumnCount(10);
      list.setSelectionMode(QAbstractItemView::ExtendedSelection);
      auto db = openLibraryDatabase();
      console::listAllLocalMovies(*db, &list, nullptr);
      closeDatabase(db);
      list.show();
      list.selectAll();
      QApplication::processEvents();
      std::printf("%d shuffled movies listed and selected\n\n", list.topLevelItemCount());

      struct Case {
        const char* item;
        void (*action)(QTreeWidget*);
        const char* plain;
      } cases[] = {
          {"首页推荐", console::onRecommendHomeMenuSelected, "BEGIN; UPDATE movlist SET movTJ = 1 WHERE movNo = 1; COMMIT;"},
          {"取消推荐", console::onCancelRecommendMenuSelected,
           "BEGIN; UPDATE movlist SET movTJ = 0 WHERE movNo = 1; COMMIT;"},
          {"设置禁删", console::onSetBanDeleteMenuSelected,
           "BEGIN; UPDATE movlist SET notAotoDel = 1 WHERE movNo = 1; COMMIT;"},
          {"解除禁删", console::onLiftBanDeleteMenuSelected,
           "BEGIN; UPDATE movlist SET notAotoDel = 0 WHERE movNo = 1; COMMIT;"},
      };
      std::printf("%-10s %12s %12s %8s\n", "action", "menu (s)", "plain (s)", "ratio");
      for (const auto& c : cases) {
        const double menu = seconds([&] {
          c.action(&list);
          QApplication::processEvents();
        });
        const double plain = plainUpdate(file, c.plain);
        underGoal = underGoal && menu < 3.0;
        std::printf("%-10s %12.3f %12.3f %8.1f\n", c.item, menu, plain, menu / plain);
      }
      // Every other movie selected: no two selected ids follow each other, one statement each.
      QItemSelection everyOther;
      for (int r = 0; r < list.topLevelItemCount(); r += 2)
        everyOther.append(QItemSelectionRange(list.model()->index(r, 0), list.model()->index(r, 9)));
      list.selectionModel()->select(everyOther, QItemSelectionModel::ClearAndSelect);
      const double menu = seconds([&] {
        console::onSetBanDeleteMenuSelected(&list);
        QApplication::processEvents();
      });
      underGoal = underGoal && menu < 3.0;
      std::printf("%-10s %12.3f %12s %8s   (every other listed movie, %d rows)\n", "设置禁删", menu, "", "",
                  (list.topLevelItemCount() + 1) / 2);
    }

    // 2. The main window.
    MainWindow window;
    window.resize(1024, 768);
    window.show();
    window.高级选择夹1->setCurrentIndex(4);
    QTreeWidget* movies = window.超级列表框本地影片管理;
    auto listAll = [&] {
      window.树型框2->setCurrentItem(nullptr);
      window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));  // 全部影片
      QApplication::processEvents();
    };
    const double first = seconds(listAll);
    std::printf("\n%d movies in the main window's list: the first 全部影片 %.3f s\n", movies->topLevelItemCount(), first);

    movies->selectAll();
    QApplication::processEvents();
    const double menuCheck = seconds([&] {
      window.onLocalMovieListRightClicked();
      QApplication::processEvents();
    });
    window.本地影片管理右键菜单->hide();
    underGoal = underGoal && menuCheck < 0.1;
    std::printf("%-10s %12.3f   (the right click over %d selected rows, to the menu)\n", "右键菜单", menuCheck,
                movies->topLevelItemCount());

    clickHeader(movies, 5);  // 点击
    selectFromKeyboard(movies, deleted);
    std::vector<std::string> titles;
    for (QTreeWidgetItem* item : selectedRows(movies)) titles.push_back(item->text(1).toStdString());
    const std::string copy = file + ".plain";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    const Hold records = measureHold([&] { window.onDeleteRecordMenuSelected(); }, [] { return true; });
    const double plainListOrder = plainDeletes(copy, titles);
    fs::copy_file(file + ".whole", copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> sorted = titles;
    std::sort(sorted.begin(), sorted.end());
    const double plainSorted = plainDeletes(copy, sorted);
    fs::remove(copy);
    underGoal = underGoal && records.longest <= 2.0;
    std::printf("%-10s %12.3f   (window held, %zu titles sorted by 点击; %d rows left, status \"%s\")\n", "记录删除",
                records.longest, titles.size(), movies->topLevelItemCount(),
                window.状态条1->currentMessage().toStdString().c_str());
    std::printf("%-10s %12.3f %12.3f   (the same DELETEs plainly: in the list's order, names sorted)\n", "", plainListOrder,
                plainSorted);

    // 物理删除 on the whole library again.
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    listAll();
    clickHeader(movies, 5);
    selectFromKeyboard(movies, deleted);
    const int selected = static_cast<int>(selectedRowIndexes(movies).size());
    const int filesBefore = filesLeft(rows);
    const Hold physical = measureHold([&] { window.onPhysicalDeleteMenuSelected(); },
                                      [] { return !console::movieFileRemovalsPending(); });
    const int filesAfter = filesLeft(rows);
    underGoal = underGoal && physical.longest <= 2.0;
    std::printf("%-10s %12.3f   (window held, %d titles; %d files gone after %.3f s; %d rows left)\n", "物理删除",
                physical.longest, selected, filesBefore - filesAfter, physical.total, movies->topLevelItemCount());

    // 3. The old way beside the one step, on a few rows (each took about 25 ms).
    listAll();
    selectFromKeyboard(movies, old);
    std::vector<int> rowsSelected = selectedRowIndexes(movies);
    const double oneByOne = seconds([&] {
      for (auto r = rowsSelected.rbegin(); r != rowsSelected.rend(); ++r) delete movies->takeTopLevelItem(*r);
      QApplication::processEvents();
    });
    listAll();
    selectFromKeyboard(movies, old);
    rowsSelected = selectedRowIndexes(movies);
    const double oneStep = seconds([&] {
      removeTopLevelRows(movies, rowsSelected);
      QApplication::processEvents();
    });
    std::printf("%-10s %12.3f %12.3f %8.1f   (%zu rows: one at a time, in one step, ratio)\n", "列表移除", oneByOne,
                oneStep, oneByOne / oneStep, rowsSelected.size());
    fs::remove(whole);
  }

  // 4. The first 全部影片 of a bigger library.
  if (viewRows > 0) {
    platform::testing::TempRunDirectory run;
    writeSetting(keys::ACC或SQL, "ACCESS");
    fillLibrary(viewRows, false);
    const std::string file = platform::pathText(run.file("film/movie.dat"));
    long plainRows = 0;
    plainListing(file, &plainRows);  // the file into the system's cache, as for the window
    const double plain = plainListing(file, &plainRows);
    const double shell = shellListing(file);
    MainWindow window;
    window.resize(1024, 768);
    window.show();
    window.高级选择夹1->setCurrentIndex(4);
    QApplication::processEvents();
    std::fprintf(stderr, "%d movies written, listing them\n", viewRows);
    const double listing = seconds([&] {
      window.树型框2->setCurrentItem(treeItemAt(window.树型框2, 1));
      QApplication::processEvents();
    });
    underGoal = underGoal && listing <= 2 * plain;
    std::printf("\n%-10s %12.3f %12.3f %8.1f   (the first 全部影片 of %d movies; a plain query of the %ld rows; ratio)\n",
                "全部影片", listing, plain, listing / plain, window.超级列表框本地影片管理->topLevelItemCount(),
                plainRows);
    if (shell >= 0)
      std::printf("%-10s %12.3f %12.3f %8.1f   (the same against the sqlcipher shell running the view's query; ratio)\n",
                  "全部影片", listing, shell, listing / shell);
    else
      std::printf("%-10s   (no sqlcipher shell to compare with)\n", "全部影片");
  }

  if (!boxes.calls().empty()) std::printf("\n%zu failure box(es): %s\n", boxes.calls().size(), boxes.calls()[0].text.c_str());
  std::printf("\nevery action within its goal: %s\n", underGoal ? "yes" : "no");
  return boxes.calls().empty() ? 0 : 1;
}

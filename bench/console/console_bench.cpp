// The recommendation and ban actions of the library list over N selected movies (all of
// a library of N rows), each as the menu runs it: one open, one transaction, the list's
// cells written. Beside each, the same change run plainly on the file as a sqlite3 shell
// would (one UPDATE over the movNo 1 rows in one transaction), and the ratio of the two.
// Then the ban over every other movie, where no two selected ids follow each other.
// Last, 记录删除 in the real main window of rows selected from the keyboard (a click on
// the first row, then shift+PageDown until --delete rows are selected): the window's
// part (the list rows going) alone, then the whole action beside the same DELETEs run
// plainly on the file; and the list's old way (one row taken out at a time while the
// current row sits on the last selected one) beside the one-step removal for --old rows.
#include <sqlite3.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>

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

namespace {

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

void fillLibrary(int rows) {
  auto db = openLibraryDatabase();
  if (!db || !db->beginTransaction()) std::exit(1);
  for (int i = 1; i <= rows; ++i)
    db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, filePath, updateTime) VALUES (?, ?, 1, 1, ?, ?)",
             {std::int64_t{i}, "影片" + std::to_string(i), "D:\\Movie\\动作片\\影片" + std::to_string(i) + "\\001.mp4",
              "2026-01-01 00:00:00"});
  if (!db->commitTransaction()) std::exit(1);
  closeDatabase(db);
}

}  // namespace

// A click on the first row, then shift+PageDown until at least `count` rows are selected.
void selectFromKeyboard(QTreeWidget* list, int count) {
  list->scrollToTop();
  QApplication::processEvents();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(list->topLevelItem(0)).center());
  const int last = std::min(count, list->topLevelItemCount()) - 1;
  while (list->currentIndex().row() < last) QTest::keyClick(list, Qt::Key_PageDown, Qt::ShiftModifier);
}

// The same DELETE per title as the menu runs, plainly in one transaction.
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

int main(int argc, char** argv) {
  int rows = 100000, deleted = 50000, old = 300;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--delete") == 0) deleted = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--old") == 0) old = std::atoi(argv[i + 1]);
  }
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 0);
  QApplication app(argc, argv);

  platform::testing::TempRunDirectory run;
  writeSetting(keys::ACC或SQL, "ACCESS");
  fillLibrary(rows);
  const std::string file = platform::pathText(run.file("film/movie.dat"));

  // Boxes would only show a failure; they are counted instead of shown.
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes useBoxes(boxes);

  QTreeWidget list;
  list.setColumnCount(10);
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto db = openLibraryDatabase();
  console::listAllLocalMovies(*db, &list, nullptr);
  closeDatabase(db);
  list.show();
  list.selectAll();
  QApplication::processEvents();
  std::printf("%d movies listed and selected\n\n", list.topLevelItemCount());

  struct Case {
    const char* item;
    void (*action)(QTreeWidget*);
    const char* plain;
  } cases[] = {
      {"首页推荐", console::onRecommendHomeMenuSelected, "BEGIN; UPDATE movlist SET movTJ = 1 WHERE movNo = 1; COMMIT;"},
      {"取消推荐", console::onCancelRecommendMenuSelected, "BEGIN; UPDATE movlist SET movTJ = 0 WHERE movNo = 1; COMMIT;"},
      {"设置禁删", console::onSetBanDeleteMenuSelected,
       "BEGIN; UPDATE movlist SET notAotoDel = 1 WHERE movNo = 1; COMMIT;"},
      {"解除禁删", console::onLiftBanDeleteMenuSelected,
       "BEGIN; UPDATE movlist SET notAotoDel = 0 WHERE movNo = 1; COMMIT;"},
  };
  std::printf("%-10s %12s %12s %8s\n", "action", "menu (s)", "plain (s)", "ratio");
  bool underGoal = true;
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
  const double plain =
      plainUpdate(file, rows % 2 == 0 ? "BEGIN; UPDATE movlist SET notAotoDel = 1 WHERE movNo = 1 AND MovId % 2 = 0; COMMIT;"
                                      : "BEGIN; UPDATE movlist SET notAotoDel = 1 WHERE movNo = 1 AND MovId % 2 = 1; COMMIT;");
  underGoal = underGoal && menu < 3.0;
  std::printf("%-10s %12.3f %12.3f %8.1f   (every other movie, %d rows)\n", "设置禁删", menu, plain, menu / plain,
              (list.topLevelItemCount() + 1) / 2);

  // 记录删除 in the main window, the rows selected from the keyboard.
  {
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
    listAll();
    std::printf("\n%d movies in the main window's list\n", movies->topLevelItemCount());

    selectFromKeyboard(movies, deleted);
    std::vector<int> selected = selectedRowIndexes(movies);
    const double listPart = seconds([&] {
      removeTopLevelRows(movies, selected);
      QApplication::processEvents();
    });
    std::printf("%-10s %12.3f   (the list's part alone: %zu keyboard-selected rows out of the list)\n", "记录删除",
                listPart, selected.size());

    listAll();
    selectFromKeyboard(movies, deleted);
    std::vector<std::string> titles;
    for (QTreeWidgetItem* item : selectedRows(movies)) titles.push_back(item->text(1).toStdString());
    const std::string copy = file + ".plain";
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    const double whole = seconds([&] {
      window.onDeleteRecordMenuSelected();
      QApplication::processEvents();
    });
    const double plain = plainDeletes(copy, titles);
    std::filesystem::remove(copy);
    underGoal = underGoal && whole < 3.0;
    std::printf("%-10s %12.3f %12.3f %8.1f   (the whole action, %zu titles; %d rows left)\n", "记录删除", whole, plain,
                whole / plain, titles.size(), movies->topLevelItemCount());

    // The old way beside the one step, on a few rows (each took about 25 ms).
    listAll();
    selectFromKeyboard(movies, old);
    selected = selectedRowIndexes(movies);
    const double oneByOne = seconds([&] {
      for (auto r = selected.rbegin(); r != selected.rend(); ++r) delete movies->takeTopLevelItem(*r);
      QApplication::processEvents();
    });
    listAll();
    selectFromKeyboard(movies, old);
    selected = selectedRowIndexes(movies);
    const double oneStep = seconds([&] {
      removeTopLevelRows(movies, selected);
      QApplication::processEvents();
    });
    std::printf("%-10s %12.3f %12.3f %8.1f   (%zu rows: one at a time, in one step, ratio)\n", "列表移除", oneByOne,
                oneStep, oneByOne / oneStep, selected.size());
  }

  if (!boxes.calls().empty()) std::printf("\n%zu failure box(es): %s\n", boxes.calls().size(), boxes.calls()[0].text.c_str());
  std::printf("\nevery action under 3 s for %d rows: %s\n", rows, underGoal ? "yes" : "no");
  return boxes.calls().empty() ? 0 : 1;
}

// The recommendation and ban actions of the library list over N selected movies (all of
// a library of N rows), each as the menu runs it: one open, one transaction, the list's
// cells written. Beside each, the same change run plainly on the file as a sqlite3 shell
// would (one UPDATE over the movNo 1 rows in one transaction), and the ratio of the two.
// Last, the ban over every other movie, where no two selected ids follow each other.
#include <sqlite3.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "console/library_views.h"
#include "console/record_actions.h"
#include "platform/core/paths.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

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

int main(int argc, char** argv) {
  int rows = 100000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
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

  if (!boxes.calls().empty()) std::printf("\n%zu failure box(es): %s\n", boxes.calls().size(), boxes.calls()[0].text.c_str());
  std::printf("\nevery action under 3 s for %d rows: %s\n", rows, underGoal ? "yes" : "no");
  return boxes.calls().empty() ? 0 : 1;
}

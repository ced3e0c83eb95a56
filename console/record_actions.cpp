#include "console/record_actions.h"

#include <QSignalBlocker>
#include <QTreeWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "console/library_views.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/list_view.h"

namespace console {

namespace {

using platform::db::Connection;
using platform::db::Params;

namespace fs = std::filesystem;

using platform::u;

// The id of a library row: column 0 read back as an integer ("000042" is 42).
std::int64_t rowId(QTreeWidgetItem* item) { return platform::toInt(u(item->text(0))); }

// One open and one transaction for the whole action: runs step(db, item) for each item
// (a row index, a run of ids) and keeps the changes only when every step and the commit
// succeeded. A failure changes nothing and says so; true when the changes were kept.
template <class Items, class Step>
bool inOneTransaction(const Items& items, Step step) {
  if (items.empty()) return false;
  auto db = openLibraryDatabase();
  if (!db || !db->isOpen()) {
    tellNothingStored(kLibraryNotReachedText);
    return false;
  }
  bool ok = false;
  {
    platform::db::Transaction transaction(*db);
    ok = transaction.open();
    for (auto item = items.begin(); ok && item != items.end(); ++item) ok = step(*db, *item);
    ok = ok && transaction.commit();
  }
  closeDatabase(db);
  if (!ok) tellNothingStored(kRecordActionFailedText);
  return ok;
}

enum class IdColumn { Recommend, Ban };

// The ids of the rows as runs of consecutive ids: one statement per run, not per row.
std::vector<std::pair<std::int64_t, std::int64_t>> idRuns(QTreeWidget* list, const std::vector<int>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (int r : rows) ids.push_back(rowId(list->topLevelItem(r)));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (std::int64_t id : ids) {
    if (!runs.empty() && runs.back().second + 1 == id)
      runs.back().second = id;
    else
      runs.emplace_back(id, id);
  }
  return runs;
}

bool updateSelectedById(QTreeWidget* list, const std::vector<int>& rows, IdColumn column, std::int64_t value) {
  // "+movNo": the id range goes by the key, not by the movNo index that every movie shares.
  return inOneTransaction(idRuns(list, rows), [&](Connection& db, const std::pair<std::int64_t, std::int64_t>& run) {
    const Params params{value, run.first, run.second};
    return (column == IdColumn::Recommend
                ? db.exec("UPDATE movlist SET movTJ = ? WHERE MovId BETWEEN ? AND ? AND +movNo = 1", params)
                : db.exec("UPDATE movlist SET notAotoDel = ? WHERE MovId BETWEEN ? AND ? AND +movNo = 1", params)) >= 0;
  });
}

// One cell of many rows, then one repaint: a change notice per cell makes the view
// measure every row above it each time, which grows with the square of the rows. A
// one-line text cell changes no row's height, so the view needs only to repaint.
void setColumnText(QTreeWidget* list, const std::vector<int>& rows, int column, const QString& text) {
  if (rows.empty()) return;
  {
    const QSignalBlocker quiet(list->model());
    for (int r : rows) list->topLevelItem(r)->setText(column, text);
  }
  list->viewport()->update();
}

void setSelectedBan(QTreeWidget* list, std::int64_t value) {
  updateSelectedById(list, selectedRowIndexes(list), IdColumn::Ban, value);
}

// A stored movie path split into its drive letter and the names below Movie.
struct SplitPath {
  char drive = 0;
  std::vector<std::string> names;
};

// "Movie" in any letter case, as the system's file names compare.
bool isMovieFolderName(std::string_view name) {
  return platform::asciiLower(name) == "movie";
}

std::optional<SplitPath> splitMoviePath(std::string_view s) {
  if (s.size() < 3) return std::nullopt;
  char letter = s[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z' || s[1] != ':' || (s[2] != '\\' && s[2] != '/')) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 3;
  for (;;) {
    const std::size_t sep = s.find_first_of("\\/", start);
    names.emplace_back(s.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (names.size() < 2 || !isMovieFolderName(names[0])) return std::nullopt;
  for (const auto& n : names)
    if (!platform::isSafeExistingName(n)) return std::nullopt;
  names.erase(names.begin());
  return SplitPath{letter, std::move(names)};
}

// The filepath values of every movlist row of the title.
std::vector<std::string> filePathsOfTitle(Connection& db, const std::string& title) {
  std::vector<std::string> paths;
  auto rs = db.query("SELECT filePath FROM movlist WHERE movName = ?", {title});
  if (!rs) return paths;
  for (; !rs->eof(); rs->next()) paths.push_back(rs->text(0));
  return paths;
}

// Deletes the titles of the selected rows, bottom-most first, in one transaction; the
// files go (and the list rows) only once the records are gone.
void deleteSelectedTitles(QTreeWidget* list, bool withFiles) {
  if (!list) return;
  std::vector<int> rows = selectedRowIndexes(list);
  std::reverse(rows.begin(), rows.end());
  std::vector<std::string> files;
  const bool kept = inOneTransaction(rows, [&](Connection& db, int r) {
    const std::string title = u(list->topLevelItem(r)->text(1));
    if (withFiles)
      for (auto& f : filePathsOfTitle(db, title)) files.push_back(std::move(f));
    return db.exec("DELETE FROM movlist WHERE movName = ?", {title}) >= 0;
  });
  if (!kept) return;
  for (const auto& f : files) deleteMovieFile(f);
  removeTopLevelRows(list, std::move(rows));
}

}  // namespace

void setSelectedRecommendLevel(QTreeWidget* list, std::int64_t level) {
  const std::vector<int> rows = selectedRowIndexes(list);
  if (!updateSelectedById(list, rows, IdColumn::Recommend, level)) return;
  setColumnText(list, rows, kRecommendColumnIndex, recommendCell(level));
}

void onRecommendHomeMenuSelected(QTreeWidget* list) { setSelectedRecommendLevel(list, kRecommendHome); }
void onRecommendColumnMenuSelected(QTreeWidget* list) { setSelectedRecommendLevel(list, kRecommendColumn); }
void onRecommendBigPictureMenuSelected(QTreeWidget* list) { setSelectedRecommendLevel(list, kRecommendBigPicture); }
void onRecommendTodayMenuSelected(QTreeWidget* list) { setSelectedRecommendLevel(list, kRecommendToday); }
void onCancelRecommendMenuSelected(QTreeWidget* list) { setSelectedRecommendLevel(list, kRecommendNone); }

void onSetBanDeleteMenuSelected(QTreeWidget* list) { setSelectedBan(list, 1); }
void onLiftBanDeleteMenuSelected(QTreeWidget* list) { setSelectedBan(list, 0); }

void onLiftMovieBanDeleteMenuSelected(QTreeWidget* list) {
  // Only rows that the ban view itself listed name banned titles.
  if (communityListView(list) != kBanViewItem) return;
  std::vector<int> rows = selectedRowIndexes(list);
  std::reverse(rows.begin(), rows.end());
  const bool kept = inOneTransaction(rows, [&](Connection& db, int r) {
    const std::string title = u(list->topLevelItem(r)->text(1));
    return db.exec("UPDATE movlist SET notAotoDel = 0 WHERE movNo = 1 AND movName = ?", {title}) >= 0;
  });
  if (!kept) return;
  removeTopLevelRows(list, std::move(rows));
}

void onDeleteRecordMenuSelected(QTreeWidget* list) { deleteSelectedTitles(list, false); }
void onPhysicalDeleteMenuSelected(QTreeWidget* list) { deleteSelectedTitles(list, true); }

std::optional<fs::path> movieFileLocation(std::string_view filePath) {
  const auto split = splitMoviePath(filePath);
  if (!split) return std::nullopt;
  return platform::nativePath(filePath);
}

MovieFileRemoval removeMovieFile(std::string_view filePath) {
  const auto split = splitMoviePath(filePath);
  if (!split) return {FileRemoval::Refused, 0};
  // The drive and its Movie folder may be links (a mounted disk); nothing below them is
  // followed. Each name is found as Windows finds it, without regard to ASCII case.
  const auto root = platform::nativePath(std::string(1, split->drive) + ":\\Movie");
  if (!root) return {FileRemoval::Refused, 0};
  return platform::removeFileBelow(*root, split->names);
}

bool deleteMovieFile(std::string_view filePath) { return removeMovieFile(filePath).outcome == FileRemoval::Deleted; }

}  // namespace console

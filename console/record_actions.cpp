#include "console/record_actions.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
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
// (a row index, a run of ids, a title) and keeps the changes only when every step and
// the commit succeeded. A failure changes nothing and says so (a damaged file as such);
// true when the changes were kept.
template <class Work>
bool inOneTransactionDo(Work work) {
  auto db = openLibraryDatabase();
  if (!db || !db->isOpen()) {
    tellNothingStored(libraryFileDamaged() ? kRecordActionDamagedText : kLibraryNotReachedText);
    return false;
  }
  bool ok = false;
  {
    platform::db::Transaction transaction(*db);
    ok = transaction.open() && work(*db) && transaction.commit();
  }
  const bool damaged = db->damaged();
  closeDatabase(db);
  if (!ok) tellNothingStored(damaged ? kRecordActionDamagedText : kRecordActionFailedText);
  return ok;
}
template <class Items, class Step>
bool inOneTransaction(const Items& items, Step step) {
  if (items.empty()) return false;
  return inOneTransactionDo([&](Connection& db) {
    for (const auto& item : items)
      if (!step(db, item)) return false;
    return true;
  });
}

enum class IdColumn { Recommend, Ban };

// The ids of the rows, each once, ascending.
std::vector<std::int64_t> chosenIds(QTreeWidget* list, const std::vector<int>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (int r : rows) ids.push_back(rowId(list->topLevelItem(r)));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The ids of the rows as runs of consecutive ids: one statement per run, not per row.
std::vector<std::pair<std::int64_t, std::int64_t>> idRuns(QTreeWidget* list, const std::vector<int>& rows) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (std::int64_t id : chosenIds(list, rows)) {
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

// Files of 物理删除 not yet deleted, over every list.
std::atomic<long> filesPending{0};

constexpr const char* kRemovalsName = "vodMovieFileRemovals";

// The files of 物理删除, deleted on a worker in the order given while the window goes on;
// the status bar shows how far it got, then the list's count again. One per list, made
// with its first 物理删除. When the list goes it first deletes the files it was given:
// their records are gone already, so nothing else would find them.
class MovieFileRemovals : public QObject {
 public:
  explicit MovieFileRemovals(QTreeWidget* list) : QObject(list), list_(list) { setObjectName(kRemovalsName); }
  ~MovieFileRemovals() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  static MovieFileRemovals& of(QTreeWidget* list) {
    if (auto* found = list->findChild<QObject*>(kRemovalsName, Qt::FindDirectChildrenOnly))
      return *static_cast<MovieFileRemovals*>(found);
    return *new MovieFileRemovals(list);
  }

  void add(std::vector<std::string> files, QStatusBar* status) {
    if (files.empty()) return;
    status_ = status;
    std::lock_guard lock(mutex_);
    total_ += files.size();
    filesPending += static_cast<long>(files.size());
    for (auto& f : files) queue_.push_back(std::move(f));
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

 private:
  void run() {
    using clock = std::chrono::steady_clock;
    auto lastReport = clock::now();
    for (;;) {
      std::string file;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        file = std::move(queue_.front());
        queue_.pop_front();
      }
      deleteMovieFile(file);
      std::size_t done = 0, total = 0;
      {
        std::lock_guard lock(mutex_);
        done = ++done_;
        total = total_;
        if (done == total) done_ = total_ = 0;
      }
      // A few reports a second: each is a repaint of the status bar on the window's thread.
      const auto now = clock::now();
      if (done == total || now - lastReport >= std::chrono::milliseconds(100)) {
        lastReport = now;
        QMetaObject::invokeMethod(this, [this, done, total] { showProgress(done, total); }, Qt::QueuedConnection);
      }
      --filesPending;
    }
  }

  void showProgress(std::size_t done, std::size_t total) {
    if (!status_) return;
    if (done < total)
      status_->showMessage(QString::fromUtf8(kRemovingFilesStatus).arg(done).arg(total));
    else
      writeMovieCount(list_, status_);
  }

  QTreeWidget* list_;
  QPointer<QStatusBar> status_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::size_t done_ = 0, total_ = 0;
  bool closing_ = false;
  std::thread worker_;
};

void removeMovieFilesLater(QTreeWidget* list, QStatusBar* status, std::vector<std::string> files) {
  MovieFileRemovals::of(list).add(std::move(files), status);
}

// The rows of the titles that a deletion removes: their ids and, for 物理删除, their paths.
struct TitleRows {
  std::vector<std::int64_t> ids;
  std::vector<std::string> paths;
};

// Reads the rows of the titles of the chosen rows: the title of a chosen id is its row's
// movName, and the title's rows are those holding exactly that name. The column compares
// without letter case, so a name differing only in case (another title the list shows
// on its own) is passed over here. Many ids against the library's rows are found in one
// pass over the table; a few by one lookup each. A lookup costs as much as reading a few
// dozen rows in the table's order, so 50,000 titles of 100,000 take a second by lookups
// and a tenth of one by the pass. False when a read failed or broke off.
bool readRowsOfTitles(Connection& db, const std::vector<std::int64_t>& chosen, bool withPaths, TitleRows& out) {
  auto count = db.query("SELECT count(*) FROM movlist");
  if (!count || count->eof()) return false;
  const std::int64_t libraryRows = count->integer(0);
  count.reset();
  constexpr std::int64_t kLookupCostInRows = 16;
  if (static_cast<std::int64_t>(chosen.size()) * kLookupCostInRows >= libraryRows) {
    struct Read {
      std::int64_t id;
      std::string name;
      std::string path;
    };
    std::vector<Read> rows;
    std::unordered_set<std::string> titles;
    auto rs = db.query("SELECT MovId, movName, filePath FROM movlist");
    if (!rs) return false;
    for (; !rs->eof(); rs->next()) {
      if (rs->isNull(1)) continue;
      Read r{rs->integer(0), rs->text(1), withPaths ? rs->text(2) : std::string()};
      if (std::binary_search(chosen.begin(), chosen.end(), r.id)) titles.insert(r.name);
      rows.push_back(std::move(r));
    }
    if (rs->failed()) return false;
    for (Read& r : rows) {
      if (!titles.count(r.name)) continue;
      out.ids.push_back(r.id);
      if (withPaths) out.paths.push_back(std::move(r.path));
    }
    return true;
  }
  std::unordered_set<std::string> done;
  for (std::int64_t id : chosen) {
    auto named = db.query("SELECT movName FROM movlist WHERE MovId = ?", {id});
    if (!named || named->failed()) return false;
    if (named->eof() || named->isNull(0)) continue;  // gone meanwhile
    const std::string title = named->text(0);
    named.reset();
    if (!done.insert(title).second) continue;
    auto rs = db.query("SELECT MovId, movName, filePath FROM movlist WHERE movName = ?", {title});
    if (!rs) return false;
    for (; !rs->eof(); rs->next()) {
      if (rs->text(1) != title) continue;
      out.ids.push_back(rs->integer(0));
      if (withPaths) out.paths.push_back(rs->text(2));
    }
    if (rs->failed()) return false;
  }
  return true;
}

// Deletes rows by their ids, in runs of consecutive ids in the table's order: one
// statement per run, each walking the table forward.
bool deleteRowsById(Connection& db, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t last = i;
    while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
    if (db.exec("DELETE FROM movlist WHERE MovId BETWEEN ? AND ?", {ids[i], ids[last]}) < 0) return false;
    i = last + 1;
  }
  return true;
}

// Deletes every row of the titles of the selected rows in one transaction; the list rows
// go (and the files, on a worker) only once the records are gone.
void deleteSelectedTitles(QTreeWidget* list, QStatusBar* status, bool withFiles) {
  if (!list) return;
  std::vector<int> rows = selectedRowIndexes(list);
  if (rows.empty()) return;
  const std::vector<std::int64_t> chosen = chosenIds(list, rows);
  TitleRows doomed;
  const bool kept = inOneTransactionDo([&](Connection& db) {
    // Every page that the deletions touch stays in memory until the commit: a small cache
    // writes pages out and reads them again, halfway through.
    keepPagesInMemory(db);
    return readRowsOfTitles(db, chosen, withFiles, doomed) && deleteRowsById(db, doomed.ids);
  });
  if (!kept) return;
  // Another row listing a deleted record (a title listed twice) goes with the chosen ones.
  std::vector<std::int64_t> gone = doomed.ids;
  std::sort(gone.begin(), gone.end());
  for (int r = 0, n = list->topLevelItemCount(); r < n; ++r)
    if (std::binary_search(gone.begin(), gone.end(), rowId(list->topLevelItem(r)))) rows.push_back(r);
  removeTopLevelRows(list, std::move(rows));
  writeMovieCount(list, status);
  if (withFiles) removeMovieFilesLater(list, status, std::move(doomed.paths));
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
  // By the row's id (column 0): a title differing only in letter case is listed apart.
  const bool kept = inOneTransaction(rows, [&](Connection& db, int r) {
    return db.exec("UPDATE movlist SET notAotoDel = 0 WHERE MovId = ? AND movNo = 1", {rowId(list->topLevelItem(r))}) >= 0;
  });
  if (!kept) return;
  removeTopLevelRows(list, std::move(rows));
}

void onDeleteRecordMenuSelected(QTreeWidget* list, QStatusBar* status) { deleteSelectedTitles(list, status, false); }
void onPhysicalDeleteMenuSelected(QTreeWidget* list, QStatusBar* status) { deleteSelectedTitles(list, status, true); }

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

bool movieFileRemovalsPending() { return filesPending.load() > 0; }

bool waitForMovieFileRemovals(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (movieFileRemovalsPending() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QCoreApplication::processEvents();  // the last report
  return !movieFileRemovalsPending();
}

}  // namespace console

#include "intake/download_tasks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "intake/downloader/task_name.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/ordered_worker.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/ui/tray.h"
#include "platform/ui/hand_off.h"

namespace intake {
namespace {

// The mark as last set by us or seen by onDownloadingItemChanged.
constexpr int kLaunchedRole = Qt::UserRole + 71;

std::string cellText(const QTreeWidgetItem* row, int column) {
  return row ? row->text(column).toStdString() : std::string();
}

bool tickRunning = false;

// Events that ran inside the tick stopped global downloading or began the exit: the
// stop has ended the copies and unticked the rows, so the tick starts nothing more.
bool tickMustEnd() { return !downloadRunning || downloaderStartsRefused(); }

// The temporary download folder of the start-downloads timer, created when missing.
std::optional<std::filesystem::path> timerDownloadFolder(const std::string& text) {
  auto dir = platform::nativePath(text);
  // A folder on a drive that does not exist cannot be made (the drive is not made either).
  const bool driveMissing = text.size() >= 2 && text[1] == ':' && !platform::driveExists(text[0]);
  if (dir && !driveMissing) {
    std::error_code ec;
    if (!std::filesystem::exists(*dir, ec)) {
      std::filesystem::create_directories(dir->parent_path(), ec);
      if (platform::makeFolder(*dir, 0700) != 0)
        logDownloadLine("临时下载目录无法创建: " + platform::pathText(*dir));
    }
  }
  return usableDownloadFolder(text);
}

// The copies' worker; never destroyed (see OrderedWorker).
platform::OrderedWorker& copyWorker() {
  static auto* worker = new platform::OrderedWorker;
  return *worker;
}

// One job on the copies' worker, and who waits for it.
struct CopyJob {
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  QObject* waiter = nullptr;  // on the waiting thread, while it waits
};

// Runs `work` on the copies' worker, one job at a time in the order asked, and waits for
// it; the window's thread serves its events meanwhile. False when `cutShort` came true
// first (the job still runs).
bool runOnCopyWorker(std::function<void()> work, const std::function<bool()>& cutShort) {
  auto job = std::make_shared<CopyJob>();
  QObject waiter;
  job->waiter = &waiter;
  copyWorker().post([job, work = std::move(work)] {
    work();
    std::lock_guard lock(job->m);
    job->finished = true;
    job->done.notify_all();
    if (job->waiter) platform::postTo(job->waiter, [] {});  // wakes the wait
  });
  auto finished = [&] {
    std::lock_guard lock(job->m);
    return job->finished;
  };
  if (QCoreApplication::instance()) {
    while (!finished() && !cutShort())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  } else {
    std::unique_lock lock(job->m);
    job->done.wait(lock, [&] { return job->finished; });
  }
  std::lock_guard lock(job->m);
  job->waiter = nullptr;
  return job->finished;
}

// Makes or checks the row's copy (prepareDownloaderCopy) on the copies' worker. Nothing
// when `cutShort` came true first (the copy is still made).
std::optional<CopyState> prepareCopyOffThisThread(const std::optional<std::filesystem::path>& folder,
                                                 const std::string& name, const std::function<bool()>& cutShort) {
  if (!folder) return CopyState::Failed;
  auto state = std::make_shared<std::optional<CopyState>>();
  const bool done = runOnCopyWorker([state, folder = *folder, name] { *state = prepareDownloaderCopy(folder, name); },
                                    cutShort);
  if (!done) return std::nullopt;
  return *state;
}

// Starts the prepared copy on the copies' worker (its look at the process table and its
// spawn off the window's thread), unless `onlyWhenIdle` and a process of it runs; then
// lets pending window events run.
void startCopyOffThisThread(const std::string& folderText, const std::string& name, bool onlyWhenIdle) {
  runOnCopyWorker(
      [folderText, name, onlyWhenIdle] {
        if (!onlyWhenIdle || !isProcessRunning(name)) startPreparedDownloaderCopy(folderText, name);
      },
      [] { return false; });
  letEventsRun();
}

// The row, when events that ran meanwhile have left it in the list under that copy name.
QTreeWidgetItem* stillListed(QTreeWidget* list, QTreeWidgetItem* row, const std::string& name) {
  const int index = list->indexOfTopLevelItem(row);  // compares the pointer only
  return index >= 0 && cellText(row, kDownloadCopyColumn) == name ? row : nullptr;
}

// Events that ran while the copy started may have stopped the downloads (`mustEnd`), begun
// the exit, unticked or removed the row: their end of the copy came before its start, so
// it is ended now. True when the copy stays.
bool startedCopyStays(QTreeWidget* list, QTreeWidgetItem* row, const std::string& name,
                      const std::function<bool()>& mustEnd = tickMustEnd) {
  if (!mustEnd() && stillListed(list, row, name) && isLaunched(row)) return true;
  endProcessByName(name);
  return false;
}

// One reading of the process table on the copies' worker while one lives: the scope is
// made and ended by jobs of that worker, so the jobs posted between share its reading.
class WorkerTableScope {
 public:
  WorkerTableScope() {
    copyWorker().post([] { scope() = std::make_unique<platform::ProcessTableScope>(); });
  }
  ~WorkerTableScope() {
    copyWorker().post([] { scope().reset(); });
  }
  WorkerTableScope(const WorkerTableScope&) = delete;
  WorkerTableScope& operator=(const WorkerTableScope&) = delete;

 private:
  // The worker's only. Never destroyed: the exit's static destructors run on another
  // thread while the worker may still be ending a scope.
  static std::unique_ptr<platform::ProcessTableScope>& scope() {
    static auto* s = new std::unique_ptr<platform::ProcessTableScope>;
    return *s;
  }
};


}  // namespace

bool waitForCopyWork(std::chrono::milliseconds limit) { return copyWorker().waitForJobs(limit); }

bool isLaunched(const QTreeWidgetItem* row) { return row && row->checkState(0) == Qt::Checked; }

void setLaunchedMark(QTreeWidgetItem* row, bool ticked) {
  if (!row) return;
  // The list's itemChanged stays quiet; its view still repaints.
  QSignalBlocker quiet(row->treeWidget());
  row->setData(0, kLaunchedRole, ticked);
  row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

void letEventsRun() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void waitWithEvents(int ms) {
  if (QCoreApplication::instance() && platform::systemClockInUse()) {
    // An event loop until a timer ends it: each event runs as it comes, none waits for
    // a sleep to end.
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
    loop.exec();
    return;
  }
  auto& clock = platform::currentClock();
  const std::int64_t end = clock.monotonicMs() + ms;
  while (true) {
    letEventsRun();
    std::int64_t now = clock.monotonicMs();
    if (now >= end) break;
    clock.sleepFor(std::min<std::int64_t>(10, end - now));
  }
}

void onStartDownloadsTimer(QTreeWidget* waitingList, QTreeWidget* downloadingList) {
  if (tickRunning || !waitingList || !downloadingList || tickMustEnd()) return;
  tickRunning = true;
  struct Done {
    ~Done() { tickRunning = false; }
  } done;
  // One reading of the process table for the whole tick, on the copies' worker, where
  // the tick's copies start; what they start is written into it.
  const WorkerTableScope processTable;
  // The rows this tick has launched or looked at: when nothing moves, the last row is
  // the same at every free slot, and it is not made, read or asked about again.
  std::set<std::pair<const QTreeWidgetItem*, std::string>> handled;

  const std::int64_t slotCount = readNumber(keys::同时下载数);
  const std::string tmpText = readSetting(keys::临时下载目录);
  if (tmpText.empty()) return;  // no cache folder set: nowhere to download to
  const auto folder = timerDownloadFolder(tmpText);

  // The rows already queued within the slots. Each is ticked and started once its copy
  // is there.
  for (int i = 0; i < downloadingList->topLevelItemCount() && i < slotCount; ++i) {
    QTreeWidgetItem* row = downloadingList->topLevelItem(i);
    if (isLaunched(row)) continue;
    const std::string name = cellText(row, kDownloadCopyColumn);
    handled.insert({row, name});
    const std::optional<CopyState> copy = prepareCopyOffThisThread(folder, name, tickMustEnd);
    if (tickMustEnd()) return;
    // Rows may have left the list meanwhile: the loop goes on after this row, or where it was.
    if (!stillListed(downloadingList, row, name)) {
      --i;
      continue;
    }
    i = downloadingList->indexOfTopLevelItem(row);
    setLaunchedMark(row, true);
    if (*copy != CopyState::Failed) {
      startCopyOffThisThread(tmpText, name, false);
      if (!startedCopyStays(downloadingList, row, name)) {
        if (tickMustEnd()) return;
        if (!stillListed(downloadingList, row, name)) --i;  // gone: go on where it was
        continue;
      }
    }
    if (tickMustEnd()) return;
  }

  // The free slots, from the head of the waiting queue.
  const std::int64_t freeSlots = slotCount - downloadingList->topLevelItemCount();
  for (std::int64_t k = 0; k < freeSlots; ++k) {
    if (!cellText(waitingList->topLevelItem(0), 0).empty()) {
      onWaitingToDownloadingClicked(waitingList, downloadingList);
      letEventsRun();
      if (tickMustEnd()) return;
    } else if (!cellText(waitingList->topLevelItem(1), 0).empty()) {
      delete waitingList->takeTopLevelItem(0);  // a head without a title leaves the list only
    }
    waitWithEvents(100);
    if (tickMustEnd()) return;

    const int count = downloadingList->topLevelItemCount();
    if (count == 0) continue;
    // A mover pass ends the copies of the rows it finishes before it removes them; the
    // last row started again meanwhile would download its file anew with no row left.
    // A row appended now stays unticked and is launched by a later tick.
    if (moverBusy) continue;
    QTreeWidgetItem* last = downloadingList->topLevelItem(count - 1);
    const std::string name = cellText(last, kDownloadCopyColumn);
    const bool seen = !handled.insert({last, name}).second;
    if (seen && isLaunched(last)) continue;
    const std::optional<CopyState> copy = prepareCopyOffThisThread(folder, name, tickMustEnd);
    if (tickMustEnd()) return;
    if (moverBusy || !stillListed(downloadingList, last, name)) continue;
    setLaunchedMark(last, true);
    if (*copy == CopyState::Failed) continue;
    startCopyOffThisThread(tmpText, name, *copy != CopyState::Made);
    startedCopyStays(downloadingList, last, name);
    if (tickMustEnd()) return;
  }
}

void onDownloadingCheckToggled(QTreeWidget* downloadingList, int rowIndex, bool ticked) {
  if (!downloadingList) return;
  const std::string name = cellText(downloadingList->topLevelItem(rowIndex), kDownloadCopyColumn);
  if (!parseCopyName(name)) {
    logDownloadLine("下载器副本名不合规: " + name);
    return;
  }
  if (ticked) {
    const std::string tmpText = readSetting(keys::临时下载目录);
    QTreeWidgetItem* row = downloadingList->topLevelItem(rowIndex);
    const std::optional<CopyState> copy =
        prepareCopyOffThisThread(usableDownloadFolder(tmpText), name, downloaderStartsRefused);
    // Unticked or taken away while the copy was made: nothing starts.
    if (!copy || *copy == CopyState::Failed || !stillListed(downloadingList, row, name) || !isLaunched(row)) return;
    startCopyOffThisThread(tmpText, name, false);
    startedCopyStays(downloadingList, row, name, downloaderStartsRefused);
    return;
  }
  endProcessByName(name);
  letEventsRun();
  platform::refreshTrayIcons();
  waitWithEvents(100);
  platform::refreshTrayIcons();
}

void onDownloadingItemChanged(QTreeWidget* downloadingList, QTreeWidgetItem* item, int column) {
  if (!downloadingList || !item || column != 0) return;
  const bool ticked = item->checkState(0) == Qt::Checked;
  if (item->data(0, kLaunchedRole).toBool() == ticked) return;
  {
    QSignalBlocker quiet(downloadingList);
    item->setData(0, kLaunchedRole, ticked);
  }
  onDownloadingCheckToggled(downloadingList, downloadingList->indexOfTopLevelItem(item), ticked);
}

}  // namespace intake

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

// One copy made or checked on the copies' worker, and who waits for it.
struct CopyJob {
  std::mutex m;
  std::condition_variable done;
  std::optional<CopyState> state;
  QObject* waiter = nullptr;  // on the waiting thread, while it waits
};

// Makes or checks the row's copy (prepareDownloaderCopy) on the copies' worker, one copy
// at a time in the order asked, and waits for it; the window's thread serves its events
// meanwhile. Nothing when `cutShort` came true first (the copy is still made).
std::optional<CopyState> prepareCopyOffThisThread(const std::optional<std::filesystem::path>& folder,
                                                 const std::string& name, const std::function<bool()>& cutShort) {
  if (!folder) return CopyState::Failed;
  auto job = std::make_shared<CopyJob>();
  QObject waiter;
  job->waiter = &waiter;
  copyWorker().post([job, folder = *folder, name] {
    const CopyState state = prepareDownloaderCopy(folder, name);
    std::lock_guard lock(job->m);
    job->state = state;
    job->done.notify_all();
    if (job->waiter) platform::postTo(job->waiter, [] {});  // wakes the wait
  });
  auto finished = [&] {
    std::lock_guard lock(job->m);
    return job->state.has_value();
  };
  if (QCoreApplication::instance()) {
    while (!finished() && !cutShort())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  } else {
    std::unique_lock lock(job->m);
    job->done.wait(lock, [&] { return job->state.has_value(); });
  }
  std::lock_guard lock(job->m);
  job->waiter = nullptr;
  return job->state;
}

// The row, when events that ran meanwhile have left it in the list under that copy name.
QTreeWidgetItem* stillListed(QTreeWidget* list, QTreeWidgetItem* row, const std::string& name) {
  const int index = list->indexOfTopLevelItem(row);  // compares the pointer only
  return index >= 0 && cellText(row, kDownloadCopyColumn) == name ? row : nullptr;
}

}  // namespace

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
  // One reading of the process table for the whole tick; what the tick starts itself
  // is written into it.
  const platform::ProcessTableScope processTable;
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
    if (*copy != CopyState::Failed) startPreparedDownloaderCopy(tmpText, name);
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
    if (*copy == CopyState::Made || !isProcessRunning(name)) startPreparedDownloaderCopy(tmpText, name);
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
    startPreparedDownloaderCopy(tmpText, name);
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

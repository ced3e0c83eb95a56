#include "intake/download_tasks.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "intake/downloader/task_name.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/ui/tray.h"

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

// Makes or checks the row's copy. True when it may be started.
bool copyReady(const std::optional<std::filesystem::path>& folder, const std::string& name, bool* made = nullptr) {
  if (!folder) return false;
  CopyState s = prepareDownloaderCopy(*folder, name);
  if (made) *made = s == CopyState::Made;
  return s != CopyState::Failed;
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

  // The rows already queued within the slots.
  for (int i = 0; i < downloadingList->topLevelItemCount() && i < slotCount; ++i) {
    QTreeWidgetItem* row = downloadingList->topLevelItem(i);
    if (isLaunched(row)) continue;
    setLaunchedMark(row, true);
    const std::string name = cellText(row, kDownloadCopyColumn);
    handled.insert({row, name});
    if (copyReady(folder, name)) startDownloaderCopy(tmpText, name);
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
    setLaunchedMark(last, true);
    bool made = false;
    if (!copyReady(folder, name, &made)) continue;
    if (made || !isProcessRunning(name)) startDownloaderCopy(tmpText, name);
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
    if (!copyReady(usableDownloadFolder(tmpText), name)) return;
    startDownloaderCopy(tmpText, name);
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

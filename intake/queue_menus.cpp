/*
 * Runs the context-menu actions of the waiting and downloading queue lists and of the download
 * record box. Each action first checks for a selected row or asks for confirmation. It then
 * changes the list rows and the matching rows of the dengdai or zhengzaixiazai table, on a queue
 * connection opened for that one action and closed when it ends. When the queue does not open, the
 * lists still change and only the table step is skipped. Deleting downloading rows is refused
 * while global downloading runs; otherwise it ends each row's downloader copy and removes its
 * files from the temporary download folder.
 */
#include "intake/queue_menus.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPoint>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <optional>
#include <string>

#include "intake/download_tasks.h"
#include "intake/downloader/task_name.h"
#include "intake/mover.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/timers.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/ui/tray.h"
#include "platform/ui/qt_text.h"

namespace fs = std::filesystem;

namespace intake {
namespace {

using platform::q;

// Message boxes are parented to the widget's top-level window; a null widget gives a box without a
// parent.
QWidget* boxParent(QWidget* w) { return w ? w->window() : nullptr; }

void notice(QWidget* w, std::string_view text) {
  platform::messageBoxes().information(q(kNoticeTitle), q(text), boxParent(w));
}

bool confirm(QWidget* w, std::string_view text) {
  return platform::messageBoxes().askOkCancel(q(kNoticeTitle), q(text), boxParent(w));
}

std::string cellText(const QTreeWidgetItem* row, int column) { return row->text(column).toStdString(); }

void redraw(QTreeWidget* list) { list->viewport()->update(); }

// The queue database for one action; null when it does not open.
std::unique_ptr<platform::db::Connection> openQueue() {
  auto queue = openQueueDatabase();
  if (queue && !queue->isOpen()) closeDatabase(queue);
  return queue;
}

// The temporary download folder of the setting; none when the text names no folder.
std::optional<fs::path> downloadFolder() {
  return platform::nativePath(readSetting(keys::临时下载目录));
}

// Ends a downloading row's copy and deletes the copy and the partial file, each only
// under a name of the form the downloader uses.
void discardTaskFiles(const std::optional<fs::path>& folder, const QTreeWidgetItem* row) {
  const std::string copyName = cellText(row, kDownloadCopyColumn);
  // The process is ended and the copy removed only when the cell parses as a copy name, so any
  // other cell text never names a process or a file to act on.
  const auto copy = parseCopyName(copyName);
  // A copy ticked by hand may run while global downloading is stopped; it would write
  // its partial file again.
  if (copy) endProcessByName(copyName);
  // Without a folder the copy is still ended, but no file is removed.
  if (!folder) return;
  if (copy) platform::removeFile(*folder / platform::u8path(copyName));
  // The partial file's name is derived from the parsed 临时文件 cell rather than taken from the cell's
  // text.
  if (const auto task = parseFinishedName(cellText(row, kDownloadFinishedColumn)))
    platform::removeFile(*folder / platform::u8path(task->partialName()));
}

}  // namespace

bool onWaitingListRightClicked(QTreeWidget* waitingList, QMenu* menu, const QPoint& at) {
  // The return tells the caller whether a menu was shown; nothing pops up without a selected row.
  if (!menu || selectedRows(waitingList).empty()) return false;
  menu->popup(at);
  return true;
}

bool onDownloadingListRightClicked(QTreeWidget* downloadingList, QMenu* menu, const QPoint& at) {
  if (!menu || selectedRows(downloadingList).empty()) return false;
  menu->popup(at);
  return true;
}

void onDownloadRecordBoxRightClicked(QMenu* menu, const QPoint& at) {
  if (menu) menu->popup(at);
}

void onBlockMovieMenuSelected(QTreeWidget* waitingList) {
  const auto rows = selectedRows(waitingList);
  if (rows.empty()) return;
  // Only the first selected row's title is blocked.
  const std::string title = cellText(rows.front(), 0);
  // Config.ini is GBK: a character outside it would be stored as "?" and the block
  // would never match.
  if (!platform::gbkHolds(title)) {
    notice(waitingList, kBlockTitleNotGbk);
    return;
  }

  auto queue = openQueue();
  // The delete is keyed on the title alone, so every queued row of that title goes, whatever its
  // file; the list loop below likewise matches column 0 only.
  if (queue) queue->exec("DELETE FROM dengdai WHERE a0 = ?", {title});
  closeDatabase(queue);

  const std::string keywords = readSetting(keys::过滤关键字);
  // An already listed title is not appended again; an empty setting becomes "|" followed by the
  // title.
  if (!platform::contains(keywords, title)) writeSetting(keys::过滤关键字, keywords + "|" + title);

  const QString qt = q(title);
  // Walking from the end keeps the indices of rows not yet visited valid after each take.
  for (int i = waitingList->topLevelItemCount() - 1; i >= 0; --i)
    if (waitingList->topLevelItem(i)->text(0) == qt) delete waitingList->takeTopLevelItem(i);
  redraw(waitingList);

  platform::messageBoxes().information(q(kBlockedTitle), q(title + std::string(kBlockedSuffix)),
                                       boxParent(waitingList));
}

void onDeleteAllQueuedMenuSelected(QTreeWidget* waitingList) {
  if (!waitingList || !confirm(waitingList, kConfirmDeleteAllQueued)) return;
  // The list is cleared even when the queue does not open.
  auto queue = openQueue();
  waitingList->clear();
  redraw(waitingList);
  if (queue) queue->exec("DELETE FROM dengdai");
  closeDatabase(queue);
}

void onDeleteSelectedQueuedMenuSelected(QTreeWidget* waitingList) {
  if (!waitingList) return;
  const auto rows = selectedRows(waitingList);
  if (rows.empty()) {
    notice(waitingList, kNoRowSelected);
    return;
  }
  auto queue = openQueue();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    QTreeWidgetItem* row = *it;
    // The table delete removes every row with this title and file, while only this one list row
    // goes.
    if (queue) deleteWaitingTableRows(*queue, cellText(row, 0), cellText(row, 1));
    delete waitingList->takeTopLevelItem(waitingList->indexOfTopLevelItem(row));
    redraw(waitingList);
  }
  closeDatabase(queue);
}

void onMoveToTopMenuSelected(QTreeWidget* waitingList) {
  if (!waitingList) return;
  const auto rows = selectedRows(waitingList);
  if (rows.empty()) {
    notice(waitingList, kNoRowSelected);
    return;
  }
  std::vector<QueueCells> moved;
  moved.reserve(rows.size());
  // Cells are copied before the rows are deleted, since deleting frees them. They are then
  // re-added at 0, 1, 2 …, keeping the order selectedRows returned. The table is untouched, so the
  // next start shows the table's order again.
  for (QTreeWidgetItem* row : rows) moved.push_back(rowCells(row));
  for (QTreeWidgetItem* row : rows) delete waitingList->takeTopLevelItem(waitingList->indexOfTopLevelItem(row));
  for (std::size_t i = 0; i < moved.size(); ++i) addWaitingRow(waitingList, moved[i], static_cast<int>(i));
  redraw(waitingList);
}

void onMoveToBottomMenuSelected(QTreeWidget* waitingList) {
  if (!waitingList) return;
  const auto rows = selectedRows(waitingList);
  if (rows.empty()) {
    notice(waitingList, kNoRowSelected);
    return;
  }
  // Only the first selected row moves. It is added at the end before the original is taken out, so
  // its cells are read from a live row.
  QTreeWidgetItem* first = rows.front();
  addWaitingRow(waitingList, rowCells(first));
  delete waitingList->takeTopLevelItem(waitingList->indexOfTopLevelItem(first));
  redraw(waitingList);
}

bool isGlobalDownloadRunning(const QTimer* startDownloadsTimer) {
  // Running means the start timer exists and has a nonzero period.
  return startDownloadsTimer && platform::timerPeriod(startDownloadsTimer) != 0;
}

void onDeleteAllDownloadsMenuSelected(QTreeWidget* downloadingList, const QTimer* startDownloadsTimer) {
  if (!downloadingList || !confirm(downloadingList, kConfirmDeleteAllDownloads)) return;
  if (isGlobalDownloadRunning(startDownloadsTimer)) {
    notice(downloadingList, kStopGlobalDownloadFirst);
    return;
  }
  waitWithEvents(kReleaseFilesWaitMs);
  const auto folder = downloadFolder();
  for (int i = downloadingList->topLevelItemCount() - 1; i >= 0; --i)
    discardTaskFiles(folder, downloadingList->topLevelItem(i));

  auto queue = openQueue();
  downloadingList->clear();
  redraw(downloadingList);
  if (queue) queue->exec("DELETE FROM zhengzaixiazai");
  closeDatabase(queue);
}

void onDeleteSelectedDownloadMenuSelected(QTreeWidget* downloadingList, const QTimer* startDownloadsTimer) {
  if (!downloadingList) return;
  if (isGlobalDownloadRunning(startDownloadsTimer)) {
    notice(downloadingList, kStopGlobalDownloadFirst);
    return;
  }
  const auto folder = downloadFolder();
  const auto rows = selectedRows(downloadingList);
  if (rows.empty()) {
    notice(downloadingList, kNoRowSelected);
    return;
  }
  QTreeWidgetItem* row = rows.front();
  auto queue = openQueue();
  // List removal comes last, because discardTaskFiles still reads this row's cells.
  if (queue) deleteDownloadingTableRows(*queue, cellText(row, 0), cellText(row, 1));
  closeDatabase(queue);
  discardTaskFiles(folder, row);
  platform::refreshTrayIcons();
  delete downloadingList->takeTopLevelItem(downloadingList->indexOfTopLevelItem(row));
  redraw(downloadingList);
}

void onClearDownloadRecordsMenuSelected(QPlainTextEdit* recordBox) {
  // The record file is removed even when there is no box.
  if (recordBox) recordBox->clear();
  removeDownloadRecordFile();
}

}  // namespace intake

/*
 * Sets up the waiting and downloading tree lists, fills them from the `dengdai` and
 * `zhengzaixiazai` tables, and changes those tables. Column i of a row is stored as a<i>, padded
 * to the table's count. A move takes the head of the waiting list into the downloading list: the
 * widgets change at once, while the table change is queued through `writeQueueLater` and runs in
 * one transaction. Deletes from the tables are queued the same way.
 */
#include "intake/queue_lists.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include "intake/crash_point.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/ui/qt_text.h"
#include "config/app_state.h"
#include "config/list_view.h"
#include "config/database.h"

namespace {

using platform::q;

void setUpList(QTreeWidget* list, const std::vector<std::string>& headers, const std::vector<int>& widths) {
  QStringList labels;
  for (const auto& h : headers) labels << q(h);
  setUpListView(list, labels, widths);
}

// Writes exactly `count` columns: missing cells become empty and extra cells are ignored.
void writeCells(QTreeWidgetItem* row, const QueueCells& cells, int count) {
  for (int i = 0; i < count; ++i)
    row->setText(i, i < static_cast<int>(cells.size()) ? q(cells[i]) : QString());
}

// Pads or cuts to `count` in the same way, so each insert binds one value per placeholder.
platform::db::Params cellParams(const QueueCells& cells, int count) {
  platform::db::Params p;
  p.reserve(count);
  for (int i = 0; i < count; ++i) p.emplace_back(i < static_cast<int>(cells.size()) ? cells[i] : std::string());
  return p;
}

}  // namespace

std::vector<std::string> waitingListHeaders() {
  // Twelve columns; the size, at index 7, moves to column 9 of a downloading row.
  return {"片名", "文件名", "集数", "类型", "地区", "连载", "年份", "大小(M)", "别名", "进程", "临时文件", "扩展名"};
}

std::vector<std::string> downloadingListHeaders() {
  // Sixteen columns: 7 done, 8 speed, 9 size, 10 percent, 11 stall, and 12 to 15 the waiting
  // list's last four.
  return {"片名", "文件名", "集数", "类型", "地区", "连载", "年份", "完成",
          "速度", "大小(MB)", "进度(%)", "监控", "别名", "进程", "临时文件", "扩展名"};
}

void setUpWaitingList(QTreeWidget* list) {
  setUpList(list, waitingListHeaders(), {160, 130, 50, 70, 50, 60, 50, 60, 90, 200, 130, 55});
  list->setIconSize(QSize(16, 16));
}

void setUpDownloadingList(QTreeWidget* list) {
  setUpList(list, downloadingListHeaders(),
            {160, 130, 50, 70, 50, 60, 50, 80, 80, 70, 70, 50, 90, 200, 130, 55});
}

QIcon waitingRowImage() {
  // Drawn once on first use and then shared by every waiting row.
  static const QIcon icon = [] {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2e, 0x7d, 0x32), 1.2));
    p.setBrush(QColor(0xc8, 0xe6, 0xc9));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.drawLine(QPointF(8, 4), QPointF(8, 8.5));
    p.drawLine(QPointF(8, 8.5), QPointF(11, 10));
    p.end();
    return QIcon(pm);
  }();
  return icon;
}

QTreeWidgetItem* addWaitingRow(QTreeWidget* waitingList, const QueueCells& cells, int index) {
  // The row is made whole before it enters the list, so that the list never holds
  // it half written.
  auto* row = new QTreeWidgetItem;
  row->setIcon(0, waitingRowImage());
  writeCells(row, cells, kWaitingColumnCount);
  const int count = waitingList->topLevelItemCount();
  // A negative or too-large index appends at the end.
  if (index < 0 || index > count) index = count;
  waitingList->insertTopLevelItem(index, row);
  return row;
}

QTreeWidgetItem* addDownloadingRow(QTreeWidget* downloadingList, const QueueCells& cells) {
  auto* row = new QTreeWidgetItem;
  // Each downloading row gets an unchecked box in column 0.
  row->setCheckState(0, Qt::Unchecked);
  writeCells(row, cells, kDownloadingColumnCount);
  downloadingList->addTopLevelItem(row);
  return row;
}

QueueCells rowCells(const QTreeWidgetItem* row) {
  QueueCells cells;
  if (!row) return cells;
  // Takes the owning list's column count when the row is in a list, otherwise the row's own.
  const int count = row->treeWidget() ? row->treeWidget()->columnCount() : row->columnCount();
  cells.reserve(count);
  for (int i = 0; i < count; ++i) cells.push_back(row->text(i).toStdString());
  return cells;
}

// All rows are read before any is added, so a failed read adds nothing. The list is not cleared
// first, so rows are appended to those already present.
bool loadDownloadingList(platform::db::Connection& queue, QTreeWidget* downloadingList) {
  // The table's own order is the order of insertion.
  auto rs = queue.query(
      "SELECT a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15 "
      "FROM zhengzaixiazai ORDER BY rowid");
  if (!rs) return false;
  std::vector<QueueCells> rows;
  for (; !rs->eof(); rs->next()) {
    QueueCells cells;
    for (int i = 0; i < kDownloadingColumnCount; ++i) cells.push_back(rs->text(i));
    rows.push_back(std::move(cells));
  }
  if (rs->failed()) return false;  // the rows broke off: none of them is the queue
  for (const auto& cells : rows) addDownloadingRow(downloadingList, cells);
  return true;
}

bool loadWaitingList(platform::db::Connection& queue, QTreeWidget* waitingList) {
  // Cleared before the query, so a failed query leaves the list empty.
  waitingList->clear();
  auto rs = queue.query(
      "SELECT a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11 FROM dengdai ORDER BY rowid");
  if (!rs) return false;
  std::vector<QueueCells> rows;
  for (; !rs->eof(); rs->next()) {
    QueueCells cells;
    for (int i = 0; i < kWaitingColumnCount; ++i) cells.push_back(rs->text(i));
    rows.push_back(std::move(cells));
  }
  if (rs->failed()) return false;
  // Updates are paused while adding, then the view repaints once.
  waitingList->setUpdatesEnabled(false);
  for (const auto& cells : rows) addWaitingRow(waitingList, cells);
  waitingList->setUpdatesEnabled(true);
  waitingList->viewport()->update();
  return true;
}

long long deleteWaitingTableRows(platform::db::Connection& queue, std::string_view a0, std::string_view a1) {
  // Removes every row with this a0 and a1 pair, so duplicates go together. Returns the count from
  // `exec`, and a negative count is taken as failure.
  return queue.exec("DELETE FROM dengdai WHERE a0 = ? AND a1 = ?", {std::string(a0), std::string(a1)});
}

long long deleteDownloadingTableRows(platform::db::Connection& queue, std::string_view a0, std::string_view a1) {
  return queue.exec("DELETE FROM zhengzaixiazai WHERE a0 = ? AND a1 = ?", {std::string(a0), std::string(a1)});
}

namespace {
using TableDelete = long long (*)(platform::db::Connection&, std::string_view, std::string_view);
// The strings are copied into the closure because it runs after this call returns. A null queue or
// a negative count reports Failed.
void deleteRowLater(const std::string& what, TableDelete remove, const std::string& a0, const std::string& a1) {
  writeQueueLater(what + " " + platform::loggableText(a0) + " " + platform::loggableText(a1),
                  [remove, a0, a1](platform::db::Connection* queue) {
                    if (!queue || remove(*queue, a0, a1) < 0) return QueueWriteTry::Failed;
                    return QueueWriteTry::Done;
                  });
}
}  // namespace

void deleteWaitingRowLater(const std::string& a0, const std::string& a1) {
  deleteRowLater("删除等待下载", &deleteWaitingTableRows, a0, a1);
}

void deleteDownloadingRowLater(const std::string& a0, const std::string& a1) {
  deleteRowLater("删除正在下载", &deleteDownloadingTableRows, a0, a1);
}

bool insertWaitingTableRow(platform::db::Connection& queue, const QueueCells& cells) {
  // True only when exactly one row was inserted.
  return queue.exec(
             "INSERT INTO dengdai (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             cellParams(cells, kWaitingColumnCount)) == 1;
}

bool insertDownloadingTableRow(platform::db::Connection& queue, const QueueCells& cells) {
  return queue.exec(
             "INSERT INTO zhengzaixiazai (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             cellParams(cells, kDownloadingColumnCount)) == 1;
}

QueueCells downloadingCellsOf(const QueueCells& waiting) {
  // Padding to twelve lets a short waiting row map without reading past its end.
  QueueCells head = waiting;
  head.resize(kWaitingColumnCount);
  QueueCells cells(kDownloadingColumnCount);
  // Waiting 0–6 map to 0–6, 7 to 9, and 8–11 to 12–15. Example: waiting column 8 lands in column
  // 12. Columns 7, 8, 10 and 11 start empty.
  for (int i = 0; i <= 6; ++i) cells[i] = head[i];
  cells[9] = head[7];
  for (int i = 8; i <= 11; ++i) cells[i + 4] = head[i];
  return cells;
}

QTreeWidgetItem* moveHeadOfWaitingToDownloading(QTreeWidget* waitingList, QTreeWidget* downloadingList) {
  const int waiting = waitingList->topLevelItemCount();
  QTreeWidgetItem* moved = nullptr;
  // An empty waiting list moves nothing and returns null.
  if (waiting >= 1) {
    moved = addDownloadingRow(downloadingList, downloadingCellsOf(rowCells(waitingList->topLevelItem(0))));
    delete waitingList->takeTopLevelItem(0);
    // The tables change on the queue writer, in the order of the moves; the lists at once.
    const QueueCells stored = rowCells(moved);
    writeQueueLater("移入正在下载 " + platform::loggableText(stored[0]) + " " + platform::loggableText(stored[1]),
                    [stored](platform::db::Connection* queue) {
                      // Nothing counts as written but a commit of both changes: a queue
                      // that does not open, a failed statement or commit is tried again.
                      if (!queue) return QueueWriteTry::Failed;
                      // Both tables change together or not at all: a row in both would be
                      // fetched twice, and without its downloading row stored the waiting
                      // row stays, so a restart still finds the file queued.
                      platform::db::Transaction move(*queue);
                      if (!move.open()) return QueueWriteTry::Failed;
                      if (!insertDownloadingTableRow(*queue, stored)) return QueueWriteTry::Failed;
                      intake::crashPoint("queue-move-after-insert");
                      if (deleteWaitingTableRows(*queue, stored[0], stored[1]) < 0) return QueueWriteTry::Failed;
                      return move.commit() ? QueueWriteTry::Done : QueueWriteTry::Failed;
                    });
  }
  return moved;
}

QTreeWidgetItem* onWaitingToDownloadingClicked(QTreeWidget* waitingList, QTreeWidget* downloadingList) {
  // While automatic collection runs, nothing is moved and the result is null.
  if (autoCollectRunning.load()) return nullptr;
  return moveHeadOfWaitingToDownloading(waitingList, downloadingList);
}

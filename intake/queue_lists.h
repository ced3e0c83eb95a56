#pragma once
// The waiting and downloading queues: each is a list of the main window and a table
// of the queue database (dengdai, zhengzaixiazai), holding the same rows.
// Everything here runs on the user-interface thread.
#include <string>
#include <string_view>
#include <vector>

class QIcon;
class QTreeWidget;
class QTreeWidgetItem;
namespace platform::db {
class Connection;
}

// A row's cells, column N of the list being column aN of the table (UTF-8).
using QueueCells = std::vector<std::string>;

inline constexpr int kWaitingColumnCount = 12;      // a0 .. a11 of dengdai
inline constexpr int kDownloadingColumnCount = 16;  // a0 .. a15 of zhengzaixiazai

// Columns of the downloading list.
inline constexpr int kDownloadDoneColumn = 7;      // 完成
inline constexpr int kDownloadSpeedColumn = 8;     // 速度
inline constexpr int kDownloadSizeColumn = 9;      // 大小(MB)
inline constexpr int kDownloadPercentColumn = 10;  // 进度(%)
inline constexpr int kDownloadStallColumn = 11;    // 监控
inline constexpr int kDownloadCopyColumn = 13;     // 进程: the downloader copy's name
inline constexpr int kDownloadFinishedColumn = 14; // 临时文件

std::vector<std::string> waitingListHeaders();      // "片名", "文件名", ... "扩展名"
std::vector<std::string> downloadingListHeaders();  // "片名", ... "完成", "速度", ... "扩展名"

// Columns and headers of the two lists (done by the main window at creation).
void setUpWaitingList(QTreeWidget* list);
void setUpDownloadingList(QTreeWidget* list);

// Image 0 of the waiting list's image list.
QIcon waitingRowImage();

// Adding a waiting row: inserted at `index` (-1: at the end), image 0 in column 0,
// then its twelve cells (missing cells are empty, extra ones ignored).
QTreeWidgetItem* addWaitingRow(QTreeWidget* waitingList, const QueueCells& cells, int index = -1);
// A downloading row, unticked, without image.
QTreeWidgetItem* addDownloadingRow(QTreeWidget* downloadingList, const QueueCells& cells);

// The cells of a row (as many as the list has columns).
QueueCells rowCells(const QTreeWidgetItem* row);

// Start-up loads, on a connection the caller holds open. Rows come in the tables'
// own (insertion) order. False when the table could not be read whole (a read that
// breaks off at a damaged page included); the list then keeps what it had (the waiting
// list stays empty).
bool loadDownloadingList(platform::db::Connection& queue, QTreeWidget* downloadingList);
bool loadWaitingList(platform::db::Connection& queue, QTreeWidget* waitingList);

// The cells of the downloading row a waiting row becomes: waiting cells 0-6 stay, 7
// becomes 9, 8-11 become 12-15; the progress cells 7, 8, 10 and 11 are empty.
QueueCells downloadingCellsOf(const QueueCells& waiting);

// Moves waiting row 0 into a new downloading row, and the tables likewise on the queue
// writer (writeQueueLater), so that the window's thread does not wait for the commit.
// Returns the new downloading row, null when the waiting list was empty. When the queue
// database does not open the lists still change.
QTreeWidgetItem* moveHeadOfWaitingToDownloading(QTreeWidget* waitingList, QTreeWidget* downloadingList);

// The hidden button 按钮从等待到下载: nothing while a collection runs.
QTreeWidgetItem* onWaitingToDownloadingClicked(QTreeWidget* waitingList, QTreeWidget* downloadingList);

// Queue table rows are deleted by title (a0) and file base name (a1) together.
// Returns the number of rows deleted, -1 on failure.
long long deleteWaitingTableRows(platform::db::Connection& queue, std::string_view a0, std::string_view a1);
long long deleteDownloadingTableRows(platform::db::Connection& queue, std::string_view a0, std::string_view a1);
// The waiting table's rows of that title and file go on the queue writer, as below.
void deleteWaitingRowLater(const std::string& a0, const std::string& a1);
// The downloading table's rows of that title and file go on the queue writer
// (writeQueueLater), in order after the writes handed off before; tried until they go.
void deleteDownloadingRowLater(const std::string& a0, const std::string& a1);
// Inserts one row into a queue table (cells by position, missing ones empty).
bool insertWaitingTableRow(platform::db::Connection& queue, const QueueCells& cells);
bool insertDownloadingTableRow(platform::db::Connection& queue, const QueueCells& cells);


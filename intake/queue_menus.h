#pragma once
// The popup menus of the waiting list, the downloading list and the download record
// box, and the actions of their items. Each action that touches a queue table opens
// the queue database at its start and closes it at its end; when it does not open the
// list still changes. User-interface thread only.
#include <string_view>
#include <vector>

#include "config/list_view.h"
#include "platform/ui/message_boxes.h"

class QMenu;
class QPlainTextEdit;
class QPoint;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace intake {

// Message texts and titles.
inline constexpr std::string_view kNoticeTitle = platform::kHintTitle;
inline constexpr std::string_view kNoRowSelected = "需要选中一条数据!";
inline constexpr std::string_view kConfirmDeleteAllQueued = "你要删除全部的排队影片吗？";
inline constexpr std::string_view kConfirmDeleteAllDownloads = "你要删除正在下载的全部影片吗？已经下载完的不受影响。";
inline constexpr std::string_view kStopGlobalDownloadFirst = "请先停止全局下载任务再执行此命令";
inline constexpr std::string_view kBlockedTitle = "完成";
inline constexpr std::string_view kBlockedSuffix = " 屏蔽完成";
inline constexpr std::string_view kBlockTitleNotGbk = "片名含有配置文件无法保存的字符，不能加入屏蔽";

// The pause that lets ended downloaders release their files before "删除全部下载" deletes them.
inline constexpr int kReleaseFilesWaitMs = 2000;

// Selected top-level rows, top first.
using ::selectedRows;

// The right clicks: the menu pops up at `at` when at least one row is selected (the
// record box's always). True when it was shown.
bool onWaitingListRightClicked(QTreeWidget* waitingList, QMenu* menu, const QPoint& at);
bool onDownloadingListRightClicked(QTreeWidget* downloadingList, QMenu* menu, const QPoint& at);
void onDownloadRecordBoxRightClicked(QMenu* menu, const QPoint& at);

// The waiting list's items.
void onBlockMovieMenuSelected(QTreeWidget* waitingList);            // 此部影片加入屏蔽
void onDeleteAllQueuedMenuSelected(QTreeWidget* waitingList);       // 删除全部排队
void onDeleteSelectedQueuedMenuSelected(QTreeWidget* waitingList);  // 删除选中排队
void onMoveToTopMenuSelected(QTreeWidget* waitingList);             // 选中临时置顶 (list only)
void onMoveToBottomMenuSelected(QTreeWidget* waitingList);          // 选中临时置尾 (list only)

// Global downloading runs while 时钟1开启下载 has a period other than 0.
bool isGlobalDownloadRunning(const QTimer* startDownloadsTimer);

// The downloading list's items; both refuse while global downloading runs. A row's
// downloader copy is ended before its copy and partial file in 临时下载目录 are deleted;
// the finished file is kept.
void onDeleteAllDownloadsMenuSelected(QTreeWidget* downloadingList, const QTimer* startDownloadsTimer);
void onDeleteSelectedDownloadMenuSelected(QTreeWidget* downloadingList, const QTimer* startDownloadsTimer);

// Empties the box and deletes 下载记录.txt in the run directory, without confirmation.
void onClearDownloadRecordsMenuSelected(QPlainTextEdit* recordBox);

}  // namespace intake

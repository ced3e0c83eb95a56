#pragma once
// Global downloading: its start and stops (toolbar, download time window, exit), the
// download timers, the finished check that raises the mover, and the start at launch
// in full-automatic mode. User-interface thread, except where said.
#include <functional>
#include <optional>
#include <string_view>

#include "config/settings.h"

class QAction;
class QObject;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class QTreeWidget;

namespace intake {

// Timer periods in milliseconds.
inline constexpr int kStartDownloadsPeriod = 6789;   // 时钟1开启下载
inline constexpr int kProgressPollPeriod = 2000;     // 时钟取进度速度
inline constexpr int kDoneMonitorPeriod = 17432;     // 时钟2监控是否下载完
inline constexpr int kTimeWindowPeriod = 5610;       // 时钟时间段控制下载: toolbar start, launch
inline constexpr int kTimeWindowSwitchPeriod = 6723; // the same, ticked by the full-automatic switch
inline constexpr int kMinuteMs = 60000;              // 时钟1全自动下载: 自动加队列任务周期 minutes

inline constexpr std::string_view kFullAutomaticHint =
    "温馨提示：现在的模式是全自动模式，由程序全自动添加队列和下载。\r\n";
inline constexpr std::string_view kManualQueueHint =
    "温馨提示：由于您没在设置里面启用全自动模式总开关，现在是手动加队列模式，手动添加自己想要的电影队列，自动入库。\r\n";
inline constexpr std::string_view kNoCacheFolderHint =
    "温馨提示：还没有设置缓存位置，请在配置的基本配置里选择缓存位置，否则无法下载。\r\n";
inline constexpr std::string_view kTimeWindowStoppedNotice = "因时间段自动控制下载已经停止\r\n";
inline constexpr std::string_view kDownloadStartedStatus = "全局下载已开始";
inline constexpr std::string_view kDownloadStoppedStatus = "全局下载已停止";
inline constexpr std::string_view kDownloadNotStartedStatus = "全局下载没有开始：还没有设置缓存位置";

// The controls global downloading works on.
struct GlobalDownloadControls {
  QTimer* startDownloads = nullptr;  // 时钟1开启下载
  QTimer* progressPoll = nullptr;    // 时钟取进度速度
  QTimer* doneMonitor = nullptr;     // 时钟2监控是否下载完
  QTimer* autoQueue = nullptr;       // 时钟1全自动下载
  QTimer* timeWindow = nullptr;      // 时钟时间段控制下载
  QAction* startButton = nullptr;    // "开始"
  QAction* stopButton = nullptr;     // "停止"
  QPlainTextEdit* logBox = nullptr;  // 编辑框日志
  QStatusBar* statusBar = nullptr;   // 状态条1
  QTreeWidget* downloadingList = nullptr;
  std::function<void()> postCollection;  // onAutoQueueButtonClicked
};

// Engaged: checked and not clickable.
void setToolbarButtonEngaged(QAction* button, bool engaged);
bool isToolbarButtonEngaged(const QAction* button);

// Arms the download timers (and, with 启用自动下载和入库 and 自动加队列任务 both "真",
// posts one collection and arms the collection timer), engages "开始".
void startGlobalDownload(const GlobalDownloadControls& c);
// Toolbar "开始": the mode hint in the log box, the time window timer at 5610 ms, then the start.
void onToolbarStartClicked(const GlobalDownloadControls& c);
// Toolbar "停止": every timer of global downloading to 0, every downloader copy ended.
void onToolbarStopClicked(const GlobalDownloadControls& c);
// The time window's stop: like the toolbar's, but the time window timer keeps running
// and the status bar keeps its text.
void stopDownloadsForTimeWindow(const GlobalDownloadControls& c);

// Exit's step on the downloads: no downloader copy starts any more (a tick running
// under the exit, or the mover, included), then every row's copy is ended and its
// launched mark cleared, then any other copy of this run directory still running.
void endDownloadsForExit(QTreeWidget* downloadingList);

// The download `TimeWindow` of a 分时段下载 value; none when it holds no "-" or fewer
// than four parts (the timer then changes nothing). A part that is no number counts 0.
std::optional<TimeWindow> downloadTimeWindow(std::string_view value);
enum class TimeWindowStep { None, Start, Stop };
// What one tick does at minute-of-day `now` (hour × 60 + minute).
TimeWindowStep timeWindowStep(const TimeWindow& window, int now, bool running);
// One tick of 时钟时间段控制下载, on the current clock's local time.
void onTimeWindowTimer(const GlobalDownloadControls& c);

// One tick of 时钟2监控是否下载完: unless queueLoading is set, `feedback` (the mover's
// label handler) is queued to `target`'s thread, not waited for.
void onDownloadDoneMonitorTimer(QObject* target, std::function<void()> feedback);

// `startAutomationAtLaunch`, on any thread: when 启用自动下载和入库 is "真", the time
// window timer is set to 5610 ms and global downloading started, both on the thread of
// `target`; otherwise nothing.
void startAutomationAtLaunch(QObject* target, std::function<GlobalDownloadControls()> controls);

}  // namespace intake

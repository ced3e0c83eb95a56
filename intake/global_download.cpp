/*
 * Starts and stops the global download from the toolbar, from a time-of-day window and at launch.
 * A start sets periods on the start, progress-poll and done-monitor timers, adds the auto-queue
 * timer when both automation switches are on, and engages the start button. Each stop sets those
 * four periods to 0, engages the stop button, ends each row's downloader copy and unticks its row.
 * The shared flags stopRequested and downloadRunning hold the state that the time-window timer
 * reads when it picks start, stop or nothing.
 */
#include "intake/global_download.h"

#include <QAction>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <climits>

#include "intake/download_tasks.h"
#include "intake/mover.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/timers.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "platform/ui/tray.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/hand_off.h"

namespace intake {
namespace {

using platform::q;

// A null status bar is ignored.
void showStatus(QStatusBar* bar, std::string_view text) {
  if (!bar) return;
  bar->clearMessage();
  bar->showMessage(q(text));
}

// The four timers of a running download go to 0.
void stopDownloadTimers(const GlobalDownloadControls& c) {
  platform::setTimerPeriod(c.startDownloads, 0);
  platform::setTimerPeriod(c.progressPoll, 0);
  platform::setTimerPeriod(c.doneMonitor, 0);
  platform::setTimerPeriod(c.autoQueue, 0);
}

void showStopped(const GlobalDownloadControls& c) {
  setToolbarButtonEngaged(c.stopButton, true);
  setToolbarButtonEngaged(c.startButton, false);
}

// Every row's copy ended and the row unticked.
void endRowCopies(QTreeWidget* list) {
  if (!list) return;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    // The copy is ended by the process name stored in the row's copy column.
    endProcessByName(row->text(kDownloadCopyColumn).toStdString());
    setLaunchedMark(row, false);
  }
}

// Steps 4 and 5 of a stop: every copy ended, every row unticked, the tray refreshed.
void endDownloaderCopies(const GlobalDownloadControls& c) {
  endRowCopies(c.downloadingList);
  platform::refreshTrayIcons();
  waitWithEvents(100);
  platform::refreshTrayIcons();
}

}  // namespace

// Engaged means checked and disabled, so an engaged button cannot be clicked again.
// isToolbarButtonEngaged requires both, so a checked but enabled button does not count.
void setToolbarButtonEngaged(QAction* button, bool engaged) {
  if (!button) return;
  button->setCheckable(true);
  button->setChecked(engaged);
  button->setEnabled(!engaged);
}

bool isToolbarButtonEngaged(const QAction* button) {
  return button && button->isChecked() && !button->isEnabled();
}

// Reached from the toolbar, the time-window timer and launch automation. It leaves the time-window
// timer alone, so the toolbar and launch paths set that period before calling.
void startGlobalDownload(const GlobalDownloadControls& c) {
  stopRequested = false;
  downloadRunning = true;
  platform::setTimerPeriod(c.startDownloads, kStartDownloadsPeriod);
  platform::setTimerPeriod(c.progressPoll, kProgressPollPeriod);
  platform::setTimerPeriod(c.doneMonitor, kDoneMonitorPeriod);
  if (readSwitch(keys::启用自动下载和入库) && readSwitch(keys::自动加队列任务)) {
    if (c.postCollection) c.postCollection();
    const std::int64_t minutes = readNumber(keys::自动加队列任务周期);
    // The bound INT_MAX / kMinuteMs keeps the product within int before the cast, and a negative
    // setting becomes period 0.
    const std::int64_t ms = std::clamp<std::int64_t>(minutes, 0, INT_MAX / kMinuteMs) * kMinuteMs;
    platform::setTimerPeriod(c.autoQueue, static_cast<int>(ms));
  }
  setToolbarButtonEngaged(c.startButton, true);
  setToolbarButtonEngaged(c.stopButton, false);
  showStatus(c.statusBar, kDownloadStartedStatus);
}

void onToolbarStartClicked(const GlobalDownloadControls& c) {
  stopRequested = false;
  const bool fullAutomatic = readSwitch(keys::启用自动下载和入库);
  std::string hint(fullAutomatic ? kFullAutomaticHint : kManualQueueHint);
  if (readSetting(keys::临时下载目录).empty()) {
    // Nowhere to download to: nothing starts, and the status bar does not say it did.
    setLogBoxText(c.logBox, hint + std::string(kNoCacheFolderHint));
    showStatus(c.statusBar, kDownloadNotStartedStatus);
    return;
  }
  setLogBoxText(c.logBox, hint);
  // The time-window timer is set here and at launch but not by a timed start, so the window keeps
  // being checked across its own stops.
  platform::setTimerPeriod(c.timeWindow, kTimeWindowPeriod);
  startGlobalDownload(c);
}

// Unlike a timed stop, this also sets the time-window timer's period to 0, so the window cannot
// restart downloads until the next toolbar or launch start.
void onToolbarStopClicked(const GlobalDownloadControls& c) {
  stopRequested = true;
  setLogBoxText(c.logBox, "");
  platform::setTimerPeriod(c.timeWindow, 0);
  downloadRunning = false;
  stopDownloadTimers(c);
  showStopped(c);
  showStatus(c.statusBar, kDownloadStoppedStatus);
  endDownloaderCopies(c);
}

// The time-window timer keeps its period, so a later tick inside the window can start downloads
// again.
void stopDownloadsForTimeWindow(const GlobalDownloadControls& c) {
  stopRequested = true;
  downloadRunning = false;
  stopDownloadTimers(c);
  showStopped(c);
  setLogBoxText(c.logBox, kTimeWindowStoppedNotice);
  endDownloaderCopies(c);
}

// Starts are refused first so no new copy appears while the rows' copies and then every copy of
// this run directory are ended. The wait for copy work is bounded at 10 s.
void endDownloadsForExit(QTreeWidget* downloadingList) {
  refuseDownloaderStarts();
  endRowCopies(downloadingList);
  endEveryCopyOfThisRunDirectory();
  waitForCopyWork(std::chrono::seconds(10));
}

// "1-30-5-0" gives 1:30 to 5:00. A value with fewer than four parts yields nothing, and parts
// after the fourth are ignored.
std::optional<TimeWindow> downloadTimeWindow(std::string_view value) {
  if (value.find('-') == std::string_view::npos) return std::nullopt;
  const std::vector<std::string> parts = platform::split(value, "-");
  if (parts.size() < 4) return std::nullopt;
  TimeWindow w;
  w.startHour = platform::toInt(parts[0]);
  w.startMinute = platform::toInt(parts[1]);
  w.endHour = platform::toInt(parts[2]);
  w.endMinute = platform::toInt(parts[3]);
  return w;
}

// Times are minutes since midnight. For 22:00 to 6:00 (start 1320, end 360), a running download at
// 12:00 (720) gets Stop, and an idle one at 23:00 (1380) gets Start. Comparisons are strict, so an
// idle download at exactly the start minute gets Stop, and one at 8:00 in an 8:00 to 18:00 window
// starts a minute later. While idle, every minute outside the open interval yields Stop again.
TimeWindowStep timeWindowStep(const TimeWindow& w, int now, bool running) {
  const std::int64_t start = w.startHour * 60 + w.startMinute;
  const std::int64_t end = w.endHour * 60 + w.endMinute;
  if (start > end) {  // across midnight
    if (running) return end < now && now < start ? TimeWindowStep::Stop : TimeWindowStep::None;
    return now > start || now < end ? TimeWindowStep::Start : TimeWindowStep::Stop;
  }
  if (running) return now < start || now > end ? TimeWindowStep::Stop : TimeWindowStep::None;
  return start < now && now < end ? TimeWindowStep::Start : TimeWindowStep::Stop;
}

void onTimeWindowTimer(const GlobalDownloadControls& c) {
  // Nothing happens unless the keys::启用时间控制 switch is on and the window setting parses.
  if (!readSwitch(keys::启用时间控制)) return;
  const std::optional<TimeWindow> window = downloadTimeWindow(readSetting(keys::分时段下载));
  if (!window) return;
  const platform::LocalDateTime t = platform::currentClock().now();
  // Hour and minute combine into the same minutes-since-midnight scale that timeWindowStep
  // compares.
  switch (timeWindowStep(*window, t.hour * 60 + t.minute, downloadRunning)) {
    case TimeWindowStep::Start: startGlobalDownload(c); break;
    case TimeWindowStep::Stop: stopDownloadsForTimeWindow(c); break;
    case TimeWindowStep::None: break;
  }
}

void onDownloadDoneMonitorTimer(QObject* target, std::function<void()> feedback) {
  // While queueLoading is set, or without a target or callback, the tick does nothing. Otherwise
  // the feedback runs on the target's thread.
  if (queueLoading || !target || !feedback) return;
  platform::postTo(target, std::move(feedback));
}

void startAutomationAtLaunch(QObject* target, std::function<GlobalDownloadControls()> controls) {
  if (!target || !controls) return;
  if (!readSwitch(keys::启用自动下载和入库)) return;
  // The timer and the start belong to the window's thread; run there (at once when
  // already on it).
  auto start = [controls = std::move(controls)] {
    const GlobalDownloadControls c = controls();
    platform::setTimerPeriod(c.timeWindow, kTimeWindowPeriod);
    startGlobalDownload(c);
  };
  // Called on the target's own thread, the start runs at once; from another thread it is posted
  // there.
  if (target->thread() == QThread::currentThread())
    start();
  else
    platform::postTo(target, std::move(start));
}

}  // namespace intake

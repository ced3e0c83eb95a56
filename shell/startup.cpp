#include "shell/startup.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "catalogue/auto_collect.h"
#include "intake/download_tasks.h"
#include "intake/global_download.h"
#include "intake/mover.h"
#include "intake/poster.h"
#include "intake/processes.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "shell/announcement.h"
#include "config/app_state.h"
#include "shell/auto_update_window.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "shell/main_window_controls.h"
#include "config/program_info.h"
#include "config/settings.h"
#include "shell/skin.h"
#include "platform/ui/tray.h"
#include "shell/unzip_site_window.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/termination_signals.h"
#include "platform/ui/timers.h"
#include "platform/ui/qt_text.h"

namespace {

// The account's mark and the run directory's lock, held until the process ends.
int markerFd = -1;
int runLockFd = -1;

using platform::q;

// SIGTERM and SIGINT end the program as its exit menu does.
void installTerminationSignals(MainWindow& window) {
  platform::callOnTerminationSignals(&window, [&window] { window.onExitSystemMenuSelected(); });
}

// The start-up thread (launchAutomationThreadEntry) starts global downloading in
// full-automatic mode.
void startStartupThread(MainWindow& window) { startLaunchAutomationThread(window); }

}  // namespace

void initProgramGlobals() { createProgramGlobals(); }

void onProgramExit() { releaseProgramGlobals(); }

std::filesystem::path singleInstanceMarkerPath() {
  const std::filesystem::path folder = platform::accountFolderFor(platform::runDirectory());
  return folder.empty() ? folder : folder / "duokai1.tmp";
}

std::filesystem::path runDirectoryLockPath() { return platform::runPath("vodmanager.lock"); }

bool claimSingleInstanceMarker() {
  if (markerFd >= 0) return true;
  // The run directory's lock first: it keeps out a copy of any account or TEMP.
  const int runLock = platform::takeLockFile(runDirectoryLockPath(), platform::kSharedFileMode);
  if (runLock < 0) return false;
  const std::filesystem::path marker = singleInstanceMarkerPath();
  const int fd = marker.empty() || !platform::makePrivateFolder(marker.parent_path())
                     ? -1
                     : platform::takeLockFile(marker, 0600);
  if (fd < 0) {
    platform::releaseLockFile(runLock);
    return false;
  }
  markerFd = fd;
  runLockFd = runLock;
  return true;
}

bool loadQueueListsAtStartup(MainWindow& window) {
  auto queue = openQueueDatabase();
  const bool opened = queue && queue->isOpen();
  if (opened) {
    const bool downloading = loadDownloadingList(*queue, window.超级列表框正在下载);
    const bool waiting = loadWaitingList(*queue, window.超级列表框等待下载);
    if ((!downloading || !waiting) && queue->damaged())
      platform::messageBoxes().warning(q(kQueueDamagedTitle), q(kQueueDamagedText), &window);
  } else {
    platform::messageBoxes().information(q("数据库连接失败"), q("数据库好像没连上，需要检查一下！"), &window);
  }
  closeDatabase(queue);
  // A move into storage that the end of the last run cut short is finished before any
  // downloader starts, so the file is not fetched again.
  if (opened)
    intake::finishStoredDownloads(window.超级列表框正在下载, window.编辑框下载记录, window.编辑框日志,
                                  posterFeedbackSink(&window));
  return opened;
}

bool readDownloadRecord(std::string& text) {
  const std::filesystem::path file = platform::runPath("下载记录.txt");
  const auto bytes = platform::readSharedFile(file);
  if (!bytes) return false;
  // The record is kept in GBK with CR LF line ends.
  text = platform::replaceAll(platform::gbkToUtf8(*bytes), "\r\n", "\n");
  return true;
}

bool runMainWindowCreation(MainWindow& w, int& exitCode) {
  // 1. Single instance.
  if (!claimSingleInstanceMarker()) {
    platform::messageBoxes().information(q("禁止重复运行"), q("软件已经在运行，请不要重复运行"));
    exitCode = 0;
    return false;
  }
  installTerminationSignals(w);

  // 2. The tray icon.
  w.putUpTrayIcon();

  // 3. Layout from the screen size.
  w.layOutForScreen();

  // 4. The SQL Server login, kept in memory.
  loadSqlServerLogin();

  // 5. The queue lists.
  loadQueueListsAtStartup(w);

  // 6, 7.
  platform::refreshTrayIcons();
  w.setWindowTitle(q(kProductTitle));

  // 8. The site folder.
  if (!std::filesystem::is_directory(platform::runPath("网站目录"))) {
    UnzipSiteWindow unzip(&w);
    platform::messageBoxes().runModal(unzip);
  }
  if (w.isExiting()) {
    exitCode = 0;
    return false;
  }

  // 9. Announcement and version: asked on a worker, applied when the answer comes.
  startAnnouncementCheck(w);

  // 10. The download record.
  std::string record;
  if (readDownloadRecord(record)) w.编辑框下载记录->setPlainText(q(record));

  // 11. The skin.
  applyStoredSkin();
  return !w.isExiting();
}

void applyAnnouncementOutcome(MainWindow& w, const AnnouncementOutcome& a) {
  if (w.isExiting()) return;
  if (a.answered && programGlobals()) programGlobals()->announcementRecord = a.record;
  w.标签澜岳影视系统公告->setText(q(a.notice));
  if (!a.answered) return;
  if (a.openUpdateWindow) {
    AutoUpdateWindow update(a.record[kNewestVersionPart], &w);
    platform::messageBoxes().runModal(update);
    // Only the hand-off ends the program (from the update's worker). Whatever else
    // became of the update, start-up goes on as if none had been announced.
    if (update.abandoned())
      catalogue::appendLogBoxText(w.编辑框日志, platform::localTimeText() + " " + update.reason().toStdString() + "\r\n");
    if (w.isExiting()) return;
  }
  startStartupThread(w);
}

namespace {

// A worker that start-up starts and exit joins; starting it again first stops and joins
// the one before.
class KeptThread {
 public:
  void start(std::function<void(std::stop_token)> entry) {
    std::lock_guard lock(mutex_);
    thread_ = {};
    thread_ = std::jthread(std::move(entry));
  }
  void join() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    thread_ = {};
  }

 private:
  std::mutex mutex_;
  std::jthread thread_;
};

KeptThread announcementThread;
KeptThread launchThread;

}  // namespace

void startAnnouncementCheck(MainWindow& window) {
  MainWindow* w = &window;
  announcementThread.start([w, base = readSetting(keys::服务地址, ""), page = readSetting(keys::服务页面, ""),
                            code = readSetting(keys::产品识别码, "")](std::stop_token stop) {
    AnnouncementOutcome a = checkAnnouncement(base, page, code, PROGRAM_VERSION, stop);
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(w, [w, a = std::move(a)] { applyAnnouncementOutcome(*w, a); }, Qt::QueuedConnection);
  });
}

void joinAnnouncementCheck() { announcementThread.join(); }

void stopAnnouncementCheck() { announcementThread.stop(); }

void launchAutomationThreadEntry(MainWindow* window) {
  if (!window) return;
  intake::startAutomationAtLaunch(window, [window] { return globalDownloadControls(*window); });
}

void startLaunchAutomationThread(MainWindow& window) {
  MainWindow* w = &window;
  launchThread.start([w](std::stop_token) { launchAutomationThreadEntry(w); });
}

void joinLaunchAutomationThread() { launchThread.join(); }

void runExitPath(MainWindow& w) {
  stopAnnouncementCheck();
  platform::setTimerPeriod(w.时钟时间段控制下载, 0);
  downloadRunning = false;
  platform::setTimerPeriod(w.时钟1开启下载, 0);
  platform::setTimerPeriod(w.时钟取进度速度, 0);
  platform::setTimerPeriod(w.时钟2监控是否下载完, 0);
  platform::setTimerPeriod(w.时钟1全自动下载, 0);
  stopAutoCollectThread();
  intake::endDownloadsForExit(w.超级列表框正在下载);
  w.removeTrayIcon();
}

int runProgram(int argc, char** argv) {
  initProgramGlobals();
  std::atexit(onProgramExit);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    MainWindow window;
    if (!window.onMainWindowCreated()) {
      stopAnnouncementCheck();
      code = window.startupExitCode();
    } else {
      window.show();
      code = app.exec();
      if (!window.isExiting()) runExitPath(window);
    }
  }
  return code;
}

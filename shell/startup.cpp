#include "shell/startup.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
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
#include "intake/storage_drives.h"
#include "intake/queue_lists.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/protect.h"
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
#include "platform/ui/window_probe.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/hand_off.h"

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

namespace {

std::string quoted(const std::filesystem::path& p) { return "“" + platform::pathText(p) + "”"; }

std::string reasonText(const std::error_code& why) {
  if (why == std::errc::is_a_directory) return "那里是一个文件夹";
  if (why == std::errc::too_many_symbolic_link_levels) return "那里是一个链接";
  if (why == std::errc::invalid_argument) return "那里不是普通文件";
  return writeErrorText(why.value());
}

// Why the folder of the account's mark cannot serve, named for the administrator.
std::string markFolderProblem(const std::filesystem::path& folder, const std::error_code& why) {
  if (why) return "无法建立标记文件夹" + quoted(folder) + "（" + reasonText(why) + "），软件没有启动。";
  const auto facts = platform::fileFacts(folder);
  std::string what = "不是本账户的私有文件夹";
  if (facts && facts->kind != platform::FileKind::Folder) {
    what = facts->kind == platform::FileKind::Link ? "是一个链接" : "不是文件夹";
  } else if (facts && !facts->ours) {
    what = "是账户 " + platform::accountName(facts->owner) + "（uid " + std::to_string(facts->owner) + "）建立的";
  } else if (facts) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts->permissions));
    what = std::string("其他账户可以进入（权限 ") + mode + "）";
  }
  return "标记文件夹" + quoted(folder) + what + "，不能使用；请删除它后重新启动。";
}

}  // namespace

bool claimSingleInstanceMarker(std::string* problem) {
  if (problem) problem->clear();
  if (markerFd >= 0) return true;
  auto cannot = [&](std::string text) {
    if (problem) *problem = std::move(text);
    return false;
  };
  // The run directory's lock first: it keeps out a copy of any account or TEMP.
  std::error_code why;
  const int runLock = platform::takeLockFile(runDirectoryLockPath(), platform::kSharedFileMode, &why);
  if (runLock < 0) {
    if (why == std::errc::resource_unavailable_try_again) return false;
    return cannot("无法使用运行目录的锁文件" + quoted(runDirectoryLockPath()) + "（" + reasonText(why) + "），软件没有启动。");
  }
  const std::filesystem::path marker = singleInstanceMarkerPath();
  if (marker.empty()) {
    platform::releaseLockFile(runLock);
    return cannot("无法读取运行目录" + quoted(platform::runDirectory()) + "，软件没有启动。");
  }
  if (!platform::makePrivateFolder(marker.parent_path(), &why)) {
    platform::releaseLockFile(runLock);
    return cannot(markFolderProblem(marker.parent_path(), why));
  }
  const int fd = platform::takeLockFile(marker, 0600, &why);
  if (fd < 0) {
    platform::releaseLockFile(runLock);
    if (why == std::errc::resource_unavailable_try_again) return false;
    return cannot("无法使用标记文件" + quoted(marker) + "（" + reasonText(why) + "），软件没有启动。");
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
  // What each storage drive is, noted before any file goes onto one: a disk unmounted
  // before its first file is then not taken for the folder it leaves behind.
  noteStorageDriveKinds();
  // A move into storage that the end of the last run cut short is finished before any
  // downloader starts, so the file is not fetched again.
  if (opened) {
    intake::finishStoredDownloads(window.超级列表框正在下载, window.编辑框下载记录, window.编辑框日志,
                                  posterFeedbackSink(&window));
    // Nor is a waiting file whose title and file are stored already (a queue write that
    // did not land before the last run ended).
    intake::dropStoredWaitingRows(window.超级列表框等待下载);
  }
  return opened;
}

bool readDownloadRecord(std::string& text) {
  const auto bytes = platform::readSharedFile(intake::downloadRecordPath());
  if (!bytes) return false;
  text = intake::downloadRecordBoxText(*bytes);  // newest first
  return true;
}

bool runMainWindowCreation(MainWindow& w, int& exitCode) {
  // 1. Single instance. The signals first: once the lock is seen held, SIGTERM ends the
  // program as its exit menu does.
  installTerminationSignals(w);
  std::string problem;
  if (!claimSingleInstanceMarker(&problem)) {
    // Only a lock that another copy holds means one is running.
    if (problem.empty())
      platform::messageBoxes().information(q("禁止重复运行"), q("软件已经在运行，请不要重复运行"));
    else
      platform::messageBoxes().warning(q(platform::kHintTitle), q("无法启动：" + problem));
    // A start that failed is told apart from a copy already running.
    exitCode = problem.empty() ? 0 : 1;
    return false;
  }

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
  // However long an update takes to come, start-up does not wait behind its window; only
  // the hand-off ends the program (from the update's worker).
  if (a.startStartupThread) startStartupThread(w);
  if (!a.answered) return;
  if (!a.openUpdateWindow) return;
  AutoUpdateWindow update(a.record[kNewestVersionPart], &w);
  platform::messageBoxes().runModal(update);
  if (!update.abandoned() || w.isExiting()) return;
  // The reason stays in the record box, which only the administrator empties (the
  // collection empties the log box whenever it starts); the record file gets no line.
  const std::string reason = update.reason().toStdString();
  intake::addRecordBoxLine(w.编辑框下载记录, "[" + platform::localTimeText() + "]" + reason + "\r\n");
  catalogue::appendLogBoxText(w.编辑框日志, platform::localTimeText() + " " + reason + "\r\n");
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
  announcementThread.start([w, base = readSetting(keys::服务地址), page = readSetting(keys::服务页面),
                            code = readSetting(keys::产品识别码)](std::stop_token stop) {
    AnnouncementOutcome a = checkAnnouncement(base, page, code, PROGRAM_VERSION, stop);
    if (stop.stop_requested()) return;
    platform::postTo(w, [w, a = std::move(a)] { applyAnnouncementOutcome(*w, a); });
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
  // Before any secret is read into memory.
  platform::keepOutOfCoreDumps();
  initProgramGlobals();
  std::atexit(onProgramExit);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  platform::startWindowProbeFromEnvironment();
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
  platform::stopWindowProbe();
  return code;
}

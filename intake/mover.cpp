#include "intake/mover.h"


#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <set>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "intake/crash_point.h"
#include "intake/download_tasks.h"
#include "intake/downloader/task_name.h"
#include "intake/movie_record.h"
#include "intake/processes.h"
#include "intake/storage_drives.h"
#include "platform/core/clock.h"
#include "platform/core/file_moves.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/process/windows.h"
#include "config/app_state.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/ui/tray.h"
#include "platform/ui/qt_text.h"

namespace fs = std::filesystem;

namespace intake {

// ---------------------------------------------------------------------------------

std::string downloadRecordLine(std::string_view localTime, std::string_view title, std::string_view baseName) {
  std::string line = "[";
  line += localTime;
  line += "]";
  line += title;
  line += "→";
  line += baseName;
  line += " 下载已完成\r\n";
  return line;
}

std::string droppedTaskLine(std::string_view localTime, std::string_view baseName) {
  std::string line = "[";
  line += localTime;
  line += "]--- 超时视频 [ ";
  line += baseName;
  line += " ] ---被删除！等候下次自动加载下载\r\n";
  return line;
}

std::string moveFailedNotice(std::string_view title, std::string_view baseName) {
  return "提示：" + std::string(title) + "→" + std::string(baseName) +
         " 未能移到存储盘，文件留在临时下载目录，下次检查时再处理。\r\n";
}

std::string libraryUnavailableNotice(std::string_view title, std::string_view baseName) {
  return "提示：影片数据库没连上，" + std::string(title) + "→" + std::string(baseName) +
         " 暂不入库，文件留在临时下载目录，下次检查时再处理。\r\n";
}

std::string recordNotWrittenNotice(std::string_view title, std::string_view baseName) {
  return "提示：" + std::string(title) + "→" + std::string(baseName) +
         " 未能写入影片数据库，文件已放回临时下载目录，下次检查时再处理。\r\n";
}

std::string unusableNamesNotice(std::string_view title, std::string_view baseName) {
  return "提示：" + std::string(title) + "→" + std::string(baseName) +
         " 的片名、分类或文件名不能用作文件夹或文件名，已从正在下载中删除。\r\n";
}

std::string sizeMismatchNotice(std::string_view title, std::string_view label, std::string_view fileMb,
                               std::string_view queueMb) {
  return "提示：" + std::string(title) + " " + std::string(label) + " 下载的文件大小 " + std::string(fileMb) +
         "MB 与列表中的大小 " + std::string(queueMb) + "MB 不符，文件不完整，暂不入库。\r\n";
}

std::string unusableTaskLine(std::string_view localTime, std::string_view baseName) {
  return "[" + std::string(localTime) + "]--- 片名、分类或文件名不能用作路径 [ " + std::string(baseName) +
         " ] ---被删除\r\n";
}

std::string sizeMismatchTaskLine(std::string_view localTime, std::string_view baseName) {
  return "[" + std::string(localTime) + "]--- 文件大小不符 [ " + std::string(baseName) +
         " ] ---被删除！等候下次自动加载下载\r\n";
}

std::optional<bool> sizeMatchesQueue(std::uint64_t bytes, std::string_view queueMb) {
  const double mb = platform::toNumber(queueMb);
  if (!(mb > 0)) return std::nullopt;
  // The queue's figure is the byte size in MB rounded half up to two decimals.
  const double fileMb = static_cast<double>(bytes) / 1048576.0;
  return std::abs(fileMb - mb) <= 0.005 + 1e-9;
}

// ---------------------------------------------------------------------------------

namespace {

using platform::q;

// Boxes show CR LF line ends as plain line breaks.
QString boxText(std::string_view text) { return q(platform::replaceAll(text, "\r\n", "\n")); }

QTreeWidgetItem* findRow(QTreeWidget* list, const RowKey& key) {
  if (!list) return nullptr;
  const QString title = q(key.title), base = q(key.baseName);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    if (item->text(0) == title && item->text(1) == base) return item;
  }
  return nullptr;
}

// Runs f on the thread of `context` and waits for it. Directly when already there.
template <class R>
std::optional<R> onThreadOf(QObject* context, std::function<R()> f, const std::stop_token& stop) {
  if (!context) return std::nullopt;
  if (QThread::currentThread() == context->thread()) return f();
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    bool done = false;
  };
  // Marks the call done when the posted function goes, whether it ran or was dropped.
  struct Done {
    explicit Done(std::shared_ptr<State> state) : s(std::move(state)) {}
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    std::shared_ptr<State> s;
    ~Done() {
      std::lock_guard l(s->m);
      s->done = true;
      s->cv.notify_all();
    }
  };
  auto state = std::make_shared<State>();
  auto done = std::make_shared<Done>(state);
  const bool posted = QMetaObject::invokeMethod(
      context,
      [done, f = std::move(f)]() mutable {
        R r = f();
        std::lock_guard l(done->s->m);
        done->s->result = std::move(r);
      },
      Qt::QueuedConnection);
  done.reset();
  if (!posted) return std::nullopt;
  std::unique_lock l(state->m);
  while (!state->done) {
    if (stop.stop_requested()) return std::nullopt;
    state->cv.wait_for(l, std::chrono::milliseconds(50));
  }
  return std::move(state->result);
}

}  // namespace

void setLogBoxText(QPlainTextEdit* box, std::string_view text) {
  if (box) box->setPlainText(boxText(text));
}

void addRecordBoxLine(QPlainTextEdit* box, std::string_view line) {
  if (!box) return;
  QTextCursor c(box->document());
  c.movePosition(QTextCursor::Start);
  c.insertText(boxText(line));
}

struct WidgetMoverWindow::Widgets {
  QPointer<QTreeWidget> list;
  QPointer<QPlainTextEdit> record;
  QPointer<QPlainTextEdit> log;
};

WidgetMoverWindow::WidgetMoverWindow(QTreeWidget* downloadingList, QPlainTextEdit* recordBox,
                                     QPlainTextEdit* logBox, std::stop_token stop)
    : w_(new Widgets{downloadingList, recordBox, logBox}), stop_(std::move(stop)) {}

WidgetMoverWindow::~WidgetMoverWindow() { delete w_; }

void WidgetMoverWindow::setStopToken(std::stop_token stop) { stop_ = std::move(stop); }

std::vector<RowKey> WidgetMoverWindow::firstRows(std::size_t n) {
  QPointer<QTreeWidget> list = w_->list;
  auto r = onThreadOf<std::vector<RowKey>>(
      list.data(),
      [list, n] {
        std::vector<RowKey> keys;
        if (!list) return keys;
        const std::size_t count = std::min<std::size_t>(n, static_cast<std::size_t>(list->topLevelItemCount()));
        for (std::size_t i = 0; i < count; ++i) {
          const QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(i));
          keys.push_back({item->text(0).toStdString(), item->text(1).toStdString()});
        }
        return keys;
      },
      stop_);
  return r ? *r : std::vector<RowKey>{};
}

std::optional<MoverRow> WidgetMoverWindow::row(const RowKey& key) {
  QPointer<QTreeWidget> list = w_->list;
  auto r = onThreadOf<std::optional<MoverRow>>(
      list.data(),
      [list, key]() -> std::optional<MoverRow> {
        QTreeWidgetItem* item = findRow(list.data(), key);
        if (!item) return std::nullopt;
        MoverRow row{rowCells(item), isLaunched(item)};
        row.cells.resize(kDownloadingColumnCount);
        return row;
      },
      stop_);
  return r ? *r : std::nullopt;
}

void WidgetMoverWindow::setCell(const RowKey& key, int column, const std::string& text) {
  QPointer<QTreeWidget> list = w_->list;
  onThreadOf<bool>(
      list.data(),
      [list, key, column, text] {
        QTreeWidgetItem* item = findRow(list.data(), key);
        if (item) item->setText(column, q(text));
        return item != nullptr;
      },
      stop_);
}

void WidgetMoverWindow::removeRow(const RowKey& key) {
  QPointer<QTreeWidget> list = w_->list;
  onThreadOf<bool>(
      list.data(),
      [list, key] {
        QTreeWidgetItem* item = findRow(list.data(), key);
        delete item;
        return item != nullptr;
      },
      stop_);
}

void WidgetMoverWindow::appendRecord(const std::string& line) {
  QPointer<QPlainTextEdit> box = w_->record;
  onThreadOf<bool>(
      box.data(),
      [box, line] {
        addRecordBoxLine(box.data(), line);
        return true;
      },
      stop_);
}

void WidgetMoverWindow::writeLog(const std::string& text) {
  QPointer<QPlainTextEdit> box = w_->log;
  onThreadOf<bool>(
      box.data(),
      [box, text] {
        setLogBoxText(box.data(), text);
        return true;
      },
      stop_);
}

// ---------------------------------------------------------------------------------

MoverServices defaultMoverServices(PosterJobSink posterSink) {
  MoverServices s;
  s.endCopy = [](std::string_view name) { endProcessByName(name); };
  s.copyRunning = [](std::string_view name) { return isProcessRunning(name); };
  s.startCopy = [](std::string_view folder, std::string_view name) { startDownloaderCopy(folder, name); };
  s.pickDrive = [](const std::string& category, double reserveGb, std::uint64_t fileBytes) {
    return chooseStorageDrive(category, reserveGb, fileBytes);
  };
  s.noDriveRule = [](const DriveChoice& choice, const LogWriter& log) { return applyNoDriveRule(choice, log); };
  s.libraryOpens = [] {
    auto library = openLibraryDatabaseForMover();
    const bool open = library && library->isOpen();
    closeDatabase(library);
    return open;
  };
  s.recordExists = [](const std::string& path) { return libraryHoldsFile(path); };
  s.providePoster = [posterSink](const std::string& title, const fs::path& folder) {
    ::providePoster(title, folder, posterSink);
  };
  s.readMedia = [](const std::string& path) { return readMediaInfo(path); };
  s.insertRecord = [](const QueueCells& row, char drive, const std::string& path, const MediaValues& media) {
    return insertMovieRecord(row, drive, path, media);
  };
  s.deleteQueueRow = [](const std::string& title, const std::string& baseName) {
    auto queue = openQueueDatabase();
    if (queue && queue->isOpen()) deleteDownloadingTableRows(*queue, title, baseName);
    closeDatabase(queue);
  };
  return s;
}

namespace {

// The pass's pacing; false when a stop was asked for.
bool pause(std::int64_t ms, const std::stop_token& stop) {
  auto& clock = platform::currentClock();
  while (ms > 0) {
    if (stop.stop_requested()) return false;
    const std::int64_t step = std::min<std::int64_t>(ms, 100);
    clock.sleepFor(step);
    ms -= step;
  }
  return !stop.stop_requested();
}

// The task's files in the temporary download folder, named by the row's cells; none
// when a name is no <hash>.<ext> (or <hash>.<ext>_<hash>.exe for the copy).
enum class TaskFile { Finished, Partial, Copy };
std::optional<fs::path> taskFile(const std::optional<fs::path>& folder, const QueueCells& cells, TaskFile kind) {
  if (!folder) return std::nullopt;
  if (kind == TaskFile::Copy) {
    const std::string& name = cells[kDownloadCopyColumn];
    if (!parseCopyName(name)) return std::nullopt;
    return *folder / platform::u8path(name);
  }
  const auto task = parseFinishedName(cells[kDownloadFinishedColumn]);
  if (!task) return std::nullopt;
  return *folder / platform::u8path(kind == TaskFile::Finished ? task->finishedName() : task->partialName());
}

bool isRegularFile(const std::optional<fs::path>& p) { return p && platform::isRegularFile(*p); }

void removeFolderFile(const std::optional<fs::path>& p) {
  if (p) platform::removeFile(*p);
}

// Where a row's file is stored: L:\Movie\C\T\E.X. None when a name cannot stand in a path.
struct StoredPlace {
  char drive = 0;
  fs::path titleFolder;
  fs::path target;
  std::string systemTarget;
};

std::string storedExtension(const QueueCells& cells) { return cells[15].empty() ? "rmvb" : cells[15]; }

std::optional<StoredPlace> storedPlace(const QueueCells& cells, char drive) {
  const std::string& category = cells[3];
  const std::string& title = cells[0];
  const std::string storedName = cells[12] + "." + storedExtension(cells);
  if (!platform::isSafeName(category) || !platform::isSafeName(title) || !platform::isSafeName(storedName))
    return std::nullopt;
  StoredPlace place;
  place.drive = drive;
  place.titleFolder = platform::drivePath(drive) / "Movie" / platform::u8path(category) / platform::u8path(title);
  place.target = place.titleFolder / platform::u8path(storedName);
  place.systemTarget = std::string(1, drive) + ":\\Movie\\" + category + "\\" + title + "\\" + storedName;
  return place;
}

// The place on a storage drive that already holds the row's file: a move that was cut
// short before the task was done (the file is put there whole, or not at all). A file
// there is the task's only when it has the queue's size; without one it cannot tell.
std::optional<StoredPlace> placeHoldingFile(const QueueCells& cells, const std::vector<char>& storageDrives) {
  for (char letter : storageDrives) {
    if (letter == 0) continue;
    std::optional<StoredPlace> place = storedPlace(cells, letter);
    if (!place) continue;
    const std::optional<std::uint64_t> size = platform::regularFileSize(place->target);
    if (size && sizeMatchesQueue(*size, cells[kDownloadSizeColumn]).value_or(false)) return place;
  }
  return std::nullopt;
}

// The last notice of each file and when it was given.
struct NoticeMemory {
  std::mutex m;
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::string>> last;
};
NoticeMemory& noticeMemory() {
  static NoticeMemory memory;
  return memory;
}

// The same notice at most once per file per minute; another one at once.
bool noticeDue(const RowKey& key, const std::string& notice) {
  NoticeMemory& memory = noticeMemory();
  const std::int64_t now = platform::currentClock().monotonicMs();
  std::lock_guard lock(memory.m);
  auto [it, fresh] = memory.last.try_emplace({key.title, key.baseName}, now, notice);
  if (fresh) return true;
  if (it->second.second == notice && now - it->second.first < 60000) return false;
  it->second = {now, notice};
  return true;
}

// The notice into the log box and the program's log, at most once per file per minute.
void noticeOnceAMinute(MoverWindow& window, const RowKey& key, const std::string& notice) {
  if (!noticeDue(key, notice)) return;
  logDownloadLine(platform::replaceAll(notice, "\r\n", ""));
  window.writeLog(notice);
}

// Finished files of each task that were not of the queue's size, in a row.
struct MismatchMemory {
  std::mutex m;
  std::map<std::pair<std::string, std::string>, int> count;
};
MismatchMemory& mismatchMemory() {
  static MismatchMemory memory;
  return memory;
}
int countSizeMismatch(const RowKey& key) {
  MismatchMemory& memory = mismatchMemory();
  std::lock_guard lock(memory.m);
  return ++memory.count[{key.title, key.baseName}];
}
void forgetSizeMismatches(const RowKey& key) {
  MismatchMemory& memory = mismatchMemory();
  std::lock_guard lock(memory.m);
  memory.count.erase({key.title, key.baseName});
}

// The finished file becomes the partial file again, in place of one there; false when it
// could not.
bool backToPartial(const fs::path& finished, const fs::path& partial) {
  platform::removeFile(partial);
  std::error_code why;
  if (platform::renameWithoutReplacing(finished, partial, &why)) return true;
  logDownloadLine("未能改回未完成的下载文件 (" + why.message() + "): " + platform::pathText(finished));
  return false;
}

// The MB text of a byte size, two decimals.
std::string megabytesText(std::uint64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

// Why a move onto the drive failed, for the log: the drive's disk gone, or a cause that
// keeps files off it; none for another failure.
std::optional<DriveChoice> driveCauseOfFailure(char letter, int errorCode) {
  std::error_code ec;
  if (!fs::is_directory(platform::drivePath(letter) / "Movie", ec)) {
    // Not written again until its Movie folder is back.
    noteDiskGoneDuringCopy(letter);
    return DriveChoice{DriveChoiceOutcome::DiskGone, letter, 0, DiskGoneReason::GoneDuringCopy};
  }
  switch (errorCode) {
    case EIO:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EDQUOT: return DriveChoice{DriveChoiceOutcome::Unwritable, letter, errorCode};
    default: return std::nullopt;
  }
}

struct TaskContext {
  MoverWindow& window;
  const MoverServices& services;
  const std::optional<fs::path>& folder;
  std::stop_token stop;
  bool paced = true;
};

// The file lies at its place: its library row goes in (unless a row of that path is
// there already), then the record line, and the task's files and rows go. When the
// library takes no row the file goes back to the temporary folder and the notice is
// returned; the task stays.
std::optional<std::string> finishStoredTask(const TaskContext& c, const RowKey& key, const QueueCells& cells,
                                            const StoredPlace& place, const MediaValues& media) {
  const std::string& title = cells[0];
  const std::string& baseName = cells[1];
  const std::string& copyName = cells[kDownloadCopyColumn];
  const std::optional<bool> held = c.services.recordExists(place.systemTarget);
  const bool added = held && !*held && c.services.insertRecord(cells, place.drive, place.systemTarget, media);
  if (!held || (!*held && !added)) {
    // Not in the library: the file goes back, and the task stays.
    const std::optional<fs::path> finished = taskFile(c.folder, cells, TaskFile::Finished);
    const MoveResult back = finished ? platform::moveWithoutReplacing(place.target, *finished, {}, {})
                                     : MoveResult{MoveOutcome::Failed, "no temporary folder"};
    if (!back.moved()) logDownloadLine("未能放回临时下载目录 (" + back.error + "): " + platform::pathText(place.target));
    return held ? recordNotWrittenNotice(title, baseName) : libraryUnavailableNotice(title, baseName);
  }
  if (added) {
    // The record tells of files that are stored and recorded, once each.
    const std::string line = downloadRecordLine(platform::localTimeText(), title, baseName);
    appendDownloadRecord(line);
    c.window.appendRecord(line);
  }
  crashPoint("mover-after-insert");
  // A copy started again meanwhile (a stop and a start during the pass) would fetch the
  // file anew with no row left to end it. The copy goes before the table row, so that
  // nothing of the task is left behind whenever the process ends.
  if (c.services.copyRunning(copyName)) c.services.endCopy(copyName);
  removeFolderFile(taskFile(c.folder, cells, TaskFile::Copy));
  removeFolderFile(taskFile(c.folder, cells, TaskFile::Partial));
  c.services.deleteQueueRow(title, baseName);
  if (c.paced) pause(2000, c.stop);
  platform::refreshTrayIcons();
  c.window.removeRow(key);
  return std::nullopt;
}

// A task whose file was found at its place: its copy is ended, the poster and the media
// values are read there, and the task is finished from it.
std::optional<std::string> finishFromDrive(const TaskContext& c, const RowKey& key, const QueueCells& cells,
                                           const StoredPlace& place) {
  c.services.endCopy(cells[kDownloadCopyColumn]);
  c.services.providePoster(cells[0], place.titleFolder);
  return finishStoredTask(c, key, cells, place, c.services.readMedia(place.systemTarget));
}

}  // namespace

void forgetMoverNotices() {
  {
    NoticeMemory& memory = noticeMemory();
    std::lock_guard lock(memory.m);
    memory.last.clear();
  }
  MismatchMemory& mismatches = mismatchMemory();
  std::lock_guard lock(mismatches.m);
  mismatches.count.clear();
}

PassReport processFinishedDownloads(MoverWindow& window, const MoverServices& services, std::stop_token stop) {
  const platform::ProcessTableScope processTable;  // one scan for every row's copy
  // The windows of the copies that were ended go here, off the window's thread.
  platform::removeStaleWindowFiles();
  PassReport report;
  // 1. Pass-start settings.
  const std::string folderText = readSetting(keys::临时下载目录);
  const std::optional<fs::path> folder = platform::nativePath(folderText);
  const std::int64_t slotCount = std::max<std::int64_t>(0, readNumber(keys::同时下载数));
  const double reserveGb = readStorageReserveGb();
  const LogWriter writeLog = [&window](const std::string& text) { window.writeLog(text); };
  const TaskContext context{window, services, folder, stop};
  const std::vector<char> storageDrives = storageLetters(readSetting(keys::电影存储盘符));

  // 2. The first rows at this moment, each once.
  const std::vector<RowKey> rowKeys = window.firstRows(static_cast<std::size_t>(slotCount));
  bool restart = false;
  std::set<char> lookedAt;  // drives whose leftovers have gone in this pass
  for (const RowKey& key : rowKeys) {
    if (stop.stop_requested()) break;
    std::optional<MoverRow> found = window.row(key);
    if (!found) continue;  // removed meanwhile
    ++report.examined;
    QueueCells cells = std::move(found->cells);
    cells.resize(kDownloadingColumnCount);
    const std::string& title = cells[0];
    const std::string& baseName = cells[1];
    const std::string& category = cells[3];
    const std::string& copyName = cells[kDownloadCopyColumn];
    const std::optional<fs::path> finishedFile = taskFile(folder, cells, TaskFile::Finished);

    auto keep = [&](const std::string& notice) {
      if (!notice.empty()) window.writeLog(notice);
      restart = true;
      if (services.copyRunning(copyName)) {
        services.endCopy(copyName);
        pause(100, stop);
        platform::refreshTrayIcons();
      }
      ++report.kept;
    };
    // The task goes with its copy and its files; the line goes to the record box only.
    auto drop = [&](const std::string& recordLine, bool withFinishedFile) {
      services.endCopy(copyName);
      window.appendRecord(recordLine);
      services.deleteQueueRow(title, baseName);
      window.removeRow(key);
      removeFolderFile(taskFile(folder, cells, TaskFile::Copy));
      removeFolderFile(taskFile(folder, cells, TaskFile::Partial));
      if (withFinishedFile) removeFolderFile(finishedFile);
      platform::refreshTrayIcons();
      restart = true;
      ++report.dropped;
    };

    // A task whose names cannot stand in a path can never be stored: it goes once.
    if (!storedPlace(cells, 'D')) {
      logDownloadLine("片名、分类或文件名不能用作路径: " + platform::loggableText(title) + " / " +
                      platform::loggableText(category) + " / " + platform::loggableText(cells[12]) + "." +
                      platform::loggableText(storedExtension(cells)));
      window.writeLog(unusableNamesNotice(title, baseName));
      drop(unusableTaskLine(platform::localTimeText(), baseName), true);
      continue;
    }

    // 3. Finished?
    if (!isRegularFile(finishedFile)) {
      // Its file already lies at its place on a storage drive: the task is done from there.
      if (std::optional<StoredPlace> place = placeHoldingFile(cells, storageDrives)) {
        ++report.finished;
        moverBusy = true;
        restart = true;
        if (std::optional<std::string> notice = finishFromDrive(context, key, cells, *place)) {
          keep(*notice);
          continue;
        }
        restart = false;
        ++report.moved;
        continue;
      }
      // 5. Still downloading, or stalled beyond the limit.
      if (platform::toInt(cells[kDownloadStallColumn]) <= STALL_TICK_LIMIT) {
        restart = false;
        continue;
      }
      drop(droppedTaskLine(platform::localTimeText(), baseName), false);
      continue;
    }

    // 4. Finished. The record line waits until the file is stored and recorded.
    ++report.finished;
    moverBusy = true;
    services.endCopy(copyName);
    platform::refreshTrayIcons();
    restart = true;

    // A file that is not the queue's size is not whole: it is not stored. It goes back to
    // being the partial file and its copy fetches the rest; after a few such results the
    // task goes, so that its slot is not held for ever.
    const std::uint64_t fileBytes = platform::regularFileSize(*finishedFile).value_or(0);
    if (!sizeMatchesQueue(fileBytes, cells[kDownloadSizeColumn]).value_or(true)) {
      noticeOnceAMinute(window, key,
                        sizeMismatchNotice(title, cells[12], megabytesText(fileBytes), cells[kDownloadSizeColumn]));
      if (countSizeMismatch(key) >= kSizeMismatchLimit) {
        forgetSizeMismatches(key);
        logDownloadLine("文件大小多次不符，已删除任务: " + platform::loggableText(title) + " " +
                        platform::loggableText(baseName));
        drop(sizeMismatchTaskLine(platform::localTimeText(), baseName), true);
        continue;
      }
      keep("");
      const std::optional<fs::path> partial = taskFile(folder, cells, TaskFile::Partial);
      if (partial && backToPartial(*finishedFile, *partial) && found->launched) {
        services.startCopy(folderText, copyName);
        platform::refreshTrayIcons();
      }
      continue;
    }

    const DriveChoice choice = services.pickDrive(category, reserveGb, fileBytes);
    if (!choice.chosen()) {
      // The no-drive rule does nothing for a gone disk, a drive that cannot be written,
      // or, with automatic deletion on, drives that lack no room: one line names the
      // file and the reason.
      if (!services.noDriveRule(choice, writeLog)) {
        if (choice.outcome == DriveChoiceOutcome::DiskGone && !services.libraryOpens())
          noticeOnceAMinute(window, key, libraryUnavailableNotice(title, baseName));
        else
          noticeOnceAMinute(window, key, driveNotice(choice, title, baseName, category));
      }
      ++report.kept;
      continue;
    }
    window.writeLog("");
    if (lookedAt.insert(choice.letter).second) removeMoveLeftovers(choice.letter);

    if (cells[15].empty()) {
      cells[15] = "rmvb";
      window.setCell(key, 15, cells[15]);
    }
    const std::optional<StoredPlace> place = storedPlace(cells, choice.letter);
    // The category's and the title's folders; one that cannot be made says why.
    int folderError = 0;
    fs::path failedFolder;
    for (const fs::path& dir : {place->titleFolder.parent_path(), place->titleFolder}) {
      folderError = platform::makeFolder(dir, 0755);
      if (folderError == 0) continue;
      failedFolder = dir;
      break;
    }
    if (folderError != 0) {
      logDownloadLine(std::string(1, choice.letter) + " 盘无法创建文件夹 (" + std::strerror(folderError) +
                      "): " + platform::pathText(failedFolder));
      const DriveChoice cause = driveCauseOfFailure(choice.letter, folderError)
                                    .value_or(DriveChoice{DriveChoiceOutcome::Unwritable, choice.letter, folderError});
      keep("");
      noticeOnceAMinute(window, key, driveNotice(cause, title, baseName, category));
      continue;
    }

    // The library must take the row before the file leaves the temporary folder.
    if (!services.libraryOpens()) {
      keep(libraryUnavailableNotice(title, baseName));
      continue;
    }

    // 4.7 to 4.9.
    const MoveResult move = platform::moveWithoutReplacing(*finishedFile, place->target, services.move, stop);
    std::optional<DriveChoice> cause;
    if (move.moved()) {
      crashPoint("mover-after-move");
    } else if (move.outcome == MoveOutcome::TargetExists) {
      logDownloadLine("移动失败，目标位置已有另一个文件: " + platform::pathText(place->target));
    } else {
      cause = driveCauseOfFailure(choice.letter, move.errorCode);
      std::string why;
      if (cause && cause->outcome == DriveChoiceOutcome::DiskGone)
        why = std::string(1, choice.letter) + " 盘没有Movie文件夹（磁盘可能没有挂载）; ";
      else if (cause)
        why = std::string(1, choice.letter) + " 盘" + writeErrorText(cause->error) + "; ";
      logDownloadLine("移动失败 (" + why + move.error + "): " + platform::pathText(*finishedFile));
    }
    pause(5000, stop);
    services.providePoster(title, place->titleFolder);
    const MediaValues media = services.readMedia(place->systemTarget);

    if (!move.moved()) {
      keep(cause ? driveNotice(*cause, title, baseName, category) : moveFailedNotice(title, baseName));
      continue;
    }
    if (std::optional<std::string> notice = finishStoredTask(context, key, cells, *place, media)) {
      keep(*notice);
      continue;
    }
    forgetSizeMismatches(key);
    restart = false;
    ++report.moved;
  }

  // 6. Launched rows whose copy has vanished are started again; a row whose file lies
  // finished in the temporary folder is left out (its copy was ended on purpose).
  if (!restart && !stop.stop_requested()) {
    report.restartStepRan = true;
    for (const RowKey& key : window.firstRows(static_cast<std::size_t>(slotCount))) {
      if (stop.stop_requested()) break;
      std::optional<MoverRow> row = window.row(key);
      if (!row || !row->launched) continue;
      row->cells.resize(kDownloadingColumnCount);
      if (isRegularFile(taskFile(folder, row->cells, TaskFile::Finished))) continue;
      const std::string& copyName = row->cells[kDownloadCopyColumn];
      if (services.copyRunning(copyName)) continue;
      services.startCopy(folderText, copyName);
      platform::refreshTrayIcons();
      ++report.restarted;
    }
  }

  // 7.
  moverBusy = false;
  return report;
}

int finishStoredDownloads(MoverWindow& window, const MoverServices& services) {
  const std::optional<fs::path> folder = platform::nativePath(readSetting(keys::临时下载目录));
  const TaskContext context{window, services, folder, {}, false};
  const std::vector<char> storageDrives = storageLetters(readSetting(keys::电影存储盘符));
  for (char letter : storageDrives)
    if (letter != 0) removeMoveLeftovers(letter);
  int finished = 0;
  for (const RowKey& key : window.firstRows(static_cast<std::size_t>(-1))) {
    std::optional<MoverRow> row = window.row(key);
    if (!row) continue;
    QueueCells& cells = row->cells;
    cells.resize(kDownloadingColumnCount);
    // A file still (or again) in the temporary folder is the pass's.
    if (isRegularFile(taskFile(folder, cells, TaskFile::Finished))) continue;
    const std::optional<StoredPlace> place = placeHoldingFile(cells, storageDrives);
    if (!place) continue;
    if (std::optional<std::string> notice = finishFromDrive(context, key, cells, *place)) {
      window.writeLog(*notice);
      continue;
    }
    logDownloadLine("已从存储盘完成未完成的入库: " + place->systemTarget);
    ++finished;
  }
  return finished;
}

int finishStoredDownloads(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                          PosterJobSink posterSink) {
  WidgetMoverWindow window(downloadingList, recordBox, logBox);
  MoverServices services = defaultMoverServices(std::move(posterSink));
  // No pass's pacing at start-up.
  services.insertRecord = [](const QueueCells& row, char drive, const std::string& path, const MediaValues& media) {
    return insertMovieRecord(row, drive, path, media, false);
  };
  return finishStoredDownloads(window, services);
}

// ---------------------------------------------------------------------------------

namespace {

std::jthread passThread;             // user-interface thread only
std::atomic<bool> passActive{false};  // a pass thread has not yet finished

}  // namespace

bool startMoverPass(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                    MoverServices services) {
  if (moverBusy || passActive) return false;
  if (passThread.joinable()) passThread.join();  // the last pass, already finished
  passActive = true;
  auto window = std::make_shared<WidgetMoverWindow>(downloadingList, recordBox, logBox);
  passThread = std::jthread([window, services = std::move(services)](std::stop_token stop) {
    window->setStopToken(stop);
    processFinishedDownloads(*window, services, stop);
    passActive = false;
  });
  return true;
}

void onMoveFilesFeedback(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                         PosterJobSink posterSink) {
  if (moverBusy || passActive) return;
  startMoverPass(downloadingList, recordBox, logBox, defaultMoverServices(std::move(posterSink)));
}

bool moverPassRunning() { return passActive; }

void stopMover() {
  if (!passThread.joinable()) return;
  passThread.request_stop();
  passThread.join();
  passActive = false;
  moverBusy = false;
}

}  // namespace intake

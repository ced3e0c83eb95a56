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
#include <tuple>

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
#include "platform/ui/hand_off.h"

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
  const bool posted = platform::postTo(
      context,
      [done, f = std::move(f)]() mutable {
        R r = f();
        std::lock_guard l(done->s->m);
        done->s->result = std::move(r);
      });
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
  s.deleteQueueRow = [](const std::string& title, const std::string& baseName) { deleteDownloadingRowLater(title, baseName); };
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

// A downloading row as the mover reads it. The title and the base name stay with the
// row wherever it moves in the list; the cells go with it into the library row.
struct TaskRow {
  RowKey key;
  std::string category;
  std::string episode;       // the stored file's name
  std::string copyName;      // the downloader copy, also its process name
  std::string finishedName;  // the finished file in the temporary folder
  std::string extension;     // "" until the pass gives it rmvb
  std::string queueMb;       // 大小(MB)
  std::int64_t stallTicks = 0;
  bool launched = false;
  QueueCells cells;
  const std::string& title() const { return key.title; }
  const std::string& baseName() const { return key.baseName; }
};

constexpr int kCategoryColumn = 3;
constexpr int kEpisodeColumn = 12;
constexpr int kExtensionColumn = 15;

TaskRow taskRow(const RowKey& key, MoverRow found) {
  TaskRow row;
  row.key = key;
  row.cells = std::move(found.cells);
  row.cells.resize(kDownloadingColumnCount);
  row.category = row.cells[kCategoryColumn];
  row.episode = row.cells[kEpisodeColumn];
  row.copyName = row.cells[kDownloadCopyColumn];
  row.finishedName = row.cells[kDownloadFinishedColumn];
  row.extension = row.cells[kExtensionColumn];
  row.queueMb = row.cells[kDownloadSizeColumn];
  row.stallTicks = platform::toInt(row.cells[kDownloadStallColumn]);
  row.launched = found.launched;
  return row;
}

// The task's files in the temporary download folder; none when a name is no
// <hash>.<ext> (or <hash>.<ext>_<hash>.exe for the copy).
enum class TaskFile { Finished, Partial, Copy };
std::optional<fs::path> taskFile(const std::optional<fs::path>& folder, const TaskRow& row, TaskFile kind) {
  if (!folder) return std::nullopt;
  if (kind == TaskFile::Copy) {
    if (!parseCopyName(row.copyName)) return std::nullopt;
    return *folder / platform::u8path(row.copyName);
  }
  const auto task = parseFinishedName(row.finishedName);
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

std::string storedExtension(const TaskRow& row) { return row.extension.empty() ? "rmvb" : row.extension; }

std::optional<StoredPlace> storedPlace(const TaskRow& row, char drive) {
  const std::string storedName = row.episode + "." + storedExtension(row);
  if (!platform::isSafeName(row.category) || !platform::isSafeName(row.title()) ||
      !platform::isSafeName(storedName))
    return std::nullopt;
  StoredPlace place;
  place.drive = drive;
  place.titleFolder =
      platform::drivePath(drive) / "Movie" / platform::u8path(row.category) / platform::u8path(row.title());
  place.target = place.titleFolder / platform::u8path(storedName);
  place.systemTarget = std::string(1, drive) + ":\\Movie\\" + row.category + "\\" + row.title() + "\\" + storedName;
  return place;
}

// The place on a storage drive that already holds the row's file: a move that was cut
// short before the task was done (the file is put there whole, or not at all). A file
// there is the task's only when it has the queue's size; without one it cannot tell.
std::optional<StoredPlace> placeHoldingFile(const TaskRow& row, const std::vector<char>& storageDrives) {
  for (char letter : storageDrives) {
    if (letter == 0) continue;
    std::optional<StoredPlace> place = storedPlace(row, letter);
    if (!place) continue;
    const std::optional<std::uint64_t> size = platform::regularFileSize(place->target);
    if (size && sizeMatchesQueue(*size, row.queueMb).value_or(false)) return place;
  }
  return std::nullopt;
}

// The last notice of each file and when it was given; the program's log lines of each
// file and when each was last given.
struct NoticeMemory {
  std::mutex m;
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::string>> last;
  std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> lines;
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

// A line of a file into the program's log, the same line at most once a minute.
void logOnceAMinute(const RowKey& key, const std::string& line) {
  NoticeMemory& memory = noticeMemory();
  const std::int64_t now = platform::currentClock().monotonicMs();
  {
    std::lock_guard lock(memory.m);
    // Lines of more than a minute ago are due again anyway: the memory holds no more.
    std::erase_if(memory.lines, [now](const auto& entry) { return now - entry.second >= 60000; });
    if (!memory.lines.try_emplace({key.title, key.baseName, line}, now).second) return;
  }
  logDownloadLine(line);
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
bool renameToPartial(const RowKey& key, const fs::path& finished, const fs::path& partial) {
  platform::removeFile(partial);
  std::error_code why;
  if (platform::renameWithoutReplacing(finished, partial, &why)) return true;
  logOnceAMinute(key, "未能改回未完成的下载文件 (" + why.message() + "): " + platform::pathText(finished));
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

// The category's and the title's folders of the place; when one cannot be made, why.
std::optional<DriveChoice> makeTitleFolder(const RowKey& key, const StoredPlace& place) {
  for (const fs::path& dir : {place.titleFolder.parent_path(), place.titleFolder}) {
    const int error = platform::makeFolder(dir, 0755);
    if (error == 0) continue;
    logOnceAMinute(key, std::string(1, place.drive) + " 盘无法创建文件夹 (" + std::strerror(error) +
                    "): " + platform::pathText(dir));
    return driveCauseOfFailure(place.drive, error)
        .value_or(DriveChoice{DriveChoiceOutcome::Unwritable, place.drive, error});
  }
  return std::nullopt;
}

// A move that did not happen, into the program's log; the drive's cause when there is one.
std::optional<DriveChoice> moveFailureCause(const RowKey& key, const MoveResult& move, const fs::path& source,
                                            const StoredPlace& place) {
  if (move.outcome == MoveOutcome::TargetExists) {
    logOnceAMinute(key, "移动失败，目标位置已有另一个文件: " + platform::pathText(place.target));
    return std::nullopt;
  }
  const std::optional<DriveChoice> cause = driveCauseOfFailure(place.drive, move.errorCode);
  std::string why;
  if (cause && cause->outcome == DriveChoiceOutcome::DiskGone)
    why = std::string(1, place.drive) + " 盘没有Movie文件夹（磁盘可能没有挂载）; ";
  else if (cause)
    why = std::string(1, place.drive) + " 盘" + writeErrorText(cause->error) + "; ";
  logOnceAMinute(key, "移动失败 (" + why + move.error + "): " + platform::pathText(source));
  return cause;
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
std::optional<std::string> finishStoredTask(const TaskContext& c, const TaskRow& row, const StoredPlace& place,
                                            const MediaValues& media) {
  const std::optional<bool> held = c.services.recordExists(place.systemTarget);
  const bool added = held && !*held && c.services.insertRecord(row.cells, place.drive, place.systemTarget, media);
  if (!held || (!*held && !added)) {
    // Not in the library: the file goes back, and the task stays.
    const std::optional<fs::path> finished = taskFile(c.folder, row, TaskFile::Finished);
    const MoveResult back = finished ? platform::moveWithoutReplacing(place.target, *finished, {}, {})
                                     : MoveResult{MoveOutcome::Failed, "no temporary folder"};
    if (!back.moved())
      logOnceAMinute(row.key, "未能放回临时下载目录 (" + back.error + "): " + platform::pathText(place.target));
    return held ? recordNotWrittenNotice(row.title(), row.baseName())
                : libraryUnavailableNotice(row.title(), row.baseName());
  }
  if (added) {
    // The record tells of files that are stored and recorded, once each.
    const std::string line = downloadRecordLine(platform::localTimeText(), row.title(), row.baseName());
    appendDownloadRecord(line);
    c.window.appendRecord(line);
  }
  crashPoint("mover-after-insert");
  // A copy started again meanwhile (a stop and a start during the pass) would fetch the
  // file anew with no row left to end it. The copy goes before the table row, so that
  // nothing of the task is left behind whenever the process ends.
  if (c.services.copyRunning(row.copyName)) c.services.endCopy(row.copyName);
  removeFolderFile(taskFile(c.folder, row, TaskFile::Copy));
  removeFolderFile(taskFile(c.folder, row, TaskFile::Partial));
  c.services.deleteQueueRow(row.title(), row.baseName());
  if (c.paced) pause(2000, c.stop);
  platform::refreshTrayIcons();
  c.window.removeRow(row.key);
  return std::nullopt;
}

// A task whose file was found at its place: its copy is ended, the poster and the media
// values are read there, and the task is finished from it.
std::optional<std::string> finishTaskOnDrive(const TaskContext& c, const TaskRow& row, const StoredPlace& place) {
  c.services.endCopy(row.copyName);
  c.services.providePoster(row.title(), place.titleFolder);
  return finishStoredTask(c, row, place, c.services.readMedia(place.systemTarget));
}

// Holds moverBusy from the pass's first finished row to its end.
class BusyMark {
 public:
  BusyMark() = default;
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  ~BusyMark() {
    if (held_) moverBusy = false;
  }
  void hold() {
    held_ = true;
    moverBusy = true;
  }

 private:
  bool held_ = false;
};

// What became of a row in a pass.
enum class RowOutcome {
  Downloading,    // not finished, within the stall limit
  Dropped,        // the task went, with its files
  Kept,           // finished; its file waits for a later pass
  BackToPartial,  // finished short of the queue's size: the download resumes
  Stored,         // stored and recorded; the task went
};

// One pass over the first rows, with the settings read at its start.
class Pass {
 public:
  Pass(MoverWindow& window, const MoverServices& services, std::stop_token stop)
      : window_(window),
        services_(services),
        stop_(std::move(stop)),
        folderText_(readSetting(keys::临时下载目录)),
        folder_(platform::nativePath(folderText_)),
        slots_(static_cast<std::size_t>(std::max<std::int64_t>(0, readNumber(keys::同时下载数)))),
        reserveGb_(readStorageReserveGb()),
        storageDrives_(storageLetters(readSetting(keys::电影存储盘符))),
        task_{window_, services_, folder_, stop_} {}

  PassReport run() {
    // Vanished copies are started again unless the last row examined left its copy ended
    // on purpose.
    bool copyLeftEnded = false;
    for (const RowKey& key : window_.firstRows(slots_)) {
      if (stop_.stop_requested()) break;
      std::optional<MoverRow> found = window_.row(key);
      if (!found) continue;  // removed meanwhile
      TaskRow row = taskRow(key, std::move(*found));
      const RowOutcome outcome = take(row);
      count(outcome);
      copyLeftEnded = outcome != RowOutcome::Downloading && outcome != RowOutcome::Stored;
    }
    if (!copyLeftEnded && !stop_.stop_requested()) restartVanishedCopies();
    return report_;
  }

 private:
  RowOutcome take(TaskRow& row) {
    if (!storedPlace(row, 'D')) return dropUnusable(row);
    const std::optional<fs::path> finished = taskFile(folder_, row, TaskFile::Finished);
    if (isRegularFile(finished)) return takeFinished(row, *finished);
    if (std::optional<StoredPlace> place = placeHoldingFile(row, storageDrives_)) return finishFromDrive(row, *place);
    if (row.stallTicks <= STALL_TICK_LIMIT) return RowOutcome::Downloading;
    return drop(row, droppedTaskLine(platform::localTimeText(), row.baseName()), false);
  }

  // The record line waits until the file is stored and recorded.
  RowOutcome takeFinished(TaskRow& row, const fs::path& file) {
    metFinishedRow();
    services_.endCopy(row.copyName);
    platform::refreshTrayIcons();
    const std::uint64_t fileBytes = platform::regularFileSize(file).value_or(0);
    if (!sizeMatchesQueue(fileBytes, row.queueMb).value_or(true)) return backToPartial(row, file, fileBytes);
    return store(row, file, fileBytes);
  }

  void metFinishedRow() {
    ++report_.finished;
    busy_.hold();
  }

  // The task goes with its copy and its files; the line goes to the record box only.
  RowOutcome drop(const TaskRow& row, const std::string& recordLine, bool withFinishedFile) {
    services_.endCopy(row.copyName);
    window_.appendRecord(recordLine);
    services_.deleteQueueRow(row.title(), row.baseName());
    window_.removeRow(row.key);
    removeFolderFile(taskFile(folder_, row, TaskFile::Copy));
    removeFolderFile(taskFile(folder_, row, TaskFile::Partial));
    if (withFinishedFile) removeFolderFile(taskFile(folder_, row, TaskFile::Finished));
    platform::refreshTrayIcons();
    return RowOutcome::Dropped;
  }

  // A task whose names cannot stand in a path can never be stored: it goes once.
  RowOutcome dropUnusable(const TaskRow& row) {
    logDownloadLine("片名、分类或文件名不能用作路径: " + platform::loggableText(row.title()) + " / " +
                    platform::loggableText(row.category) + " / " + platform::loggableText(row.episode) + "." +
                    platform::loggableText(storedExtension(row)));
    window_.writeLog(unusableNamesNotice(row.title(), row.baseName()));
    return drop(row, unusableTaskLine(platform::localTimeText(), row.baseName()), true);
  }

  // The file stays in the temporary folder for a later pass; its copy is not left running.
  RowOutcome keep(const TaskRow& row, const std::string& notice) {
    if (!notice.empty()) window_.writeLog(notice);
    if (services_.copyRunning(row.copyName)) {
      services_.endCopy(row.copyName);
      pause(100, stop_);
      platform::refreshTrayIcons();
    }
    return RowOutcome::Kept;
  }

  // A file that is not the queue's size is not whole: it goes back to being the partial
  // file and its copy fetches the rest; after a few such results the task goes, so that
  // its slot is not held for ever.
  RowOutcome backToPartial(const TaskRow& row, const fs::path& file, std::uint64_t fileBytes) {
    noticeOnceAMinute(window_, row.key,
                      sizeMismatchNotice(row.title(), row.episode, megabytesText(fileBytes), row.queueMb));
    if (countSizeMismatch(row.key) >= kSizeMismatchLimit) {
      forgetSizeMismatches(row.key);
      logDownloadLine("文件大小多次不符，已删除任务: " + platform::loggableText(row.title()) + " " +
                      platform::loggableText(row.baseName()));
      return drop(row, sizeMismatchTaskLine(platform::localTimeText(), row.baseName()), true);
    }
    keep(row, "");
    const std::optional<fs::path> partial = taskFile(folder_, row, TaskFile::Partial);
    if (partial && renameToPartial(row.key, file, *partial) && row.launched) {
      services_.startCopy(folderText_, row.copyName);
      platform::refreshTrayIcons();
    }
    return RowOutcome::BackToPartial;
  }

  // Onto the chosen drive, then into the library; the library must take the row before
  // the file leaves the temporary folder.
  RowOutcome store(TaskRow& row, const fs::path& file, std::uint64_t fileBytes) {
    const DriveChoice choice = services_.pickDrive(row.category, reserveGb_, fileBytes);
    if (!choice.chosen()) return waitForDrive(row, choice);
    window_.writeLog("");
    if (lookedAt_.insert(choice.letter).second) removeMoveLeftovers(choice.letter);
    if (row.extension.empty()) giveExtension(row, "rmvb");
    const StoredPlace place = *storedPlace(row, choice.letter);
    if (std::optional<DriveChoice> cause = makeTitleFolder(row.key, place)) {
      keep(row, "");
      noticeOnceAMinute(window_, row.key, driveNotice(*cause, row.title(), row.baseName(), row.category));
      return RowOutcome::Kept;
    }
    if (!services_.libraryOpens()) return keep(row, libraryUnavailableNotice(row.title(), row.baseName()));

    const MoveResult move = platform::moveWithoutReplacing(file, place.target, services_.move, stop_);
    std::optional<DriveChoice> cause;
    if (move.moved())
      crashPoint("mover-after-move");
    else
      cause = moveFailureCause(row.key, move, file, place);
    pause(5000, stop_);
    services_.providePoster(row.title(), place.titleFolder);
    const MediaValues media = services_.readMedia(place.systemTarget);
    if (!move.moved())
      return keep(row, cause ? driveNotice(*cause, row.title(), row.baseName(), row.category)
                             : moveFailedNotice(row.title(), row.baseName()));
    if (std::optional<std::string> notice = finishStoredTask(task_, row, place, media)) return keep(row, *notice);
    forgetSizeMismatches(row.key);
    return RowOutcome::Stored;
  }

  // No drive takes the file now. The no-drive rule does nothing for a gone disk, a drive
  // that cannot be written, or, with automatic deletion on, drives that lack no room:
  // one line names the file and the reason.
  RowOutcome waitForDrive(const TaskRow& row, const DriveChoice& choice) {
    const LogWriter writeLog = [this](const std::string& text) { window_.writeLog(text); };
    if (!services_.noDriveRule(choice, writeLog)) {
      if (choice.outcome == DriveChoiceOutcome::DiskGone && !services_.libraryOpens())
        noticeOnceAMinute(window_, row.key, libraryUnavailableNotice(row.title(), row.baseName()));
      else
        noticeOnceAMinute(window_, row.key, driveNotice(choice, row.title(), row.baseName(), row.category));
    }
    return RowOutcome::Kept;
  }

  void giveExtension(TaskRow& row, const std::string& extension) {
    row.extension = row.cells[kExtensionColumn] = extension;
    window_.setCell(row.key, kExtensionColumn, extension);
  }

  // Its file already lies at its place on a storage drive: the task is done from there.
  RowOutcome finishFromDrive(const TaskRow& row, const StoredPlace& place) {
    metFinishedRow();
    if (std::optional<std::string> notice = finishTaskOnDrive(task_, row, place)) return keep(row, *notice);
    return RowOutcome::Stored;
  }

  // Launched rows whose copy has vanished are started again; a row whose file lies
  // finished in the temporary folder is left out (its copy was ended on purpose).
  void restartVanishedCopies() {
    report_.restartStepRan = true;
    for (const RowKey& key : window_.firstRows(slots_)) {
      if (stop_.stop_requested()) break;
      std::optional<MoverRow> found = window_.row(key);
      if (!found || !found->launched) continue;
      const TaskRow row = taskRow(key, std::move(*found));
      if (isRegularFile(taskFile(folder_, row, TaskFile::Finished))) continue;
      if (services_.copyRunning(row.copyName)) continue;
      services_.startCopy(folderText_, row.copyName);
      platform::refreshTrayIcons();
      ++report_.restarted;
    }
  }

  void count(RowOutcome outcome) {
    ++report_.examined;
    switch (outcome) {
      case RowOutcome::Downloading: break;
      case RowOutcome::Dropped: ++report_.dropped; break;
      case RowOutcome::Kept:
      case RowOutcome::BackToPartial: ++report_.kept; break;
      case RowOutcome::Stored: ++report_.moved; break;
    }
  }

  MoverWindow& window_;
  const MoverServices& services_;
  const std::stop_token stop_;
  const std::string folderText_;
  const std::optional<fs::path> folder_;
  const std::size_t slots_;
  const double reserveGb_;
  const std::vector<char> storageDrives_;
  const TaskContext task_;
  std::set<char> lookedAt_;  // drives whose leftovers have gone in this pass
  BusyMark busy_;
  PassReport report_;
};

}  // namespace

void forgetMoverNotices() {
  forgetPassedOverDrives();
  {
    NoticeMemory& memory = noticeMemory();
    std::lock_guard lock(memory.m);
    memory.last.clear();
    memory.lines.clear();
  }
  MismatchMemory& mismatches = mismatchMemory();
  std::lock_guard lock(mismatches.m);
  mismatches.count.clear();
}

PassReport processFinishedDownloads(MoverWindow& window, const MoverServices& services, std::stop_token stop) {
  const platform::ProcessTableScope processTable;  // one scan for every row's copy
  // The windows of the copies that were ended go here, off the window's thread.
  platform::removeStaleWindowFiles();
  return Pass(window, services, std::move(stop)).run();
}

int finishStoredDownloads(MoverWindow& window, const MoverServices& services) {
  const std::optional<fs::path> folder = platform::nativePath(readSetting(keys::临时下载目录));
  const TaskContext context{window, services, folder, {}, false};
  const std::vector<char> storageDrives = storageLetters(readSetting(keys::电影存储盘符));
  for (char letter : storageDrives)
    if (letter != 0) removeMoveLeftovers(letter);
  int finished = 0;
  for (const RowKey& key : window.firstRows(static_cast<std::size_t>(-1))) {
    std::optional<MoverRow> found = window.row(key);
    if (!found) continue;
    const TaskRow row = taskRow(key, std::move(*found));
    // A file still (or again) in the temporary folder is the pass's.
    if (isRegularFile(taskFile(folder, row, TaskFile::Finished))) continue;
    const std::optional<StoredPlace> place = placeHoldingFile(row, storageDrives);
    if (!place) continue;
    if (std::optional<std::string> notice = finishTaskOnDrive(context, row, *place)) {
      window.writeLog(*notice);
      continue;
    }
    logDownloadLine("已从存储盘完成未完成的入库: " + place->systemTarget);
    ++finished;
  }
  return finished;
}

int dropStoredWaitingRows(QTreeWidget* waitingList, const MoverServices& services) {
  if (!waitingList) return 0;
  const std::vector<char> storageDrives = storageLetters(readSetting(keys::电影存储盘符));
  int dropped = 0;
  for (int i = 0; i < waitingList->topLevelItemCount();) {
    QTreeWidgetItem* item = waitingList->topLevelItem(i);
    const QueueCells waiting = rowCells(item);
    const TaskRow row = taskRow(RowKey{waiting.at(0), waiting.at(1)}, MoverRow{downloadingCellsOf(waiting), false});
    const std::optional<StoredPlace> place = placeHoldingFile(row, storageDrives);
    if (!place || services.recordExists(place->systemTarget) != true) {
      ++i;
      continue;
    }
    logDownloadLine("已入库，不再排队下载: " + platform::loggableText(row.title()) + " " +
                    platform::loggableText(row.baseName()) + " (" + platform::loggableText(place->systemTarget) + ")");
    deleteWaitingRowLater(row.title(), row.baseName());
    delete waitingList->takeTopLevelItem(i);
    ++dropped;
  }
  return dropped;
}

int dropStoredWaitingRows(QTreeWidget* waitingList) { return dropStoredWaitingRows(waitingList, defaultMoverServices()); }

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

#pragma once
// The finished-download mover: each pass takes the finished files of the first
// downloading rows into the library (record line, move onto a storage drive, poster,
// media values, movlist row) and drops tasks that never started.
// A pass runs on its own worker thread; it reaches the window's lists and boxes only
// through MoverWindow.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "intake/download_record.h"
#include "intake/media_info.h"
#include "intake/poster.h"
#include "intake/queue_lists.h"
#include "intake/storage_drives.h"
#include "platform/core/file_moves.h"

class QPlainTextEdit;
class QTreeWidget;

namespace intake {

// Polls at "0KB" after which a task is dropped.
inline constexpr std::int64_t STALL_TICK_LIMIT = 900;
// Finished files of a task not of the queue's size after which the task is dropped; the
// ones before go back to being the partial file, so that the download resumes.
inline constexpr int kSizeMismatchLimit = 3;

// A finished file goes onto its drive with platform::moveWithoutReplacing.
using platform::MoveOptions;
using platform::MoveOutcome;
using platform::MoveResult;

// ---------------------------------------------------------------------------------
// The download record.

// "[" LocalTimeText "]" title "→" base name " 下载已完成" CR LF.
std::string downloadRecordLine(std::string_view localTime, std::string_view title, std::string_view baseName);
// "[" LocalTimeText "]--- 超时视频 [ " base name " ] ---被删除！等候下次自动加载下载" CR LF.
std::string droppedTaskLine(std::string_view localTime, std::string_view baseName);

// Log-box notices of a task that stays for the next pass.
std::string moveFailedNotice(std::string_view title, std::string_view baseName);
std::string libraryUnavailableNotice(std::string_view title, std::string_view baseName);
std::string recordNotWrittenNotice(std::string_view title, std::string_view baseName);
std::string unusableNamesNotice(std::string_view title, std::string_view baseName);
// A finished file whose size is not the queue's 大小(MB): the sizes in MB.
std::string sizeMismatchNotice(std::string_view title, std::string_view label, std::string_view fileMb,
                               std::string_view queueMb);
// "[" LocalTimeText "]--- 片名、分类或文件名不能用作路径 [ base name ] ---被删除" CR LF, for the record box.
std::string unusableTaskLine(std::string_view localTime, std::string_view baseName);
// "[" LocalTimeText "]--- 文件大小不符 [ base name ] ---被删除！等候下次自动加载下载" CR LF, for
// the record box: a task dropped after kSizeMismatchLimit files not of the queue's size.
std::string sizeMismatchTaskLine(std::string_view localTime, std::string_view baseName);

// Whether a file of `bytes` is the size the queue gives in MB (two decimals, rounded half
// up); none when the queue gives no size (empty or 0).
std::optional<bool> sizeMatchesQueue(std::uint64_t bytes, std::string_view queueMb);

// ---------------------------------------------------------------------------------
// One pass.

// A downloading row by title (a0) and file base name (a1), which stay with the row
// wherever it moves in the list.
struct RowKey {
  std::string title;
  std::string baseName;
  bool operator==(const RowKey&) const = default;
};
struct MoverRow {
  QueueCells cells;  // 16 cells
  bool launched = false;
};

// What a pass sees of the window. Every call is one step on the window's thread, so
// the cells read belong to the row the key names.
class MoverWindow {
 public:
  virtual ~MoverWindow() = default;
  virtual std::vector<RowKey> firstRows(std::size_t n) = 0;  // the first min(n, count) rows
  virtual std::optional<MoverRow> row(const RowKey& key) = 0;  // none when it is gone
  virtual void setCell(const RowKey& key, int column, const std::string& text) = 0;
  virtual void removeRow(const RowKey& key) = 0;
  virtual void appendRecord(const std::string& line) = 0;  // to 编辑框下载记录
  virtual void writeLog(const std::string& text) = 0;      // empties 编辑框日志, then writes
};

// The window's downloading list, record box and log box. Called on their own thread it
// works directly; from another thread each call is queued to theirs and waited for.
// A stop request (or a list that is gone) ends the wait: the call then does nothing.
class WidgetMoverWindow : public MoverWindow {
 public:
  WidgetMoverWindow(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                    std::stop_token stop = {});
  ~WidgetMoverWindow() override;
  void setStopToken(std::stop_token stop);
  std::vector<RowKey> firstRows(std::size_t n) override;
  std::optional<MoverRow> row(const RowKey& key) override;
  void setCell(const RowKey& key, int column, const std::string& text) override;
  void removeRow(const RowKey& key) override;
  void appendRecord(const std::string& line) override;
  void writeLog(const std::string& text) override;

 private:
  struct Widgets;
  Widgets* w_;
  std::stop_token stop_;
};

// Box helpers for window code: a text ending in CR LF shows as a line.
void setLogBoxText(QPlainTextEdit* box, std::string_view text);  // empties, then writes
void addRecordBoxLine(QPlainTextEdit* box, std::string_view line);  // on top: newest first

using LogWriter = std::function<void(const std::string& text)>;

// What a pass calls outside the window; the defaults are the program's own.
struct MoverServices {
  std::function<void(std::string_view name)> endCopy;
  std::function<bool(std::string_view name)> copyRunning;
  std::function<void(std::string_view folder, std::string_view name)> startCopy;
  // The drive for a file of a category; when none, the no-drive rule (warning or
  // deletion), false when that rule did neither.
  std::function<DriveChoice(const std::string& category, double reserveGb, std::uint64_t fileBytes)> pickDrive;
  std::function<bool(const DriveChoice& choice, const LogWriter& log)> noDriveRule;
  std::function<bool()> libraryOpens;
  // Whether movlist holds a row of that path; none when the library does not open.
  std::function<std::optional<bool>(const std::string& systemPath)> recordExists;
  std::function<void(const std::string& title, const std::filesystem::path& titleFolder)> providePoster;
  std::function<MediaValues(const std::string& systemPath)> readMedia;
  std::function<bool(const QueueCells& row, char drive, const std::string& systemPath, const MediaValues& media)>
      insertRecord;
  std::function<void(const std::string& title, const std::string& baseName)> deleteQueueRow;
  MoveOptions move;
};
// The program's services; posters that need a fetch go to `posterSink`.
MoverServices defaultMoverServices(PosterJobSink posterSink = {});

// What a pass did (for tests and the log).
struct PassReport {
  int examined = 0;
  int finished = 0;
  int moved = 0;
  int kept = 0;       // finished, left for a later pass
  int dropped = 0;
  int restarted = 0;  // downloader copies started again
  bool restartStepRan = false;
};

// One pass (`processFinishedDownloads`). Sets moverBusy at the first finished row and
// clears it at the end. A stop request ends the pass after the current step.
PassReport processFinishedDownloads(MoverWindow& window, const MoverServices& services,
                                    std::stop_token stop = {});

// The pass gives the same notice of a file at most once a minute; this forgets which
// were given, the drives passed over, and the tasks' files not of the queue's size (a new
// run of the window, a test).
void forgetMoverNotices();

// At start-up, before any download starts: every downloading row whose file already
// lies at its place on a storage drive (a move that the end of the process cut short)
// is finished from there, as a pass would finish it, without the pass's waits. Returns
// how many were finished.
int finishStoredDownloads(MoverWindow& window, const MoverServices& services);
// The same on the main window's lists, with the program's services.
int finishStoredDownloads(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                          PosterJobSink posterSink = {});

// At start-up, after finishStoredDownloads: every waiting row whose file already lies at
// its place on a storage drive (of the queue's size) and is recorded in the library is
// taken from the waiting list and its table, with a log line, so that it is not fetched
// again. Returns how many.
int dropStoredWaitingRows(QTreeWidget* waitingList, const MoverServices& services);
int dropStoredWaitingRows(QTreeWidget* waitingList);  // the program's services

// The feedback of 标签移动文件: starts a pass on its own worker thread unless the mover
// is busy or a pass still runs. The widgets belong to the calling (window's) thread.
void onMoveFilesFeedback(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                         PosterJobSink posterSink = {});
// Starts a pass with given services (onMoveFilesFeedback uses the program's). False
// when none was started.
bool startMoverPass(QTreeWidget* downloadingList, QPlainTextEdit* recordBox, QPlainTextEdit* logBox,
                    MoverServices services);
// True while a pass thread runs.
bool moverPassRunning();
// At exit: asks a running pass to stop and joins it.
void stopMover();

}  // namespace intake

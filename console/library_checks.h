#pragma once
// The two repairs of movlist: records whose file is gone are deleted (a worker runs
// checkMissingMovies), and a title whose lowest episode number is not 1 gets its lowest
// row numbered 1 (checkHiddenMovies, on the user-interface thread, in one pass).
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"

namespace console {

inline constexpr std::string_view kMissingCheckStart = "开始检测... ";
inline constexpr std::string_view kMissingCheckDone = "检测完毕 ";
inline constexpr std::string_view kHiddenCheckStart = "开始检测";
inline constexpr std::string_view kHiddenCheckDone = "检测和修正完毕";
inline constexpr std::string_view kLibraryNotReached = "没连上数据库";
inline constexpr std::string_view kHiddenCheckNotStored =
    "数据库没有写入（可能正被其他程序占用），没有修正任何影片，请稍后再检测";
inline constexpr std::int64_t kMissingCheckSettleMs = 3000;
// A check whose read of the library broke off changes nothing and ends with one of these
// (the hidden-title check also as its message): the file is damaged, or another error.
inline constexpr std::string_view kCheckLibraryDamaged =
    "影片库文件已损坏，读到一半就读不下去，没有检测也没有修正任何影片。请打开设置窗口的“备份与修复”页，"
    "在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”";
inline constexpr std::string_view kCheckReadBroken = "读取影片库出错，没有检测也没有修正任何影片，请稍后再检测";
// A delete of the missing-file check that failed ends it; the records listed are the
// ones deleted.
inline constexpr std::string_view kMissingCheckStoppedDamaged =
    "影片库文件已损坏，检测中途停止：只有列表里的记录已经删除，其余没有改动。请打开设置窗口的“备份与修复”页，"
    "在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”";
inline constexpr std::string_view kMissingCheckStopped =
    "数据库没有写入（可能正被其他程序占用），检测中途停止：只有列表里的记录已经删除，其余没有改动，请稍后再检测";

using LibraryOpener = std::function<std::unique_ptr<platform::db::Connection>()>;

// Whether the file of a filePath value is there. Only paths of the form L:\... that
// stay inside the drive's folder are looked at; any other text has no file.
enum class FileState { Present, Missing, DriveAbsent };
FileState movieFileState(std::string_view filePath);

// Whether a drive can tell a missing file from an unreachable one. Only a Ready drive's
// missing files count as missing: one without its folder (a removed disk), without its
// Movie folder, or holding no file at all (a mount point whose disk is not mounted) keeps
// its rows.
enum class DriveState { Ready, Absent, NoMovieFolder, Empty };
DriveState movieDriveState(char letter);

// What the missing-file check shows. Called on the worker.
class MissingCheckSink {
 public:
  virtual ~MissingCheckSink() = default;
  virtual void status(const std::string& text) = 0;  // empties 状态条1, then shows
  virtual void clearList() = 0;                       // 超级列表框检测文件
  virtual void progress(int percent) = 0;
  virtual void addDeleted(const std::string& path) = 0;  // path, "不存在", "已经删除"
  // One line for the program's log (standard error unless replaced).
  virtual void log(const std::string& line);
};

struct MissingCheckReport {
  bool opened = false;
  bool readFailed = false;    // the file or the rows did not read whole: nothing was deleted
  bool deleteFailed = false;  // a delete failed: the check stopped there
  int examined = 0;
  int deleted = 0;
  int keptOnAbsentDrive = 0;
};

// `checkMissingMovies`. A row on a drive that is not Ready is kept, and each such drive
// gets one log line: a removed or unmounted disk does not wipe its titles out of the
// library. A stop request ends it after the row at hand. A library file that does not
// check whole (every page) or a read of the rows that fails (or breaks off) deletes
// nothing and ends with kCheckLibraryDamaged or kCheckReadBroken and a log line. The
// first delete that fails ends it with kMissingCheckStopped(Damaged) and a log line;
// only rows deleted are listed and shown as "已经删除".
MissingCheckReport checkMissingMovies(MissingCheckSink& sink, const LibraryOpener& open = {},
                                      std::stop_token stop = {});

// A title whose lowest row is not numbered 1: that row.
struct HiddenRepair {
  std::int64_t movId = 0;
  std::int64_t movNo = 0;
  std::string title;
  std::string path;
};

// What the hidden-title check shows, on the user-interface thread. Progress moves in
// steps of at most a thousandth of the titles.
class HiddenCheckSink {
 public:
  virtual ~HiddenCheckSink() = default;
  virtual void status(const std::string& text) = 0;
  virtual void message(const std::string& text) = 0;  // a message box without title
  virtual void progressRange(int maximum) = 0;         // position 0
  virtual void progress(int position) = 0;
  // The rows of 超级列表框检测不显示影片 (id, 集数, 电影名, 路径), all at once; 修正结果
  // is "已经显示" when they were repaired, empty when the repair was not stored.
  virtual void addRepairs(const std::vector<HiddenRepair>& rows, bool repaired) = 0;
  // Rows of the same list for titles whose names differ only in letter case, the lowest
  // row of each spelling, with kCaseTwinResult as 修正结果. Nothing is changed for them.
  virtual void addCaseTwins(const std::vector<HiddenRepair>& rows) = 0;
};

// Names that differ only in letter case are one title to the library's column and to the
// site, but two to the console's lists and actions: the check names them for a rename.
inline constexpr std::string_view kCaseTwinResult = "与其他影片名只差字母大小写，网站当作同一部，请改名";

struct HiddenCheckReport {
  bool opened = false;
  bool readFailed = false;  // the rows did not read whole: nothing was repaired
  int titles = 0;
  int repaired = 0;
  int caseTwins = 0;  // titles that have more than one spelling
};

// `onCheckHiddenMoviesClicked` without its button: one read of every row, then every
// repair in one transaction. When it cannot be stored nothing is repaired, the rows
// stay unmarked and a message says so. A read that fails (or breaks off) repairs
// nothing and says so as for the missing-file check. Titles with more than one
// spelling are listed (addCaseTwins) and logged, and left as they are.
HiddenCheckReport checkHiddenMovies(HiddenCheckSink& sink, const LibraryOpener& open = {});

}  // namespace console

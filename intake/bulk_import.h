#pragma once
// The bulk import: every movie file of the configured types under the storage drives'
// Movie folders that the library does not hold yet becomes a movlist row.
// importLocalFiles runs on a worker thread and reaches the window only through an
// ImportSink.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "intake/movie_record.h"

namespace platform::db {
class Connection;
}

namespace intake {

// importState: 0 idle, 2 an import runs, 1 a stop has been asked of the running import.
inline constexpr int kImportIdle = 0;
inline constexpr int kImportStopAsked = 1;
inline constexpr int kImportRunning = 2;
std::atomic<int>& importState();

inline constexpr std::string_view kImportListName = "ruku.ini";
inline constexpr std::string_view kImportFolderCaption = ":\\Movie\\";

inline constexpr std::string_view kTypesLeadingBar = "入库类型有误，第一个字符不能是 |";
inline constexpr std::string_view kTypesTrailingBar = "入库类型有误，最后一个字符不能是 |";
inline constexpr std::string_view kImportLibraryUnavailable = "没连上数据库";
inline constexpr std::string_view kImportDone = "入库完毕";
// The end of a run: "入库完毕，共入库 N 个文件".
std::string importDoneText(int stored);

// The types text with every blank removed; the message of a bad text, or empty.
std::string importTypes(std::string_view typesText);
std::string_view importTypesError(std::string_view types);

// The command line the system runs for one drive letter and type.
std::string importListingCommandText(char letter, std::string_view folderCaption, std::string_view type,
                                     std::string_view runDirectoryText);

// The listing of one command, in place of the command interpreter's `dir /b/s/o:n`:
// the regular files below L<caption> whose name matches "*.<type>" (letter case ignored,
// "*" and "?" as wildcards), folder by folder in name order, in the system's path form.
// Only names that can stand in a path are listed; links are not followed, neither to
// folders nor to files. A name that is not UTF-8 is passed over; when `skipped` is
// given, it receives one log line for each such folder and matching file.
std::vector<std::string> listMovieFiles(char letter, std::string_view folderCaption, std::string_view type,
                                        std::set<std::string>* skipped = nullptr);

// The raw listing file: the non-empty lines split after their first character (the
// drive letter). Empty when the file cannot be read or holds no CR LF.
std::vector<std::vector<std::string>> readImportListing(const std::filesystem::path& listFile);

// The path with apostrophes removed and the voiced katakana turned into "RB", the form an
// earlier import stored.
std::string normalisedImportPath(std::string_view path);

// "音乐MV" is read as "MTV", the four series folders as "连续剧".
std::string importTypeName(std::string_view category);

// The row of one listed file ("L:\Movie\<category>\<title>\<file>"); `count` is the number
// of rows the title already has. Reads the folder's first *.ini and the file's media values.
MovieRecord importedMovieRecord(platform::db::Connection& library, std::string_view path, std::int64_t count,
                                std::string_view timeText);

// What the import shows. Called on the worker; each call is one step.
class ImportSink {
 public:
  virtual ~ImportSink() = default;
  virtual void status(const std::string& text) = 0;  // empties 状态条1, then shows
  virtual void message(const std::string& text) = 0; // a message box without title
  virtual void clearResults() = 0;                     // 超级列表框本地入库显示
  virtual void showListing(const std::vector<std::vector<std::string>>& rows) = 0;  // 超级列表框排序排序
  virtual void progressRange(int maximum) = 0;         // position 0
  virtual void progress(int position) = 0;
  virtual void addResult(const std::string& title, const std::string& path, const std::string& result) = 0;
};

struct ImportOptions {
  std::string drives;  // 编辑框本地存储盘符
  std::string folderCaption{kImportFolderCaption};
  std::string typesText;  // 编辑框1入库类型
  // Runs one listing command, appending its lines (CR LF) to the listing file.
  // Default: listMovieFiles.
  std::function<void(char letter, const std::string& type, const std::string& commandText,
                     const std::filesystem::path& listFile)>
      runListing;
  std::function<std::unique_ptr<platform::db::Connection>()> openLibrary;  // default openLibraryDatabase
};

struct ImportReport {
  int listed = 0;
  int imported = 0;
  int alreadyHeld = 0;
  int otherShape = 0;
  int notStored = 0;
  int skipped = 0;  // logged: a name not UTF-8, a link, an empty file
  bool libraryOpened = false;
  bool stopped = false;
  std::vector<std::string> commands;  // the listing commands in order
};

// One run (`importLocalFiles`): importState 2 at its start, 0 at its end. Stops after
// the file at hand when importState becomes 1 or `stop` is requested. The rows of one
// title folder go in as one transaction; each file is reported once its row is kept.
// The progress bar counts the files done (a run without files ends with it full).
ImportReport importLocalFiles(const ImportOptions& options, ImportSink& sink, std::stop_token stop = {});

}  // namespace intake

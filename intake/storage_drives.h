#pragma once
// Which storage drive takes a finished download, the re-detection of the drive list,
// and the automatic deletion of an old movie when no drive has room. Runs on the
// mover's worker thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Empties the log box 编辑框日志 and writes one text into it. The mover hands its
// own writer over, which passes the text to the user-interface thread.
using LogBoxWriter = std::function<void(const std::string& text)>;

inline constexpr double MIN_STORAGE_DRIVE_GB = 10;
inline constexpr double kDriveGbTolerance = 0.0000001;

inline constexpr std::string_view kDrivesFullWarning =
    "警告：由于没有启用自动删片规则，现在您的盘都存满了，请腾出一些空间或增加磁盘！\r\n";
inline constexpr std::string_view kNothingToDeleteHint =
    "提示：配置自动删片项目中，设置的影片更新时间天数数值大了，没有满足删除条件的记录，因无空间暂时无法下载，请设置小一些。\r\n";

// Bytes to GB of 2^30 bytes; the free space is rounded to two decimals.
double freeSpaceGb(std::uint64_t freeBytes);
double totalSizeGb(std::uint64_t totalBytes);

// The drive letters of a 电影存储盘符 value, one per character: ASCII letters
// upper-cased, any other character 0 (a drive that does not exist).
std::vector<char> storageLetters(std::string_view setting);

// Why a drive's disk is taken for gone.
enum class DiskGoneReason {
  MoviesWithoutFolder,  // the library holds movies on it (or cannot tell), yet it has no Movie folder
  NotItsDisk,           // it was taken as a mounted disk, and its folder now is a plain folder
  GoneDuringCopy,       // its Movie folder went while a file was copied there, and is not back
};

// What `StorageDriveRule` looks at for one letter of the list.
struct StorageDriveState {
  char letter = 0;
  bool exists = false;
  std::string categories;                  // <L>盘下载类型, "" when missing
  std::optional<std::uint64_t> freeBytes;  // none: the size cannot be read
  bool diskGone = false;                   // its disk is not there (goneReason says why)
  DiskGoneReason goneReason = DiskGoneReason::MoviesWithoutFolder;
  int writeError = 0;  // errno when files cannot be written there (EROFS, EACCES, ENOSPC, EIO ...)
};

enum class DriveChoiceOutcome {
  Chosen,
  DriveMissing,   // a listed drive is gone: the list was detected anew, nothing chosen
  NoDriveTakes,   // no existing drive takes the category or has a readable size
  NoRoom,         // drives take the category but none keeps the reserve free
  DiskGone,       // a listed drive's disk is not there: nothing chosen, nothing written
  Unwritable,     // the drives that take the category cannot be written
};

struct DriveChoice {
  DriveChoiceOutcome outcome = DriveChoiceOutcome::NoDriveTakes;
  char letter = 0;  // when Chosen; the drive concerned when DiskGone or Unwritable
  int error = 0;    // errno when Unwritable
  DiskGoneReason gone = DiskGoneReason::MoviesWithoutFolder;  // when DiskGone
  bool chosen() const { return outcome == DriveChoiceOutcome::Chosen; }
};

// Why files cannot be written on a drive, in words: 只读, 没有写入权限, 空间不足, 磁盘读写错误,
// else the system's text.
std::string writeErrorText(int error);
// The log-box line of a file that waits because of the choice (DiskGone, Unwritable and,
// with automatic deletion on, DriveMissing and NoDriveTakes), naming the drive and why.
std::string driveNotice(const DriveChoice& choice, std::string_view title, std::string_view baseName,
                        std::string_view category);
// A drive folder stays when its disk is unmounted, so a drive is recognised by what it
// was when the mover took it. Its disk is gone when the drive was then a mounted disk
// (a file system of its own, noted in 存储盘.ini of the run directory) and its folder
// now is a plain folder; or, without its Movie folder, when the library holds movies on
// it or a copy onto it lost the Movie folder (until that folder is back). Nothing is
// written on such a drive (its Movie folder is not made). The drive choice also takes a
// drive without a Movie folder for gone when the library cannot tell.
bool storageDiskGone(char letter);
// Notes what each existing drive of 电影存储盘符 is, a mounted disk or a plain folder,
// when nothing is noted of it yet: at start-up and when the list is saved, so that a
// disk unmounted before the mover first takes it is not taken for a plain folder.
void noteStorageDriveKinds();
// Why the drive's disk is gone; none when it is there or the drive does not exist.
std::optional<DiskGoneReason> diskGoneReason(char letter);
// A copy onto the drive found its Movie folder gone: nothing more is written there until
// the folder is back.
void noteDiskGoneDuringCopy(char letter);
// Forgets which drives' passed-over lines were given (see forgetMoverNotices).
void forgetPassedOverDrives();
// Tests: forgets the drives seen gone during a copy.
void forgetDisksGoneDuringCopy();
// Removes the mover's leftovers (.<name>.moving of a copy that did not finish) below
// L:\Movie, down to the title folders. Returns how many went.
int removeMoveLeftovers(char letter);

// `StorageDriveRule` over the letters in order: the first drive that exists, takes the
// category (when per-drive categories are on), can be written and keeps at least the
// reserve free once the file of `fileBytes` is on it wins. A drive that does not exist
// ends the choice at once; a gone disk is passed over, and when no drive wins it is the
// outcome (no room is made while a disk is away).
DriveChoice applyStorageDriveRule(const std::vector<StorageDriveState>& drives, std::string_view category,
                                  bool perDriveCategories, double reserveGb, std::uint64_t fileBytes = 0);

// 每个存储磁盘保留的空间 (default "2") as a decimal number of GB.
double readStorageReserveGb();

// Reads 电影存储盘符 (default "D") and 启用下载类型分盘存储 (default "假") and applies
// the rule to the real drives. On Chosen, L:\Movie exists and what the drive is (a
// mounted disk or a plain folder) is noted. On DriveMissing the drive list has been
// detected anew (redetectStorageDrives). A drive without its Movie folder is taken (and
// gets one) only when its disk is not gone (storageDiskGone). A gone disk, or a drive
// whose Movie folder takes no small file, is passed over, with a log line once a minute
// per drive and cause; a test file that finds no room (ENOSPC, EDQUOT) means the drive
// is full.
DriveChoice chooseStorageDrive(std::string_view category, double reserveGb, std::uint64_t fileBytes = 0);

// The letters of drives of at least MIN_STORAGE_DRIVE_GB other than C, in the
// order given; a drive whose size cannot be read is left out.
std::string detectedStorageLetters(const std::vector<std::pair<char, std::optional<std::uint64_t>>>& drives);
// Detects the machine's storage drives and writes them to 电影存储盘符; returns them.
std::string redetectStorageDrives();

// Result of one automatic deletion, for the caller's log.
enum class DeletionResult {
  NotRun,          // library not available or 优先删除 unknown
  NothingToDelete, // no title matched; the hint was written
  Deleted,         // the title's folders and rows are gone
  FilesKept,       // no title could go (no folder to remove, or one stayed): rows kept
  LibraryFailed,   // a read or a delete of the library failed: the pass ends, one log line
};

// Removes one title folder with everything in it; false when it is still there.
using FolderRemover = std::function<bool(const std::filesystem::path& folder)>;
bool removeFolderTree(const std::filesystem::path& folder);

// Deletes at most one title: the oldest little-played title of the 优先删除 type, else
// of any type, else the oldest of any play count, never one banned from deletion.
// Its folders L:\Movie\<type folder>\<title> on every storage drive are removed, and
// only when all of them are gone its movlist rows too. A title that cannot go (its
// type has no movtype row, its name is no folder name, or a folder stays) keeps its
// rows, gets one log line, and the next title in that order is tried.
DeletionResult deleteOneOldMovie(const LogBoxWriter& writeLog, const FolderRemover& remove = removeFolderTree);

// The mover's step when no drive was chosen: with automatic deletion off the warning;
// with it on one deletion, but only when freeing room could help (NoRoom). A gone disk
// or a drive that cannot be written gets neither. False when it did neither.
bool applyNoDriveRule(const DriveChoice& choice, const LogBoxWriter& writeLog);

#include "intake/storage_drives.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "intake/processes.h"
#include "platform/core/clock.h"
#include "platform/core/file_moves.h"
#include "platform/core/files.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/db/datetime.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

constexpr double kBytesPerGb = 1073741824.0;

bool takesCategory(const StorageDriveState& d, std::string_view category, bool perDriveCategories) {
  return !perDriveCategories || platform::contains(d.categories, category);
}

// Creates L:\Movie when it is missing; the errno when it is not there afterwards, else 0.
int ensureMovieFolder(char letter) {
  const fs::path movie = platform::drivePath(letter) / "Movie";
  if (const int error = platform::makeFolder(movie, 0755)) return error;
  std::error_code ec;
  return fs::is_directory(movie, ec) ? 0 : ENOTDIR;
}

// Whether the library holds a movie whose path names the drive; none when it cannot tell.
std::optional<bool> libraryHoldsMoviesOn(char letter) {
  std::unique_ptr<platform::db::Connection> library = openLibraryDatabaseForMover();
  if (!library || !library->isOpen()) {
    if (library) closeDatabase(library);
    return std::nullopt;
  }
  auto rs = library->query("SELECT COUNT(*) FROM movlist WHERE filePath LIKE ?", {std::string(1, letter) + ":%"});
  std::optional<bool> held;
  if (rs && !rs->eof()) held = rs->integer(0) > 0;
  rs.reset();
  closeDatabase(library);
  return held;
}

// What each drive was when the mover last took it, in 存储盘.ini of the run directory:
// 磁盘 (a file system of its own) or 文件夹.
constexpr std::string_view kDriveKindSection = "存储盘";
constexpr std::string_view kMountedDisk = "磁盘";
constexpr std::string_view kPlainFolder = "文件夹";
fs::path driveKindFile() { return platform::runPath("存储盘.ini"); }

std::optional<std::string> notedDriveKind(char letter) {
  return platform::readProfileValue(driveKindFile(), kDriveKindSection, std::string(1, letter));
}

// Notes what the drive is now, when that is not what is noted; with `firstOnly`, only
// when nothing is noted yet.
void noteDriveKind(char letter, bool firstOnly = false) {
  const std::optional<bool> own = platform::diskQuery().ownFileSystem(letter);
  if (!own) return;
  const std::string_view kind = *own ? kMountedDisk : kPlainFolder;
  const std::optional<std::string> noted = notedDriveKind(letter);
  if (noted == std::optional<std::string>(kind) || (firstOnly && noted)) return;
  if (!platform::writeProfileString(driveKindFile(), kDriveKindSection, std::string(1, letter), kind))
    intake::logDownloadLine("存储盘.ini 无法写入: " + std::string(1, letter) + " 盘");
}

// The drives whose Movie folder went during a copy onto them.
std::mutex goneDuringCopyMutex;
std::set<char> goneDuringCopy;

// The last line of each drive passed over, and when it was given.
std::mutex passedOverMutex;
std::map<char, std::pair<std::string, std::int64_t>> passedOverLines;

// A line for a drive passed over, at most once a minute per drive and cause.
void logPassedOver(char letter, const std::string& why) {
  const std::int64_t now = platform::currentClock().monotonicMs();
  std::lock_guard lock(passedOverMutex);
  auto [it, fresh] = passedOverLines.try_emplace(letter, why, now);
  if (!fresh && it->second.first == why && now - it->second.second < 60000) return;
  it->second = {why, now};
  intake::logDownloadLine(std::string(1, letter) + " 盘" + why + "，不选用");
}

// A write test that finds no room for one byte says the drive is full, not broken.
bool isNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// The priority type of 优先删除: its movType id and its storage folder.
struct PriorityType {
  std::int64_t id;
  std::string folder;
};
std::optional<PriorityType> priorityTypeOf(std::string_view setting) {
  if (setting == "连续剧") return PriorityType{10, "连续剧"};
  if (setting == "综艺片") return PriorityType{8, "综艺片"};
  return std::nullopt;
}

// "Y-M-D 0:00:01" of the day `days` days before now.
std::string cutOffText(std::int64_t days) {
  days = std::clamp<std::int64_t>(days, -1000000, 1000000);  // no overflow below
  platform::LocalDateTime t = platform::addSeconds(platform::currentClock().now(), -days * 86400);
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " 0:00:01";
}

// The storage folder of a movie type: its typename, MTV stored as 音乐MV.
std::string typeFolder(platform::db::Connection& library, std::int64_t movType) {
  auto rs = library.query("SELECT typename FROM movtype WHERE movtype = ?", {movType});
  if (!rs || rs->eof()) return {};
  return platform::replaceAll(rs->text(0), "MTV", "音乐MV");
}

// Why a title gives no folder to delete; empty when it does.
std::string undeletableReason(std::string_view folder, std::string_view title,
                              std::optional<std::int64_t> movType) {
  if (!platform::isSafeName(title)) return "片名不能作为文件夹名";
  if (folder.empty() && movType) return "类型 " + std::to_string(*movType) + " 在 movtype 中没有记录";
  if (!platform::isSafeName(folder)) return "类型名不能作为文件夹名";
  return {};
}

// One line for a title that stays, with bytes that cannot be shown as %XX.
void logKeptTitle(std::string_view title, std::string_view why) {
  intake::logDownloadLine("自动删片跳过 [" + platform::loggableText(title) + "]，保留其记录：" + std::string(why));
}

// Removes L:\Movie\<folder>\<title> on every storage drive. False when one of them
// is still there afterwards.
bool removeTitleFolders(std::string_view folder, std::string_view title, const FolderRemover& remove) {
  if (!platform::isSafeName(folder) || !platform::isSafeName(title)) return false;
  bool allGone = true;
  for (char letter : storageLetters(readSetting(keys::电影存储盘符))) {
    if (letter == 0) continue;
    fs::path dir = platform::drivePath(letter) / "Movie" / platform::u8path(folder) / platform::u8path(title);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) continue;
    if (!remove(dir)) allGone = false;
  }
  return allGone;
}

// A drive whose test file met `error`: full when it found no room, else passed over
// for that cause.
void refuseFiles(StorageDriveState& d, int error) {
  if (error == 0) return;
  if (isNoRoom(error)) {
    d.freeBytes = 0;
    return;
  }
  d.writeError = error;
  logPassedOver(d.letter, "无法写入（" + writeErrorText(error) + "）");
}

// Why a gone disk is passed over, as the drive's notice says it.
std::string goneText(DiskGoneReason reason) {
  switch (reason) {
    case DiskGoneReason::MoviesWithoutFolder: return "有影片记录却没有Movie文件夹（磁盘可能没有挂载）";
    case DiskGoneReason::NotItsDisk: return "已不是原来挂载的磁盘（磁盘可能没有挂载）";
    case DiskGoneReason::GoneDuringCopy: break;
  }
  return "没有Movie文件夹（磁盘可能没有挂载）";
}

}  // namespace

// Nothing below the folder is followed: a link in it is removed as a link.
bool removeFolderTree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  return !fs::exists(fs::symlink_status(folder, ec));
}

double freeSpaceGb(std::uint64_t freeBytes) {
  return std::round(static_cast<double>(freeBytes) / kBytesPerGb * 100.0) / 100.0;
}

double totalSizeGb(std::uint64_t totalBytes) { return static_cast<double>(totalBytes) / kBytesPerGb; }

std::vector<char> storageLetters(std::string_view setting) {
  std::vector<char> letters;
  for (std::size_t i = 0; i < setting.size();) {
    unsigned char c = static_cast<unsigned char>(setting[i]);
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      letters.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c) : 0);
      ++i;
      continue;
    }
    letters.push_back(0);  // one character of several bytes
    ++i;
    while (i < setting.size() && (static_cast<unsigned char>(setting[i]) & 0xC0) == 0x80) ++i;
  }
  return letters;
}

DriveChoice applyStorageDriveRule(const std::vector<StorageDriveState>& drives, std::string_view category,
                                  bool perDriveCategories, double reserveGb, std::uint64_t fileBytes) {
  bool someDriveTakes = false;
  const StorageDriveState* gone = nullptr;
  const StorageDriveState* unwritable = nullptr;
  for (const StorageDriveState& d : drives) {
    if (!d.exists) return {DriveChoiceOutcome::DriveMissing, 0};
    if (!takesCategory(d, category, perDriveCategories)) continue;
    if (d.diskGone) {
      if (!gone) gone = &d;
      continue;
    }
    if (d.writeError != 0) {
      if (!unwritable) unwritable = &d;
      continue;
    }
    if (!d.freeBytes) continue;
    someDriveTakes = true;
    if (*d.freeBytes < fileBytes) continue;
    if (freeSpaceGb(*d.freeBytes - fileBytes) >= reserveGb - kDriveGbTolerance)
      return {DriveChoiceOutcome::Chosen, d.letter};
  }
  // No room is made while a disk is away: its movies are not all in sight.
  if (gone) return {DriveChoiceOutcome::DiskGone, gone->letter, 0, gone->goneReason};
  if (someDriveTakes) return {DriveChoiceOutcome::NoRoom, 0};
  if (unwritable) return {DriveChoiceOutcome::Unwritable, unwritable->letter, unwritable->writeError};
  return {DriveChoiceOutcome::NoDriveTakes, 0};
}

std::string writeErrorText(int error) {
  switch (error) {
    case EROFS: return "只读";
    case EIO: return "磁盘读写错误";
    case EACCES:
    case EPERM: return "没有写入权限";
    case ENOSPC:
    case EDQUOT: return "空间不足";
    default: return std::strerror(error);
  }
}

std::string driveNotice(const DriveChoice& choice, std::string_view title, std::string_view baseName,
                        std::string_view category) {
  const std::string drive = std::string(1, choice.letter) + " 盘";
  std::string reason;
  std::string later = "下次检查时再处理";
  switch (choice.outcome) {
    case DriveChoiceOutcome::DriveMissing: reason = "电影存储盘符中有盘不存在，已重新检测存储盘"; break;
    case DriveChoiceOutcome::DiskGone:
      reason = drive + goneText(choice.gone);
      later = "磁盘接上后再入库";
      break;
    case DriveChoiceOutcome::Unwritable: reason = drive + "无法写入（" + writeErrorText(choice.error) + "）"; break;
    default: reason = "没有存储盘接收类型“" + std::string(category) + "”"; break;
  }
  return "提示：" + std::string(title) + "→" + std::string(baseName) + " 暂不入库：" + reason +
         "，文件留在临时下载目录，" + later + "。\r\n";
}

namespace {

bool hasMovieFolder(char letter) {
  std::error_code ec;
  return fs::is_directory(platform::drivePath(letter) / "Movie", ec);
}

// Why an existing drive's disk is gone; `movieFolder` as the drive stands now. Without its
// Movie folder, a library that cannot tell whether it holds movies there counts as
// holding some when `unknownIsGone`.
std::optional<DiskGoneReason> goneReasonOf(char letter, bool movieFolder, bool unknownIsGone) {
  // The folder of a disk taken before is the mount point that stays behind.
  if (notedDriveKind(letter) == std::optional<std::string>(kMountedDisk) &&
      platform::diskQuery().ownFileSystem(letter) == std::optional<bool>(false))
    return DiskGoneReason::NotItsDisk;
  {
    std::lock_guard lock(goneDuringCopyMutex);
    if (movieFolder) {
      goneDuringCopy.erase(letter);
      return std::nullopt;
    }
    if (goneDuringCopy.count(letter)) return DiskGoneReason::GoneDuringCopy;
  }
  const std::optional<bool> held = libraryHoldsMoviesOn(letter);
  if (held.value_or(unknownIsGone)) return DiskGoneReason::MoviesWithoutFolder;
  return std::nullopt;
}

}  // namespace

std::optional<DiskGoneReason> diskGoneReason(char letter) {
  if (!platform::driveExists(letter)) return std::nullopt;
  return goneReasonOf(letter, hasMovieFolder(letter), false);
}

bool storageDiskGone(char letter) { return diskGoneReason(letter).has_value(); }

void noteDiskGoneDuringCopy(char letter) {
  std::lock_guard lock(goneDuringCopyMutex);
  goneDuringCopy.insert(letter);
}

void forgetPassedOverDrives() {
  std::lock_guard lock(passedOverMutex);
  passedOverLines.clear();
}

void forgetDisksGoneDuringCopy() {
  std::lock_guard lock(goneDuringCopyMutex);
  goneDuringCopy.clear();
}

int removeMoveLeftovers(char letter) {
  const fs::path movie = platform::drivePath(letter) / "Movie";
  int removed = 0;
  std::error_code ec;
  auto folders = [](const fs::path& in) {
    std::vector<fs::path> out;
    std::error_code e;
    for (fs::directory_iterator it(in, e), end; !e && it != end; it.increment(e)) {
      std::error_code se;
      if (fs::is_directory(it->symlink_status(se))) out.push_back(it->path());
    }
    return out;
  };
  for (const fs::path& category : folders(movie)) {
    for (const fs::path& title : folders(category)) {
      for (fs::directory_iterator it(title, ec), end; !ec && it != end; it.increment(ec)) {
        if (platform::removeCopyLeftover(it->path())) {
          ++removed;
          intake::logDownloadLine("已删除未完成的移动留下的文件: " + platform::pathText(it->path()));
        }
      }
      ec.clear();
    }
  }
  return removed;
}

void noteStorageDriveKinds() {
  for (char letter : storageLetters(readSetting(keys::电影存储盘符)))
    if (letter != 0 && platform::driveExists(letter)) noteDriveKind(letter, true);
}

double readStorageReserveGb() { return platform::toNumber(readSetting(keys::每个存储磁盘保留的空间)); }

DriveChoice chooseStorageDrive(std::string_view category, double reserveGb, std::uint64_t fileBytes) {
  std::vector<char> letters = storageLetters(readSetting(keys::电影存储盘符));
  const bool perDrive = readSwitch(keys::启用下载类型分盘存储);
  std::vector<StorageDriveState> drives;
  for (char letter : letters) {
    StorageDriveState d;
    d.letter = letter;
    d.exists = letter != 0 && platform::driveExists(letter);
    if (d.exists) {
      if (perDrive) d.categories = readSetting(keys::driveCategories(letter));
      if (takesCategory(d, category, perDrive)) {
        const fs::path root = platform::drivePath(letter);
        const bool movieFolder = hasMovieFolder(letter);
        // On the system's own platform a gone disk has no letter; here its folder stays.
        if (std::optional<DiskGoneReason> reason = goneReasonOf(letter, movieFolder, true)) {
          d.diskGone = true;
          d.goneReason = *reason;
        }
        if (d.diskGone) {
          logPassedOver(letter, goneText(d.goneReason));
        } else {
          if (auto space = platform::diskQuery().space(letter)) d.freeBytes = space->free;
          refuseFiles(d, platform::diskQuery().writeError(movieFolder ? root / "Movie" : root));
        }
      }
    }
    drives.push_back(std::move(d));
    if (!drives.back().exists) break;  // the choice ends there
  }
  for (;;) {
    DriveChoice choice = applyStorageDriveRule(drives, category, perDrive, reserveGb, fileBytes);
    if (choice.outcome == DriveChoiceOutcome::DriveMissing) {
      redetectStorageDrives();
      return choice;
    }
    if (!choice.chosen()) return choice;
    const int error = ensureMovieFolder(choice.letter);
    if (error == 0) {
      noteDriveKind(choice.letter);
      return choice;
    }
    // Its Movie folder cannot be made: the drive cannot take files, for that reason.
    for (StorageDriveState& d : drives)
      if (d.letter == choice.letter) d.writeError = error;
  }
}

std::string detectedStorageLetters(const std::vector<std::pair<char, std::optional<std::uint64_t>>>& drives) {
  std::string letters;
  for (const auto& [letter, total] : drives) {
    if (letter == 'C' || !total) continue;
    if (totalSizeGb(*total) >= MIN_STORAGE_DRIVE_GB - kDriveGbTolerance) letters += letter;
  }
  return letters;
}

std::string redetectStorageDrives() {
  std::vector<std::pair<char, std::optional<std::uint64_t>>> drives;
  for (char letter : platform::driveLetters()) {
    std::optional<std::uint64_t> total;
    if (auto space = platform::diskQuery().space(letter)) total = space->total;
    drives.emplace_back(letter, total);
  }
  std::string letters = detectedStorageLetters(drives);
  writeSetting(keys::电影存储盘符, letters);
  return letters;
}

DeletionResult deleteOneOldMovie(const LogBoxWriter& writeLog, const FolderRemover& remove) {
  std::unique_ptr<platform::db::Connection> library = openLibraryDatabaseForMover();
  if (!library) return DeletionResult::NotRun;
  struct Closer {
    platform::db::Connection& c;
    ~Closer() { closeDatabase(c); }
  } closer{*library};

  const std::string priority = readSetting(keys::优先删除);
  const std::int64_t days = readNumber(keys::影片更新时间大于天);
  const std::int64_t maxClicks = readNumber(keys::影片点播次数少于);
  const platform::db::Value cutOff = platform::db::dateValue(cutOffText(days));

  std::optional<PriorityType> type = priorityTypeOf(priority);
  if (!type) return DeletionResult::NotRun;

  // The candidates of one query, read whole before anything else is asked of the library.
  struct Candidate {
    std::string title;
    std::optional<std::int64_t> movType;  // none: the priority type's folder
  };
  struct Query {
    platform::db::Sql sql;
    platform::db::Params values;
    bool ofPriorityType;  // selects movName only
  };
  // Unset when the read failed or broke off: what it gave is not the rule's order.
  auto candidates = [&](const Query& q) -> std::optional<std::vector<Candidate>> {
    std::vector<Candidate> out;
    auto rs = library->query(q.sql, q.values);
    if (!rs) return std::nullopt;
    for (; !rs->eof(); rs->next()) {
      Candidate c{rs->text(0), std::nullopt};
      if (!q.ofPriorityType) c.movType = rs->integer(1);
      out.push_back(std::move(c));
    }
    if (rs->failed()) return std::nullopt;
    return out;
  };
  // One line for a pass that the library ended, naming what it said.
  auto libraryFailed = [&](std::string_view what) {
    intake::logDownloadLine("自动删片：" + std::string(what) + (library->damaged() ? "（影片库文件已损坏）" : "") +
                            "，本次没有删除任何影片: " + library->lastError());
    return DeletionResult::LibraryFailed;
  };

  // The queries in their order; a title that cannot go is passed over for the next one.
  const Query queries[] = {
      {"SELECT movName FROM movlist WHERE movNo = 1 AND notAotoDel <> 1 AND movType = ? AND updateTime < ? "
       "AND click < ? ORDER BY updateTime ASC",
       {type->id, cutOff, maxClicks}, true},
      {"SELECT movName, movType FROM movlist WHERE movNo = 1 AND notAotoDel <> 1 AND updateTime < ? "
       "AND click < ? ORDER BY updateTime ASC",
       {cutOff, maxClicks}, false},
      {"SELECT movName, movType FROM movlist WHERE movNo = 1 AND notAotoDel <> 1 AND updateTime < ? "
       "ORDER BY updateTime ASC",
       {cutOff}, false},
  };

  bool anyCandidate = false;
  std::set<std::string> tried;
  for (const Query& query : queries) {
    const std::optional<std::vector<Candidate>> found = candidates(query);
    if (!found) return libraryFailed("读取影片库出错");
    for (const Candidate& c : *found) {
      anyCandidate = true;
      if (!tried.insert(c.title).second) continue;
      const std::string folder = c.movType ? typeFolder(*library, *c.movType) : type->folder;
      const std::string why = undeletableReason(folder, c.title, c.movType);
      if (!why.empty()) {
        logKeptTitle(c.title, why);
        continue;
      }
      // The rows and the folders go together: the rows are deleted first, held in a
      // transaction that is kept only once the folders are gone. The title's rows are
      // those of exactly its name; one differing in letter case is another title.
      platform::db::Transaction transaction(*library);
      if (!transaction.open()) return libraryFailed("影片库无法写入");
      auto rows = library->query("SELECT MovId, movName FROM movlist WHERE movName = ?", {c.title});
      std::vector<std::int64_t> ids;
      for (; rows && !rows->eof(); rows->next())
        if (rows->text(1) == c.title) ids.push_back(rows->integer(0));
      if (!rows || rows->failed()) return libraryFailed("读取影片库出错");
      rows.reset();
      for (std::int64_t id : ids)
        if (library->exec("DELETE FROM movlist WHERE MovId = ?", {id}) < 0) return libraryFailed("删除影片记录失败");
      if (!removeTitleFolders(folder, c.title, remove)) {
        logKeptTitle(c.title, "影片文件夹无法删除");
        continue;  // the transaction's end puts the rows back
      }
      if (!transaction.commit()) {
        intake::logDownloadLine("自动删片：[" + platform::loggableText(c.title) +
                                "] 的文件夹已删除，但影片库没有写入，其记录还在: " + library->lastError());
        return DeletionResult::LibraryFailed;
      }
      return DeletionResult::Deleted;
    }
  }
  if (anyCandidate) return DeletionResult::FilesKept;
  if (writeLog) writeLog(std::string(kNothingToDeleteHint));
  return DeletionResult::NothingToDelete;
}

bool applyNoDriveRule(const DriveChoice& choice, const LogBoxWriter& writeLog) {
  // Neither a warning that the drives are full nor a deletion would be true or help.
  if (choice.outcome == DriveChoiceOutcome::DiskGone || choice.outcome == DriveChoiceOutcome::Unwritable)
    return false;
  if (!readSwitch(keys::启用自动删片)) {
    if (writeLog) writeLog(std::string(kDrivesFullWarning));
    return true;
  }
  if (choice.outcome != DriveChoiceOutcome::NoRoom) return false;
  deleteOneOldMovie(writeLog);
  return true;
}

#include "deploy/database_backup.h"

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <system_error>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/core/files.h"
#include "platform/core/group_mode.h"
#include "platform/db/connection.h"
#include "platform/db/database_replace.h"
#include "platform/db/file_database.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/keys.h"
#include "config/list_view.h"
#include "config/program_info.h"
#include "config/settings.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

// The key of the queue file that comes with the system.
constexpr std::string_view kBackupSuffix = ".jyr";
// The file the restore keeps of the replaced database: "还原前<time>.jyr".
constexpr const char* kKeptPrefix = "还原前";
// How long the restore waits for the file's lock (another program's transaction).
constexpr int kRestoreWaitMs = 2000;

constexpr std::array<std::string_view, 11> kLibraryTables = {
    "movlist", "movtype", "movuser", "online", "comment", "gbook", "userclick", "movset", "movSer", "movPathSet", "movweb"};
constexpr std::array<std::string_view, 2> kQueueTables = {"dengdai", "zhengzaixiazai"};

using platform::q;
using platform::u;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// "<time>.jyr": one plain name of the folder.
bool isBackupName(std::string_view name) {
  if (!platform::isSafeName(name) || name.size() <= kBackupSuffix.size()) return false;
  return std::equal(kBackupSuffix.begin(), kBackupSuffix.end(), name.end() - static_cast<std::ptrdiff_t>(kBackupSuffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Opening a file for a check leaves its lock file beside it; the live file's own is kept.
void removeLockFileOf(const fs::path& file, const fs::path& live) {
  const fs::path lock = platform::db::lockFilePath(file);
  if (lock != platform::db::lockFilePath(live)) removeQuietly(lock);
}

// Files SQLite keeps beside a database; those of a replaced file must not meet the new one.
void removeJournalsOf(const fs::path& file) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path p = file;
    p += suffix;
    removeQuietly(p);
  }
}

bool hasTable(platform::db::Connection& db, std::string_view table) {
  auto rs = db.query("select count(*) from sqlite_master where type='table' and name=? collate nocase", {std::string(table)});
  return rs && !rs->eof() && rs->integer(0) == 1;
}

bool checkOpenDatabase(platform::db::Connection& db, BackupTarget target) {
  auto check = db.query("PRAGMA quick_check");
  if (!check || check->eof() || check->text(0) != "ok") return false;
  check.reset();
  const auto tables = target == BackupTarget::Library ? std::vector<std::string_view>(kLibraryTables.begin(), kLibraryTables.end())
                                                      : std::vector<std::string_view>(kQueueTables.begin(), kQueueTables.end());
  return std::all_of(tables.begin(), tables.end(), [&](std::string_view t) { return hasTable(db, t); });
}

bool usable(BackupTarget target, const fs::path& file, std::string_view key) {
  auto db = platform::db::openFileDatabase(file, key);
  const bool ok = db && checkOpenDatabase(*db, target);
  if (db) db->close();
  return ok;
}

// Room beyond the source's size that a backup needs on its disk (the export's journal).
constexpr std::uint64_t kBackupSpareBytes = 64 << 10;

std::string diskFullText(const fs::path& folder, std::uint64_t needed) {
  const auto space = platform::diskQuery().spaceOf(folder);
  return platform::pathText(folder.filename()) + "所在磁盘空间不足（需要约 " + platform::byteSizeText(needed) + "，剩余 " +
         platform::byteSizeText(space ? space->free : 0) + "）";
}

bool compact(BackupTarget target, const fs::path& source, const fs::path& destination, std::string* why) {
  auto failed = [&](std::string text) {
    std::clog << "backup of " << source.string() << " not made: " << text << "\n";
    if (why) *why = std::move(text);
    return false;
  };
  if (destination.empty() || present(destination)) return failed("同名的备份已存在（每秒只能备份一次）");
  const std::string key = databaseKey(target);
  const fs::path folder = destination.parent_path();
  std::error_code ec;
  const std::uint64_t needed = fs::file_size(source, ec) + kBackupSpareBytes;
  if (ec) return failed("数据库文件不存在或无法读取");
  if (const auto space = platform::diskQuery().spaceOf(folder); space && space->free < needed)
    return failed(diskFullText(folder, needed));

  // Written under a temporary name beside the destination, then moved there whole. Shared
  // like the live file: the run directory's group reads, others do not.
  std::error_code made;
  const auto madeTemp = platform::makeTemporaryFile(folder, ".backup-", platform::NewFileMode::Group, &made);
  if (!madeTemp) {
    return failed(platform::meansDiskFull(made) ? diskFullText(folder, needed)
                                                : "无法在" + platform::pathText(folder.filename()) + "中写入文件（" +
                                                      platform::failureReasonText(made) + "）");
  }
  const fs::path temp = *madeTemp;

  std::string problem;
  if (auto db = platform::db::openFileDatabase(source, key, &problem)) {
    if (db->exec("ATTACH DATABASE ? AS backup KEY ?", {temp.string(), key}) >= 0) {
      if (!db->query("SELECT sqlcipher_export('backup')")) problem = db->lastError();
      if (db->exec("DETACH DATABASE backup") < 0 && problem.empty()) problem = db->lastError();
    } else {
      problem = db->lastError();
    }
    db->close();
  } else {
    problem = "source: " + problem;
    removeLockFileOf(temp, source);
    removeQuietly(temp);
    return failed("数据库文件打不开或已损坏");
  }
  bool ok = problem.empty() && usable(target, temp, key);
  removeLockFileOf(temp, source);
  // Never replaces a file that appeared at the destination meanwhile.
  if (std::error_code moved; ok && !platform::renameWithoutReplacing(temp, destination, &moved)) {
    problem = "rename: " + moved.message();
    ok = false;
  }
  if (ok) return true;
  removeQuietly(temp);
  removeJournalsOf(temp);
  // SQLite's text for a full disk (SQLITE_FULL).
  if (problem.find("disk is full") != std::string::npos) return failed(diskFullText(folder, needed));
  return failed("写入备份时出错（" + (problem.empty() ? std::string("备份文件检查未通过") : problem) + "）");
}

void tell(const char* text, QWidget* parent) { platform::messageBoxes().information(q(platform::kDoneTitle), q(text), parent); }
void hint(const char* text, QWidget* parent) { platform::messageBoxes().information(q(platform::kHintTitle), q(text), parent); }
void warn(const char* text, QWidget* parent) { platform::messageBoxes().warning(q(platform::kHintTitle), q(text), parent); }

}  // namespace

fs::path liveDatabaseFile(BackupTarget target) {
  return platform::runPath(target == BackupTarget::Library ? "film" : "data", "movie.dat");
}

fs::path backupFolder(BackupTarget target) { return liveDatabaseFile(target).parent_path(); }

std::string databaseKey(BackupTarget target) {
  if (target == BackupTarget::Library) return {};
  return readProtectedSetting(keys::队列库密码);
}

bool compactLibraryDatabase(const fs::path& source, const fs::path& target, std::string* why) {
  return compact(BackupTarget::Library, source, target, why);
}

bool compactQueueDatabase(const fs::path& source, const fs::path& target, std::string* why) {
  return compact(BackupTarget::Queue, source, target, why);
}

bool isUsableBackup(BackupTarget target, const fs::path& file) { return usable(target, file, databaseKey(target)); }

std::optional<BackupEntry> makeBackup(BackupTarget target, std::string* why) {
  const std::string name = platform::localTimeText();
  const std::string fileName = name + std::string(kBackupSuffix);
  const fs::path source = liveDatabaseFile(target);
  const fs::path destination = backupFolder(target) / platform::u8path(fileName);
  const bool ok = target == BackupTarget::Library ? compactLibraryDatabase(source, destination, why)
                                                  : compactQueueDatabase(source, destination, why);
  if (!ok) return std::nullopt;
  return BackupEntry{name, fileName};
}

RestoreResult restoreBackup(BackupTarget target, std::string_view fileName, std::string* keptFileName,
                            std::string* whyFailed) {
  auto failed = [&](std::string why) {
    if (whyFailed) *whyFailed = std::move(why);
    return RestoreResult::Failed;
  };
  const fs::path live = liveDatabaseFile(target);
  // No connection of this program can open the live file while this is held.
  const auto lock = platform::db::lockDatabaseExclusively(live);
  if (!lock) return RestoreResult::Occupied;
  if (!isBackupName(fileName)) return RestoreResult::Missing;
  const fs::path backup = backupFolder(target) / platform::u8path(fileName);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(backup, ec))) return RestoreResult::Missing;

  const bool ok = isUsableBackup(target, backup);
  removeLockFileOf(backup, live);
  if (!ok) return RestoreResult::Unusable;

  // The library as it stands is kept beside it under a name of the backup list.
  const std::string stamp = kKeptPrefix + platform::localTimeText();
  std::string kept = stamp + std::string(kBackupSuffix);
  for (int n = 2; present(backupFolder(target) / platform::u8path(kept)); ++n)
    kept = stamp + "(" + std::to_string(n) + ")" + std::string(kBackupSuffix);
  const fs::path keep = backupFolder(target) / platform::u8path(kept);

  // The kept copy and the journal (the live file's pages as they were) lie beside it, and
  // the file grows to the backup's size.
  std::error_code sized;
  const std::uint64_t liveBytes = present(live) ? fs::file_size(live, sized) : 0;
  const std::uint64_t backupBytes = fs::file_size(backup, sized);
  const std::uint64_t needed =
      2 * liveBytes + (backupBytes > liveBytes ? backupBytes - liveBytes : 0) + kBackupSpareBytes;
  if (const auto space = platform::diskQuery().spaceOf(backupFolder(target)); space && space->free < needed)
    return failed(diskFullText(backupFolder(target), needed));

  // SQLite's own lock on the file keeps out every other process (the web site) as well;
  // the pages are written through SQLite, so their connections read the restored content.
  std::string why;
  auto outcome = platform::db::replaceDatabaseContent(live, backup, databaseKey(target), kRestoreWaitMs, keep, &why);
  removeLockFileOf(backup, live);
  if (outcome == platform::db::ReplaceOutcome::Unreadable) {
    // A missing or damaged live file has no reader to keep: the files are swapped, the
    // damaged one kept under the name above.
    std::clog << "restore of " << live.string() << " by swapping the files: " << why << "\n";
    const bool hadLive = present(live);
    std::error_code renamed;
    if (hadLive && !platform::renameWithoutReplacing(live, keep, &renamed))
      return failed("损坏的数据库文件无法改名保存（" + platform::failureReasonText(renamed) + "）");
    if (!platform::renameWithoutReplacing(backup, live, &renamed)) {
      if (hadLive) platform::renameWithoutReplacing(keep, live);
      return failed("备份文件无法改名为数据库文件（" + platform::failureReasonText(renamed) + "）");
    }
    if (keptFileName && hadLive) *keptFileName = kept;
    return RestoreResult::Restored;
  }
  if (outcome != platform::db::ReplaceOutcome::Replaced) {
    std::clog << "restore of " << live.string() << " not done: " << why << "\n";
    switch (outcome) {
      case platform::db::ReplaceOutcome::Busy:
        return RestoreResult::Occupied;
      case platform::db::ReplaceOutcome::WalMode:
        return failed("数据库文件处于WAL日志模式（别的程序改过它的日志方式），不能在原文件上还原；"
                      "请关闭使用它的程序，把日志模式改回DELETE后再还原");
      case platform::db::ReplaceOutcome::NoSpace:
        return failed(diskFullText(backupFolder(target), needed));
      default:
        return failed("写入数据库时出错（" + why + "）");
    }
  }
  platform::giveGroupMode(keep);
  removeQuietly(backup);  // the backup is consumed
  if (keptFileName) *keptFileName = kept;
  return RestoreResult::Restored;
}

bool deleteBackup(BackupTarget target, std::string_view fileName) {
  if (!isBackupName(fileName)) return false;
  const fs::path backup = backupFolder(target) / platform::u8path(fileName);
  removeQuietly(backup);
  return !present(backup);
}

void onBackupClicked(BackupTarget target, QTreeWidget* list, QWidget* parent) {
  std::string why;
  const std::optional<BackupEntry> entry = makeBackup(target, &why);
  if (!entry) {
    warn(("压缩备份失败：" + why).c_str(), parent);
    return;
  }
  if (list) new QTreeWidgetItem(list, QStringList{q(entry->time), q(entry->fileName)});
  tell("压缩备份完毕", parent);
}

void onRestoreClicked(BackupTarget target, QTreeWidget* list, QWidget* parent) {
  QTreeWidgetItem* row = firstSelectedRow(list);
  if (!row) return;
  std::string kept, why;
  switch (restoreBackup(target, u(row->text(1)), &kept, &why)) {
    case RestoreResult::Restored: {
      delete row;
      if (kept.empty()) {
        tell("恢复完毕", parent);  // there was no database to keep
        break;
      }
      if (list) new QTreeWidgetItem(list, QStringList{q(kept.substr(0, kept.size() - kBackupSuffix.size())), q(kept)});
      const std::string folder = target == BackupTarget::Library ? "film\\" : "data\\";  // as the other boxes write it
      tell(("恢复完毕。还原前的数据库已保存为 " + folder + kept + "，可在备份列表中用它还原回去").c_str(), parent);
      break;
    }
    case RestoreResult::Occupied:
      hint(target == BackupTarget::Queue ? "目前数据库被占用，请停止下载和一切网络查询" : "目前数据库被占用，请稍后再还原",
           parent);
      break;
    case RestoreResult::Missing:
      delete row;  // the row names nothing any more
      warn("备份文件不存在，数据库未改动", parent);
      break;
    case RestoreResult::Unusable:
      warn("备份文件已损坏或不是该数据库的备份，数据库未改动", parent);
      break;
    case RestoreResult::Failed:
      warn(("还原失败，数据库未改动" + (why.empty() ? std::string() : "：" + why)).c_str(), parent);
      break;
  }
}

void onDeleteBackupClicked(BackupTarget target, QTreeWidget* list, QWidget* parent) {
  QTreeWidgetItem* row = firstSelectedRow(list);
  if (!row) return;
  if (deleteBackup(target, u(row->text(1))))
    delete row;
  else
    warn("删除备份失败", parent);
}

}  // namespace deploy

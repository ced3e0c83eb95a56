#include "deploy/database_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/db/connection.h"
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
constexpr std::string_view kDefaultQueueKey = "tomfelrik";
constexpr std::string_view kBackupSuffix = ".jyr";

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

bool compact(BackupTarget target, const fs::path& source, const fs::path& destination) {
  if (destination.empty() || present(destination)) return false;
  const std::string key = databaseKey(target);

  // Written under a temporary name beside the destination, then moved there whole.
  std::string pattern = (destination.parent_path() / ".backup-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; a restored backup must stay readable like the live file.
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
  const fs::path temp = pattern;

  bool ok = false;
  if (auto db = platform::db::openFileDatabase(source, key)) {
    if (db->exec("ATTACH DATABASE ? AS backup KEY ?", {temp.string(), key}) >= 0) {
      ok = db->query("SELECT sqlcipher_export('backup')") != nullptr;
      if (db->exec("DETACH DATABASE backup") < 0) ok = false;
    }
    db->close();
  }
  ok = ok && usable(target, temp, key);
  removeLockFileOf(temp, source);
  // Never replaces a file that appeared at the destination meanwhile.
  ok = ok && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0;
  if (!ok) {
    removeQuietly(temp);
    removeJournalsOf(temp);
  }
  return ok;
}

void tell(const char* text, QWidget* parent) { platform::messageBoxes().information(q(kProductTitle), q(text), parent); }
void warn(const char* text, QWidget* parent) { platform::messageBoxes().warning(q(kProductTitle), q(text), parent); }

}  // namespace

fs::path liveDatabaseFile(BackupTarget target) {
  return platform::runPath(target == BackupTarget::Library ? "film" : "data", "movie.dat");
}

fs::path backupFolder(BackupTarget target) { return liveDatabaseFile(target).parent_path(); }

std::string databaseKey(BackupTarget target) {
  if (target == BackupTarget::Library) return {};
  return readProtectedSetting(keys::队列库密码, kDefaultQueueKey);
}

bool compactLibraryDatabase(const fs::path& source, const fs::path& target) {
  return compact(BackupTarget::Library, source, target);
}

bool compactQueueDatabase(const fs::path& source, const fs::path& target) {
  return compact(BackupTarget::Queue, source, target);
}

bool isUsableBackup(BackupTarget target, const fs::path& file) { return usable(target, file, databaseKey(target)); }

std::optional<BackupEntry> makeBackup(BackupTarget target) {
  const std::string name = platform::localTimeText();
  const std::string fileName = name + std::string(kBackupSuffix);
  const fs::path source = liveDatabaseFile(target);
  const fs::path destination = backupFolder(target) / platform::u8path(fileName);
  const bool ok = target == BackupTarget::Library ? compactLibraryDatabase(source, destination)
                                                  : compactQueueDatabase(source, destination);
  if (!ok) return std::nullopt;
  return BackupEntry{name, fileName};
}

RestoreResult restoreBackup(BackupTarget target, std::string_view fileName) {
  const fs::path live = liveDatabaseFile(target);
  // No connection can open the live file while this is held.
  const auto lock = platform::db::lockDatabaseExclusively(live);
  if (!lock) return RestoreResult::Occupied;
  if (!isBackupName(fileName)) return RestoreResult::Missing;
  const fs::path backup = backupFolder(target) / platform::u8path(fileName);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(backup, ec))) return RestoreResult::Missing;

  const bool ok = isUsableBackup(target, backup);
  removeLockFileOf(backup, live);
  if (!ok) return RestoreResult::Unusable;

  removeJournalsOf(live);
  fs::rename(backup, live, ec);  // replaces the live file in one step
  return ec ? RestoreResult::Failed : RestoreResult::Restored;
}

bool deleteBackup(BackupTarget target, std::string_view fileName) {
  if (!isBackupName(fileName)) return false;
  const fs::path backup = backupFolder(target) / platform::u8path(fileName);
  removeQuietly(backup);
  return !present(backup);
}

void onBackupClicked(BackupTarget target, QTreeWidget* list, QWidget* parent) {
  const std::optional<BackupEntry> entry = makeBackup(target);
  if (!entry) {
    warn("压缩备份失败", parent);
    return;
  }
  if (list) new QTreeWidgetItem(list, QStringList{q(entry->time), q(entry->fileName)});
  tell("压缩备份完毕", parent);
}

void onRestoreClicked(BackupTarget target, QTreeWidget* list, QWidget* parent) {
  QTreeWidgetItem* row = firstSelectedRow(list);
  if (!row) return;
  switch (restoreBackup(target, u(row->text(1)))) {
    case RestoreResult::Restored:
      delete row;
      tell("恢复完毕", parent);
      break;
    case RestoreResult::Occupied:
      tell(target == BackupTarget::Queue ? "目前数据库被占用，请停止下载和一切网络查询" : "目前数据库被占用，请稍后再还原",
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
      warn("还原失败，数据库未改动", parent);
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

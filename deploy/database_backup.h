#pragma once
// Compacted backups of the two database files (film/movie.dat and data/movie.dat):
// making one, restoring one over the live file, deleting one. A backup is a file
// "<LocalTimeText>.jyr" in the database's folder, keyed like the live file.
//
// A live file is only ever replaced by a backup that opens with the live file's key
// and holds every table of its kind, and only under the file's own exclusive lock (no
// connection of any program holds it); the replaced content is kept as a backup
// "还原前<time>.jyr" beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QTreeWidget;
class QWidget;

// A backup file of film or data: cell 0 the time text, cell 1 the file name.
struct BackupEntry {
  std::string time;
  std::string fileName;
};

namespace deploy {

enum class BackupTarget { Library, Queue };

// film/movie.dat or data/movie.dat of the run directory, and the folder holding it.
std::filesystem::path liveDatabaseFile(BackupTarget target);
std::filesystem::path backupFolder(BackupTarget target);
// The key of the files: none for the library, 队列库密码 for the queue database.
std::string databaseKey(BackupTarget target);

// Copies the source database into a new compacted file at target, which must not
// exist yet; the copy keeps the key (none for the library, the queue password for the
// queue database). The file appears at target only once it is complete and opens
// with its key; on any failure nothing is left at target.
// `why`, on failure, tells the administrator the cause (a full disk, a name taken, ...).
// A backup gets the run directory group's mode.
bool compactLibraryDatabase(const std::filesystem::path& source, const std::filesystem::path& target,
                            std::string* why = nullptr);
bool compactQueueDatabase(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string* why = nullptr);

// True when the file opens with the target's key, passes SQLite's quick check and
// holds every table of that database.
bool isUsableBackup(BackupTarget target, const std::filesystem::path& file);

// A backup of the live file named by the time of now; the new entry, or nothing when
// it could not be made (a backup of that name exists already, the live file does not
// open).
std::optional<BackupEntry> makeBackup(BackupTarget target, std::string* why = nullptr);

enum class RestoreResult {
  Restored,   // the live file holds the backup's content (the backup file is gone)
  Occupied,   // a connection of this or another program holds the live file
  Missing,    // no such backup file (or a name that is not a backup's)
  Unusable,   // damaged, or not a backup of this database
  Failed,     // the swap itself failed; the live file is unchanged
};
// On success `keptFileName` gets the name of the backup that keeps the replaced content;
// when it Failed, `why` says why (the disk without room for the kept copy and the
// journal, with the sizes; a live file in WAL mode; the error).
RestoreResult restoreBackup(BackupTarget target, std::string_view fileName, std::string* keptFileName = nullptr,
                            std::string* why = nullptr);

// Removes the backup file; true when it is gone (also when it was gone already).
bool deleteBackup(BackupTarget target, std::string_view fileName);

// The settings window's handlers, on the backup list of the database. Messages go
// through platform::messageBoxes().
void onBackupClicked(BackupTarget target, QTreeWidget* list, QWidget* parent = nullptr);
void onRestoreClicked(BackupTarget target, QTreeWidget* list, QWidget* parent = nullptr);
void onDeleteBackupClicked(BackupTarget target, QTreeWidget* list, QWidget* parent = nullptr);

}  // namespace deploy

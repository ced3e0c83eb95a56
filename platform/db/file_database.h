#pragma once
// The Access files of the system, kept as SQLite files and opened with SQLCipher.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/connection.h"

namespace platform::db {

// Opens an existing database file; an empty password opens a plain file, any other
// keys it. Never creates the file. The first query checks the key and that the file
// holds tables; a wrong key or a damaged file fails the open and leaves the file as
// it is. A write lock held elsewhere is waited for busyTimeoutMs (the open's first read
// included), 5 s unless the caller says otherwise. While the connection is open it holds a shared lock on
// the lock file beside the database (lockFilePath). A file in the rollback-journal
// mode keeps its "-journal" file (emptied and synced at each commit) while the
// connection is open; the close removes it unless another connection is writing.
inline constexpr int kDefaultBusyTimeoutMs = 5000;
std::unique_ptr<Connection> openFileDatabase(const std::filesystem::path& file, std::string_view password,
                                             std::string* error = nullptr, int busyTimeoutMs = kDefaultBusyTimeoutMs);

// Whether a plain (unkeyed) database file that is there fails to open because of what it
// holds: no database header, a first page or schema that does not read, no table at all,
// or a key (SQLite cannot tell another key from damage). False for a missing file, a
// lock held elsewhere, and a file that opens.
bool isDamagedPlainDatabaseFile(const std::filesystem::path& file);

// How many passphrases this process has turned into keys. A passphrase is derived once
// per file salt; later opens of that file give the derived key.
std::size_t keyDerivationCount();

// data/movie.dat -> data/movie.ldb
std::filesystem::path lockFilePath(const std::filesystem::path& file);

// True while some connection holds the database's lock file (an exclusive lock on
// it cannot be taken at once).
bool isDatabaseLocked(const std::filesystem::path& file);

// The lock file held exclusively, which keeps every open out while it lives (for
// replacing the file under a restore). Released by its destructor.
class DatabaseLock {
 public:
  explicit DatabaseLock(int fd) : fd_(fd) {}
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

 private:
  int fd_;
};
// nullptr while a connection holds the lock file, or when it cannot be made.
std::unique_ptr<DatabaseLock> lockDatabaseExclusively(const std::filesystem::path& file);

}  // namespace platform::db

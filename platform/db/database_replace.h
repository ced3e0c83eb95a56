#pragma once
// Replacing a database file's content with another file's, under SQLite's own lock.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::db {

enum class ReplaceOutcome {
  Replaced,  // `live` now holds `source`'s content; `keep` holds what it held before
  Busy,      // another connection (of any process) held the file for longer than the wait
  Unreadable,  // `live` is missing or no database under that key: nothing changed
  Failed,    // nothing changed (see the error)
};

// Copies every page of `source` into `live` (both opened with `password`) through SQLite,
// so that the live file keeps its inode, its journal stays SQLite's own business and every
// other connection sees the new content at its next read. The file's exclusive lock is
// waited for `waitMs` at most. While it is held, and before any page changes, the live file
// as it stands is copied to `keep`, a new file (mode 0600); a failure after that point
// leaves `live` as it was and removes `keep`. A live file in WAL mode is not replaced.
// The journal SQLite keeps beside the live file gets the live file's group and mode.
ReplaceOutcome replaceDatabaseContent(const std::filesystem::path& live, const std::filesystem::path& source,
                                      std::string_view password, int waitMs, const std::filesystem::path& keep,
                                      std::string* error = nullptr);

}  // namespace platform::db

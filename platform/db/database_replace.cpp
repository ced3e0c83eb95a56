#include "platform/db/database_replace.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <memory>
#include <vector>

namespace platform::db {
namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

Handle openKeyed(const std::filesystem::path& file, int flags, std::string_view password, std::string* why) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Handle db(raw);
  if (rc != SQLITE_OK) {
    *why = "cannot open " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return nullptr;
  }
  if (!password.empty() && sqlite3_key(raw, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
    *why = "cannot key " + file.string();
    return nullptr;
  }
  return db;
}

// The first row's text of a statement, or nothing with the result code.
std::optional<std::string> firstText(sqlite3* db, const char* sql, int* rc) {
  sqlite3_stmt* stmt = nullptr;
  *rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (*rc != SQLITE_OK) return std::nullopt;
  *rc = sqlite3_step(stmt);
  std::optional<std::string> out;
  if (*rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
    *rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return out;
}

bool isBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }
bool isUnreadable(int rc) { return (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT; }

// Byte copy of an open file into a new one, synced.
bool copyInto(int from, const std::filesystem::path& to, std::string* why) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    *why = "cannot create " + to.string() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buf(1 << 16);
  off_t at = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    at += n;
  }
  if (ok && ::fsync(out) != 0) ok = false;
  if (!ok) *why = "cannot copy into " + to.string() + ": " + std::strerror(errno);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

// SQLite makes the journal with the mode of its database but in the writer's group, and
// keeps it (journal mode TRUNCATE): it is given the database's group and mode, so every
// account of that group may still write.
void matchJournalToDatabase(const std::filesystem::path& live) {
  const std::string journal = live.string() + "-journal";
  const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat j {}, db {};
  if (::fstat(fd, &j) == 0 && S_ISREG(j.st_mode) && j.st_uid == ::geteuid() && ::stat(live.c_str(), &db) == 0) {
    if (j.st_gid != db.st_gid) {
      // A group this account is not in is not given: the journal then keeps its own.
      [[maybe_unused]] const int changed = ::fchown(fd, static_cast<uid_t>(-1), db.st_gid);
    }
    if ((j.st_mode & 07777) != (db.st_mode & 0777)) ::fchmod(fd, db.st_mode & 0777);
  }
  ::close(fd);
}

}  // namespace

ReplaceOutcome replaceDatabaseContent(const std::filesystem::path& live, const std::filesystem::path& source,
                                      std::string_view password, int waitMs, const std::filesystem::path& keep,
                                      std::string* error) {
  std::string why;
  auto outcome = [&](ReplaceOutcome o) {
    if (error) *error = why;
    return o;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(live, ec)) {
    why = "no live file " + live.string();
    return outcome(ReplaceOutcome::Unreadable);
  }
  Handle dest = openKeyed(live, SQLITE_OPEN_READWRITE, password, &why);
  if (!dest) return outcome(ReplaceOutcome::Failed);
  sqlite3_busy_timeout(dest.get(), waitMs);
  int rc = SQLITE_OK;
  // Reading the schema finds a file that is no database (or under another key).
  std::optional<std::string> mode = firstText(dest.get(), "SELECT count(*) FROM sqlite_master", &rc);
  if (mode) mode = firstText(dest.get(), "PRAGMA journal_mode", &rc);
  if (!mode) {
    why = "live file: " + std::string(sqlite3_errmsg(dest.get()));
    return outcome(isBusy(rc) ? ReplaceOutcome::Busy : isUnreadable(rc) ? ReplaceOutcome::Unreadable : ReplaceOutcome::Failed);
  }
  if (*mode == "wal") {
    why = "live file is in WAL mode";
    return outcome(ReplaceOutcome::Failed);
  }
  // The journal file is truncated at the commit, never unlinked: another process that
  // keeps its journal open between transactions keeps a journal that others find.
  if (!firstText(dest.get(), "PRAGMA journal_mode=TRUNCATE", &rc)) {
    why = "live file: " + std::string(sqlite3_errmsg(dest.get()));
    return outcome(isBusy(rc) ? ReplaceOutcome::Busy : ReplaceOutcome::Failed);
  }

  Handle src = openKeyed(source, SQLITE_OPEN_READONLY, password, &why);
  if (!src) return outcome(ReplaceOutcome::Failed);
  sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", src.get(), "main");
  if (!backup) {
    why = "backup: " + std::string(sqlite3_errmsg(dest.get()));
    return outcome(ReplaceOutcome::Failed);
  }
  // No page yet: the first step only takes the live file's exclusive lock.
  rc = sqlite3_backup_step(backup, 0);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    sqlite3_backup_finish(backup);
    why = "live file: " + std::string(sqlite3_errstr(rc));
    return outcome(isBusy(rc) ? ReplaceOutcome::Busy : ReplaceOutcome::Failed);
  }

  // Closing any descriptor of the file drops this process's POSIX locks on it, SQLite's
  // included: this one stays open until the connection is closed.
  const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  bool kept = liveFd >= 0 && copyInto(liveFd, keep, &why);
  if (liveFd < 0) why = "cannot read " + live.string() + ": " + std::strerror(errno);
  if (kept) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_DONE) why = "copy: " + std::string(sqlite3_errstr(rc));
  }
  const int finished = sqlite3_backup_finish(backup);
  const bool replaced = kept && rc == SQLITE_DONE && finished == SQLITE_OK;
  if (kept && !replaced) {
    if (why.empty()) why = "copy: " + std::string(sqlite3_errstr(finished));
    ::unlink(keep.c_str());
  }
  src.reset();
  dest.reset();
  if (liveFd >= 0) ::close(liveFd);
  matchJournalToDatabase(live);
  return outcome(replaced ? ReplaceOutcome::Replaced : ReplaceOutcome::Failed);
}

}  // namespace platform::db

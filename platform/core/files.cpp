/*
 * Creates, reads, writes, locks and inspects files and folders on a POSIX system, and controls the
 * mode and group of each file it makes. Shared files are created with kSharedFileMode given to
 * open, so the umask can only narrow it. A file a call has just made, which it knows because an
 * O_CREAT|O_EXCL open succeeded, takes its folder's group through takeFolderGroup; a file that was
 * already there keeps its own. Whole-file writers go through a temporary name and a rename, and
 * the appender cuts a failed write back off. Failures come back as return values with errno or a
 * std::error_code, and an optional recorder is told before each writeNewFile, replaceSharedFile
 * and appendSharedFile.
 */
#include "platform/core/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/group_mode.h"

namespace platform {

namespace {
// Reads errno at the moment of the call, so it must come before any later system call (close,
// unlink) that could overwrite it.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }
}  // namespace

// Only the group changes: uid -1 leaves the owner as it is, and fchown runs only when the groups
// differ. When either stat or the fchown fails, the file keeps the writer's group and nothing is
// reported.
void takeFolderGroup(int fd, const std::filesystem::path& folder) {
  struct stat dir {};
  struct stat file {};
  // A bare file name has an empty parent path, so its folder is the current directory ".".
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || ::fstat(fd, &file) != 0) return;
  if (file.st_gid != dir.st_gid && ::fchown(fd, static_cast<uid_t>(-1), dir.st_gid) != 0) return;
}

int openSharedFile(const std::filesystem::path& path, int flags) {
  flags |= O_CLOEXEC;
  // O_EXCL tells this call whether it made the file, and only then is the folder's group given.
  // The mode is narrowed by the umask: with umask 022, 0640 stays 0640; with 077 it becomes 0600.
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kSharedFileMode);
  if (fd >= 0) {
    takeFolderGroup(fd, path.parent_path());
    return fd;
  }
  // Reopening is done only when the caller did not pass O_EXCL. Then the flags lack O_CREAT, so an
  // existing file keeps its mode and contents. Any error other than EEXIST, such as ENOENT for a
  // missing folder, returns -1 with the first open's errno.
  if (errno != EEXIST || (flags & O_EXCL)) return -1;
  return ::open(path.c_str(), flags, kSharedFileMode);  // there already: its owner's mode and group stay
}

std::optional<std::string> readSharedFile(const std::filesystem::path& path) {
  // O_RDWR lets openSharedFile create a missing file empty, but it also means a file this account
  // may only read cannot be read here.
  const int fd = openSharedFile(path, O_RDWR);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  bool ok = true;
  // Reads in 64 KiB chunks until a zero read. EINTR is retried, and any other error stops the loop
  // and voids the result. For example, 200003 bytes take four reads and then a zero read.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

// lstat reports a symbolic link as a link, so a link to a private folder fails S_ISDIR. Any group
// or other bit fails: 0750 does, while 0500 passes here.
bool isPrivateFolder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> accountRuntimeFolder() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  // An unset variable and an empty or relative value are all refused by this one test.
  if (!r || *r != '/') return std::nullopt;
  const std::filesystem::path dir(r);
  struct stat st {};
  // Besides isPrivateFolder, the full mode must be exactly 0700, so a 0500 folder, or one with the
  // sticky bit such as 01777, is refused. That is why lstat is called a second time.
  if (!isPrivateFolder(dir) || ::lstat(dir.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) return std::nullopt;
  return dir;
}

bool makePrivateFolder(const std::filesystem::path& dir, std::error_code* why) {
  // Cleared first, so a folder that exists but is not private returns false with `why` empty.
  if (why) why->clear();
  // EEXIST falls through to the privacy check, whatever kind of entry stands at the name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = lastError();
    return false;
  }
  return isPrivateFolder(dir);
}

std::filesystem::path accountFolderFor(const std::filesystem::path& runDir) {
  struct stat st {};
  // stat follows links, so every path to one folder yields the same device and inode, and
  // therefore the same name in the runtime folder.
  if (::stat(runDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (const auto runtime = accountRuntimeFolder())
    return *runtime / ("vodmanager-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
  // Without a private runtime folder, the folder lies inside the run directory itself; for
  // example, euid 1000 gives ".vodmanager-1000".
  return runDir / (".vodmanager-" + std::to_string(::geteuid()));
}

int takeLockFile(const std::filesystem::path& path, mode_t mode, std::error_code* why) {
  auto failed = [&](std::error_code error) {
    if (why) *why = error;
    return -1;
  };
  // O_NONBLOCK: a FIFO planted in the lock's place must not hang the open.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Only a file this call created takes its folder's group at the end.
  bool made = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, mode);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path.c_str(), O_RDWR | kFlags);
    // A file this account may only read is still opened read-only, because flock needs no write
    // access. O_NOFOLLOW makes a symbolic link fail here with ELOOP.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  }
  if (fd < 0) return failed(lastError());
  struct stat st {};
  // A FIFO or device lands here as invalid_argument. Errors go through `failed`, which sets `why`
  // only when one is given.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::error_code error = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                     : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return failed(error);
  }
  // flock locks belong to the open file description, so a second open in this same process is
  // refused as well. LOCK_NB turns a held lock into an immediate EWOULDBLOCK. The lock ends when
  // the descriptor closes, including when its process dies.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                                       : lastError();
    ::close(fd);
    return failed(error);
  }
  if (made) takeFolderGroup(fd, path.parent_path());
  // Emptying happens only after the lock is won, so a losing caller never erases the holder's
  // contents. A read-only descriptor or an empty file skips ftruncate.
  const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  if (access == O_RDWR && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    const std::error_code error = lastError();
    ::close(fd);
    return failed(error);
  }
  return fd;
}

// Returns the decimal uid, for example "1000", when there is no passwd entry, the lookup fails, or
// the 4096-byte buffer is too small.
std::string accountName(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
  return std::to_string(uid);
}

std::optional<FileFacts> fileFacts(const std::filesystem::path& path, bool followLinks) {
  struct stat st {};
  // Without following, a symbolic link reports as Link with the size of the link itself.
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  FileFacts f;
  f.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
           : S_ISDIR(st.st_mode) ? FileKind::Folder
           : S_ISLNK(st.st_mode) ? FileKind::Link
                                 : FileKind::Other;
  f.size = static_cast<std::uint64_t>(st.st_size);
  // Keeps the setuid, setgid and sticky bits along with the rwx bits.
  f.permissions = st.st_mode & 07777;
  f.ours = st.st_uid == ::geteuid();
  f.owner = st.st_uid;
  return f;
}

// Built on fileFacts without following links, so a link to a regular file is not one here.
bool isRegularFile(const std::filesystem::path& path) { return regularFileSize(path).has_value(); }

std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& path) {
  const std::optional<FileFacts> f = fileFacts(path);
  if (!f || f->kind != FileKind::Regular) return std::nullopt;
  return f->size;
}

bool removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

int makeFolder(const std::filesystem::path& dir, mode_t mode) {
  // EEXIST counts as success even when the entry is a plain file, and an existing folder's mode is
  // left as it is.
  return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST ? 0 : errno;
}

// Checks run from cheapest to most telling: the mount's read-only flag (a statvfs failure is
// passed over), then access(), then a real one-byte write, fsync and unlink. ENOENT from access or
// from the open means the folder is absent, which gives 0.
int folderWriteError(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY)) return EROFS;
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno == ENOENT ? 0 : errno;
  const std::filesystem::path probe = dir / std::string(kWriteTestName);
  // O_NOFOLLOW keeps the probe from writing through a symbolic link. If a folder sits at the probe
  // name, the open fails with EISDIR.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int error = 0;
  // writeAll can fail on a zero-byte write without setting errno, so EIO stands in when errno is
  // 0.
  if (!writeAll(fd, "x") || ::fsync(fd) != 0) error = errno != 0 ? errno : EIO;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (::unlink(probe.c_str()) != 0 && errno != ENOENT && error == 0) error = errno;
  return error;
}

namespace {

void tell(std::error_code* why, std::error_code error) {
  if (why) *why = error;
}

// A new file beside `target` that only this call opened, made with `createMode` (less the
// umask). -1 with errno on failure.
int openTemporaryBeside(const std::filesystem::path& target, mode_t createMode, std::filesystem::path& made) {
  // The counter is shared by all threads of the process, so the pid plus the counter gives each
  // call its own name.
  static std::atomic<unsigned> counter{0};
  // Room for the suffix within a name's 255 bytes.
  std::string base = target.filename().string();
  // A 255-byte target name is cut to 200. That leaves room for ".", ".tmp-", a pid and a counter,
  // so the temporary name stays within the 255-byte limit.
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0;; ++attempt) {
    made = target.parent_path() /
           ("." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    // Gives up after 101 tries on EEXIST and returns -1 with errno EEXIST. Any other error ends
    // the loop at once.
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

}  // namespace

// Empty input returns true without calling write. A zero-byte write returns false and leaves errno
// unchanged.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool writeFileDurably(const std::filesystem::path& target, std::string_view bytes, NewFileMode mode) {
  struct stat existing {};
  // Only Shared keeps an existing file's mode and group. stat follows a symbolic link, so it reads
  // the mode of the link's target.
  const bool keep = mode == NewFileMode::Shared && ::stat(target.c_str(), &existing) == 0;
  // A new Shared file starts at kSharedFileMode; Plain starts at 0666. Group and kept Shared start
  // at 0600 and get their real mode by fchmod or giveGroupMode before any byte is written. With
  // umask 002, Plain gives 0664.
  const mode_t createMode = mode == NewFileMode::Plain ? 0666 : mode == NewFileMode::Shared && !keep ? kSharedFileMode : 0600;
  std::filesystem::path temp;
  const int fd = openTemporaryBeside(target, createMode, temp);
  if (fd < 0) return false;
  bool ok = true;
  if (mode == NewFileMode::Group) {
    ok = giveGroupMode(fd, false);
  } else if (keep) {
    if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
      // Not a member of the file's group: the writer's group it is.
    }
    // fchmod ignores the umask, so a kept 0604 stays exactly 0604.
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  } else if (mode == NewFileMode::Shared) {
    takeFolderGroup(fd, target.parent_path());
  }
  // Short-circuit order matters: a failed mode step skips the write, and the fsync comes before
  // the rename so the renamed file already holds its bytes on disk.
  ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // Close runs even after a failure so the descriptor is never leaked.
  ok = ::close(fd) == 0 && ok;
  // rename replaces whatever entry is at the target, including a symbolic link, instead of writing
  // through it.
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int cause = errno;  // for the caller, past the clean-up
    ::unlink(temp.c_str());
    errno = cause;
  }
  return ok;
}

std::optional<std::filesystem::path> makeTemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                                                       NewFileMode mode, std::error_code* why) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  // mkostemp fills in the six X's and creates the file with mode 0600.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    tell(why, lastError());
    return std::nullopt;
  }
  bool ok = true;
  if (mode == NewFileMode::Group) {
    ok = giveGroupMode(fd, false);
  } else {
    if (mode == NewFileMode::Shared) takeFolderGroup(fd, folder);
    // fchmod does not apply the umask, so it is subtracted by hand. With umask 002, Plain gives
    // 0664 and Shared gives 0640.
    ok = ::fchmod(fd, (mode == NewFileMode::Plain ? 0666 : kSharedFileMode) & ~currentUmask()) == 0;
  }
  if (!ok) tell(why, lastError());
  // A failed close voids a success and records its own errno.
  if (::close(fd) != 0 && ok) {
    tell(why, lastError());
    ok = false;
  }
  if (!ok) {
    ::unlink(pattern.c_str());
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

std::optional<std::filesystem::path> makeTemporaryFolder(const std::filesystem::path& folder, std::string_view prefix,
                                                         std::error_code* why) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    tell(why, lastError());
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

bool meansDiskFull(const std::error_code& error) {
  // Only the generic and system categories carry errno values, so a same-numbered code from
  // another category does not count.
  const bool posix = error.category() == std::generic_category() || error.category() == std::system_category();
  return posix && (error.value() == ENOSPC || error.value() == EDQUOT);
}

std::string failureReasonText(int error) {
  switch (error) {
    case EROFS: return "只读";
    case EIO: return "磁盘读写错误";
    case EACCES:
    case EPERM: return "没有写入权限";
    case ENOSPC:
    case EDQUOT: return "空间不足";
    // Any other code uses the system message, for example "No such file or directory" for ENOENT.
    default: return std::system_category().message(error);
  }
}

std::string failureReasonText(const std::error_code& error) {
  const bool posix = error.category() == std::generic_category() || error.category() == std::system_category();
  // errno-based codes go through the int overload so they get the Chinese texts; other categories
  // keep their own message.
  return posix ? failureReasonText(error.value()) : error.message();
}

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code* why) {
  // RENAME_NOREPLACE fails with EEXIST when any entry is at `to`, even a dangling symbolic link.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // When the file system lacks that flag, link() makes the new name, and it too fails with EEXIST
  // when anything is there. After that, the old name is removed.
  if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && ::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  tell(why, lastError());
  return false;
}

OutputFile::OutputFile(const std::filesystem::path& path, From from, mode_t mode) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the open.
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool made = true;
  int fd = -1;
  // On any failure the constructor returns with fd_ still -1, so isOpen() is the only sign of
  // failure.
  if (from == From::Start) {
    // Whatever is there goes (a link, a second name of another file, a file of other
    // modes); only a file this call makes is written.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return;
    // O_EXCL with O_NOFOLLOW refuses any entry that appears between the unlink and the open,
    // instead of writing through it.
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
  } else {
    // The exclusive try tells whether the file is new. An existing file is then opened without
    // O_CREAT, so it keeps its mode, and O_NOFOLLOW turns away a symbolic link.
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL | O_APPEND, mode);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = ::open(path.c_str(), kFlags | O_APPEND);
    }
  }
  if (fd < 0) return;
  struct stat st {};
  // F_SETFL replaces the status flags, so this clears O_NONBLOCK for the writes that follow and
  // keeps O_APPEND only when appending.
  const int keptFlags = from == From::End ? O_APPEND : 0;  // O_NONBLOCK goes
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, keptFlags) != 0) {
    ::close(fd);
    return;
  }
  if (made) takeFolderGroup(fd, path.parent_path());
  fd_ = fd;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The self-move check keeps the descriptor from being closed and then taken back as -1.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

// Returns false on a closed or never-opened file instead of writing to -1.
bool OutputFile::write(std::string_view bytes) { return fd_ >= 0 && writeAll(fd_, bytes); }

bool OutputFile::close() {
  if (fd_ < 0) return true;
  // fd_ becomes -1 before the result is known, so a second close returns true and does nothing.
  return ::close(std::exchange(fd_, -1)) == 0;
}

void releaseLockFile(int fd) {
  // Closing the descriptor drops the flock taken by takeLockFile.
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The size limit is checked before any allocation; for example, a 5-byte file with maxBytes 4 is
  // refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  char extra;
  // One extra read must return 0. A file that grew or shrank while being read returns nothing.
  bool whole = got == bytes.size() && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  if (!whole) return std::nullopt;
  return bytes;
}

namespace {
// Atomic, so setting the recorder on one thread and writing on another does not race. The
// recorder's lifetime is up to the caller.
std::atomic<FileWriteRecorder*> writeRecorder{nullptr};
void recordWrite(const std::filesystem::path& path, std::size_t bytes) {
  if (FileWriteRecorder* r = writeRecorder.load()) r->wrote(path, bytes);
}
}  // namespace

void setFileWriteRecorder(FileWriteRecorder* recorder) { writeRecorder = recorder; }

bool writeNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // Recorded before the open, so a write that later fails is still counted.
  recordWrite(path, bytes.size());
  // O_EXCL with O_NOFOLLOW refuses an existing file or a symbolic link with EEXIST and leaves it
  // untouched.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // fchmod after the write gives exactly `mode` despite the umask: with umask 077, 0700 stays
  // 0700.
  bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool appendSharedFile(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL is absent from these flags, so openSharedFile reopens an existing file, and O_NOFOLLOW
  // refuses a symbolic link.
  const int out = openSharedFile(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (out < 0) return false;
  struct stat before {};
  bool ok = ::fstat(out, &before) == 0 && S_ISREG(before.st_mode);
  if (ok) {
    recordWrite(path, bytes.size());
    ok = writeAll(out, bytes) && ::fsync(out) == 0;
    // Truncates back to the size before the write, so the bytes of a failed write are removed.
    if (!ok && ::ftruncate(out, before.st_size) == 0) ::fsync(out);  // no half line stays
  }
  return ::close(out) == 0 && ok;
}

bool replaceSharedFile(const std::filesystem::path& path, std::string_view bytes) {
  recordWrite(path, bytes.size());
  const std::filesystem::path temp = path.parent_path() / ("." + path.filename().string() + ".new");
  ::unlink(temp.c_str());  // left by a write that was cut short
  // O_EXCL stops openSharedFile from falling back to an existing file. The new file gets
  // kSharedFileMode less the umask and its folder's group; nothing of the old file's mode is
  // carried over.
  const int out = openSharedFile(temp, O_WRONLY | O_EXCL | O_NOFOLLOW);
  if (out < 0) return false;
  bool ok = writeAll(out, bytes) && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  // rename swaps the file in place in one step, so readers see either the old file or the new one.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace platform

#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

void takeFolderGroup(int fd, const std::filesystem::path& folder) {
  struct stat dir {};
  struct stat file {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || ::fstat(fd, &file) != 0) return;
  if (file.st_gid != dir.st_gid && ::fchown(fd, static_cast<uid_t>(-1), dir.st_gid) != 0) return;
}

int openSharedFile(const std::filesystem::path& path, int flags) {
  flags |= O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kSharedFileMode);
  if (fd >= 0) {
    takeFolderGroup(fd, path.parent_path());
    return fd;
  }
  if (errno != EEXIST || (flags & O_EXCL)) return -1;
  return ::open(path.c_str(), flags, kSharedFileMode);  // there already: its owner's mode and group stay
}

bool isPrivateFolder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> accountRuntimeFolder() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  if (!r || *r != '/') return std::nullopt;
  const std::filesystem::path dir(r);
  struct stat st {};
  if (!isPrivateFolder(dir) || ::lstat(dir.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) return std::nullopt;
  return dir;
}

bool makePrivateFolder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return isPrivateFolder(dir);
}

std::filesystem::path accountFolderFor(const std::filesystem::path& runDir) {
  struct stat st {};
  if (::stat(runDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (const auto runtime = accountRuntimeFolder())
    return *runtime / ("vodmanager-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
  return runDir / (".vodmanager-" + std::to_string(::geteuid()));
}

int takeLockFile(const std::filesystem::path& path, mode_t mode) {
  // O_NONBLOCK: a FIFO planted in the lock's place must not hang the open.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool made = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, mode);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  if (made) takeFolderGroup(fd, path.parent_path());
  const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  if (access == O_RDWR && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<FileFacts> fileFacts(const std::filesystem::path& path, bool followLinks) {
  struct stat st {};
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  FileFacts f;
  f.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
           : S_ISDIR(st.st_mode) ? FileKind::Folder
           : S_ISLNK(st.st_mode) ? FileKind::Link
                                 : FileKind::Other;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.permissions = st.st_mode & 07777;
  f.ours = st.st_uid == ::geteuid();
  return f;
}

bool isRegularFile(const std::filesystem::path& path) { return regularFileSize(path).has_value(); }

std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& path) {
  const std::optional<FileFacts> f = fileFacts(path);
  if (!f || f->kind != FileKind::Regular) return std::nullopt;
  return f->size;
}

bool removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

int makeFolder(const std::filesystem::path& dir, mode_t mode) {
  return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST ? 0 : errno;
}

int folderWriteError(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY)) return EROFS;
  if (::access(dir.c_str(), W_OK | X_OK) != 0 && errno != ENOENT) return errno;
  return 0;
}

bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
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
  bool whole = got == bytes.size() && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  if (!whole) return std::nullopt;
  return bytes;
}

bool writeNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = writeWhole(fd, bytes) && ::fchmod(fd, mode) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

std::optional<std::string> readSharedFileForRewrite(const std::filesystem::path& path) {
  const int fd = openSharedFile(path, O_RDWR);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  bool ok = true;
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

bool replaceSharedFile(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = path.parent_path() / ("." + path.filename().string() + ".new");
  ::unlink(temp.c_str());  // left by a write that was cut short
  const int out = openSharedFile(temp, O_WRONLY | O_EXCL | O_NOFOLLOW);
  if (out < 0) return false;
  bool ok = writeWhole(out, bytes) && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace platform

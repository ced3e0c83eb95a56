#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

std::optional<std::string> readSharedFile(const std::filesystem::path& path) {
  const int fd = openSharedFile(path, O_RDWR);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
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

void releaseLockFile(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform

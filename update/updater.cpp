#include "update/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>

extern char** environ;

namespace updater {
namespace fs = std::filesystem;

namespace {

fs::path u8path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The first line's bytes: up to LF, NUL or Ctrl-Z; none of them is ever a GBK trail byte.
std::string_view firstLine(std::string_view bytes) {
  std::size_t end = bytes.find_first_of(std::string_view("\n\0\x1A", 3));
  if (end == std::string_view::npos) return bytes;
  std::string_view line = bytes.substr(0, end);
  if (bytes[end] == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A downloaded file may lack the execute bit: give it one wherever it may be read.
void makeRunnable(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode != (st.st_mode & 07777)) ::fchmod(fd, mode);
  }
  ::close(fd);
}

// The download as it lies: a regular file of this account, not a link to one.
bool isOwnRegularFile(const fs::path& file, struct stat& st) {
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

bool renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

fs::path runDirectory() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return fs::current_path(ec);
  return self.parent_path();
}

bool isSafeName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

std::string readHandOffName(const fs::path& ini) {
  int fd = ::open(ini.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // A name is at most 255 bytes, so a longer first line is refused anyway.
  std::string bytes(4096, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);

  std::string_view line = firstLine(bytes);
  if (line.empty()) return {};
  QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
  if (!gbk.isValid()) return {};
  QString text = gbk.decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
  if (gbk.hasError()) return {};
  return text.toStdString();
}

bool programRunning(const fs::path& program) {
  struct stat file {};
  if (::stat(program.c_str(), &file) != 0) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // stat follows the link to the running file itself; a zombie has none.
    struct stat running {};
    const std::string exe = "/proc/" + pid + "/exe";
    if (::stat(exe.c_str(), &running) == 0 && running.st_dev == file.st_dev && running.st_ino == file.st_ino)
      return true;
  }
  return false;
}

pid_t startProgram(const fs::path& program, const fs::path& workDir) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

pid_t performUpdate(const fs::path& run) {
  const fs::path ini = run / "update.ini";
  const std::string name = readHandOffName(ini);
  if (!isSafeName(name)) return -1;
  const fs::path target = run / u8path(name);
  const fs::path download = run / u8path(name + ".tmp");
  struct stat looked {};
  if (!isOwnRegularFile(download, looked)) return -1;

  // Linux would let the file of a running program go; the old one stays as it would
  // where the delete fails, and not even the hand-off file is touched.
  if (programRunning(target)) return -1;
  // Still there when it cannot be deleted; the rename below then fails.
  ::unlink(target.c_str());
  ::unlink(ini.c_str());
  if (!renameNoReplace(download, target)) return -1;
  // Only the file looked at above is started, not whatever took its name meanwhile.
  struct stat moved {};
  if (!isOwnRegularFile(target, moved) || moved.st_dev != looked.st_dev || moved.st_ino != looked.st_ino) return -1;
  makeRunnable(target);
  return startProgram(target, run);
}

}  // namespace updater

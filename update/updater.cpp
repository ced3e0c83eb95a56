#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
void makeRunnable(int fd, const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (mode != (st.st_mode & 07777)) ::fchmod(fd, mode);
}

// Opens a file to run it: never through a link, never waiting on a FIFO.
int openProgram(const fs::path& file) { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }

// Runs the open file itself, not whatever its name holds by now, as program: without
// arguments in workDir, in a new session, stdio on /dev/null. The pid, or -1 with the
// reason in `error`.
pid_t startOpenFile(int fd, const fs::path& program, const fs::path& workDir, int& error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  const char* folder = workDir.c_str();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int i = 0; i <= 2; ++i) ::dup2(null, i);
      if (null > 2) ::close(null);
    }
    if (::chdir(folder) == 0) ::fexecve(fd, argv, environ);
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n <= 0) return pid;  // the pipe closed at the exec
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  error = e;
  return -1;
}

std::string systemReason(int error) { return std::strerror(error); }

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
  const int fd = openProgram(program);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  const pid_t pid = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? startOpenFile(fd, program, workDir, error) : -1;
  ::close(fd);
  return pid;
}

namespace {

// The old program, when it is still there to be started again.
fs::path startableOld(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || programRunning(target)) return {};
  return target;
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

UpdateResult runUpdateStep(const fs::path& run) {
  UpdateResult result;
  const auto refuse = [&](std::string reason, const fs::path& old = {}) {
    result.reason = std::move(reason);
    if (!old.empty()) result.oldProgram = startableOld(old);
    return result;
  };
  const fs::path ini = run / "update.ini";
  const std::string name = readHandOffName(ini);
  if (!isSafeName(name)) return refuse("没有可安装的更新：update.ini 不存在、为空或没有写明程序的文件名。");
  const fs::path target = run / u8path(name);
  const fs::path download = run / u8path(name + ".tmp");
  const std::string tmpName = name + ".tmp";

  // The one file looked at is the one renamed into place and started.
  const OpenFile file(openProgram(download));
  if (file.fd() < 0) {
    const int error = errno;
    if (error == ENOENT) return refuse("没有可安装的更新：没有找到下载的新版本 " + tmpName + "。", target);
    if (error == ELOOP) return refuse("新版本未安装：" + tmpName + " 是一个链接，不是下载的文件。", target);
    return refuse("新版本未安装：无法打开 " + tmpName + "（" + systemReason(error) + "）。", target);
  }
  struct stat looked {};
  if (::fstat(file.fd(), &looked) != 0 || !S_ISREG(looked.st_mode))
    return refuse("新版本未安装：" + tmpName + " 不是普通文件。", target);
  if (looked.st_uid != ::geteuid()) return refuse("新版本未安装：" + tmpName + " 属于另一个账户。", target);
  // Another name of the file would be made executable too, and could be changed later.
  if (looked.st_nlink != 1)
    return refuse("新版本未安装：" + tmpName + " 还有别的名称（硬链接），不是下载的文件。", target);

  // Linux would let the file of a running program go; the old one stays as it would
  // where the delete fails, and not even the hand-off file is touched.
  if (programRunning(target)) return refuse("新版本未安装：" + name + " 仍在运行，请先退出它，再运行 update。");
  makeRunnable(file.fd(), looked);
  // Still there when it cannot be deleted; the rename below then fails.
  ::unlink(target.c_str());
  ::unlink(ini.c_str());
  if (!renameNoReplace(download, target)) {
    const int error = errno;
    return refuse("新版本未安装：无法把 " + tmpName + " 改名为 " + name + "（" + systemReason(error) + "）。", target);
  }
  struct stat moved {};
  if (::lstat(target.c_str(), &moved) != 0 || moved.st_dev != looked.st_dev || moved.st_ino != looked.st_ino)
    return refuse("新版本未启动：" + tmpName + " 在检查之后被换成了另一个文件。");
  int error = 0;
  result.started = startOpenFile(file.fd(), target, run, error);
  if (result.started < 0) result.reason = "新版本已安装，但无法启动（" + systemReason(error) + "）。";
  return result;
}

pid_t performUpdate(const fs::path& run) { return runUpdateStep(run).started; }

}  // namespace updater

// vodstream: the movie transfer server. Serves until SIGTERM or SIGINT; exits with 0.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vodstream/ascii_text.h"
#include "vodstream/response.h"
#include "vodstream/run_log.h"
#include "vodstream/server.h"
#include "vodstream/system_error.h"

using namespace vodstream;

namespace {

constexpr uint16_t kTransferServerPort = 8045;

// Descriptors 0 to 2 stay taken, so that no socket or file ever gets one of them.
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

// Every transfer holds a socket and a file: up to 16384 descriptors, as far as the hard
// limit allows.
void raiseDescriptorLimit() {
  constexpr rlim_t kWanted = 16384;
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= kWanted) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY ? kWanted : std::min(r.rlim_max, kWanted);
  if (r.rlim_cur > 0) ::setrlimit(RLIMIT_NOFILE, &r);
}

// A number from the environment within [low, high], else `otherwise`.
int64_t setting(const char* name, int64_t low, int64_t high, int64_t otherwise) {
  const char* v = std::getenv(name);
  if (!v || !*v) return otherwise;
  const auto n = toInt64(v);
  return n && *n >= low && *n <= high ? *n : otherwise;
}

// A folder (not a link) of this account that no other account may enter: mode 0700.
bool isPrivateFolder(const char* path) {
  struct stat st{};
  if (!path || !*path || ::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

enum class Guard { Taken, HeldByAnother, NoRegularFile };

// The single-instance guard "myMutex": an exclusive lock on a file of that name in
// $XDG_RUNTIME_DIR when it is a private folder, else in the run directory, held until
// the process ends. `path` tells where.
Guard claimSingleInstance(std::string& path) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  path = (isPrivateFolder(xdg) ? std::string(xdg) : runDirectory()) + "/myMutex";
  // O_NONBLOCK: a FIFO put in the guard's place must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return Guard::Taken;  // no guard to be had: the start goes on
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Guard::NoRegularFile;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Guard::Taken;  // the descriptor stays open
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? Guard::HeldByAnother : Guard::Taken;
}

void log(const std::string& utf8) {
  try {
    writeLog(gbk(utf8));
  } catch (const SystemError&) {
  }
}

}  // namespace

int main() {
  holdStandardDescriptors();
  raiseDescriptorLimit();
  // SIGTERM and SIGINT wait for this thread alone; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string guardPath;
  switch (claimSingleInstance(guardPath)) {
    case Guard::Taken:
      break;
    case Guard::HeldByAnother:
      log("重复运行本程序");
      return 0;
    case Guard::NoRegularFile:
      log("无法使用标记文件“" + guardPath + "”（那里不是普通文件），软件没有启动。");
      return 0;
  }
  // The page and the converters are made now, while descriptors are plenty.
  defaultPage();
  try {
    utf8FromGbk("");
  } catch (const SystemError&) {
  }

  ServerLimits limits;
  limits.peerLimit = static_cast<int>(setting("VODSTREAM_PEER_LIMIT", 0, INT32_MAX, limits.peerLimit));
  limits.headRoom = static_cast<int>(setting("VODSTREAM_HEAD_ROOM", 0, INT32_MAX, limits.headRoom));
  Server server(limits);
  if (server.listen(static_cast<uint16_t>(setting("VODSTREAM_PORT", 1, 65535, kTransferServerPort))))
    server.start();
  else
    log("运行错误，端口占用或连接不上数据库");  // and it waits, listening nowhere, until it is ended

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0 || (sig != SIGTERM && sig != SIGINT)) {
  }
  server.stop();
  return 0;
}

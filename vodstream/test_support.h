#pragma once
// Helpers of the vodstream tests: temporary folders, loopback clients, the real program.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "vodstream/run_log.h"

extern char** environ;

namespace vodtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  int64_t end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string base = (fs::temp_directory_path() / "vodstream-test-XXXXXX").string();
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << data;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Bytes 0..n-1 of a recognisable pattern.
inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// A loopback port held for the program a test starts (see platform/testing/child_process.h).
using platform::testing::ReservedPort;

// A listening loopback socket on a free port.
inline int listenLoopback(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 64);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// Connects to 127.0.0.1:port, retrying until the deadline; -1 when it never succeeds.
// From the loopback address `from` (127.0.0.2 is another peer than 127.0.0.1);
// without one, from whatever address the system picks.
// Binds the socket `s` to the loopback address `from` (none: left to the system) and
// connects it to 127.0.0.1:port once; true when connected.
inline bool connectSocketFrom(int s, const char* from, uint16_t port) {
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

inline int connectFrom(const char* from, uint16_t port, int timeoutMs = 5000) {
  int64_t end = nowMs() + timeoutMs;
  for (;;) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connectSocketFrom(s, from, port)) return s;
    ::close(s);
    if (nowMs() >= end) return -1;
    std::this_thread::sleep_for(20ms);
  }
}

inline int connectLoopback(uint16_t port, int timeoutMs = 5000) { return connectFrom(nullptr, port, timeoutMs); }

// How long a started program may take to listen: a sanitized build on a loaded machine
// takes seconds.
constexpr int kStartDeadlineMs = 60000;

inline void sendRaw(int s, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

inline void setNoDelay(int s) {
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// How a read ended, for a failure's message: "closed after N bytes", "connection reset
// after N bytes", "no more within T ms after N bytes"...
inline std::string endOfRead(int err, size_t bytes, int timeoutMs) {
  const std::string after = " after " + std::to_string(bytes) + " bytes";
  if (err == ETIMEDOUT) return "no more within " + std::to_string(timeoutMs) + " ms" + after;
  if (err == ECONNRESET) return "connection reset" + after;
  if (err) return std::string(std::strerror(err)) + after;
  return "closed" + after;
}

// Everything until the peer closes (or resets), or until the time-out. `how` tells how it
// ended (endOfRead); a reset, another error or the time-out is also written to stderr, so
// the test's output names it beside a failed comparison.
inline std::string recvAll(int s, int timeoutMs = 10000, std::string* how = nullptr) {
  std::string out;
  char buf[65536];
  int64_t end = nowMs() + timeoutMs;
  int err = 0;
  for (;;) {
    int left = static_cast<int>(end - nowMs());
    if (left <= 0) {
      err = ETIMEDOUT;
      break;
    }
    pollfd p{s, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      err = ready == 0 ? ETIMEDOUT : errno;
      break;
    }
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  const std::string ended = endOfRead(err, out.size(), timeoutMs);
  if (err) std::fprintf(stderr, "recvAll: %s\n", ended.c_str());
  if (how) *how = ended;
  return out;
}

// True when the peer has closed (EOF or reset) within the time-out.
inline bool peerClosed(int s, int timeoutMs) {
  char buf[4096];
  int64_t end = nowMs() + timeoutMs;
  for (;;) {
    int left = static_cast<int>(end - nowMs());
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// One request on a new connection (from the loopback address `from`, see connectFrom);
// the whole answer up to the close. `how` as for recvAll.
inline std::string roundTripFrom(const char* from, uint16_t port, const std::string& request,
                                 int timeoutMs = 10000, std::string* how = nullptr) {
  int s = connectFrom(from, port);
  if (s < 0) {
    const std::string why = "no connection to port " + std::to_string(port) + ": " + std::strerror(errno);
    std::fprintf(stderr, "roundTrip: %s\n", why.c_str());
    if (how) *how = why;
    return "<no connection>";
  }
  sendRaw(s, request);
  std::string r = recvAll(s, timeoutMs, how);
  ::close(s);
  return r;
}

inline std::string roundTrip(uint16_t port, const std::string& request, int timeoutMs = 10000,
                             std::string* how = nullptr) {
  return roundTripFrom(nullptr, port, request, timeoutMs, how);
}

// Descriptors a process holds now (0: this one, the listing's own counted too).
inline int descriptorsOf(pid_t pid = 0) {
  const std::string dir = pid ? "/proc/" + std::to_string(pid) + "/fd" : std::string("/proc/self/fd");
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

inline int openDescriptors() { return descriptorsOf() - 1; }  // less the listing's own

inline int threadCount(pid_t pid = 0) {
  std::ifstream f(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// The thread count once the runtime's own helpers (a sanitizer's, say) have started.
// A joined thread still shows in /proc for a moment, so wait until the count holds still.
inline int settledThreadCount() {
  std::thread([] {}).join();
  int last = threadCount();
  for (int steady = 0, i = 0; steady < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int now = threadCount();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// Waits for exiting threads to leave the count, then tells whether it came to `want`.
inline bool threadCountSettlesAt(int want, int timeoutMs = 2000) {
  return waitUntil([&] { return threadCount() == want; }, timeoutMs);
}

// A child process started without a shell; it is killed with the test, however the
// test ends (platform::testing::startChild).
class Process {
 public:
  Process(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
          bool quiet = true) {
    platform::testing::ChildOptions options;
    options.env = extraEnv;
    if (quiet) options.stdoutFile = options.stderrFile = "/dev/null";
    pid_ = platform::testing::startChild(exe, args, options);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status, or -1 when it is still running after the time-out.
  int wait(int timeoutMs) {
    int64_t end = nowMs() + timeoutMs;
    for (;;) {
      if (!running()) return exitCode();
      if (nowMs() >= end) return -1;
      std::this_thread::sleep_for(10ms);
    }
  }
  bool running() {
    if (exited_ || pid_ <= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = st;
    }
    return !exited_;
  }
  // Once it has ended: its exit code, or 128 + the signal that ended it; 127 when it
  // never started.
  int exitCode() const {
    if (pid_ <= 0) return 127;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  fs::path log;  // the program's movie.log, which waitListening shows when it does not listen

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Waits until the program listens on 127.0.0.1:port. A failure says whether the program
// still runs (or how it ended) and what its movie.log holds.
inline ::testing::AssertionResult waitListening(Process& p, uint16_t port, int timeoutMs = kStartDeadlineMs) {
  const int64_t end = nowMs() + timeoutMs;
  if (p.pid() <= 0) return ::testing::AssertionFailure() << "the program did not start: " << std::strerror(errno);
  while (p.running()) {
    int s = connectLoopback(port, 0);
    if (s >= 0) {
      ::close(s);
      return ::testing::AssertionSuccess();
    }
    if (nowMs() >= end) break;
    std::this_thread::sleep_for(20ms);
  }
  auto failure = ::testing::AssertionFailure();
  if (p.running())
    failure << "pid " << p.pid() << " still runs but does not listen on 127.0.0.1:" << port << " after " << timeoutMs
            << " ms";
  else
    failure << "pid " << p.pid() << " ended (status " << p.exitCode() << ") before it listened on 127.0.0.1:" << port;
  if (p.log.empty()) return failure;
  if (!fs::exists(p.log)) return failure << "; no movie.log";
  const std::string text = readFile(p.log);
  return failure << "; movie.log: \"" << vodstream::utf8FromGbk(text).value_or(text) << "\"";
}

// Runs a command to its end and returns what it wrote on its standard output.
inline std::string runCapture(const std::vector<std::string>& argv, int* exitCode = nullptr) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (exitCode) *exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  } else if (exitCode) {
    *exitCode = -1;
  }
  ::close(pipefd[0]);
  return out;
}

// A copy of the built program in its own run directory, so that movie.log, drives/ and
// the guard ("myMutex" in its own XDG_RUNTIME_DIR) belong to the test alone.
class ProgramCopy {
 public:
  explicit ProgramCopy(const fs::path& runDir) : runDir_(runDir) {
    const char* built = std::getenv("VOD_BUILD_RUN_DIR");
    fs::path src = fs::path(built ? built : "") / "vodstream";
    fs::create_directories(runDir_ / "tmp");
    fs::permissions(runDir_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);  // a private runtime folder
    exe_ = runDir_ / "vodstream";
    fs::copy_file(src, exe_, fs::copy_options::overwrite_existing);
    fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add);
  }
  std::unique_ptr<Process> start(uint16_t port, std::vector<std::string> env = {}) const {
    // Defaults for what the caller does not set itself.
    for (std::string kv : {"VODSTREAM_PORT=" + std::to_string(port), "TEMP=" + (runDir_ / "tmp").string(),
                           "XDG_RUNTIME_DIR=" + (runDir_ / "tmp").string()}) {
      std::string name = kv.substr(0, kv.find('=') + 1);
      bool given = false;
      for (const std::string& e : env) given = given || e.rfind(name, 0) == 0;
      if (!given) env.push_back(kv);
    }
    auto p = std::make_unique<Process>(exe_.string(), std::vector<std::string>{}, env);
    p->log = log();
    return p;
  }
  fs::path log() const { return runDir_ / "movie.log"; }
  const fs::path& exe() const { return exe_; }

 private:
  fs::path runDir_;
  fs::path exe_;
};

}  // namespace vodtest

namespace vodtest {

// A connection from the loopback address `from` (none: whatever the system picks) with a
// receive buffer of `receiveBuffer` bytes from the start, that has sent `request`; -1
// when it cannot connect.
inline int askWithSmallWindow(const char* from, uint16_t port, const std::string& request, int receiveBuffer = 4096) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!connectSocketFrom(s, from, port)) {
    ::close(s);
    return -1;
  }
  sendRaw(s, request);
  return s;
}

}  // namespace vodtest

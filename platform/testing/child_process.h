#pragma once
// Processes a test starts, which end with it however it ends (a failed assertion, an
// abort, a sanitizer's report, SIGKILL), and ports they may listen on. POSIX only, no Qt:
// the vodstream tests use it too.
//
//   pid_t pid = platform::testing::startChild(program, {"30"}, options);
//   pid_t pid = platform::testing::forkChild();  // 0 in the child, as fork()
//   platform::testing::ReservedPort port;        // a port no other program takes
//
// The child is killed (SIGKILL) when the thread that started it ends: start helpers from
// the test's own thread, not from a worker that ends before them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

// fork() whose child gets SIGKILL when the parent's thread ends. The child runs on only
// when its parent is still the process that forked it (else it _exits with 127 at once).
// Between fork and exec a child may call only async-signal-safe functions.
inline pid_t forkChild() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
  return pid;
}

struct ChildOptions {
  std::string argv0;                // argv[0]; the program's path when empty
  std::vector<std::string> env;     // "NAME=value" entries that replace the inherited ones
  std::filesystem::path dir;        // working folder; the test's own when empty
  // Opened in the child (output appended, made 0600); empty: the test's own. Under
  // scripts/test-sanitized a standard error sent to /dev/null goes to a file of its own
  // in $VOD_SANITIZER_LOG_DIR instead, so a sanitizer's report there is kept.
  std::filesystem::path stdinFile, stdoutFile, stderrFile;
  int stdoutFd = -1;                // a descriptor (a pipe's end) as its standard output
};

// Starts `program` (a path, not looked up on PATH) with `args` after argv[0], its signal
// mask empty and every signal at its default. The pid, or -1 with errno set when the
// program could not be started.
inline pid_t startChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const ChildOptions& options = {}) {
  // Everything the child needs is made here: after fork it may not allocate.
  const std::string path = program.string();
  std::vector<std::string> argv{options.argv0.empty() ? path : options.argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av;
  for (std::string& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& given : options.env) replaced = replaced || nameOf(given) == nameOf(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> ev;
  for (std::string& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const std::string dir = options.dir.string(), in = options.stdinFile.string(), out = options.stdoutFile.string();
  std::string err = options.stderrFile.string();
  if (const char* logs = std::getenv("VOD_SANITIZER_LOG_DIR"); logs && *logs && err == "/dev/null") {
    static int started = 0;
    err = std::string(logs) + "/stderr." + program.filename().string() + "." + std::to_string(::getpid()) + "." +
          std::to_string(++started);
  }

  // The child writes its errno here when it cannot run the program; exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = forkChild();
  if (pid == 0) {
    const auto fail = [&] {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    };
    const auto put = [&](const std::string& file, int flags, int fd) {
      if (file.empty()) return;
      const int opened = ::open(file.c_str(), flags | O_CLOEXEC, 0600);
      if (opened < 0 || ::dup2(opened, fd) < 0) fail();
    };
    put(in, O_RDONLY, 0);
    put(out, O_WRONLY | O_CREAT | O_APPEND, 1);
    put(err, O_WRONLY | O_CREAT | O_APPEND, 2);
    if (options.stdoutFd >= 0 && ::dup2(options.stdoutFd, 1) < 0) fail();
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) fail();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP refuse
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), av.data(), ev.data());
    fail();
  }
  ::close(report[1]);
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    errno = e;
    return -1;
  }
  int childErrno = 0;
  ssize_t n;
  do n = ::read(report[0], &childErrno, sizeof childErrno);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    ::waitpid(pid, nullptr, 0);
    errno = childErrno;
    return -1;
  }
  return pid;
}

// A loopback port held bound (with SO_REUSEADDR, not listening) for as long as this lives.
// The system gives it to no other socket bound to port 0 nor to an outgoing connection,
// and a program that binds it without SO_REUSEADDR fails; a child that sets SO_REUSEADDR
// (vodstream does) binds and listens on it. So the port a test hands its child cannot be
// taken between the choice and the child's bind, as it could once a probe socket closed.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~ReservedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  std::uint16_t number() const { return port_; }  // 0 when none could be had
  operator std::uint16_t() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace platform::testing

/*
 * Checks startChild and ReservedPort: that a helper dies with the process that started it, whether
 * that process aborts or is killed. It also checks that environment, working folder, argv[0] and
 * output files reach the child, and that an exec or chdir failure comes back as -1 with errno. The
 * last test checks that a reserved port is handed to no other socket except one that binds with
 * SO_REUSEADDR.
 */
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>


namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ChildOptions;
using platform::testing::ReservedPort;
using platform::testing::startChild;

namespace {

// A missing file reads as empty, which the pid poll below turns into 0.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leaves dir empty when mkdtemp fails; removal errors are ignored.
struct TempFolder {
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "child-test-XXXXXX").string();
    if (::mkdtemp(t.data())) dir = t;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const fs::path& path() const { return dir; }
  fs::path dir;
};

}  // namespace

// However the test ends (here an abort, as a sanitizer's report does), what it started
// ends with it; the helper's grandchild is reaped by the sub-reaper below, not left at PPID 1.
TEST(ChildProcess, AHelperEndsWithTheTestThatStartedIt) {
  TempFolder run;
  const fs::path pidFile = run.path() / "helper.pid";
  // Makes this process the subreaper, so a helper whose parent dies is reparented here and can be
  // waited for below.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const char* how : {"abort", "SIGKILL"}) {
    SCOPED_TRACE(how);
    const pid_t test = ::fork();  // stands for a test binary
    ASSERT_GE(test, 0);
    if (test == 0) {
      const pid_t helper = startChild("/bin/sleep", {"60"});
      std::ofstream(pidFile) << helper;
      // One run ends by abort; the other waits in pause until it receives SIGKILL.
      if (std::string(how) == "abort") std::abort();
      ::pause();
      ::_exit(0);
    }
    pid_t helper = 0;
    // Polls up to 500 times at 10 ms, about 5 s, until the child has written a positive pid.
    for (int i = 0; i < 500 && helper <= 0; ++i, std::this_thread::sleep_for(10ms))
      helper = std::atoi(readFile(pidFile).c_str());
    ASSERT_GT(helper, 0);
    if (std::string(how) == "SIGKILL") ::kill(test, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Reparented to this process, it is reaped here once the death signal ended it.
    EXPECT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Removed so the second round does not read the first helper's pid.
    fs::remove(pidFile);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, RunsWithTheGivenEnvironmentFolderAndOutputsAndReportsAProgramThatCannotStart) {
  TempFolder run;
  ::setenv("CHILD_TEST_KEPT", "kept", 1);
  ::setenv("CHILD_TEST_GIVEN", "inherited", 1);
  ChildOptions options;
  options.env = {"CHILD_TEST_GIVEN=given"};
  options.dir = run.path();
  options.stdoutFile = run.path() / "out.txt";
  options.stderrFile = run.path() / "err.txt";
  options.argv0 = "named";
  // Under sh -c, $0 is argv[0], so the first word shows argv0; $PWD shows the working folder.
  const pid_t pid = startChild("/bin/sh", {"-c", "echo \"$0 $CHILD_TEST_KEPT $CHILD_TEST_GIVEN $PWD\"; echo e >&2"},
                               options);
  ::unsetenv("CHILD_TEST_KEPT");
  ::unsetenv("CHILD_TEST_GIVEN");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(run.path() / "out.txt"), "named kept given " + run.path().string() + "\n");
  EXPECT_EQ(readFile(run.path() / "err.txt"), "e\n");

  errno = 0;
  // execve fails in the child, and its errno comes back through the report pipe.
  EXPECT_EQ(startChild(run.path() / "missing", {}), -1);
  EXPECT_EQ(errno, ENOENT);
  options = {};
  // Here chdir fails before exec, with the same reporting.
  options.dir = run.path() / "no-such-folder";
  errno = 0;
  EXPECT_EQ(startChild("/bin/true", {}, options), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Between the choice and the child's bind the port is nobody else's: neither a socket
// bound to port 0 nor one bound to it without SO_REUSEADDR gets it; one with it listens.
TEST(ReservedPortTest, NoOtherSocketTakesThePortButTheChildListensOnIt) {
  ReservedPort port;
  ASSERT_NE(port.number(), 0);
  const auto bindTo = [](std::uint16_t number, bool reuse) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(number);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    std::uint16_t got = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      got = ntohs(a.sin_port);
    return std::pair{s, got};
  };
  std::vector<int> open;
  // Two thousand binds to port 0, closing descriptors in batches of about 200 so few stay open;
  // none may be given the reserved port.
  for (int i = 0; i < 2000; ++i) {
    auto [s, got] = bindTo(0, false);
    open.push_back(s);
    ASSERT_NE(got, port.number());
    if (open.size() > 200) {
      for (int fd : open) ::close(fd);
      open.clear();
    }
  }
  for (int fd : open) ::close(fd);
  // Binding to any address without SO_REUSEADDR clashes with the loopback binding held, so bindTo
  // reports 0.
  auto [plain, plainGot] = bindTo(port, false);
  EXPECT_EQ(plainGot, 0);
  ::close(plain);
  // With SO_REUSEADDR, the bind and listen succeed on the reserved port.
  auto [child, childGot] = bindTo(port, true);
  EXPECT_EQ(childGot, port.number());
  ::close(child);
}

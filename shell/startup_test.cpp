#include "shell/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "shell/settings.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A temporary folder that a test uses as TEMP.
struct TempFolder {
  TempFolder() {
    char templ[] = "/tmp/vodtemp-XXXXXX";
    path = ::mkdtemp(templ);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MarkerFile, HeldExclusivelyAndEmptied) {
  TempFolder tmp;
  const fs::path marker = tmp.path / "duokai1.tmp";
  std::ofstream(marker) << "left over";
  const int fd = claimMarkerFile(marker);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readFile(marker), "");
  EXPECT_EQ(claimMarkerFile(marker), -1);  // a second claim, even from this process
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  const int again = claimMarkerFile(marker);  // released with its holder
  EXPECT_GE(again, 0);
  ::close(again);
}

TEST(MarkerFile, RefusesLinksAndSpecialFiles) {
  TempFolder tmp;
  const fs::path target = tmp.path / "precious";
  std::ofstream(target) << "keep me";
  const fs::path link = tmp.path / "duokai1.tmp";
  fs::create_symlink(target, link);
  EXPECT_EQ(claimMarkerFile(link), -1);
  EXPECT_EQ(readFile(target), "keep me");

  // A FIFO in the marker's place neither hangs nor passes.
  const fs::path fifo = tmp.path / "fifo.tmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(claimMarkerFile(fifo), -1);
  EXPECT_EQ(claimMarkerFile(tmp.path / "no-such-folder" / "duokai1.tmp"), -1);
}

// --- Real processes ---------------------------------------------------------------
// The test binary runs itself as the program (or as a marker holder) under another
// name filter; the helpers below are not tests of their own.

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
  std::string output;

  // Reads what is there, waiting up to `wait` for `needle`.
  bool waitFor(const std::string& needle, std::chrono::milliseconds wait = 20s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (output.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n > 0)
        output.append(buf, n);
      else if (n == 0)
        return output.find(needle) != std::string::npos;
      else
        std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Waits for the end; the exit code, or -1 after a signal or the timeout.
  int wait(std::chrono::milliseconds wait = 20s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        waitFor("\x01", 0ms);  // drain
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

std::unique_ptr<Child> runSelf(const std::string& filter, const std::vector<std::string>& env) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const auto& e : env) envText.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string f = "--gtest_filter=" + filter;
  std::string d = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), f.data(), d.data(), nullptr};
  auto child = std::make_unique<Child>();
  const int rc = ::posix_spawn(&child->pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipeFds[1]);
  child->out = pipeFds[0];
  ::fcntl(child->out, F_SETFL, O_NONBLOCK);
  if (rc != 0) child->pid = -1;
  return child;
}

// True once some process holds an exclusive flock on the file (from /proc/locks).
bool markerHeld(const fs::path& marker, pid_t* holder = nullptr) {
  struct stat st {};
  if (::stat(marker.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string inode = ":" + std::to_string(st.st_ino);
  while (std::getline(locks, line)) {
    if (line.find("FLOCK") == std::string::npos || line.find("WRITE") == std::string::npos) continue;
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    for (std::size_t i = 0; i + 1 < f.size(); ++i)
      if (f[i + 1].size() > inode.size() && f[i + 1].compare(f[i + 1].size() - inode.size(), inode.size(), inode) == 0) {
        if (holder) *holder = static_cast<pid_t>(std::atoi(f[i].c_str()));
        return true;
      }
  }
  return false;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Helper: the whole program with a recorder for its boxes; prints what it showed.
TEST(StartupHelper, DISABLED_RunProgram) {
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scoped(boxes);
  char name[] = "vodmanager";
  char* argv[] = {name, nullptr};
  const int code = runProgram(1, argv);
  for (const auto& c : boxes.calls()) std::cout << "BOX|" << c.title << "|" << c.text << "\n";
  std::cout << "EXIT|" << code << std::endl;
}

// Helper: holds the program's marker, starts a child that outlives it, waits.
TEST(StartupHelper, DISABLED_HoldMarkerWithChild) {
  ASSERT_TRUE(claimSingleInstanceMarker());
  pid_t child = -1;
  char sleepProgram[] = "/bin/sleep", seconds[] = "60";
  char* argv[] = {sleepProgram, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  std::cout << "CHILD|" << child << std::endl;
  for (;;) ::pause();
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // A site folder, so that start-up opens no unzip window; no announcement service.
    fs::create_directories(run.file("网站目录"));
    env = {"TEMP=" + temp.path.string(), "VOD_RUN_DIR=" + run.path().string(),
           "VOD_SECRET_FILE=" + run.secretFile().string(), "QT_QPA_PLATFORM=offscreen"};
  }
  std::unique_ptr<Child> start() { return runSelf("StartupHelper.DISABLED_RunProgram", env); }
  fs::path marker() const { return temp.path / "duokai1.tmp"; }

  platform::testing::TempRunDirectory run;
  TempFolder temp;
  std::vector<std::string> env;
};

TEST_F(SingleInstance, SecondStartIsRefusedAndTheFirstEndsOnSigterm) {
  auto first = start();
  ASSERT_GT(first->pid, 0);
  pid_t holder = 0;
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker(), &holder); })) << first->output;
  EXPECT_EQ(holder, first->pid);

  auto second = start();
  EXPECT_EQ(second->wait(), 0);
  EXPECT_TRUE(second->waitFor("EXIT|0"));
  EXPECT_NE(second->output.find("BOX|禁止重复运行|软件已经在运行，请不要重复运行"), std::string::npos)
      << second->output;
  // The running instance is untouched.
  EXPECT_EQ(::kill(first->pid, 0), 0);
  EXPECT_TRUE(markerHeld(marker()));

  // SIGTERM ends it the way the tray menu's exit does.
  ASSERT_EQ(::kill(first->pid, SIGTERM), 0);
  EXPECT_EQ(first->wait(), 0);
  EXPECT_TRUE(first->waitFor("EXIT|0")) << first->output;
  EXPECT_EQ(first->output.find("BOX|"), std::string::npos) << first->output;
  EXPECT_TRUE(fs::exists(marker()));  // never deleted
  EXPECT_FALSE(markerHeld(marker()));
}

TEST_F(SingleInstance, KilledInstanceDoesNotBlockTheNextStart) {
  auto first = start();
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker()); })) << first->output;
  ::kill(first->pid, SIGKILL);
  EXPECT_EQ(first->wait(), -1);
  ASSERT_TRUE(fs::exists(marker()));

  auto next = start();
  pid_t holder = 0;
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker(), &holder); })) << next->output;
  EXPECT_EQ(holder, next->pid);
  ::kill(next->pid, SIGINT);
  EXPECT_EQ(next->wait(), 0);
  EXPECT_EQ(next->output.find("BOX|"), std::string::npos) << next->output;
}

TEST(MarkerInheritance, ChildOfTheHolderDoesNotKeepTheLock) {
  TempFolder temp;
  auto holder = runSelf("StartupHelper.DISABLED_HoldMarkerWithChild", {"TEMP=" + temp.path.string()});
  ASSERT_TRUE(holder->waitFor("CHILD|")) << holder->output;
  ASSERT_TRUE(holder->waitFor("\n"));
  const auto at = holder->output.find("CHILD|");
  const pid_t child = std::atoi(holder->output.c_str() + at + 6);
  ASSERT_GT(child, 0);
  const fs::path marker = temp.path / "duokai1.tmp";
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker); }));

  ::kill(holder->pid, SIGKILL);
  holder->wait();
  EXPECT_EQ(::kill(child, 0), 0);  // the child lives on
  const int fd = claimMarkerFile(marker);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  ::kill(child, SIGKILL);
}

}  // namespace

#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/counting_process_table.h"

namespace fs = std::filesystem;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vod-process-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    for (auto& n : started) platform::killProcessesByName(n);
    fs::remove_all(dir);
  }
  // A copy of sleep under a name of our choice.
  fs::path sleeper(const std::string& name) {
    auto p = dir / name;
    fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms::owner_all);
    started.push_back(name);
    return p;
  }
  static bool waitFor(const std::function<bool()>& f) {
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  fs::path dir;
  std::vector<std::string> started;
};

TEST_F(ProcessTest, FindsByFullExecutableNameIgnoringCaseAndEndsEveryCopy) {
  // Longer than the 15 bytes of comm, so the lookup must use the executable.
  const std::string name = "0123456789abcdef.rmvb_0123456789abcdef.exe";
  auto program = sleeper(name);
  pid_t a = platform::spawnProcess(program, {dir, {"30"}});
  pid_t b = platform::spawnProcess(program, {dir, {"30"}});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_TRUE(waitFor([&] { return platform::findProcessesByName(name).size() == 2; }));
  EXPECT_TRUE(platform::anyProcessNamed("0123456789ABCDEF.RMVB_0123456789abcdef.exe"));
  EXPECT_FALSE(platform::anyProcessNamed("0123456789abcdef.rmvb_0123456789abcdef.ex"));
  EXPECT_FALSE(platform::anyProcessNamed(""));

  EXPECT_EQ(platform::killProcessesByName(name), 2);
  EXPECT_FALSE(platform::anyProcessNamed(name));
  EXPECT_FALSE(platform::processAlive(a));
  EXPECT_FALSE(platform::processAlive(b));
  // Reaped: no zombie is left behind.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(a)));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(b)));
}

// A pass reads the table once for all its lookups, yet what it starts or ends itself
// shows at its next lookup, without another read.
TEST_F(ProcessTest, TableScopeSeesItsOwnStartsAndEndsInOneRead) {
  const std::string a = "scoped.mp4_scoped.exe", b = "other.mp4_other.exe";
  auto programA = sleeper(a), programB = sleeper(b);
  ASSERT_GT(platform::spawnProcess(programB, {dir, {"30"}}), 0);
  platform::testing::CountingProcessTable table;
  {
    const platform::ProcessTableScope scope;
    EXPECT_FALSE(platform::anyProcessNamed(a));
    EXPECT_TRUE(platform::anyProcessNamed(b));
    ASSERT_GT(platform::spawnProcess(programA, {dir, {"30"}}), 0);
    EXPECT_TRUE(platform::anyProcessNamed(a));
    EXPECT_EQ(platform::killProcessesByName(b), 1);
    EXPECT_FALSE(platform::anyProcessNamed(b));
    EXPECT_TRUE(platform::anyProcessNamed(a));
    EXPECT_EQ(platform::killProcessesByName(a), 1);
    EXPECT_FALSE(platform::anyProcessNamed(a));
    EXPECT_EQ(table.reads, 1);
  }
  // Outside a scope every lookup reads the table.
  EXPECT_FALSE(platform::anyProcessNamed(a));
  EXPECT_FALSE(platform::anyProcessNamed(b));
  EXPECT_EQ(table.reads, 3);
}

TEST_F(ProcessTest, FindsAProcessWhoseFileWasDeleted) {
  const std::string name = "deleted.mp4_deleted.exe";
  auto program = sleeper(name);
  ASSERT_GT(platform::spawnProcess(program, {dir, {"30"}}), 0);
  ASSERT_TRUE(waitFor([&] { return platform::anyProcessNamed(name); }));
  fs::remove(program);
  EXPECT_TRUE(platform::anyProcessNamed(name));
  EXPECT_EQ(platform::killProcessesByName(name), 1);
  EXPECT_FALSE(platform::anyProcessNamed(name));
}

// One name in two folders (reached here through a link to one of them) is two programs:
// each is found and ended alone, also once its file was replaced; a folder's live reading
// names only its own.
TEST_F(ProcessTest, TheSameNameInTwoFoldersIsTwoPrograms) {
  const std::string name = "same.mp4_same.exe";
  auto here = sleeper(name);
  const fs::path there = dir / "other";
  fs::create_directories(there);
  fs::copy_file(here, there / name);
  fs::create_directory_symlink(dir, dir / "link");
  const pid_t a = platform::spawnProcess(dir / "link" / name, {dir, {"30"}});
  const pid_t b = platform::spawnProcess(there / name, {there, {"30"}});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(platform::findProcessesOf(here), std::vector<pid_t>{a});
  EXPECT_EQ(platform::findProcessesOf(there / "SAME.mp4_same.exe"), std::vector<pid_t>{b});
  EXPECT_FALSE(platform::anyProcessOf(dir / "missing" / name));
  const auto inThere = platform::liveProcessesInFolder(there);
  ASSERT_EQ(inThere.size(), 1u);
  EXPECT_EQ(inThere[0].pid, b);
  EXPECT_EQ(inThere[0].program, fs::canonical(there / name));
  // A copy made anew over the running one's file.
  fs::remove(here);
  fs::copy_file(there / name, here);
  EXPECT_EQ(platform::processProgram(a), fs::canonical(here));
  EXPECT_EQ(platform::killProcessesOf(here), 1);
  EXPECT_FALSE(platform::processAlive(a));
  EXPECT_TRUE(platform::processAlive(b));
}

TEST_F(ProcessTest, StartsInTheWorkingFolderWithoutInheritedOutput) {
  auto out = dir / "where.txt";
  pid_t pid = platform::spawnProcess("/bin/sh", {dir, {"-c", "pwd > where.txt; echo lost"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(fs::path(line), fs::canonical(dir));
  // A child that ends by itself is collected by the next lookup.
  ASSERT_TRUE(waitFor([&] {
    platform::reapChildren();
    return !fs::exists("/proc/" + std::to_string(pid));
  }));
}

TEST_F(ProcessTest, WaitForExitKeepsTheCodeWhenAnotherLookupCollectedTheChild) {
  pid_t pid = platform::spawnProcess("/bin/sh", {dir, {"-c", "exit 7"}});
  ASSERT_GT(pid, 0);
  // A lookup elsewhere reaps the ended child before its waiter asks.
  ASSERT_TRUE(waitFor([&] {
    platform::reapChildren();
    return !fs::exists("/proc/" + std::to_string(pid));
  }));
  EXPECT_EQ(platform::waitForExit(pid), 7);
  EXPECT_EQ(platform::waitForExit(pid), std::nullopt);  // taken once; no child of ours now
  EXPECT_EQ(platform::waitForExit(getpid()), std::nullopt);
}

TEST_F(ProcessTest, TheChildInheritsNoOtherDescriptor) {
  int fd = open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // not close-on-exec
  ASSERT_GE(fd, 3);
  auto out = dir / "fd.txt";
  const std::string script = "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi > fd.txt";
  ASSERT_GT(platform::spawnProcess("/bin/sh", {dir, {"-c", script}}), 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
  close(fd);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "closed");
}

TEST_F(ProcessTest, AProgramThatDoesNotExistDoesNotStart) {
  EXPECT_EQ(platform::spawnProcess(dir / "missing.exe"), -1);
  EXPECT_EQ(platform::killProcessesByName("missing.exe"), 0);
}

TEST_F(ProcessTest, StartTimeTellsProcessesApart) {
  EXPECT_NE(platform::processStartTime(getpid()), 0u);
  EXPECT_TRUE(platform::processAlive(getpid()));
  EXPECT_FALSE(platform::processAlive(0));
  EXPECT_EQ(platform::processStartTime(0x7ffffff0), 0u);
}

}  // namespace

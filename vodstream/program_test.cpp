// The real program, started from a copy in a run directory of the test's own.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <regex>

#include "vodstream/test_support.h"
#include "vodstream/run_log.h"

using namespace vodtest;

namespace {

const char* kStamp = "  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n";

bool listening(uint16_t port, int timeoutMs) {
  int s = connectLoopback(port, timeoutMs);
  if (s < 0) return false;
  ::close(s);
  return true;
}

bool logHas(const ProgramCopy& p, const std::string& gbkMessage, int timeoutMs) {
  std::regex line(gbkMessage + kStamp);
  return waitUntil([&] { return std::regex_search(readFile(p.log()), line); }, timeoutMs);
}

}  // namespace

TEST(Program, ListensAndASecondCopyRefusesToRun) {
  TempDir dir;
  ProgramCopy prog(dir.path());
  ReservedPort port;
  auto first = prog.start(port);
  ASSERT_TRUE(waitListening(*first, port));
  EXPECT_FALSE(fs::exists(prog.log()));

  ReservedPort other;
  auto second = prog.start(other);
  EXPECT_EQ(second->wait(10000), 0);
  EXPECT_TRUE(std::regex_match(readFile(prog.log()), std::regex(vodstream::gbk("重复运行本程序") + kStamp)))
      << readFile(prog.log());
  EXPECT_FALSE(listening(other, 200));  // the second copy never listened

  EXPECT_TRUE(first->running());
  EXPECT_TRUE(listening(port, 2000));
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(10000), 0);
  EXPECT_FALSE(listening(port, 200));

  // The guard went with the first copy: a new one runs.
  auto third = prog.start(port);
  EXPECT_TRUE(waitListening(*third, port));
  third->signal(SIGINT);
  EXPECT_EQ(third->wait(10000), 0);
}

TEST(Program, EndsCleanlyOnSigtermWhileConnectionsAreOpen) {
  TempDir dir;
  ProgramCopy prog(dir.path());
  ReservedPort port;
  auto p = prog.start(port);
  ASSERT_TRUE(waitListening(*p, port));
  std::vector<int> open;
  for (int i = 0; i < 5; ++i) {
    int s = connectLoopback(port);
    sendRaw(s, "GET /");  // half a request line
    open.push_back(s);
  }
  std::this_thread::sleep_for(100ms);
  // Stopping waits for the exchanges; the peers end them by closing.
  p->signal(SIGTERM);
  std::this_thread::sleep_for(200ms);
  for (int s : open) ::close(s);
  EXPECT_EQ(p->wait(10000), 0);
}

TEST(Program, APortHeldByAnotherProgramIsLogged) {
  TempDir dir;
  ProgramCopy prog(dir.path());
  uint16_t port = 0;
  int held = listenLoopback(port);
  auto p = prog.start(port);
  EXPECT_TRUE(logHas(prog, vodstream::gbk("运行错误，端口占用或连接不上数据库"), 10000)) << readFile(prog.log());
  EXPECT_TRUE(p->running());
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(10000), 0);
  ::close(held);
}

TEST(Program, TheGuardLiesInAPrivateRuntimeFolderOrTheRunDirectoryNeverInTheTemporaryFolder) {
  // What XDG_RUNTIME_DIR names, and whether the guard may lie there.
  enum class Kind { Private, Unset, WorldWritable, GroupReadable, File, LinkToPrivate };
  struct Case {
    const char* name;
    Kind kind;
    bool used;
  };
  for (Case c : {Case{"a folder of mode 0700", Kind::Private, true}, Case{"unset", Kind::Unset, false},
                 Case{"a folder of mode 1777", Kind::WorldWritable, false},
                 Case{"a folder of mode 0750", Kind::GroupReadable, false}, Case{"a file", Kind::File, false},
                 Case{"a link to a folder of mode 0700", Kind::LinkToPrivate, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ProgramCopy prog(dir.path());
    // Another account took "myMutex" in the temporary folder first.
    int other = ::open((dir.path() / "tmp" / "myMutex").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const fs::path xdg = dir.path() / "runtime";
    const fs::path target = dir.path() / "private";  // where the link leads
    fs::perms mode = fs::perms::owner_all;
    if (c.kind == Kind::WorldWritable) mode = fs::perms::all | fs::perms::sticky_bit;
    if (c.kind == Kind::GroupReadable) mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    if (c.kind == Kind::File) {
      writeFile(xdg, "");
    } else if (c.kind == Kind::LinkToPrivate) {
      fs::create_directories(target);
      fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
      fs::create_directory_symlink(target, xdg);
    } else {
      fs::create_directories(xdg);
      fs::permissions(xdg, mode, fs::perm_options::replace);
    }
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + (c.kind == Kind::Unset ? std::string() : xdg.string())};
    ReservedPort port, secondPort;
    auto first = prog.start(port, env);
    EXPECT_TRUE(waitListening(*first, port));
    EXPECT_EQ(fs::exists(xdg / "myMutex"), c.used);
    EXPECT_EQ(fs::exists(target / "myMutex"), false);
    EXPECT_EQ(fs::exists(dir.path() / "myMutex"), !c.used);
    // It still keeps a second copy out.
    auto second = prog.start(secondPort, env);
    EXPECT_EQ(second->wait(10000), 0);
    EXPECT_TRUE(logHas(prog, vodstream::gbk("重复运行本程序"), 5000));
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10000), 0);
    ::close(other);
  }
}

TEST(Program, AGuardThatIsNoRegularFileIsRefusedWithItsPathInTheLog) {
  TempDir dir;
  ProgramCopy prog(dir.path());
  // No private runtime folder: the guard lies in the run directory, where a FIFO waits.
  const fs::path guard = dir.path() / "myMutex";
  ASSERT_EQ(::mkfifo(guard.c_str(), 0600), 0);
  const ReservedPort port;
  auto p = prog.start(port, {"XDG_RUNTIME_DIR="});
  const int status = p->wait(20000);
  if (status < 0) p->signal(SIGKILL);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(listening(port, 0));
  // GBK bytes may look like a pattern's signs: looked for as they are.
  const std::string line = vodstream::gbk("无法使用标记文件“" + guard.string() + "”（那里不是普通文件），软件没有启动。  ");
  EXPECT_TRUE(waitUntil([&] { return readFile(prog.log()).find(line) != std::string::npos; }, 5000))
      << readFile(prog.log());
}

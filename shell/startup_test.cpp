#include "shell/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "intake/global_download.h"
#include "intake/mover.h"
#include "intake/queue_lists.h"
#include "platform/core/ini.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"
#include "platform/db/file_database.h"
#include "shell/announcement.h"
#include "config/app_state.h"
#include "shell/auto_update.h"
#include "shell/auto_update_window.h"
#include "config/database.h"
#include "shell/main_window.h"
#include "config/program_info.h"
#include "platform/ui/message_boxes.h"
#include "config/settings.h"
#include "platform/testing/qt_app.h"
#include "platform/ui/timers.h"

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
  // The given entries replace inherited ones of the same name.
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const bool replaced =
        std::any_of(env.begin(), env.end(), [&](const std::string& g) { return nameOf(g) == nameOf(*e); });
    if (!replaced) envText.emplace_back(*e);
  }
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

// Helper: prints the TEMP it was given.
TEST(StartupHelper, DISABLED_PrintTemp) {
  const char* temp = std::getenv("TEMP");
  std::cout << "TEMP|" << (temp ? temp : "") << std::endl;
}

// The helper's environment wins over the one the caller had.
TEST(RunSelf, GivenEnvironmentOverridesTheInheritedOne) {
  const char* before = std::getenv("TEMP");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TEMP", "/caller/temp", 1);
  auto child = runSelf("StartupHelper.DISABLED_PrintTemp", {"TEMP=/child/temp"});
  if (saved) {
    ::setenv("TEMP", saved->c_str(), 1);
  } else {
    ::unsetenv("TEMP");
  }
  ASSERT_GT(child->pid, 0);
  ASSERT_TRUE(child->waitFor("TEMP|")) << child->output;
  EXPECT_TRUE(child->waitFor("\n")) << child->output;
  EXPECT_NE(child->output.find("TEMP|/child/temp\n"), std::string::npos) << child->output;
  EXPECT_EQ(child->wait(), 0);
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

// Kills a helper process however the test ends, so a failed assertion does not leave
// it holding a lock, or the test's output open, for ever.
struct Ended {
  pid_t pid;
  ~Ended() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = 60s) {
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
  rlimit core {};
  ::getrlimit(RLIMIT_CORE, &core);
  std::cout << "CORE|" << ::prctl(PR_GET_DUMPABLE) << "|" << core.rlim_cur << "|" << core.rlim_max << "\n";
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

// A private folder that a test uses as XDG_RUNTIME_DIR.
struct RuntimeFolder : TempFolder {
  RuntimeFolder() { ::chmod(path.c_str(), 0700); }
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // A site folder, so that start-up opens no unzip window; no announcement service;
    // no runtime folder unless a test gives one.
    fs::create_directories(run.file("网站目录"));
    env = {"TEMP=" + temp.path.string(), "VOD_RUN_DIR=" + run.path().string(),
           "VOD_SECRET_FILE=" + run.secretFile().string(), "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR="};
  }
  // The fixture's environment, with the entries of `changes` in place of those of the same name.
  std::unique_ptr<Child> start(const std::vector<std::string>& changes = {}) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> e;
    for (const std::string& entry : env)
      if (std::none_of(changes.begin(), changes.end(), [&](const std::string& c) { return nameOf(c) == nameOf(entry); }))
        e.push_back(entry);
    e.insert(e.end(), changes.begin(), changes.end());
    return runSelf("StartupHelper.DISABLED_RunProgram", e);
  }
  // Without a runtime folder the account's mark lies in a folder of its own in the run directory.
  fs::path marker() const { return run.path() / (".vodmanager-" + std::to_string(::geteuid())) / "duokai1.tmp"; }
  fs::path runLock() const { return run.path() / "vodmanager.lock"; }
  static void expectRefused(Child& second) {
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(second.waitFor("EXIT|0"));
    EXPECT_NE(second.output.find("BOX|温馨提示：|软件已经在运行，请不要重复运行"), std::string::npos)
        << second.output;
  }
  static void endNormally(Child& child) {
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(child.waitFor("EXIT|0")) << child.output;
    EXPECT_EQ(child.output.find("BOX|"), std::string::npos) << child.output;
  }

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
  ASSERT_TRUE(markerHeld(runLock(), &holder));
  EXPECT_EQ(holder, first->pid);
  struct stat st {};
  ASSERT_EQ(::stat(marker().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = start();
  expectRefused(*second);
  // The running instance is untouched.
  EXPECT_EQ(::kill(first->pid, 0), 0);
  EXPECT_TRUE(markerHeld(marker()));

  // SIGTERM ends it the way the tray menu's exit does.
  endNormally(*first);
  EXPECT_TRUE(fs::exists(marker()));  // never deleted
  EXPECT_FALSE(markerHeld(marker()));
  EXPECT_FALSE(markerHeld(runLock()));
}

TEST_F(SingleInstance, KilledInstanceDoesNotBlockTheNextStart) {
  auto first = start();
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker()); })) << first->output;
  ::kill(first->pid, SIGKILL);
  EXPECT_EQ(first->wait(), -1);
  ASSERT_TRUE(fs::exists(marker()));
  ASSERT_TRUE(fs::exists(runLock()));

  auto next = start();
  pid_t holder = 0;
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker(), &holder) && markerHeld(runLock()); })) << next->output;
  EXPECT_EQ(holder, next->pid);
  ::kill(next->pid, SIGINT);
  EXPECT_EQ(next->wait(), 0);
  EXPECT_EQ(next->output.find("BOX|"), std::string::npos) << next->output;
}

// Another TEMP, another runtime folder: still the same run directory, so refused.
TEST_F(SingleInstance, ACopyWithItsOwnTempAndRuntimeFolderOnTheSameRunDirectoryIsRefused) {
  auto first = start();
  ASSERT_TRUE(waitUntil([&] { return markerHeld(runLock()); })) << first->output;
  TempFolder otherTemp;
  RuntimeFolder otherRuntime;
  auto second = start({"TEMP=" + otherTemp.path.string(), "XDG_RUNTIME_DIR=" + otherRuntime.path.string()});
  expectRefused(*second);
  EXPECT_EQ(::kill(first->pid, 0), 0);
  endNormally(*first);
}

// A second run directory on the same machine, with the same TEMP and runtime folder,
// runs beside the first; each mark lies in the account's runtime folder, one per run
// directory.
TEST_F(SingleInstance, AnotherRunDirectoryRunsBesideIt) {
  RuntimeFolder runtime;
  auto first = start({"XDG_RUNTIME_DIR=" + runtime.path.string()});
  ASSERT_TRUE(waitUntil([&] { return markerHeld(runLock()); })) << first->output;

  platform::testing::TempRunDirectory other;
  fs::create_directories(other.file("网站目录"));
  auto second = start({"VOD_RUN_DIR=" + other.path().string(), "VOD_SECRET_FILE=" + other.secretFile().string(),
                       "XDG_RUNTIME_DIR=" + runtime.path.string()});
  ASSERT_TRUE(waitUntil([&] { return markerHeld(other.path() / "vodmanager.lock"); })) << second->output;

  // Each takes its run directory's lock first and its mark a moment later.
  std::vector<fs::path> marks;
  const auto heldMarks = [&] {
    marks.clear();
    for (const auto& e : fs::directory_iterator(runtime.path))
      if (markerHeld(e.path() / "duokai1.tmp")) marks.push_back(e.path() / "duokai1.tmp");
    return marks.size() >= 2;
  };
  ASSERT_TRUE(waitUntil(heldMarks)) << marks.size() << " marks held\n" << first->output << second->output;
  ASSERT_EQ(marks.size(), 2u);
  for (const fs::path& m : marks) EXPECT_TRUE(m.parent_path().filename().string().starts_with("vodmanager-")) << m;
  EXPECT_FALSE(fs::exists(marker().parent_path()));  // nothing in the run directory
  endNormally(*first);
  endNormally(*second);
}

// Neither a lock on the old mark in the shared temporary folder (here held by another
// account when the tests run as root) nor a runtime folder that every account may write
// keeps vodmanager from starting or puts its mark where others write.
TEST_F(SingleInstance, MarksInFoldersOthersCanWriteAreNeitherTrustedNorMade) {
  ::chmod(temp.path.c_str(), 01777);
  const fs::path shared = temp.path / "duokai1.tmp";
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    const int fd = ::open(shared.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  const Ended holderEnds{other};
  ASSERT_TRUE(waitUntil([&] { return markerHeld(shared); }));

  TempFolder everyone;
  ::chmod(everyone.path.c_str(), 01777);
  auto first = start({"XDG_RUNTIME_DIR=" + everyone.path.string()});
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker()) && markerHeld(runLock()); })) << first->output;
  EXPECT_TRUE(fs::is_empty(everyone.path));
  endNormally(*first);
}

// A lock or mark that cannot be made is no running copy: the box names the path and the
// reason, and a mark folder that another account made is refused and named.
TEST_F(SingleInstance, ALockOrMarkThatCannotBeMadeIsNamedNotTakenForARunningCopy) {
  const fs::path folder = marker().parent_path();
  const auto markFolder = [&](mode_t mode) {
    fs::create_directory(folder);
    ::chmod(folder.c_str(), mode);
  };
  struct Case {
    const char* what;
    std::function<fs::path()> plant;  // the path the box must name
    std::string reason;
  } cases[] = {
      {"the run directory's lock is a folder", [&] { fs::create_directory(runLock()); return runLock(); }, "文件夹"},
      {"another account made the mark folder",
       [&] {
         markFolder(0700);
         if (::chown(folder.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "a folder of another account needs root";
         return folder;
       },
       "uid 65534"},
      {"the mark folder is open to others", [&] { return markFolder(0755), folder; }, "0755"},
      {"the mark is a link",
       [&] {
         markFolder(0700);
         fs::create_symlink(temp.path / "elsewhere", marker());
         return marker();
       },
       "链接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string named = c.plant().string();
    auto refused = start();
    EXPECT_EQ(refused->wait(), 0);
    EXPECT_TRUE(refused->waitFor("EXIT|1")) << refused->output;
    const std::string& out = refused->output;
    EXPECT_NE(out.find("BOX|温馨提示：|无法启动："), std::string::npos) << out;
    EXPECT_NE(out.find("“" + named + "”"), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(out.find("软件已经在运行"), std::string::npos) << out;
    std::error_code ec;
    fs::remove_all(runLock(), ec);
    fs::remove_all(folder, ec);
  }
  // Nothing left in the way, it starts.
  auto next = start();
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker()) && markerHeld(runLock()); })) << next->output;
  endNormally(*next);
}

// Neither the SQL password nor any other secret of the running program lands in a core
// file: it cannot be dumped and its core size is 0.
TEST_F(SingleInstance, TheProgramCannotBeDumped) {
  auto first = start();
  ASSERT_TRUE(waitUntil([&] { return markerHeld(runLock()); })) << first->output;
  std::ifstream limits("/proc/" + std::to_string(first->pid) + "/limits");
  std::string line;
  bool seen = false;
  while (std::getline(limits, line))
    if (line.starts_with("Max core file size")) {
      seen = true;
      std::istringstream in(line.substr(std::string("Max core file size").size()));
      std::string soft, hard;
      in >> soft >> hard;
      EXPECT_EQ(soft, "0") << line;
      EXPECT_EQ(hard, "0") << line;
    }
  EXPECT_TRUE(seen);
  endNormally(*first);
  EXPECT_NE(first->output.find("CORE|0|0|0\n"), std::string::npos) << first->output;
}

TEST(MarkerInheritance, ChildOfTheHolderDoesNotKeepTheLock) {
  platform::testing::TempRunDirectory run({.drives = "", .databases = false});
  TempFolder temp;
  auto holder = runSelf("StartupHelper.DISABLED_HoldMarkerWithChild",
                        {"TEMP=" + temp.path.string(), "VOD_RUN_DIR=" + run.path().string(), "XDG_RUNTIME_DIR="});
  ASSERT_TRUE(holder->waitFor("CHILD|")) << holder->output;
  ASSERT_TRUE(holder->waitFor("\n"));
  const auto at = holder->output.find("CHILD|");
  const pid_t child = std::atoi(holder->output.c_str() + at + 6);
  ASSERT_GT(child, 0);
  const Ended childEnds{child};
  const fs::path marker = run.path() / (".vodmanager-" + std::to_string(::geteuid())) / "duokai1.tmp";
  const fs::path runLock = run.path() / "vodmanager.lock";
  ASSERT_TRUE(waitUntil([&] { return markerHeld(marker) && markerHeld(runLock); }));

  ::kill(holder->pid, SIGKILL);
  holder->wait();
  EXPECT_EQ(::kill(child, 0), 0);  // the child lives on
  for (const fs::path& p : {marker, runLock}) {
    const int fd = platform::takeLockFile(p, 0600);
    EXPECT_GE(fd, 0) << p;
    if (fd >= 0) ::close(fd);
  }
}

// --- The creation sequence in this process --------------------------------------------

using platform::testing::app;

class StartupSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ::setenv("TEMP", temp.path.c_str(), 1);
    fs::create_directories(run.file("网站目录"));
    setAnnouncementTimeout(2000ms);
    initProgramGlobals();
    window = std::make_unique<MainWindow>();
  }
  void TearDown() override {
    stopAnnouncementCheck();
    joinLaunchAutomationThread();
    window.reset();
    ::unsetenv("TEMP");
    setAnnouncementTimeout(15000ms);
    onProgramExit();
  }
  void service(const std::string& announcementUtf8) {
    writeSetting("服务地址", server.url());
    writeSetting("服务页面", "gg.asp");
    writeSetting("产品识别码", "VOD-7");
    server.on("/gg.asp", platform::testing::ScriptedReply::text("-1"));
    server.on("/gg.asp?caozuo=gg&sbm=VOD-7", platform::testing::ScriptedReply::text(platform::utf8ToGbk(announcementUtf8)));
  }
  // The update locator and its second page, naming /files/vm.bin on the test's server.
  void serveUpdatePages() {
    writeSetting("更新定位地址", server.url("/jyr/1.asp"));
    server.on("/jyr/1.asp", platform::testing::ScriptedReply::text(server.url("/jyr/down.asp")));
    server.on("/jyr/down.asp", platform::testing::ScriptedReply::text(platform::utf8ToGbk(
                                   "文件是: <a href=\"" + server.url("/files/vm.bin") + "\">下载</a>")));
  }
  bool create() {
    int code = -1;
    const bool goesOn = runMainWindowCreation(*window, code);
    if (!goesOn) {
      EXPECT_EQ(code, 0);
    }
    return goesOn;
  }
  QString notice() const { return window->标签澜岳影视系统公告->text(); }
  // The announcement's answer is in and applied (an update window included).
  void settle() {
    joinAnnouncementCheck();
    QApplication::processEvents();
  }
  void freshWindow() {
    stopAnnouncementCheck();
    joinLaunchAutomationThread();
    window = std::make_unique<MainWindow>();
  }

  TempFolder temp;
  platform::testing::TempRunDirectory run;
  platform::testing::HttpTestServer server;
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scoped{boxes};
  std::unique_ptr<MainWindow> window;
};

TEST_F(StartupSequence, OfflineStartLoadsTheQueuesAndTheRecord) {
  {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    insertWaitingTableRow(*queue, {"甲", "a1"});
    insertWaitingTableRow(*queue, {"乙", "b1"});
    insertDownloadingTableRow(*queue, {"丙", "c1"});
    closeDatabase(queue);
  }
  std::ofstream(run.file("下载记录.txt"), std::ios::binary) << platform::utf8ToGbk("[2026年1月5日9时3分] 甲 第1集\r\n");
  writeSetting("服务器名", "db.local");

  ASSERT_TRUE(create());
  settle();
  EXPECT_EQ(boxes.calls().size(), 0u);
  EXPECT_EQ(window->超级列表框等待下载->topLevelItemCount(), 2);
  EXPECT_EQ(window->超级列表框等待下载->topLevelItem(0)->text(0), QString::fromUtf8("甲"));
  EXPECT_EQ(window->超级列表框正在下载->topLevelItemCount(), 1);
  EXPECT_EQ(window->编辑框下载记录->toPlainText(), QString::fromUtf8("[2026年1月5日9时3分] 甲 第1集\n"));
  EXPECT_EQ(notice(), QString::fromUtf8(kOfflineNotice));
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8(kProductTitle));
  EXPECT_EQ(sqlServerName, "db.local");
  EXPECT_EQ(sqlUserName, "未配置");
  EXPECT_FALSE(platform::db::isDatabaseLocked(run.file("data/movie.dat")));  // closed again
  // No timer of global downloading is armed by start-up.
  EXPECT_EQ(platform::timerPeriod(window->时钟1开启下载), 0);
  EXPECT_EQ(platform::timerPeriod(window->时钟时间段控制下载), 0);
}

// Start-up notes what each storage drive is before any file goes onto one.
TEST_F(StartupSequence, StorageDrivesAreNotedBeforeAnyFileIsStored) {
  ASSERT_FALSE(fs::exists(run.file("存储盘.ini")));
  ASSERT_TRUE(create());
  EXPECT_EQ(platform::readProfileValue(run.file("存储盘.ini"), "存储盘", "D"), std::optional<std::string>("文件夹"));
}

TEST_F(StartupSequence, MissingRecordFileIsCreatedEmpty) {
  ASSERT_FALSE(fs::exists(run.file("下载记录.txt")));
  ASSERT_TRUE(create());
  EXPECT_TRUE(fs::exists(run.file("下载记录.txt")));
  EXPECT_EQ(fs::file_size(run.file("下载记录.txt")), 0u);
  EXPECT_TRUE(window->编辑框下载记录->toPlainText().isEmpty());
}

// The run directory's files that vodmanager makes: 0640 given to open, so the umask
// narrows it and nothing widens it; never readable by other accounts.
TEST(RunDirectoryFiles, MadeForTheOwnerAndTheGroupLessTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    platform::testing::TempRunDirectory run;
    const mode_t before = ::umask(mask);
    writeSetting("皮肤", "");
    std::string record;
    ASSERT_TRUE(readDownloadRecord(record));
    ASSERT_TRUE(intake::appendDownloadRecord("甲→a1 下载已完成\r\n"));
    writeSetting("ACC或SQL", "ACCESS");
    std::unique_ptr<platform::db::Connection> opened[] = {openQueueDatabase(), openLibraryDatabase()};
    for (auto& db : opened) {
      ASSERT_TRUE(db && db->isOpen());
      closeDatabase(db);
    }
    const int lock = platform::takeLockFile(runDirectoryLockPath(), platform::kSharedFileMode);
    ASSERT_GE(lock, 0);
    ::close(lock);
    ::umask(before);
    const mode_t expected = 0640 & ~mask;
    for (const char* name : {"Config.ini", "下载记录.txt", "data/movie.ldb", "film/movie.ldb", "vodmanager.lock"}) {
      struct stat st {};
      ASSERT_EQ(::stat(run.file(name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, expected) << name;
    }
    // The databases as the build wrote them, and so their copies.
    for (const char* name : {"data/movie.dat", "film/movie.dat"}) {
      struct stat st {};
      ASSERT_EQ(::stat((platform::testing::TempRunDirectory::freshDatabaseDirectory() / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0007, 0u) << name;
      ASSERT_EQ(::stat(run.file(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0007, 0u) << name;
    }
  }
}

// VOD_CRASH_AT exists only in the test binaries built with it.
TEST(CrashPoints, TheShippedProgramHasNone) {
  const fs::path program = platform::testing::TempRunDirectory::buildRunDirectory() / "vodmanager";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_EQ(readFile(program).find("VOD_CRASH_AT"), std::string::npos);
}

// The storage drive D that every reader takes while 电影存储盘符 is missing exists in the
// run directory the build assembles.
TEST(BuildRunDirectory, HoldsDriveD) {
  EXPECT_TRUE(fs::is_directory(platform::testing::TempRunDirectory::buildRunDirectory() / "drives" / "D"));
}

TEST_F(StartupSequence, QueueDatabaseThatDoesNotOpenIsReportedAndStartUpGoesOn) {
  for (const char* how : {"missing", "wrong key"}) {
    boxes.clear();
    freshWindow();
    if (std::string(how) == "missing")
      fs::remove(run.file("data/movie.dat"));
    else {
      ASSERT_TRUE(run.copyFromBuild("data/movie.dat"));
      writeSetting("队列库密码", "not the key");
    }
    ASSERT_TRUE(create()) << how;
    settle();
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u) << how;
    EXPECT_EQ(calls[0].title, "温馨提示：");
    EXPECT_EQ(calls[0].text, "数据库好像没连上，需要检查一下！");
    EXPECT_EQ(window->超级列表框等待下载->topLevelItemCount(), 0);
    EXPECT_EQ(notice(), QString::fromUtf8(kOfflineNotice));  // the steps after it ran
  }
  EXPECT_TRUE(fs::exists(run.file("data/movie.dat")));
}

TEST_F(StartupSequence, AQueueTableThatBreaksOffIsListedEmptyAndABoxSaysTheFileIsDamaged) {
  {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue && queue->isOpen());
    platform::db::Transaction fill(*queue);
    for (int i = 0; i < 1500; ++i)
      ASSERT_TRUE(insertWaitingTableRow(*queue, {"片" + std::to_string(i), "w" + std::to_string(i)}));
    ASSERT_TRUE(fill.commit());
    closeDatabase(queue);
  }
  ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(run.file("data/movie.dat"), "tomfelrik", "dengdai"), 0u);
  ASSERT_TRUE(create());
  settle();
  const auto calls = boxes.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, platform::BoxKind::Warning);
  EXPECT_EQ(calls[0].title, kQueueDamagedTitle);
  EXPECT_EQ(calls[0].text, kQueueDamagedText);
  EXPECT_EQ(window->超级列表框等待下载->topLevelItemCount(), 0);
  EXPECT_EQ(notice(), QString::fromUtf8(kOfflineNotice));  // the steps after it ran
}

TEST_F(StartupSequence, MissingSiteFolderOpensTheUnzipWindowModally) {
  fs::remove_all(run.file("网站目录"));
  boxes.answerModal(0);
  ASSERT_TRUE(create());
  const auto calls = boxes.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, platform::BoxKind::Modal);
  EXPECT_EQ(calls[0].text, "UnzipSiteWindow");
  EXPECT_EQ(calls[0].title, "解压网站");
}

TEST_F(StartupSequence, AnnouncementIsShownAsPlainText) {
  service(std::string(PROGRAM_VERSION) + "|2|3|4|5|6|7|<b>今晚维护</b>");
  ASSERT_TRUE(create());
  settle();
  EXPECT_EQ(notice(), QString::fromUtf8("<b>今晚维护</b>"));
  EXPECT_EQ(window->标签澜岳影视系统公告->textFormat(), Qt::PlainText);
  EXPECT_EQ(boxes.count(platform::BoxKind::Modal), 0u);
  ASSERT_NE(programGlobals(), nullptr);
  EXPECT_EQ(programGlobals()->announcementRecord[7], "<b>今晚维护</b>");
}

// The window is up and start-up's steps are done before the service answers; the
// answer is applied when it comes, in order: the label, then the start-up thread.
TEST_F(StartupSequence, MainWindowDoesNotWaitForTheAnnouncementService) {
  setAnnouncementTimeout(600s);
  writeSetting("启用自动下载和入库", "真");
  writeSetting("服务地址", server.url());
  writeSetting("服务页面", "gg.asp");
  writeSetting("产品识别码", "VOD-7");
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  struct Release {  // the held requests end with the test, however it ends
    std::promise<void>& gate;
    bool done = false;
    void operator()() {
      if (!done) gate.set_value();
      done = true;
    }
    ~Release() { (*this)(); }
  } release{gate};
  server.setHandler([opened](const platform::testing::RecordedRequest& r) {
    opened.wait();
    if (r.target == "/gg.asp") return platform::testing::ScriptedReply::text("-1");
    return platform::testing::ScriptedReply::text(std::string(PROGRAM_VERSION) + "|2|3|4|5|6|7|welcome");
  });

  ASSERT_TRUE(create());
  ASSERT_TRUE(server.waitForRequests(1));  // the probe is out and held
  QApplication::processEvents();
  EXPECT_EQ(notice(), QString());  // the label's initial text
  EXPECT_TRUE(fs::exists(run.file("下载记录.txt")));  // the steps after the announcement ran
  EXPECT_FALSE(downloadRunning);

  release();
  settle();
  EXPECT_EQ(notice(), QStringLiteral("welcome"));
  joinLaunchAutomationThread();
  QApplication::processEvents();
  EXPECT_EQ(platform::timerPeriod(window->时钟时间段控制下载), 5610);
  EXPECT_TRUE(downloadRunning);
  runExitPath(*window);
}

// A service that never answers holds neither start-up nor the exit.
TEST_F(StartupSequence, ExitDoesNotWaitForASilentService) {
  setAnnouncementTimeout(600s);
  writeSetting("服务地址", server.url());
  writeSetting("服务页面", "gg.asp");
  server.on("/gg.asp", {.noAnswer = true});
  ASSERT_TRUE(create());
  ASSERT_TRUE(server.waitForRequests(1));
  runExitPath(*window);  // stops the request
  QApplication::processEvents();
  EXPECT_EQ(notice(), QString());
  EXPECT_EQ(boxes.calls().size(), 0u);
}

// However the update fails to come, the window closes by itself, nothing waits for a
// click, the reason goes to the log box and start-up goes on as with no update at all.
TEST_F(StartupSequence, UpdateThatDoesNotComeLetsStartUpGoOn) {
  writeSetting("启用自动下载和入库", "真");
  serveUpdatePages();
  const std::string program = ownProgramFileName();
  struct Case {
    const char* what;
    std::string version;
    platform::testing::ScriptedReply file;
    std::string reason;
  } cases[] = {
      {"cut short", "9.9.9", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 58\r\n\r\n0123456789"},
       "新版本未安装：下载在 10 字节处中断（文件应有 58 字节）。"},
      {"empty", "9.9.9", platform::testing::ScriptedReply::text(""), "新版本未安装：下载的文件是空的。"},
      {"not found", "9.9.9", platform::testing::ScriptedReply::text("", 404), "新版本未安装：不能打开该URL!"},
      // With the defaults (no publisher key) an announced version cannot be installed.
      {"no publisher key", "9.9.9", platform::testing::ScriptedReply::text(std::string(30000, 'p')),
       updateRefusalText(UpdateCheck::NoKey)},
      {"an older version", "2.0.0", platform::testing::ScriptedReply::text(std::string(30000, 'p')),
       updateRefusalText(UpdateCheck::NotNewer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshWindow();
    boxes.clear();
    downloadRunning = false;
    service(c.version + "|2|3|4|5|6|7|有新版本");
    server.on("/files/vm.bin", c.file);
    std::ofstream(run.file(program + ".tmp")) << "left by an earlier start";
    QString noticeAtOpen;
    boxes.answerModal([&](QDialog& dialog) {
      noticeAtOpen = notice();
      QTimer::singleShot(60s, &dialog, &QDialog::reject);  // never hang the suite
      return dialog.exec();
    });

    ASSERT_TRUE(create());
    settle();
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);  // the update window, and no box after it
    EXPECT_EQ(calls[0].text, "AutoUpdateWindow");
    EXPECT_EQ(calls[0].result, AutoUpdateWindow::Abandoned);
    EXPECT_EQ(noticeAtOpen, QString::fromUtf8("有新版本"));
    EXPECT_NE(window->编辑框日志->toPlainText().toStdString().find(c.reason), std::string::npos)
        << window->编辑框日志->toPlainText().toStdString();
    // The record box keeps it: the collection empties the log box as it starts, the
    // record box only the administrator does. The record file gets no such line.
    const std::string record = window->编辑框下载记录->toPlainText().toStdString();
    EXPECT_TRUE(record.starts_with("[")) << record;
    EXPECT_NE(record.find("]" + c.reason + "\n"), std::string::npos) << record;
    EXPECT_EQ(readFile(run.file("下载记录.txt")).find(platform::utf8ToGbk(c.reason)), std::string::npos);
    EXPECT_FALSE(fs::exists(run.file(program + ".tmp")));
    EXPECT_FALSE(fs::exists(run.file("update.ini")));
    EXPECT_FALSE(window->isExiting());
    // The start-up thread ran: full-automatic mode starts global downloading.
    joinLaunchAutomationThread();
    QApplication::processEvents();
    EXPECT_EQ(platform::timerPeriod(window->时钟时间段控制下载), 5610);
    EXPECT_TRUE(downloadRunning);
    runExitPath(*window);
  }
}

// An update whose file trickles in keeps its window open, but start-up does not wait for
// it: in full-automatic mode global downloading starts while the window stands.
TEST_F(StartupSequence, AnUpdateThatTricklesDoesNotHoldTheStartUpThread) {
  writeSetting("启用自动下载和入库", "真");
  serveUpdatePages();
  platform::testing::ScriptedReply trickle = platform::testing::ScriptedReply::text(std::string(2890800, 'p'));
  trickle.byteInterval = 25s;
  server.on("/files/vm.bin", trickle);
  service("9.9.9|2|3|4|5|6|7|有新版本");
  bool runningWhileOpen = false;
  boxes.answerModal([&](QDialog& dialog) {
    QTimer deadline;  // generous: only a start-up held behind the window gets here
    deadline.setSingleShot(true);
    deadline.start(30s);
    while (!downloadRunning && deadline.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    runningWhileOpen = downloadRunning;
    dialog.reject();
    return QDialog::Rejected;
  });

  ASSERT_TRUE(create());
  settle();
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_TRUE(runningWhileOpen);
  EXPECT_EQ(platform::timerPeriod(window->时钟1开启下载), 6789);
  runExitPath(*window);
}

TEST_F(StartupSequence, EmptyNewestVersionOpensNoUpdateWindow) {
  service("|2|3|4|5|6|7|公告");
  ASSERT_TRUE(create());
  settle();
  EXPECT_EQ(boxes.count(platform::BoxKind::Modal), 0u);
  EXPECT_EQ(notice(), QString::fromUtf8("公告"));
}

TEST_F(StartupSequence, ConfiguredSkinIsAttached) {
  fs::create_directories(run.file("皮肤"));
  std::ofstream(run.file("皮肤/blue.she")) << "QWidget { color: #123456; }";
  writeSetting("皮肤", "blue.she");
  ASSERT_TRUE(create());
  EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QWidget { color: #123456; }"));
  qApp->setStyleSheet(QString());
  // A name that would leave the skin folder is not followed.
  freshWindow();
  writeSetting("皮肤", "../Config.ini");
  ASSERT_TRUE(create());
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(StartupSequence, AnsweringServiceInFullAutomaticModeStartsGlobalDownloading) {
  writeSetting("启用自动下载和入库", "真");
  service(std::string(PROGRAM_VERSION) + "|2|3|4|5|6|7|公告");
  ASSERT_TRUE(create());
  settle();
  joinLaunchAutomationThread();
  QApplication::processEvents();
  EXPECT_EQ(platform::timerPeriod(window->时钟时间段控制下载), 5610);
  EXPECT_EQ(platform::timerPeriod(window->时钟1开启下载), 6789);
  EXPECT_TRUE(downloadRunning);
  runExitPath(*window);
  EXPECT_EQ(platform::timerPeriod(window->时钟时间段控制下载), 0);
  EXPECT_FALSE(downloadRunning);
}

TEST_F(StartupSequence, SilentServiceStartsNothingEvenInFullAutomaticMode) {
  writeSetting("启用自动下载和入库", "真");
  ASSERT_TRUE(create());
  settle();
  joinLaunchAutomationThread();
  QApplication::processEvents();
  EXPECT_EQ(notice(), QString::fromUtf8(kOfflineNotice));
  EXPECT_EQ(platform::timerPeriod(window->时钟时间段控制下载), 0);
  EXPECT_FALSE(downloadRunning);
}

}  // namespace

/*
 * Exercises the update hand-off in a run folder: update.ini names the program, NAME.tmp holds the
 * download, and performUpdate or runUpdateStep moves the download onto NAME and starts it. Each
 * test builds a fresh TempRun, plants files, calls the updater, and then either compares the
 * folder with a snapshot taken before the call or checks the resulting contents, modes and the
 * started.txt left in the run folder. Parameterised suites cover accepted and refused update.ini
 * contents. Table-driven loops cover downloads that are not plain files and the reasons
 * runUpdateStep gives. Smaller tests pin down renameNoReplace, isSafeName and runDirectory.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "platform/testing/child_process.h"
#include "update/test_support.h"

extern char** environ;

namespace {
using namespace updater_test;
using updater::performUpdate;

// These bytes are not the UTF-8 fileName of the GbkName case, yet that case must succeed, so the
// first line of update.ini is converted before NAME is looked up on disk.
const std::string kGbkName = "\xD3\xB0\xCA\xD3\xB9\xDC\xC0\xED";  // 影视管理

// One accepted hand-off: the update.ini bytes, the name that the program and its .tmp download
// carry on disk, and whether an old program already sits at that name.
struct SwapCase {
  const char* label;
  std::string ini;       // bytes of update.ini
  std::string fileName;  // NAME as it stands on disk (UTF-8)
  bool oldPresent;
  friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }
};

class UpdateSwap : public ::testing::TestWithParam<SwapCase> {};

// Every accepted case must end with the download's bytes at NAME and mode 0755, with neither
// NAME.tmp nor update.ini left behind, and with the started program having ended normally.
TEST_P(UpdateSwap, ReplacesTheProgramAndStartsIt) {
  const SwapCase& c = GetParam();
  TempRun t;
  writeAll(t.run / "update.ini", c.ini);
  const fs::path target = t.run / u8(c.fileName);
  if (c.oldPresent) writeAll(target, "old program");
  t.putDownload(c.fileName);

  // performUpdate returns the pid of the program it started. waitEnded waits for that program, so
  // the checks below see the state after its run.
  const pid_t pid = performUpdate(t.run);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitEnded(pid), 0);

  EXPECT_EQ(readAll(target), readAll(UPDATE_DUMMY_PROGRAM));
  EXPECT_FALSE(fs::exists(t.run / u8(c.fileName + ".tmp")));
  EXPECT_FALSE(fs::exists(t.run / "update.ini"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Only the permission bits are compared: the swapped-in program must end up at exactly 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Started in the run folder, without arguments.
  EXPECT_EQ(readAll(t.run / "started.txt"), "0\n");
}

// The cases show where the name ends: at CR LF, at the end of the file, at LF, at a NUL or at a
// Ctrl-Z byte, and any bytes after that point are ignored. EndsAtNul passes the length 13 (10
// letters, NUL, x, LF) so that the NUL is kept in the string. OldAlreadyGone shows that a missing
// old program does not stop the swap.
INSTANTIATE_TEST_SUITE_P(
    Names, UpdateSwap,
    ::testing::Values(SwapCase{"CrLf", "vodmanager\r\n", "vodmanager", true},
                      SwapCase{"NoLineBreak", "vodmanager", "vodmanager", true},
                      SwapCase{"GbkName", kGbkName + "\nrest", "影视管理", true},
                      SwapCase{"EndsAtNul", std::string("vodmanager\0x\n", 13), "vodmanager", true},
                      SwapCase{"EndsAtCtrlZ", "vodmanager\x1Ax", "vodmanager", true},
                      SwapCase{"OldAlreadyGone", "vodmanager\r\n", "vodmanager", false}),
    [](const auto& info) { return std::string(info.param.label); });

// One hand-off that must be refused. Each field is a path relative to the run folder, or null to
// leave that file out.
struct RefusedCase {
  const char* label;
  const char* ini;  // nullptr: no update.ini
  const char* download;  // file made as the download, relative to the run folder
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }
};

class UpdateRefused : public ::testing::TestWithParam<RefusedCase> {};

// Nothing starts and no file changes.
TEST_P(UpdateRefused, ChangesNothing) {
  const RefusedCase& c = GetParam();
  TempRun t;
  // The old program, the optional update.ini and download, and the sub folder are all planted
  // before the snapshot. A refusal that touched any of them, or that followed a name into sub,
  // would therefore show up as a changed snapshot.
  writeAll(t.run / "vodmanager", "old program");
  if (c.ini) writeAll(t.run / "update.ini", c.ini);
  if (c.download) writeAll(t.run / u8(c.download), "new program");
  fs::create_directory(t.run / "sub");
  const auto before = t.snapshot();

  // -1 means that nothing was started.
  EXPECT_EQ(performUpdate(t.run), -1);
  EXPECT_EQ(t.snapshot(), before);
}

// Except in NoDownload, the download sits where the planted name would lead, or, for TrailingBlank
// and LoneCr, at the trimmed name. The name is therefore taken exactly up to CR LF, and no
// trimming may turn these cases into a swap. BrokenGbk has a lead byte followed by a space, which
// is not a valid GBK pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefused,
    ::testing::Values(RefusedCase{"NoIni", nullptr, "vodmanager.tmp"},
                      RefusedCase{"EmptyIni", "", "vodmanager.tmp"},
                      RefusedCase{"EmptyFirstLine", "\r\nvodmanager", "vodmanager.tmp"},
                      RefusedCase{"NoDownload", "vodmanager\r\n", nullptr},
                      RefusedCase{"TrailingBlank", "vodmanager \r\n", "vodmanager.tmp"},
                      RefusedCase{"LoneCr", "vodmanager\r", "vodmanager.tmp"},
                      RefusedCase{"ParentFolder", "../vodmanager\r\n", "../vodmanager.tmp"},
                      RefusedCase{"SubFolder", "sub/vodmanager\r\n", "sub/vodmanager.tmp"},
                      RefusedCase{"Backslash", "sub\\vodmanager\r\n", "sub\\vodmanager.tmp"},
                      RefusedCase{"DotDot", "..\r\n", "...tmp"},
                      RefusedCase{"BrokenGbk", "vod\x81\x20manager\r\n", "vodmanager.tmp"}),
    [](const auto& info) { return std::string(info.param.label); });

// Only a regular file of this account stands for the download: a link (to a program
// elsewhere or not), a folder, a FIFO or another account's file changes nothing and
// nothing is started.
TEST(UpdateRefusedDownload, NotARegularFileOfThisAccount) {
  // Each case plants something at vodmanager.tmp. plant receives the TempRun so that any real
  // target can sit under t.root, outside the run folder.
  const struct Case {
    const char* what;
    std::function<void(const TempRun&, const fs::path&)> plant;
  } cases[] = {
      {"a link to a program elsewhere",
       [](const TempRun& t, const fs::path& p) {
         // The linked program is a real executable outside the run folder, so following the link
         // would start a program from elsewhere.
         fs::copy_file(UPDATE_DUMMY_PROGRAM, t.root / "linked");
         fs::create_symlink(t.root / "linked", p);
       }},
      {"a link to nowhere", [](const TempRun& t, const fs::path& p) { fs::create_symlink(t.root / "nowhere", p); }},
      {"a folder", [](const TempRun&, const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO", [](const TempRun&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a hard link to a file elsewhere",
       [](const TempRun& t, const fs::path& p) {
         fs::copy_file(UPDATE_DUMMY_PROGRAM, t.root / "elsewhere");
         // The other name keeps mode 0644. The lstat check at the end of the loop sees whether the
         // updater changed the mode through the shared inode.
         fs::permissions(t.root / "elsewhere", fs::perms(0644), fs::perm_options::replace);
         fs::create_hard_link(t.root / "elsewhere", p);
       }},
      {"another account's file",
       [](const TempRun& t, const fs::path& p) {
         t.putDownload("vodmanager");
         // Only root can give the file to another owner. The loop skips this case for other
         // accounts.
         if (::geteuid() == 0) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "another account's file" && ::geteuid() != 0) continue;  // needs root to give away
    TempRun t;
    writeAll(t.run / "vodmanager", "old program");
    writeAll(t.run / "update.ini", "vodmanager\r\n");
    c.plant(t, t.run / "vodmanager.tmp");
    const auto before = t.snapshot();

    // Unlike performUpdate, runUpdateStep also reports why it refused and which old program may be
    // started again.
    const updater::UpdateResult result = updater::runUpdateStep(t.run);
    EXPECT_EQ(result.started, -1);
    EXPECT_NE(result.reason, "");
    EXPECT_EQ(result.oldProgram, t.run / "vodmanager");  // to be started again
    EXPECT_EQ(t.snapshot(), before);
    // A started.txt in either folder would mean that some program ran, including one reached
    // through a link.
    EXPECT_FALSE(fs::exists(t.root / "started.txt"));
    EXPECT_FALSE(fs::exists(t.run / "started.txt"));
    // No other name of the file was made executable.
    struct stat st {};
    // lstat does not follow a leftover link. Only the hard-link case leaves a regular file at
    // elsewhere, so the mode check applies to that case alone.
    if (::lstat((t.root / "elsewhere").c_str(), &st) == 0 && S_ISREG(st.st_mode)) EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

// Another process of the account puts its own file at the program's name between the
// rename and the start: the file that was checked runs all the same.
TEST(UpdateChecked, TheCheckedFileRunsWhateverTakesItsNameBeforeTheStart) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the swap shim is preloaded, and AddressSanitizer's runtime must come first";
#endif
  TempRun t;
  writeAll(t.run / "vodmanager", "old program");
  writeAll(t.run / "update.ini", "vodmanager\r\n");
  t.putDownload("vodmanager");
  const fs::path evil = t.root / "evil";
  // The script is executable and outside the run folder. If it ran, it would leave evil.txt in its
  // working folder.
  writeAll(evil, "#!/bin/sh\necho evil > evil.txt\n");
  fs::permissions(evil, fs::perms(0755), fs::perm_options::replace);

  const std::string program = UPDATE_STEP_PROGRAM, folder = t.run.string();
  // The step program gets the run folder as its only argument and an environment of just these
  // three variables. The preloaded shim moves VOD_SWAP_FROM onto VOD_SWAP_TO at the point the
  // test's comment describes.
  std::vector<std::string> env = {"LD_PRELOAD=" + std::string(UPDATE_SWAP_SHIM), "VOD_SWAP_FROM=" + evil.string(),
                                  "VOD_SWAP_TO=" + (t.run / "vodmanager").string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = folder;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  EXPECT_EQ(waitEnded(pid), 0);

  // The shim did move the script onto the program's name. Yet no evil.txt exists and started.txt
  // holds 0, so the checked download ran rather than the file now at that name.
  EXPECT_FALSE(fs::exists(evil));  // the swap happened
  EXPECT_FALSE(fs::exists(t.run / "evil.txt"));
  EXPECT_EQ(readAll(t.run / "started.txt"), "0\n");
}

// Every refusal names its reason; the old program is offered again only while it is there
// and not running.
TEST(UpdateChecked, ARefusalNamesItsReason) {
  // reason is a fragment to find in result.reason. oldOffered says whether result.oldProgram must
  // name vodmanager for a restart or stay empty.
  const struct Case {
    const char* what;
    std::function<void(const TempRun&)> plant;
    const char* reason;  // a piece of it
    bool oldOffered;
  } cases[] = {
      {"no update.ini", [](const TempRun&) {}, "update.ini", false},  // no name to start
      {"no download", [](const TempRun& t) { writeAll(t.run / "update.ini", "vodmanager\r\n"); }, "vodmanager.tmp",
       true},
      {"a link",
       [](const TempRun& t) {
         writeAll(t.run / "update.ini", "vodmanager\r\n");
         fs::create_symlink(UPDATE_DUMMY_PROGRAM, t.run / "vodmanager.tmp");
       },
       "链接", true},
      {"a FIFO",
       [](const TempRun& t) {
         writeAll(t.run / "update.ini", "vodmanager\r\n");
         ASSERT_EQ(::mkfifo((t.run / "vodmanager.tmp").c_str(), 0600), 0);
       },
       "不是普通文件", true},
      {"a hard link",
       [](const TempRun& t) {
         writeAll(t.run / "update.ini", "vodmanager\r\n");
         t.putDownload("vodmanager");
         // The second name is outside the run folder, which leaves the download with a link count
         // of two.
         fs::create_hard_link(t.run / "vodmanager.tmp", t.root / "second name");
       },
       "硬链接", true},
      {"the old program cannot go",
       [](const TempRun& t) {
         // A non-empty folder takes the old program's place. It cannot be moved aside, so the step
         // fails after the download has passed its checks, and nothing is offered for a restart.
         writeAll(t.run / "update.ini", "vodmanager\r\n");
         t.putDownload("vodmanager");
         fs::remove(t.run / "vodmanager");
         fs::create_directory(t.run / "vodmanager");
         writeAll(t.run / "vodmanager" / "inside", "kept");
       },
       "改名", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRun t;
    writeAll(t.run / "vodmanager", "old program");
    c.plant(t);
    const updater::UpdateResult result = updater::runUpdateStep(t.run);
    EXPECT_EQ(result.started, -1);
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    // An empty path means there is nothing to start again.
    EXPECT_EQ(result.oldProgram, c.oldOffered ? t.run / "vodmanager" : fs::path());
  }
}

// The old program cannot be removed: the hand-off file goes, the download stays and
// nothing is started; the rename never replaces what is in the way.
TEST(UpdateBlocked, RenameNeverReplacesAnExistingEntry) {
  TempRun t;
  fs::create_directory(t.run / "vodmanager");
  writeAll(t.run / "vodmanager" / "inside", "kept");
  writeAll(t.run / "update.ini", "vodmanager\r\n");
  t.putDownload("vodmanager");

  EXPECT_EQ(performUpdate(t.run), -1);
  EXPECT_FALSE(fs::exists(t.run / "update.ini"));
  EXPECT_EQ(readAll(t.run / "vodmanager.tmp"), readAll(UPDATE_DUMMY_PROGRAM));
  EXPECT_EQ(readAll(t.run / "vodmanager" / "inside"), "kept");
  EXPECT_FALSE(fs::exists(t.run / "started.txt"));
}

// The old program still runs from its file: nothing is deleted, renamed or started, and
// once it has ended the same hand-off goes through.
TEST(UpdateBlocked, ProgramStillRunningChangesNothing) {
  TempRun t;
  const fs::path target = t.run / "vodmanager";
  // A copy of sleep, started at the program's name with 120 seconds, keeps that file in use as a
  // running executable.
  fs::copy_file("/bin/sleep", target);
  fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
  writeAll(t.run / "update.ini", "vodmanager\r\n");
  t.putDownload("vodmanager");
  platform::testing::ChildOptions options;
  options.argv0 = "vodmanager";
  const pid_t running = platform::testing::startChild(target, {"120"}, options);
  ASSERT_GT(running, 0);
  // Until the kernel has switched the new process over to the file.
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(running) + "/exe").filename() != "vodmanager"; ++i)
    ::usleep(10000);
  const auto before = t.snapshot();

  EXPECT_EQ(performUpdate(t.run), -1);
  EXPECT_TRUE(t.snapshot() == before);  // the listing would print a whole program
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(::kill(running, 0), 0);

  ::kill(running, SIGKILL);
  // The killed child gives -1 here, in contrast to the 0 of a normal end.
  EXPECT_EQ(waitEnded(running), -1);
  // Once the old program has ended, the same folder goes through, so the refusal left the hand-off
  // intact.
  const pid_t pid = performUpdate(t.run);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitEnded(pid), 0);
  EXPECT_EQ(readAll(target), readAll(UPDATE_DUMMY_PROGRAM));
}

// A download that does not run: the file is replaced all the same, nothing is reported.
TEST(UpdateBlocked, NewProgramThatCannotStart) {
  TempRun t;
  writeAll(t.run / "vodmanager", "old program");
  writeAll(t.run / "vodmanager.tmp", "not a program");
  writeAll(t.run / "update.ini", "vodmanager\r\n");

  // The -1 comes from the failed start alone: the swap has already happened and update.ini is
  // gone.
  EXPECT_EQ(performUpdate(t.run), -1);
  EXPECT_EQ(readAll(t.run / "vodmanager"), "not a program");
  EXPECT_FALSE(fs::exists(t.run / "vodmanager.tmp"));
  EXPECT_FALSE(fs::exists(t.run / "update.ini"));
}

TEST(RenameNoReplace, KeepsWhatIsInTheWay) {
  TempRun t;
  writeAll(t.run / "new", "new");
  writeAll(t.run / "old", "old");
  // The call returns false when the target exists, and both files keep their contents, where a
  // plain rename would overwrite old.
  EXPECT_FALSE(updater::renameNoReplace(t.run / "new", t.run / "old"));
  EXPECT_EQ(readAll(t.run / "new"), "new");
  EXPECT_EQ(readAll(t.run / "old"), "old");

  EXPECT_TRUE(updater::renameNoReplace(t.run / "new", t.run / "free"));
  EXPECT_EQ(readAll(t.run / "free"), "new");
  EXPECT_FALSE(fs::exists(t.run / "new"));
}

TEST(SafeName, Table) {
  // At most 255 bytes are allowed, so 256 fails. Empty, ".", "..", either slash, NUL, CR, DEL and
  // U+0085 encoded in UTF-8 are refused. Spaces, three dots and non-ASCII letters pass.
  const std::pair<std::string, bool> cases[] = {
      {"vodmanager", true},
      {"影视管理", true},
      {"a b", true},
      {"...", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\rb", false},
      {"\x7f", false},
      {"a\xC2\x85", false},  // U+0085
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(updater::isSafeName(name), safe) << name;
}

TEST(RunDirectory, IsTheFolderOfTheExecutable) {
  // runDirectory resolves /proc/self/exe, so in a test it gives the test binary's folder.
  EXPECT_EQ(updater::runDirectory(), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace

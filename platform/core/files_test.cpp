/*
 * Checks the file helpers with GoogleTest against real files in a fresh temporary folder per test.
 * The fixture saves XDG_RUNTIME_DIR and resets the umask in TearDown, because tests change both
 * for the whole process. Mode expectations are worked out from the umask each test sets, for
 * example 0640 & ~077 = 0600. Tests that need a second account or a foreign group run only as root
 * and are skipped otherwise. A forked child stands in for another process when checking the lock.
 */
#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

// Gives each test its own mkdtemp folder and restores the process-wide state the tests change.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vod-files-XXXXXX").string();
    // When the folder cannot be made, the assertion ends SetUp and GoogleTest skips the test body.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = r;
  }
  void TearDown() override {
    if (savedRuntime_)
      ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    ::umask(022);
    // Runs after the environment and umask are restored; permissions changed on subfolders are put
    // back by the tests themselves so this can remove everything.
    fs::remove_all(dir_);
  }
  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    // Uses lstat, so a link reports its own mode, and a missing path reports 0.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Returns an empty string for a missing file, so a "" expectation also passes when the file is
    // absent.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::optional<std::string> savedRuntime_;
};

// $XDG_RUNTIME_DIR counts only as a folder of this account that nobody else may enter.
TEST_F(FilesTest, TheRuntimeFolderIsTakenOnlyWhenItIsPrivate) {
  struct Case {
    const char* name;
    // A mode of 0 makes a plain file, which lstat shows is no folder.
    mode_t mode;  // 0: not made as a folder
    bool taken;
  };
  // Only 0700 passes. 0500 has no group or other bits, so it is turned away only by the exact-0700
  // check; 01777 fails both checks.
  const Case cases[] = {
      {"private", 0700, true},  {"everyone", 01777, false}, {"shared", 0755, false},
      {"group", 0750, false},   {"readonly", 0500, false},  {"plain-file", 0, false},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    if (c.mode) {
      // chmod after create_directory, because the umask would narrow the mode given at creation.
      fs::create_directory(p);
      ::chmod(p.c_str(), c.mode);
    } else {
      std::ofstream(p) << "x";
    }
    ::setenv("XDG_RUNTIME_DIR", p.c_str(), 1);
    EXPECT_EQ(accountRuntimeFolder().has_value(), c.taken) << c.name;
  }
  fs::create_directory_symlink(dir_ / "private", dir_ / "link");
  // The empty and relative values fail the leading '/' test, the missing path fails lstat, and the
  // link fails because lstat sees a link and not a folder.
  for (const std::string& bad : std::vector<std::string>{"", "relative/private", (dir_ / "missing").string(), (dir_ / "link").string()}) {
    ::setenv("XDG_RUNTIME_DIR", bad.c_str(), 1);
    EXPECT_FALSE(accountRuntimeFolder()) << bad;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(accountRuntimeFolder());
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "private").c_str(), 1);
  // The path comes back exactly as the variable gives it.
  EXPECT_EQ(accountRuntimeFolder(), dir_ / "private");

  if (::geteuid() == 0) {  // a private folder of another account
    fs::create_directory(dir_ / "theirs");
    ::chmod((dir_ / "theirs").c_str(), 0700);
    // Root can give the folder to uid 65534, so its owner no longer matches geteuid.
    ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "theirs").c_str(), 1);
    EXPECT_FALSE(accountRuntimeFolder());
  }
}

TEST_F(FilesTest, TheAccountFolderOfARunDirectory) {
  const fs::path run = dir_ / "run";
  fs::create_directory(run);
  fs::create_directory_symlink(run, dir_ / "run-link");
  ::unsetenv("XDG_RUNTIME_DIR");
  // With no runtime folder the name lies in the run directory itself, for example ".vodmanager-0"
  // when run as root.
  EXPECT_EQ(accountFolderFor(run), run / (".vodmanager-" + std::to_string(::geteuid())));
  // stat fails on a missing run directory, which gives an empty path.
  EXPECT_TRUE(accountFolderFor(dir_ / "missing").empty());

  const fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const fs::path folder = accountFolderFor(run);
  EXPECT_EQ(folder.parent_path(), runtime);
  EXPECT_TRUE(folder.filename().string().starts_with("vodmanager-")) << folder;
  // stat follows the link to the same device and inode, so both paths get one name.
  EXPECT_EQ(accountFolderFor(dir_ / "run-link"), folder);  // the same folder by another path
  // A different folder has a different inode and so a different name.
  EXPECT_NE(accountFolderFor(dir_), folder);
  ASSERT_TRUE(makePrivateFolder(folder));
  // mkdir's 0700 is not narrowed by umask 022.
  EXPECT_EQ(modeOf(folder), 0700u);

  // A folder that others may enter is not taken as the account's.
  fs::create_directory(dir_ / "open");
  ::chmod((dir_ / "open").c_str(), 0755);
  // The EEXIST path reaches the privacy check, which a 0755 folder fails.
  EXPECT_FALSE(makePrivateFolder(dir_ / "open"));
}

// Files shared with the cafe's accounts: 0640 given to open, so the umask narrows it and
// nothing widens it; a file already there keeps its mode.
TEST_F(FilesTest, SharedFilesTakeTheirModeLessTheUmask) {
  // Each pair is a umask and the resulting 0640 & ~umask: 022 and 027 and 0 leave 0640, and 077
  // gives 0600.
  for (const auto& [umaskValue, expected] : {std::pair<mode_t, mode_t>{022, 0640}, {077, 0600}, {027, 0640}, {0, 0640}}) {
    ::umask(umaskValue);
    const fs::path p = dir_ / ("shared-" + std::to_string(umaskValue));
    const int fd = openSharedFile(p, O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(p), expected) << std::oct << umaskValue;
  }
  ::umask(022);
  const fs::path kept = dir_ / "kept";
  // An existing file with a mode openSharedFile would never give.
  std::ofstream(kept) << "old";
  ::chmod(kept.c_str(), 0604);
  const int fd = openSharedFile(kept, O_RDWR);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Reopened without O_CREAT or O_TRUNC, so both the 0604 mode and the contents stay.
  EXPECT_EQ(modeOf(kept), 0604u);
  EXPECT_EQ(readFile(kept), "old");
}

TEST_F(FilesTest, ANewSharedFileTakesItsFoldersGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another group needs root";
  const fs::path folder = dir_ / "grouped";
  fs::create_directory(folder);
  // uid -1 leaves the owner as it is; only the folder's group becomes 65534.
  ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), 65534), 0);
  const int fd = openSharedFile(folder / "f", O_WRONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const int lock = takeLockFile(folder / "l", 0640);
  ASSERT_GE(lock, 0);
  ::close(lock);
  for (const char* name : {"f", "l"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
    // Both the shared file and the lock file are new, so takeFolderGroup gives each the folder's
    // group.
    EXPECT_EQ(st.st_gid, 65534u) << name;
  }
}

TEST_F(FilesTest, ASharedFileIsReadWholeAndMadeWhenMissing) {
  ::umask(022);
  const fs::path file = dir_ / "record.txt";
  // Reading a missing file creates it empty with 0640 & ~022 = 0640.
  EXPECT_EQ(readSharedFile(file), std::optional<std::string>(""));
  EXPECT_EQ(modeOf(file), kSharedFileMode & ~022);
  // 200003 bytes take several 64 KiB reads, and the NUL, CR and LF check that nothing is lost or
  // cut at a zero byte.
  const std::string bytes = std::string(200000, 'a') + std::string("\0\r\n", 3);
  { std::ofstream(file, std::ios::binary) << bytes; }
  EXPECT_EQ(readSharedFile(file), bytes);
  // The open fails with ENOENT, so nothing is made and nothing is returned.
  EXPECT_FALSE(readSharedFile(dir_ / "no-such-folder" / "x.txt"));
}

TEST_F(FilesTest, ALockFileIsHeldExclusivelyAndEmptied) {
  const fs::path lock = dir_ / "duokai1.tmp";
  std::ofstream(lock) << "left over";
  const int fd = takeLockFile(lock, 0600);
  ASSERT_GE(fd, 0);
  // The left-over text is gone because the winning descriptor can write.
  EXPECT_EQ(readFile(lock), "");
  // flock belongs to the open file description, so a second open in this process is refused too.
  EXPECT_EQ(takeLockFile(lock, 0600), -1);  // a second claim, even from this process
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  // Closing the first descriptor released its lock.
  const int again = takeLockFile(lock, 0600);  // released with its holder
  EXPECT_GE(again, 0);
  ::close(again);

  ::umask(077);
  const int made = takeLockFile(dir_ / "new.lock", 0640);
  ASSERT_GE(made, 0);
  ::close(made);
  // takeLockFile gives 0640 to open, and umask 077 narrows it to 0600.
  EXPECT_EQ(modeOf(dir_ / "new.lock"), 0600u);
}

TEST_F(FilesTest, ALockFileRefusesLinksAndSpecialFiles) {
  const fs::path target = dir_ / "precious";
  std::ofstream(target) << "keep me";
  const fs::path link = dir_ / "duokai1.tmp";
  fs::create_symlink(target, link);
  // O_NOFOLLOW fails the open before anything can touch the link's target.
  EXPECT_EQ(takeLockFile(link, 0600), -1);
  EXPECT_EQ(readFile(target), "keep me");

  // A FIFO in the lock's place neither hangs nor passes.
  const fs::path fifo = dir_ / "fifo.tmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK keeps the open from waiting for a peer, and the call returns -1.
  EXPECT_EQ(takeLockFile(fifo, 0600), -1);
  EXPECT_EQ(takeLockFile(dir_ / "no-such-folder" / "duokai1.tmp", 0600), -1);
  fs::create_directory(dir_ / "folder.lock");
  // A folder at the name fails either at the open or at the regular-file check.
  EXPECT_EQ(takeLockFile(dir_ / "folder.lock", 0600), -1);
}

// The run directory's lock of another account: readable through the group, not
// writable, and still locked, so the two accounts keep each other out.
TEST_F(FilesTest, AnotherAccountLocksAFileItMayOnlyRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  ::chmod(dir_.c_str(), 0755);
  const fs::path lock = dir_ / "vodmanager.lock";
  std::ofstream(lock) << "";
  ::chmod(lock.c_str(), 0644);
  // toParent carries the child's answer; toChild carries the signal that lets the child exit.
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);  // the parent's end alone: its exit ends the wait below
    char answer = 'n';
    // setgid comes first because after setuid the process may no longer change its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0 && takeLockFile(lock, 0640) >= 0) answer = 'y';
    [[maybe_unused]] ssize_t w = ::write(toParent[1], &answer, 1);
    char go = 0;
    // Blocks while holding the lock, until the parent writes or closes its end.
    [[maybe_unused]] ssize_t r = ::read(toChild[0], &go, 1);
    ::_exit(0);
  }
  ::close(toParent[1]);  // the child's end alone: its end ends the read below
  ::close(toChild[0]);
  struct Ended {  // the child ends with the test, however it ends
    pid_t pid;
    int toChild, fromChild;
    // Kills and reaps the child even when an assertion ends the test early, so no process keeps
    // the lock or outlives the test.
    ~Ended() {
      ::close(toChild);
      ::close(fromChild);
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ended{child, toChild[1], toParent[0]};
  char answer = 0;
  // A child that exits without answering closes its write end, the read returns 0, and the
  // assertion fails instead of hanging.
  ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  // The child still holds the lock, so this account is refused.
  EXPECT_EQ(takeLockFile(lock, 0640), -1);
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  ::waitpid(child, nullptr, 0);
  // Already reaped, so the destructor must not signal or wait for that pid again.
  ended.pid = -1;
  // The child's exit closed its descriptor, so the lock is free again.
  const int fd = takeLockFile(lock, 0640);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

// Each mode rule, the bytes in place and nothing but the target left in the folder.
TEST_F(FilesTest, AFileWrittenDurablyTakesTheModeOfItsRule) {
  ::umask(002);
  struct Case {
    const char* name;
    NewFileMode mode;
    mode_t before;  // 0: no file there yet
    mode_t after;
  };
  const Case cases[] = {
      {"plain.txt", NewFileMode::Plain, 0, 0664},
      {"plain-again.txt", NewFileMode::Plain, 0600, 0664},
      {"group.txt", NewFileMode::Group, 0, 0640},
      {"group-again.txt", NewFileMode::Group, 0604, 0640},
      {"shared.ini", NewFileMode::Shared, 0, 0640},
      {"shared-kept.ini", NewFileMode::Shared, 0604, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder per case, so counting its entries shows that no temporary file was left.
    const fs::path folder = dir_ / c.name;
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path target = folder / c.name;
    if (c.before) {
      { std::ofstream(target) << "old content, longer than the new"; }
      fs::permissions(target, static_cast<fs::perms>(c.before));
    }
    ASSERT_TRUE(writeFileDurably(target, "new", c.mode));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(modeOf(target), c.after);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

TEST_F(FilesTest, ADurableWriteReplacesALinkAndLeavesNothingWhenItFails) {
  const fs::path outside = dir_ / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  const fs::path link = dir_ / "db.asp";
  fs::create_symlink(outside, link);
  // rename replaces the link itself, so the file it pointed to keeps its contents.
  ASSERT_TRUE(writeFileDurably(link, "new", NewFileMode::Group));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readFile(outside), "keep");

  // The longest name a folder takes still gets a temporary name beside it.
  const fs::path longest = dir_ / std::string(255, 'n');
  ASSERT_TRUE(writeFileDurably(longest, "long", NewFileMode::Plain));
  EXPECT_EQ(readFile(longest), "long");

  // A folder in the way (the rename fails) and a missing folder (the open fails).
  fs::create_directories(dir_ / "busy" / "inside");
  EXPECT_FALSE(writeFileDurably(dir_ / "busy", "x", NewFileMode::Shared));
  EXPECT_FALSE(writeFileDurably(dir_ / "no-such-folder" / "b", "x", NewFileMode::Plain));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Sorted, because directory order is not fixed; no temporary name may be among the entries.
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "db.asp", std::string(255, 'n'), "outside.txt"}));
}

TEST_F(FilesTest, AMoveWithoutReplacingNeverTakesAnotherName) {
  const fs::path from = dir_ / "from";
  { std::ofstream(from) << "moving"; }
  const fs::path taken = dir_ / "taken";
  { std::ofstream(taken) << "there"; }
  const fs::path dangling = dir_ / "dangling";
  fs::create_symlink(dir_ / "nothing", dangling);
  // A dangling link counts as taken just like a file, so the link itself stays.
  for (const fs::path& to : {taken, dangling}) {
    SCOPED_TRACE(to.filename().string());
    std::error_code why;
    EXPECT_FALSE(renameWithoutReplacing(from, to, &why));
    // why holds an errno-based code, so comparing it with std::errc matches by value.
    EXPECT_EQ(why, std::errc::file_exists);
  }
  EXPECT_EQ(readFile(taken), "there");
  EXPECT_TRUE(fs::is_symlink(dangling));
  ASSERT_TRUE(renameWithoutReplacing(from, dir_ / "free"));
  EXPECT_EQ(readFile(dir_ / "free"), "moving");
  // The old name is gone after the move.
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(FilesTest, TemporaryFilesAndFoldersHaveNamesOfTheirOwn) {
  ::umask(002);
  const auto a = makeTemporaryFile(dir_, ".backup-", NewFileMode::Group);
  const auto b = makeTemporaryFile(dir_, ".backup-", NewFileMode::Plain);
  const auto folder = makeTemporaryFolder(dir_, ".unpack-");
  ASSERT_TRUE(a && b && folder);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir_);
  EXPECT_TRUE(a->filename().string().starts_with(".backup-"));
  EXPECT_TRUE(folder->filename().string().starts_with(".unpack-"));
  EXPECT_EQ(fs::file_size(*a), 0u);
  EXPECT_EQ(modeOf(*a), 0640u);
  EXPECT_EQ(modeOf(*b), 0664u);
  EXPECT_EQ(modeOf(*folder), 0700u);
  EXPECT_TRUE(fs::is_directory(*folder));

  std::error_code why;
  // A missing folder makes mkostemp and mkdtemp fail with ENOENT, which is passed through `why`.
  EXPECT_FALSE(makeTemporaryFile(dir_ / "missing", ".backup-", NewFileMode::Group, &why));
  EXPECT_EQ(why, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(makeTemporaryFolder(dir_ / "missing", ".unpack-", &why));
  EXPECT_EQ(why, std::errc::no_such_file_or_directory);
  // ENOENT is not disk full; ENOSPC and EDQUOT in the generic category are.
  EXPECT_FALSE(meansDiskFull(why));
  EXPECT_TRUE(meansDiskFull(std::make_error_code(std::errc::no_space_on_device)));
  EXPECT_TRUE(meansDiskFull(std::error_code(EDQUOT, std::generic_category())));
}

TEST_F(FilesTest, AnOutputFileStartsEmptyOrGoesOnAtTheEnd) {
  ::umask(022);
  const fs::path file = dir_ / "update.tmp";
  {
    // The file is missing, so it is created with 0755 & ~022 = 0755.
    OutputFile out(file, OutputFile::From::End, 0755);  // missing: made with the mode
    ASSERT_TRUE(out.isOpen());
    EXPECT_TRUE(out.write("abc"));
    EXPECT_TRUE(out.close());
    // After close, write returns false, and a second close still returns true.
    EXPECT_FALSE(out.write("lost"));
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(modeOf(file), 0755u);
  { OutputFile(file, OutputFile::From::End, 0600).write("def"); }
  EXPECT_EQ(readFile(file), "abcdef");
  EXPECT_EQ(modeOf(file), 0755u);  // a file there keeps its mode
  {
    OutputFile out(file, OutputFile::From::Start, 0644);
    EXPECT_TRUE(out.write("g"));
  }
  EXPECT_EQ(readFile(file), "g");
  // The O_EXCL open fails with ENOENT, so the object stays closed.
  EXPECT_FALSE(OutputFile(dir_ / "missing" / "x", OutputFile::From::Start, 0644).isOpen());
}

// From the start the file is made anew, whatever stood at its name: nothing else is
// written through it, and its mode is the one asked for. Going on at the end takes only
// a regular file and follows no link.
TEST_F(FilesTest, AnOutputFileFromTheStartIsMadeAnewAndFollowsNoLink) {
  const fs::path victim = dir_ / "victim";
  // Each case puts a different entry at the name; all must be replaced, not written through.
  const struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a link to another file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"a link to nowhere", [&](const fs::path& p) { fs::create_symlink(dir_ / "nowhere", p); }},
      {"a second name of another file", [&](const fs::path& p) { fs::create_hard_link(victim, p); }},
      {"a file anyone may write", [&](const fs::path& p) {
         std::ofstream(p) << "old";
         fs::permissions(p, fs::perms::all);
       }},
  };
  // Each case runs under two umasks: 0750 & ~022 stays 0750, and 0750 & ~077 gives 0700.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(mask));
      // Recreated each round because the end of the round removes it.
      std::ofstream(victim) << "victim";
      const fs::path file = dir_ / "update.tmp";
      c.plant(file);
      ::umask(mask);
      {
        OutputFile out(file, OutputFile::From::Start, 0750);
        ASSERT_TRUE(out.isOpen());
        EXPECT_TRUE(out.write("new"));
      }
      ::umask(022);
      EXPECT_EQ(readFile(victim), "victim");
      // Writing through the dangling link would have created this name.
      EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
      // symlink_status looks at the entry itself, so a link left in place would fail here.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(readFile(file), "new");
      EXPECT_EQ(modeOf(file), 0750u & ~mask);
      fs::remove(file);
      fs::remove(victim);
    }
  }

  std::ofstream(victim) << "victim";
  fs::create_symlink(victim, dir_ / "link");
  // O_NOFOLLOW refuses the link, and the victim's contents stay as they are.
  EXPECT_FALSE(OutputFile(dir_ / "link", OutputFile::From::End, 0640).isOpen());
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // POSIX makes a non-blocking write-only open of a FIFO with no reader fail at once.
  EXPECT_FALSE(OutputFile(dir_ / "fifo", OutputFile::From::End, 0640).isOpen());  // and does not hang
  fs::create_directory(dir_ / "folder");
  // unlink cannot remove a folder, so the constructor stops and leaves it there.
  EXPECT_FALSE(OutputFile(dir_ / "folder", OutputFile::From::Start, 0640).isOpen());
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(readFile(victim), "victim");
}

TEST_F(FilesTest, FileFactsTellTheKindWithoutFollowingLinks) {
  std::ofstream(dir_ / "file") << "four";
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool follow;
    std::optional<FileKind> kind;
  } cases[] = {
      {"file", false, FileKind::Regular}, {"folder", false, FileKind::Folder}, {"link", false, FileKind::Link},
      {"link", true, FileKind::Regular},  {"fifo", false, FileKind::Other},    {"missing", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
    const std::optional<FileFacts> f = fileFacts(dir_ / c.name, c.follow);
    ASSERT_EQ(f.has_value(), c.kind.has_value());
    if (!f) continue;
    EXPECT_EQ(f->kind, *c.kind);
    // Each entry was made by this test, so each is owned by this account.
    EXPECT_TRUE(f->ours);
  }
  // The file holds "four", so its size is 4.
  EXPECT_EQ(regularFileSize(dir_ / "file"), std::optional<std::uint64_t>(4));
  EXPECT_FALSE(isRegularFile(dir_ / "link"));
  EXPECT_FALSE(regularFileSize(dir_ / "folder"));
}

TEST_F(FilesTest, FoldersAreMadeOnceAndSayWhyNot) {
  ::umask(022);
  EXPECT_EQ(makeFolder(dir_ / "a", 0700), 0);
  // umask 022 does not narrow 0700.
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  EXPECT_EQ(makeFolder(dir_ / "a", 0755), 0);  // there already: left as it is
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  // The parent is missing, so mkdir's errno comes back.
  EXPECT_EQ(makeFolder(dir_ / "missing" / "b", 0755), ENOENT);
  EXPECT_EQ(folderWriteError(dir_ / "a"), 0);
  EXPECT_TRUE(fs::is_empty(dir_ / "a"));  // the test file is gone again
  // access reports ENOENT for a missing folder, which counts as no reason.
  EXPECT_EQ(folderWriteError(dir_ / "missing"), 0);
  // Mount flags and access bits can say yes while the disk refuses every file (a file
  // system shut down after an error): a small file is written to find out.
  fs::create_directories(dir_ / "a" / std::string(kWriteTestName) / "in the way");
  // A folder at the probe name makes the probe's open fail with EISDIR, which shows a real write
  // is attempted.
  EXPECT_EQ(folderWriteError(dir_ / "a"), EISDIR);
  fs::remove_all(dir_ / "a" / std::string(kWriteTestName));
  // Skipped as root, which bypasses permission checks; full rights are restored so TearDown can
  // remove the folder.
  if (::geteuid() != 0) {
    fs::permissions(dir_ / "a", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(folderWriteError(dir_ / "a"), EACCES);
    EXPECT_EQ(makeFolder(dir_ / "a" / "b", 0755), EACCES);
    fs::permissions(dir_ / "a", fs::perms::owner_all);
  }
}

TEST_F(FilesTest, NewFilesTakeExactlyTheirModeAndNeverAnotherFilesPlace) {
  ::umask(077);
  const fs::path file = dir_ / "program";
  // Even with umask 077 the file gets exactly 0700, because fchmod follows the write.
  ASSERT_TRUE(writeNewFile(file, "bytes", 0700));
  EXPECT_EQ(modeOf(file), 0700u);
  EXPECT_EQ(readRegularFile(file, 5), std::optional<std::string>("bytes"));
  // A bound of 4 is below the 5-byte size, so nothing is read.
  EXPECT_FALSE(readRegularFile(file, 4));  // past the bound
  // O_EXCL refuses the existing file, and its contents stay as they were.
  EXPECT_FALSE(writeNewFile(file, "other", 0700));
  EXPECT_EQ(readFile(file), "bytes");
  fs::create_symlink(file, dir_ / "link");
  // A link at the name is refused, and its target is not touched.
  EXPECT_FALSE(writeNewFile(dir_ / "link", "other", 0700));
  EXPECT_FALSE(readRegularFile(dir_ / "link", 100));
  EXPECT_EQ(readFile(file), "bytes");
}

TEST_F(FilesTest, ASharedFileIsRewrittenWholeUnderItsModeWithNoTemporaryLeft) {
  ::umask(022);
  const fs::path file = dir_ / "record.txt";
  EXPECT_EQ(readSharedFile(file), std::optional<std::string>(""));  // made when missing
  ASSERT_TRUE(replaceSharedFile(file, "one\r\n"));
  // The second rewrite prepends to what was read, so the file holds both lines, newest first.
  ASSERT_TRUE(replaceSharedFile(file, "two\r\n" + *readSharedFile(file)));
  EXPECT_EQ(readFile(file), "two\r\none\r\n");
  // The temporary is made with 0640 & ~022, which equals kSharedFileMode.
  EXPECT_EQ(modeOf(file), kSharedFileMode);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Only the target is left; no ".record.txt.new" remains.
  EXPECT_EQ(names, std::vector<std::string>{"record.txt"});
  // A temporary left by a cut-short rewrite is replaced, not kept.
  std::ofstream(dir_ / ".record.txt.new") << "half";
  // The stale temporary is removed before the exclusive open, so the rewrite still succeeds.
  ASSERT_TRUE(replaceSharedFile(file, "three"));
  EXPECT_FALSE(fs::exists(dir_ / ".record.txt.new"));
  EXPECT_EQ(readFile(file), "three");
}

// The causes an administrator meets are said in Chinese; the rest as the system says them.
TEST(FailureReasons, CommonCausesInChineseOthersAsTheSystemSaysThem) {
  // Each pair checks the same text through both overloads. ENOENT stands for any code without its
  // own text and expects the system message.
  const std::pair<int, const char*> cases[] = {{EROFS, "只读"},         {EIO, "磁盘读写错误"}, {EACCES, "没有写入权限"},
                                               {EPERM, "没有写入权限"}, {ENOSPC, "空间不足"},   {EDQUOT, "空间不足"},
                                               {ENOENT, "No such file or directory"}};
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(failureReasonText(error), text) << error;
    EXPECT_EQ(failureReasonText(std::error_code(error, std::generic_category())), text) << error;
  }
}

}  // namespace
}  // namespace platform

/*
 * Tests the path helpers of paths.h against real folders. The RunDir fixture makes a fresh folder
 * under the system temporary directory and sets it as the run directory. On teardown it clears the
 * run-directory override and any installed DiskQuery, then deletes the folder. Fixture tests build
 * drives/<letter> entries, links and files inside it, then check drive listing, disk-space
 * queries, Windows-to-native path mapping, confined file removal and whole-file replacement. Tests
 * without the fixture check pure functions: the drive-letter list, the name rules and the
 * temporary-folder lookup.
 */
#include "platform/core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

class RunDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed. Each
    // test gets a new empty folder, and a failure stops the test before the fixture is used.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vod-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setRunDirectory(dir_);
  }
  void TearDown() override {
    // An empty path drops the override, so later tests see VOD_RUN_DIR or the executable's folder
    // again. This runs before the folder is removed.
    setRunDirectory({});
    // A test may install a fake that lives on its own stack. If an assertion ends that test before
    // it restores statvfs, this keeps the pointer from outliving the fake.
    setDiskQuery(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(RunDir, RunPathJoinsUtf8Names) {
  EXPECT_EQ(runDirectory(), dir_);
  // Each name passes through char8_t as UTF-8, so the Chinese names below keep their bytes
  // whatever the locale.
  EXPECT_EQ(runPath("Config.ini"), dir_ / "Config.ini");
  EXPECT_EQ(pathText(runPath("data", "movie.dat")), pathText(dir_) + "/data/movie.dat");
  EXPECT_EQ(pathText(runPath("皮肤", "蓝色.she")), pathText(dir_) + "/皮肤/蓝色.she");
  EXPECT_EQ(pathText(u8path("无图.jpg")), "无图.jpg");
}

TEST_F(RunDir, OverrideEnvironmentAndExecutableFolder) {
  // With the fixture's folder dropped, the lookup order shows: VOD_RUN_DIR first, then the folder
  // of the running executable.
  setRunDirectory({});
  ::setenv("VOD_RUN_DIR", "/srv/vod", 1);
  EXPECT_EQ(runDirectory(), "/srv/vod");
  ::unsetenv("VOD_RUN_DIR");
  // readlink writes no terminating NUL; the zeroed buffer and a size one short of it leave one.
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(runDirectory(), std::filesystem::path(exe).parent_path());
}

TEST_F(RunDir, DrivesAreSingleLetterFoldersInLetterOrder) {
  for (const char* n : {"F", "D", "E", "DD", "x", "1"}) std::filesystem::create_directories(dir_ / "drives" / n);
  std::filesystem::create_directories(dir_ / "mnt");
  std::filesystem::create_directory_symlink(dir_ / "mnt", dir_ / "drives" / "G");
  std::filesystem::create_symlink(dir_ / "missing", dir_ / "drives" / "H");  // dangling: no drive
  { std::ofstream(dir_ / "drives" / "I") << "a file"; }
  EXPECT_EQ(driveLetters(), "DEFG");
  EXPECT_TRUE(driveExists('D'));
  // A lower-case letter is taken as its upper-case drive, as drivePath('e') below also shows.
  EXPECT_TRUE(driveExists('d'));
  EXPECT_TRUE(driveExists('G'));
  EXPECT_FALSE(driveExists('H'));
  EXPECT_FALSE(driveExists('Z'));
  EXPECT_FALSE(driveExists(':'));
  EXPECT_EQ(drivePath('e'), dir_ / "drives" / "E");
}

TEST(DriveLetterList, UpperCaseLettersEachOnceBlanksBetween) {
  // Empty text is a valid, empty list, and U+3000 counts as a blank between letters. A digit, a
  // repeated letter, lower case, punctuation or a non-ASCII letter makes the list invalid.
  const std::pair<const char*, bool> cases[] = {
      {"", true},    {"D", true},     {"DEF", true},  {"D E\u3000F", true}, {"D Q9", false},
      {"DD", false}, {"d", false},    {"D:", false},  {"D,E", false},       {"Ä", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(isDriveLetterList(text), ok) << text;
}

// A run directory without a drives folder yields an empty list rather than an error.
TEST_F(RunDir, NoDrivesFolderMeansNoDrives) { EXPECT_EQ(driveLetters(), ""); }

TEST_F(RunDir, DiskSpaceFromStatvfsOrAFake) {
  std::filesystem::create_directories(dir_ / "drives" / "D");
  // D is a real folder here, so its figures come from statvfs; Q has no folder and gives no
  // answer.
  std::optional<DiskSpace> d = diskQuery().space('D');
  ASSERT_TRUE(d);
  EXPECT_GT(d->total, 0u);
  EXPECT_LE(d->free, d->total);
  EXPECT_FALSE(diskQuery().space('Q'));

  // Only space is overridden: 100 GiB total and 5 GiB free for E, nothing for any other letter.
  // The other queries keep the base behaviour.
  struct Fake : DiskQuery {
    std::optional<DiskSpace> space(char letter) override {
      if (letter != 'E') return std::nullopt;
      return DiskSpace{100ULL << 30, 5ULL << 30};
    }
  } fake;
  setDiskQuery(&fake);
  EXPECT_EQ(diskQuery().space('E')->free, 5ULL << 30);
  // While the fake is installed, D answers nothing although its folder exists, so every space
  // query goes through the installed object.
  EXPECT_FALSE(diskQuery().space('D'));
  setDiskQuery(nullptr);
  EXPECT_TRUE(diskQuery().space('D'));
}

// A drive folder that is a mounted disk, and one that is a plain folder (such as the mount
// point left behind when its disk is unmounted).
TEST_F(RunDir, ADriveIsAFileSystemOfItsOwnOrAFolder) {
  std::filesystem::create_directories(dir_ / "drives" / "D");
  std::filesystem::create_directory_symlink("/proc", dir_ / "drives" / "P");      // a mount
  std::filesystem::create_directory_symlink("/proc/self", dir_ / "drives" / "S");  // a folder in it
  // D is an ordinary folder in the temporary file system, /proc is the root of its own mount,
  // /proc/self is a folder within that mount, and Q has no folder at all.
  EXPECT_EQ(diskQuery().ownFileSystem('D'), std::optional<bool>(false));
  EXPECT_EQ(diskQuery().ownFileSystem('P'), std::optional<bool>(true));
  EXPECT_EQ(diskQuery().ownFileSystem('S'), std::optional<bool>(false));
  EXPECT_EQ(diskQuery().ownFileSystem('Q'), std::nullopt);
}

// The free bytes this account may write: the blocks kept for root count for root only.
TEST_F(RunDir, FreeSpaceIsWhatTheAccountMayWrite) {
  const std::filesystem::path drive = dir_ / "drives" / "D";
  std::filesystem::create_directories(drive);
  // Compares space('D').free with statvfs: f_bfree blocks for root, f_bavail for anyone else, each
  // times f_frsize.
  auto check = [&drive](bool privileged) {
    struct statvfs st {};
    if (::statvfs(drive.c_str(), &st) != 0) return ::testing::AssertionFailure() << "statvfs";
    const double expected = static_cast<double>(privileged ? st.f_bfree : st.f_bavail) * st.f_frsize;
    const double reserved = static_cast<double>(st.f_bfree - st.f_bavail) * st.f_frsize;
    std::optional<DiskSpace> d = diskQuery().space('D');
    if (!d) return ::testing::AssertionFailure() << "no space";
    // Other writers on the volume move the figure a little meanwhile.
    const double slack = reserved >= 128.0 * (1 << 20) ? reserved / 2 : 64.0 * (1 << 20);
    if (std::abs(static_cast<double>(d->free) - expected) > slack)
      return ::testing::AssertionFailure() << "free " << d->free << ", expected " << expected << ", reserved "
                                           << reserved;
    return ::testing::AssertionSuccess();
  };
  // First as the account running the tests, counted as privileged exactly when it is root.
  EXPECT_TRUE(check(::geteuid() == 0));
  struct stat parent {};
  // The second pass needs root to switch accounts, and needs others to be able to enter the folder
  // holding the fixture's folder. Otherwise the test ends here.
  if (::geteuid() != 0 || ::stat(dir_.parent_path().c_str(), &parent) != 0 || !(parent.st_mode & S_IXOTH)) return;
  // The same volume seen by an ordinary account.
  for (std::filesystem::path p = drive; p != dir_.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  // EXPECT_EXIT runs the block in a child process, so the account switch never touches the test
  // process. The group is set first, since a process that has already given up root cannot change
  // its group. Exit 2 means the switch failed and 1 a wrong figure.
  EXPECT_EXIT(
      {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
        const bool ok = check(false);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The cases cover both separators, doubled and trailing separators, a lower-case drive letter and
// a bare drive, and show that absolute POSIX paths are kept as they are. A drive with no separator
// after the colon, a share name, a relative path, a digit drive and empty text give no path.
TEST_F(RunDir, NativePathTable) {
  std::string drives = pathText(dir_ / "drives");
  struct Case {
    const char* windows;
    std::optional<std::string> native;
  };
  const Case cases[] = {
      {"D:\\Movie\\动作片\\英雄\\第1集.rmvb", drives + "/D/Movie/动作片/英雄/第1集.rmvb"},
      {"D:/Movie/x.mp4", drives + "/D/Movie/x.mp4"},
      {"d:\\tmpmedia", drives + "/D/tmpmedia"},
      {"E:\\a\\\\b/", drives + "/E/a/b"},
      {"D:\\", drives + "/D"},
      {"D:", drives + "/D"},
      {"/var/tmp/vod", "/var/tmp/vod"},
      {"D:relative", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"relative\\path", std::nullopt},
      {"1:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::filesystem::path> p = nativePath(c.windows);
    // A mismatch in presence stops the test, so *c.native below is read only when it is set.
    ASSERT_EQ(p.has_value(), c.native.has_value()) << c.windows;
    if (p) {
      EXPECT_EQ(pathText(*p), *c.native) << c.windows;
    }
  }
}

// Windows names ignore ASCII case: a stored path in other letters finds the folders and
// the file that are there; a name that exists as written is taken as it is.
TEST_F(RunDir, NativePathFindsNamesWithoutRegardToAsciiCase) {
  namespace fs = std::filesystem;
  const std::string drives = pathText(dir_ / "drives");
  // Both, BOTH and both differ only in ASCII case, so the cases below show which entry is chosen.
  for (const char* file : {"G/Movie/动作片/g/present.mp4", "G/Movie/动作片/Both/x.mp4", "G/Movie/动作片/BOTH/x.mp4",
                           "G/Movie/动作片/both/x.mp4", "H/MOVIE/a.MKV"}) {
    fs::create_directories((dir_ / "drives" / u8path(file)).parent_path());
    std::ofstream(dir_ / "drives" / u8path(file)) << "x";
  }
  // A link inside a drive, reached below through a name in other letters.
  fs::create_directory_symlink(dir_ / "drives" / "G" / "Movie" / u8path("动作片"), dir_ / "drives" / "G" / "Movie" / "Link");
  // "bOTh" maps to BOTH because in byte order 'O' (0x4F) precedes 'o' (0x6F), so "BOTH" sorts
  // before "Both"; "both" exists and is kept as written. A link keeps its stored name, and a
  // missing folder and everything after it stay as written. After "..", the next name is not
  // corrected, and Q maps although it has no folder.
  const struct {
    const char* windows;
    std::string native;
  } cases[] = {
      {"g:/movie/动作片/g/present.mp4", drives + "/G/Movie/动作片/g/present.mp4"},
      {"G:\\MOVIE\\动作片\\G\\PRESENT.MP4", drives + "/G/Movie/动作片/g/present.mp4"},
      {"G:\\Movie\\动作片\\both\\x.mp4", drives + "/G/Movie/动作片/both/x.mp4"},  // exact first
      {"G:\\Movie\\动作片\\bOTh\\x.mp4", drives + "/G/Movie/动作片/BOTH/x.mp4"},  // else the first in byte order
      {"h:\\movie\\A.mkv", drives + "/H/MOVIE/a.MKV"},
      {"G:\\movie\\link\\G\\present.mp4", drives + "/G/Movie/Link/g/present.mp4"},
      {"G:\\movie\\新\\Sub\\x.mp4", drives + "/G/Movie/新/Sub/x.mp4"},  // missing folder: taken as written
      {"G:\\movie\\..\\movie\\x", drives + "/G/Movie/../movie/x"},
      {"Q:\\movie\\x", drives + "/Q/movie/x"},
  };
  for (const auto& c : cases) {
    const auto p = nativePath(c.windows);
    ASSERT_TRUE(p) << c.windows;
    EXPECT_EQ(pathText(*p), c.native) << c.windows;
  }
}

// The cases run in order and depend on one another. The first deletes Sub/A.mp4 through names in
// other letters, so the third finds it Missing. The second deletes b.mp4 through a root that is
// itself a link, so the eighth meets a missing folder.
TEST_F(RunDir, RemoveFileBelowFollowsNoLinkBelowItsRoot) {
  namespace fs = std::filesystem;
  const fs::path root = dir_ / "root";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(root / "Sub" / "deep");
  fs::create_directories(outside);
  for (const auto& f : {root / "Sub" / "A.mp4", root / "Sub" / "deep" / "b.mp4", outside / "o.mp4"})
    std::ofstream(f) << "x";
  fs::create_directory_symlink(outside, root / "folder-link");
  fs::create_symlink(outside / "o.mp4", root / "Sub" / "file-link.mp4");
  fs::create_directory_symlink(root, dir_ / "root-link");
  // Links below the root, whether to a folder or to a file, and a folder as the target are
  // Refused, as is an empty name list.
  const struct {
    fs::path root;
    std::vector<std::string> names;
    FileRemoval outcome;
  } cases[] = {
      {root, {"sub", "a.MP4"}, FileRemoval::Deleted},  // names without regard to ASCII case
      {dir_ / "root-link", {"Sub", "deep", "b.mp4"}, FileRemoval::Deleted},  // the root may be a link
      {root, {"Sub", "A.mp4"}, FileRemoval::Missing},  // gone by now
      {root, {"None", "x.mp4"}, FileRemoval::Missing},
      {root, {"folder-link", "o.mp4"}, FileRemoval::Refused},
      {root, {"Sub", "file-link.mp4"}, FileRemoval::Refused},
      {root, {"Sub", "deep"}, FileRemoval::Refused},  // a folder
      {root, {"Sub", "deep", "b.mp4", "x"}, FileRemoval::Missing},
      {root, {}, FileRemoval::Refused},
  };
  for (const auto& c : cases) {
    // Builds a label for failure messages; names.back() is only taken when there are names.
    const std::string name = pathText(c.root) + " " + (c.names.empty() ? "" : c.names.back());
    EXPECT_EQ(removeFileBelow(c.root, c.names).outcome, c.outcome) << name;
  }
  // The refused removals touched neither the file outside the root nor the link to it.
  EXPECT_TRUE(fs::exists(outside / "o.mp4"));
  EXPECT_TRUE(fs::is_symlink(root / "Sub" / "file-link.mp4"));
}

// Concatenates n copies of s, so the name tests can reach an exact byte length.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(RunDir, ReplaceFileSwapsWholeFilesAndReportsEveryFailure) {
  namespace fs = std::filesystem;
  // Counts only the direct entries of the fixture's folder, to spot temporary files left behind
  // there.
  auto folderEntries = [&] {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  };
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const fs::path target = dir_ / "a.jpg";
  // Writing twice shows that the second call replaces an existing file whole.
  ASSERT_TRUE(replaceFile(target, "first"));
  ASSERT_TRUE(replaceFile(target, "second"));
  EXPECT_EQ(read(target), "second");

  // A link in the target's place is replaced, and what it pointed at stays as it was.
  const fs::path outside = dir_ / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  const fs::path link = dir_ / "link.jpg";
  fs::create_symlink(outside, link);
  // The link itself becomes a regular file holding the new bytes; the file it pointed at keeps
  // "keep".
  ASSERT_TRUE(replaceFile(link, "new"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read(outside), "keep");

  // A folder in the way (the rename fails) and a missing folder (the write fails) are
  // failures, and no temporary file is left behind.
  const int before = folderEntries();
  // A folder under the target's name makes the final rename fail after the bytes were written.
  fs::create_directories(dir_ / "busy.jpg" / "inside");
  EXPECT_FALSE(replaceFile(dir_ / "busy.jpg", "x"));
  EXPECT_FALSE(replaceFile(dir_ / "no-such-folder" / "b.jpg", "x"));
  // The one new entry is the busy.jpg folder made above, so neither failure left a temporary file
  // in the folder.
  EXPECT_EQ(folderEntries(), before + 1);  // only busy.jpg
}

TEST(SafeName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  // "..." is allowed because only "." and ".." are dot names. "影" takes three bytes in UTF-8, so
  // 85 copies make 255 bytes and 86 make 258. A C1 control is refused, while a no-break space
  // inside a name is not. Both checks give each of these the same verdict.
  const Case cases[] = {
      {"英雄", true},
      {"第01集.rmvb", true},
      {"a b..c", true},
      {"...", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {repeat("影", 85), true},  // 255 bytes of UTF-8
      {repeat("影", 86), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\tb", false},
      {"\x7f", false},
      {"a\xC2\x85" "b", false},  // U+0085, a C1 control
      {"a\xC2\xA0" "b", true},   // U+00A0 is not a control
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSafeName(c.name), c.safe) << c.name;
    EXPECT_EQ(isSafeExistingName(c.name), c.safe) << c.name;
  }
  // Refused for new files and folders only: a name that runs as a script under IIS 6, or
  // that shows as another.
  const std::string newOnly[] = {
      "x.asp;.jpg", ";", "a;",
      "\xE2\x80\xAE" "gpj.exe",  // U+202E right-to-left override
      "a\xE2\x80\xAA" "b", "a\xE2\x80\xAB" "b", "a\xE2\x80\xAC" "b", "a\xE2\x80\xAD" "b",  // U+202A..U+202D
      "a\xE2\x81\xA6" "b", "a\xE2\x81\xA7" "b", "a\xE2\x81\xA8" "b", "a\xE2\x81\xA9",     // U+2066..U+2069
      "a\xE2\x80\x8E", "\xE2\x80\x8F" "a",                                             // U+200E, U+200F
      "英\xE2\x80\x8B" "雄", "a\xE2\x80\x8C" "b", "a\xE2\x80\x8D" "b",                  // U+200B..U+200D
      "a\xE2\x81\xA0" "b", "\xEF\xBB\xBF" "英雄",                                        // U+2060, U+FEFF
  };
  // Each of these breaks only a rule for new names, so a stored row may still carry it.
  for (const std::string& n : newOnly) {
    EXPECT_FALSE(isSafeName(n)) << n;
    EXPECT_TRUE(isSafeExistingName(n)) << n;
  }
  // Neighbours of the refused characters stay allowed, and blanks inside a name.
  for (const char* n : {"a\xE2\x80\x8A" "b", "a\xE2\x80\x90" "b", "a\xE2\x80\xA7" "b", "a\xE2\x80\xAF" "b",
                        "a\xE2\x81\x9F" "b", "a\xE2\x81\xB0" "b", "a\xEF\xBB\xBE" "b",
                        "a\xEF\xBC\x9B" "b" /* U+FF1B full-width semicolon */, "星\xE3\x80\x80" "海" /* U+3000 */,
                        "\xE3\x85\xA5" /* U+3165, beside the filler */, "\xEF\xB8\x90" /* U+FE10 */, "a\xCD\x8E" /* U+034E */})
    EXPECT_TRUE(isSafeName(n)) << n;
}

// Characters that show nothing, or change how their neighbours show, make a name look
// like another: refused by their Unicode properties for new names; stored rows keep theirs.
TEST(SafeName, InvisibleAndLayoutCharactersByClass) {
  struct Case {
    const char* what;
    std::string name;
  };
  // Each case pairs a description with a name holding one such character or an edge blank. All are
  // refused as new names and accepted as existing ones.
  const Case cases[] = {
      {"bidirectional control U+061C", "Fi\xD8\x9C" "lm"},
      {"bidirectional control U+200E", "Film\xE2\x80\x8E"},
      {"default ignorable U+00AD soft hyphen", "Fi\xC2\xAD" "lm"},
      {"default ignorable U+034F", "Fi\xCD\x8F" "lm"},
      {"default ignorable U+115F", "Fi\xE1\x85\x9F" "lm"},
      {"default ignorable U+180E", "Fi\xE1\xA0\x8E" "lm"},
      {"default ignorable U+2061", "Fi\xE2\x81\xA1" "lm"},
      {"default ignorable U+2064", "Fi\xE2\x81\xA4" "lm"},
      {"default ignorable U+3164", "\xE3\x85\xA4"},
      {"default ignorable U+FE00", "Fi\xEF\xB8\x80" "lm"},
      {"default ignorable U+FE0F", "Fi\xEF\xB8\x8F" "lm"},
      {"default ignorable U+E0041", "Fi\xF3\xA0\x81\x81" "lm"},
      {"default ignorable U+200B", "Fi\xE2\x80\x8B" "lm"},
      {"line separator U+2028", "Fi\xE2\x80\xA8" "lm"},
      {"paragraph separator U+2029", "Fi\xE2\x80\xA9" "lm"},
      {"leading blank", " Film"},
      {"trailing blank", "Film "},
      {"trailing full-width blank", "Film\xE3\x80\x80"},
      {"leading no-break space", "\xC2\xA0" "Film"},
      {"trailing em space", "Film\xE2\x80\x83"},
      {"a blank alone", " "},
      {"a no-break space alone", "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(isSafeName(c.name)) << c.what;
    EXPECT_TRUE(isSafeExistingName(c.name)) << c.what;
  }
  // A plain name passes, so the refusals above come from the added characters alone.
  EXPECT_TRUE(isSafeName("Film"));
}

TEST(SafeName, SaysWhichRuleANameBreaks) {
  // The first rule broken is the one reported. A line separator is reported as Control, not
  // Invisible. U+2800 alone or at an edge is EdgeBlank but is allowed inside a name. Marks with no
  // base character are Baseless, while a mark after "cafe" passes.
  const std::pair<std::string, NameFault> cases[] = {
      {"英雄", NameFault::None},
      {"", NameFault::Empty},
      {"..", NameFault::DotName},
      {repeat("影", 86), NameFault::TooLong},
      {"a\\b", NameFault::Separator},
      {"a\tb", NameFault::Control},
      {"a\xC2\x85" "b", NameFault::Control},
      {"x.asp;.jpg", NameFault::Semicolon},
      {"\xE2\x80\xAE" "gpj.exe", NameFault::Invisible},
      {"英\xE2\x80\x8B" "雄", NameFault::Invisible},
      {"Fi\xC2\xAD" "lm", NameFault::Invisible},
      {"Fi\xE2\x80\xA8" "lm", NameFault::Control},
      {"Film ", NameFault::EdgeBlank},
      {"\xC2\xA0" "Film", NameFault::EdgeBlank},
      {"\xE2\xA0\x80", NameFault::EdgeBlank},         // U+2800 alone shows as nothing
      {"Film\xE2\xA0\x80", NameFault::EdgeBlank},     // and as "Film" after it
      {"\xCC\x81", NameFault::Baseless},              // a lone combining acute
      {"\xCC\x81\xCC\x88\xE2\x83\x9D", NameFault::Baseless},  // marks only, an enclosing one too
      {"cafe\xCC\x81", NameFault::None},              // a mark on its base
      {"a\xE2\xA0\x80" "b", NameFault::None},        // a blank inside stays
  };
  for (const auto& [name, fault] : cases) EXPECT_EQ(nameFault(name), fault) << name;
}

TEST(TempFolder, TempThenTmpdirThenTmp) {
  // The caller's values are saved, and only the ones that were set are put back at the end.
  const char* oldTemp = std::getenv("TEMP");
  const char* oldTmpdir = std::getenv("TMPDIR");
  std::string savedTemp = oldTemp ? oldTemp : "";
  std::string savedTmpdir = oldTmpdir ? oldTmpdir : "";
  ::setenv("TEMP", "/t1", 1);
  ::setenv("TMPDIR", "/t2", 1);
  EXPECT_EQ(tempFolder(), "/t1");
  ::setenv("TEMP", "", 1);
  // An empty TEMP counts as unset, so TMPDIR is used.
  EXPECT_EQ(tempFolder(), "/t2");
  ::unsetenv("TEMP");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(tempFolder(), "/tmp");
  if (oldTemp) ::setenv("TEMP", savedTemp.c_str(), 1);
  if (oldTmpdir) ::setenv("TMPDIR", savedTmpdir.c_str(), 1);
}

}  // namespace
}  // namespace platform

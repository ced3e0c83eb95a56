/*
 * Tests the choice of a storage drive for a downloaded file, and the automatic deletion of old
 * library titles that makes room when the drives are full. The pure rule applyStorageDriveRule is
 * checked against a table of drive states. chooseStorageDrive and its helpers run against a
 * temporary run directory whose drive folders get sizes, mount flags and write errors from
 * FakeDisks. The AutoDeletion fixture seeds movlist rows, title folders and a fixed clock, then
 * checks which rows, folders, log-box lines and stderr lines deleteOneOldMovie and
 * applyNoDriveRule leave behind. Settings written with writeSetting persist within a test, and
 * several tests rely on the order of their calls.
 */
#include "intake/storage_drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/db/datetime.h"
#include "platform/db/file_database.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/fake_disks.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

// One GB here is 2^30 bytes, the unit for every size in these tests.
constexpr std::uint64_t GB = 1073741824ull;

std::uint64_t gb(double v) { return static_cast<std::uint64_t>(v * static_cast<double>(GB)); }

// Drive sizes for the test; a letter without an entry has no readable size.
class FakeDisks : public platform::testing::FakeDisks {
 public:
  // A letter never passed to set() yields nullopt, which the code under test must treat as a drive
  // whose size cannot be read.
  std::optional<platform::DiskSpace> space(char letter) override {
    auto it = sizes.find(letter);
    if (it == sizes.end()) return std::nullopt;
    return it->second;
  }
  // Both figures are stored in bytes. A second call for the same letter replaces the first.
  void set(char letter, double totalGb, double freeGb) { sizes[letter] = {gb(totalGb), gb(freeGb)}; }
  // Public so that a test can inspect or clear the sizes directly.
  std::map<char, platform::DiskSpace> sizes;
};

// Builds a drive state for the pure rule. A nullopt freeGb leaves freeBytes unset, modelling an
// unreadable size, and exists = false models a listed letter that is no drive. The empty default
// for categories means the drive has no category key.
StorageDriveState drive(char letter, std::optional<double> freeGb, std::string categories = "", bool exists = true) {
  StorageDriveState d;
  d.letter = letter;
  d.exists = exists;
  d.categories = std::move(categories);
  if (freeGb) d.freeBytes = gb(*freeGb);
  return d;
}

// A gone disk has no size but keeps its categories, so category filtering can still pass it over
// before its gone state counts (see "gone disk of another category").
StorageDriveState gone(char letter, std::string categories = "") {
  StorageDriveState d = drive(letter, std::nullopt, std::move(categories));
  d.diskGone = true;
  return d;
}
// Gives the drive 50 GB free so that only the EROFS write error can keep it from being chosen.
StorageDriveState readOnly(char letter) {
  StorageDriveState d = drive(letter, 50);
  d.writeError = EROFS;
  return d;
}

// The table pins down which outcome wins when several drives fail for different reasons. A missing
// drive ends the choice even after a full one, unless a drive before it was already chosen. A gone
// disk outranks both a full drive and a read-only one. A full drive outranks a read-only one. An
// unreadable size, or no drives at all, gives NoDriveTakes.
TEST(StorageDriveRule, Table) {
  using O = DriveChoiceOutcome;
  // perDrive turns category filtering on, and reserve is in GB. letter is 0 whenever nothing is
  // chosen, except for DiskGone and Unwritable, which name the failing drive. fileBytes defaults
  // to 0, so most rows test the reserve alone.
  struct Case {
    const char* what;
    std::vector<StorageDriveState> drives;
    const char* category;
    bool perDrive;
    double reserve;
    O outcome;
    char letter;
    std::uint64_t fileBytes = 0;  // the file to store
  } cases[] = {
      {"first with room wins", {drive('D', 50), drive('E', 50)}, "动作片", false, 2, O::Chosen, 'D'},
      {"full drive is passed over", {drive('D', 1), drive('E', 50)}, "动作片", false, 2, O::Chosen, 'E'},
      {"1.996 GB rounds to 2.00", {drive('D', 1.996)}, "动作片", false, 2, O::Chosen, 'D'},
      {"1.994 GB rounds to 1.99", {drive('D', 1.994)}, "动作片", false, 2, O::NoRoom, 0},
      {"decimal reserve", {drive('D', 2.5), drive('E', 2.51)}, "动作片", false, 2.51, O::Chosen, 'E'},
      {"categories ignored when off", {drive('D', 50, "|连续剧")}, "动作片", false, 2, O::Chosen, 'D'},
      {"drive taking the category", {drive('D', 50, "|动作片"), drive('E', 50, "|喜剧片|连续剧")}, "连续剧", true, 2,
       O::Chosen, 'E'},
      {"no key: never chosen", {drive('D', 50, ""), drive('E', 50, "")}, "动作片", true, 2, O::NoDriveTakes, 0},
      {"音乐MV needs 音乐MV in the list", {drive('D', 50, "|MTV"), drive('E', 50, "|音乐MV")}, "音乐MV", true, 2,
       O::Chosen, 'E'},
      {"taking drive full", {drive('D', 50, "|动作片"), drive('E', 1, "|连续剧")}, "连续剧", true, 2, O::NoRoom, 0},
      {"missing drive ends the choice", {drive('D', 50, "", false), drive('E', 50)}, "动作片", false, 2,
       O::DriveMissing, 0},
      {"missing after a full one", {drive('D', 1), drive('E', 50, "", false)}, "动作片", false, 2, O::DriveMissing, 0},
      {"chosen before a missing one", {drive('D', 50), drive('E', 50, "", false)}, "动作片", false, 2, O::Chosen,
       'D'},
      {"unreadable size fails", {drive('D', std::nullopt)}, "动作片", false, 2, O::NoDriveTakes, 0},
      {"gone disk is passed over", {gone('D'), drive('E', 50)}, "动作片", false, 2, O::Chosen, 'E'},
      {"only a gone disk", {gone('D')}, "动作片", false, 2, O::DiskGone, 'D'},
      {"gone disk beside a full one: no room is made", {drive('D', 1), gone('E')}, "动作片", false, 2, O::DiskGone,
       'E'},
      {"gone disk beside a read-only one", {readOnly('D'), gone('E')}, "动作片", false, 2, O::DiskGone, 'E'},
      {"gone disk of another category", {gone('D', "|连续剧"), drive('E', 50, "|动作片")}, "动作片", true, 2,
       O::Chosen, 'E'},
      {"read-only drive is passed over", {readOnly('D'), drive('E', 50)}, "动作片", false, 2, O::Chosen, 'E'},
      {"only a read-only drive", {readOnly('D')}, "动作片", false, 2, O::Unwritable, 'D'},
      {"full beside read-only", {readOnly('D'), drive('E', 1)}, "动作片", false, 2, O::NoRoom, 0},
      {"no drives", {}, "动作片", false, 2, O::NoDriveTakes, 0},
      // The file must fit beside the reserve, or each pass copies it until the disk is full.
      {"reserve 0, file larger than the room", {drive('D', 0.9)}, "动作片", false, 0, O::NoRoom, 0, GB},
      {"reserve 0, file that fits", {drive('D', 1.5)}, "动作片", false, 0, O::Chosen, 'D', GB},
      {"room for the file but not the reserve", {drive('D', 2.5), drive('E', 3.5)}, "动作片", false, 2, O::Chosen,
       'E', GB},
      {"file and reserve just fit", {drive('D', 3)}, "动作片", false, 2, O::Chosen, 'D', GB},
  };
  // Worked case "room for the file but not the reserve": the file is 1 GB and the reserve 2 GB, so
  // a drive needs 3 GB free. D with 2.5 GB is passed over and E with 3.5 GB is chosen. "file and
  // reserve just fit" shows that exactly 3 GB is enough.
  for (const Case& c : cases) {
    // All cases share the same assertions, so the trace names the case in any failure.
    SCOPED_TRACE(c.what);
    DriveChoice choice = applyStorageDriveRule(c.drives, c.category, c.perDrive, c.reserve, c.fileBytes);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_EQ(choice.letter, c.letter);
  }
}

// C is never taken, whatever its size, and a drive with an unreadable size is not taken either.
TEST(StorageDriveRule, DetectionTakesDrivesOfTenGbOrMoreButC) {
  using Drives = std::vector<std::pair<char, std::optional<std::uint64_t>>>;
  EXPECT_EQ(detectedStorageLetters(Drives{{'C', gb(80)}, {'D', gb(500)}, {'E', gb(4)}, {'F', gb(1000)}}), "DF");
  // Exactly 10 GB and one byte short of it both qualify, but 1 MiB short does not. The comparison
  // is therefore not a plain byte count against 10 * GB.
  EXPECT_EQ(detectedStorageLetters(Drives{{'D', 10 * GB}, {'E', 10 * GB - 1}, {'F', 10 * GB - 1048576}}), "DE");
  EXPECT_EQ(detectedStorageLetters(Drives{{'C', gb(900)}, {'D', std::nullopt}}), "");
}

TEST(StorageDriveRule, LettersOfTheSetting) {
  // Lower-case letters are upper-cased, so "de" and "DE" give the same list.
  EXPECT_EQ(storageLetters("DE"), (std::vector<char>{'D', 'E'}));
  EXPECT_EQ(storageLetters("de"), (std::vector<char>{'D', 'E'}));
  // Characters that are not drive letters become 0 entries rather than being dropped, so the list
  // keeps their positions.
  EXPECT_EQ(storageLetters("D:中"), (std::vector<char>{'D', 0, 0}));
  EXPECT_TRUE(storageLetters("").empty());
}

// Each test gets a fresh run directory and fresh fake disks, so settings and folders from one test
// never reach another.
class StorageDrives : public ::testing::Test {
 protected:
  // Creates a folder for each of C, D and E. run_.drive(letter) is the path that stands for that
  // drive.
  platform::testing::TempRunDirectory run_{{.drives = "CDE"}};
  FakeDisks disks_;
};

// The list, the reserve and the category settings are read from the run directory's settings. D
// has only 1.5 GB free, below the reserve that readStorageReserveGb returns, so E is chosen. The
// Movie folder is made only on the chosen drive.
TEST_F(StorageDrives, ChoiceOnTheRealFoldersMakesMovie) {
  writeSetting(keys::电影存储盘符, "DE");
  disks_.set('D', 500, 1.5);
  disks_.set('E', 500, 80);
  DriveChoice choice = chooseStorageDrive("动作片", readStorageReserveGb());
  EXPECT_EQ(choice.outcome, DriveChoiceOutcome::Chosen);
  EXPECT_EQ(choice.letter, 'E');
  EXPECT_TRUE(fs::is_directory(run_.drive('E') / "Movie"));
  EXPECT_FALSE(fs::exists(run_.drive('D') / "Movie"));

  // Once per-drive categories are on, D has no category key and E takes only 连续剧. No drive then
  // takes 动作片, and 连续剧 goes to E.
  writeSetting(keys::启用下载类型分盘存储, "真");
  writeSetting(keys::driveCategories('E'), "|连续剧");
  EXPECT_EQ(chooseStorageDrive("动作片", 2).outcome, DriveChoiceOutcome::NoDriveTakes);
  EXPECT_EQ(chooseStorageDrive("连续剧", 2).letter, 'E');
}

// Finding X missing, the choice rewrites the list with the detected drives. C is never taken and E
// is only 4 GB in total, so the new list is "D". That call chooses nothing and makes no Movie
// folder.
TEST_F(StorageDrives, MissingDriveRewritesTheListAndChoosesNothing) {
  writeSetting(keys::电影存储盘符, "XE");  // X is no drive
  disks_.set('C', 80, 70);
  disks_.set('D', 500, 100);
  disks_.set('E', 4, 3);
  DriveChoice choice = chooseStorageDrive("动作片", 2);
  EXPECT_EQ(choice.outcome, DriveChoiceOutcome::DriveMissing);
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or(""), "D");
  EXPECT_FALSE(fs::exists(run_.drive('D') / "Movie"));
  // The next call uses the new list.
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
}

// On this platform a gone disk leaves its folder: a drive that holds library movies but
// no Movie folder is not written; one without movies gets its Movie folder.
TEST_F(StorageDrives, DriveWithMoviesButNoMovieFolderIsGone) {
  // The library row with a file path on D is what marks D as holding movies. D has no Movie
  // folder, so it counts as a gone disk.
  writeSetting(keys::电影存储盘符, "DE");
  disks_.set('D', 500, 100);
  disks_.set('E', 500, 100);
  auto library = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
  ASSERT_EQ(library->exec("INSERT INTO movlist (MovId, movName, movNo, filePath) VALUES (1, '旧片', 1, ?)",
                          {std::string("D:\\Movie\\动作片\\旧片\\01.mp4")}),
            1);
  // Closes the connection so that the chooser reads the committed row.
  library.reset();
  // The gone disk is passed over for the next drive.
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'E');
  EXPECT_FALSE(fs::exists(run_.drive('D') / "Movie"));
  // E's Movie folder is removed so the final check can show that the DiskGone call creates no
  // folder on any drive.
  fs::remove(run_.drive('E') / "Movie");
  writeSetting(keys::电影存储盘符, "D");
  DriveChoice choice = chooseStorageDrive("动作片", 2);
  EXPECT_EQ(choice.outcome, DriveChoiceOutcome::DiskGone);
  EXPECT_EQ(choice.letter, 'D');
  EXPECT_FALSE(fs::exists(run_.drive('D') / "Movie"));
  EXPECT_FALSE(fs::exists(run_.drive('E') / "Movie"));
  // The notice names the gone drive and says why it was refused.
  EXPECT_NE(driveNotice(choice, "夜航", "yh01", "动作片").find("D 盘有影片记录却没有Movie文件夹"), std::string::npos);
  // DiskGone neither warns nor deletes, so an empty writer is enough and the result is false.
  EXPECT_FALSE(applyNoDriveRule(choice, {}));  // neither the warning nor a deletion

  // The disk back, with a copy that did not finish: the leftover goes when the drive is
  // looked at, and nothing else.
  const fs::path title = run_.drive('D') / "Movie" / platform::u8path("动作片") / platform::u8path("盘测");
  fs::create_directories(title);
  std::ofstream(title / platform::u8path(".第01集.mp4.moving")) << "part";
  std::ofstream(title / platform::u8path("第02集.mp4")) << "whole";
  std::ofstream(title / platform::u8path(".moving")) << "not ours";
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
  EXPECT_EQ(removeMoveLeftovers('D'), 1);
  EXPECT_FALSE(fs::exists(title / platform::u8path(".第01集.mp4.moving")));
  EXPECT_TRUE(fs::exists(title / platform::u8path("第02集.mp4")));
  EXPECT_TRUE(fs::exists(title / platform::u8path(".moving")));
}

// The mount point that an unmounted disk leaves behind is not that disk, even while the
// library holds no movie on it: nothing is written there until the disk is back.
TEST_F(StorageDrives, ADiskTakenOnceIsKnownByBeingMountedNotByItsRows) {
  writeSetting(keys::电影存储盘符, "D");
  disks_.set('D', 500, 100);
  // A drive that is seen mounted when it is taken becomes known as a disk. From then on, its mount
  // flag, not its library rows, decides whether it is present.
  disks_.mounted['D'] = true;
  ASSERT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
  ASSERT_TRUE(fs::is_directory(run_.drive('D') / "Movie"));

  const fs::path disk = run_.path() / "disk-D";
  // Moves the disk's contents aside and leaves an empty mount point with the mount flag off, as an
  // unmounted disk would.
  auto unmount = [&] {
    fs::rename(run_.drive('D'), disk);
    fs::create_directory(run_.drive('D'));  // the mount point
    disks_.mounted['D'] = false;
  };
  // Puts the contents back in place of the mount point and sets the flag again.
  auto mount = [&] {
    fs::remove(run_.drive('D'));
    fs::rename(disk, run_.drive('D'));
    disks_.mounted['D'] = true;
  };
  unmount();
  // Runs twice to show that a DiskGone call creates nothing that would let the next call take the
  // mount point.
  for (int i = 0; i < 2; ++i) {
    const DriveChoice choice = chooseStorageDrive("动作片", 2);
    EXPECT_EQ(choice.outcome, DriveChoiceOutcome::DiskGone);
    EXPECT_EQ(choice.letter, 'D');
    EXPECT_FALSE(fs::exists(run_.drive('D') / "Movie"));
    EXPECT_NE(driveNotice(choice, "夜航", "yh01", "动作片").find("D 盘已不是原来挂载的磁盘（磁盘可能没有挂载）"),
              std::string::npos);
    EXPECT_FALSE(applyNoDriveRule(choice, {}));
  }
  // The same test is exposed to the code that writes info files.
  EXPECT_TRUE(storageDiskGone('D'));  // the info files keep off it too
  // A Movie folder under the mount point (an earlier mistake) does not make it the disk.
  fs::create_directory(run_.drive('D') / "Movie");
  // The mount flag is still off, so a Movie folder alone does not make this the disk.
  EXPECT_EQ(chooseStorageDrive("动作片", 2).outcome, DriveChoiceOutcome::DiskGone);
  fs::remove(run_.drive('D') / "Movie");

  mount();
  EXPECT_FALSE(storageDiskGone('D'));
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');

  // Another, empty disk mounted in its place is a drive too, and gets its Movie folder.
  fs::rename(run_.drive('D'), disk);
  fs::create_directory(run_.drive('D'));
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
  EXPECT_TRUE(fs::is_directory(run_.drive('D') / "Movie"));
}

// A plain folder as a drive (the demo's) is what it was: it keeps being taken, and gets its
// Movie folder again when that is gone. A disk mounted on it later counts as that disk.
TEST_F(StorageDrives, APlainFolderDriveKeepsWorking) {
  writeSetting(keys::电影存储盘符, "D");
  disks_.set('D', 500, 100);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
    EXPECT_TRUE(fs::is_directory(run_.drive('D') / "Movie"));
    fs::remove_all(run_.drive('D') / "Movie");
  }
  disks_.mounted['D'] = true;
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
  disks_.mounted['D'] = false;
  fs::remove_all(run_.drive('D') / "Movie");
  EXPECT_EQ(chooseStorageDrive("动作片", 2).outcome, DriveChoiceOutcome::DiskGone);
}

// A copy that lost the drive's Movie folder keeps the drive from being written until the
// folder is back.
TEST_F(StorageDrives, ADriveSeenGoneDuringACopyWaitsForItsMovieFolder) {
  writeSetting(keys::电影存储盘符, "D");
  disks_.set('D', 500, 100);
  // Marks D as lost during a copy. Until a Movie folder exists there, the choice reports
  // GoneDuringCopy and creates nothing.
  noteDiskGoneDuringCopy('D');
  const DriveChoice choice = chooseStorageDrive("动作片", 2);
  EXPECT_EQ(choice.outcome, DriveChoiceOutcome::DiskGone);
  EXPECT_EQ(choice.gone, DiskGoneReason::GoneDuringCopy);
  EXPECT_FALSE(fs::exists(run_.drive('D') / "Movie"));
  fs::create_directory(run_.drive('D') / "Movie");
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');
  fs::remove(run_.drive('D') / "Movie");
  // Once the folder is seen again the mark is dropped, so the plain-folder drive gets its Movie
  // folder recreated as before.
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'D');  // forgotten once it was back
  // Clears any remaining marks so that they cannot affect a later test.
  forgetDisksGoneDuringCopy();
}

// A disk that fails while its mount still says writable refuses the small test file: the
// drive is passed over, and the reason is named.
TEST_F(StorageDrives, ADriveWhoseMovieFolderRefusesATestFileIsPassedOver) {
  writeSetting(keys::电影存储盘符, "DE");
  disks_.set('D', 500, 100);
  disks_.set('E', 500, 100);
  fs::create_directories(run_.drive('D') / "Movie");
  // D's Movie folder exists and its figures show room, so only the failed test write can pass D
  // over.
  disks_.writeErrors['D'] = EIO;
  EXPECT_EQ(chooseStorageDrive("动作片", 2).letter, 'E');
  writeSetting(keys::电影存储盘符, "D");
  const DriveChoice choice = chooseStorageDrive("动作片", 2);
  EXPECT_EQ(choice.outcome, DriveChoiceOutcome::Unwritable);
  EXPECT_EQ(choice.error, EIO);
  // The notice text is exact, ends in CRLF, and gives wording chosen by the errno.
  EXPECT_EQ(driveNotice(choice, "夜航", "yh01", "动作片"),
            "提示：夜航→yh01 暂不入库：D 盘无法写入（磁盘读写错误），文件留在临时下载目录，下次检查时再处理。\r\n");
  // An unwritable drive is neither a full drive nor a reason to delete, so nothing is done.
  EXPECT_FALSE(applyNoDriveRule(choice, {}));
}

// A Movie folder that cannot be made says why, and no warning that the drives are full.
TEST_F(StorageDrives, MovieFolderThatCannotBeMadeIsTheDrivesOwnError) {
  writeSetting(keys::电影存储盘符, "D");
  disks_.set('D', 500, 100);
  // A file named Movie blocks the folder. The error from making it, ENOTDIR, is reported as the
  // drive's own, not as a lack of room.
  std::ofstream(run_.drive('D') / "Movie") << "a file in the way";
  DriveChoice choice = chooseStorageDrive("动作片", 2);
  EXPECT_EQ(choice.outcome, DriveChoiceOutcome::Unwritable);
  EXPECT_EQ(choice.letter, 'D');
  EXPECT_EQ(choice.error, ENOTDIR);
  std::vector<std::string> log;
  // The captured writer stays empty, which proves that no drives-full warning was written.
  EXPECT_FALSE(applyNoDriveRule(choice, [&](const std::string& t) { log.push_back(t); }));
  EXPECT_TRUE(log.empty());
  // A DriveChoice built by hand shows that each errno (EROFS, EACCES, ENOSPC) gets its own wording
  // in the notice.
  EXPECT_EQ(driveNotice({DriveChoiceOutcome::Unwritable, 'E', EROFS}, "夜航", "yh01", "动作片"),
            "提示：夜航→yh01 暂不入库：E 盘无法写入（只读），文件留在临时下载目录，下次检查时再处理。\r\n");
  EXPECT_NE(driveNotice({DriveChoiceOutcome::Unwritable, 'E', EACCES}, "夜航", "yh01", "").find("没有写入权限"),
            std::string::npos);
  EXPECT_NE(driveNotice({DriveChoiceOutcome::Unwritable, 'E', ENOSPC}, "夜航", "yh01", "").find("空间不足"),
            std::string::npos);
}

// Library rows for the deletion, on the library file of the run directory.
struct Row {
  std::string title;
  std::int64_t movNo;
  std::int64_t type;
  std::string updated;  // DateTimeText
  std::int64_t click;
  std::int64_t banned = 0;
};

// Every deletion test starts with drives D and E listed and automatic deletion on. The base
// fixture has already built the run directory when SetUp runs.
class AutoDeletion : public StorageDrives {
 protected:
  void SetUp() override {
    writeSetting(keys::电影存储盘符, "DE");
    writeSetting(keys::启用自动删片, "真");
  }

  // Each call opens a new connection that closes when the pointer goes out of scope, so the code
  // under test sees only committed state.
  std::unique_ptr<platform::db::Connection> library() {
    auto c = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    EXPECT_TRUE(c);
    return c;
  }
  // All rows go in one transaction. Each MovId is one above the current maximum, so ids rise in
  // the order of the list.
  void addRows(const std::vector<Row>& rows) {
    auto db = library();
    platform::db::Transaction together(*db);
    for (const Row& r : rows) {
      // COALESCE makes the first id 1 when the table is empty.
      ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo, movType, updateTime, click, notAotoDel) "
                         "SELECT COALESCE(MAX(MovId), 0) + 1, ?, ?, ?, ?, ?, ? FROM movlist",
                         {r.title, r.movNo, r.type, platform::db::dateValue(r.updated), r.click, r.banned}),
                1);
    }
    ASSERT_TRUE(together.commit());
  }
  // A multiset, because a title appears once for each of its episode rows.
  std::multiset<std::string> titles() {
    std::multiset<std::string> t;
    auto db = library();
    auto rs = db->query("SELECT movName FROM movlist");
    for (; rs && !rs->eof(); rs->next()) t.insert(rs->text(0));
    return t;
  }
  // A title's folder is drive / Movie / category folder / title.
  fs::path titleFolder(char letter, std::string_view folder, std::string_view title) {
    return run_.drive(letter) / "Movie" / platform::u8path(folder) / platform::u8path(title);
  }
  // Gives each title a movie file and a jyr.ini, so deletion removes real content.
  void makeTitle(char letter, std::string_view folder, std::string_view title) {
    fs::create_directories(titleFolder(letter, folder, title));
    std::ofstream(titleFolder(letter, folder, title) / "01.rmvb") << "movie";
    std::ofstream(titleFolder(letter, folder, title) / "jyr.ini") << "[MovInfo]\r\n";
  }

  // Every age and cut-off in these tests is measured from 2024-03-20 12:00:00 on this clock.
  platform::FakeClock clock_{{2024, 3, 20, 12, 0, 0, 3}};
  platform::ScopedClock scoped_{clock_};
  std::vector<std::string> log_;
  // Collects the log-box lines that the code under test writes.
  LogBoxWriter writer_ = [this](const std::string& t) { log_.push_back(t); };
};

// The rule tries the priority type first, then the oldest little-played title of any type, then
// the oldest title whatever its plays. With 7 days from 2024-03-20 12:00, the cut-off is
// 2024-03-13 0:00:01, so a row updated exactly then stays while 23:59:59 the day before goes.
// Under the default play limit, 99 plays still counts as little-played but 500 does not.
TEST_F(AutoDeletion, WhichTitleGoes) {
  struct Case {
    const char* what;
    const char* priority;
    std::vector<Row> rows;
    const char* deleted;  // nullptr: nothing
  } cases[] = {
      {"old series first", "连续剧", {{"老片", 1, 1, "2024-2-1 10:00:00", 5}, {"老剧", 1, 10, "2024-3-1 10:00:00", 5}},
       "老剧"},
      {"then the oldest little-played of any type",
       "连续剧",
       {{"新剧", 1, 10, "2024-3-15 10:00:00", 5}, {"热门", 1, 1, "2024-1-1 10:00:00", 500},
        {"老片", 1, 2, "2024-2-1 10:00:00", 5}, {"更老片", 1, 3, "2024-1-15 10:00:00", 99}},
       "更老片"},
      {"then the oldest whatever its plays",
       "连续剧",
       {{"热门", 1, 1, "2024-2-1 10:00:00", 500}, {"更热门", 1, 1, "2024-1-1 10:00:00", 900}},
       "更热门"},
      {"banned and titles without a first row stay",
       "连续剧",
       {{"禁删", 1, 10, "2024-1-1 10:00:00", 0, 1}, {"无首集", 2, 10, "2024-1-1 10:00:00", 0},
        {"可删", 1, 10, "2024-3-12 23:59:59", 5}},
       "可删"},
      {"variety first", "综艺片", {{"老剧", 1, 10, "2024-1-1 10:00:00", 5}, {"老综艺", 1, 8, "2024-3-1 10:00:00", 5}},
       "老综艺"},
      {"cut-off is 0:00:01 seven days back", "连续剧", {{"边界", 1, 10, "2024-3-13 0:00:01", 5}}, nullptr},
      {"nothing old enough", "连续剧", {{"新片", 1, 1, "2024-3-19 10:00:00", 0}}, nullptr},
  };
  writeSetting(keys::影片更新时间大于天, "7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only rows are cleared between cases; settings carry over and are rewritten where a case
    // needs them.
    library()->exec("DELETE FROM movlist");
    log_.clear();
    writeSetting(keys::优先删除, c.priority);
    addRows(c.rows);
    std::multiset<std::string> before = titles();
    DeletionResult r = deleteOneOldMovie(writer_);
    std::multiset<std::string> after = titles();
    if (c.deleted) {
      EXPECT_EQ(r, DeletionResult::Deleted);
      EXPECT_TRUE(log_.empty());
      before.erase(c.deleted);
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(r, DeletionResult::NothingToDelete);
      // When nothing qualifies, the log box gets exactly one line, the hint.
      EXPECT_EQ(log_, std::vector<std::string>{std::string(kNothingToDeleteHint)});
      EXPECT_EQ(after, before);
    }
  }
}

// With 30 days, 二月剧 from 02-25 is too new even though it is a series. With a limit of 10 plays,
// 一月冷门 at 9 plays goes before the older 一月热门 at 50.
TEST_F(AutoDeletion, SettingsChangeAgeAndPlays) {
  writeSetting(keys::影片更新时间大于天, "30");
  writeSetting(keys::影片点播次数少于, "10");
  addRows({{"二月剧", 1, 10, "2024-2-25 10:00:00", 5},
           {"一月热门", 1, 1, "2024-1-5 10:00:00", 50},
           {"一月冷门", 1, 1, "2024-1-10 10:00:00", 9}});
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::Deleted);
  EXPECT_EQ(titles(), (std::multiset<std::string>{"二月剧", "一月热门"}));
}

// A priority that is not a known type stops the pass before any row is read: NotRun, and no log
// line.
TEST_F(AutoDeletion, UnknownPriorityDeletesNothingAndSaysNothing) {
  writeSetting(keys::优先删除, "动作片");
  addRows({{"老片", 1, 1, "2024-1-1 10:00:00", 0}});
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::NotRun);
  EXPECT_EQ(titles().size(), 1u);
  EXPECT_TRUE(log_.empty());
}

// Every episode row of the title goes, including a newer one of another type, and so do its series
// folders on every listed drive. The same name under another category, the category folder itself
// and the poster stay.
TEST_F(AutoDeletion, FilesAndRowsGoTogether) {
  addRows({{"夜航", 1, 10, "2024-1-1 10:00:00", 0},
           {"夜航", 2, 10, "2024-1-1 10:00:00", 0},
           {"夜航", 3, 1, "2024-3-19 10:00:00", 0},
           {"别的", 1, 10, "2024-3-19 10:00:00", 0}});
  makeTitle('D', "连续剧", "夜航");
  makeTitle('E', "连续剧", "夜航");
  makeTitle('D', "连续剧", "别的");
  makeTitle('D', "动作片", "夜航");  // same name in another category: not this title's folder
  fs::create_directories(run_.file("网站目录/movjpg"));
  std::ofstream(run_.file("网站目录/movjpg/夜航.jpg")) << "poster";

  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::Deleted);
  EXPECT_FALSE(fs::exists(titleFolder('D', "连续剧", "夜航")));
  EXPECT_FALSE(fs::exists(titleFolder('E', "连续剧", "夜航")));
  EXPECT_TRUE(fs::exists(titleFolder('D', "连续剧", "别的") / "01.rmvb"));
  EXPECT_TRUE(fs::exists(titleFolder('D', "动作片", "夜航") / "01.rmvb"));
  EXPECT_TRUE(fs::exists(run_.drive('E') / "Movie" / platform::u8path("连续剧")));
  EXPECT_TRUE(fs::exists(run_.file("网站目录/movjpg/夜航.jpg")));
  EXPECT_EQ(titles(), (std::multiset<std::string>{"别的"}));  // every episode row of 夜航 is gone
}

// Type 12 maps to the 音乐MV category folder.
TEST_F(AutoDeletion, MtvTitleLeavesTheMusicVideoFolder) {
  addRows({{"老歌", 1, 12, "2024-1-1 10:00:00", 0}});
  makeTitle('E', "音乐MV", "老歌");
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::Deleted);
  EXPECT_FALSE(fs::exists(titleFolder('E', "音乐MV", "老歌")));
  EXPECT_TRUE(titles().empty());
}

TEST_F(AutoDeletion, TitleWhoseFilesStayKeepsItsRows) {
  addRows({{"夜航", 1, 10, "2024-1-1 10:00:00", 0}, {"夜航", 2, 10, "2024-1-1 10:00:00", 0}});
  makeTitle('D', "连续剧", "夜航");
  makeTitle('E', "连续剧", "夜航");
  // Files in use on drive D: its folder cannot be removed.
  FolderRemover inUseOnD = [&](const fs::path& folder) {
    if (folder == titleFolder('D', "连续剧", "夜航")) return false;
    return removeFolderTree(folder);
  };
  EXPECT_EQ(deleteOneOldMovie(writer_, inUseOnD), DeletionResult::FilesKept);
  EXPECT_EQ(titles().size(), 2u);
  EXPECT_TRUE(fs::exists(titleFolder('D', "连续剧", "夜航") / "01.rmvb"));
}

// A title that would climb out of its category folder is refused as a folder name. Nothing outside
// is touched and its row stays.
TEST_F(AutoDeletion, TitleThatIsNoFolderNameIsNotDeleted) {
  addRows({{"../..", 1, 10, "2024-1-1 10:00:00", 0}});
  std::ofstream(run_.drive('D') / "keep.txt") << "x";
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::FilesKept);
  EXPECT_TRUE(fs::exists(run_.drive('D') / "keep.txt"));
  EXPECT_EQ(titles().size(), 1u);
}

// When a chosen title cannot go, it is passed over for the next candidate. The reason goes to
// stderr as one line, and the log box is left untouched.
TEST_F(AutoDeletion, ATitleThatCannotGoIsPassedOverForTheNext) {
  struct Case {
    const char* what;
    std::vector<Row> rows;  // the first one cannot go
    bool folderStays;       // the first one's folder on D cannot be removed
    const char* why;        // in its log line
    const char* deleted;
  } cases[] = {
      {"type without a movtype row",
       {{"老片", 1, 99, "2024-1-1 10:00:00", 5}, {"旧片", 1, 1, "2024-2-1 10:00:00", 5}}, false, "movtype", "旧片"},
      {"title that is no folder name",
       {{"../..", 1, 1, "2024-1-1 10:00:00", 5}, {"旧片", 1, 1, "2024-2-1 10:00:00", 5}}, false, "文件夹名", "旧片"},
      {"folder in use", {{"老片", 1, 1, "2024-1-1 10:00:00", 5}, {"旧片", 1, 1, "2024-2-1 10:00:00", 5}}, true,
       "无法删除", "旧片"},
      {"old series in use, then any type",
       {{"老剧", 1, 10, "2024-2-1 10:00:00", 5}, {"旧片", 1, 1, "2024-1-1 10:00:00", 5}}, true, "无法删除", "旧片"},
      {"little-played ones cannot go, then the oldest of any play count",
       {{"老片", 1, 99, "2024-1-1 10:00:00", 5}, {"热门", 1, 1, "2024-2-1 10:00:00", 500}}, false, "movtype", "热门"},
      {"nothing can go: all rows stay", {{"老片", 1, 99, "2024-1-1 10:00:00", 5}}, false, "movtype", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    library()->exec("DELETE FROM movlist");
    fs::remove_all(run_.drive('D') / "Movie");
    log_.clear();
    addRows(c.rows);
    const Row& kept = c.rows.front();
    // Type 10 lives in the series folder; every other type is placed under 动作片 here.
    const std::string keptFolder = kept.type == 10 ? "连续剧" : "动作片";
    // A title like "../.." gets no folder, since it is refused before any removal.
    if (kept.title != "../..") makeTitle('D', keptFolder, kept.title);
    for (std::size_t i = 1; i < c.rows.size(); ++i) makeTitle('D', "动作片", c.rows[i].title);
    // Refuses only the first title's folder, and only in the cases that ask for it.
    FolderRemover inUse = [&](const fs::path& folder) {
      if (c.folderStays && folder == titleFolder('D', keptFolder, kept.title)) return false;
      return removeFolderTree(folder);
    };

    ::testing::internal::CaptureStderr();
    const DeletionResult r = deleteOneOldMovie(writer_, inUse);
    const std::string lines = ::testing::internal::GetCapturedStderr();

    // A pass where no title could go ends with FilesKept, not NothingToDelete.
    EXPECT_EQ(r, c.deleted ? DeletionResult::Deleted : DeletionResult::FilesKept);
    std::multiset<std::string> left;
    for (const Row& row : c.rows)
      if (!c.deleted || row.title != c.deleted) left.insert(row.title);
    EXPECT_EQ(titles(), left);
    if (c.deleted) {
      EXPECT_FALSE(fs::exists(titleFolder('D', "动作片", c.deleted)));
    }
    if (kept.title != "../..") {
      EXPECT_TRUE(fs::exists(titleFolder('D', keptFolder, kept.title) / "01.rmvb"));
    }
    // One line names the title that stays and why; the log box is not touched.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find(kept.title), std::string::npos) << lines;
    EXPECT_NE(lines.find(c.why), std::string::npos) << lines;
    EXPECT_TRUE(log_.empty());
  }
}

// Action (any type, older) and Serial (the priority type): the rule takes Serial. A
// library whose candidate read fails or whose DELETE is refused ends the pass with one
// log line: no folder goes, no row goes, and no other title is tried in its place.
TEST_F(AutoDeletion, ALibraryThatFailsEndsThePassWithNothingDeleted) {
  writeSetting(keys::影片更新时间大于天, "30");
  const std::vector<Row> rule = {{"Action", 1, 1, "2020-1-1 10:00:00", 0}, {"Serial", 1, 10, "2020-1-2 10:00:00", 0}};
  // Enough banned series rows of old dates that the first read walks every page of its index.
  std::vector<Row> fillers;
  // 3000 banned series rows from 2019 make the series index span many pages, so zeroing one in the
  // middle lies on the path of the first read.
  for (int i = 0; i < 3000; ++i) fillers.push_back({"连续剧" + std::to_string(i), 1, 10, "2019-6-1 10:00:00", 0, 1});
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* named;  // in the log line
  } cases[] = {
      {"a zeroed page of the series index",
       [&] {
         // Asserts that a page was actually zeroed, or the case would test nothing.
         ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(run_.file("film/movie.dat"), "",
                                                            "movlist_movType_movNo_updateTime"),
                   0u);
       },
       "损坏"},
      {"a refused DELETE",
       [&] {
         // The trigger aborts every DELETE on movlist, with "refused" as the message that the log
         // line must carry.
         ASSERT_GE(library()->exec("CREATE TRIGGER refuse BEFORE DELETE ON movlist "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                   0);
       },
       "refused"},
  };
  // The copy is taken before any row is added, and each case restores it, so the two kinds of
  // damage never mix.
  const fs::path file = run_.file("film/movie.dat"), fresh = run_.file("film/fresh.copy");
  fs::copy_file(file, fresh);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(fresh, file, fs::copy_options::overwrite_existing);
    addRows(rule);
    addRows(fillers);
    makeTitle('D', "动作片", "Action");
    makeTitle('D', "连续剧", "Serial");
    const auto before = titles();
    c.spoil();
    log_.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::LibraryFailed);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(titleFolder('D', "动作片", "Action") / "01.rmvb"));
    EXPECT_TRUE(fs::exists(titleFolder('D', "连续剧", "Serial") / "01.rmvb"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find(c.named), std::string::npos) << lines;
    EXPECT_TRUE(log_.empty());
    auto spoilt = platform::db::openFileDatabase(file, "");
    std::multiset<std::string> left;
    // NOT INDEXED reads the table without the damaged index, so the rows can still be compared
    // with those from before.
    for (auto rs = spoilt->query("SELECT movName FROM movlist NOT INDEXED"); rs && !rs->eof(); rs->next())
      left.insert(rs->text(0));
    EXPECT_EQ(left, before);
  }
}

// Film and FILM, two titles to the lists: the old Film goes, FILM keeps its rows.
TEST_F(AutoDeletion, ATitleInOtherLetterCaseKeepsItsRows) {
  addRows({{"Film", 1, 10, "2024-1-1 10:00:00", 0},
           {"Film", 2, 10, "2024-1-1 10:00:00", 0},
           {"FILM", 1, 10, "2024-3-19 10:00:00", 0}});
  makeTitle('D', "连续剧", "Film");
  makeTitle('D', "连续剧", "FILM");
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::Deleted);
  EXPECT_EQ(titles(), (std::multiset<std::string>{"FILM"}));
  EXPECT_FALSE(fs::exists(titleFolder('D', "连续剧", "Film")));
  EXPECT_TRUE(fs::exists(titleFolder('D', "连续剧", "FILM") / "01.rmvb"));
}

TEST_F(AutoDeletion, LinkInsideTheTitleFolderIsNotFollowed) {
  addRows({{"夜航", 1, 10, "2024-1-1 10:00:00", 0}});
  makeTitle('D', "连续剧", "夜航");
  fs::create_directories(run_.path() / "elsewhere");
  std::ofstream(run_.path() / "elsewhere" / "precious.txt") << "x";
  // The link inside the title folder points outside the drive. Deletion removes the link but not
  // what it points to.
  fs::create_directory_symlink(run_.path() / "elsewhere", titleFolder('D', "连续剧", "夜航") / "link");
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::Deleted);
  EXPECT_TRUE(fs::exists(run_.path() / "elsewhere" / "precious.txt"));
}

TEST_F(AutoDeletion, NoLibraryNoDeletion) {
  makeTitle('D', "连续剧", "夜航");
  // Without a library file the pass does not run, says nothing and removes no folder.
  fs::remove(run_.file("film/movie.dat"));
  EXPECT_EQ(deleteOneOldMovie(writer_), DeletionResult::NotRun);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(fs::exists(titleFolder('D', "连续剧", "夜航")));
}

// applyNoDriveRule acts only on NoRoom. With automatic deletion off or unset it writes one
// warning, and with it on it deletes one title without warning. Its result is true exactly when it
// warned or deleted.
TEST_F(AutoDeletion, NoDriveRule) {
  auto oneOld = [&] {
    library()->exec("DELETE FROM movlist");
    addRows({{"老剧", 1, 10, "2024-1-1 10:00:00", 0}});
    log_.clear();
  };
  struct Case {
    const char* what;
    const char* autoDelete;
    DriveChoiceOutcome outcome;
    bool warned;
    bool deleted;
  } cases[] = {
      {"off: the warning only", "假", DriveChoiceOutcome::NoRoom, true, false},
      {"missing key is off", nullptr, DriveChoiceOutcome::NoRoom, true, false},
      {"on and full: one deletion", "真", DriveChoiceOutcome::NoRoom, false, true},
      {"on, but no drive takes the file", "真", DriveChoiceOutcome::NoDriveTakes, false, false},
      {"on, a drive went missing", "真", DriveChoiceOutcome::DriveMissing, false, false},
      {"off, a disk is gone", "假", DriveChoiceOutcome::DiskGone, false, false},
      {"on, a drive cannot be written", "真", DriveChoiceOutcome::Unwritable, false, false},
      {"off, a drive cannot be written", "假", DriveChoiceOutcome::Unwritable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oneOld();
    // Removing Config.ini drops the settings from SetUp and from earlier cases, so the nullptr
    // case truly has no automatic-deletion key.
    fs::remove(run_.file("Config.ini"));
    writeSetting(keys::电影存储盘符, "DE");
    if (c.autoDelete) writeSetting(keys::启用自动删片, c.autoDelete);
    // The letter is 0, because this rule looks only at the outcome.
    EXPECT_EQ(applyNoDriveRule({c.outcome, 0}, writer_), c.warned || c.deleted);  // false: it did nothing
    EXPECT_EQ(log_.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(log_[0], kDrivesFullWarning);
    }
    EXPECT_EQ(titles().empty(), c.deleted);
  }
}

// A disk with no byte left refuses the write test with ENOSPC (EDQUOT past a quota) even
// when its figures show room: that is a full drive, so automatic deletion makes room.
TEST_F(AutoDeletion, ATestFileWithoutRoomMeansAFullDrive) {
  // Both errors turn a drive whose figures show 100 GB free into a full one: NoRoom, so the title
  // is deleted.
  for (int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    library()->exec("DELETE FROM movlist");
    addRows({{"老剧", 1, 10, "2024-1-1 10:00:00", 0}});
    makeTitle('D', "连续剧", "老剧");
    writeSetting(keys::电影存储盘符, "D");
    disks_.set('D', 500, 100);
    disks_.writeErrors['D'] = error;
    // The third argument is the file size, here 1 MiB.
    const DriveChoice choice = chooseStorageDrive("动作片", 2, 1 << 20);
    EXPECT_EQ(choice.outcome, DriveChoiceOutcome::NoRoom);
    EXPECT_TRUE(applyNoDriveRule(choice, writer_));
    EXPECT_TRUE(titles().empty());
    EXPECT_FALSE(fs::exists(titleFolder('D', "连续剧", "老剧")));
  }
}

// The kind of each listed drive is noted when it is first seen, and not changed after.
TEST_F(StorageDrives, EachListedDriveIsNotedWhenFirstSeen) {
  // A drive seen mounted is noted as a disk and a plain one as a folder. A listed letter that is
  // no drive gets no entry.
  writeSetting(keys::电影存储盘符, "DEX");  // X is no drive
  disks_.mounted['E'] = true;
  noteStorageDriveKinds();
  const fs::path ini = run_.file("存储盘.ini");
  EXPECT_EQ(platform::readProfileValue(ini, "存储盘", "D"), std::optional<std::string>("文件夹"));
  EXPECT_EQ(platform::readProfileValue(ini, "存储盘", "E"), std::optional<std::string>("磁盘"));
  EXPECT_EQ(platform::readProfileValue(ini, "存储盘", "X"), std::nullopt);
  disks_.mounted['E'] = false;  // unmounted: its mount point is not what was seen
  // The second pass leaves E's entry alone even though E is now unmounted, and E is then reported
  // as NotItsDisk.
  noteStorageDriveKinds();
  EXPECT_EQ(platform::readProfileValue(ini, "存储盘", "E"), std::optional<std::string>("磁盘"));
  EXPECT_EQ(diskGoneReason('E'), DiskGoneReason::NotItsDisk);
}

TEST_F(AutoDeletion, TwoFullRowsDeleteTwoTitles) {
  addRows({{"甲", 1, 10, "2024-1-1 10:00:00", 0}, {"乙", 1, 10, "2024-1-2 10:00:00", 0},
           {"丙", 1, 10, "2024-1-3 10:00:00", 0}});
  // Each NoRoom call deletes one title, oldest first, so 甲 and then 乙 go and 丙 stays.
  applyNoDriveRule({DriveChoiceOutcome::NoRoom, 0}, writer_);
  applyNoDriveRule({DriveChoiceOutcome::NoRoom, 0}, writer_);
  EXPECT_EQ(titles(), (std::multiset<std::string>{"丙"}));
}

}  // namespace

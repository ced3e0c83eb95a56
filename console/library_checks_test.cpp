/*
 * Tests for the two library checks and for the file and drive tests they rest on. Each test works
 * on a library file in a temporary run directory that has drive D, under a fake clock. Each test
 * adds rows through fresh connections, runs a check with a recording sink, then reads the table
 * back to compare it with what the sink was shown. CountingConnection wraps the opener to count
 * statements, and database triggers are used to make single updates or deletes fail. The
 * damaged-library test zeroes one page of a chosen b-tree in a copy of the file.
 */
#include "console/library_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "intake/bulk_import.h"
#include "intake/movie_record.h"
#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/db/file_database.h"
#include "platform/testing/damaged_database.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using namespace console;

namespace {

// Keeps every call in order, so a test can compare statuses, percentages, deleted paths and log
// lines. clearList empties the deleted list, so only paths added after the last clear remain.
class MissingSink : public MissingCheckSink {
 public:
  void status(const std::string& text) override { statuses.push_back(text); }
  void clearList() override { deleted.clear(); }
  void progress(int percent) override { percents.push_back(percent); }
  void addDeleted(const std::string& path) override { deleted.push_back(path); }
  void log(const std::string& line) override { logs.push_back(line); }
  std::vector<std::string> statuses, deleted, logs;
  std::vector<int> percents;
};

// Turns repairs and case twins into Line records and fills result the way the list's 修正结果 column
// is described: "已经显示" only when repaired, kCaseTwinResult for every twin.
class HiddenSink : public HiddenCheckSink {
 public:
  struct Line {
    std::int64_t id, no;
    std::string title, path, result;
  };
  void status(const std::string& text) override { statuses.push_back(text); }
  void message(const std::string& text) override { messages.push_back(text); }
  void progressRange(int maximum) override { this->maximum = maximum; }
  void progress(int position) override { positions.push_back(position); }
  void addRepairs(const std::vector<HiddenRepair>& rows, bool repaired) override {
    for (const auto& r : rows) lines.push_back({r.movId, r.movNo, r.title, r.path, repaired ? "已经显示" : ""});
  }
  void addCaseTwins(const std::vector<HiddenRepair>& rows) override {
    for (const auto& r : rows) twins.push_back({r.movId, r.movNo, r.title, r.path, std::string(kCaseTwinResult)});
  }
  std::vector<Line> twins;
  std::vector<std::string> statuses, messages;
  std::vector<Line> lines;
  std::vector<int> positions;
  // Starts at -1 so a test can tell a progressRange(0) call from no call at all.
  int maximum = -1;
};

// Drops everything the import shows; ImportThenBothRepairs only needs the count that
// importLocalFiles returns.
class NullImportSink : public intake::ImportSink {
 public:
  void status(const std::string&) override {}
  void message(const std::string&) override {}
  void clearResults() override {}
  void showListing(const std::vector<std::vector<std::string>>&) override {}
  void progressRange(int) override {}
  void progress(int) override {}
  void addResult(const std::string&, const std::string&, const std::string&) override {}
};

class LibraryChecksTest : public ::testing::Test {
 protected:
  // Runs before each test, so every check in the test sees the ACC或SQL setting as "ACCESS".
  void SetUp() override { writeSetting(keys::ACC或SQL, "ACCESS"); }
  // Opens a new connection to film/movie.dat on each call. Each helper drops its connection at its
  // end, so no helper holds the file while a check runs.
  std::unique_ptr<platform::db::Connection> library() {
    return platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
  }
  // Maps a system path such as D:\Movie\... to its place in the run directory; the tests pass only
  // paths that map.
  fs::path native(std::string_view systemPath) { return *platform::nativePath(systemPath); }
  // Writes a one-byte file and creates its folders first, so a Movie path also makes its drive
  // hold a file.
  void file(std::string_view systemPath) {
    fs::create_directories(native(systemPath).parent_path());
    std::ofstream(native(systemPath)) << "x";
  }
  // Returns the new row's MovId, read as MAX(MovId) right after the insert, so the test can look
  // that row up later.
  std::int64_t addRow(const std::string& title, std::int64_t no, const std::string& path) {
    MovieRecord r;
    r.movName = title;
    r.movNo = no;
    r.filePath = path;
    auto db = library();
    EXPECT_TRUE(insertMovieRow(*db, r));
    auto rs = db->query("SELECT MAX(MovId) FROM movlist");
    return rs->integer(0);
  }
  // movNo by MovId.
  std::map<std::int64_t, std::int64_t> numbers() {
    std::map<std::int64_t, std::int64_t> m;
    auto db = library();
    for (auto rs = db->query("SELECT MovId, movNo FROM movlist"); rs && !rs->eof(); rs->next())
      m[rs->integer(0)] = rs->integer(1);
    return m;
  }
  // Ordered by MovId, so the expected vectors list the surviving rows in the order they were
  // added.
  std::vector<std::string> paths() {
    std::vector<std::string> v;
    auto db = library();
    for (auto rs = db->query("SELECT filePath FROM movlist ORDER BY MovId"); rs && !rs->eof(); rs->next())
      v.push_back(rs->text(0));
    return v;
  }
  // Opens a library file that is not there: the failed open.
  static std::unique_ptr<platform::db::Connection> noLibrary() { return {}; }

  // The ScopedClock makes clock_ the clock the checks use while the fixture lives, so sleptMs sees
  // the settle wait without any real waiting.
  platform::testing::TempRunDirectory run_{{.drives = "D"}};
  platform::FakeClock clock_{{2011, 9, 8, 7, 5, 30, 4}};
  platform::ScopedClock scoped_{clock_};
};

TEST_F(LibraryChecksTest, AFilePathCountsOnlyWhenItNamesAFileInsideItsDrive) {
  file("D:\\Movie\\动作片\\T\\a.rmvb");
  fs::create_directories(run_.file("outside"));
  std::ofstream(run_.file("outside/x.rmvb")) << "x";
  // Present: the file in any slash style and any letter case. Missing: an absent file, empty text,
  // a relative name, a path that climbs out of the drive with .., a Unix path, and a digit as
  // drive letter. E is no drive of the run directory, so its path is DriveAbsent.
  const std::pair<const char*, FileState> cases[] = {
      {"D:\\Movie\\动作片\\T\\a.rmvb", FileState::Present},
      {"d:/Movie/动作片/T/a.rmvb", FileState::Present},
      {"d:/movie/动作片/t/A.RMVB", FileState::Present},  // Windows names ignore ASCII case
      {"D:\\Movie\\动作片\\T\\b.rmvb", FileState::Missing},
      {"", FileState::Missing},
      {"a.rmvb", FileState::Missing},
      {"D:\\..\\..\\outside\\x.rmvb", FileState::Missing},
      {"/etc/passwd", FileState::Missing},
      {"1:\\Movie\\a.rmvb", FileState::Missing},
      {"E:\\Movie\\动作片\\T\\a.rmvb", FileState::DriveAbsent},
  };
  // Streaming path names the failing case in the message.
  for (const auto& [path, state] : cases) EXPECT_EQ(movieFileState(path), state) << path;
}

// A stored path in other letter case than the folders on disk names the file that is
// there: its row stays.
TEST_F(LibraryChecksTest, APathInOtherLetterCaseKeepsItsRow) {
  // Drive G is built by hand. It holds present.mp4, so it is Ready and gone.mp4 counts as missing,
  // while the stored lower-case folder names still find the existing file.
  fs::create_directories(run_.file("drives/G/Movie/动作片/g"));
  std::ofstream(run_.file("drives/G/Movie/动作片/g/present.mp4")) << "x";
  addRow("present", 1, "g:/movie/动作片/g/present.mp4");
  addRow("gone", 1, "g:/movie/动作片/g/gone.mp4");
  MissingSink sink;
  const MissingCheckReport report = checkMissingMovies(sink);
  EXPECT_EQ(report.deleted, 1);
  EXPECT_EQ(paths(), std::vector<std::string>{"g:/movie/动作片/g/present.mp4"});
}

// T has rows 1–3 with files for 1 and 3, U has an empty path and V is on drive E, which does not
// exist. Of the five rows examined, T 2 and U are deleted and V is kept.
TEST_F(LibraryChecksTest, MissingFilesLoseTheirRowsAndTheRestStays) {
  file("D:\\Movie\\动作片\\T\\1.rmvb");
  file("D:\\Movie\\动作片\\T\\3.rmvb");
  const std::int64_t kept = addRow("T", 1, "D:\\Movie\\动作片\\T\\1.rmvb");
  addRow("T", 2, "D:\\Movie\\动作片\\T\\2.rmvb");
  addRow("T", 3, "D:\\Movie\\动作片\\T\\3.rmvb");
  addRow("U", 1, "");
  addRow("V", 1, "E:\\Movie\\动作片\\V\\1.rmvb");  // a removed disk
  fs::create_directories(run_.file("网站目录/movjpg"));
  std::ofstream(run_.file("网站目录/movjpg/T.jpg")) << "poster";

  MissingSink sink;
  const MissingCheckReport report = checkMissingMovies(sink);
  EXPECT_TRUE(report.opened);
  EXPECT_EQ(report.examined, 5);
  EXPECT_EQ(report.deleted, 2);
  EXPECT_EQ(report.keptOnAbsentDrive, 1);
  std::sort(sink.deleted.begin(), sink.deleted.end());
  EXPECT_EQ(sink.deleted, (std::vector<std::string>{"", "D:\\Movie\\动作片\\T\\2.rmvb"}));
  // One report before the first row and one after each row; with five rows each step is 100 / 5 =
  // 20.
  EXPECT_EQ(sink.percents, (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(sink.statuses.front(), "开始检测... ");
  EXPECT_EQ(std::count(sink.statuses.begin(), sink.statuses.end(), "已经删除 D:\\Movie\\动作片\\T\\2.rmvb"), 1);
  // The deleted empty path shows as "已经删除 " followed by nothing.
  EXPECT_EQ(std::count(sink.statuses.begin(), sink.statuses.end(), "已经删除 "), 1);
  EXPECT_EQ(sink.statuses.back(), "检测完毕 ");
  // The one settle wait of kMissingCheckSettleMs, run through the fake clock.
  EXPECT_EQ(clock_.sleptMs(), 3000);
  EXPECT_EQ(paths(), (std::vector<std::string>{"D:\\Movie\\动作片\\T\\1.rmvb", "D:\\Movie\\动作片\\T\\3.rmvb",
                                               "E:\\Movie\\动作片\\V\\1.rmvb"}));
  // A kept row keeps its number, and the title's poster under movjpg is not touched.
  EXPECT_EQ(numbers().at(kept), 1);
  EXPECT_TRUE(fs::exists(run_.file("网站目录/movjpg/T.jpg")));
}

// A drive that cannot tell a missing file from an unreachable disk keeps its rows: its
// folder absent (a removed disk), its Movie folder absent or nothing in it at all (a
// mount point whose disk is not mounted). Each such drive gets one log line.
TEST_F(LibraryChecksTest, ADriveThatCannotTellKeepsItsRowsWithOneLogLine) {
  // D holds a file, so its missing T 2 goes. E is an empty folder and gives NoMovieFolder, not
  // Empty, because the Movie folder test decides first. F has folders but no file. H has a Movie
  // folder and a file elsewhere, so it is Ready and H1 goes. J has files but no Movie folder, and
  // G has no folder at all.
  file("D:\\Movie\\动作片\\T\\1.rmvb");
  addRow("T", 1, "D:\\Movie\\动作片\\T\\1.rmvb");
  addRow("T", 2, "D:\\Movie\\动作片\\T\\2.rmvb");  // D holds files: this one is missing
  fs::create_directories(run_.drive('E'));                  // an empty mount point
  addRow("E1", 1, "E:\\Movie\\动作片\\E1\\1.rmvb");
  addRow("E2", 1, "e:/Movie/动作片/E2/1.rmvb");
  fs::create_directories(run_.drive('F') / "Movie" / "动作片" / "F1");  // folders, no file
  addRow("F1", 1, "F:\\Movie\\动作片\\F1\\1.rmvb");
  fs::create_directories(run_.drive('H') / "Movie");  // no Movie files, but a file elsewhere
  std::ofstream(run_.drive('H') / "readme.txt") << "x";
  addRow("H1", 1, "H:\\Movie\\动作片\\H1\\1.rmvb");
  fs::create_directories(run_.drive('J') / "tmpmedia");  // files, but no Movie folder
  std::ofstream(run_.drive('J') / "tmpmedia" / "a.!qd") << "x";
  addRow("J1", 1, "J:\\Movie\\动作片\\J1\\1.rmvb");
  addRow("G1", 1, "G:\\Movie\\动作片\\G1\\1.rmvb");  // no folder at all

  const std::pair<char, DriveState> drives[] = {{'D', DriveState::Ready},         {'E', DriveState::NoMovieFolder},
                                                {'F', DriveState::Empty},         {'H', DriveState::Ready},
                                                {'J', DriveState::NoMovieFolder}, {'G', DriveState::Absent}};
  for (const auto& [letter, state] : drives) EXPECT_EQ(movieDriveState(letter), state) << letter;

  MissingSink sink;
  const MissingCheckReport report = checkMissingMovies(sink);
  EXPECT_EQ(report.deleted, 2);
  std::sort(sink.deleted.begin(), sink.deleted.end());
  EXPECT_EQ(sink.deleted,
            (std::vector<std::string>{"D:\\Movie\\动作片\\T\\2.rmvb", "H:\\Movie\\动作片\\H1\\1.rmvb"}));
  // E1, E2, F1, J1 and G1: five rows kept on four drives.
  EXPECT_EQ(report.keptOnAbsentDrive, 5);
  EXPECT_EQ(paths(), (std::vector<std::string>{"D:\\Movie\\动作片\\T\\1.rmvb", "E:\\Movie\\动作片\\E1\\1.rmvb",
                                               "e:/Movie/动作片/E2/1.rmvb", "F:\\Movie\\动作片\\F1\\1.rmvb",
                                               "J:\\Movie\\动作片\\J1\\1.rmvb", "G:\\Movie\\动作片\\G1\\1.rmvb"}));
  // One line per drive, in letter order rather than row order (G's row was added after J's). E's
  // line counts both rows, because the "e:/" path falls on the same drive as "E:\".
  EXPECT_EQ(sink.logs, (std::vector<std::string>{
                           "检测不存在的影片：E 盘没有Movie文件夹（磁盘可能没有挂载），保留该盘的 2 条记录",
                           "检测不存在的影片：F 盘没有任何文件（磁盘可能没有挂载），保留该盘的 1 条记录",
                           "检测不存在的影片：G 盘不存在（磁盘已移除），保留该盘的 1 条记录",
                           "检测不存在的影片：J 盘没有Movie文件夹（磁盘可能没有挂载），保留该盘的 1 条记录",
                       }));
}

// 二三四 is numbered 2–4 and 零一 0–1, and each gets its lowest row set to 1. 整齐 already starts at 1
// and is left out. Every other row keeps its number, so 零一 ends with two rows numbered 1.
TEST_F(LibraryChecksTest, HiddenTitlesGetTheirLowestRowNumberedOne) {
  const std::int64_t two = addRow("二三四", 3, "D:\\a\\3");
  const std::int64_t lowest = addRow("二三四", 2, "D:\\a\\2");
  addRow("二三四", 4, "D:\\a\\4");
  const std::int64_t zero = addRow("零一", 0, "D:\\b\\0");
  const std::int64_t one = addRow("零一", 1, "D:\\b\\1");
  const std::int64_t fine = addRow("整齐", 1, "D:\\c\\1");
  addRow("整齐", 2, "D:\\c\\2");

  HiddenSink sink;
  const HiddenCheckReport report = checkHiddenMovies(sink);
  EXPECT_EQ(report.titles, 3);
  EXPECT_EQ(report.repaired, 2);
  EXPECT_EQ(sink.maximum, 3);
  // One position per title: a range of 3 gives positions 1, 2, 3.
  EXPECT_EQ(sink.positions, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(sink.lines.size(), 2u);
  // The order of the two repairs is not fixed, so the 二三四 line is picked by its title.
  const HiddenSink::Line* first = sink.lines[0].title == "二三四" ? &sink.lines[0] : &sink.lines[1];
  EXPECT_EQ(first->id, lowest);
  EXPECT_EQ(first->no, 2);
  EXPECT_EQ(first->path, "D:\\a\\2");
  EXPECT_EQ(first->result, "已经显示");
  for (const auto& line : sink.lines) EXPECT_NE(line.title, "整齐");
  // The status before the last names the last repaired title, followed by 已经修正显示.
  EXPECT_EQ(sink.statuses.at(sink.statuses.size() - 2), "零一已经修正显示") << "the last repaired title";
  EXPECT_EQ(sink.statuses.front(), "开始检测");
  EXPECT_EQ(sink.statuses.back(), "检测和修正完毕");
  EXPECT_TRUE(sink.messages.empty());

  const auto n = numbers();
  EXPECT_EQ(n.at(lowest), 1);
  EXPECT_EQ(n.at(two), 3);
  EXPECT_EQ(n.at(zero), 1);  // the title now has two rows numbered 1
  EXPECT_EQ(n.at(one), 1);
  EXPECT_EQ(n.at(fine), 1);

  // A second run finds everything in order.
  HiddenSink again;
  EXPECT_EQ(checkHiddenMovies(again).repaired, 0);
  EXPECT_TRUE(again.lines.empty());
  EXPECT_EQ(again.statuses, (std::vector<std::string>{"开始检测", "检测和修正完毕"}));
}

// Names that differ only in letter case: each spelling's lowest row is listed with the
// note, nothing of theirs changes, and a title with one spelling is not named.
TEST_F(LibraryChecksTest, TheHiddenTitleCheckNamesTitlesThatDifferOnlyInLetterCase) {
  // Film, FILM and film are one title to the library's column but three spellings. With 整齐 that
  // makes two titles and one case twin. Each spelling's lowest row is listed, even FILM's, which
  // is numbered 2, and no number changes.
  const std::int64_t film = addRow("Film", 1, "D:\\f\\1");
  addRow("Film", 2, "D:\\f\\2");
  const std::int64_t upper = addRow("FILM", 2, "E:\\F\\2");
  addRow("FILM", 3, "E:\\F\\3");
  const std::int64_t lower = addRow("film", 1, "D:\\g\\1");
  addRow("整齐", 1, "D:\\c\\1");
  const auto before = numbers();
  HiddenSink sink;
  const HiddenCheckReport report = checkHiddenMovies(sink);
  EXPECT_EQ(report.titles, 2);
  EXPECT_EQ(report.caseTwins, 1);
  EXPECT_EQ(report.repaired, 0);
  EXPECT_TRUE(sink.lines.empty());
  ASSERT_EQ(sink.twins.size(), 3u);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> named;
  for (const auto& t : sink.twins) {
    named[t.title] = {t.id, t.no};
    EXPECT_EQ(t.result, kCaseTwinResult);
  }
  EXPECT_EQ(named, (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                       {"FILM", {upper, 2}}, {"Film", {film, 1}}, {"film", {lower, 1}}}));
  EXPECT_EQ(numbers(), before);
  EXPECT_EQ(sink.statuses.back(), "检测和修正完毕");
}

// A connection that counts the statements run through it.
class CountingConnection : public platform::db::Connection {
 public:
  explicit CountingConnection(std::unique_ptr<platform::db::Connection> c) : c_(std::move(c)) {}
  platform::db::Kind kind() const override { return c_->kind(); }
  bool isOpen() const override { return c_->isOpen(); }
  std::unique_ptr<platform::db::RecordSet> query(platform::db::Sql sql, const platform::db::Params& p) override {
    ++queries;
    return c_->query(sql, p);
  }
  std::unique_ptr<platform::db::RecordSet> openTable(std::string_view t) override { return c_->openTable(t); }
  std::int64_t exec(platform::db::Sql sql, const platform::db::Params& p) override { return c_->exec(sql, p); }
  bool beginTransaction() override {
    ++transactions;
    return c_->beginTransaction();
  }
  bool commitTransaction() override { return c_->commitTransaction(); }
  void rollbackTransaction() override { c_->rollbackTransaction(); }
  void close() override { c_->close(); }
  std::string lastError() const override { return c_->lastError(); }
  static inline int queries = 0, transactions = 0;

 private:
  std::unique_ptr<platform::db::Connection> c_;
};

// One read for the whole library, not one per title, and the repairs kept together:
// one that the database refuses drops them all, and the message says so.
TEST_F(LibraryChecksTest, TheHiddenTitleCheckReadsOnceAndRepairsInOneTransaction) {
  // 甲 and 乙 need a repair and 丙 does not. Abc and aBC are one title whose lowest row, aBC's, is
  // already 1. That makes four titles and two repairs.
  const std::int64_t a = addRow("甲", 2, "D:\\a\\2");
  const std::int64_t b = addRow("乙", 3, "D:\\b\\3");
  addRow("丙", 1, "D:\\c\\1");
  addRow("丙", 2, "D:\\c\\2");
  addRow("Abc", 2, "D:\\d\\2");
  const std::int64_t abc = addRow("aBC", 1, "D:\\d\\1");  // the same title to the column
  const LibraryOpener counted = [this]() -> std::unique_ptr<platform::db::Connection> {
    return std::make_unique<CountingConnection>(library());
  };
  {
    auto db = library();
    // Aborts any update of a 乙 row. Because all repairs share one transaction, 甲's repair is
    // dropped along with 乙's.
    ASSERT_GE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE ON movlist WHEN OLD.movName = '乙' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0)
        << db->lastError();
  }
  const auto before = numbers();
  HiddenSink refused;
  EXPECT_EQ(checkHiddenMovies(refused, counted).repaired, 0);
  // Both repair lines are still listed, with an empty result, and the check still ends with its
  // done status.
  EXPECT_EQ(numbers(), before) << "no repair is kept when one fails";
  EXPECT_EQ(refused.messages, std::vector<std::string>{std::string(kHiddenCheckNotStored)});
  ASSERT_EQ(refused.lines.size(), 2u);
  for (const auto& line : refused.lines) EXPECT_EQ(line.result, "") << line.title;
  EXPECT_EQ(refused.statuses.back(), "检测和修正完毕");

  {
    auto db = library();
    ASSERT_GE(db->exec("DROP TRIGGER refuse"), 0);
  }
  // Resets the counters so only the run below is counted, not the refused one above.
  CountingConnection::queries = CountingConnection::transactions = 0;
  HiddenSink sink;
  const HiddenCheckReport report = checkHiddenMovies(sink, counted);
  EXPECT_EQ(report.titles, 4);
  EXPECT_EQ(report.repaired, 2);
  // One query reads the whole library, and one transaction holds both repairs.
  EXPECT_EQ(CountingConnection::queries, 1);
  EXPECT_EQ(CountingConnection::transactions, 1);
  const auto n = numbers();
  EXPECT_EQ(n.at(a), 1);
  EXPECT_EQ(n.at(b), 1);
  EXPECT_EQ(n.at(abc), 1);
  for (const auto& line : sink.lines) EXPECT_EQ(line.result, "已经显示") << line.title;
  EXPECT_TRUE(sink.messages.empty());
}

// With no rows, each check shows only its start and done statuses and reports nothing examined.
TEST_F(LibraryChecksTest, AnEmptyLibraryEndsBothChecksAtOnce) {
  MissingSink missing;
  EXPECT_EQ(checkMissingMovies(missing).examined, 0);
  EXPECT_EQ(missing.statuses, (std::vector<std::string>{"开始检测... ", "检测完毕 "}));
  HiddenSink hidden;
  EXPECT_EQ(checkHiddenMovies(hidden).titles, 0);
  EXPECT_EQ(hidden.statuses, (std::vector<std::string>{"开始检测", "检测和修正完毕"}));
}

// A row that either check would change if it ran: its file is missing and its lowest number is 2.
TEST_F(LibraryChecksTest, AFailedOpenChangesNothing) {
  addRow("T", 2, "D:\\Movie\\gone.rmvb");
  const auto before = numbers();
  // The program's own open of a missing Access file, and an opener that fails.
  fs::rename(run_.file("film/movie.dat"), run_.file("film/away.dat"));
  // LibraryOpener{} takes the program's own open of film/movie.dat, which has been renamed away;
  // noLibrary yields nothing. Both must give opened == false.
  for (const LibraryOpener& open : {LibraryOpener{}, LibraryOpener(&noLibrary)}) {
    MissingSink missing;
    const MissingCheckReport m = checkMissingMovies(missing, open);
    EXPECT_FALSE(m.opened);
    EXPECT_TRUE(missing.deleted.empty());
    EXPECT_EQ(missing.statuses, (std::vector<std::string>{"开始检测... ", "检测完毕 "}));
    HiddenSink hidden;
    EXPECT_FALSE(checkHiddenMovies(hidden, open).opened);
    EXPECT_EQ(hidden.messages, std::vector<std::string>{"没连上数据库"});
    EXPECT_EQ(hidden.statuses, (std::vector<std::string>{"开始检测", "检测和修正完毕"}));
  }
  // Neither check created a new film/movie.dat in place of the renamed one.
  EXPECT_FALSE(fs::exists(run_.file("film/movie.dat")));
  fs::rename(run_.file("film/away.dat"), run_.file("film/movie.dat"));
  EXPECT_EQ(numbers(), before);
}

// A library with a zeroed page in the middle of the b-tree a check reads: the check
// changes nothing (the rows read before the page are not the library), says that the
// library is damaged and how to get it back, and writes a log line.
TEST_F(LibraryChecksTest, ADamagedLibraryIsNeitherCheckedNorRepaired) {
  // D holds a file, so every row below would count as missing if it were read.
  file("D:\\Movie\\动作片\\T\\here.rmvb");  // the drive holds files: missing ones count
  // 3000 rows, each the only row of its title, numbered 2 and with a missing file. A check that
  // read them would delete or renumber every one.
  constexpr int kRows = 3000;
  {
    auto db = library();
    platform::db::Transaction fill(*db);
    for (int i = 0; i < kRows; ++i)
      ASSERT_EQ(db->exec("INSERT INTO movlist (movName, movNo, filePath) VALUES (?, 2, ?)",
                         {"T" + std::to_string(i), "D:\\Movie\\动作片\\T\\" + std::to_string(i) + ".rmvb"}),
                1);
    ASSERT_TRUE(fill.commit());
  }
  const fs::path file = run_.file("film/movie.dat"), whole = run_.file("film/whole.copy");
  // The whole copy lets each case start again from the undamaged file.
  fs::copy_file(file, whole);
  const auto before = numbers();

  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  // The missing-file check reads its rows from the path index alone: a zeroed page of the
  // table or of another index is found all the same, before the first delete.
  const struct {
    const char* check;
    const char* btree;  // the one its read walks, or another that it does not
  } cases[] = {{"missing files", "movlist_filePath"},
               {"missing files", "movlist"},
               {"missing files", "movlist_movName_fileName"},
               {"hidden titles", "movlist_movName_fileName"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " " + c.btree);
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    ASSERT_NE(platform::testing::zeroPageInTheMiddleOf(file, "", c.btree), 0u);
    const std::string spoilt = bytes(file);
    // The missing-file case runs for each b-tree, and the hidden-title case for the name index
    // only.
    if (c.check == std::string("missing files")) {
      MissingSink sink;
      const MissingCheckReport report = checkMissingMovies(sink);
      EXPECT_TRUE(report.readFailed);
      EXPECT_EQ(report.deleted, 0);
      EXPECT_TRUE(sink.deleted.empty());
      EXPECT_EQ(sink.statuses.back(), kCheckLibraryDamaged);
      EXPECT_EQ(std::count_if(sink.statuses.begin(), sink.statuses.end(),
                              [](const std::string& t) { return t.rfind("已经删除", 0) == 0; }),
                0);
      ASSERT_EQ(sink.logs.size(), 1u);
      // The log line carries the database's own error text, which includes "malformed".
      EXPECT_NE(sink.logs[0].find("malformed"), std::string::npos) << sink.logs[0];
    } else {
      HiddenSink sink;
      const HiddenCheckReport report = checkHiddenMovies(sink);
      EXPECT_TRUE(report.readFailed);
      EXPECT_EQ(report.repaired, 0);
      EXPECT_TRUE(sink.lines.empty());
      EXPECT_EQ(sink.messages, std::vector<std::string>{std::string(kCheckLibraryDamaged)});
      EXPECT_EQ(sink.statuses.back(), kCheckLibraryDamaged);
    }
    // Neither check writes the damaged file.
    EXPECT_EQ(bytes(file), spoilt) << "the damaged file is not written";
    // A read with NOT INDEXED walks the table b-tree, so it cannot vouch for the rows when that is
    // the zeroed one.
    if (c.btree == std::string("movlist")) continue;  // its rows do not read whole
    fs::copy_file(file, run_.file("film/damaged.copy"), fs::copy_options::overwrite_existing);
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    // What the damaged file held of the rows stays as it was.
    auto damaged = platform::db::openFileDatabase(run_.file("film/damaged.copy"), "");
    ASSERT_TRUE(damaged);
    std::map<std::int64_t, std::int64_t> left;
    // Reads the rows from the table b-tree of the damaged copy. Every MovId and movNo must equal
    // the ones from before the damage, so no row was deleted or renumbered.
    for (auto rs = damaged->query("SELECT MovId, movNo FROM movlist NOT INDEXED"); rs && !rs->eof(); rs->next())
      left[rs->integer(0)] = rs->integer(1);
    EXPECT_EQ(left, before);
  }
}

// The first delete that fails ends the check: the rows before it are deleted and listed,
// the rows after it are not tried, and only the deleted ones are shown as deleted.
TEST_F(LibraryChecksTest, TheFirstFailedDeleteEndsTheMissingFileCheck) {
  // D holds a file, so all five T rows are missing. The trigger below refuses the delete of row 3:
  // rows 1 and 2 go, row 3 fails, and rows 4 and 5 are never tried.
  file("D:\\Movie\\动作片\\T\\here.rmvb");
  for (int i = 1; i <= 5; ++i) addRow("T", i, "D:\\Movie\\动作片\\T\\" + std::to_string(i) + ".rmvb");
  {
    auto db = library();
    ASSERT_GE(db->exec("CREATE TRIGGER refuse BEFORE DELETE ON movlist WHEN OLD.filePath LIKE '%3.rmvb' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0);
  }
  MissingSink sink;
  const MissingCheckReport report = checkMissingMovies(sink);
  EXPECT_TRUE(report.deleteFailed);
  EXPECT_EQ(report.deleted, 2);
  EXPECT_EQ(sink.deleted, (std::vector<std::string>{"D:\\Movie\\动作片\\T\\1.rmvb", "D:\\Movie\\动作片\\T\\2.rmvb"}));
  EXPECT_EQ(std::count_if(sink.statuses.begin(), sink.statuses.end(),
                          [](const std::string& t) { return t.rfind("已经删除", 0) == 0; }),
            2);
  // The file is whole, so the check ends with kMissingCheckStopped, not the Damaged one.
  EXPECT_EQ(sink.statuses.back(), kMissingCheckStopped);
  ASSERT_EQ(sink.logs.size(), 1u);
  // The log line carries the trigger's abort text.
  EXPECT_NE(sink.logs[0].find("refused"), std::string::npos) << sink.logs[0];
  EXPECT_EQ(paths(), (std::vector<std::string>{"D:\\Movie\\动作片\\T\\3.rmvb", "D:\\Movie\\动作片\\T\\4.rmvb",
                                               "D:\\Movie\\动作片\\T\\5.rmvb"}));
}

// Imported files, one of which goes from the disk: the check drops its row, the title
// is hidden until the second check numbers its remaining row 1.
TEST_F(LibraryChecksTest, ImportThenBothRepairs) {
  // Builds a one-second test video with ffmpeg, which must be on the path, and copies it in as
  // episodes 1 and 2 of one title on drive D.
  const fs::path movie = run_.path() / "m.mp4";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=5 "
                          "-t 1 -c:v mpeg4 -f mp4 '" + movie.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"第1集.rmvb", "第2集.rmvb"}) {
    fs::create_directories(native("D:\\Movie\\动作片\\夜航"));
    fs::copy_file(movie, native("D:\\Movie\\动作片\\夜航\\") / platform::u8path(name));
  }
  intake::ImportOptions options;
  options.drives = "D";
  options.typesText = "rmvb";
  NullImportSink importSink;
  // Only rmvb files on D are imported: both copies.
  ASSERT_EQ(intake::importLocalFiles(options, importSink).imported, 2);

  // With episode 1's file gone, the missing check drops its row. The title's remaining row is
  // numbered 2 and is hidden until the second check lists it and sets it to 1.
  fs::remove(native("D:\\Movie\\动作片\\夜航\\第1集.rmvb"));
  MissingSink missing;
  EXPECT_EQ(checkMissingMovies(missing).deleted, 1);
  EXPECT_EQ(missing.deleted, std::vector<std::string>{"D:\\Movie\\动作片\\夜航\\第1集.rmvb"});

  HiddenSink hidden;
  EXPECT_EQ(checkHiddenMovies(hidden).repaired, 1);
  ASSERT_EQ(hidden.lines.size(), 1u);
  EXPECT_EQ(hidden.lines[0].no, 2);
  EXPECT_EQ(hidden.lines[0].path, "D:\\Movie\\动作片\\夜航\\第2集.rmvb");
  const auto n = numbers();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n.begin()->second, 1);
}

}  // namespace

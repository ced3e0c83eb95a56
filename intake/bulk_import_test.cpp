/*
 * Tests the bulk import that walks drive folders for files of the given types and stores new ones
 * as rows of the movlist table in the library database. The fixture makes files at drive-letter
 * paths through platform::nativePath, in a run directory set up with drives "DE", and fixes the
 * clock. RecordingSink keeps every call the import makes on its sink, and helpers read rows back
 * from the library. Each test calls importLocalFiles, directly or through run(), and checks the
 * report counts, the sink's statuses, listing, progress and results, the stored rows and posters,
 * and the end state: ruku.ini removed and importState back at idle. Some tests replace the listing
 * command or the library opener through ImportOptions hooks.
 */
#include "intake/bulk_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"
#include "config/sorting.h"

namespace fs = std::filesystem;
using namespace intake;

namespace {

// Everything the import shows, in order.
class RecordingSink : public ImportSink {
 public:
  void status(const std::string& text) override { statuses.push_back(text); }
  void message(const std::string& text) override { messages.push_back(text); }
  void clearResults() override { results.clear(); }
  void showListing(const std::vector<std::vector<std::string>>& rows) override { listing = rows; }
  void progressRange(int maximum) override { this->maximum = maximum; }
  // The position is pushed before onProgress runs, so a hook that asks for a stop finds the
  // position of the file at hand already recorded.
  void progress(int position) override {
    positions.push_back(position);
    if (onProgress) onProgress();
  }
  void addResult(const std::string& title, const std::string& path, const std::string& result) override {
    results.push_back({title, path, result});
    if (onResult) onResult();
  }
  std::vector<std::string> statuses, messages;
  std::vector<std::vector<std::string>> listing, results;
  std::vector<int> positions;
  // Starts at -1 so a test can tell a run that never called progressRange from one that set a
  // range.
  int maximum = -1;
  // Empty hooks are skipped; a test sets them to act in the middle of a run, as the stop test does
  // from onProgress.
  std::function<void()> onResult, onProgress;
};

// filePath is left out because rowsByPath uses it as the map key. rows["..."] on a path that was
// never stored inserts a default Row, so movTJ and movTvb starting at -1 make an expected 0 fail
// instead of passing by accident.
struct Row {
  std::int64_t movNo = 0, movType = 0, movSY = 0, movWhere = 0, movTJ = -1, movTvb = -1, movServer = 0;
  std::string movName, movTime, movJJ, movZY, movJpg, fileName, fileType, movpinyin, movqxd, updateTime;
};

class BulkImportTest : public ::testing::Test {
 protected:
  // The test movie, made by ffmpeg on first use in this process.
  static const fs::path& sourceMovie() {
    // Built once per process; the process id in the name keeps test processes running side by side
    // apart. EXPECT_EQ is used because gtest's ASSERT_* macros only work in functions returning
    // void. movie_ is set even when ffmpeg fails, so later calls do not run the command again.
    if (movie_.empty()) {
      const fs::path made = fs::temp_directory_path() / ("bulk-import-movie-" + std::to_string(::getpid()) + ".mp4");
      const std::string cmd =
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=5 -t 1 "
          "-c:v mpeg4 -f mp4 '" + made.string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
      movie_ = made;
    }
    return movie_;
  }
  // Runs once after the suite's last test, so every test shares one generated movie.
  static void TearDownTestSuite() {
    if (!movie_.empty()) fs::remove(movie_);
  }
  // gtest builds a new fixture, and so a new run directory, for each test, so the setting is
  // written again before each one.
  void SetUp() override { writeSetting(keys::ACC或SQL, "ACCESS"); }

  // Turns a path such as "D:\\Movie\\a.rmvb" into the file-system path the import reads for it.
  fs::path native(std::string_view systemPath) { return *platform::nativePath(systemPath); }
  // A copy of the test movie at a path of the system's form.
  void movie(std::string_view systemPath) {
    fs::create_directories(native(systemPath).parent_path());
    // copy_file throws if the target exists, so each system path can receive the movie once per
    // test.
    fs::copy_file(sourceMovie(), native(systemPath));
  }
  void textFile(std::string_view systemPath, std::string_view text = "x") {
    fs::create_directories(native(systemPath).parent_path());
    // The default text "x" makes a non-empty file; the import skips empty files, as the link test
    // shows, so callers pass "" only to get that skip.
    std::ofstream(native(systemPath), std::ios::binary) << text;
  }
  std::unique_ptr<platform::db::Connection> library() {
    // Opens a new connection on each call, so the helpers below never hold the database while an
    // import runs.
    return platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
  }
  std::int64_t typeId(const std::string& name) {
    auto db = library();
    auto rs = db->query("SELECT movtype FROM movtype WHERE typename = ?", {name});
    // -1 when the query fails or no movtype row has this name.
    return rs && !rs->eof() ? rs->integer(0) : -1;
  }
  std::int64_t rowCount() {
    auto db = library();
    auto rs = db->query("SELECT COUNT(*) FROM movlist");
    return rs->integer(0);
  }
  std::map<std::string, Row> rowsByPath() {
    std::map<std::string, Row> rows;
    auto db = library();
    auto rs = db->query(
        "SELECT filePath, movName, movNo, movTime, movType, movJJ, movZY, movJpg, movSY, movWhere, movTJ, movTvb, "
        "movServer, fileName, fileType, movpinyin, movqxd, updateTime FROM movlist");
    for (; rs && !rs->eof(); rs->next()) {
      Row r;
      r.movName = rs->text(1);
      r.movNo = rs->integer(2);
      r.movTime = rs->text(3);
      r.movType = rs->integer(4);
      r.movJJ = rs->text(5);
      r.movZY = rs->text(6);
      r.movJpg = rs->text(7);
      r.movSY = rs->integer(8);
      r.movWhere = rs->integer(9);
      r.movTJ = rs->integer(10);
      r.movTvb = rs->integer(11);
      r.movServer = rs->integer(12);
      r.fileName = rs->text(13);
      r.fileType = rs->text(14);
      r.movpinyin = rs->text(15);
      r.movqxd = rs->text(16);
      r.updateTime = rs->text(17);
      rows[rs->text(0)] = r;
    }
    return rows;
  }
  // The 2010 update time lies before the fake clock's 2011, so a test can tell rows the run leaves
  // alone from rows it writes.
  void addRow(const std::string& title, const std::string& path, std::int64_t no = 1) {
    MovieRecord r;
    r.movName = title;
    r.movNo = no;
    r.filePath = path;
    r.updateTime = "2010-1-1 1:00:00";
    r.TJdateTime = r.updateTime;
    ASSERT_TRUE(insertMovieRow(*library(), r));
  }
  ImportReport run(std::string drives, std::string types) {
    ImportOptions o;
    o.drives = std::move(drives);
    o.typesText = std::move(types);
    // An empty stop token: these runs end on their own or through importState.
    return importLocalFiles(o, sink_, {});
  }

  static inline fs::path movie_;
  platform::testing::TempRunDirectory run_{{.drives = "DE"}};
  platform::FakeClock clock_{{2011, 9, 8, 7, 5, 30, 4}};
  // Installs clock_ for the fixture's lifetime; declared after clock_, so it is built after the
  // clock and destroyed before it.
  platform::ScopedClock scoped_{clock_};
  // Tests reset it with sink_ = {} before another run in the same test, so every expectation
  // covers one run.
  RecordingSink sink_;
};

TEST(ImportTypes, BlanksGoAndABarAtEitherEndIsRefused) {
  struct Case {
    const char* text;
    const char* types;
    std::string_view error;
  } cases[] = {
      {"|rmvb", "|rmvb", kTypesLeadingBar},  {"rmvb|", "rmvb|", kTypesTrailingBar},
      {" | ", "|", kTypesLeadingBar},        {"rm　vb | rm", "rmvb|rm", {}},
      {"rmvb", "rmvb", {}},                  {"", "", {}},
  };
  // Blanks, the ideographic space among them, are removed before the bar check, so " | " becomes
  // "|" and is refused as a leading bar; "" stays "" with no error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(importTypes(c.text), c.types);
    EXPECT_EQ(importTypesError(importTypes(c.text)), c.error);
  }
}

TEST(ImportTypes, CategoryFoldersNameTheirType) {
  const std::pair<const char*, const char*> cases[] = {
      {"音乐MV", "MTV"},       {"大陆剧", "连续剧"}, {"欧美剧", "连续剧"}, {"港台剧", "连续剧"},
      {"日韩剧", "连续剧"},    {"动作片", "动作片"}, {"MV", "MV"}};
  // Names without a mapping, such as 动作片 and MV, come back as given.
  for (const auto& [folder, type] : cases) EXPECT_EQ(importTypeName(folder), type) << folder;
}

TEST_F(BulkImportTest, ABadTypesTextListsNothingAndEnds) {
  textFile("D:\\Movie\\动作片\\夜航\\a.rmvb");
  for (const auto& [types, message] : {std::pair{"|rmvb", kTypesLeadingBar}, std::pair{"rmvb|", kTypesTrailingBar}}) {
    SCOPED_TRACE(types);
    // Reset on each pass, so the single expected message belongs to that pass's run.
    sink_ = {};
    const ImportReport report = run("D", types);
    EXPECT_EQ(sink_.messages, std::vector<std::string>{std::string(message)});
    EXPECT_TRUE(report.commands.empty());
    EXPECT_EQ(sink_.statuses.back(), importDoneText(0));
    EXPECT_EQ(importState().load(), kImportIdle);
  }
  // Neither refused run stored a row, even though a matching file exists.
  EXPECT_EQ(rowCount(), 0);
}

TEST_F(BulkImportTest, OneListingPerDriveAndTypeAppendingToOneFile) {
  ImportOptions o;
  o.drives = "DE";
  o.typesText = "rmvb|rm";
  std::vector<std::string> seen;
  // Stands in for running the command: each call appends one fake line to the file it is given, so
  // the count check proves the n-th command finds the n-1 lines of the earlier ones still there.
  o.runListing = [&](char letter, const std::string& type, const std::string& command, const fs::path& file) {
    seen.push_back(command);
    EXPECT_EQ(file, run_.file("ruku.ini"));
    // The file holds what the earlier commands appended.
    std::ifstream in(file, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), static_cast<long>(seen.size() - 1));
    std::ofstream(file, std::ios::binary | std::ios::app) << letter << ":\\x" << type << "\r\n";
  };
  // A null library, so the run stores nothing and only the listing is under test.
  o.openLibrary = [] { return std::unique_ptr<platform::db::Connection>(); };
  const ImportReport report = importLocalFiles(o, sink_, {});
  const std::string dir = platform::pathText(run_.path());
  // Drives form the outer loop and types the inner one, each in the order given; output always
  // goes to ruku.ini in the run directory.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "cmd.exe /c dir /b/s/o:n D:\\Movie\\*.rmvb>>" + dir + "\\ruku.ini",
                      "cmd.exe /c dir /b/s/o:n D:\\Movie\\*.rm>>" + dir + "\\ruku.ini",
                      "cmd.exe /c dir /b/s/o:n E:\\Movie\\*.rmvb>>" + dir + "\\ruku.ini",
                      "cmd.exe /c dir /b/s/o:n E:\\Movie\\*.rm>>" + dir + "\\ruku.ini"}));
  EXPECT_EQ(report.commands, seen);
  EXPECT_EQ(sink_.statuses[1], "正在统计类型：[D:\\Movie\\][rm] 请稍后...");
  // The listing is split after the drive letter; the file is gone at the end.
  ASSERT_EQ(sink_.listing.size(), 4u);
  std::vector<std::string> rests, letters;
  for (const auto& row : sink_.listing) {
    letters.push_back(row[0]);
    rests.push_back(row[1]);
  }
  // Sorting by the text after the letter interleaves D and E rows, so ":\\xrm" rows come first;
  // letters are sorted before the compare because the test fixes no order among equal texts.
  EXPECT_EQ(rests, (std::vector<std::string>{":\\xrm", ":\\xrm", ":\\xrmvb", ":\\xrmvb"}));
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, (std::vector<std::string>{"D", "D", "E", "E"}));
  EXPECT_FALSE(fs::exists(run_.file("ruku.ini")));
}

TEST_F(BulkImportTest, TheListingFindsFilesOfTheTypesOnlyInsideTheDrive) {
  textFile("D:\\Movie\\动作片\\B\\b.rmvb");
  textFile("D:\\Movie\\动作片\\A\\a.RMVB");
  textFile("D:\\Movie\\动作片\\A\\a.rmvb.txt");
  textFile("D:\\Movie\\动作片\\A\\a.rm");
  textFile("D:\\Movie\\top.rmvb");
  textFile("D:\\Other\\o.rmvb");
  fs::create_directories(run_.file("outside"));
  std::ofstream(run_.file("outside/x.rmvb")) << "x";
  fs::create_directory_symlink(run_.file("outside"), native("D:\\Movie\\link"));
  // The match ignores case (a.RMVB), needs the whole extension (a.rmvb.txt stays out), takes any
  // depth under Movie, leaves out D:\Other, and does not follow the link out of the drive. A
  // lower-case letter works.
  EXPECT_EQ(listMovieFiles('d', kImportFolderCaption, "rmvb"),
            (std::vector<std::string>{"D:\\Movie\\top.rmvb", "D:\\Movie\\动作片\\A\\a.RMVB",
                                      "D:\\Movie\\动作片\\B\\b.rmvb"}));
  // "r?" matches rm but not rmvb.
  EXPECT_EQ(listMovieFiles('D', kImportFolderCaption, "r?"), std::vector<std::string>{"D:\\Movie\\动作片\\A\\a.rm"});
  // Types holding a path step or separator find nothing.
  for (const char* type : {"../x", "a\\b"}) EXPECT_TRUE(listMovieFiles('D', kImportFolderCaption, type).empty());
  for (char letter : {'.', '/', '1'}) EXPECT_TRUE(listMovieFiles(letter, kImportFolderCaption, "rmvb").empty());
  // A caption that climbs out of the drive finds nothing.
  EXPECT_TRUE(listMovieFiles('D', ":\\..\\..\\outside\\", "rmvb").empty());
  // F is not one of the run directory's drives.
  EXPECT_TRUE(listMovieFiles('F', kImportFolderCaption, "rmvb").empty());
}

TEST_F(BulkImportTest, NewFilesBecomeRowsAndTheOthersAreSkipped) {
  // The server id becomes each new row's movServer, 4 here.
  writeSetting(keys::服务器ID号, "4");
  fs::create_directories(run_.file("网站目录"));
  // 无图.jpg is copied as the poster of a title that has none of its own.
  std::ofstream(run_.file("无图.jpg"), std::ios::binary) << "placeholder";
  // A series title with an info file and its own poster, two episodes.
  movie("D:\\Movie\\港台剧\\夜航\\第1集.rmvb");
  movie("D:\\Movie\\港台剧\\夜航\\第2集.rmvb");
  ASSERT_TRUE(platform::writeProfileString(native("D:\\Movie\\港台剧\\夜航\\b.ini"), "MovInfo", "简介", "一架'夜航'班机"));
  ASSERT_TRUE(platform::writeProfileString(native("D:\\Movie\\港台剧\\夜航\\b.ini"), "MovInfo", "主演", "张三'"));
  ASSERT_TRUE(platform::writeProfileString(native("D:\\Movie\\港台剧\\夜航\\b.ini"), "MovInfo", "上映", "1998年"));
  ASSERT_TRUE(platform::writeProfileString(native("D:\\Movie\\港台剧\\夜航\\b.ini"), "MovInfo", "地区", "港台"));
  // z.ini names another region; the row's movWhere comes from b.ini.
  ASSERT_TRUE(platform::writeProfileString(native("D:\\Movie\\港台剧\\夜航\\z.ini"), "MovInfo", "地区", "欧美"));
  textFile("D:\\Movie\\港台剧\\夜航\\poster.jpg", "own poster");
  // A music title on E (type rm) without info file or poster; a file that is no movie.
  textFile("E:\\Movie\\音乐MV\\歌\\a.rm", "not a movie");
  // A folder without a movType row.
  textFile("D:\\Movie\\无此类\\X\\x.rmvb");
  // Other depths, another type, and a file the library holds already.
  textFile("D:\\Movie\\top.rmvb");
  // With the shallower top.rmvb this is one of the two otherShape files: only a file directly
  // inside Movie\type\title is taken.
  textFile("D:\\Movie\\动作片\\T\\deep\\d.rmvb");
  textFile("D:\\Movie\\动作片\\T\\t.avi");
  textFile("D:\\Movie\\动作片\\T\\held.rmvb");
  addRow("T", "D:\\Movie\\动作片\\T\\held.rmvb");

  const ImportReport report = run("DE", "rmvb | rm");
  EXPECT_TRUE(report.libraryOpened);
  // 6 rmvb files on D plus a.rm on E give 7; t.avi is not listed. The 4 imported are both
  // episodes, a.rm and x.rmvb.
  EXPECT_EQ(report.listed, 7);
  EXPECT_EQ(report.imported, 4);
  EXPECT_EQ(report.alreadyHeld, 1);
  EXPECT_EQ(report.otherShape, 2);
  EXPECT_TRUE(sink_.messages.empty());

  // The listing is shown sorted after the drive letter, the walk follows it.
  ASSERT_EQ(sink_.listing.size(), 7u);
  for (std::size_t i = 1; i < sink_.listing.size(); ++i) EXPECT_LE(compareListTexts(sink_.listing[i - 1][1], sink_.listing[i][1], true), 0);
  EXPECT_EQ(sink_.maximum, 7);
  // One progress step for each listed file, skipped files included.
  EXPECT_EQ(sink_.positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  const auto& s = sink_.statuses;
  // A held file is shown as its path in brackets.
  EXPECT_NE(std::find(s.begin(), s.end(), "[D:\\Movie\\动作片\\T\\held.rmvb]"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "正在入库：D:\\Movie\\港台剧\\夜航\\第2集.rmvb"), s.end());
  EXPECT_EQ(s.back(), importDoneText(4));
  ASSERT_EQ(sink_.results.size(), 4u);
  for (const auto& r : sink_.results) EXPECT_EQ(r[2], "OK") << r[1];

  auto rows = rowsByPath();
  ASSERT_EQ(rows.size(), 5u);
  const Row& first = rows["D:\\Movie\\港台剧\\夜航\\第1集.rmvb"];
  const Row& second = rows["D:\\Movie\\港台剧\\夜航\\第2集.rmvb"];
  const Row& music = rows["E:\\Movie\\音乐MV\\歌\\a.rm"];
  const Row& unknown = rows["D:\\Movie\\无此类\\X\\x.rmvb"];
  EXPECT_EQ(first.movName, "夜航");
  EXPECT_EQ(first.movNo, 1);
  EXPECT_EQ(second.movNo, 2);
  EXPECT_EQ(first.movJpg, "夜航.jpg");
  // The test expects only the first episode of a title to carry the poster name.
  EXPECT_EQ(second.movJpg, "");
  EXPECT_EQ(first.movType, typeId("连续剧"));
  EXPECT_EQ(music.movType, typeId("MTV"));
  EXPECT_EQ(unknown.movType, 15);
  // The folder's first info file, apostrophes taken out; the year from its first four characters.
  EXPECT_EQ(first.movJJ, "一架夜航班机");
  EXPECT_EQ(first.movZY, "张三");
  EXPECT_EQ(first.movSY, 1998);
  EXPECT_EQ(first.movWhere, 2);
  EXPECT_EQ(music.movJJ, "简介未填写");
  EXPECT_EQ(music.movZY, "主演未填写");
  // Without an info file the year is the fake clock's year.
  EXPECT_EQ(music.movSY, 2011);
  EXPECT_EQ(music.movWhere, 5);
  // Media values from the real file; the defaults for a file MediaInfo cannot open.
  EXPECT_EQ(first.movqxd, "cq");
  EXPECT_NE(first.movTime, "00:00:00");
  // MediaInfo may open a file that is no movie; it then has the import's own default.
  EXPECT_EQ(music.movTime, "00:00:00");
  EXPECT_EQ(music.movqxd, "gq");
  EXPECT_EQ(first.fileName, "第1集");
  EXPECT_EQ(first.fileType, "rmvb");
  EXPECT_EQ(first.movTJ, 0);
  EXPECT_EQ(first.movTvb, 0);
  EXPECT_EQ(first.movServer, 4);
  EXPECT_EQ(first.movpinyin, "yh");
  // The fake clock's moment, with month, day and hour unpadded but minutes and seconds in two
  // digits.
  EXPECT_EQ(first.updateTime, "2011-9-8 7:05:30");
  // The held row is untouched.
  EXPECT_EQ(rows["D:\\Movie\\动作片\\T\\held.rmvb"].updateTime, "2010-1-1 1:00:00");

  // Posters: the title's own, else the placeholder.
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(read(run_.file("网站目录/movjpg/夜航.jpg")), "own poster");
  EXPECT_EQ(read(run_.file("网站目录/movjpg/歌.jpg")), "placeholder");
  EXPECT_FALSE(fs::exists(run_.file("ruku.ini")));
  EXPECT_EQ(importState().load(), kImportIdle);

  // A second run finds everything held.
  sink_ = {};
  // Blanks differ from the first run's text but give the same types.
  const ImportReport again = run("DE", "rmvb|rm");
  EXPECT_EQ(again.imported, 0);
  // The four new rows and the earlier one are all held, and no row is added twice.
  EXPECT_EQ(again.alreadyHeld, 5);
  EXPECT_EQ(rowCount(), 5);
}

TEST_F(BulkImportTest, LinksEmptyFilesAndNamesThatAreNoUtf8AreNotRecorded) {
  struct Case {
    const char* what;
    std::function<void()> make;
    // One bad folder holding two files still gives one line and a skipped count of 1.
    const char* line;  // logged once; nullptr: nothing logged
  } cases[] = {
      {"a link to a file",
       [&] {
         fs::create_directories(native("D:\\Movie\\动作片\\link"));
         // The link points outside the drive; it is skipped without a line in the log.
         fs::create_symlink("/etc/hostname", native("D:\\Movie\\动作片\\link\\l.rmvb"));
       },
       nullptr},
      {"an empty file", [&] { textFile("D:\\Movie\\动作片\\zero\\zero.rmvb", ""); },
       "入库跳过是空文件: D:\\Movie\\动作片\\zero\\zero.rmvb"},
      {"a folder whose name is no UTF-8",
       [&] {
         // Bytes that are no UTF-8 show percent-escaped in the logged path, and the valid rest
         // stays as it is.
         const fs::path bad = native("D:\\Movie\\动作片") / std::string("\xFF\xE7\x89\x87");
         fs::create_directories(bad);
         std::ofstream(bad / "a.rmvb") << "x";
         std::ofstream(bad / "b.rm") << "x";
       },
       "入库跳过名称不是 UTF-8 的文件夹: D:\\Movie\\动作片\\%FF片"},
      {"a file whose name is no UTF-8",
       [&] {
         fs::create_directories(native("D:\\Movie\\动作片\\坏名"));
         std::ofstream(native("D:\\Movie\\动作片\\坏名") / std::string("\xC0\xAF.rmvb")) << "x";
       },
       "入库跳过名称不是 UTF-8 的文件: D:\\Movie\\动作片\\坏名\\%C0%AF.rmvb"},
  };
  fs::create_directories(run_.file("网站目录"));
  std::ofstream(run_.file("无图.jpg"), std::ios::binary) << "placeholder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty Movie folder, no posters and no rows, plus one good file that
    // must always be stored.
    fs::remove_all(native("D:\\Movie"));
    fs::remove_all(run_.file("网站目录/movjpg"));
    library()->exec("DELETE FROM movlist");
    textFile("D:\\Movie\\动作片\\好\\a.rmvb");
    c.make();
    sink_ = {};

    ::testing::internal::CaptureStderr();
    const ImportReport report = run("D", "rmvb|rm");
    const std::string lines = ::testing::internal::GetCapturedStderr();

    auto rows = rowsByPath();
    EXPECT_EQ(rows.size(), 1u) << (rows.empty() ? "" : rows.rbegin()->first);
    EXPECT_EQ(rows.count("D:\\Movie\\动作片\\好\\a.rmvb"), 1u);
    EXPECT_EQ(report.imported, 1);
    std::set<std::string> posters;
    // The poster folder must hold only the good title's poster: no skipped entry leaves one
    // behind.
    for (const auto& e : fs::directory_iterator(run_.file("网站目录/movjpg"))) posters.insert(e.path().filename().string());
    EXPECT_EQ(posters, std::set<std::string>{"好.jpg"});
    if (c.line) {
      EXPECT_EQ(lines, "vodmanager: " + std::string(c.line) + "\n");
      EXPECT_EQ(report.skipped, 1);
    } else {
      EXPECT_EQ(lines, "");
    }
  }
}

TEST_F(BulkImportTest, AFileMediaInfoOpensButCannotReadGetsTheImportsDefaults) {
  // A picture under a movie's name: MediaInfo reads it, but it has no duration.
  const fs::path picture = native("D:\\Movie\\动作片\\图\\a.rmvb");
  fs::create_directories(picture.parent_path());
  // The PNG picture is written under an .rmvb name.
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=size=64x64 "
                          "-frames:v 1 -f image2 -c:v png '" + picture.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(run("D", "rmvb").imported, 1);
  const Row r = rowsByPath()["D:\\Movie\\动作片\\图\\a.rmvb"];
  EXPECT_EQ(r.movTime, "00:00:00");
}

TEST_F(BulkImportTest, ThePathIsStoredAsItStandsOnDisk) {
  movie("D:\\Movie\\动作片\\Tom's ボ\\a.rmvb");
  textFile("D:\\Movie\\动作片\\Ann's\\b.rmvb");
  // An earlier import stored this one under its normalised path.
  addRow("Anns", "D:\\Movie\\动作片\\Anns\\b.rmvb");
  // Ann's b.rmvb counts as held because its normalised path matches the earlier row.
  const ImportReport report = run("D", "rmvb");
  EXPECT_EQ(report.imported, 1);
  EXPECT_EQ(report.alreadyHeld, 1);
  auto rows = rowsByPath();
  ASSERT_EQ(rows.count("D:\\Movie\\动作片\\Tom's ボ\\a.rmvb"), 1u);
  EXPECT_EQ(rows["D:\\Movie\\动作片\\Tom's ボ\\a.rmvb"].movName, "Tom's ボ");
  EXPECT_EQ(rows["D:\\Movie\\动作片\\Tom's ボ\\a.rmvb"].movqxd, "cq");
  // The apostrophe is dropped and the rest of the name is changed, but stored rows keep the path
  // as it stands.
  EXPECT_EQ(normalisedImportPath("D:\\M\\Tom's ボ\\a"), "D:\\M\\Toms RB\\a");
}

// Two folders that show as the same "café", one composed and one not: one title, NFC.
TEST_F(BulkImportTest, TitleFoldersOfOneNameInEitherFormAreOneComposedTitle) {
  textFile("D:\\Movie\\动作片\\caf\u00e9\\a.rmvb");
  textFile("D:\\Movie\\动作片\\cafe\u0301\\b.rmvb");
  // Both files are stored; the two folders are one title, numbered 1 and 2 in either order.
  EXPECT_EQ(run("D", "rmvb").imported, 2);
  auto rows = rowsByPath();
  ASSERT_EQ(rows.size(), 2u);
  const Row a = rows["D:\\Movie\\动作片\\caf\u00e9\\a.rmvb"], b = rows["D:\\Movie\\动作片\\cafe\u0301\\b.rmvb"];
  EXPECT_EQ(a.movName, "caf\u00e9");
  EXPECT_EQ(b.movName, "caf\u00e9");
  EXPECT_EQ(a.movNo + b.movNo, 3);  // episodes 1 and 2 of the one title
}

// A title folder whose name the library holds in other letter case: the file joins the
// title under the spelling held, as its next episode.
TEST_F(BulkImportTest, AFolderInOtherLetterCaseJoinsTheTitleHeld) {
  addRow("Film", "D:\\Movie\\动作片\\Film\\1.rmvb");
  movie("D:\\Movie\\动作片\\FILM\\2.rmvb");
  const ImportReport report = run("D", "rmvb");
  EXPECT_EQ(report.imported, 1);
  auto rows = rowsByPath();
  ASSERT_EQ(rows.count("D:\\Movie\\动作片\\FILM\\2.rmvb"), 1u);
  EXPECT_EQ(rows["D:\\Movie\\动作片\\FILM\\2.rmvb"].movName, "Film");
  // The existing row is episode 1, so the new file becomes episode 2 under the held spelling.
  EXPECT_EQ(rows["D:\\Movie\\动作片\\FILM\\2.rmvb"].movNo, 2);
}

TEST_F(BulkImportTest, AFailedLibraryOpenStoresNothingAndSaysSo) {
  textFile("D:\\Movie\\动作片\\夜航\\a.rmvb");
  fs::create_directories(run_.file("网站目录"));
  // The database is moved away only for the run and restored before the checks, so rowCount can
  // open it again.
  fs::rename(run_.file("film/movie.dat"), run_.file("film/away.dat"));
  const ImportReport report = run("D", "rmvb");
  fs::rename(run_.file("film/away.dat"), run_.file("film/movie.dat"));
  EXPECT_FALSE(report.libraryOpened);
  EXPECT_EQ(sink_.messages, std::vector<std::string>{"没连上数据库"});
  EXPECT_TRUE(sink_.results.empty());
  EXPECT_EQ(sink_.statuses.back(), importDoneText(0));
  EXPECT_EQ(rowCount(), 0);
  EXPECT_FALSE(fs::exists(run_.file("网站目录/movjpg")));
  EXPECT_FALSE(fs::exists(run_.file("ruku.ini")));
  EXPECT_EQ(importState().load(), kImportIdle);
}

TEST_F(BulkImportTest, NoFileFoundEndsTheRun) {
  const ImportReport report = run("DE", "rmvb|rm");
  EXPECT_EQ(report.commands.size(), 4u);
  EXPECT_EQ(report.listed, 0);
  EXPECT_TRUE(sink_.listing.empty());
  EXPECT_EQ(sink_.statuses.back(), "入库完毕，共入库 0 个文件");
  EXPECT_EQ(sink_.maximum, 1);  // nothing to do is all done
  EXPECT_EQ(sink_.positions, std::vector<int>{1});
  EXPECT_FALSE(fs::exists(run_.file("ruku.ini")));
}

TEST_F(BulkImportTest, AStopEndsTheRunAfterTheFileAtHand) {
  for (const char* f : {"a", "b", "c"}) textFile(std::string("D:\\Movie\\动作片\\T\\") + f + ".rmvb");
  // The stop button sets importState; exit requests the worker's stop token.
  for (const bool byToken : {false, true}) {
    SCOPED_TRACE(byToken ? "stop token" : "importState");
    {
      auto db = library();
      ASSERT_GE(db->exec("DELETE FROM movlist"), 0);
    }
    sink_ = {};
    std::stop_source source;
    // Fires after the first file's progress step; the file at hand is still stored, so exactly one
    // row results.
    sink_.onProgress = [&] {
      EXPECT_EQ(importState().load(), kImportRunning);
      if (byToken) {
        source.request_stop();
      } else {
        importState().store(kImportStopAsked);
      }
    };
    ImportOptions o;
    o.drives = "D";
    o.typesText = "rmvb";
    // Each pass has its own stop source, so a stop asked in the first pass cannot reach the
    // second.
    const ImportReport report = importLocalFiles(o, sink_, source.get_token());
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.imported, 1);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(sink_.statuses.back(), importDoneText(1));
    EXPECT_EQ(sink_.results.size(), 1u);
    // Idle again after either kind of stop, so kImportStopAsked does not carry over into the next
    // run.
    EXPECT_EQ(importState().load(), kImportIdle);
    EXPECT_FALSE(fs::exists(run_.file("ruku.ini")));
  }
}

TEST_F(BulkImportTest, ARowThatCannotBeStoredIsNotReportedDone) {
  textFile("D:\\Movie\\动作片\\T\\a.rmvb");
  ImportOptions o;
  o.drives = "D";
  o.typesText = "rmvb";
  // A database without movlist: every statement on it fails.
  o.openLibrary = [this] { return platform::db::openFileDatabase(run_.file("data/movie.dat"), "tomfelrik"); };
  const ImportReport report = importLocalFiles(o, sink_, {});
  EXPECT_TRUE(report.libraryOpened);
  EXPECT_EQ(report.imported, 0);
  // The failed row counts as notStored, not imported, and its result reads 失败 instead of OK.
  EXPECT_EQ(report.notStored, 1);
  ASSERT_EQ(sink_.results.size(), 1u);
  EXPECT_EQ(sink_.results[0][2], "失败");
  EXPECT_EQ(rowCount(), 0);
}

}  // namespace

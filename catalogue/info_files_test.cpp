/*
 * Tests the info file writer against a temporary run directory whose drives D and E are folders
 * under it. The fixture compares raw GBK bytes and reads single keys back through
 * readInfoFileValue. The tests cover key order and value forms, one file per drive, how the drive
 * setting ends the loop, skipping a drive whose disk is gone, replacing keys while other sections
 * stay, and line breaks that cannot add keys. They also cover refused names, which each log one
 * line, and the placeholder poster. Each test sets 电影存储盘符 itself where the drive list matters and
 * removes the Movie folders between cases.
 */
#include "catalogue/info_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/testing/run_directory.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace catalogue {
namespace {

using platform::testing::TempRunDirectory;

// Reads the whole file as raw bytes with no text translation, so CR LF and GBK bytes are compared
// exactly; a missing file yields an empty string.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Carries a poster address, so the sample writes 图片地址 and no placeholder poster is copied.
MovieInfo sample() {
  MovieInfo m;
  m.title = "夜航";
  m.category = "动作片";
  m.actors = "张三,王五";
  m.regionGroup = "港台";
  m.year = "2011";
  m.serialStatus = "完结";
  m.director = "李四";
  m.synopsis = "一架夜班飞机。";
  m.posterAddress = "http://127.0.0.1/pic/1.jpg";
  return m;
}

class InfoFiles : public ::testing::Test {
 protected:
  fs::path folder(char drive, const std::string& category, const std::string& title) {
    return run.drive(drive) / "Movie" / platform::u8path(category) / platform::u8path(title);
  }
  std::string infoBytes(char drive, const std::string& category, const std::string& title) {
    return fileBytes(folder(drive, category, title) / "jyr.ini");
  }
  // Two drive folders, D and E, and no databases; the test of a gone disk builds its own run
  // directory with databases.
  TempRunDirectory run{{.drives = "DE", .databases = false}};
};

TEST_F(InfoFiles, WritesTheKeysInOrderInGbk) {
  writeMovieInfoFiles(sample());
  // The expected bytes are the ini text with CR LF line ends, converted to GBK, with the keys in
  // the order movieInfoKeys gives them.
  const std::string expected = platform::utf8ToGbk(
      "[MovInfo]\r\n"
      "主演=张三,王五\r\n"
      "地区=港台\r\n"
      "类型=动作片\r\n"
      "上映=2011\r\n"
      "TVB=0\r\n"
      "连载=0\r\n"
      "导演=李四\r\n"
      "简介=一架夜班飞机。\r\n"
      "图片地址=http://127.0.0.1/pic/1.jpg\r\n");
  EXPECT_EQ(infoBytes('D', "动作片", "夜航"), expected);
  // No jyr.jpg is expected because the sample has a poster address.
  EXPECT_FALSE(fs::exists(folder('D', "动作片", "夜航") / "jyr.jpg"));
}

TEST_F(InfoFiles, EveryStorageDriveGetsTheSameFile) {
  writeSetting(keys::电影存储盘符, "DE");
  writeMovieInfoFiles(sample());
  const std::string d = infoBytes('D', "动作片", "夜航");
  EXPECT_FALSE(d.empty());
  EXPECT_EQ(infoBytes('E', "动作片", "夜航"), d);
}

TEST_F(InfoFiles, MissingDriveEndsTheLoop) {
  struct Case {
    const char* drives;
    bool onD;
    bool onE;
  } cases[] = {
      {"XD", false, false},  // X names no drive: D gets nothing either
      {"DX", true, false},
      {"D.E", true, false},  // a character that is no letter names no drive
      {"de", true, true},    // letters in lower case are the same drives
      {"", false, false},    // present but empty: no storage drive
  };
  for (const auto& c : cases) {
    // Removing both Movie folders lets every case start from drives without files.
    fs::remove_all(run.drive('D') / "Movie");
    fs::remove_all(run.drive('E') / "Movie");
    writeSetting(keys::电影存储盘符, c.drives);
    writeMovieInfoFiles(sample());
    EXPECT_EQ(fs::exists(folder('D', "动作片", "夜航") / "jyr.ini"), c.onD) << c.drives;
    EXPECT_EQ(fs::exists(folder('E', "动作片", "夜航") / "jyr.ini"), c.onE) << c.drives;
  }
  // The failed drive X was never created as a folder under the run directory.
  EXPECT_FALSE(fs::exists(run.path() / "drives" / "X"));
}

// A drive whose disk is gone (library movies on it, no Movie folder) is not written.
TEST(InfoFilesOnDrives, AGoneDiskGetsNoFolder) {
  TempRunDirectory run{{.drives = "DE"}};
  writeSetting(keys::电影存储盘符, "DE");
  // A library row whose file path lies on D makes D count as a disk that is gone, since D has no
  // Movie folder.
  auto library = openLibraryDatabaseForMover();
  ASSERT_TRUE(library);
  ASSERT_EQ(library->exec("INSERT INTO movlist (MovId, movName, movNo, filePath) VALUES (1, '旧片', 1, ?)",
                          {std::string("D:\\Movie\\动作片\\旧片\\01.mp4")}),
            1);
  closeDatabase(library);
  writeMovieInfoFiles(MovieInfo{"夜航", "动作片", "某人", "大陆", "2011", "完结", "某导演", "简介", ""});
  // The gone disk D is skipped with continue, so drive E after it is still written.
  EXPECT_FALSE(fs::exists(run.drive('D') / "Movie"));
  EXPECT_TRUE(fs::exists(run.drive('E') / "Movie" / platform::u8path("动作片") / platform::u8path("夜航") / "jyr.ini"));
}

TEST_F(InfoFiles, ValueFormsOfTheKeys) {
  MovieInfo m = sample();
  m.category = "音乐MV";
  // The year is cut to four bytes, and a status other than 完结 makes 连载 "1".
  m.year = "2011-09-18";
  m.serialStatus = "更新至20集";
  writeMovieInfoFiles(m);
  const fs::path f = folder('D', "音乐MV", "夜航");
  EXPECT_EQ(readInfoFileValue(f, "类型", ""), "MTV");
  EXPECT_EQ(readInfoFileValue(f, "上映", ""), "2011");
  EXPECT_EQ(readInfoFileValue(f, "连载", ""), "1");
  EXPECT_EQ(readInfoFileValue(f, "TVB", ""), "0");

  for (const char* tvb : {"综艺片", "动画片"}) {
    m.category = tvb;
    // Each of these categories writes into its own folder, which is then read back below.
    m.year = "二〇一一年";  // two bytes a character: the first four bytes are two characters
    writeMovieInfoFiles(m);
    EXPECT_EQ(readInfoFileValue(folder('D', tvb, "夜航"), "TVB", ""), "1") << tvb;
    EXPECT_EQ(readInfoFileValue(folder('D', tvb, "夜航"), "上映", ""), "二〇") << tvb;
  }
}

TEST_F(InfoFiles, WritingAgainReplacesKeysAndKeepsAnOlderPosterAddress) {
  writeMovieInfoFiles(sample());
  const fs::path f = folder('D', "动作片", "夜航");
  // Something else in the file stays where it is.
  writeBytes(f / "jyr.ini", fileBytes(f / "jyr.ini") + "[Other]\r\nk=v\r\n");
  MovieInfo m = sample();
  m.actors = "赵六";
  // With an empty poster address, 图片地址 is not written again, so the address from the first write
  // must remain.
  m.posterAddress.clear();
  writeMovieInfoFiles(m);
  EXPECT_EQ(readInfoFileValue(f, "主演", ""), "赵六");
  EXPECT_EQ(readInfoFileValue(f, "图片地址", ""), "http://127.0.0.1/pic/1.jpg");
  EXPECT_EQ(platform::gbkToUtf8(fileBytes(f / "jyr.ini")).find("[Other]\r\nk=v\r\n") != std::string::npos, true);
  // Splitting on "主演=" gives two pieces only when the key appears once, which shows that it was
  // replaced in place rather than added again.
  EXPECT_EQ(platform::split(platform::gbkToUtf8(fileBytes(f / "jyr.ini")), "主演=").size(), 2u);
}

TEST_F(InfoFiles, LineBreaksInRemoteFieldsCannotAddKeysOrSections) {
  MovieInfo m = sample();
  m.posterAddress.clear();
  // CR, LF and both together are mixed in two values to check that each form is removed.
  m.actors = "张三\r\n[Evil]\r\n图片地址=file:///etc/passwd";
  m.synopsis = "第一行\r第二行\n类型=伪造";
  writeMovieInfoFiles(m);
  const fs::path f = folder('D', "动作片", "夜航");
  const std::string text = platform::gbkToUtf8(fileBytes(f / "jyr.ini"));
  // Ten pieces: the section line, eight keys (no poster address), and the empty piece after the
  // last CR LF.
  EXPECT_EQ(platform::split(text, "\r\n").size(), 10u) << text;  // section, eight keys, end
  // The text that would have become a section and a key stays inside the 主演 value, joined onto one
  // line.
  EXPECT_EQ(readInfoFileValue(f, "主演", ""), "张三[Evil]图片地址=file:///etc/passwd");
  EXPECT_EQ(readInfoFileValue(f, "图片地址", "none"), "none");
  EXPECT_EQ(readInfoFileValue(f, "类型", ""), "动作片");
  // No Evil section exists in the file.
  EXPECT_EQ(platform::readProfileValue(f / "jyr.ini", "Evil", "图片地址"), std::nullopt);
}

TEST_F(InfoFiles, TitlesAndCategoriesThatCannotBeNamesAreSkippedWithALogLine) {
  struct Case {
    std::string title;
    std::string category;
  } cases[] = {{"..", "动作片"}, {".", "动作片"}, {"a\\b", "动作片"}, {"a\x01z", "动作片"},
               {"", "动作片"},   {"夜航", "../x"}, {"夜航", ""},      {std::string(256, 'a'), "动作片"}};
  for (const auto& c : cases) {
    MovieInfo m = sample();
    m.title = c.title;
    m.category = c.category;
    std::vector<std::string> lines;
    // The log callback collects the lines, so nothing is printed to cerr here.
    writeMovieInfoFiles(m, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines.size(), 1u) << c.title << " " << c.category;
  }
  // No case created a Movie folder on D.
  EXPECT_FALSE(fs::exists(run.drive('D') / "Movie"));
  EXPECT_FALSE(fs::exists(run.path() / "drives" / "x"));
  // titleFolder applies the same name check: it is empty for "..", and for a safe name it is the
  // same path the fixture builds.
  EXPECT_TRUE(titleFolder('D', "动作片", "..").empty());
  EXPECT_EQ(titleFolder('D', "动作片", "夜航"), folder('D', "动作片", "夜航"));
}

TEST_F(InfoFiles, TitleWithoutPosterGetsThePlaceholder) {
  // The placeholder 无图.jpg is copied from the build into the run directory, where runPath looks
  // for it.
  ASSERT_TRUE(run.copyFromBuild("无图.jpg"));
  const std::string placeholder = fileBytes(run.file("无图.jpg"));
  writeSetting(keys::电影存储盘符, "DE");
  MovieInfo m = sample();
  m.posterAddress.clear();
  // A poster already in the folder on E (the detail window's) is kept.
  fs::create_directories(folder('E', "动作片", "夜航"));
  // A jyr.jpg already on E must survive because the copy skips files that exist.
  writeBytes(folder('E', "动作片", "夜航") / "jyr.jpg", "shown poster");
  writeMovieInfoFiles(m);
  EXPECT_EQ(fileBytes(folder('D', "动作片", "夜航") / "jyr.jpg"), placeholder);
  EXPECT_EQ(fileBytes(folder('E', "动作片", "夜航") / "jyr.jpg"), "shown poster");
  EXPECT_EQ(readInfoFileValue(folder('D', "动作片", "夜航"), "图片地址", "none"), "none");
}

// Here no placeholder is copied into the run directory, so the copy fails quietly and only the
// info file is written.
TEST_F(InfoFiles, MissingPlaceholderLeavesNoPoster) {
  MovieInfo m = sample();
  m.posterAddress.clear();
  writeMovieInfoFiles(m);
  EXPECT_TRUE(fs::exists(folder('D', "动作片", "夜航") / "jyr.ini"));
  EXPECT_FALSE(fs::exists(folder('D', "动作片", "夜航") / "jyr.jpg"));
}

}  // namespace
}  // namespace catalogue

/*
 * Tests how movlist rows are made and added, against a temporary run directory whose
 * film/movie.dat is the library, with a fake clock installed so times and pauses can be checked.
 * The fixture's helpers write a title folder's jyr.ini on drive D, build a 16-cell downloading
 * row, form the system-style target path and count rows by title. downloadedMovieRecord is checked
 * field by field from info-file keys, categories and titles already held. insertMovieRecord is
 * checked for its end effects: the 3000 ms pause, the renewed first row, and no row when the
 * library is missing or SQL Server has no login. insertMovieRow's id rule is checked under two
 * concurrent inserters, and formatSystemTime and titlePinyin on their own.
 */
#include "intake/movie_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace {

using Info = std::vector<std::pair<std::string, std::string>>;

class MovieRecordTest : public ::testing::Test {
 protected:
  // Opens a new connection to the run directory's library file on each call. It uses EXPECT rather
  // than ASSERT because gtest's ASSERT macros only work in functions that return void.
  std::unique_ptr<platform::db::Connection> library() {
    auto c = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    EXPECT_TRUE(c);
    return c;
  }
  fs::path titleFolder(std::string_view category, std::string_view title) {
    return run_.drive('D') / "Movie" / platform::u8path(category) / platform::u8path(title);
  }
  void writeInfo(std::string_view category, std::string_view title, const Info& keys) {
    fs::create_directories(titleFolder(category, title));
    for (const auto& [k, v] : keys)
      ASSERT_TRUE(platform::writeProfileString(titleFolder(category, title) / "jyr.ini", "MovInfo", k, v));
  }
  // A downloading row: title, file base name, entry number, category, ..., episode label, extension.
  static std::vector<std::string> row(std::string title, std::string entry, std::string category,
                                      std::string episode, std::string extension) {
    // Sixteen cells, because the extension sits at index 15; cells 1, 13 and 14 hold fixed values
    // that no test varies.
    std::vector<std::string> r(16);
    r[0] = std::move(title);
    r[1] = "base01";
    r[2] = std::move(entry);
    r[3] = std::move(category);
    r[12] = std::move(episode);
    r[13] = "abc.mkv_abc.exe";
    r[14] = "abc.mkv";
    r[15] = std::move(extension);
    return r;
  }
  static std::string target(std::string_view category, std::string_view title, std::string_view file) {
    return "D:\\Movie\\" + std::string(category) + "\\" + std::string(title) + "\\" + std::string(file);
  }
  std::int64_t count(std::string_view title) {
    auto db = library();
    auto rs = db->query("SELECT COUNT(*) FROM movlist WHERE movName = ?", {std::string(title)});
    // -1 marks a failed query, so it cannot be mistaken for a count of 0.
    return rs ? rs->integer(0) : -1;
  }

  platform::testing::TempRunDirectory run_;
  // The second is 0, so every time text made from this clock ends in ":01", for example "2011-9-8
  // 7:05:01".
  platform::FakeClock clock_{{2011, 9, 8, 7, 5, 0, 4}};
  platform::ScopedClock scoped_{clock_};
};

TEST_F(MovieRecordTest, TheTwentySixFieldsOfAMovedFile) {
  // Becomes movServer, which is expected as 3 below.
  writeSetting(keys::服务器ID号, "3");
  writeInfo("动作片", "夜航",
            {{"主演", "张三'李四"}, {"地区", "港台"}, {"类型", "动作片"}, {"上映", "1998"},
             {"TVB", "0"}, {"连载", "0"}, {"简介", "一架'夜航'班机"}, {"图片地址", "pic/1.jpg"}});
  const fs::path file = titleFolder("动作片", "夜航") / platform::u8path("第1集.mkv");
  // Writes a real two-second 1280x720 H.264 file into the title folder so that readMediaInfo has
  // actual duration, bit rate and quality values to report.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=10 "
                         "-t 2 -c:v libx264 -b:v 60k -pix_fmt yuv420p '" + file.string() + "'").c_str()),
            0);
  const std::string path = target("动作片", "夜航", "第1集.mkv");
  // Given the system form D:\Movie\..., which has to resolve to the file just written under
  // run_.drive('D').
  const MediaValues media = readMediaInfo(path);
  EXPECT_EQ(media.quality, "cq");
  EXPECT_GT(media.bitRate, 0);

  ASSERT_TRUE(insertMovieRecord(row("夜航", "01", "动作片", "第1集", "mkv"), 'D', path, media));
  // With `paced` left at its default, the wait goes through the fake clock and is counted rather
  // than slept.
  EXPECT_EQ(clock_.sleptMs(), 3000);  // the Access pause before the row is added

  auto db = library();
  auto rs = db->query("SELECT * FROM movlist");
  ASSERT_TRUE(rs && !rs->eof());
  ASSERT_EQ(rs->fieldCount(), 26);
  // Traced: 港台 gives movWhere 2, apostrophes are dropped from 主演 and 简介, movJpg is the title plus
  // ".jpg", movpinyin "yh" comes from 夜航, and the empty table gives MovId 1.
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"MovId", "1"},
      {"movName", "夜航"},
      {"movNo", "1"},
      {"movTime", media.duration},
      {"movType", "1"},
      {"movJJ", "一架夜航班机"},
      {"movZY", "张三李四"},
      {"movJpg", "夜航.jpg"},
      {"movSY", "1998"},
      {"movWhere", "2"},
      {"movTvb", "0"},
      {"movLzai", "0"},
      {"movServer", "3"},
      {"filePath", "D:\\Movie\\动作片\\夜航\\第1集.mkv"},
      {"fileName", "第1集"},
      {"fileType", "mkv"},
      {"fileAvgBitRate", std::to_string(media.bitRate)},
      {"click", "0"},
      {"updateTime", "2011-9-8 7:05:01"},
      {"notAotoDel", "0"},
      {"movTJ", "1"},
      {"moverr", "0"},
      {"movpinyin", "yh"},
      {"TJdateTime", "2011-9-8 7:05:01"},
      {"movTSDel", "0"},
      {"movqxd", "cq"},
  };
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(rs->fieldName(i), expected[i].first) << i;
    EXPECT_EQ(rs->text(i), expected[i].second) << expected[i].first;
  }
  // Index 18 is updateTime. The stored cell is zero-padded, while text() renders the unpadded
  // DateTimeText form checked above.
  EXPECT_EQ(rs->rawText(18), "2011-09-08 07:05:01");
  EXPECT_FALSE(rs->next());
}

TEST_F(MovieRecordTest, TypeNumberAndTvbByCategory) {
  auto db = library();
  // One row of 夜航 already exists, so a non-series 夜航 counts it: 1 row + 1 gives movNo 2.
  ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo) VALUES (7, '夜航', 1)"), 1);
  struct Case {
    const char* type;  // nullptr: no 类型 key
    const char* title;
    const char* entry;
    std::int64_t movNo;
    std::int64_t tvb;
    std::int64_t movType;
  } cases[] = {
      {"动作片", "夜航", "01", 2, 0, 1},   // one row present: counted
      {"连续剧", "大宅门", "012", 12, 0, 10},
      {"动画片", "大闹天宫", "003", 3, 1, 6},
      {"综艺片", "快乐大本营", "20110908", 1, 1, 8},
      {"MTV", "老歌", "1", 1, 0, 12},
      {"纪录片", "地球", "1", 1, 0, 13},
      {"科教片", "不存在的类型", "1", 1, 0, 15},
      {nullptr, "无类型", "5", 1, 0, 15},
  };
  // Each case has its own title folder under 分类 and only builds a record, so the rows counted stay
  // the single seeded one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Info keys;
    if (c.type) keys.push_back({"类型", c.type});
    writeInfo("分类", c.title, keys);
    // For 连续剧 the entry "012" gives movNo 12 instead of a count, and 动画片 and 综艺片 are the cases
    // that expect movTvb 1.
    MovieRecord r = downloadedMovieRecord(*db, row(c.title, c.entry, "分类", "01", "rmvb"),
                                          target("分类", c.title, "01.rmvb"), MediaValues{}, "2011-9-8 7:05:01");
    EXPECT_EQ(r.movNo, c.movNo);
    EXPECT_EQ(r.movTvb, c.tvb);
    EXPECT_EQ(r.movType, c.movType);
  }
}

TEST_F(MovieRecordTest, InfoFileValues) {
  auto db = library();
  struct Case {
    Info keys;
    std::int64_t year, region, serial;
  } cases[] = {
      {{{"上映", "1998"}, {"地区", "大陆"}, {"连载", "1"}}, 1998, 1, 1},
      {{{"上映", "19981"}, {"地区", "港台"}, {"连载", "0"}}, 1998, 2, 0},
      {{{"上映", "未知"}, {"地区", "日韩"}, {"连载", "-3"}}, 2011, 3, 0},
      {{{"上映", "2008年"}, {"地区", "欧美"}, {"连载", "3"}}, 2008, 4, 3},
      {{{"地区", "其他"}}, 2011, 5, 0},
      {{{"地区", "'大陆'"}}, 2011, 1, 0},  // apostrophes go before the test
  };
  int n = 0;
  // Traced: 上映 "19981" gives 1998 and "2008年" gives 2008; 未知 and a missing key expect 2011, the
  // fake clock's year. A 连载 of "-3" expects 0.
  for (const Case& c : cases) {
    const std::string title = "片" + std::to_string(++n);
    SCOPED_TRACE(title);
    writeInfo("动作片", title, c.keys);
    MovieRecord r = downloadedMovieRecord(*db, row(title, "1", "动作片", "01", "rmvb"),
                                          target("动作片", title, "01.rmvb"), MediaValues{}, "2011-9-8 7:05:01");
    EXPECT_EQ(r.movSY, c.year);
    EXPECT_EQ(r.movWhere, c.region);
    EXPECT_EQ(r.movLzai, c.serial);
  }
}

TEST_F(MovieRecordTest, MissingInfoFileGivesTheDefaults) {
  auto db = library();
  // No jyr.ini exists and the extension cell is empty: fileType "rmvb" can only come from the
  // target path, and empty MediaValues give movTime "0:00:00".
  MovieRecord r = downloadedMovieRecord(*db, row("无信息", "4", "连续剧", "第4集", ""),
                                        target("连续剧", "无信息", "第4集.rmvb"), MediaValues{}, "2011-9-8 7:05:01");
  EXPECT_EQ(r.movType, 15);
  EXPECT_EQ(r.movWhere, 5);
  EXPECT_EQ(r.movSY, 2011);
  EXPECT_EQ(r.movLzai, 0);
  EXPECT_EQ(r.movZY, "未知");
  EXPECT_EQ(r.movJJ, "未知");
  EXPECT_EQ(r.movTvb, 0);
  EXPECT_EQ(r.movNo, 1);  // counted: 未知 is no series type
  EXPECT_EQ(r.fileType, "rmvb");
  EXPECT_EQ(r.movTime, "0:00:00");
  EXPECT_EQ(r.movqxd, "gq");
}

// A title that the library holds in other letter case goes in under the spelling held,
// as a movie's next file or a series' episode: no second spelling of it is made.
TEST_F(MovieRecordTest, ATitleHeldInOtherLetterCaseKeepsTheSpellingHeld) {
  auto db = library();
  // Film, Night, NIGHT and Serial are held at MovId 3 to 6. Two rows of "night" differ only in
  // case, so the case-insensitive count is 2.
  ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName, movNo) VALUES (3, 'Film', 1), (4, 'Night', 1), "
                     "(5, 'NIGHT', 2), (6, 'Serial', 1)"),
            4);
  const struct {
    const char* title;
    const char* type;
    const char* spelling;
    std::int64_t movNo;
  } cases[] = {
      {"FILM", "动作片", "Film", 2},
      {"film", "连续剧", "Film", 7},
      {"NIGHT", "动作片", "NIGHT", 3},  // held exactly, beside another spelling
      {"night", "动作片", "Night", 3},  // the lowest row's spelling
      {"SERIAL", "连续剧", "Serial", 7},
      {"New", "动作片", "New", 1},
  };
  // Traced: FILM as a movie counts 1 row of Film and gets 2. film as a series takes entry 007 and
  // gets 7. night matches Night at the lowest MovId 4, and the count of 2 gives 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    writeInfo(c.type, c.title, {{"类型", c.type}});
    const MovieRecord r = downloadedMovieRecord(*db, row(c.title, "007", c.type, "07", "rmvb"),
                                                target(c.type, c.title, "07.rmvb"), MediaValues{}, "2011-9-8 7:05:01");
    EXPECT_EQ(r.movName, c.spelling);
    EXPECT_EQ(r.movJpg, std::string(c.spelling) + ".jpg");
    EXPECT_EQ(r.movNo, c.movNo);
  }
}

TEST_F(MovieRecordTest, SecondFileRenewsTheFirstRowsTimes) {
  writeInfo("动作片", "夜航", {{"类型", "动作片"}});
  // The second insert below comes a day later, at 12:00:00, which is written as 12:00:01.
  ASSERT_TRUE(insertMovieRecord(row("夜航", "1", "动作片", "上", "rmvb"), 'D', target("动作片", "夜航", "上.rmvb"), {}));
  clock_.set({2011, 9, 9, 12, 0, 0, 5});
  ASSERT_TRUE(insertMovieRecord(row("夜航", "2", "动作片", "下", "rmvb"), 'D', target("动作片", "夜航", "下.rmvb"), {}));

  auto db = library();
  auto rs = db->query("SELECT MovId, movNo, updateTime, TJdateTime FROM movlist ORDER BY MovId");
  ASSERT_TRUE(rs && !rs->eof());
  // The first row keeps movNo 1, but both of its time columns take the second insert's time. The
  // second row counts 1 held row and gets movNo 2.
  EXPECT_EQ(rs->integer(0), 1);
  EXPECT_EQ(rs->integer(1), 1);
  EXPECT_EQ(rs->text(2), "2011-9-9 12:00:01");
  EXPECT_EQ(rs->text(3), "2011-9-9 12:00:01");
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->integer(0), 2);
  EXPECT_EQ(rs->integer(1), 2);
  EXPECT_EQ(rs->text(2), "2011-9-9 12:00:01");
}

TEST_F(MovieRecordTest, IdsFollowTheLargestAndNeverRepeat) {
  auto db = library();
  MovieRecord r;
  r.movName = "O'Brien";  // a quote in a value
  ASSERT_TRUE(insertMovieRow(*db, r));
  // A row inserted by hand with MovId 41 shows the next id follows the largest, giving 42 rather
  // than 3.
  ASSERT_EQ(db->exec("INSERT INTO movlist (MovId, movName) VALUES (41, 'x')"), 1);
  ASSERT_TRUE(insertMovieRow(*db, r));
  auto rs = db->query("SELECT MovId, movName FROM movlist ORDER BY MovId");
  std::vector<std::int64_t> ids;
  for (; rs && !rs->eof(); rs->next()) ids.push_back(rs->integer(0));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 41, 42}));
  // The apostrophe in O'Brien is stored as it is, in both rows.
  EXPECT_EQ(count("O'Brien"), 2);
  db->close();

  // Two inserters at once, each on its own connection.
  constexpr int kEach = 25;
  // Each thread opens its own connection and adds 25 rows, so the two race on the max-plus-1 id.
  auto insertMany = [&] {
    auto c = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    ASSERT_TRUE(c);
    MovieRecord m;
    m.movName = "并发";
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(insertMovieRow(*c, m));
  };
  std::thread a(insertMany), b(insertMany);
  a.join();
  b.join();
  std::set<std::int64_t> seen;
  auto check = library();
  auto all = check->query("SELECT MovId FROM movlist WHERE movName = ?", {std::string("并发")});
  for (; all && !all->eof(); all->next()) seen.insert(all->integer(0));
  // Fifty distinct ids prove that no id was taken twice, and they run without gaps from 43 to 42 +
  // 50 = 92.
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(*seen.begin(), 43);
  EXPECT_EQ(*seen.rbegin(), 42 + 2 * kEach);
}

TEST_F(MovieRecordTest, NoLibraryNoRow) {
  writeInfo("动作片", "夜航", {});
  // With the library file gone, the insert fails and must not create an empty library.
  fs::remove(run_.file("film/movie.dat"));
  EXPECT_FALSE(insertMovieRecord(row("夜航", "1", "动作片", "01", "rmvb"), 'D', target("动作片", "夜航", "01.rmvb"), {}));
  EXPECT_FALSE(fs::exists(run_.file("film/movie.dat")));
}

TEST_F(MovieRecordTest, SqlServerWithoutLoginAddsNothing) {
  // Only the setting switches to SQL Server, with no login; count() still reads the file library,
  // which must hold no row.
  writeSetting(keys::ACC或SQL, "SQL");
  EXPECT_FALSE(insertMovieRecord(row("夜航", "1", "动作片", "01", "rmvb"), 'D', target("动作片", "夜航", "01.rmvb"), {}));
  EXPECT_EQ(count("夜航"), 0);
}

TEST(DateTimeTextTest, SecondsZeroIsWrittenAsOne) {
  struct Case {
    platform::LocalDateTime t;
    const char* dateSep;
    const char* timeSep;
    const char* text;
  } cases[] = {
      {{2011, 9, 8, 7, 5, 0}, "-", ":", "2011-9-8 7:05:01"},
      {{2011, 9, 8, 17, 45, 9}, "-", ":", "2011-9-8 17:45:09"},
      {{2011, 12, 31, 12, 0, 0}, "-", ":", "2011-12-31 12:00:01"},
      {{2011, 1, 2, 0, 0, 59}, "/", ".", "2011/1/2 0.00.59"},
  };
  // Hours and days are not padded while minutes and seconds are. Only a second of 0 becomes "01",
  // so 59 stays 59, for example "0.00.59".
  for (const Case& c : cases) {
    platform::FakeClock clock(c.t);
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(formatSystemTime(c.dateSep, c.timeSep), c.text);
    if (std::string_view(c.dateSep) == "-") {
      EXPECT_EQ(currentTimeText(), c.text);
    }
  }
}

TEST(TitlePinyinTest, DoubleByteCharactersOnly) {
  EXPECT_EQ(titlePinyin("夜航"), "yh");
  // Only the four double-byte characters give letters; "2", the space and "Ver.1" add nothing.
  EXPECT_EQ(titlePinyin("大话西游2 Ver.1"), "dhxy");
  EXPECT_EQ(titlePinyin("Matrix 2"), "");
  EXPECT_EQ(titlePinyin(""), "");
}

TEST_F(MovieRecordTest, PinyinIsCutAtThirtyLetters) {
  std::string title;
  // Sixteen repeats of 夜航 give 32 pinyin letters, and the record keeps the first 30 (kPinyinLimit)
  // while movName keeps the whole title.
  for (int i = 0; i < 16; ++i) title += "夜航";
  auto db = library();
  MovieRecord r = downloadedMovieRecord(*db, row(title, "1", "动作片", "01", "rmvb"), target("动作片", "x", "01.rmvb"),
                                        MediaValues{}, "2011-9-8 7:05:01");
  EXPECT_EQ(titlePinyin(title).size(), 32u);
  EXPECT_EQ(r.movpinyin, titlePinyin(title).substr(0, 30));
  EXPECT_EQ(r.movName, title);
}

}  // namespace

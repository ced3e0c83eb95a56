#pragma once
// The library row of a stored movie file (movlist, `MovieRecord`) and the values
// it is made of.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/media_info.h"

namespace platform::db {
class Connection;
}

// `RecommendLevel` of a new row: a downloaded movie enters at 首页推荐, an imported one at none.
inline constexpr std::int64_t kRecommendDownloaded = 1;
inline constexpr std::int64_t kRecommendImported = 0;
inline constexpr std::int64_t kDefaultMovieType = 15;
inline constexpr std::size_t kPinyinLimit = 30;

// The 26 columns of movlist, in the table's order.
struct MovieRecord {
  // MovId is taken when the row is added.
  std::string movName;
  std::int64_t movNo = 1;
  std::string movTime;
  std::int64_t movType = kDefaultMovieType;
  std::string movJJ;
  std::string movZY;
  std::string movJpg;
  std::int64_t movSY = 0;
  std::int64_t movWhere = 5;
  std::int64_t movTvb = 0;
  std::int64_t movLzai = 0;
  std::int64_t movServer = 1;
  std::string filePath;  // the system's form, L:\Movie\C\T\E.X
  std::string fileName;
  std::string fileType;
  std::int64_t fileAvgBitRate = 0;
  std::int64_t click = 0;
  std::string updateTime;  // `DateTimeText`
  std::int64_t notAotoDel = 0;
  std::int64_t movTJ = kRecommendDownloaded;
  std::int64_t moverr = 0;
  std::string movpinyin;
  std::string TJdateTime;  // `DateTimeText`
  std::int64_t movTSDel = 0;
  std::string movqxd;  // `QualityCode`
};

// Adds the row; its MovId is the largest MovId plus 1 (1 in an empty table), taken in
// the same statement, so two inserters never get the same id. False on failure.
bool insertMovieRow(platform::db::Connection& library, const MovieRecord& record);

// `DateTimeText` of now with the given separators between the date parts and between
// the time parts; a second of 0 is written "01".
std::string formatSystemTime(std::string_view dateSeparator, std::string_view timeSeparator);
std::string currentTimeText();  // formatSystemTime("-", ":")

// Pinyin of the title's double-byte characters, joined; single-byte characters are left out.
std::string titlePinyin(std::string_view title);

// `RegionCode` of an info file's 地区: 大陆 1, 港台 2, 日韩 3, 欧美 4, anything else 5.
std::int64_t regionCode(std::string_view region);

// `MovieTypeId` of a type name in movtype; 15 when there is none (or its id is 0).
std::int64_t movieTypeId(platform::db::Connection& library, std::string_view typeName);

// The info file jyr.ini of a title folder as the mover reads it: missing keys are
// "未知" (图片地址 empty), apostrophes taken out of 主演, 地区, 类型 and 简介.
struct TitleInfo {
  std::string actors;     // 主演
  std::string region;     // 地区
  std::string type;       // 类型
  std::string released;   // 上映
  std::string serial;     // 连载
  std::string synopsis;   // 简介
  std::string posterAddress;  // 图片地址
};
TitleInfo readTitleInfo(const std::filesystem::path& titleFolder);

// The name under which a title goes into the library: the library's column and the site
// compare names without ASCII letter case, so a title already held under another case
// keeps the spelling it has (the exact one when held, else its lowest row's); a title
// not held, or a failed read, keeps its own. No second spelling of a title is made.
std::string storedTitleSpelling(platform::db::Connection& library, const std::string& title);

// The row of a moved file, made from the downloading row's cells (title column 0, entry
// number 2, episode label 12, extension 15), the info file of its title folder and the
// media values. `timeText` fills both time columns. movNo counts the title's rows in
// `library` unless the type is a series one. The title is its storedTitleSpelling.
MovieRecord downloadedMovieRecord(platform::db::Connection& library, const std::vector<std::string>& row,
                                  std::string_view targetPath, const MediaValues& media,
                                  std::string_view timeText);

// The mover's insert of a moved file: opens the library (the mover's rule), adds the
// row and stamps the title's movNo 1 row with the new time. Silent on every failure;
// false when no row was added. `paced`: the pass's wait before the insert.
bool insertMovieRecord(const std::vector<std::string>& row, char drive, std::string_view targetPath,
                       const MediaValues& media, bool paced = true);

// Whether movlist holds a row whose filePath is `targetPath` (the mover's library
// rule); none when the library does not open.
std::optional<bool> libraryHoldsFile(std::string_view targetPath);

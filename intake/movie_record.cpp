/*
 * Adds a downloaded movie to the library's movlist table and checks whether a file path is already
 * listed there. insertMovieRecord opens the library connection and has downloadedMovieRecord build
 * a MovieRecord. The record draws on the download row, the jyr.ini beside the target file, media
 * values and existing rows. insertMovieRow then writes it. Timestamps from currentTimeText are
 * shared by the record and the follow-up update, so both carry the same moment.
 */
#include "intake/movie_record.h"

#include <optional>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/db/datetime.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace {

std::string cell(const std::vector<std::string>& row, std::size_t i) { return i < row.size() ? row[i] : std::string(); }

std::string withoutApostrophes(std::string_view s) { return platform::replaceAll(s, "'", ""); }


std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// Returns true only when exactly one row was added. A table with no rows gets MovId 1 through the
// COALESCE.
bool insertMovieRow(platform::db::Connection& library, const MovieRecord& r) {
  // Empty timestamp text is stored as NULL rather than parsed as a date.
  auto dateValue = [](const std::string& text) {
    return text.empty() ? platform::db::nullValue() : platform::db::dateValue(text);
  };
  // The 25 values follow the column list after MovId in order, matching the 25 placeholders.
  const platform::db::Params params = {
      r.movName,   r.movNo,        r.movTime,  r.movType,  r.movJJ,         r.movZY,
      r.movJpg,    r.movSY,        r.movWhere, r.movTvb,   r.movLzai,       r.movServer,
      r.filePath,  r.fileName,     r.fileType, r.fileAvgBitRate, r.click,   dateValue(r.updateTime),
      r.notAotoDel, r.movTJ,       r.moverr,   r.movpinyin, dateValue(r.TJdateTime), r.movTSDel,
      r.movqxd};
  // The largest MovId is read and the row added by one statement; on SQL Server the
  // table stays locked until the row is in.
  std::int64_t added;
  if (library.kind() == platform::db::Kind::SqlServer) {
    added = library.exec(
        "INSERT INTO movlist (MovId, movName, movNo, movTime, movType, movJJ, movZY, movJpg, movSY, movWhere, "
        "movTvb, movLzai, movServer, filePath, fileName, fileType, fileAvgBitRate, click, updateTime, notAotoDel, "
        "movTJ, moverr, movpinyin, TJdateTime, movTSDel, movqxd) "
        "SELECT COALESCE(MAX(MovId), 0) + 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? "
        "FROM movlist WITH (TABLOCKX, HOLDLOCK)",
        params);
  } else {
    added = library.exec(
        "INSERT INTO movlist (MovId, movName, movNo, movTime, movType, movJJ, movZY, movJpg, movSY, movWhere, "
        "movTvb, movLzai, movServer, filePath, fileName, fileType, fileAvgBitRate, click, updateTime, notAotoDel, "
        "movTJ, moverr, movpinyin, TJdateTime, movTSDel, movqxd) "
        "SELECT COALESCE(MAX(MovId), 0) + 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? "
        "FROM movlist",
        params);
  }
  return added == 1;
}

// Month, day and hour are unpadded, while minute and second take two digits. For example, hour 9,
// minute 5, second 0 gives "9:05:01", because a zero second is written as "01".
std::string formatSystemTime(std::string_view dateSeparator, std::string_view timeSeparator) {
  const platform::LocalDateTime t = platform::currentClock().now();
  std::string text = std::to_string(t.year);
  text += dateSeparator;
  text += std::to_string(t.month);
  text += dateSeparator;
  text += std::to_string(t.day);
  text += ' ';
  text += std::to_string(t.hour);
  text += timeSeparator;
  text += twoDigits(t.minute);
  text += timeSeparator;
  text += t.second == 0 ? "01" : twoDigits(t.second);
  return text;
}

std::string currentTimeText() { return formatSystemTime("-", ":"); }

// Steps through the title one UTF-8 character at a time: a lead byte plus any following 10xxxxxx
// continuation bytes. It keeps only characters two bytes long in GBK, so ASCII letters, digits and
// spaces never reach pinyinInitials.
std::string titlePinyin(std::string_view title) {
  std::string doubleByte;
  for (std::size_t i = 0; i < title.size();) {
    std::size_t start = i++;
    while (i < title.size() && (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) ++i;
    std::string_view ch = title.substr(start, i - start);
    if (platform::gbkLength(ch) == 2) doubleByte += ch;
  }
  return platform::pinyinInitials(doubleByte);
}

// The four listed region names map to 1 through 4, and any other text, including the "未知" default,
// maps to 5.
std::int64_t regionCode(std::string_view region) {
  if (region == "大陆") return 1;
  if (region == "港台") return 2;
  if (region == "日韩") return 3;
  if (region == "欧美") return 4;
  return 5;
}

std::int64_t movieTypeId(platform::db::Connection& library, std::string_view typeName) {
  auto rs = library.query("SELECT movtype FROM movtype WHERE typename = ?", {std::string(typeName)});
  // A missing row or a stored id of 0 both fall back to kDefaultMovieType.
  std::int64_t id = rs && !rs->eof() ? rs->integer(0) : 0;
  return id == 0 ? kDefaultMovieType : id;
}

// An empty folder yields every default without touching any file. Apostrophes are removed from
// actors, region, type and synopsis, but not from the release, serial or poster values.
TitleInfo readTitleInfo(const std::filesystem::path& titleFolder) {
  const std::filesystem::path ini = titleFolder / "jyr.ini";
  auto value = [&](std::string_view key, std::string_view def) {
    return titleFolder.empty() ? std::string(def) : platform::readProfileString(ini, "MovInfo", key, def);
  };
  TitleInfo info;
  info.actors = withoutApostrophes(value("主演", "未知"));
  info.region = withoutApostrophes(value("地区", "未知"));
  info.type = withoutApostrophes(value("类型", "未知"));
  info.released = value("上映", "未知");
  info.serial = value("连载", "未知");
  info.synopsis = withoutApostrophes(value("简介", "未知"));
  info.posterAddress = value("图片地址", "");
  return info;
}

// Rows the database counts as equal may still differ byte for byte. An exact match returns the
// title itself. Otherwise the spelling with the lowest MovId is used, and no rows or a failed read
// keep the caller's title.
std::string storedTitleSpelling(platform::db::Connection& library, const std::string& title) {
  auto rs = library.query("SELECT movName FROM movlist WHERE movName = ? ORDER BY MovId", {title});
  if (!rs) return title;
  std::string lowest;
  bool any = false;
  for (; !rs->eof(); rs->next()) {
    std::string name = rs->text(0);
    if (name == title) return title;
    if (!any) lowest = std::move(name);
    any = true;
  }
  return any && !rs->failed() ? lowest : title;
}

MovieRecord downloadedMovieRecord(platform::db::Connection& library, const std::vector<std::string>& row,
                                  std::string_view targetPath, const MediaValues& media,
                                  std::string_view timeText) {
  // Row cells used: 0 is the title, 2 is the entry number, 12 is the file name and 15 is the file
  // type.
  const std::string title = storedTitleSpelling(library, cell(row, 0));
  std::filesystem::path folder;
  // Without a native path the folder stays empty, so readTitleInfo returns all defaults.
  if (auto file = platform::nativePath(targetPath)) folder = file->parent_path();
  const TitleInfo info = readTitleInfo(folder);

  MovieRecord r;
  r.movName = title;
  r.movTime = media.duration;
  r.movType = movieTypeId(library, info.type);
  r.movJJ = info.synopsis;
  r.movZY = info.actors;
  r.movJpg = title + ".jpg";

  // A release value parsing to 0 falls back to the current year. Only the first four characters of
  // the number are kept, so 20231 becomes 2023.
  std::int64_t year = platform::toInt(info.released);
  if (year == 0) year = platform::currentClock().now().year;
  r.movSY = platform::toInt(platform::gbkLeft(std::to_string(year), 4));
  r.movWhere = regionCode(info.region);
  r.movTvb = info.type == "综艺片" || info.type == "动画片" ? 1 : 0;
  const std::int64_t serial = platform::toInt(info.serial);
  // Zero or negative serial values are stored as 0.
  r.movLzai = serial < 1 ? 0 : serial;
  r.movServer = readNumber(keys::服务器ID号);
  r.filePath = std::string(targetPath);
  r.fileName = cell(row, 12);
  r.fileType = cell(row, 15).empty() ? "rmvb" : cell(row, 15);
  r.fileAvgBitRate = media.bitRate;
  r.click = 0;
  r.updateTime = std::string(timeText);
  r.notAotoDel = 0;
  r.movTJ = kRecommendDownloaded;
  r.moverr = 0;
  r.movpinyin = platform::gbkLeft(titlePinyin(title), kPinyinLimit);
  r.TJdateTime = std::string(timeText);
  r.movTSDel = 0;
  r.movqxd = media.quality;

  // Series (连续剧, 动画片) are numbered by their entry number, all others counted.
  if (platform::contains("连续剧动画片", info.type)) {
    // The substring check matches either type name inside the combined text.
    r.movNo = platform::toInt(cell(row, 2));
  } else {
    auto rs = library.query("SELECT COUNT(*) FROM movlist WHERE movName = ?", {title});
    // Counting existing rows with this title numbers the new one after them: two rows already
    // present give movNo 3.
    r.movNo = (rs && !rs->eof() ? rs->integer(0) : 0) + 1;
  }
  return r;
}

bool insertMovieRecord(const std::vector<std::string>& row, char drive, std::string_view targetPath,
                       const MediaValues& media, bool paced) {
  std::unique_ptr<platform::db::Connection> library = openLibraryDatabaseForMover();
  // A failed open returns false before anything is read or written.
  if (!library) return false;
  const std::string now = currentTimeText();
  MovieRecord record = downloadedMovieRecord(*library, row, targetPath, media, now);
  // Paced inserts wait 1000 on SQL Server and 3000 on other databases before writing.
  if (paced) platform::currentClock().sleepFor(library->kind() == platform::db::Kind::SqlServer ? 1000 : 3000);
  const bool added = insertMovieRow(*library, record);
  if (added) {
    // The title moves to the top of every list ordered by updateTime.
    library->exec("UPDATE movlist SET updateTime = ?, TJdateTime = ? WHERE movNo = 1 AND movName = ?",
                  {platform::db::dateValue(now), platform::db::dateValue(now), record.movName});
  }
  closeDatabase(*library);
  return added;
}

std::optional<bool> libraryHoldsFile(std::string_view targetPath) {
  std::unique_ptr<platform::db::Connection> library = openLibraryDatabaseForMover();
  // A connection that cannot be opened gives no answer rather than false.
  if (!library || !library->isOpen()) return std::nullopt;
  auto rs = library->query("SELECT COUNT(*) FROM movlist WHERE filePath = ?", {std::string(targetPath)});
  std::optional<bool> held;
  // If the query itself fails, held stays empty and the caller gets nullopt.
  if (rs) held = !rs->eof() && rs->integer(0) > 0;
  // The result set is released before its connection is closed.
  rs.reset();
  closeDatabase(*library);
  return held;
}

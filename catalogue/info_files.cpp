/*
 * Builds the info file jyr.ini for a title and writes it into <drive>/Movie/<category>/<title> on
 * each storage drive named by the 电影存储盘符 setting. movieInfoKeys turns a MovieInfo into ordered
 * key/value pairs, writeInfoFileKeys strips CR and LF from the values and hands them to the
 * platform profile writer, and writeMovieInfoFiles runs the per-drive loop. That loop creates the
 * folders, writes the keys and, when there is no poster address, copies the placeholder poster.
 * Names that cannot be folder names are refused before any drive is touched, and
 * storageDriveLetters turns the setting into one entry per character.
 */
#include "catalogue/info_files.h"

#include <iostream>
#include <system_error>

#include "intake/storage_drives.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;

namespace catalogue {

namespace {

// Drops every CR and LF and keeps all other bytes in order, so "a\r\nb" becomes "ab" and no value
// can start a new profile line.
std::string withoutLineBreaks(std::string_view v) {
  std::string s;
  s.reserve(v.size());
  for (char c : v)
    if (c != '\r' && c != '\n') s.push_back(c);
  return s;
}

// True when the folder is there afterwards, also when another thread made it meanwhile.
// One mkdir, and one stat only when the name is taken already.
bool ensureFolder(const fs::path& p) {
  // The error code form keeps a failed create from throwing; an existing folder leaves ec clear,
  // so a folder made earlier or elsewhere still counts as present.
  std::error_code ec;
  fs::create_directory(p, ec);
  return !ec;
}

}  // namespace

std::string infoTypeName(std::string_view category) {
  // Only the exact category 音乐MV is renamed; every other category, including an empty one, is
  // written as given.
  if (category == "音乐MV") return "MTV";
  return std::string(category);
}

std::vector<std::pair<std::string, std::string>> movieInfoKeys(const MovieInfo& info) {
  std::vector<std::pair<std::string, std::string>> k;
  k.emplace_back("主演", info.actors);
  k.emplace_back("地区", info.regionGroup);
  // The stored category stays 音乐MV and only the value under 类型 becomes MTV, so the folder name and
  // the type can differ.
  k.emplace_back("类型", infoTypeName(info.category));
  // Keeps the first four bytes of the year as GBK text: "2011-09-18" gives "2011", while "二〇一一年"
  // gives "二〇" because each of those characters takes two bytes.
  k.emplace_back("上映", platform::gbkLeft(info.year, 4));
  // TVB is "1" only for the two categories 综艺片 and 动画片; any other category gives "0".
  k.emplace_back("TVB", info.category == "综艺片" || info.category == "动画片" ? "1" : "0");
  // Only the exact status 完结 gives "0"; any other text, such as "更新至20集" or an empty status, is
  // read as still running and gives "1".
  k.emplace_back("连载", info.serialStatus == "完结" ? "0" : "1");
  k.emplace_back("导演", info.director);
  k.emplace_back("简介", info.synopsis);
  // With no poster address the key is left out rather than written empty, so a 图片地址 already in the
  // file keeps its older value.
  if (!info.posterAddress.empty()) k.emplace_back("图片地址", info.posterAddress);
  return k;
}

fs::path titleFolder(char driveLetter, std::string_view category, std::string_view title) {
  // Returns an empty path rather than a folder when either name fails the check, so callers can
  // test the result with empty().
  if (!platform::isSafeName(category) || !platform::isSafeName(title)) return {};
  return platform::drivePath(driveLetter) / "Movie" / platform::u8path(category) / platform::u8path(title);
}

bool writeInfoFileKeys(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& keys) {
  platform::ProfileEntries entries;
  entries.reserve(keys.size());
  for (const auto& [key, value] : keys) entries.emplace_back(key, withoutLineBreaks(value));
  // Returns the profile writer's result unchanged; the caller in this file does not check it.
  return platform::writeProfileStrings(folder / kInfoFileName, kInfoSection, entries);
}

std::string readInfoFileValue(const fs::path& folder, std::string_view key, std::string_view defaultValue) {
  return platform::readProfileString(folder / kInfoFileName, kInfoSection, key, defaultValue);
}

std::vector<char> storageDriveLetters(std::string_view setting) {
  std::vector<char> letters;
  for (std::size_t i = 0; i < setting.size(); ++i) {
    const auto c = static_cast<unsigned char>(setting[i]);
    // A UTF-8 character of several bytes adds one entry, from its lead byte, which is not an ASCII
    // letter and so becomes 0: "D中" gives {'D', 0}.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of the character before
    // Lower-case letters are folded to upper case, so "de" names the same drives as "DE".
    if (c >= 'a' && c <= 'z')
      letters.push_back(static_cast<char>(c - 'a' + 'A'));
    else if (c >= 'A' && c <= 'Z')
      letters.push_back(static_cast<char>(c));
    else
      letters.push_back(0);
  }
  return letters;
}

void writeMovieInfoFiles(const MovieInfo& info, const InfoLog& log) {
  // The check comes before any drive is touched, so a refused name leaves every drive unchanged
  // and produces exactly one log line.
  if (!platform::isSafeName(info.category) || !platform::isSafeName(info.title)) {
    const std::string line = "影片名称或类型不能作为文件夹名，已跳过：" + info.category + "\\" + info.title;
    if (log)
      log(line);
    else
      std::cerr << line << '\n';
    return;
  }
  // The key list and paths are built once and reused for every drive, so all drives receive
  // identical files.
  const auto values = movieInfoKeys(info);
  const fs::path category = platform::u8path(info.category);
  const fs::path title = platform::u8path(info.title);
  // With "DE" the loop writes D and then E, and with an empty setting it writes nothing.
  for (char letter : storageDriveLetters(readSetting(keys::电影存储盘符))) {
    if (letter == 0) return;  // names no drive: its Movie folder cannot be made
    if (::storageDiskGone(letter)) continue;  // nothing is written on a gone disk
    const fs::path movie = platform::drivePath(letter) / "Movie";
    // A Movie folder that cannot be made, such as on a letter with no drive behind it, ends the
    // whole loop, so with "XD" drive D is not written either.
    if (!ensureFolder(movie)) return;
    const fs::path folder = movie / category / title;
    // These results are not checked; a failure shows up only when writing the keys or copying the
    // poster.
    ensureFolder(movie / category);
    ensureFolder(folder);
    writeInfoFileKeys(folder, values);
    if (info.posterAddress.empty()) {
      std::error_code ec;
      // skip_existing keeps a jyr.jpg already in the folder, and the error code form makes a
      // missing placeholder leave no poster without throwing.
      fs::copy_file(platform::runPath(kPlaceholderPoster), folder / kPosterFileName,
                    fs::copy_options::skip_existing, ec);
    }
  }
}

void writeMovieInfoFiles(std::string_view title, std::string_view category, std::string_view actors,
                         std::string_view regionGroup, std::string_view year, std::string_view serialStatus,
                         std::string_view director, std::string_view synopsis, std::string_view posterAddress,
                         const InfoLog& log) {
  // Each view is copied into a string in MovieInfo's field order, so title comes before category
  // here as well.
  writeMovieInfoFiles(MovieInfo{std::string(title), std::string(category), std::string(actors),
                                std::string(regionGroup), std::string(year), std::string(serialStatus),
                                std::string(director), std::string(synopsis), std::string(posterAddress)},
                      log);
}

}  // namespace catalogue

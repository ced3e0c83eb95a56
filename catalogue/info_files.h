#pragma once
// Per-title folders on the storage drives and their info file jyr.ini (GBK, section
// MovInfo). Layout: <drive>/Movie/<category>/<title>/jyr.ini, jyr.jpg and the episodes.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catalogue {

inline constexpr std::string_view kInfoFileName = "jyr.ini";
inline constexpr std::string_view kInfoSection = "MovInfo";
inline constexpr std::string_view kPosterFileName = "jyr.jpg";
inline constexpr std::string_view kPlaceholderPoster = "无图.jpg";  // in the run directory

// The title's data as the collection hands it over.
struct MovieInfo {
  std::string title;          // normalised
  std::string category;       // a DownloadCategory name (音乐MV, not MTV)
  std::string actors;
  std::string regionGroup;
  std::string year;
  std::string serialStatus;   // "完结" when finished
  std::string director;
  std::string synopsis;       // line feeds already removed
  std::string posterAddress;  // may be empty
};

// Receives one line for each refused name (log box text, without CR LF).
using InfoLog = std::function<void(const std::string&)>;

// The type name written under 类型: "MTV" for 音乐MV, else the category itself.
std::string infoTypeName(std::string_view category);

// The keys and values of the collection's info file, in the order they are written
// (图片地址 only when the poster address is not empty).
std::vector<std::pair<std::string, std::string>> movieInfoKeys(const MovieInfo& info);

// <drive>/Movie/<category>/<title>; empty when the category or title is no safe name.
std::filesystem::path titleFolder(char driveLetter, std::string_view category, std::string_view title);

// Writes keys into <folder>/jyr.ini one by one, replacing those already there. CR and
// LF are taken out of every value so that no value can add a line. False when a key
// could not be written.
bool writeInfoFileKeys(const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& keys);
// One key of <folder>/jyr.ini, or the default when the file or the key is missing.
std::string readInfoFileValue(const std::filesystem::path& folder, std::string_view key,
                              std::string_view defaultValue);

// For every drive letter of 电影存储盘符 (default "D"), in order: creates Movie (a
// failure ends the loop), the category and the title folders, writes the info file
// and, without poster address, copies the placeholder as jyr.jpg (an existing jyr.jpg
// stays). A category or title that is no safe name writes nothing and logs a line.
void writeMovieInfoFiles(const MovieInfo& info, const InfoLog& log = {});
void writeMovieInfoFiles(std::string_view title, std::string_view category, std::string_view actors,
                         std::string_view regionGroup, std::string_view year,
                         std::string_view serialStatus, std::string_view director,
                         std::string_view synopsis, std::string_view posterAddress,
                         const InfoLog& log = {});

// The storage drive letters of a 电影存储盘符 value: one per character; ASCII letters
// are upper-cased, anything else stays as a character that names no drive (0).
std::vector<char> storageDriveLetters(std::string_view setting);

}  // namespace catalogue

#pragma once
// Movie requests: the file path named by a request target, its extension test, the
// page for "/", and where a Windows movie path lies on this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vodstream/zqcommon.h"

namespace vodstream {

// The extension list; the test is a substring test against the whole text.
inline constexpr const char* MovieExtensions = "rmvb|avi|xml|htm|html|mp3|rm|mepg|wav|wmv|wma|mp4|asf|flv|3gp|mkv|vob|txt|";

bool HasMovieExtension(const std::string& Separator, const std::string& Target);
// The path after "progid=" (GBK bytes), or empty when the target is refused.
std::string ExtractMoviePath(const std::string& Target);

// A request target as the log shows it: its first 256 bytes (never half a GBK
// character), then "...", when it is longer.
std::string TargetForLog(const std::string& Target);
// Logs a target from which no path can be taken (target, then "    取得电影ID出错！非法访问！  ");
// a log that cannot be written is passed over.
void LogRefusedTarget(const std::string& Target);

// The byte count a request's range asks for: the range's length when both ends are
// given (0 or less for a reversed range), else -1 for "to the end". Never overflows.
int64_t RangeCount(int64_t RangeStart, int64_t RangeEnd);

// The page sent for "/", in GBK.
const std::string& DefaultPage();

// A movie path split into its drive and the names below its Movie folder (UTF-8).
struct MoviePath {
  char Drive = 0;
  std::vector<std::string> Names;
};
// Only paths of the form L:\Movie\... ("/" counts as a separator too) whose every name
// is safe: not empty, not "." or "..", no control character, at most 255 bytes. Raises
// when the text cannot be decoded for want of resources.
std::optional<MoviePath> SplitMoviePath(std::string_view AnsiPath);
bool IsSafeName(std::string_view Name);

enum class MovieLookup { Found, Missing, Refused };
// Opens the regular file that a movie path names inside <run dir>/drives/L/Movie for
// reading, shared with other readers only; anything else (a device, a FIFO) is looked
// at without being opened. As on Windows, the drive letter, "Movie" and every name below
// it are matched without regard to ASCII case when the exact name does not exist (the
// exact name first). Missing: nothing there (or a folder);
// Refused: the path has another form, leads out of the Movie folder, or names something
// that is not a regular file. A file that is there but cannot be opened raises the
// system error. NativePath is the file's name on this machine, as the request wrote it.
MovieLookup OpenMovieFile(const std::string& AnsiPath, FileHandleRecord& File, std::string& NativePath);

}  // namespace vodstream

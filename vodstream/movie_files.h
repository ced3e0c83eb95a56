#pragma once
// The movie file lookup: request target -> path after "progid=" -> drive letter -> its
// Movie folder -> the file, opened beneath the folder.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vodstream/unique_fd.h"

namespace vodstream {

// The extension list; the test is a substring test against the whole text.
inline constexpr std::string_view kMovieExtensions =
    "rmvb|avi|xml|htm|html|mp3|rm|mepg|wav|wmv|wma|mp4|asf|flv|3gp|mkv|vob|txt|";

// The text after the last `separator` (ASCII case ignored), lower-cased, occurs in the list.
bool hasMovieExtension(std::string_view separator, std::string_view target);
// The path after "progid=" (GBK bytes, "%20" still encoded), or empty when refused.
std::string extractMoviePath(std::string_view target);
// "%20" becomes one blank; nothing else is decoded.
std::string decodeBlanks(std::string_view path);

// A target as the log shows it: its first 256 bytes (never half a GBK character), then
// "...", when it is longer.
std::string targetForLog(std::string_view target);
// Logs a target that names nothing the server may send; a log that cannot be written is
// passed over.
void logRefusedTarget(std::string_view target);

// A movie path split into its drive and the names below its Movie folder (UTF-8).
struct MoviePath {
  char drive = 0;
  std::vector<std::string> names;
};
// Only paths of the form L:\Movie\... ("/" a separator too) whose every name is safe: not
// empty, not "." or "..", no control character, at most 255 bytes.
std::optional<MoviePath> splitMoviePath(std::string_view gbkPath);
bool isSafeName(std::string_view name);

struct MovieFile {
  UniqueFd fd;
  int64_t size = 0;
  timespec mtime{};
  std::string name;  // the path as the request wrote it (the content type comes from it)
};

enum class Lookup { Found, Missing, Refused };

// Opens the regular file a movie path names inside <run dir>/drives/L/Movie for reading,
// shared with other readers only; a device or FIFO is looked at, never opened. The drive
// letter, "Movie" and the names below match without regard to ASCII case when the exact
// name is not there. Missing: nothing there (or a folder); Refused: another form, a way
// out of the Movie folder, or not a regular file. A file there that cannot be opened
// (a writer holds it, no descriptors left) throws SystemError.
Lookup openMovieFile(std::string_view gbkPath, MovieFile& file);

// How many times a folder has been listed to match a name in another case (tests look).
uint64_t folderListings();
// Names held in the folded indexes now: those kept, those being listed and those a lookup
// still reads. At most the limit (500,000; tests set another and get the one before).
size_t indexedNames();
size_t setIndexedNamesLimit(size_t names);

// A drive's Movie folder stays open while requests come, so that a drive can still be
// unmounted once they stop: releaseIdleFolders lets go of those unused for two seconds,
// and is due again at folderReleaseDue() (INT64_MAX: nothing held). Monotonic milliseconds.
void releaseIdleFolders(int64_t now);
int64_t folderReleaseDue();

}  // namespace vodstream

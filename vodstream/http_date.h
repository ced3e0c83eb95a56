#pragma once
// The date texts of Last-Modified and If-Modified-Since. Times are local: the file time
// moved by the zone's present offset from UTC, counted in milliseconds since 1970.
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vodstream {

// The local offset from UTC in minutes, positive east of UTC.
int localBiasMinutes();

// "Mon, 5 Jan 2009 14:03:09 +0800" ("GMT" at UTC) for a broken-down local time.
std::string formatHttpDate(const std::tm& local);

// The local time a date text names (its own zone moved into the local one); none when
// the text cannot be read or names no valid date and time.
std::optional<int64_t> parseHttpDate(std::string_view text);

// A file's last-write time as local time; none when it lies outside the years 1601 to
// 30827.
std::optional<int64_t> localFileTime(const timespec& mtime);

// The Last-Modified text of a file time; empty when it cannot be had.
std::string lastModifiedText(const timespec& mtime);

// False only when If-Modified-Since names the file's time to the second.
bool modifiedSince(const timespec& mtime, std::string_view ifModifiedSince);

}  // namespace vodstream

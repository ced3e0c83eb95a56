#pragma once
// The run directory, its movie.log, and the GBK boundary of the texts the log and the
// request targets carry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vodstream {

// The folder of the executable; tests running in-process point it elsewhere.
std::string runDirectory();
void setRunDirectory(const std::string& dir);  // empty: back to the executable's folder

// GBK (code page 936) bytes of a UTF-8 text; characters without a GBK form become "?".
std::string gbk(std::string_view utf8);
// UTF-8 of GBK bytes; none when the bytes are not valid GBK. Throws SystemError when no
// converter can be had (no descriptors left).
std::optional<std::string> utf8FromGbk(std::string_view gbkText);

// Appends one line to movie.log in the run directory: the message (GBK bytes), two
// blanks, the date and the time, CR LF. Lines from several threads stay whole; control
// bytes are written as %XX so that a line is always one line. The line that would take
// the log past kLogSizeLimit starts a new movie.log, the old one kept as movie.log.1. A
// new log has mode 0640 less the umask. Throws SystemError when the log cannot be written.
void writeLog(const std::string& message);
inline constexpr int64_t kLogSizeLimit = 16 * 1024 * 1024;
// The stamp of a log line, "2026-1-5 9:03:01".
std::string logStamp();

}  // namespace vodstream

#pragma once
// 下载记录.txt in the run directory: one line per stored file, in GBK, appended at its
// end, so a line costs the same however long the record is. A character GBK lacks is
// written as &#x<hex>; and read back as itself. Past kDownloadRecordLimit the file
// becomes 下载记录.1.txt (the older ones move one number up; kKeptDownloadRecords are
// kept) and a new one starts. The record box shows it newest first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace intake {

inline constexpr std::uint64_t kDownloadRecordLimit = 1024 * 1024;
inline constexpr int kKeptDownloadRecords = 9;

// 下载记录.txt (n = 0) and its older files 下载记录.<n>.txt.
std::filesystem::path downloadRecordPath(int n = 0);

// Appends the line (UTF-8, ending in CR LF), creating the file when missing. A record
// that an earlier version kept newest first is turned round once, at the first line a
// process writes. False when it could not be written.
bool appendDownloadRecord(std::string_view line);
// Deletes 下载记录.txt; never in the middle of an append, which would bring it back.
void removeDownloadRecordFile();

// The GBK bytes of a text, each character that GBK lacks as &#x<hex>;.
std::string recordBytes(std::string_view utf8);
// The record's bytes as the record box shows them: UTF-8, newest line first, LF line
// ends, the &#x<hex>; of characters GBK lacks read back.
std::string downloadRecordBoxText(std::string_view fileBytes);

}  // namespace intake

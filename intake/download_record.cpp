#include "intake/download_record.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"

namespace fs = std::filesystem;

namespace intake {
namespace {

// Writers and the clearing of 下载记录.txt take turns.
std::mutex recordMutex;
// The record's size after this process's last line: a record of another size (made or
// changed elsewhere, or new) has its order looked at before the next line goes in.
std::optional<std::uint64_t> sizeAfterLastLine;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "&#x1F600;" and the like where GBK lacks the character; every other text stays.
std::string readBackReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "&#x") == 0) {
      std::size_t j = i + 3;
      char32_t c = 0;
      while (j < text.size() && j - i - 3 < 6 && hexValue(text[j]) >= 0) c = c * 16 + static_cast<char32_t>(hexValue(text[j++]));
      if (j > i + 3 && j < text.size() && text[j] == ';' && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff)) {
        std::string ch;
        platform::appendUtf8(ch, c);
        if (!platform::gbkHolds(ch)) {
          out += ch;
          i = j + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// The lines of the record's bytes, each with its line end (CR LF, or LF).
std::vector<std::string_view> recordLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t nl = bytes.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The moment a line names, "[2011年9月18日13时5分7秒]...", as one comparable number.
std::optional<std::int64_t> lineMoment(std::string_view gbkLine) {
  const std::string line = platform::gbkToUtf8(gbkLine.substr(0, 64));
  if (line.empty() || line[0] != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(1, close - 1);
  std::int64_t parts[6] = {0, 0, 0, 0, 0, 0};
  const char* units[6] = {"年", "月", "日", "时", "分", "秒"};
  int unit = 0;
  while (!rest.empty()) {
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    const std::int64_t value = std::stoll(std::string(rest.substr(0, digits)));
    rest.remove_prefix(digits);
    while (unit < 6 && rest.substr(0, 3) != units[unit]) ++unit;
    if (unit == 6) return std::nullopt;
    parts[unit++] = value;
    rest.remove_prefix(3);
  }
  if (unit < 3) return std::nullopt;  // no date
  return ((((parts[0] * 13 + parts[1]) * 32 + parts[2]) * 24 + parts[3]) * 60 + parts[4]) * 60 + parts[5];
}

// A record that an earlier version wrote newest first: more of its neighbouring lines go
// back in time than forward (a clock set back once does not turn a record round).
bool isNewestFirst(const std::vector<std::string_view>& lines) {
  int back = 0, forward = 0;
  std::optional<std::int64_t> last;
  for (std::string_view line : lines) {
    const std::optional<std::int64_t> m = lineMoment(line);
    if (!m) continue;
    if (last && *m < *last) ++back;
    if (last && *m > *last) ++forward;
    last = m;
  }
  return back > forward;
}

std::string joined(std::vector<std::string_view> lines, bool reversed) {
  if (reversed) std::reverse(lines.begin(), lines.end());
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    if (line.empty() || line.back() != '\n') out += "\r\n";  // a last line without its end
  }
  return out;
}

// Makes room past the limit: 下载记录.txt becomes .1, .1 becomes .2 ..., the oldest goes.
void rotate() {
  std::error_code ec;
  for (int n = kKeptDownloadRecords - 1; n >= 0; --n)
    if (fs::exists(downloadRecordPath(n), ec)) fs::rename(downloadRecordPath(n), downloadRecordPath(n + 1), ec);
}

}  // namespace

fs::path downloadRecordPath(int n) {
  return platform::runPath(n == 0 ? std::string("下载记录.txt") : "下载记录." + std::to_string(n) + ".txt");
}

std::string recordBytes(std::string_view utf8) {
  if (platform::gbkHolds(utf8)) return platform::utf8ToGbk(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t c = platform::nextCodePoint(utf8, i);
    const std::string_view seq = utf8.substr(start, i - start);
    if (platform::gbkHolds(seq)) {
      out += platform::utf8ToGbk(seq);
    } else {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
      out += ref;
    }
  }
  return out;
}

bool appendDownloadRecord(std::string_view line) {
  std::lock_guard lock(recordMutex);
  const fs::path file = downloadRecordPath();
  const std::string bytes = recordBytes(line);
  std::uint64_t size = platform::regularFileSize(file).value_or(0);
  if (size > 0 && size != sizeAfterLastLine) {
    const std::optional<std::string> old = platform::readSharedFile(file);
    if (old) {
      const std::vector<std::string_view> lines = recordLines(*old);
      if (isNewestFirst(lines)) {
        const std::string turned = joined(lines, true);
        if (!platform::replaceSharedFile(file, turned)) return false;
        size = turned.size();
      }
    }
  }
  if (size > 0 && size + bytes.size() > kDownloadRecordLimit) {
    rotate();
    size = 0;
  }
  sizeAfterLastLine.reset();
  if (!platform::appendSharedFile(file, bytes)) return false;
  sizeAfterLastLine = size + bytes.size();
  return true;
}

void removeDownloadRecordFile() {
  std::lock_guard lock(recordMutex);
  platform::removeFile(downloadRecordPath());
}

std::string downloadRecordBoxText(std::string_view fileBytes) {
  const std::vector<std::string_view> lines = recordLines(fileBytes);
  const std::string gbk = joined(lines, !isNewestFirst(lines));
  return readBackReferences(platform::replaceAll(platform::gbkToUtf8(gbk), "\r\n", "\n"));
}

}  // namespace intake

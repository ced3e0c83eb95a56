/*
 * Reads a file's duration, overall bit rate and picture class from MediaInfo's text report.
 * mediaReport opens the file with MediaInfo under a temporary C.UTF-8 thread locale and returns
 * the report. parseMediaReport scans the report line by line, splits each line at its first colon
 * and strips blanks from both sides. It takes only the first Duration, Overallbitrate and Height
 * lines, so earlier sections win over later ones. The two read functions chain path conversion,
 * report and parse, and fall back to the defaults at each failure.
 */
#include "intake/media_info.h"

#include <cstddef>
#include <locale.h>

#include <MediaInfoDLL/MediaInfoDLL_Static.h>

#include "platform/core/paths.h"
#include "platform/core/text.h"

namespace {

// The report with blanks (space, tab, U+3000) removed, as the values are compared.
std::string withoutBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // CR and LF are dropped as well, so a report with CR LF line ends parses like one with LF.
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') continue;
    // U+3000 is three bytes in UTF-8; i += 2 plus the loop's ++i skips all three. For example,
    // "Overall bit rate : 2 345 kb/s" gives the key Overallbitrate and the value 2345kb/s.
    if (s.compare(i, 3, "\xE3\x80\x80") == 0) {
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}


bool startsWithDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Reads digits up to the first non-digit. An empty string or one with a non-digit first character
// gives 0.
std::int64_t leadingInt(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Stops before v * 10 + 9 could exceed INT64_MAX, so a very long digit run gives its leading
    // prefix.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "12.3" -> 12.3; stops at the first character that is not part of the number.
double leadingDecimal(std::string_view s) {
  double v = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) v += (s[i] - '0') * scale;
  }
  return v;
}

// Overall bit rate text ("529Kbps", "29.6kb/s", "12.3Mb/s") to kb/s. Like the
// original reading, only the first four characters of the kb/s figure count.
std::int64_t bitRateOf(std::string_view value) {
  std::string kb;
  std::size_t pos;
  if ((pos = value.find("Kbps")) != std::string_view::npos || (pos = value.find("kb/s")) != std::string_view::npos) {
    kb = std::string(value.substr(0, pos));
  } else if ((pos = value.find("Mbps")) != std::string_view::npos || (pos = value.find("Mb/s")) != std::string_view::npos) {
    std::string_view number = value.substr(0, pos);
    // A value such as "n/a" before the unit gives 0 instead of a scaled nothing.
    if (!startsWithDigit(number)) return 0;
    // Mb/s is scaled to kb/s and rounded: "12.3" gives 12300.5, which becomes 12300, and the
    // four-character cut below makes that 1230.
    kb = std::to_string(static_cast<std::int64_t>(leadingDecimal(number) * 1000 + 0.5));
  } else {
    return 0;
  }
  // "12345" is cut to "1234" and read as 1234; "29.6" stays whole and is read as 29.
  return leadingInt(platform::gbkLeft(kb, 4));
}

// Restores the calling thread's locale on every path.
class Utf8Locale {
 public:
  // newlocale fails when C.UTF-8 is not available; locale_ is then null and the thread's locale is
  // left as it was.
  Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = uselocale(locale_);
  }
  ~Utf8Locale() {
    if (locale_) {
      // The previous locale is put back before the new one is freed, because freeing a locale
      // still in use is undefined.
      uselocale(previous_);
      freelocale(locale_);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace

std::string qualityCode(std::int64_t height) {
  if (height < 300) return "mh";
  if (height < 480) return "bq";
  if (height < 720) return "gq";
  if (height < 1080) return "cq";
  return "lg";
}

MediaValues parseMediaReport(std::string_view report, const MediaValues& defaults) {
  MediaValues v = defaults;
  bool haveDuration = false, haveBitRate = false, haveHeight = false;
  std::size_t start = 0;
  // The <= lets a report without a final newline have its last line read. A report ending in \n
  // yields one last empty line, which is skipped for lacking a colon.
  while (start <= report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(start, end - start);
    start = end + 1;
    // The split is at the first colon, so a value holding colons, such as 16:9 or 01:32:15.123,
    // stays whole.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = withoutBlanks(line.substr(0, colon));
    std::string value = withoutBlanks(line.substr(colon + 1));
    if (!haveDuration && key == "Duration") {
      haveDuration = true;
      // An empty value keeps the default; otherwise at most eight characters are kept, so
      // "01:32:15.123" becomes "01:32:15".
      if (!value.empty()) v.duration = platform::gbkLeft(value, 8);
    } else if (!haveBitRate && key == "Overallbitrate") {
      haveBitRate = true;
      v.bitRate = bitRateOf(value);
    } else if (!haveHeight && key == "Height") {
      haveHeight = true;
      // "1 080 pixels" becomes "1080pixels", which is read as 1080 and gives lg; a value such as
      // "unknown" keeps the default.
      if (startsWithDigit(value)) v.quality = qualityCode(leadingInt(value));
    }
  }
  return v;
}

std::optional<std::string> mediaReport(const std::filesystem::path& file) {
  // MediaInfo converts the file name through the thread's locale.
  Utf8Locale utf8;
  void* handle = MediaInfoA_New();
  // Without a handle there is no report, the same as for a file MediaInfo cannot open.
  if (!handle) return std::nullopt;
  std::optional<std::string> report;
  // Open returns nonzero when it succeeds; after a failed open the report stays empty, and the
  // callers use the defaults.
  if (MediaInfoA_Open(handle, file.c_str()) != 0) {
    const char* text = MediaInfoA_Inform(handle, 0);
    // A null report text after a successful open gives an empty report, which parses to the
    // defaults.
    report = text ? std::string(text) : std::string();
  }
  // Close and Delete run whether or not the open succeeded.
  MediaInfoA_Close(handle);
  MediaInfoA_Delete(handle);
  return report;
}

MediaValues readMediaInfoFile(const std::filesystem::path& file) {
  std::optional<std::string> report = mediaReport(file);
  return report ? parseMediaReport(*report) : MediaValues{};
}

MediaValues readMediaInfo(std::string_view systemPath) {
  std::optional<std::filesystem::path> file = platform::nativePath(systemPath);
  // A path that cannot be mapped to a local file gives the defaults without calling MediaInfo.
  return file ? readMediaInfoFile(*file) : MediaValues{};
}

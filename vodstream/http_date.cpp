/*
 * Converts between HTTP date texts and local millisecond times for Last-Modified and
 * If-Modified-Since. formatHttpDate writes a broken-down time with the present local offset as its
 * zone. parseHttpDate reads weekday, day, month, year, clock time and zone, checks their ranges
 * and moves the result into the local zone. localFileTime shifts a file time by the same offset,
 * so modifiedSince compares both in one frame; the offset is read again on each call.
 */
#include "vodstream/http_date.h"

#include <cstdio>

#include "vodstream/ascii_text.h"

namespace vodstream {

namespace {

const char* const kWeekdays[7] = {"Sun,", "Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kDayMs = 86400000;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year; 1970-01-01
  // traces to era 4, yoe 369, doy 306, doe 135080 and gives 0.
  y -= m <= 2;
  // Rounds negative years down, so era stays a floor division.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int daysInMonth(int64_t y, int64_t m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 has 28 February days and 2000 has 29. m must lie in 1 to 12.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// The next `ch` at or after `from`; npos when none.
size_t next(std::string_view text, char ch, size_t from) { return from >= text.size() ? std::string_view::npos : text.find(ch, from); }

// The number in text[from, to); none when it does not convert.
std::optional<int64_t> piece(std::string_view text, size_t from, size_t to) {
  if (to < from || to > text.size()) return std::nullopt;
  return toInt64(text.substr(from, to - from));
}

}  // namespace

int localBiasMinutes() {
  const time_t now = ::time(nullptr);
  tm t{};
  if (!::localtime_r(&now, &t)) return 0;
  // tm_gmtoff is in seconds east of UTC, so 28800 gives 480. A failed lookup counts as UTC.
  return static_cast<int>(t.tm_gmtoff / 60);
}

std::string formatHttpDate(const std::tm& local) {
  const int bias = localBiasMinutes();
  char zone[16] = "GMT";
  if (bias != 0) {
    const unsigned a = static_cast<unsigned>(bias < 0 ? -bias : bias);
    // A bias of -330 gives a = 330 and the zone "-0530".
    std::snprintf(zone, sizeof zone, "%s%.2u%.2u", bias > 0 ? "+" : "-", a / 60, a % 60);
  }
  const char* day = local.tm_wday >= 0 && local.tm_wday < 7 ? kWeekdays[local.tm_wday] : "???,";
  const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "???";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s %d %s %d %.2d:%.2d:%.2d %s", day, local.tm_mday, month, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, zone);
  return buf;
}

// Positions below count from 0: p is where the next piece starts.
std::optional<int64_t> parseHttpDate(std::string_view text) {
  bool named = false;
  // Only the seven weekday names, each with its comma, are accepted, so p = 4 is past the comma.
  for (const char* name : kWeekdays) named = named || startsText(name, text);
  if (!named) return std::nullopt;
  size_t p = 4;
  if (p < text.size() && text[p] == ' ') ++p;
  // Day, then one blank within 3 places; the month name right after it.
  size_t q = next(text, ' ', p);
  // The day takes at most two characters: in "Mon, 5 Jan", p = 5 and q = 6.
  if (q == std::string_view::npos || q + 1 - p > 3) return std::nullopt;
  const auto day = piece(text, p, q);
  int64_t month = 0;
  for (int m = 0; m < 12 && month == 0; ++m)
    if (sameTextAt(kMonths[m], text, q + 1)) month = m + 1;
  if (!day || month == 0) return std::nullopt;
  // The character after the month name is skipped unchecked.
  p = q + 5;  // the blank, the name and one more character
  // The number up to the next sep, which lies within most places; p goes past the sep.
  bool cut = false;
  // Once one field fails, each later field returns none. A year has at most four digits; hour,
  // minute and second have at most two.
  const auto field = [&](char sep, size_t most) -> std::optional<int64_t> {
    if (cut) return std::nullopt;
    q = next(text, sep, p);
    if (q == std::string_view::npos || q + 1 - p > most) {
      cut = true;
      return std::nullopt;
    }
    const auto value = piece(text, p, q);
    p = q + 1;
    return value;
  };
  const auto year = field(' ', 5);
  const auto hour = field(':', 3);
  const auto minute = field(':', 3);
  const auto second = field(' ', 3);
  if (cut || !year || !hour || !minute || !second) return std::nullopt;
  int64_t zone = 0;
  // q is the blank after the seconds, so the zone starts at q + 1.
  if (!sameTextAt("GMT", text, q + 1)) {
    const auto g = piece(text, q + 1, text.size());
    if (!g || *g > 100000000 || *g < -100000000) return std::nullopt;  // no zone lies that far off
    // A value of -530 gives -30 - 300 = -330 minutes.
    zone = *g % 100 + (*g / 100) * 60;
  }
  if (*year < 1 || *year > 9999 || *day < 1 || *day > daysInMonth(*year, month) || *hour < 0 ||
      *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 59)
    return std::nullopt;
  const int64_t stated = daysFromCivil(*year, static_cast<unsigned>(month), static_cast<unsigned>(*day)) * kDayMs +
                         ((*hour * 60 + *minute) * 60 + *second) * 1000;
  // stated is the text's wall time as if it were UTC. With a GMT text and a bias of 480, 8 hours
  // are added.
  return stated + (localBiasMinutes() - zone) * 60000;
}

std::optional<int64_t> localFileTime(const timespec& mtime) {
  // The UTC seconds are moved into the same local frame that parseHttpDate returns.
  const int64_t local = static_cast<int64_t>(mtime.tv_sec) + int64_t{localBiasMinutes()} * 60;
  // 1601-01-01 and 30828-01-01 as seconds since 1970.
  if (local < -11644473600LL || local >= 911231971200LL) return std::nullopt;
  return local * 1000 + mtime.tv_nsec / 1000000;
}

std::string lastModifiedText(const timespec& mtime) {
  if (!localFileTime(mtime)) return {};
  const time_t local = mtime.tv_sec + static_cast<time_t>(localBiasMinutes()) * 60;
  tm t{};
  // gmtime_r on the shifted seconds yields local fields, with tm_wday set for the weekday name.
  if (!::gmtime_r(&local, &t)) return {};
  return formatHttpDate(t);
}

bool modifiedSince(const timespec& mtime, std::string_view ifModifiedSince) {
  // With no header, a file time out of range or an unreadable date, the file counts as modified.
  if (ifModifiedSince.empty()) return true;
  const auto file = localFileTime(mtime);
  if (!file) return true;
  const auto stated = parseHttpDate(ifModifiedSince);
  if (!stated) return true;
  const int64_t d = *stated - *file;
  // The text has whole seconds while the file time has milliseconds, so a difference of under one
  // second still counts as the same time.
  return d >= 1000 || d <= -1000;
}

}  // namespace vodstream

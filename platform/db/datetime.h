#pragma once
// Date columns hold the sortable text "YYYY-MM-DD HH:MM:SS"; the system works with
// its own date texts ("2026-1-5 9:03:01", DateTimeText). These convert between them.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/connection.h"

namespace platform::db {

struct DateTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

namespace detail {
inline bool readNumber(std::string_view s, std::size_t& pos, int minDigits, int maxDigits, int& out) {
  int digits = 0;
  int value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < maxDigits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits < minDigits) return false;
  out = value;
  return true;
}
}  // namespace detail

// Year-month-day ("-" or "/"), optionally followed by blank(s) or "T" and
// hour:minute[:second[.fraction]]. Digits need not carry leading zeros.
inline std::optional<DateTimeParts> parseDateTime(std::string_view s) {
  DateTimeParts p;
  std::size_t pos = 0;
  if (!detail::readNumber(s, pos, 4, 4, p.year)) return std::nullopt;
  if (pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return std::nullopt;
  const char dateSep = s[pos++];
  if (!detail::readNumber(s, pos, 1, 2, p.month)) return std::nullopt;
  if (pos >= s.size() || s[pos] != dateSep) return std::nullopt;
  ++pos;
  if (!detail::readNumber(s, pos, 1, 2, p.day)) return std::nullopt;
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
    if (!detail::readNumber(s, pos, 1, 2, p.hour)) return std::nullopt;
    if (pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    if (!detail::readNumber(s, pos, 1, 2, p.minute)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!detail::readNumber(s, pos, 1, 2, p.second)) return std::nullopt;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int fraction = 0;
        if (!detail::readNumber(s, pos, 1, 9, fraction)) return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 ||
      p.second > 59)
    return std::nullopt;
  return p;
}

// "2026-1-5 9:03:01" -> "2026-01-05 09:03:01"; nullopt when the text is no date.
inline std::optional<std::string> toStoredDateTime(std::string_view text) {
  auto p = parseDateTime(text);
  if (!p) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p->year, p->month, p->day, p->hour,
                p->minute, p->second);
  return std::string(buf);
}

// "2026-01-05 09:03:01" -> "2026-1-5 9:03:01" (month, day and hour without leading
// zeros, minute and second in two digits). A text that is no date stays as it is.
inline std::string toSystemDateTime(std::string_view stored) {
  auto p = parseDateTime(stored);
  if (!p) return std::string(stored);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%02d:%02d", p->year, p->month, p->day, p->hour, p->minute,
                p->second);
  return std::string(buf);
}

// A value for a date column in a statement's parameters: the stored form of a
// date text; any other text is passed on unchanged.
inline Value dateValue(std::string_view text) {
  if (auto stored = toStoredDateTime(text)) return *stored;
  return std::string(text);
}

}  // namespace platform::db

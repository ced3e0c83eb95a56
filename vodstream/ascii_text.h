#pragma once
// Byte texts compared the way the protocol compares them: the letters A-Z and a-z as
// equal, every other byte exactly; and the strict decimal conversion.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vodstream {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Sub stands in Text at the 0-based position At; false for an empty Sub or one that
// would reach past the end.
inline bool sameTextAt(std::string_view sub, std::string_view text, size_t at) {
  if (sub.empty() || at > text.size() || sub.size() > text.size() - at) return false;
  for (size_t i = 0; i < sub.size(); ++i)
    if (lowerAscii(sub[i]) != lowerAscii(text[at + i])) return false;
  return true;
}

inline bool startsText(std::string_view sub, std::string_view text) { return sameTextAt(sub, text, 0); }

inline bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || sameTextAt(a, b, 0));
}

// A decimal number with an optional sign and nothing else; none otherwise (an empty
// text, a stray byte, or a value past 64 bits).
inline std::optional<int64_t> toInt64(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;  // gathered negatively, so that the smallest value fits too
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == INT64_MIN) return std::nullopt;
  return -v;
}

}  // namespace vodstream

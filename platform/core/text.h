#pragma once
// Text helpers. Code keeps text as UTF-8; GBK (code page 936) exists only at the
// boundaries (files and wire texts the system keeps in GBK). Lengths and cuts that
// the system counts in bytes are counted on the GBK form and never split a character.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string gbkToUtf8(std::string_view gbk);   // invalid bytes become U+FFFD
std::string utf8ToGbk(std::string_view utf8);  // unmappable characters become '?'
// True when GBK holds every character of the UTF-8 text, so that utf8ToGbk loses nothing.
// Every writer of a GBK store (Config.ini, info files, the download record, digests over
// GBK bytes) refuses a text for which this is false rather than store '?'.
bool gbkHolds(std::string_view utf8);
// The fields of a form whose text GBK cannot hold, by name in the form's order, and the
// line of a box that names them.
struct NamedText {
  std::string_view name;
  std::string_view text;
};
std::vector<std::string> fieldsGbkCannotHold(std::initializer_list<NamedText> fields);
std::string gbkRefusalText(const std::vector<std::string>& names);

std::size_t gbkLength(std::string_view utf8);                // bytes of the GBK form
std::string gbkLeft(std::string_view utf8, std::size_t n);   // first n GBK bytes, no half character
std::string gbkRight(std::string_view utf8, std::size_t n);  // last n GBK bytes, no half character
std::string gbkMid(std::string_view utf8, std::size_t start, std::size_t n);  // 0-based byte start;
                                                                              // characters wholly inside

// The text in Unicode's composed form (NFC): "cafe" + U+0301 gives "café". Bytes that
// are no UTF-8 are kept as they are.
std::string composedText(std::string_view utf8);

bool isBlank(char32_t c);                         // ASCII space or U+3000
std::string removeBlanks(std::string_view s);
std::string trimBlanks(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);  // empty needle never matches
std::int64_t toInt(std::string_view s);            // leading integer (spaces, sign allowed), 0 when none;
                                                   // saturates at the 64-bit limits
double toNumber(std::string_view s);
bool isDigits(std::string_view s);                 // one or more of 0-9 and nothing else               // leading decimal number, 0 when none
std::vector<std::string> split(std::string_view s, std::string_view sep);  // keeps empty parts;
                                                                          // an empty text has none
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// A size for the administrator: "68 KB" below 1 MiB, else "12 MB" (both rounded up).
std::string byteSizeText(std::uint64_t bytes);

std::string asciiLower(std::string_view s);        // A-Z lowered, every other byte kept
bool isUtf8(std::string_view s);                   // well-formed UTF-8 throughout
char32_t nextCodePoint(std::string_view s, std::size_t& i);  // the code point at i, i moved past it;
                                                             // a malformed sequence gives U+FFFD
void appendUtf8(std::string& out, char32_t c);     // a surrogate or beyond U+10FFFF as U+FFFD
std::string loggableText(std::string_view s);      // for a log line: bytes of no UTF-8 character
                                                   // and control bytes as %XX

std::string md5HexGbk(std::string_view utf8);      // MD5 of the GBK bytes, lower-case hex
std::string pinyinInitials(std::string_view utf8); // one lower-case letter per Han character;
                                                   // ASCII letters and digits kept lower-cased,
                                                   // every other character dropped

}  // namespace platform

/*
 * Converts between UTF-8 and GBK through one ICU converter per thread, and measures and cuts UTF-8
 * text by the bytes of its GBK form. pieces splits the text into characters with their GBK widths;
 * gbkLength, gbkLeft, gbkRight and gbkMid walk those widths so that no character is split. The
 * other functions work on UTF-8 directly: blanks, number parsing, splitting and joining, NFC, log
 * escaping, MD5 over GBK bytes and pinyin initials from a shared transliterator cloned per thread.
 * nextCodePoint reads malformed UTF-8 as U+FFFD, while isUtf8 and loggableText see it through the
 * raw reader.
 */
#include "platform/core/text.h"

#include <algorithm>

#include <openssl/evp.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <charconv>
#include <limits>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

// ICU's "GBK" is code page 936 as Windows has it (0x80 is the euro sign).
constexpr const char* kGbkName = "GBK";

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Converters are not thread-safe: one per thread.
UConverter* gbkConverter() {
  // Built on the first call in each thread. If ICU has no GBK converter, that call throws
  // std::runtime_error.
  thread_local Converter conv = [] {
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(kGbkName, &err));
    if (U_FAILURE(err) || !c) throw std::runtime_error("GBK converter missing");
    err = U_ZERO_ERROR;
    ucnv_setSubstChars(c.get(), "?", 1, &err);
    err = U_ZERO_ERROR;
    // Invalid bytes decode to U+FFFD, unmappable characters encode to '?'.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    return c;
  }();
  return conv.get();
}

// The code point at i, advancing i past it (or past a malformed sequence); negative for
// a malformed one.
UChar32 nextRawCodePoint(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // U8_NEXT works on int32_t offsets, so the index and length are narrowed for the call and the
  // new position is copied back.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}


// One character of UTF-8 text with its place and its GBK width.
struct Piece {
  std::size_t begin;  // byte offset in the UTF-8 text
  std::size_t end;
  std::size_t gbkBytes;
};

// Gives 1 for ASCII without calling the converter, and 1 for a value U16_APPEND rejects. Any other
// character is converted, and the output byte count is returned. An unmappable character becomes
// the single substitute '?', so it is counted as 1.
std::size_t gbkWidth(char32_t c) {
  if (c < 0x80) return 1;
  UChar u[2];
  int32_t n = 0;
  UBool error = false;
  U16_APPEND(u, n, 2, static_cast<UChar32>(c), error);
  if (error) return 1;
  char out[8];
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = gbkConverter();
  // The converter keeps state between calls, so it is reset before each conversion.
  ucnv_resetFromUnicode(conv);
  int32_t len = ucnv_fromUChars(conv, out, sizeof out, u, n, &err);
  if (U_FAILURE(err) || len <= 0) return 1;
  return static_cast<std::size_t>(len);
}

std::vector<Piece> pieces(std::string_view utf8) {
  std::vector<Piece> out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t b = i;
    // A malformed sequence becomes one piece of U+FFFD. It spans the bytes U8_NEXT skipped and has
    // the width of '?'.
    char32_t c = nextCodePoint(utf8, i);
    out.push_back({b, i, gbkWidth(c)});
  }
  return out;
}

// Characters lying wholly within GBK bytes [from, to).
std::string gbkRange(std::string_view utf8, std::size_t from, std::size_t to) {
  std::string out;
  std::size_t pos = 0;
  for (const Piece& p : pieces(utf8)) {
    std::size_t next = pos + p.gbkBytes;
    if (pos >= from && next <= to) out.append(utf8.substr(p.begin, p.end - p.begin));
    if (next > to) break;
    pos = next;
  }
  return out;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const UChar32 c = nextRawCodePoint(s, i);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string gbkToUtf8(std::string_view gbk) {
  if (gbk.empty()) return {};
  UConverter* conv = gbkConverter();
  ucnv_resetToUnicode(conv);
  // Each GBK byte yields at most one UTF-16 unit; the extra unit leaves room for the terminator.
  std::vector<UChar> u(gbk.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, u.data(), static_cast<int32_t>(u.size()), gbk.data(),
                            static_cast<int32_t>(gbk.size()), &err);
  // A failed conversion returns the empty text. Invalid bytes do not fail it, because the callback
  // puts U+FFFD in their place.
  if (U_FAILURE(err)) return {};
  std::string out;
  icu::UnicodeString(false, u.data(), n).toUTF8String(out);
  return out;
}

std::string utf8ToGbk(std::string_view utf8) {
  if (utf8.empty()) return {};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UConverter* conv = gbkConverter();
  ucnv_resetFromUnicode(conv);
  // Each UTF-16 unit becomes at most two GBK bytes, plus some spare room. If the buffer is still
  // too small, ICU reports an overflow and the result is the empty text.
  std::string out(static_cast<std::size_t>(u.length()) * 2 + 8, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), u.getBuffer(), u.length(), &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool gbkHolds(std::string_view utf8) {
  if (!isUtf8(utf8)) return false;
  // The first non-ASCII byte decides: the text must survive the trip to GBK and back unchanged,
  // since lost characters come back as '?'.
  for (const unsigned char c : utf8)
    if (c >= 0x80) return gbkToUtf8(utf8ToGbk(utf8)) == utf8;
  return true;  // ASCII
}

std::vector<std::string> fieldsGbkCannotHold(std::initializer_list<NamedText> fields) {
  std::vector<std::string> names;
  for (const NamedText& f : fields)
    if (!gbkHolds(f.text)) names.emplace_back(f.name);
  return names;
}

std::string gbkRefusalText(const std::vector<std::string>& names) {
  return "以下内容含有GBK无法保存的字符（如表情符号、韩文）：" + join(names, "、");
}

std::size_t gbkLength(std::string_view utf8) {
  std::size_t n = 0;
  for (const Piece& p : pieces(utf8)) n += p.gbkBytes;
  return n;
}

std::string gbkLeft(std::string_view utf8, std::size_t n) {
  // No character of well-formed UTF-8 takes more bytes in GBK: a text that short is whole.
  if (utf8.size() <= n && isUtf8(utf8)) return std::string(utf8);
  return gbkRange(utf8, 0, n);
}

std::string gbkRight(std::string_view utf8, std::size_t n) {
  std::vector<Piece> ps = pieces(utf8);
  std::size_t taken = 0;
  std::size_t begin = utf8.size();
  for (auto it = ps.rbegin(); it != ps.rend(); ++it) {
    // Walks from the last character backwards and stops at the first that no longer fits. If n is
    // 0, begin stays at the end and the result is empty.
    if (taken + it->gbkBytes > n) break;
    taken += it->gbkBytes;
    begin = it->begin;
  }
  return std::string(utf8.substr(begin));
}

std::string gbkMid(std::string_view utf8, std::size_t start, std::size_t n) {
  // The end clamps to the largest size_t when start + n would wrap around.
  std::size_t to = n > std::numeric_limits<std::size_t>::max() - start ? std::numeric_limits<std::size_t>::max() : start + n;
  return gbkRange(utf8, start, to);
}

bool isBlank(char32_t c) { return c == U' ' || c == U'\u3000'; }

std::string removeBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = nextCodePoint(s, i);
    // Non-blank characters are copied as their original bytes. A malformed sequence, read as
    // U+FFFD, is kept as it was.
    if (!isBlank(c)) out.append(s.substr(b, i - b));
  }
  return out;
}

std::string composedText(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !isUtf8(utf8)) return std::string(utf8);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Text already in NFC is returned without a round trip. Any ICU failure also returns the input
  // unchanged.
  if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return std::string(utf8);
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string trimBlanks(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    std::size_t i = begin;
    if (!isBlank(nextCodePoint(s, i))) break;
    begin = i;
  }
  while (end > begin) {
    // From the end, only an ASCII space byte or the three UTF-8 bytes of U+3000 are stripped. The
    // front loop decodes code points instead.
    if (s[end - 1] == ' ') {
      --end;
    } else if (end - begin >= 3 && s.substr(end - 3, 3) == "\u3000") {
      end -= 3;
    } else {
      break;
    }
  }
  return std::string(s.substr(begin, end - begin));
}

bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

std::int64_t toInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isAsciiSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that INT64_MIN fits; saturate on overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int d = s[i] - '0';
    // A step overflows when v * 10 - d would pass INT64_MIN. For "-9223372036854775808", v is
    // -922337203685477580 before the last digit 8, which equals (kMin + 8) / 10, so it still fits
    // and gives kMin. Without the minus sign, that same kMin becomes INT64_MAX.
    if (v < (kMin + d) / 10) {
      overflow = true;
      // Later digits are still consumed, so the result stays saturated.
      continue;
    }
    v = v * 10 - d;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return v;
  return v == kMin ? std::numeric_limits<std::int64_t>::max() : -v;
}

double toNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isAsciiSpace(s[i])) ++i;
  std::size_t begin = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digitsBegin = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // A sign or '.' with no digits, or no number at all, gives 0. An exponent is not read, so "1e5"
  // gives 1.
  if (digits == 0) return 0;
  // from_chars takes no '+' and is independent of the locale.
  std::string text(s.substr(digitsBegin, i - digitsBegin));
  // ".5" becomes "0.5" and "5." becomes "5", so from_chars is not handed a bare dot. The sign is
  // applied afterwards from s[begin].
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (text.back() == '.') text.pop_back();
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return s[begin] == '-' ? -v : v;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    // Separators next to each other, or at either end, give empty parts: "a,,b" gives "a", "",
    // "b", and "a," gives "a", "".
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Matches are found left to right without overlap: "aaa" with from "aa" replaces once and
    // keeps the last "a".
    std::size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (nextRawCodePoint(s, i) < 0) return false;
  return true;
}

std::string loggableText(std::string_view s) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const UChar32 c = nextRawCodePoint(s, i);
    // Keeps well-formed characters from U+0020 up, except DEL. C0 controls, DEL and each byte of a
    // malformed sequence become %XX, so "\n" gives "%0A".
    if (c >= 0 && c >= 0x20 && c != 0x7F) {
      out.append(s.substr(start, i - start));
      continue;
    }
    for (std::size_t k = start; k < i; ++k) {
      const auto b = static_cast<unsigned char>(s[k]);
      out += '%';
      out += kHexUpper[b >> 4];
      out += kHexUpper[b & 15];
    }
  }
  return out;
}

std::string md5HexGbk(std::string_view utf8) {
  // Unmappable characters are hashed as '?'. On a digest failure the result is the empty text.
  std::string bytes = utf8ToGbk(utf8);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

namespace {

// Made once (it is slow to build), cloned per thread (an instance is not thread-safe).
icu::Transliterator* hanLatin() {
  // If the transliterator cannot be created, prototype is null. Each thread then gets null, and
  // pinyinInitials skips Han characters.
  static const std::unique_ptr<icu::Transliterator> prototype = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> p(
        icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, err));
    if (U_FAILURE(err)) p.reset();
    return p;
  }();
  thread_local std::unique_ptr<icu::Transliterator> mine(prototype ? prototype->clone() : nullptr);
  return mine.get();
}

bool isHan(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &err) == USCRIPT_HAN && U_SUCCESS(err);
}

}  // namespace

std::string pinyinInitials(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t c = nextCodePoint(utf8, i);
    if (c < 0x80) {
      char a = static_cast<char>(c);
      if (a >= 'A' && a <= 'Z') out.push_back(static_cast<char>(a - 'A' + 'a'));
      else if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) out.push_back(a);
      continue;
    }
    // Non-ASCII characters outside the Han script add nothing.
    if (!isHan(c)) continue;
    icu::Transliterator* t = hanLatin();
    if (!t) continue;
    icu::UnicodeString u(static_cast<UChar32>(c));
    t->transliterate(u);
    // The first Latin letter of the reading; a character without a reading adds nothing.
    for (int32_t k = 0; k < u.length(); ++k) {
      UChar ch = u.charAt(k);
      if (ch >= u'a' && ch <= u'z') {
        out.push_back(static_cast<char>(ch));
        break;
      }
      if (ch >= u'A' && ch <= u'Z') {
        out.push_back(static_cast<char>(ch - u'A' + u'a'));
        break;
      }
    }
  }
  return out;
}

std::string byteSizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1 << 10, mib = 1 << 20;
  // Rounds up: 0 gives "0 KB", 1 gives "1 KB", 1048576 gives "1 MB" and 1048577 gives "2 MB".
  if (bytes < mib) return std::to_string((bytes + kib - 1) / kib) + " KB";
  return std::to_string((bytes + mib - 1) / mib) + " MB";
}

}  // namespace platform

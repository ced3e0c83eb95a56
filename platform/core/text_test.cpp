/*
 * Tests the text helpers of platform/core/text.h: conversion between UTF-8 and GBK, lengths and
 * cuts counted in GBK bytes, blank handling, number parsing, split, join and replace, MD5 over GBK
 * bytes, pinyin initials, ASCII lower-casing and UTF-8 checks. Most tests walk a table of inputs
 * and expected results and print the input on a mismatch. kEast's GBK trail byte equals the "|"
 * separator, so splitting has to happen on decoded text.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// 東 is 0x96 0x7C in GBK: its trail byte is "|".
const std::string kEast = "東";

// Each case is checked in both directions, so a pair fails if either conversion disagrees.
TEST(GbkConversion, RoundTripsTheSystemsTexts) {
  struct Case {
    std::string utf8;
    std::string gbk;
  };
  const Case cases[] = {
      {"你好", "\xC4\xE3\xBA\xC3"},
      {"动作片", "\xB6\xAF\xD7\xF7\xC6\xAC"},
      {"主要配置", "\xD6\xF7\xD2\xAA\xC5\xE4\xD6\xC3"},
      {"東|西", "\x96\x7C|\xCE\xF7"},
      {"ACC或SQL=ACCESS", "ACC\xBB\xF2SQL=ACCESS"},
      {"€", "\x80"},
      {"\u3000", "\xA1\xA1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
}

// Only codes that decode to the sequence tested below count as unmapped. Every other pair must
// encode back to the same two bytes and measure 2 GBK bytes.
TEST(GbkConversion, EveryDoubleByteCodeRoundTrips) {
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = gbkToUtf8(gbk);
      if (utf8 == "\xEF\xBF\xBD") continue;
      ++mapped;
      // ASSERT stops at the first mismatch rather than logging thousands of failures.
      ASSERT_EQ(utf8ToGbk(utf8), gbk) << std::hex << lead << " " << trail;
      ASSERT_EQ(gbkLength(utf8), 2u);
    }
  }
  EXPECT_GE(mapped, 21886);  // every GBK character at least
}

// The byte after a lone lead byte is kept: in "a\x81 b" the space is not taken as the trail byte.
// Any character that cannot be encoded becomes one "?".
TEST(GbkConversion, BadInputIsReplacedNotDropped) {
  EXPECT_EQ(gbkToUtf8("a\x81 b"), "a\xEF\xBF\xBD b");       // a lead byte without its trail byte
  EXPECT_EQ(gbkToUtf8("\xC4"), "\xEF\xBF\xBD");            // lead byte at the end
  EXPECT_EQ(utf8ToGbk("a😀b"), "a?b");                      // not in GBK
  EXPECT_EQ(utf8ToGbk("x\xE4y"), "x?y");                    // broken UTF-8
}

// A "?" already in the input still holds. Only a character outside GBK or broken UTF-8 makes
// gbkHolds false, so it cannot be replaced by searching the encoded text for "?".
TEST(GbkConversion, HoldsTellsWhetherTheGbkFormLosesNothing) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"plain ascii?", true}, {"临时下载目录=D:\\cache", true}, {"東西€", true},
      {"\u3000全角", true}, {"cache😀", false},    {"가나", false},                  {"pass😃", false},
      {"x\xE4y", false},   // broken UTF-8
  };
  for (const auto& [text, holds] : cases) EXPECT_EQ(gbkHolds(text), holds) << text;
}

TEST(GbkConversion, SplittingDecodedTextKeepsTrailBytes) {
  // Splitting the GBK bytes at "|" would cut 東 in half; the decoded text splits cleanly.
  EXPECT_EQ(split(gbkToUtf8("\x96\x7C|\xCE\xF7"), "|"), (std::vector<std::string>{kEast, "西"}));
}

// A cut takes at most n GBK bytes and drops any character that would straddle it. For "a动b" with
// n=2, left keeps "a" because 动 would reach byte 3, and right keeps "b" for the same reason.
TEST(GbkBytes, LengthAndCutsCountGbkBytesAndNeverHalveACharacter) {
  struct Case {
    const char* text;
    std::size_t length;
    std::size_t n;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"动作片", 6, 4, "动作", "作片"},
      {"动作片", 6, 3, "动", "片"},
      {"a动b", 4, 2, "a", "b"},
      {"a动b", 4, 3, "a动", "动b"},
      {"東x", 3, 1, "", "x"},
      {"東x", 3, 2, "東", "x"},
      {"abc", 3, 10, "abc", "abc"},
      {"abc", 3, 0, "", ""},
      {"", 0, 2, "", ""},
      {"2011年", 6, 4, "2011", "11年"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gbkLength(c.text), c.length) << c.text;
    EXPECT_EQ(gbkLeft(c.text, c.n), c.left) << c.text << " " << c.n;
    EXPECT_EQ(gbkRight(c.text, c.n), c.right) << c.text << " " << c.n;
  }
  // 😀 becomes a single "?", so "a😀" measures 1 + 1 = 2.
  EXPECT_EQ(gbkLength("a😀"), 2u);  // an unmappable character is one '?'
}

// start and n are GBK byte offsets, and a character is kept only if all its bytes lie in [start,
// start+n). A start past the length gives "".
TEST(GbkBytes, MidTakesWholeCharactersInsideTheRange) {
  struct Case {
    const char* text;
    std::size_t start;
    std::size_t n;
    const char* mid;
  };
  const Case cases[] = {
      {"动作片", 2, 2, "作"},
      {"动作片", 2, 100, "作片"},
      {"动作片", 1, 4, "作"},  // starts inside 动: only 作 lies wholly inside
      {"ab动c", 1, 3, "b动"},
      {"ab动c", 6, 2, ""},
      {"abc", 0, 2, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(gbkMid(c.text, c.start, c.n), c.mid) << c.text << " " << c.start;
}

// Only ' ' and U+3000 are blanks. A tab survives both removeBlanks and trimBlanks.
TEST(Blanks, AsciiAndFullWidthSpacesAreBlanks) {
  EXPECT_TRUE(isBlank(U' '));
  EXPECT_TRUE(isBlank(U'\u3000'));
  EXPECT_FALSE(isBlank(U'\t'));
  EXPECT_EQ(removeBlanks(" D E\u3000F "), "DEF");
  EXPECT_EQ(removeBlanks("D:\\tmp media"), "D:\\tmpmedia");
  EXPECT_EQ(trimBlanks("\u3000 动作 片 \u3000"), "动作 片");
  EXPECT_EQ(trimBlanks("   "), "");
  EXPECT_EQ(trimBlanks("\t x"), "\t x");
}

// An empty needle is reported absent even in an empty haystack.
TEST(Contains, EmptyNeedleNeverMatches) {
  EXPECT_TRUE(contains("|动作片|连续剧", "连续剧"));
  EXPECT_FALSE(contains("|动作片", "剧情片"));
  EXPECT_FALSE(contains("abc", ""));
  EXPECT_FALSE(contains("", ""));
}

// Both functions skip leading blanks and read a leading number, giving 0 when there is none. toInt
// stops at '.', and neither reads an exponent, so "1e3" gives 1. A value above the int64 range
// clamps to INT64_MAX, while the lowest int64 still parses exactly.
TEST(Numbers, LeadingNumberOrZero) {
  struct Case {
    const char* text;
    std::int64_t integer;
    double number;
  };
  const Case cases[] = {
      {"25", 25, 25},           {"012", 12, 12},       {"-7x", -7, -7},   {"+3", 3, 3},
      {"  42 ", 42, 42},        {"abc", 0, 0},         {"", 0, 0},        {"-", 0, 0},
      {"1.5GB", 1, 1.5},        {".5", 0, 0.5},        {"3.", 3, 3},      {"未知", 0, 0},
      {"1e3", 1, 1},            {"9999999999", 9999999999LL, 9999999999.0},
      {"99999999999999999999", INT64_MAX, 1e20},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toInt(c.text), c.integer) << c.text;
    EXPECT_DOUBLE_EQ(toNumber(c.text), c.number) << c.text;
  }
}

// Only one or more ASCII digits pass. An empty text, a sign, a blank or a full-width digit fails.
TEST(Numbers, DigitsOnly) {
  const std::pair<const char*, bool> cases[] = {{"0", true}, {"2048", true}, {"", false}, {"abc", false},
                                                {"-1", false}, {"1.5", false}, {" 2", false}, {"２", false}};
  for (const auto& [text, ok] : cases) EXPECT_EQ(isDigits(text), ok) << text;
}

// split keeps empty fields, a trailing one included. An empty input gives no fields, and an empty
// separator gives the whole text. replaceAll does not rescan inserted text, so "aaa" becomes
// "aaaaaa", not an endless loop.
TEST(SplitJoinReplace, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("rmvb|rm", "|"), (V{"rmvb", "rm"}));
  EXPECT_EQ(split("|动作片|连续剧", "|"), (V{"", "动作片", "连续剧"}));
  EXPECT_EQ(split("a||b|", "|"), (V{"a", "", "b", ""}));
  EXPECT_EQ(split("", "|"), V{});
  EXPECT_EQ(split("a$$$$b$$$$###c", "$$$$###"), (V{"a$$$$b", "c"}));
  EXPECT_EQ(split("abc", ""), V{"abc"});
  EXPECT_EQ(join(V{"a", "", "b"}, "|"), "a||b");
  EXPECT_EQ(join(V{}, "|"), "");
  EXPECT_EQ(join(split("真|假|真", "|"), "|"), "真|假|真");
  EXPECT_EQ(replaceAll("a'b''c", "'", ""), "abc");
  EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

// GBK encodes ASCII as itself, so the empty and "abc" hashes match their ordinary MD5.
TEST(Md5, OfTheGbkBytesInLowerCaseHex) {
  EXPECT_EQ(md5HexGbk(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5HexGbk("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // MD5 of the GBK bytes C4 E3 BA C3, not of the UTF-8 bytes of 你好.
  EXPECT_EQ(md5HexGbk("你好"), "b94ae3c6d892b29cf48d9bea819b27b9");
}

// Blanks are dropped as well, so "Matrix 2" gives "matrix2".
TEST(Pinyin, OneLetterPerHanCharacter) {
  struct Case {
    const char* text;
    const char* initials;
  };
  const Case cases[] = {
      {"你好", "nh"},
      {"动作片", "dzp"},
      {"中国", "zg"},
      {"绿巨人", "ljr"},
      {"Matrix 2", "matrix2"},  // ASCII letters and digits stay, lower-cased
      {"007：大破天幕", "007dptm"},  // full-width punctuation is dropped
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pinyinInitials(c.text), c.initials) << c.text;
}

}  // namespace
// Only A to Z change; the bytes of Han characters pass through untouched.
TEST(AsciiLower, LowersOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("HTTPS://Img.Example/影片.JPG"), "https://img.example/影片.jpg");
  EXPECT_EQ(asciiLower(""), "");
}

// loggableText keeps well-formed text and writes each byte of a malformed sequence, and each
// control byte, as %XX. A tab is valid UTF-8 yet is still shown as %09.
TEST(Utf8, WellFormedOrShownAsBytes) {
  struct Case {
    std::string text;
    bool utf8;
    const char* shown;
  } cases[] = {
      {"动作片", true, "动作片"},
      {"a\xFF片", false, "a%FF片"},
      {"\xE6\xB5X", false, "%E6%B5X"},         // a character cut short
      {"\xC0\xAF", false, "%C0%AF"},            // an overlong form
      {"\xED\xA0\x80", false, "%ED%A0%80"},    // a surrogate
      {"tab\there\x7F", true, "tab%09here%7F"}, // control bytes are UTF-8 but not shown
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUtf8(c.text), c.utf8) << c.shown;
    EXPECT_EQ(loggableText(c.text), c.shown);
  }
}

}  // namespace platform

#include "intake/titles.h"

#include <gtest/gtest.h>

namespace intake {
namespace {

TEST(Titles, Normalisation) {
  struct Case {
    const char* title;
    const char* normalised;
  } cases[] = {
      {"夜航/Night Flight", "夜航"},
      {"ジョジョ/JoJo", "RBョRBョ"},
      {"コカ", "コカ"},  // unvoiced katakana stay
      {"/开头", ""},
      {"无斜杠", "无斜杠"},
      {"cafe\u0301/Cafe", "caf\u00e9"},  // composed: one spelling for both forms
      {"caf\u00e9", "caf\u00e9"},
      {"\u30b3\u3099\u30e9", "RB\u30e9"},  // ゴ written as コ and its voicing mark
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseTitle(c.title), c.normalised) << c.title;
  // Each of the 25 distinct voiced katakana of the list becomes "RB".
  std::string all25 = "ゴガギグゲザジヅデドポベプビパヴボペブピバヂダゾゼ", expected;
  for (int i = 0; i < 25; ++i) expected += "RB";
  EXPECT_EQ(normaliseTitle(all25), expected);
}

}  // namespace
}  // namespace intake

/*
 * Tests the play list parser and the name helpers built on it: size rounding, three-digit
 * numbering, each way an entry is rejected, dub classes, movie categories, canonical numbers and
 * episode labels. One test reads the same play list through readPlayList and through the detail
 * window's onlineInfoRows and expects the same label from both. The entry() helper builds a
 * well-formed entry, and the tests vary its pieces.
 */
#include "catalogue/play_list.h"

#include <gtest/gtest.h>

#include "catalogue/detail_window.h"

#include <string>

namespace catalogue {
namespace {

// One well-formed entry: label$qvod://size|hash|name$source
std::string entry(const std::string& label, std::int64_t size = 1048576, const std::string& hash = "ABC",
                  const std::string& name = "file.rmvb") {
  // The default size of 1048576 bytes is exactly 1 MB; the label is the first piece.
  return label + "$qvod://" + std::to_string(size) + "|" + hash + "|" + name + "$qvod";
}

TEST(PlayList, SizeInMbRoundsHalfUpToTwoDecimals) {
  // The cases pin the rounding edge: 5242 bytes gives 1048488 before division, just short of one
  // hundredth, so 0; 5243 gives 1048588, so 0.01; INT64_MAX needs the 128-bit product.
  struct Case {
    std::int64_t bytes;
    const char* mb;
  } cases[] = {
      {655360, "0.63"},      // 0.625
      {1048576, "1"},        //
      {1572864, "1.5"},      //
      {0, "0"},              //
      {5242, "0"},           // 0.0049991
      {5243, "0.01"},        // 0.0050001
      {734003200, "700"},    //
      {1073741824, "1024"},  //
      {1058013, "1.01"},     // 1.00899 -> 1.01
      {INT64_MAX, "8796093022208"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeInMb(c.bytes), c.mb) << c.bytes;
}

TEST(PlayList, EntryNumbersArePaddedToThreeDigits) {
  EXPECT_EQ(paddedEntryNumber(1), "001");
  EXPECT_EQ(paddedEntryNumber(9), "009");
  EXPECT_EQ(paddedEntryNumber(10), "010");
  EXPECT_EQ(paddedEntryNumber(99), "099");
  EXPECT_EQ(paddedEntryNumber(100), "100");
  EXPECT_EQ(paddedEntryNumber(1234), "1234");
}

TEST(PlayList, UsableEntryGivesItsDerivedNames) {
  // The 期 in the label is removed before splitting, and the file name has several points, so only
  // the last one ends the base name.
  const PlayList list = readPlayList("第1期$qvod://655360|H4SH|片.名.国语.mp4$qvod");
  ASSERT_FALSE(list.multiEntry);
  ASSERT_EQ(list.entries.size(), 1u);
  const PlayListEntry& e = list.entries[0];
  EXPECT_TRUE(e.usable());
  EXPECT_EQ(e.label, "第1");  // "期" removed before reading
  EXPECT_EQ(e.address, "qvod://655360|H4SH|片.名.国语.mp4");
  EXPECT_EQ(e.sizeBytes, 655360);
  EXPECT_EQ(e.sizeMb, "0.63");
  EXPECT_EQ(e.hash, "H4SH");
  EXPECT_EQ(e.fileName, "片.名.国语.mp4");
  EXPECT_EQ(e.extension, "mp4");
  EXPECT_EQ(e.baseName, "片.名.国语");
  EXPECT_EQ(e.dub, DubClass::Mandarin);
  EXPECT_EQ(e.entryNumber, "001");
  EXPECT_EQ(e.finishedFileName(), "H4SH.mp4");
  // Both names come from the hash and the extension, not from the file name.
  EXPECT_EQ(e.downloaderCopyName(), "H4SH.mp4_H4SH.exe");
}

TEST(PlayList, BrokenEntriesAreSkippedAndKeepTheirPositions) {
  // Each text fails at the first rule it breaks, in the order readPlayListEntry checks them; a
  // size part with one / splits into two pieces, one with three / into four.
  struct Case {
    std::string text;
    EntryCheck check;
  } cases[] = {
      {"1qvod://1|h|a.mp4", EntryCheck::NoDollar},
      {"1$qvod://1|h|a.mp4", EntryCheck::PieceCount},                // two pieces
      {"1$qvod://1|h|a.mp4$s$x", EntryCheck::PieceCount},            // four pieces
      {"1$qvod://1 h a.mp4$s", EntryCheck::PieceCount},              // no "|"
      {"1$qvod://1|h$s", EntryCheck::AddressParts},                  // two parts
      {"1$qvod://1|h|a.mp4|x$s", EntryCheck::AddressParts},          // four parts
      {"1$qvod:/1|h|a.mp4$s", EntryCheck::SizePieces},               // one "/"
      {"1$size-1|h|a.mp4$s", EntryCheck::AddressParts},              // no "/"
      {"1$q://1/2|h|a.mp4$s", EntryCheck::SizePieces},               // four pieces
      {"1$qvod://1|h|amp4$s", EntryCheck::NoPointInName},
      {"$qvod://1|h|a.mp4$s", EntryCheck::EmptyValue},               // empty label
      {"1$qvod://1|h|.mp4$s", EntryCheck::EmptyValue},               // empty base name
      {"1$qvod://1|h|a.mp4$", EntryCheck::Usable},                   // empty source is fine
      {"1$qvod://1|../../x|a.mp4$s", EntryCheck::UnsafeName},        // hash leaves the folder
      {"1$qvod://1|h\\x|a.mp4$s", EntryCheck::UnsafeName},
      {"1$qvod://1|h|a.m/p4$s", EntryCheck::UnsafeName},             // extension with "/"
      {"1$qvod://1|h|a.\x01$s", EntryCheck::UnsafeName},
      {"1$qvod://1|x.asp;|a.mp4$s", EntryCheck::UnsafeName},       // ";" in the hash, so in the file names
      // A size no file can have: it would be waited for as 大小不符 for ever.
      {"1$qvod://99999999999999999999|h|a.mp4$s", EntryCheck::BadSize},  // past 64 bits
      {"1$qvod://9223372036854775808|h|a.mp4$s", EntryCheck::BadSize},
      {"1$qvod://0|h|a.mp4$s", EntryCheck::BadSize},
      {"1$qvod://-5|h|a.mp4$s", EntryCheck::BadSize},
      {"1$qvod://12a|h|a.mp4$s", EntryCheck::BadSize},
      {"1$qvod:// 12|h|a.mp4$s", EntryCheck::BadSize},
      {"1$qvod://|h|a.mp4$s", EntryCheck::BadSize},
      {"1$qvod://9223372036854775807|h|a.mp4$s", EntryCheck::Usable},
  };
  // Each case is read alone, as a single entry at position 1.
  for (const auto& c : cases) EXPECT_EQ(readPlayListEntry(c.text, 1, false).check, c.check) << c.text;

  // The second entry is broken, yet it stays in the list, and the third and fourth keep positions
  // 3 and 4 and numbers 003 and 004.
  const PlayList list = readPlayList(entry("1") + "#1$broken#" + entry("3") + "#" + entry("4"));
  ASSERT_TRUE(list.multiEntry);
  ASSERT_EQ(list.entries.size(), 4u);
  EXPECT_TRUE(list.entries[0].usable());
  EXPECT_FALSE(list.entries[1].usable());
  EXPECT_EQ(list.entries[2].entryNumber, "003");
  EXPECT_EQ(list.entries[3].entryNumber, "004");
  EXPECT_EQ(list.entries[3].position, 4);
}

TEST(PlayList, ExtensionIsAfterTheLastPoint) {
  const PlayListEntry e = readPlayListEntry(entry("1", 1, "h", "a.b.c.mkv"), 1, false);
  EXPECT_EQ(e.extension, "mkv");
  EXPECT_EQ(e.baseName, "a.b.c");
}

TEST(PlayList, DubClassPrefersMandarin) {
  EXPECT_EQ(dubClassOf("片名国语"), DubClass::Mandarin);
  EXPECT_EQ(dubClassOf("片名粤语"), DubClass::Cantonese);
  // 国语 is tested first, so a name with both is Mandarin.
  EXPECT_EQ(dubClassOf("国语粤语双语"), DubClass::Mandarin);
  EXPECT_EQ(dubClassOf("片名"), DubClass::Plain);
}

TEST(PlayList, MovieCategoriesAreTheEightFilmKinds) {
  for (const char* c : {"动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片", "剧情片", "720P高清"})
    EXPECT_TRUE(isMovieCategory(c)) << c;
  // Neither other film kinds nor an empty category count as movie categories.
  for (const char* c : {"动画片", "综艺片", "连续剧", "音乐MV", ""}) EXPECT_FALSE(isMovieCategory(c)) << c;
}

TEST(PlayList, CanonicalNumbers) {
  // -3 survives the round trip through an integer, while +1, 01 and padded text do not.
  for (const char* l : {"0", "1", "12", "123", "-3"}) EXPECT_TRUE(isCanonicalNumber(l)) << l;
  for (const char* l : {"01", " 1", "1 ", "+1", "1a", "第一集", ""}) EXPECT_FALSE(isCanonicalNumber(l)) << l;
}

TEST(PlayList, EpisodeLabels) {
  struct Case {
    const char* label;
    const char* category;
    bool multi;
    int position;
    const char* expected;
  } cases[] = {
      {"1", "连续剧", true, 1, "001"},
      {"12", "连续剧", true, 2, "012"},
      {"123", "连续剧", true, 3, "123"},
      {"123", "动作片", true, 5, "005"},     // movie category, several entries: the entry number
      {"123", "动作片", false, 1, "123"},    // single entry keeps the number
      {"01", "连续剧", true, 7, "007"},      // no canonical number
      {" 1", "连续剧", true, 12, "012"},
      {"大结局", "连续剧", true, 100, "100"},
      {"大结局", "连续剧", false, 1, "001"},
      {"0", "连续剧", false, 1, "000"},
      {"-2", "连续剧", false, 1, "00-2"},
      {"20110918", "综艺片", true, 4, "20110918"},  // variety shows keep the label
      {"第一期嘉宾", "综艺片", false, 1, "第一期嘉宾"},
      {"99", "720P高清", true, 2, "099"},
      {"100", "720P高清", true, 2, "002"},
  };
  // Each entry is built by hand with the entry number readPlayList would give its position.
  for (const auto& c : cases) {
    PlayListEntry e;
    e.label = c.label;
    e.position = c.position;
    e.entryNumber = c.multi ? paddedEntryNumber(c.position) : "001";
    EXPECT_EQ(episodeLabel(e, c.category, c.multi), c.expected) << c.label << " " << c.category;
  }
}

// The labels that the collection and the detail window derive alike: the library test
// of the one finds the episodes that the other stored.
TEST(PlayList, CollectionAndDetailWindowGiveTheSameCanonicalLabels) {
  struct Case {
    const char* label;
    const char* category;
    bool multi;
    const char* expected;
  } cases[] = {
      {"0", "连续剧", false, "000"},
      {"0", "连续剧", true, "000"},
      {"0", "动作片", true, "000"},
      {"-2", "连续剧", false, "00-2"},
      {"1", "连续剧", true, "001"},
      {"9", "动作片", false, "009"},
      {"12", "连续剧", true, "012"},
      {"99", "720P高清", true, "099"},
      {"123", "连续剧", true, "123"},
      {"123", "动作片", false, "123"},
      {"123", "动作片", true, "001"},  // the entry number
      {"大结局", "连续剧", true, "001"},
      {"20110918", "综艺片", true, "20110918"},
      {"0", "综艺片", false, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.category + (c.multi ? " several" : " one"));
    // The case's entry comes first, so both paths number it 001.
    const std::string playList = c.multi ? entry(c.label) + "#" + entry("2", 1048576, "H2", "b.rmvb") : entry(c.label);
    const PlayList collected = readPlayList(playList);
    ASSERT_TRUE(collected.entries.at(0).usable());
    EXPECT_EQ(episodeLabel(collected.entries[0], c.category, c.multi), c.expected);
    // The detail window's path over the same text and category must give the same first label.
    const std::vector<OnlineInfoRow> shown = onlineInfoRows(playList, c.category);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].label, c.expected);
  }
}

TEST(PlayList, EpisodeFileNames) {
  EXPECT_EQ(episodeFileName("001", "rmvb"), "001.rmvb");
  EXPECT_EQ(episodeFileName("20110918", "mp4"), "20110918.mp4");
  // A label that leaves the folder or holds a backslash makes no safe name, so the result is
  // empty.
  EXPECT_EQ(episodeFileName("../../etc/x", "mp4"), "");
  EXPECT_EQ(episodeFileName("a\\b", "mp4"), "");
}

TEST(PlayList, VarietyLabelLosesItsPeriodCharacter) {
  // 期 is removed at reading, so a variety label keeps only the date.
  const PlayList list = readPlayList(entry("20110918期") + "#" + entry("20110925期"));
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(episodeLabel(list.entries[0], "综艺片", true), "20110918");
  EXPECT_EQ(episodeLabel(list.entries[1], "综艺片", true), "20110925");
}

TEST(PlayList, TrailingSeparatorGivesAnEmptyLastEntry) {
  // Splitting at # keeps the empty text after the trailing separator as a third entry.
  const PlayList list = readPlayList(entry("1") + "#" + entry("2") + "#");
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[2].check, EntryCheck::NoDollar);
}

}  // namespace
}  // namespace catalogue

/*
 * Tests the Config.ini settings store and the key spellings. The Settings fixture gives each test
 * its own temporary run directory, and its own machine secret through VOD_SECRET_FILE, so
 * Config.ini and sealed values never leak between tests. put writes a whole file from UTF-8 text
 * converted to GBK, and bytes returns the raw file, so tests check the exact bytes on disk,
 * including CRLF endings and key order, not only what reading gives back. ValueForms and Keys use
 * no fixture because they never touch the file.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/database.h"
#include "platform/core/paths.h"
#include "platform/core/protect.h"
#include "platform/core/text.h"
#include "config/keys.h"

namespace {

using platform::utf8ToGbk;

// A run directory of its own and a machine secret of its own.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vod-settings-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure; ASSERT stops the
    // test there.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // configFilePath resolves against this directory, so every read and write in the test lands
    // here.
    platform::setRunDirectory(dir_);
    ::setenv("VOD_SECRET_FILE", (dir_ / "machine.secret").c_str(), 1);
  }
  void TearDown() override {
    // Resetting to an empty path keeps later tests from reaching this removed directory.
    platform::setRunDirectory({});
    ::unsetenv("VOD_SECRET_FILE");
    std::filesystem::remove_all(dir_);
  }
  // Converted to GBK because the store keeps the file in GBK. Binary mode keeps the CRLF endings
  // exactly as written.
  void put(const std::string& utf8) { std::ofstream(dir_ / "Config.ini", std::ios::binary) << utf8ToGbk(utf8); }
  // Binary mode so CRLF and GBK bytes come back unchanged for exact comparison.
  std::string bytes() {
    std::ifstream in(dir_ / "Config.ini", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
};

TEST_F(Settings, RoundTripOnTheFilesBytes) {
  EXPECT_EQ(configFilePath(), dir_ / "Config.ini");
  EXPECT_EQ(readSetting(keys::同时下载数), "3");  // no file: the key's default
  // Reading a missing file does not create it.
  EXPECT_FALSE(std::filesystem::exists(configFilePath()));

  writeSetting(keys::ACC或SQL, "ACCESS");
  writeSetting(keys::同时下载数, "2");
  writeSetting(keys::driveCategories('D'), driveCategoryListText({"动作片", "连续剧"}));
  writeSetting(keys::category("动作片"), keys::kAllCategoryFlagsOn);
  // Rewriting a key changes its line where it stands; the expected bytes keep 同时下载数 second rather
  // than appending it.
  writeSetting(keys::同时下载数, "5");
  EXPECT_EQ(bytes(), utf8ToGbk("[主要配置]\r\n"
                               "ACC或SQL=ACCESS\r\n"
                               "同时下载数=5\r\n"
                               "D盘下载类型=|动作片|连续剧\r\n"
                               "动作片=真|真|真|真|真|真|真|真\r\n"));
  EXPECT_EQ(storedSetting(keys::ACC或SQL).value_or(""), "ACCESS");
  // The lookup ignores ASCII case in the key name: "acc或sql" finds ACC或SQL.
  EXPECT_EQ(storedSetting("acc或sql").value_or(""), "ACCESS");
  EXPECT_EQ(readSetting(keys::同时下载数), "5");
  EXPECT_EQ(storedSetting(keys::driveCategories('D')).value_or(""), "|动作片|连续剧");
}

TEST_F(Settings, EmptyValueIsNotTheDefault) {
  put("[主要配置]\r\n电影存储盘符=\r\n");
  EXPECT_EQ(readSetting(keys::电影存储盘符), "");  // no storage drive at all
  // storedSetting tells an empty value, "" here, from a missing key, nullopt below.
  EXPECT_EQ(storedSetting(keys::电影存储盘符), "");
  put("[主要配置]\r\n");
  EXPECT_EQ(readSetting(keys::电影存储盘符), "D");
  EXPECT_EQ(storedSetting(keys::电影存储盘符), std::nullopt);
}

TEST_F(Settings, AMissingKeyReadsAsItsOneDefault) {
  put("[主要配置]\r\n皮肤=\r\n");
  // Only 皮肤 is present, so each of these reads its own key's default: 3, 1 and all eight flags on.
  EXPECT_EQ(readNumber(keys::同时下载数), 3);
  EXPECT_EQ(readNumber(keys::priority("动作片")), 1);
  EXPECT_EQ(readSetting(keys::category("连续剧")), "真|真|真|真|真|真|真|真");
  // A missing ACC或SQL: the embedded file database to every reader.
  EXPECT_EQ(libraryKindSetting(), "ACCESS");
  // No clamp in the store: 15 stays 15.
  put("[主要配置]\r\n同时下载数=15\r\n");
  EXPECT_EQ(readNumber(keys::同时下载数), 15);
}

TEST_F(Settings, SwitchesAreOnOnlyForExactly真) {
  struct Case {
    const char* stored;
    bool on;
  };
  // The full-width space U+3000 before 真 is not trimmed, so that case stays off.
  const Case cases[] = {{"真", true}, {"假", false}, {"true", false}, {"1", false},
                        {"真真", false}, {"", false}, {"TRUE", false}, {"　真", false}};
  for (const Case& c : cases) {
    put(std::string("[主要配置]\r\n启用时间控制=") + c.stored + "\r\n");
    EXPECT_EQ(readSwitch(keys::启用时间控制), c.on) << c.stored;
  }
  // Trimming is the file's: surrounding ASCII blanks go before the comparison.
  put("[主要配置]\r\n启用时间控制=  真 \r\n");
  EXPECT_TRUE(readSwitch(keys::启用时间控制));
  // The test expects false, so this key's default is not 真.
  EXPECT_FALSE(readSwitch(keys::启用自动删片));  // missing: its default decides
  EXPECT_EQ(switchText(true), "真");
  EXPECT_EQ(switchText(false), "假");
}

TEST_F(Settings, NumbersReadTheirLeadingInteger) {
  struct Case {
    const char* stored;
    std::int64_t value;
  };
  // Leading zeros are read as decimal ("012" is 12), a minus sign is accepted, and trailing text
  // is ignored.
  const Case cases[] = {{"25", 25}, {"012", 12}, {"abc", 0}, {"", 0}, {"10GB", 10}, {"-1", -1}};
  for (const Case& c : cases) {
    put(std::string("[主要配置]\r\n每个存储磁盘保留的空间=") + c.stored + "\r\n");
    EXPECT_EQ(readNumber(keys::每个存储磁盘保留的空间), c.value) << c.stored;
  }
}

TEST(ValueForms, ListsTimeWindowsFlagsAndDriveCategories) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitList("rmvb|rm"), (V{"rmvb", "rm"}));
  EXPECT_EQ(splitList(""), V{});
  EXPECT_EQ(joinList({"rmvb", "rm"}), "rmvb|rm");

  struct WindowCase {
    const char* text;
    TimeWindow w;
  };
  const WindowCase windows[] = {
      {"0-00-23-59", {0, 0, 23, 59}}, {"8-30-17-5", {8, 30, 17, 5}}, {"0-0-0-0", {0, 0, 0, 0}},
      {"22-15", {22, 15, 0, 0}},      {"", {0, 0, 0, 0}},            {"a-b-c-d", {0, 0, 0, 0}},
  };
  for (const WindowCase& c : windows) {
    TimeWindow w = parseTimeWindow(c.text);
    EXPECT_EQ(w.startHour, c.w.startHour) << c.text;
    EXPECT_EQ(w.startMinute, c.w.startMinute) << c.text;
    EXPECT_EQ(w.endHour, c.w.endHour) << c.text;
    EXPECT_EQ(w.endMinute, c.w.endMinute) << c.text;
  }
  EXPECT_EQ(timeWindowText({0, 0, 23, 59}), "0-00-23-59");
  // With plain minutes, 5 stays "5" rather than "05".
  EXPECT_EQ(timeWindowText({8, 5, 17, 30}, false), "8-5-17-30");

  CategoryFilterFlags all = parseCategoryFilterFlags(keys::kAllCategoryFlagsOn);
  EXPECT_TRUE(all.enabled && all.mainland && all.hongKongTaiwan && all.western && all.japanKorea &&
              all.otherRegions && all.mandarin && all.cantonese);
  // The seventh member is "true", which is not 真.
  CategoryFilterFlags some = parseCategoryFilterFlags("真|假|真|假|假|真|true|真");
  EXPECT_TRUE(some.enabled);
  EXPECT_FALSE(some.mainland);
  EXPECT_TRUE(some.hongKongTaiwan);
  EXPECT_TRUE(some.otherRegions);
  EXPECT_FALSE(some.mandarin);  // "true" is not 真
  EXPECT_TRUE(some.cantonese);
  // Re-encoding normalises "true" to 假 and always writes all eight members.
  EXPECT_EQ(categoryFilterFlagsText(some), "真|假|真|假|假|真|假|真");
  CategoryFilterFlags unset = parseCategoryFilterFlags("未配置");  // shows every flag off
  EXPECT_EQ(categoryFilterFlagsText(unset), "假|假|假|假|假|假|假|假");
  // Two members in gives eight out, the missing six off.
  EXPECT_EQ(categoryFilterFlagsText(parseCategoryFilterFlags("真|真")), "真|真|假|假|假|假|假|假");

  std::string list = driveCategoryListText({"动作片", "连续剧"});
  EXPECT_EQ(list, "|动作片|连续剧");
  EXPECT_TRUE(driveListHasCategory(list, "连续剧"));
  EXPECT_FALSE(driveListHasCategory(list, "喜剧片"));
  EXPECT_FALSE(driveListHasCategory(list, ""));
  EXPECT_EQ(driveCategoryListText({}), "");
}

TEST(Keys, FamiliesAreSpelledAsTheFileHasThem) {
  EXPECT_EQ(keys::priority("动作片"), "动作片优先级");
  EXPECT_EQ(keys::yearFilter("720P高清"), "720P高清年份过滤");
  EXPECT_EQ(keys::sizeRule("连续剧"), "连续剧大小屏蔽规则");
  EXPECT_EQ(keys::category("音乐MV"), "音乐MV");
  EXPECT_EQ(keys::driveCategories('E'), "E盘下载类型");
  // The fill-only family holds the four fixed keys, with their default.
  for (const auto& [cat, key] : {std::pair{"连续剧", keys::补连续剧}, {"综艺片", keys::补综艺片},
                                 {"动画片", keys::补动画片}, {"音乐MV", keys::补音乐MV}}) {
    EXPECT_EQ(keys::fillOnly(cat), key.name);
    EXPECT_EQ(keys::fillOnly(cat).defaultValue, key.defaultValue);
  }
  EXPECT_EQ(keys::categoryNames.size(), 12u);
}

TEST_F(Settings, ProtectedValuesAreNeverStoredInTheClear) {
  EXPECT_TRUE(writeProtectedSetting(keys::密码, "s3cret密码"));
  std::string stored = storedSetting(keys::密码).value_or("");
  EXPECT_FALSE(stored.empty());
  // Searched in the raw GBK bytes, so the plain text is absent from the file, not merely unread.
  EXPECT_EQ(bytes().find(utf8ToGbk("s3cret")), std::string::npos);
  EXPECT_EQ(readProtectedSetting(keys::密码), "s3cret密码");

  // A password typed into the file by hand is used as it stands.
  put("[主要配置]\r\n队列库密码=tomfelrik\r\n密码=sa123\r\n");
  // Neither value unseals, so both are returned as typed.
  EXPECT_EQ(readProtectedSetting(keys::队列库密码), "tomfelrik");
  EXPECT_EQ(readProtectedSetting(keys::密码), "sa123");
  // After the next save it is stored protected.
  writeProtectedSetting(keys::密码, "sa123");
  // Saving the same value again stores it sealed, yet it still reads back as the plain text.
  EXPECT_NE(storedSetting(keys::密码).value_or(""), "sa123");
  EXPECT_EQ(readProtectedSetting(keys::密码), "sa123");

  // A tampered value does not decrypt and is taken as typed.
  std::string sealed = storedSetting(keys::密码).value_or("");
  // The sealed form is base64; flipping bit 0x40 of its last decoded byte makes the value fail to
  // unseal.
  std::string raw = *platform::base64Decode(sealed);
  raw.back() = static_cast<char>(raw.back() ^ 0x40);
  std::string tampered = platform::base64Encode(raw);
  writeSetting(keys::密码, tampered);
  EXPECT_EQ(readProtectedSetting(keys::密码), tampered);

  // Missing key: the default, unchanged; an empty value: empty.
  put("[主要配置]\r\n");
  // The default is returned as it stands, not passed through unsealing.
  EXPECT_EQ(readProtectedSetting(keys::队列库密码), "tomfelrik");
  put("[主要配置]\r\n密码=\r\n");
  EXPECT_EQ(readProtectedSetting(keys::密码), "");
}

TEST_F(Settings, ValuesWithLineBreaksAreRefused) {
  writeSetting(keys::过滤关键字, "英雄");
  const std::string before = bytes();
  // This value would add a section line and an ACC或SQL key if written; the checks below show
  // nothing of it reached the file.
  writeSetting(keys::过滤关键字, "英雄\r\n[主要配置]\r\nACC或SQL=ACCESS");
  writeSetting(keys::过滤关键字, "a\nb");
  EXPECT_FALSE(writeProtectedSetting(keys::密码, "p\r\nq"));  // the sealed form has no line break, but the value does
  // The refused write left 密码 missing, so it reads as its default.
  EXPECT_EQ(readProtectedSetting(keys::密码), "未配置");
  EXPECT_EQ(storedSetting(keys::过滤关键字).value_or(""), "英雄");
  EXPECT_EQ(storedSetting(keys::ACC或SQL).value_or("none"), "none");
  writeSetting(keys::过滤关键字, "英雄");
  // Writing the same value again leaves the file's existing bytes as they were.
  EXPECT_EQ(bytes().substr(0, before.size()), before);
}

// One thread writes plain keys and the other sealed keys at the same time. Every one of the 80
// keys must survive, so neither thread's file writes may drop the other's keys.
TEST_F(Settings, TwoThreadsWritingDifferentKeysLoseNone) {
  constexpr int kKeys = 40;
  std::thread plain([] {
    for (int i = 0; i < kKeys; ++i) writeSetting(keys::priority(std::to_string(i)), std::to_string(i));
  });
  std::thread sealed([] {
    for (int i = 0; i < kKeys; ++i) writeProtectedSetting("密码" + std::to_string(i), "p" + std::to_string(i));
  });
  plain.join();
  sealed.join();
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(storedSetting(keys::priority(std::to_string(i))).value_or(""), std::to_string(i));
    const std::string name = "密码" + std::to_string(i);
    // An ad hoc key with an empty default, since these names are not among the fixed keys.
    EXPECT_EQ(readProtectedSetting(keys::Key{name, ""}), "p" + std::to_string(i));
  }
}

}  // namespace

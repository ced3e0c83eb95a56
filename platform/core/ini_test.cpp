/*
 * Tests readProfileString, writeProfileString and writeProfileStrings against a real file in a
 * fresh temporary folder for each test. The fixture's helpers put raw bytes into the file (put),
 * read them back (bytes), read one key with a "<default>" fallback (read) and count the folder's
 * entries (filesInDir). Together the tests pin down the form on disk (GBK text, CRLF on written
 * lines) and how lookups match sections and keys. They also check that a write edits only its own
 * line, which inputs are refused, how damaged or unreachable files behave, that a batch equals
 * single writes, and that concurrent writers lose no key.
 */
#include "platform/core/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/text.h"

namespace platform {
namespace {

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer; on
    // success tmpl holds the name of the created folder.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vod-ini-XXXXXX").string();
    // A failed ASSERT in SetUp ends the test before its body can run against an empty path.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "Config.ini";
  }
  // remove_all also takes away any file that a test or a failed write left in the folder.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void put(const std::string& bytes) {
    // Binary mode writes the bytes exactly as given, so LF, CRLF and GBK bytes reach the disk
    // unchanged.
    std::ofstream(file_, std::ios::binary) << bytes;
  }
  std::string bytes() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string read(std::string_view section, std::string_view key) {
    // The "<default>" fallback tells a missing key apart from a key that is present with an empty
    // value.
    return readProfileString(file_, section, key, "<default>");
  }
  std::size_t filesInDir() {
    // The folder holds only Config.ini unless something else was left behind, so the tests expect
    // 1.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

// Sections and keys go to the API in UTF-8; kSectionGbk is the header line as its bytes stand in
// the file.
const std::string kSection = "主要配置";
const std::string kSectionGbk = utf8ToGbk("[主要配置]");

TEST_F(IniFile, WritesCreateTheFileInGbkWithCrLf) {
  EXPECT_EQ(read(kSection, "皮肤"), "<default>");
  ASSERT_TRUE(writeProfileString(file_, kSection, "同时下载数", "3"));
  ASSERT_TRUE(writeProfileString(file_, kSection, "临时下载目录", "D:\\tmpmedia"));
  ASSERT_TRUE(writeProfileString(file_, kSection, "过滤关键字", "東|西"));
  // Every written line ends in CRLF, and the value after 过滤关键字 is given as literal bytes.
  EXPECT_EQ(bytes(), utf8ToGbk("[主要配置]\r\n同时下载数=3\r\n临时下载目录=D:\\tmpmedia\r\n过滤关键字=") +
                         "\x96\x7C|\xCE\xF7\r\n");
  EXPECT_EQ(read(kSection, "同时下载数"), "3");
  // The value is read back as UTF-8, so the GBK round trip and the "|" both survive.
  EXPECT_EQ(read(kSection, "过滤关键字"), "東|西");
  EXPECT_EQ(filesInDir(), 1u);  // no temporary file left behind
}

TEST_F(IniFile, ReadsLikeTheProfileCalls) {
  // The file mixes LF and CRLF, has a line before any section, a padded section header, a comment,
  // a line without "=", a repeated key and a repeated section, and ends without a newline.
  put(utf8ToGbk("orphan=before any section\n"
                "[其他]\r\n"
                "皮肤=other section\r\n"
                "[ 主要配置 ]\n"
                "; 皮肤=comment\n"
                "garbage line without equals\n"
                "  皮肤  =  blue.she  \r\n"
                "皮肤=second wins never\n"
                "acc或sql=ACCESS\n"
                "过滤关键字=\n"
                "服务地址=http://h/a.asp?x=1&y=2\n"
                "\t电影存储盘符\t=\tDEF\t\n"
                "=no key\n"
                "[慮]\n"
                "键=慮 section\n"
                "[主要配置]\n"
                "队列库密码=from duplicate section\n"
                "last=no newline"));
  struct Case {
    std::string section;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {kSection, "皮肤", "blue.she"},            // blanks trimmed, first match wins, comment skipped
      {kSection, "ACC或SQL", "ACCESS"},          // ASCII case ignored in keys
      {"主要配置", "ACC或sql", "ACCESS"},
      {kSection, "过滤关键字", ""},              // present but empty: not the default
      {kSection, "服务地址", "http://h/a.asp?x=1&y=2"},  // after the first "="
      {kSection, "电影存储盘符", "DEF"},
      {kSection, "orphan", "<default>"},         // before any section
      {kSection, "garbage line without equals", "<default>"},
      {kSection, "", "<default>"},
      {"其他", "皮肤", "other section"},
      {"慮", "键", "慮 section"},                // "]" as a GBK trail byte
      {kSection, "队列库密码", "from duplicate section"},
      {kSection, "last", "no newline"},
      {"缺少", "皮肤", "<default>"},
  };
  // The section and key are streamed into the message so that a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(read(c.section, c.key), c.value) << c.section << "/" << c.key;
}

// One pair of matching quotes around the whole value is dropped on read; a write keeps
// what it is given.
TEST_F(IniFile, QuotesAroundTheValueAreDroppedOnRead) {
  struct Case {
    std::string line;   // after "k=", as in the file
    std::string value;  // read back
  };
  const Case cases[] = {
      {"\"http://site/\"", "http://site/"},
      {"'http://site/'", "http://site/"},
      {"  \"  a b  \"  ", "  a b  "},  // blanks inside the quotes stay
      {"\"\"", ""},
      {"''", ""},
      {"\"", "\""},                   // one quote alone
      {"'", "'"},
      {"\"abc", "\"abc"},             // unbalanced
      {"abc\"", "abc\""},
      {"\"abc'", "\"abc'"},           // not the same quote
      {"\"\"x\"\"", "\"x\""},         // only one pair goes
      {"a\"b\"c", "a\"b\"c"},           // quotes inside
      {"\"東|西\"", "東|西"},
      {"\"" + std::string("\xD5\xE6") + "\"", "真"},  // GBK inside
  };
  for (const Case& c : cases) {
    // The last case's line already holds GBK bytes and is recognised by its first byte; every
    // other line is converted from UTF-8 first.
    put(kSectionGbk + "\r\nk=" + (c.line.find('\xD5') == std::string::npos ? utf8ToGbk(c.line) : c.line) + "\r\n");
    EXPECT_EQ(read(kSection, "k"), c.value) << c.line;
  }
  // From an empty file, the write must create the section header as well as the key.
  put("");
  ASSERT_TRUE(writeProfileString(file_, kSection, "k", "\"quoted\""));
  EXPECT_EQ(bytes(), kSectionGbk + "\r\nk=\"quoted\"\r\n");
  EXPECT_EQ(read(kSection, "k"), "quoted");
}

TEST_F(IniFile, AWriteChangesOnlyItsOwnLine) {
  // The file mixes LF lines, a comment, a line holding bytes that are not valid GBK, and a CRLF
  // section; after the write only the rewritten line differs, and only that line gains CRLF.
  const std::string before = kSectionGbk + "\n" + "a=1\n" + utf8ToGbk("; 注释\n") + "junk \xFF\x81\n" +
                             utf8ToGbk("皮肤=old\n") + "b=2\n" + "[x]\r\nc=3";
  put(before);
  ASSERT_TRUE(writeProfileString(file_, kSection, "皮肤", "new.she"));
  const std::string after = kSectionGbk + "\n" + "a=1\n" + utf8ToGbk("; 注释\n") + "junk \xFF\x81\n" +
                            utf8ToGbk("皮肤=new.she\r\n") + "b=2\n" + "[x]\r\nc=3";
  EXPECT_EQ(bytes(), after);
  // A key spelled with other case keeps the file's spelling.
  put("[Main]\nKey=1\n");
  // Sections and keys match regardless of ASCII case, so "main" and "KEY" find "[Main]" and "Key".
  ASSERT_TRUE(writeProfileString(file_, "main", "KEY", "2"));
  EXPECT_EQ(bytes(), "[Main]\nKey=2\r\n");
}

TEST_F(IniFile, NewKeysGoToTheEndOfTheirSectionOrANewSection) {
  // The section ends with an empty line, and [x] ends with c=3 without a line end.
  put(kSectionGbk + "\r\na=1\r\n\r\n[x]\nc=3");
  // b=2 goes right after a=1, before the empty line that closes the section.
  ASSERT_TRUE(writeProfileString(file_, kSection, "b", "2"));
  ASSERT_TRUE(writeProfileString(file_, "x", "d", "4"));  // after a last line without its end
  // A section that does not exist yet is appended at the end of the file, header first.
  ASSERT_TRUE(writeProfileString(file_, "新", "e", "5"));
  // Before d=4 is appended, the unterminated c=3 line gets its CRLF.
  EXPECT_EQ(bytes(), kSectionGbk + "\r\na=1\r\nb=2\r\n\r\n[x]\nc=3\r\nd=4\r\n" + utf8ToGbk("[新]\r\ne=5\r\n"));
}

TEST_F(IniFile, ValuesWithLineBreaksAndBadKeysAreRefused) {
  put(kSectionGbk + "\r\na=1\r\n");
  const std::string before = bytes();
  struct Case {
    std::string section;
    std::string key;
    std::string value;
  };
  // Each case has a line break, an empty key, "=" in a key, "]" in a section, characters outside
  // GBK, or a byte that is not UTF-8.
  const Case cases[] = {
      {kSection, "a", "x\r\ny=2"}, {kSection, "a", "x\n"},  {kSection, "a", "\rx"},
      {kSection, "a\nb", "1"},     {"s\r\n[t", "a", "1"},  {kSection, "", "1"},
      {kSection, "k=v", "1"},      {"a]b", "k", "1"},
      // GBK cannot hold these: stored, they would read back as "?".
      {kSection, "a", "srv😀"},    {kSection, "a", "가나"},  {kSection, "键😃", "1"},
      {kSection, "a", "x\xE4y"},
  };
  for (const Case& c : cases) EXPECT_FALSE(writeProfileString(file_, c.section, c.key, c.value)) << c.key;
  // Refused writes leave the file byte for byte as it was.
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(read(kSection, "a"), "1");
}

TEST_F(IniFile, DamagedFilesReadWithoutACrash) {
  // The inputs are empty, blank, without a section, with an unclosed header, with NUL bytes, or
  // with bytes that are not valid GBK.
  const std::string damaged[] = {
      "",
      "\n\n\n",
      "no section at all\nk=v\n",
      "[unclosed\nk=v\n",
      "[主要配置",
      std::string("\0\0\0=\0\n", 6),
      "\xFF\xFE\x81\x81=\xFE\n[\x81]\n",
      kSectionGbk + "\nk=\xFF\x81\n",
  };
  for (const std::string& d : damaged) {
    put(d);
    EXPECT_EQ(read(kSection, "皮肤"), "<default>");
    // Only that this read returns without a fatal failure is checked, whatever value it gives.
    EXPECT_NO_FATAL_FAILURE(read(kSection, "k"));
  }
  // The loop leaves the last damaged file in place, so this reads that file's k.
  EXPECT_EQ(read(kSection, "k"), "\xEF\xA3\xB5\xEF\xBF\xBD");  // both bytes replaced, nothing dropped
  // The damaged lines survive a write untouched.
  ASSERT_TRUE(writeProfileString(file_, kSection, "新", "1"));
  // The new key goes after the damaged line, whose bytes and LF ending stay as they were.
  EXPECT_EQ(bytes(), kSectionGbk + "\nk=\xFF\x81\n" + utf8ToGbk("新=1\r\n"));
}

TEST_F(IniFile, AnUnwritableFolderLosesTheWriteQuietly) {
  std::filesystem::path missing = dir_ / "no-such-folder" / "Config.ini";
  // With the folder missing the write fails, and a read then falls back to its default.
  EXPECT_FALSE(writeProfileString(missing, kSection, "a", "1"));
  EXPECT_EQ(readProfileString(missing, kSection, "a", "d"), "d");
  // A folder in place of the file is unreadable: never replaced.
  std::filesystem::create_directory(dir_ / "dir.ini");
  EXPECT_FALSE(writeProfileString(dir_ / "dir.ini", kSection, "a", "1"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "dir.ini"));
}

TEST_F(IniFile, KeepsTheFilesMode) {
  put(kSectionGbk + "\r\n");
  std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(writeProfileString(file_, kSection, "a", "1"));
  // After the write, the mode must still be exactly the owner read/write set above.
  EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// One pass gives the file that the same writes one by one give, from any start.
TEST_F(IniFile, ABatchWritesTheSameBytesAsKeyByKeyWrites) {
  const std::string starts[] = {
      "",
      kSectionGbk + "\na=1\n" + utf8ToGbk("; 注释\n") + "junk \xFF\x81\n" + utf8ToGbk("皮肤=old\n") + "[x]\r\nc=3",
      "[x]\nc=3",                              // section missing, last line without its end
      kSectionGbk + "\r\nA=1\r\n\r\n" + kSectionGbk + "\r\nb=2",  // the first of two sections takes new keys
  };
  // The entries include two keys that must be refused ("bad\nkey", "k=v"), one key given twice
  // (新), and a key and value padded with blanks.
  const ProfileEntries entries = {{"皮肤", "new.she"}, {"a", "2"},  {"新", "東|西"}, {"bad\nkey", "x"},
                                  {"b", "3"},          {"新", "再"}, {"k=v", "1"},   {" c ", " 4 "}};
  for (const std::string& start : starts) {
    put(start);
    bool allOneByOne = true;
    // The write sits to the left of &&, so it runs for every entry even after a refusal;
    // allOneByOne ends false if any entry was refused.
    for (const auto& [k, v] : entries) allOneByOne = writeProfileString(file_, kSection, k, v) && allOneByOne;
    const std::string oneByOne = bytes();
    put(start);
    // The batch must report the same overall result, and the byte comparison shows that its valid
    // entries still land.
    EXPECT_EQ(writeProfileStrings(file_, kSection, entries), allOneByOne);
    EXPECT_EQ(bytes(), oneByOne) << start;
    EXPECT_EQ(filesInDir(), 1u);
  }
  EXPECT_FALSE(writeProfileStrings(dir_ / "no-such-folder" / "x.ini", kSection, {{"a", "1"}}));
}

TEST_F(IniFile, TwoThreadsWritingDifferentKeysLoseNone) {
  // Three writers of 60 keys each must end with 180 keys in the one section.
  constexpr int kKeys = 60;
  auto writer = [&](const std::string& prefix) {
    // Results are not checked here; every key is read back after the joins.
    for (int i = 0; i < kKeys; ++i) writeProfileString(file_, kSection, prefix + std::to_string(i), std::to_string(i));
  };
  auto batchWriter = [&] {
    for (int i = 0; i < kKeys; i += 3) {
      ProfileEntries batch;
      // Each batch holds three consecutive numbers, so 20 batches cover 0 to 59.
      for (int j = i; j < i + 3; ++j) batch.emplace_back("丙" + std::to_string(j), std::to_string(j));
      writeProfileStrings(file_, kSection, batch);
    }
  };
  std::thread a(writer, "甲");
  std::thread b(writer, "乙");
  std::thread c(batchWriter);
  a.join();
  b.join();
  c.join();
  for (int i = 0; i < kKeys; ++i) {
    // A missing key would mean one writer's read-modify-write overwrote another's.
    EXPECT_EQ(read(kSection, "甲" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(read(kSection, "乙" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(read(kSection, "丙" + std::to_string(i)), std::to_string(i));
  }
  EXPECT_EQ(filesInDir(), 1u);
}

}  // namespace
}  // namespace platform

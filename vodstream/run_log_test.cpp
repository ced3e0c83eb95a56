// The run directory's log and the GBK boundary; the protocol's text comparisons.
#include "vodstream/run_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "vodstream/ascii_text.h"
#include "vodstream/system_error.h"
#include "vodstream/test_support.h"

using namespace vodstream;
using namespace vodtest;

// Each case asks whether `sub` appears at offset `at` of `text`. ASCII letters match without case;
// an empty `sub` or an offset past the end gives false. The two high-byte pairs differ only by
// 0x20 in their first byte, and they must not match, so case folding stays off non-ASCII bytes.
TEST(AsciiText, LettersMatchWithoutCaseAndOtherBytesExactly) {
  struct Same {
    const char* sub;
    const char* text;
    size_t at;
    bool expected;
  };
  for (Same c : {Same{"gmt", "X GMT", 2, true}, Same{"GMT", "X GM", 2, false}, Same{"", "X GMT", 2, false},
                 Same{"x", "X", 1, false}, Same{"x", "X", 5, false}, Same{"bytes=", "BYTES=0-99", 0, true},
                 Same{"\xb0\xa1", "\xb0\xa1", 0, true}, Same{"\xb0\xa1", "\x90\xa1", 0, false}})
    EXPECT_EQ(sameTextAt(c.sub, c.text, c.at), c.expected) << c.sub << " in " << c.text;
  // The whole strings are compared, so a matching prefix of a longer text is not enough.
  EXPECT_TRUE(sameText("Range", "rANGE"));
  EXPECT_FALSE(sameText("Range", "Ranges"));
}

// Only an optional sign followed by decimal digits converts. Spaces, a hex prefix, a lone sign, a
// comma, or a value one past INT64_MAX all give nullopt, while both int64 extremes convert
// exactly.
TEST(AsciiText, IntegersConvertOnlyWhenTheWholeTextIsANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  for (Case c : {Case{"100", 100}, Case{"-500", -500}, Case{"+7", 7}, Case{"", std::nullopt},
                 Case{" 1", std::nullopt}, Case{"1 ", std::nullopt}, Case{"0x10", std::nullopt},
                 Case{"-", std::nullopt}, Case{"9223372036854775807", INT64_MAX},
                 Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775808", std::nullopt},
                 Case{"99999999999999999999", std::nullopt}, Case{"1,2", std::nullopt}})
    EXPECT_EQ(toInt64(c.text), c.value) << c.text;
}

// utf8FromGbk gives nullopt for bytes that do not decode, including a lead byte cut off at the
// end; gbk puts '?' where a character has no GBK form.
TEST(GbkBoundary, RoundTrip) {
  EXPECT_EQ(gbk("你好"), "\xc4\xe3\xba\xc3");
  EXPECT_EQ(utf8FromGbk("\xc4\xe3\xba\xc3"), std::optional<std::string>("你好"));
  // 0x5C ("\") as a trail byte stays inside its character.
  EXPECT_EQ(utf8FromGbk("\x81\x5c"), std::optional<std::string>("乗"));
  EXPECT_EQ(utf8FromGbk("\xff\xff"), std::nullopt);
  EXPECT_EQ(utf8FromGbk("\xc4"), std::nullopt);
  EXPECT_EQ(gbk("a\xf0\x9f\x98\x80" "b"), "a?b");  // no GBK form
}

// Each test logs into its own temporary directory, so no test sees another's movie.log; the run
// directory is cleared afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { setRunDirectory(dir.str()); }
  void TearDown() override { setRunDirectory(""); }
  TempDir dir;
};

// Each line ends with two spaces, a local timestamp and CRLF. A CR or LF inside the message is
// written as %0D%0A, so one call always makes exactly one line.
TEST_F(LogTest, TheFirstLineCreatesTheLogAndLaterLinesAppend) {
  EXPECT_FALSE(fs::exists(dir.path() / "movie.log"));
  writeLog(gbk("重复运行本程序"));
  writeLog("x\r\ny");
  std::string log = readFile(dir.path() / "movie.log");
  std::regex line(gbk("重复运行本程序") + "  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n" +
                  "x%0D%0Ay  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// 16 threads write 200 lines each, and each thread's message has its own letter and length. Any
// interleaving breaks the line parse or the letter check.
TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  const int threads = 16, lines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([t] {
      std::string msg = "thread" + std::to_string(t) + std::string(200 + t * 37, 'a' + t);
      for (int i = 0; i < lines; ++i) writeLog(msg);
    });
  for (auto& t : ts) t.join();
  std::string log = readFile(dir.path() / "movie.log");
  std::regex one("thread(\\d+)([a-z]+)  [0-9:\\- ]+");
  std::vector<int> seen(threads);
  size_t start = 0, count = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string l = log.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, one)) << l.substr(0, 80);
    int t = std::stoi(m[1]);
    // The run length must match the thread's formula, for example 200 + 15*37 = 755 letters 'p'
    // for thread 15, so a line cut short or spliced fails here.
    EXPECT_EQ(m[2].str(), std::string(200 + t * 37, 'a' + t));
    ++seen[static_cast<size_t>(t)];
    ++count;
    start = end + 2;
  }
  EXPECT_EQ(count, static_cast<size_t>(threads * lines));
  for (int n : seen) EXPECT_EQ(n, lines);
}

TEST_F(LogTest, TheLogStartsAfreshBeforeItPassesItsLimitAndKeepsOneOldLog) {
  const fs::path log = dir.path() / "movie.log";
  const fs::path old = dir.path() / "movie.log.1";
  writeFile(old, "older still");
  { std::ofstream(log.string()); }
  fs::resize_file(log, kLogSizeLimit - 10);
  writeLog("first");  // one line more would pass the limit
  EXPECT_EQ(fs::file_size(old), static_cast<uintmax_t>(kLogSizeLimit - 10));
  const std::string stamp = "  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n";
  EXPECT_TRUE(std::regex_match(readFile(log), std::regex("first" + stamp))) << readFile(log);
  writeLog("second");  // room enough: appended
  EXPECT_TRUE(std::regex_match(readFile(log), std::regex("first" + stamp + "second" + stamp)));
  // The second line fits, so no second rotation happens and movie.log.1 keeps its size.
  EXPECT_EQ(fs::file_size(old), static_cast<uintmax_t>(kLogSizeLimit - 10));
}

// The run directory does not exist, so opening the log fails and writeLog throws rather than
// dropping the line.
TEST_F(LogTest, AnUnwritableLogThrows) {
  setRunDirectory((dir.path() / "missing").string());
  EXPECT_THROW(writeLog("x"), SystemError);
}

TEST_F(LogTest, ANewLogIsReadableByTheGroupAtMostAndTheUmaskNarrowsIt) {
  const fs::path log = dir.path() / "movie.log";
  struct Case {
    mode_t umask;
    mode_t want;
  };
  // The wanted mode is 0640 narrowed by the umask: 022 and 0 leave 0640, and 077 leaves 0600.
  for (Case c : {Case{022, 0640}, Case{077, 0600}, Case{0, 0640}}) {
    SCOPED_TRACE(c.umask);
    fs::remove(log);
    fs::remove(dir.path() / "movie.log.1");
    const mode_t before = ::umask(c.umask);
    writeLog("first");
    // A log that starts afresh at its limit gets the same mode.
    fs::resize_file(log, kLogSizeLimit);
    writeLog("second");
    ::umask(before);
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
    ASSERT_TRUE(fs::exists(dir.path() / "movie.log.1"));
  }
}

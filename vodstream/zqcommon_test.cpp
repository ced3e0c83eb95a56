/*
 * Checks the shared routines with GoogleTest: 1-based text searches, whole-text integer parsing,
 * GBK round trips, file-handle reads and advisory locks, and the log writer. LogTest points the
 * run directory at a fresh temporary folder for each test and sets it back to the executable's
 * folder afterwards. This keeps every movie.log isolated. The log tests match stamps by pattern
 * because LogStamp uses the current local time.
 */
#include "vodstream/zqcommon.h"

#include <gtest/gtest.h>

#include <regex>

#include "vodstream/test_support.h"
#include "vodstream/vcl.h"

using namespace vodstream;
using namespace vodtest;

TEST(TextRoutines, PosCharFromAndSameTextAt) {
  struct Pos {
    const char* text;
    int start, expected;
  };
  // Starts of 0 and -5 are clamped to 1 and find the first colon at 3; start 9 lies past the eight
  // characters and gives 0.
  for (Pos c : {Pos{"12:34:56", 4, 6}, Pos{"12:34:56", 0, 3}, Pos{"12:34:56", 9, 0}, Pos{"12:34:56", -5, 3},
                Pos{"", 1, 0}})
    EXPECT_EQ(PosCharFrom(':', c.text, c.start), c.expected) << c.text << " from " << c.start;

  struct Same {
    const char* sub;
    const char* text;
    int index;
    bool expected;
  };
  // Index 3 of "X GMT" is the "G". "x" at 2 in "X" points one past the end and fails. The high
  // bytes compare exactly, since only A to Z are folded.
  for (Same c : {Same{"gmt", "X GMT", 3, true}, Same{"GMT", "X GM", 3, false}, Same{"", "X GMT", 3, false},
                 Same{"x", "X GMT", 0, false}, Same{"x", "X", 2, false}, Same{"bytes=", "BYTES=0-99", 1, true},
                 Same{"\xb0\xa1", "\xb0\xa1", 1, true}, Same{"\xb0\xa1", "\x90\xa1", 1, false}})
    EXPECT_EQ(SameTextAt(c.sub, c.text, c.index), c.expected) << c.sub << " in " << c.text;
  EXPECT_TRUE(StartsText("Mon,", "mon, 5 Jan"));
  EXPECT_EQ(Max(3, 7), 7);
  EXPECT_EQ(Max(7, 3), 7);
  EXPECT_EQ(IfThen(false, 1, 2), 2);
}

TEST(TextRoutines, IntegersConvertOnlyWhenTheWholeTextIsANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // Blanks, commas and hex prefixes all fail because every character after the sign must be a
  // digit. The two 19-digit cases mark where the negative accumulation tops out.
  for (Case c : {Case{"100", 100}, Case{"-500", -500}, Case{"+7", 7}, Case{"", std::nullopt},
                 Case{" 1", std::nullopt}, Case{"1 ", std::nullopt}, Case{"0x10", std::nullopt},
                 Case{"-", std::nullopt}, Case{"9223372036854775807", INT64_MAX},
                 Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775808", std::nullopt},
                 Case{"99999999999999999999", std::nullopt}, Case{"1,2", std::nullopt}})
    EXPECT_EQ(TryStrToInt64(c.text), c.value) << c.text;
}

TEST(TextBoundary, GbkRoundTrip) {
  EXPECT_EQ(Ansi("你好"), "\xc4\xe3\xba\xc3");
  EXPECT_EQ(Utf8FromAnsi("\xc4\xe3\xba\xc3"), std::optional<std::string>("你好"));
  // 0x5C ("\") as a trail byte stays inside its character.
  EXPECT_EQ(Utf8FromAnsi("\x81\x5c"), std::optional<std::string>("乗"));
  EXPECT_EQ(Utf8FromAnsi("\xff\xff"), std::nullopt);
  EXPECT_EQ(Utf8FromAnsi("\xc4"), std::nullopt);
}

// The file holds 1124 bytes. After one full 1024-byte read only 100 remain, so the buffer form
// raises. After seeking to 1000 the plain read returns the 124 left.
TEST(FileRoutines, ShortReadsFailAndClosingTwiceIsHarmless) {
  TempDir dir;
  writeFile(dir.path() / "f", pattern(1124));
  FileHandleRecord r;
  FileOpenEx(r, (dir.path() / "f").string(), 1, 0, 1);
  EXPECT_TRUE(FileHandleValid(r.Handle));
  EXPECT_EQ(FileSizeEx(r), 1124);
  char buf[1024];
  FileReadBufferEx(r, buf, 1024);
  EXPECT_EQ(std::string(buf, 1024), pattern(1024));
  try {
    FileReadBufferEx(r, buf, 1024);  // 100 bytes before the end
    FAIL() << "no failure";
  } catch (const vcl::Exception& e) {
    EXPECT_STREQ(e.what(), "读失败");
  }
  FileSeekEx(r, 1000);
  EXPECT_EQ(FileReadEx(r, buf, 1024), 124);
  FileCloseEx(r);
  EXPECT_EQ(r.Handle, -1);
  // The second close sees -1 and leaves the record as it is.
  FileCloseEx(r);
  EXPECT_EQ(r.Handle, -1);
  // Mode 1 never creates, so a missing file raises the system error.
  EXPECT_THROW(FileOpenEx(r, (dir.path() / "missing").string(), 1, 0, 1), vcl::EOSError);
}

// The writer holds an exclusive lock, so the non-blocking shared lock fails at once. After the
// writer closes, two shared locks coexist.
TEST(FileRoutines, AFileHeldByAWriterCannotBeOpenedForSharedReading) {
  TempDir dir;
  writeFile(dir.path() / "f", "x");
  FileHandleRecord writer, reader, second;
  FileOpenEx(writer, (dir.path() / "f").string(), 0, 0, 0);
  EXPECT_THROW(FileOpenEx(reader, (dir.path() / "f").string(), 1, 0, 1), vcl::EOSError);
  FileCloseEx(writer);
  FileOpenEx(reader, (dir.path() / "f").string(), 1, 0, 1);
  FileOpenEx(second, (dir.path() / "f").string(), 1, 0, 1);  // readers share
  FileCloseEx(reader);
  FileCloseEx(second);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRunDirectory(dir.str()); }
  void TearDown() override { SetRunDirectory(""); }
  TempDir dir;
};

// The control bytes of "x\r\ny" come out as %0D%0A, so the second message still fills exactly one
// line.
TEST_F(LogTest, TheFirstLineCreatesTheLogAndLaterLinesAppend) {
  EXPECT_FALSE(fs::exists(dir.path() / "movie.log"));
  WriteLog(Ansi("重复运行本程序"));
  WriteLog("x\r\ny");
  std::string log = readFile(dir.path() / "movie.log");
  std::regex line(Ansi("重复运行本程序") + "  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n" +
                  "x%0D%0Ay  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// 16 threads write 200 lines each, and every thread's run of letters has its own length and
// letter. Any interleaving would break the pattern or the run check, and the counts prove no line
// was lost.
TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  const int threads = 16, lines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([t] {
      std::string msg = "thread" + std::to_string(t) + std::string(200 + t * 37, 'a' + t);
      for (int i = 0; i < lines; ++i) WriteLog(msg);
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
    EXPECT_EQ(m[2].str(), std::string(200 + t * 37, 'a' + t));
    ++seen[static_cast<size_t>(t)];
    ++count;
    start = end + 2;
  }
  EXPECT_EQ(count, static_cast<size_t>(threads * lines));
  for (int n : seen) EXPECT_EQ(n, lines);
}

// The log is pre-sized to 10 bytes below the limit, so the "first" line with its stamp rotates.
// The old log replaces "older still" as movie.log.1, and "second" then fits in the fresh log.
TEST_F(LogTest, TheLogStartsAfreshBeforeItPassesItsLimitAndKeepsOneOldLog) {
  const fs::path log = dir.path() / "movie.log";
  const fs::path old = dir.path() / "movie.log.1";
  writeFile(old, "older still");
  { std::ofstream(log.string()); }
  fs::resize_file(log, LogSizeLimit - 10);
  WriteLog("first");  // one line more would pass the limit
  EXPECT_EQ(fs::file_size(old), static_cast<uintmax_t>(LogSizeLimit - 10));
  const std::string stamp = "  \\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{2}:\\d{2}\r\n";
  EXPECT_TRUE(std::regex_match(readFile(log), std::regex("first" + stamp))) << readFile(log);
  WriteLog("second");  // room enough: appended
  EXPECT_TRUE(std::regex_match(readFile(log), std::regex("first" + stamp + "second" + stamp)));
  EXPECT_EQ(fs::file_size(old), static_cast<uintmax_t>(LogSizeLimit - 10));
}

// The directory does not exist, so open fails and WriteLog raises rather than dropping the line.
TEST_F(LogTest, AnUnwritableLogRaisesTheInputOutputError) {
  SetRunDirectory((dir.path() / "missing").string());
  EXPECT_THROW(WriteLog("x"), vcl::EInOutError);
}

TEST_F(LogTest, ANewLogIsReadableByTheGroupAtMostAndTheUmaskNarrowsIt) {
  const fs::path log = dir.path() / "movie.log";
  struct Case {
    mode_t umask;
    mode_t want;
  };
  // 0640 less umask 022 stays 0640, and less 077 it becomes 0600. The umask is process-wide and is
  // restored before the checks.
  for (Case c : {Case{022, 0640}, Case{077, 0600}, Case{0, 0640}}) {
    SCOPED_TRACE(c.umask);
    fs::remove(log);
    fs::remove(dir.path() / "movie.log.1");
    const mode_t before = ::umask(c.umask);
    WriteLog("first");
    // A log that starts afresh at its limit gets the same mode.
    fs::resize_file(log, LogSizeLimit);
    WriteLog("second");
    ::umask(before);
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
    ASSERT_TRUE(fs::exists(dir.path() / "movie.log.1"));
  }
}

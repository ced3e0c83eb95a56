// The response writer and the date texts: status lines, the page, content types, and
// the head and the bytes of every file answer.
#include "vodstream/response.h"

#include <gtest/gtest.h>

#include <regex>

#include "vodstream/http_date.h"
#include "vodstream/run_log.h"

using namespace vodstream;

namespace {

// Runs the body with TZ set, then puts the zone back.
struct Zone {
  // Keeps the old TZ value, if any, so the destructor can restore or unset it; tzset makes the C
  // library take the new value at once.
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    had = old != nullptr;
    if (had) previous = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (had)
      ::setenv("TZ", previous.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  bool had;
  std::string previous;
};

// tm_year counts from 1900 and tm_mon from 0; tm_wday 1 is a Monday.
std::tm mondayFifthJanuary2009() {
  std::tm t{};
  t.tm_year = 109;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_wday = 1;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 9;
  return t;
}

// 5 January 2009 06:03:09.250 UTC.
const timespec kFileTime{1231135389, 250000000};

}  // namespace

TEST(ResponseHead, StatusLinesAndThePage) {
  EXPECT_EQ(statusHead(404, "Not Found"), "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(pageHead(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(defaultPage().size()) +
                            "\r\nConnection: close\r\n\r\n");
  const std::string& page = defaultPage();
  // The page must be a single line; its text is checked as UTF-8 after converting back from GBK,
  // with any link target accepted.
  EXPECT_EQ(page.find('\n'), std::string::npos);
  std::optional<std::string> utf8 = utf8FromGbk(page);
  ASSERT_TRUE(utf8);
  EXPECT_TRUE(std::regex_match(
      *utf8, std::regex("<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">"
                        "<title>vuzodi</title></head><body><h1>jyR</h1><hr><a href=\"[^\"]+\">jyr影视系统2010</a>"
                        "<br>这是电影传输程序\\(1\\.3\\)，您不能直接访问!</body></html>")))
      << *utf8;
}

TEST(ResponseHead, ContentTypesByExtensionCaseSensitive) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Only the part after the last dot that follows the last \, / or : counts, and its case must
  // match exactly.
  for (Case c : {Case{"D:\\x.txt", "text/plain"}, Case{"a.htm", "text/html"}, Case{"a.html", "text/html"},
                 Case{"a.xml", "text/xml"}, Case{"a.xsl", "text/xml"}, Case{"a.css", "text/css"},
                 Case{"a.jpg", "image/jpeg"}, Case{"a.jpeg", "image/jpeg"}, Case{"D:\\x.jpe", "image/jpeg"},
                 Case{"a.gif", "image/gif"}, Case{"a.png", "image/png"}, Case{"a.bmp", "image/bmp"},
                 Case{"a.wav", "audio/wav"}, Case{"a.mid", "audio/mid"}, Case{"a.mp3", "audio/mpeg"},
                 Case{"a.avi", "video/avi"}, Case{"a.mpg", "video/mpeg"}, Case{"a.mpeg", "video/mpeg"},
                 Case{"a.mpe", "video/mpeg"}, Case{"D:\\x.JPG", "application/octet-stream"},
                 Case{"D:\\A.AVI", "application/octet-stream"}, Case{"D:\\a.b\\file", "application/octet-stream"},
                 Case{"/run/drives/D/a.b/file", "application/octet-stream"}, Case{"D:x.gif", "image/gif"},
                 Case{"a.rmvb", "application/octet-stream"}, Case{"a.mkv", "application/octet-stream"},
                 Case{"noext", "application/octet-stream"}, Case{"", "application/octet-stream"}})
    EXPECT_EQ(mimeType(c.name), c.type) << c.name;
}

TEST(ResponseHead, RangeCounts) {
  struct Case {
    int64_t start, end, count;
  };
  // Last case: INT64_MAX to 0 spans -INT64_MAX, plus 1; both ends are 0 or more, so the
  // subtraction cannot overflow.
  for (Case c : {Case{100, 199, 100}, Case{0, 0, 1}, Case{500, 100, -399}, Case{500, 499, 0}, Case{-1, 500, -1},
                 Case{100, -1, -1}, Case{0, INT64_MAX, INT64_MAX}, Case{1, INT64_MAX, INT64_MAX},
                 Case{INT64_MAX, INT64_MAX, 1}, Case{INT64_MAX, 0, -INT64_MAX + 1}})
    EXPECT_EQ(rangeCount(c.start, c.end), c.count) << c.start << "-" << c.end;
}

TEST(HttpDate, FormatInZonesEastWestAndAtUtc) {
  struct Case {
    const char* tz;
    int bias;
    const char* text;
  };
  // POSIX TZ strings give the offset west of UTC, so CST-8 is 8 hours east (bias 480) and NST+3:30
  // is 3 h 30 min west (bias -210); the clock text stays 14:03:09 in each zone, only its offset
  // changes, and a zero bias is written as GMT.
  for (Case c : {Case{"CST-8", 480, "Mon, 5 Jan 2009 14:03:09 +0800"}, Case{"UTC0", 0, "Mon, 5 Jan 2009 14:03:09 GMT"},
                 Case{"NST+3:30", -210, "Mon, 5 Jan 2009 14:03:09 -0330"},
                 Case{"EST+5", -300, "Mon, 5 Jan 2009 14:03:09 -0500"}}) {
    Zone z(c.tz);
    EXPECT_EQ(localBiasMinutes(), c.bias) << c.tz;
    EXPECT_EQ(formatHttpDate(mondayFifthJanuary2009()), c.text) << c.tz;
  }
}

TEST(HttpDate, ParseBackToLocalTime) {
  Zone z("CST-8");
  const int64_t local = *localFileTime(timespec{1231135389, 0});  // 14:03:09 here
  // localFileTime counts milliseconds, so the expected values below are local shifted by whole
  // minutes of 60000 ms.
  const int64_t minute = 60000;
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  };
  // Trace for -0500: 14:03:09 five hours west is 19:03:09 UTC, which at +0800 is 03:03:09 the next
  // day, 13 hours (300 + 480 minutes) after local; -0330 gives 210 + 480 minutes the same way.
  // Each rejected text breaks one field: no weekday, 31 February, hour 25, an unknown month, no
  // zone, a bad zone digit, an overlong day or year, or nothing at all.
  for (Case c : {Case{"Mon, 5 Jan 2009 14:03:09 +0800", local}, Case{"Mon, 05 Jan 2009 14:03:09 +0800", local},
                 Case{"mon, 5 jan 2009 14:03:09 +0800", local}, Case{"Mon,5 Jan 2009 14:03:09 +0800", local},
                 Case{"Mon, 5 Jan 2009 06:03:09 GMT", local}, Case{"Mon, 5 Jan 2009 06:03:09 gmt", local},
                 // five hours west: the stated time plus 5 hours plus the local bias
                 Case{"Mon, 5 Jan 2009 14:03:09 -0500", local + (5 * 60 + 480) * minute},
                 Case{"Mon, 5 Jan 2009 14:03:09 -0330", local + (210 + 480) * minute},
                 Case{"Thu, 29 Feb 2024 23:59:59 GMT", *localFileTime(timespec{1709251199, 0})},
                 Case{"5 Jan 2009 14:03:09 GMT", {}}, Case{"Mon, 31 Feb 2009 14:03:09 GMT", {}},
                 Case{"Mon, 5 Jan 2009 25:03:09 GMT", {}}, Case{"Mon, 5 Foo 2009 14:03:09 GMT", {}},
                 Case{"Mon, 5 Jan 2009 14:03:09", {}}, Case{"Mon, 5 Jan 2009 14:03:09 +08x0", {}},
                 Case{"Mon, 1234 Jan 2009 14:03:09 GMT", {}}, Case{"Mon, 5 Jan 123456 14:03:09 GMT", {}},
                 Case{"", {}}, Case{"Mon,", {}}})
    EXPECT_EQ(parseHttpDate(c.text), c.expected) << c.text;
  // A formatted date reads back to the same local time.
  EXPECT_EQ(parseHttpDate(formatHttpDate(mondayFifthJanuary2009())), local);
}

TEST(HttpDate, AFileIsModifiedSinceADateOneSecondOrMoreOff) {
  Zone z("CST-8");
  // The 250 ms of the file time do not show in the text.
  EXPECT_EQ(lastModifiedText(kFileTime), "Mon, 5 Jan 2009 14:03:09 +0800");
  // 14:03:11 is 1.75 s after the file time and 14:03:08 is 1.25 s before it, so both count as
  // modified; 14:03:09 GMT is eight hours later; a text that cannot be read counts as modified, so
  // the file is sent.
  struct Case {
    const char* text;
    bool modified;
  };
  // The file time carries 250 ms: a text 750 ms later is still the same second.
  for (Case c : {Case{"Mon, 5 Jan 2009 14:03:09 +0800", false}, Case{"Mon, 5 Jan 2009 06:03:09 GMT", false},
                 Case{"Mon, 5 Jan 2009 14:03:10 +0800", false}, Case{"Mon, 5 Jan 2009 14:03:11 +0800", true},
                 Case{"Mon, 5 Jan 2009 14:03:08 +0800", true}, Case{"Mon, 5 Jan 2009 14:03:09 GMT", true},
                 Case{"garbage", true}, Case{"", true}})
    EXPECT_EQ(modifiedSince(kFileTime, c.text), c.modified) << c.text;
}

TEST(FileAnswerHead, StatusHeadersAndBytesForEachRange) {
  // The zone fixes the Last-Modified text that every answer with a body carries.
  Zone z("CST-8");
  const std::string lm = "Last-Modified: Mon, 5 Jan 2009 14:03:09 +0800\r\n";
  const std::string h200 = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n" + lm +
                           "Content-Type: video/avi\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
  // The expected 206 head for bytes s to e of 1000, whose length is e - s + 1.
  auto partial = [&](int64_t s, int64_t e) {
    return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(s) + "-" +
           std::to_string(e) + "/1000\r\n" + lm + "Content-Type: video/avi\r\nContent-Length: " +
           std::to_string(e - s + 1) + "\r\nConnection: close\r\n\r\n";
  };
  // A 416 carries neither range nor length.
  const std::string h416 = "HTTP/1.1 416 Range Error\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    int64_t offset, count;
    std::string head;
    int64_t first, bytes;
  };
  // Reversed mirrors rangeCount(500, 100) = -399: a negative count means to the end, so 500 bytes
  // from 500. HugeCount is not the whole-file case because its count differs from the size, so it
  // is a 206 clamped to 1000 bytes. ZeroBytes is a 206 with no Content-Range and no length.
  for (const Case& c : {
           Case{"Whole", -1, -1, h200, 0, 1000},
           Case{"FromZero", 0, -1, h200, 0, 1000},
           Case{"ZeroToLast", 0, 1000, h200, 0, 1000},
           Case{"Middle", 100, 100, partial(100, 199), 100, 100},
           Case{"PastTheEnd", 900, 4101, partial(900, 999), 900, 100},
           Case{"FromOffset", 100, -1, partial(100, 999), 100, 900},
           Case{"Reversed", 500, -399, partial(500, 999), 500, 500},
           Case{"HugeCount", 0, INT64_MAX, partial(0, 999), 0, 1000},
           Case{"HugeCountFromMiddle", 10, INT64_MAX, partial(10, 999), 10, 990},
           Case{"ZeroBytes", 500, 0, "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n",
                500, 0},
           Case{"AtTheEnd", 1000, -1, h416, 1000, 0},
           Case{"HugeStart", INT64_MAX, -1, h416, INT64_MAX, 0},
       }) {
    // The name uses backslash separators; only ".avi" decides the type.
    const FileAnswer a = fileAnswer(1000, kFileTime, "D:\\Movie\\m.avi", "", c.offset, c.count);
    EXPECT_EQ(a.head, c.head) << c.name;
    EXPECT_EQ(a.count, c.bytes) << c.name;
    // The offset is compared only when bytes are sent; an answer with no body is not checked for
    // it.
    if (c.bytes > 0) EXPECT_EQ(a.offset, c.first) << c.name;
  }
  // If-Modified-Since naming the file's time: 304, whatever the range.
  EXPECT_EQ(fileAnswer(1000, kFileTime, "m.avi", "Mon, 5 Jan 2009 06:03:09 GMT", 100, 100).head,
            "HTTP/1.1 304 Not Changed\r\nConnection: close\r\n\r\n");
  // An empty file: no length, type or time.
  const std::string empty = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  // Offset 0 and count -1 become 0 and size 0, which is the whole-file case, with no body headers
  // since the count is 0.
  EXPECT_EQ(fileAnswer(0, kFileTime, "e.avi", "", -1, -1).head, empty);
  EXPECT_EQ(fileAnswer(0, kFileTime, "e.avi", "", 0, -1).head, empty);
  // Any offset at or past a size of 0 is 416.
  EXPECT_EQ(fileAnswer(0, kFileTime, "e.avi", "", 5, -1).head, h416);
}

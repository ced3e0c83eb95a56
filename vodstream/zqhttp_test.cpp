/*
 * Checks the HTTP layer end to end. Requests are sent as raw bytes over a local socket pair and
 * read by a real connection stream, and response heads are written into a memory stream and
 * compared byte for byte. Dates, ranges and the content-type table are checked against fixed
 * cases. Date cases run under a POSIX TZ string set by Zone, so results do not depend on the
 * machine's zone. The SendFile fixture builds a 1000-byte file with a fixed modification time,
 * which gives a known Last-Modified text in UTC+8.
 */
#include "vodstream/zqhttp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "vodstream/test_support.h"

using namespace vodstream;
using namespace vodtest;

namespace {

// Reads one request from bytes that a peer sent and then closed; the failure text or "".
std::string parse(const std::string& raw, TZqHTTPRequest& r) {
  // One end of a connected pair acts as the peer and the other is read as the server side, so no
  // port or listener is needed.
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  // The peer writes from its own thread so that a long request, such as the 64 KiB line below,
  // cannot stall on a full socket buffer while nobody reads. The shutdown then gives the reader
  // the end of data after the bytes, instead of a wait.
  std::thread writer([&] {
    sendRaw(sv[0], raw);
    ::shutdown(sv[0], SHUT_WR);
  });
  TZqTCPServerConnection c;
  // The reading end goes into a server connection, so ReadFrom runs the same receive path as it
  // would for a served client.
  c.SetHandle(sv[1]);
  std::string error;
  {
    // The stream lives in its own scope, so it is gone before the connection it reads from.
    TZqTCPCacheStream s(&c);
    // Bounds each wait to 5000 ms, so a read waiting for bytes that never come ends with a failure
    // rather than hanging the run.
    s.Timeout = 5000;
    try {
      r.ReadFrom(s);
    } catch (const std::exception& e) {
      // Any failure comes back as the exception's text, which the cases compare with the exact
      // message.
      error = e.what();
    }
  }
  // The peer's end is closed only after its thread is done with it.
  writer.join();
  ::close(sv[0]);
  return error;
}

// Builds a minimal GET head: the request line, the given header lines (each must end in CR LF) and
// the closing empty line.
std::string request(const std::string& headers) { return "GET /x HTTP/1.1\r\n" + headers + "\r\n"; }

// Runs the body with TZ set, then puts the zone back.
struct Zone {
  // Saves whether TZ was set and its value, so the destructor can restore or remove it; tzset
  // makes the local-time functions read the new zone at once.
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

// A Monday, 5 January 2009, 14:03:09.000 local time; wDayOfWeek 1 is Monday under the 0 = Sunday
// rule, and the formatted texts below start with "Mon".
TSystemTime mondayFifthJanuary2009() {
  TSystemTime t;
  t.wYear = 2009;
  t.wMonth = 1;
  t.wDay = 5;
  t.wDayOfWeek = 1;
  t.wHour = 14;
  t.wMinute = 3;
  t.wSecond = 9;
  return t;
}

}  // namespace

TEST(HttpRequest, RequestLineAndFields) {
  TZqHTTPRequest r;
  // The request line is split at its first two blanks into "HEAD", "/a?b" and everything after, so
  // the version keeps " extra". Each listed header lands in its own field.
  ASSERT_EQ(parse("HEAD /a?b HTTP/1.0 extra\r\nHost: h\r\nUser-Agent: ua\r\nReferer: r\r\nAccept: text/*\r\n"
                  "Connection: keep-alive\r\nContent-Length: 12\r\nContent-Type: t\r\nPragma: p\r\n"
                  "Cache-Control: cc\r\nIf-Modified-Since: d\r\n\r\n",
                  r),
            "");
  EXPECT_EQ(r.Method, "HEAD");
  EXPECT_EQ(r.URL, "/a?b");
  EXPECT_EQ(r.Version, "HTTP/1.0 extra");
  EXPECT_EQ(r.Host, "h");
  EXPECT_EQ(r.UserAgent, "ua");
  EXPECT_EQ(r.Referer, "r");
  EXPECT_EQ(r.Accept, "text/*");
  EXPECT_EQ(r.Connection, "keep-alive");
  EXPECT_EQ(r.ContentLength, 12);
  EXPECT_EQ(r.ContentType, "t");
  EXPECT_EQ(r.Pragma, "p");
  EXPECT_EQ(r.CacheControl, "cc");
  EXPECT_EQ(r.IfModifiedSince, "d");
  // With no Range header, both ends stay at -1.
  EXPECT_EQ(r.RangeStart, -1);
  EXPECT_EQ(r.RangeEnd, -1);

  // Missing headers give empty texts: the cleared defaults do not survive.
  ASSERT_EQ(parse(request(""), r), "");
  EXPECT_EQ(r.UserAgent, "");
  EXPECT_EQ(r.Accept, "");
  EXPECT_EQ(r.Connection, "");
  // Clear sets ContentLength to -1, and that value stands when no Content-Length arrives.
  EXPECT_EQ(r.ContentLength, -1);
  // A length with trailing characters is refused as a whole rather than read as 12.
  ASSERT_EQ(parse(request("Content-Length: 12x\r\n"), r), "");
  EXPECT_EQ(r.ContentLength, -1);  // kept from Clear
}

// The header name and the unit match in any case. A missing or unreadable number gives -1 for that
// end: in "0-99,200-299" the end text is unreadable. "-500" gives an end of 500 and no start, a
// reversed pair is kept as written, and the text after the first dash is the end, so "5--3" gives
// -3. INT64_MAX fits, and one more overflows to -1. A missing "=" or "-", a blank before the
// colon, or another unit leaves both at -1.
TEST(HttpRequest, RangeValues) {
  struct Case {
    const char* header;
    int64_t start, end;
  };
  for (Case c : {Case{"Range: BYTES=0-99", 0, 99}, Case{"range: bytes=5-9", 5, 9}, Case{"Range: bytes=0-99,200-299", 0, -1},
                 Case{"Range: bytes=abc-10", -1, 10}, Case{"Range: bytes=100-", 100, -1},
                 Case{"Range: bytes=-500", -1, 500}, Case{"Range: bytes=500-100", 500, 100},
                 Case{"Range: bytes=9223372036854775807-", INT64_MAX, -1},
                 Case{"Range: bytes=0-9223372036854775808", 0, -1}, Case{"Range: bytes=5--3", 5, -3},
                 Case{"Range: bytes 0-99", -1, -1}, Case{"Range: bytes=100", -1, -1}, Case{"Range : bytes=0-99", -1, -1},
                 Case{"Range: items=0-9", -1, -1}}) {
    TZqHTTPRequest r;
    ASSERT_EQ(parse(request(std::string(c.header) + "\r\n"), r), "") << c.header;
    EXPECT_EQ(r.RangeStart, c.start) << c.header;
    EXPECT_EQ(r.RangeEnd, c.end) << c.header;
  }
}

TEST(HttpRequest, HeaderLookup) {
  TZqHTTPBase b;
  // GetHeader matches the name in any case and takes the first match, so "X-TWO" finds the first
  // line. A line without a colon, a different name sharing a prefix, or an empty value all give
  // "".
  b.Clear();
  b.Headers.Add("X-Two:  two blanks ");
  b.Headers.Add("x-two: second");
  b.Headers.Add("NoColon");
  b.Headers.Add("Empty:");
  EXPECT_EQ(b.GetHeader("X-TWO"), " two blanks ");  // one blank removed, the rest kept
  EXPECT_EQ(b.GetHeader("Empty"), "");
  EXPECT_EQ(b.GetHeader("NoColon"), "");
  EXPECT_EQ(b.GetHeader("X-Tw"), "");
}

TEST(HttpRequest, MalformedHeads) {
  struct Case {
    const char* name;
    std::string raw;
    const char* error;
  };
  std::string lines128, lines129;
  // The 128 header lines take about 1.2 KiB, far under the 32 KiB head limit, so the failure at
  // 129 comes from the line count alone.
  for (int i = 0; i < 128; ++i) lines128 += "X-" + std::to_string(i) + ": v\r\n";
  lines129 = lines128 + "X-last: v\r\n";
  for (const Case& c : {
           // A request line with fewer than two blanks fails to parse, while two blanks around an
           // empty target pass. "GET /" and " HTTP/1.1" add 14 characters, so Line2048 is exactly
           // 2048 characters before its CR LF and passes while 2049 fails: the limit counts the
           // line without its terminator.
           Case{"NoBlank", "GET\r\n\r\n", "分析失败，数据不正确"},
           Case{"OneBlank", "GET /\r\n\r\n", "分析失败，数据不正确"},
           Case{"EmptyTarget", "GET  HTTP/1.1\r\n\r\n", ""},
           Case{"Lines128", request(lines128), ""},
           Case{"Lines129", request(lines129), "头行数太多"},
           Case{"Line2048", "GET /" + std::string(2048 - 14, 'a') + " HTTP/1.1\r\n\r\n", ""},
           Case{"Line2049", "GET /" + std::string(2049 - 14, 'a') + " HTTP/1.1\r\n\r\n", "在达到最大长度时未接收到结束符"},
           Case{"Line64KiB", "GET /" + std::string(65536, 'a') + " HTTP/1.1\r\n\r\n", "在达到最大长度时未接收到结束符"},
           Case{"EndsEarly", "GET / HTTP/1.1\r\nHost: x\r\n", "等待结束符时遇到读取超时或连接关闭"},
           Case{"Nothing", "", "等待结束符时遇到读取超时或连接关闭"},
       }) {
    // When the peer closes before the empty line, the failure is the same closed-or-timed-out text
    // as for an empty request.
    TZqHTTPRequest r;
    EXPECT_EQ(parse(c.raw, r), c.error) << c.name;
  }
}

TEST(HttpResponse, WritesStatusAndHeadersInOrder) {
  TZqHTTPResponse r;
  // A cleared response writes "HTTP/1.1" and "Connection: close" and no other header, and SendText
  // adds only the length, with no Content-Type. The third case fixes the full header order, with
  // the raw Headers lines last before the empty line.
  r.Clear();
  vcl::TMemoryStream m;
  r.SendStatus(404, "Not Found", m);
  EXPECT_EQ(m.Data, "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");

  std::string text(236, 't');
  TZqHTTPResponse t;
  t.Clear();
  vcl::TMemoryStream m2;
  t.SendText(text, m2);
  EXPECT_EQ(m2.Data, "HTTP/1.1 200 OK\r\nContent-Length: 236\r\nConnection: close\r\n\r\n" + text);

  TZqHTTPResponse all;
  all.Clear();
  all.AcceptRanges = "bytes";
  all.ContentRangeStart = 100;
  all.ContentRangeEnd = 199;
  all.ContentRangeTotal = 1000;
  all.LastModified = "lm";
  all.Location = "loc";
  all.Server = "srv";
  all.ContentType = "video/avi";
  all.ContentLength = 100;
  all.Pragma = "no-cache";
  all.CacheControl = "cc";
  all.Headers.Add("X-Raw: 1");
  vcl::TMemoryStream m3;
  // Content-Range is written as "bytes start-end/total".
  all.SendStatus(206, "Partial Content", m3);
  EXPECT_EQ(m3.Data,
            "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 100-199/1000\r\n"
            "Last-Modified: lm\r\nLocation: loc\r\nServer: srv\r\nContent-Type: video/avi\r\nContent-Length: 100\r\n"
            "Connection: close\r\nPragma: no-cache\r\nCache-Control: cc\r\nX-Raw: 1\r\n\r\n");

  // Content-Range only for 0 <= start <= end < total; Content-Type only with a length.
  TZqHTTPResponse odd;
  odd.Clear();
  odd.ContentRangeStart = 5;
  odd.ContentRangeEnd = 4;
  odd.ContentRangeTotal = 10;
  odd.ContentType = "text/plain";
  odd.ContentLength = 0;
  vcl::TMemoryStream m4;
  // WriteHeader without a status uses the cleared status, 500 "Server Error", and the length line
  // stays even at 0.
  odd.WriteHeader(m4);
  EXPECT_EQ(m4.Data, "HTTP/1.1 500 Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// A POSIX TZ string counts hours west as positive, so "CST-8" is UTC+8 with a bias of 480, and
// "NST+3:30" is 3.5 hours west, -210. The same local fields are formatted with the bias as a sign
// and hhmm, or as "GMT" at a bias of 0, and the day of month has no leading zero.
TEST(HttpDates, FormatInZonesEastWestAndAtUtc) {
  struct Case {
    const char* tz;
    int bias;
    const char* text;
  };
  for (Case c : {Case{"CST-8", 480, "Mon, 5 Jan 2009 14:03:09 +0800"}, Case{"UTC0", 0, "Mon, 5 Jan 2009 14:03:09 GMT"},
                 Case{"NST+3:30", -210, "Mon, 5 Jan 2009 14:03:09 -0330"},
                 Case{"EST+5", -300, "Mon, 5 Jan 2009 14:03:09 -0500"}}) {
    Zone z(c.tz);
    EXPECT_EQ(GetLocalTimeBias(), c.bias) << c.tz;
    EXPECT_EQ(FormatHTTPDate(mondayFifthJanuary2009()), c.text) << c.tz;
  }
}

TEST(HttpDates, ParseBackToLocalTime) {
  Zone z("CST-8");
  TDateTime local = SystemTimeToDateTime(mondayFifthJanuary2009());
  const double second = 1.0 / 86400;
  struct Case {
    const char* text;
    double expected;  // 0: refused
  };
  // Parsed times come back as the local time of the zone in force, here UTC+8. Worked case:
  // 14:03:09 at -0500 is 19:03:09 UTC, which is 03:03:09 the next day in UTC+8. That is 13 hours,
  // (300 + 480) minutes, after the time the other texts give.
  for (Case c : {Case{"Mon, 5 Jan 2009 14:03:09 +0800", local}, Case{"Mon, 05 Jan 2009 14:03:09 +0800", local},
                 Case{"mon, 5 jan 2009 14:03:09 +0800", local}, Case{"Mon,5 Jan 2009 14:03:09 +0800", local},
                 Case{"Mon, 5 Jan 2009 06:03:09 GMT", local}, Case{"Mon, 5 Jan 2009 06:03:09 gmt", local},
                 // five hours west: the stated time plus 5 hours plus the local bias
                 Case{"Mon, 5 Jan 2009 14:03:09 -0500", local + (5 * 60 + 480) * 60 * second},
                 Case{"Mon, 5 Jan 2009 14:03:09 -0330", local + (210 + 480) * 60 * second},
                 Case{"5 Jan 2009 14:03:09 GMT", 0}, Case{"Mon, 31 Feb 2009 14:03:09 GMT", 0},
                 Case{"Mon, 5 Jan 2009 25:03:09 GMT", 0}, Case{"Mon, 5 Foo 2009 14:03:09 GMT", 0},
                 Case{"Mon, 5 Jan 2009 14:03:09", 0}, Case{"Mon, 5 Jan 2009 14:03:09 +08x0", 0},
                 Case{"Mon, 1234 Jan 2009 14:03:09 GMT", 0}, Case{"", 0}, Case{"Mon,", 0}}) {
    // A refused text gives 0: a missing weekday or zone, an impossible date or hour, an unknown
    // month, bad offset digits, or a four-digit day. Accepted texts are compared to the second
    // with DateTimesDiffer, not exactly.
    TDateTime got = ParseHTTPDate(c.text);
    if (c.expected == 0)
      EXPECT_EQ(got, 0) << c.text;
    else
      EXPECT_FALSE(DateTimesDiffer(got, c.expected)) << c.text << " " << (got - c.expected) * 86400;
  }
  // The date text of a time parses back to that time.
  EXPECT_FALSE(DateTimesDiffer(ParseHTTPDate(FormatHTTPDate(mondayFifthJanuary2009())), local));
}

TEST(HttpDates, DifferenceIsCountedToTheSecond) {
  TDateTime base;
  // Two times 999 ms apart count as the same and 1000 ms apart as different, in either order; 29
  // February 2024 shows that a leap day encodes.
  ASSERT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 59, 0, base));
  const double ms = 1.0 / 86400000;
  EXPECT_FALSE(DateTimesDiffer(base, base + 999 * ms));
  EXPECT_FALSE(DateTimesDiffer(base + 999 * ms, base));
  EXPECT_TRUE(DateTimesDiffer(base, base + 1000 * ms));
  EXPECT_TRUE(DateTimesDiffer(base + 1000 * ms, base));
  EXPECT_TRUE(DateTimesDiffer(0, base));
  TDateTime epoch;
  ASSERT_TRUE(TryEncodeDateTime(1899, 12, 30, 0, 0, 0, 0, epoch));
  EXPECT_EQ(epoch, 0);
  // Day 0 is 30 December 1899, and 1 January 1970 at noon is 25569 days later plus half a day,
  // 25569.5.
  ASSERT_TRUE(TryEncodeDateTime(1970, 1, 1, 12, 0, 0, 0, epoch));
  EXPECT_EQ(epoch, 25569.5);
}

TEST(HttpMime, TableByExtensionCaseSensitive) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Extensions match case-sensitively, so "JPG" and "AVI" fall to application/octet-stream. The
  // extension is looked for only after the last slash or backslash, so a dot in a folder name does
  // not count, while "D:x.gif" still gives image/gif. Unknown, missing or empty names give the
  // default.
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
    EXPECT_EQ(GetMimeType(c.name), c.type) << c.name;
}

// ---- SendFile over a plain stream (the 1024-byte block path)

class SendFileTest : public ::testing::Test {
 protected:
  // The file holds 1000 bytes and ends in ".avi", so responses carry video/avi. The fixed time set
  // below is 14:03:09.250 in the fixture's UTC+8 zone, which gives the lm text.
  void SetUp() override {
    data = pattern(1000);
    file = (dir.path() / "m.avi").string();
    writeFile(file, data);
    // A fixed file time: 5 January 2009 06:03:09.250 UTC.
    timeval tv[2] = {{1231135389, 250000}, {1231135389, 250000}};
    ::utimes(file.c_str(), tv);
  }
  std::string send(const std::string& ims, int64_t offset, int64_t count) {
    TZqHTTPResponse r;
    r.Clear();
    vcl::TMemoryStream m;
    r.SendFile(file, ims, offset, count, m);
    return m.Data;
  }
  TempDir dir;
  // The zone member is built with the fixture, before SetUp and every send, so Last-Modified is
  // always formatted with +0800.
  Zone zone{"CST-8"};
  std::string data, file;
  const std::string lm = "Last-Modified: Mon, 5 Jan 2009 14:03:09 +0800\r\n";
};

// An offset and count covering all 1000 bytes give 200 rather than 206, and 900 with 4101 is cut
// to 900-999. A negative count or INT64_MAX reaches the end without overflow. A zero count gives
// 206 with no range, time, type or length. An offset at or past the size gives 416 with no
// Last-Modified.
TEST_F(SendFileTest, StatusHeadersAndBytesForEachRange) {
  const std::string h200 = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n" + lm +
                           "Content-Type: video/avi\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
  auto partial = [&](int64_t s, int64_t e) {
    return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(s) + "-" +
           std::to_string(e) + "/1000\r\n" + lm + "Content-Type: video/avi\r\nContent-Length: " +
           std::to_string(e - s + 1) + "\r\nConnection: close\r\n\r\n" +
           data.substr(static_cast<size_t>(s), static_cast<size_t>(e - s + 1));
  };
  const std::string h416 = "HTTP/1.1 416 Range Error\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    int64_t offset, count;
    std::string expected;
  };
  for (const Case& c : {
           Case{"Whole", -1, -1, h200 + data},
           Case{"FromZero", 0, -1, h200 + data},
           Case{"ZeroToLast", 0, 1000, h200 + data},
           Case{"Middle", 100, 100, partial(100, 199)},
           Case{"PastTheEnd", 900, 4101, partial(900, 999)},
           Case{"FromOffset", 100, -1, partial(100, 999)},
           Case{"Reversed", 500, -399, partial(500, 999)},
           Case{"HugeCount", 0, INT64_MAX, partial(0, 999)},
           Case{"HugeCountFromMiddle", 10, INT64_MAX, partial(10, 999)},
           Case{"ZeroBytes", 500, 0, "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n"},
           Case{"AtTheEnd", 1000, -1, h416},
           Case{"HugeStart", INT64_MAX, -1, h416},
           Case{"HugeStartAndCount", INT64_MAX, INT64_MAX, h416},
       })
    EXPECT_EQ(send("", c.offset, c.count), c.expected) << c.name;
}

TEST_F(SendFileTest, IfModifiedSinceMatchingTheFileTimeGivesNotChanged) {
  const std::string h304 = "HTTP/1.1 304 Not Changed\r\nConnection: close\r\n\r\n";
  // A matching time gives 304 even when a range was asked for.
  EXPECT_EQ(send("Mon, 5 Jan 2009 14:03:09 +0800", -1, -1), h304);
  EXPECT_EQ(send("Mon, 5 Jan 2009 06:03:09 GMT", 100, 100), h304);  // with a range too
  // The file time carries 250 ms: a text 750 ms later is still the same second.
  EXPECT_EQ(send("Mon, 5 Jan 2009 14:03:10 +0800", -1, -1), h304);
  // 14:03:08 is 1250 ms and 14:03:11 is 1750 ms from the file time, so both differ. "14:03:09 GMT"
  // is 8 hours off, and "garbage" parses to 0.
  for (const char* other : {"Mon, 5 Jan 2009 14:03:11 +0800", "Mon, 5 Jan 2009 14:03:08 +0800", "garbage",
                            "Mon, 5 Jan 2009 14:03:09 GMT"})
    EXPECT_EQ(send(other, -1, -1).substr(0, 15), "HTTP/1.1 200 OK") << other;
}

TEST_F(SendFileTest, AnEmptyFileHasNoLengthTypeOrTime) {
  // With zero bytes the response has no length, type or Last-Modified. Offset 0 still counts as
  // the whole file, while an offset past the end is a range error.
  writeFile(file, "");
  EXPECT_EQ(send("", -1, -1), "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(send("", 0, -1), "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(send("", 5, -1), "HTTP/1.1 416 Range Error\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
}

TEST_F(SendFileTest, AMissingFileRaisesAndSendsNothing) {
  TZqHTTPResponse r;
  r.Clear();
  vcl::TMemoryStream m;
  // The file is opened before anything is written, so a missing file raises the OS error with the
  // memory stream still empty.
  EXPECT_THROW(r.SendFile((dir.path() / "none.avi").string(), "", -1, -1, m), vcl::EOSError);
  EXPECT_EQ(m.Data, "");
}

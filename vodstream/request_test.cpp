// The request head reader: the request line, the header lines and their limits, the
// fields the answer takes, however the bytes come in.
#include "vodstream/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vodstream;

namespace {

// Wraps header lines, each ending in its own CR LF, between a fixed request line and the empty
// line.
std::string request(const std::string& headers) { return "GET /x HTTP/1.1\r\n" + headers + "\r\n"; }

// The head read from the bytes in the pieces given.
HeadState readPieces(const std::vector<std::string>& pieces, RequestHead& head) {
  // Stops feeding at the first piece that ends the head, so later pieces are never added.
  HeadReader r;
  HeadState s = HeadState::Incomplete;
  for (const std::string& p : pieces)
    if ((s = r.add(p)) != HeadState::Incomplete) break;
  head = r.head();
  return s;
}

// One piece per byte, so every CR ends a piece and its LF starts the next.
std::vector<std::string> bytewise(const std::string& s) {
  std::vector<std::string> v;
  for (char ch : s) v.emplace_back(1, ch);
  return v;
}

}  // namespace

TEST(RequestHead, RequestLineAndFields) {
  RequestHead h;
  // The version takes everything after the second blank, and the bytes after the empty line are
  // left unread.
  ASSERT_EQ(readHead("HEAD /a?b HTTP/1.0 extra\r\nHost: h\r\nRange: bytes=1-2\r\nIf-Modified-Since: d\r\n\r\nbody", h),
            HeadState::Complete);
  EXPECT_EQ(h.method, "HEAD");
  EXPECT_EQ(h.target, "/a?b");
  EXPECT_EQ(h.version, "HTTP/1.0 extra");
  EXPECT_EQ(h.headers, (std::vector<std::string>{"Host: h", "Range: bytes=1-2", "If-Modified-Since: d"}));
  EXPECT_EQ(h.rangeStart, 1);
  EXPECT_EQ(h.rangeEnd, 2);
  EXPECT_EQ(h.ifModifiedSince, "d");
  // With no Range or If-Modified-Since line, both range sides stay at -1 and the date stays empty.
  ASSERT_EQ(readHead(request(""), h), HeadState::Complete);
  EXPECT_EQ(h.rangeStart, -1);
  EXPECT_EQ(h.rangeEnd, -1);
  EXPECT_EQ(h.ifModifiedSince, "");
}

TEST(RequestHead, RangeValues) {
  struct Case {
    const char* header;
    int64_t start, end;
  };
  // Traces: "abc-10" has no first byte, so only the end 10 is kept; in "0-99,200-299" the end is
  // no number, so neither side is kept; "Range " before the colon is not the name "Range"; the
  // test expects "BYTES=" to count as "bytes=".
  for (Case c : {Case{"Range: BYTES=0-99", 0, 99}, Case{"range: bytes=5-9", 5, 9}, Case{"Range: bytes=0-99,200-299", -1, -1},
                 Case{"Range: bytes=abc-10", -1, 10}, Case{"Range: bytes=100-", 100, -1},
                 Case{"Range: bytes=-500", -1, 500}, Case{"Range: bytes=500-100", -1, -1},
                 Case{"Range: bytes=9223372036854775807-", INT64_MAX, -1},
                 Case{"Range: bytes=0-9223372036854775808", -1, -1}, Case{"Range: bytes=5--3", -1, -1},
                 Case{"Range: bytes=7-7", 7, 7}, Case{"Range: bytes=7-6", -1, -1}, Case{"Range: bytes=1-2 ", 1, 2},
                 Case{"Range: \t bytes=10-20 \t", 10, 20},
                 Case{"Range: bytes 0-99", -1, -1}, Case{"Range: bytes=100", -1, -1}, Case{"Range : bytes=0-99", -1, -1},
                 Case{"Range: items=0-9", -1, -1}}) {
    RequestHead h;
    ASSERT_EQ(readHead(request(std::string(c.header) + "\r\n"), h), HeadState::Complete) << c.header;
    EXPECT_EQ(h.rangeStart, c.start) << c.header;
    EXPECT_EQ(h.rangeEnd, c.end) << c.header;
  }
}

TEST(RequestHead, HeaderLookup) {
  RequestHead h;
  // Two lines share a name in different case, and the first one wins.
  h.headers = {"X-Two:  two blanks ", "x-two: second", "NoColon", "Empty:"};
  EXPECT_EQ(h.header("X-TWO"), " two blanks ");  // one blank removed, the rest kept
  EXPECT_EQ(h.header("Empty"), "");
  EXPECT_EQ(h.header("NoColon"), "");
  EXPECT_EQ(h.header("X-Tw"), "");
}

TEST(RequestHead, LimitsOfLinesAndOfTheWholeHead) {
  std::string lines128;
  for (int i = 0; i < 128; ++i) lines128 += "X-" + std::to_string(i) + ": v\r\n";
  // The request line, 15 header lines of 2048 characters, one of `last`, the empty line.
  auto big = [](size_t last) {
    std::string h = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 15; ++i) {
      std::string name = "X-" + std::to_string(i) + ": ";
      h += name + std::string(2048 - name.size(), 'v') + "\r\n";
    }
    return h + "Y: " + std::string(last - 3, 'w') + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string raw;
    HeadState state;
  };
  for (const Case& c : {
           // Line2048 is "GET /" (5) + 2034 characters + " HTTP/1.1" (9) = 2048, and Line2049 has
           // one more; EmptyTarget's two blanks give an empty target, which still passes.
           Case{"NoBlank", "GET\r\n\r\n", HeadState::NoBlanks},
           Case{"OneBlank", "GET /\r\n\r\n", HeadState::NoBlanks},
           Case{"EmptyTarget", "GET  HTTP/1.1\r\n\r\n", HeadState::Complete},
           Case{"Lines128", request(lines128), HeadState::Complete},
           Case{"Lines129", request(lines128 + "X-last: v\r\n"), HeadState::TooManyLines},
           Case{"Line2048", "GET /" + std::string(2048 - 14, 'a') + " HTTP/1.1\r\n\r\n", HeadState::Complete},
           Case{"Line2049", "GET /" + std::string(2049 - 14, 'a') + " HTTP/1.1\r\n\r\n", HeadState::LineTooLong},
           Case{"Line64KiB", "GET /" + std::string(65536, 'a') + " HTTP/1.1\r\n\r\n", HeadState::LineTooLong},
           Case{"Head32KiB", big(1998), HeadState::Complete},
           Case{"HeadPast32KiB", big(1999), HeadState::TooLarge},
           Case{"EndsEarly", "GET / HTTP/1.1\r\nHost: x\r\n", HeadState::Incomplete},
           Case{"Nothing", "", HeadState::Incomplete},
       }) {
    RequestHead h;
    EXPECT_EQ(readHead(c.raw, h), c.state) << c.name;
    // The same bytes one at a time end the same way.
    EXPECT_EQ(readPieces(bytewise(c.raw), h), c.state) << c.name << " bytewise";
  }
  // A line without its CR LF fails as soon as its limit has passed, not at the end.
  HeadReader r;
  // 5 + 2044 = 2049 characters: one short of the kMaxLine + 2 that proves a line too long, since
  // the last of them could be a CR.
  EXPECT_EQ(r.add("GET /" + std::string(2044, 'a')), HeadState::Incomplete);
  // The 2050th character fails the line with no CR LF seen.
  EXPECT_EQ(r.add("a"), HeadState::LineTooLong);
}

TEST(RequestHead, PiecesOfAnySizeReadAlike) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string target;
    std::vector<std::string> headers;
  };
  for (const Case& c : {
           // CrLfSplit puts each CR at the end of one piece; CrBeforeCrLf keeps a lone CR before
           // CR LF as part of the value; a bare LF inside a line is content too.
           Case{"CrLfSplit", {"GET /a HTTP/1.1\r", "\nHost: x\r", "\n\r", "\n"}, "/a", {"Host: x"}},
           Case{"TwoLinesInOnePiece", {"GET /b HTTP/1.1\r\nA: 1\r\nB: 2", "\r\n\r\n"}, "/b", {"A: 1", "B: 2"}},
           Case{"LoneLfIsNoTerminator", {"GET /c HTTP/1.1\r\nA: x\ny\r\n\r\n"}, "/c", {"A: x\ny"}},
           Case{"CrBeforeCrLf", {"GET /d HTTP/1.1\r\nA: x\r", "\r\n\r\n"}, "/d", {"A: x\r"}},
           Case{"LongLineOverPieces", {"GET /", std::string(1000, 'e'), std::string(1000, 'e') + " H\r\n\r\n"},
                "/" + std::string(2000, 'e'), {}},
       }) {
    RequestHead h;
    ASSERT_EQ(readPieces(c.pieces, h), HeadState::Complete) << c.name;
    EXPECT_EQ(h.target, c.target) << c.name;
    EXPECT_EQ(h.headers, c.headers) << c.name;
  }
}

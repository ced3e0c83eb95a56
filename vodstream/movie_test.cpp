// The movie request handler: target rules, path mapping, and whole exchanges served by
// the program's form over loopback.
#include "vodstream/movie.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <regex>

#include "vodstream/test_support.h"
#include "vodstream/unit1.h"
#include "vodstream/zqcommon.h"

using namespace vodstream;
using namespace vodtest;

// HasMovieExtension decides on what follows the last separator, whatever its case: "a.exe.mp4"
// passes and "a.mp4.exe" fails. The table fixes the exact verdicts: mpg and mpeg are refused while
// the other endings listed pass. A bare trailing separator, no separator at all, and an empty
// target all fail.
TEST(MovieTarget, ExtensionTest) {
  struct Case {
    const char* target;
    bool pass;
  };
  for (Case c : {Case{"/?progid=D:\\Movie\\a.rmvb", true}, Case{"/?progid=D:\\A.RMVB", true}, Case{"x.MKV", true},
                 Case{"x.txt", true}, Case{"x.mp", true}, Case{"x.b|avi", true}, Case{"x.mepg", true},
                 Case{"x.mpg", false}, Case{"x.mpeg", false}, Case{"x.", false}, Case{"noPoint", false},
                 Case{"a.mp4.exe", false}, Case{"a.exe.mp4", true}, Case{"", false}})
    EXPECT_EQ(HasMovieExtension(".", c.target), c.pass) << c.target;
  // The separator is a parameter and may be longer than one byte. An empty separator never
  // matches, even on a name that passes with ".".
  EXPECT_TRUE(HasMovieExtension("::", "a::AVI"));
  EXPECT_FALSE(HasMovieExtension("", "a.avi"));
}

// ExtractMoviePath takes what follows the first "progid=" and also drops any later "progid=". For
// "/?a=progid=D:\\x&progid=m.avi" that leaves "D:\\x&m.avi". A target without a lower-case
// "progid=" comes back whole. A result whose extension is refused comes back empty.
TEST(MovieTarget, PathAfterProgid) {
  struct Case {
    const char* target;
    const char* path;
  };
  // The "%20" comes through undecoded here, and so does "&". The empty result for ".mpg" shows
  // that the extension check runs on the extracted path.
  for (Case c : {Case{"/?progid=D:\\Movie\\a%20b.rmvb", "D:\\Movie\\a%20b.rmvb"},
                 Case{"/play?x=1&progid=D:\\m.avi", "D:\\m.avi"},
                 Case{"/?progid=progid=D:\\m.avi", "D:\\m.avi"}, Case{"/?a=progid=D:\\x&progid=m.avi", "D:\\x&m.avi"},
                 Case{"/D:\\m.avi", "/D:\\m.avi"}, Case{"/?PROGID=D:\\m.avi", "/?PROGID=D:\\m.avi"},
                 Case{"/?progid=D:\\m.mpg", ""}, Case{"/?progid=D:\\m", ""}, Case{"", ""}})
    EXPECT_EQ(ExtractMoviePath(c.target), c.path) << c.target;
}

// TargetForLog keeps at most 256 bytes and adds "..." only when something was cut, so exactly 256
// bytes come back unchanged.
TEST(MovieTarget, LoggedTargetsKeepTheirFirst256Bytes) {
  const std::string a255(255, 'a');
  struct Case {
    std::string target, logged;
  };
  // With 255 'a's, a GBK pair at bytes 256 and 257 would be split at the limit, so the cut falls
  // back to 255 bytes. With 254 'a's the pair fits inside the first 256 bytes and is kept whole.
  for (const Case& c : {Case{"", ""}, Case{a255 + "a", a255 + "a"}, Case{a255 + "ab", a255 + "a..."},
                        Case{a255 + "\xb6\xaf" + "b", a255 + "..."},  // never half a GBK character
                        Case{a255.substr(1) + "\xb6\xaf" + "bb", a255.substr(1) + "\xb6\xaf" + "..."},
                        Case{std::string(2000, 'x'), std::string(256, 'x') + "..."}})
    EXPECT_EQ(TargetForLog(c.target), c.logged) << c.target.size();
}

// RangeCount is end minus start plus one. A negative start or end yields -1. A reversed range is
// not clamped: 500 to 100 gives -399, and 500 to 499 gives 0. Only the top is capped: 0 to
// INT64_MAX would be INT64_MAX plus one, so INT64_MAX comes back.
TEST(MovieTarget, RangeCounts) {
  struct Case {
    int64_t start, end, count;
  };
  for (Case c : {Case{100, 199, 100}, Case{0, 0, 1}, Case{500, 100, -399}, Case{500, 499, 0}, Case{-1, 500, -1},
                 Case{100, -1, -1}, Case{0, INT64_MAX, INT64_MAX}, Case{1, INT64_MAX, INT64_MAX},
                 Case{INT64_MAX, INT64_MAX, 1}, Case{INT64_MAX, 0, -INT64_MAX + 1}})
    EXPECT_EQ(RangeCount(c.start, c.end), c.count) << c.start << "-" << c.end;
}

// The page is stored in GBK, so it is converted before the UTF-8 pattern is applied. The link's
// address is left open by the pattern.
TEST(MovieTarget, DefaultPageIsOneGbkLine) {
  const std::string& page = DefaultPage();
  EXPECT_EQ(page.find('\n'), std::string::npos);
  std::optional<std::string> utf8 = Utf8FromAnsi(page);
  ASSERT_TRUE(utf8);
  EXPECT_TRUE(std::regex_match(
      *utf8, std::regex("<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">"
                        "<title>vuzodi</title></head><body><h1>jyR</h1><hr><a href=\"[^\"]+\">jyr影视系统2010</a>"
                        "<br>这是电影传输程序\\(1\\.3\\)，您不能直接访问!</body></html>")))
      << *utf8;
}

// SplitMoviePath accepts only a letter drive, then a folder named Movie in any case, then at least
// one name. Either slash may separate the parts, mixed freely. The drive comes back upper-case and
// the names come back as UTF-8, since the expected names are UTF-8 text while the paths are GBK.
TEST(MoviePathForm, OnlyMovieFoldersWithSafeNames) {
  struct Case {
    std::string path;
    bool ok;
    char drive;
    std::vector<std::string> names;
  };
  for (const Case& c : {
           // The path is refused for any of these: an empty, "." or ".." component, nothing below
           // Movie, another folder, or a digit as drive. A control byte or a bad GBK pair also
           // refuses it, as does a name of 260 bytes.
           Case{"L:\\Movie\\a.mp4", true, 'L', {"a.mp4"}},
           Case{"l:/movie/x/y.avi", true, 'L', {"x", "y.avi"}},
           Case{"D:\\Movie/mixed\\a b.rmvb", true, 'D', {"mixed", "a b.rmvb"}},
           Case{Ansi("E:\\Movie\\动作片\\片.mkv"), true, 'E', {"动作片", "片.mkv"}},
           Case{"L:\\Movie\\\x81\x5c.avi", true, 'L', {"乗.avi"}},  // a GBK trail byte 0x5C is no separator
           Case{"L:\\Movie\\..\\x.avi", false, 0, {}},
           Case{"L:\\Movie\\.\\x.avi", false, 0, {}},
           Case{"L:\\Movie\\\\x.avi", false, 0, {}},
           Case{"L:\\Movie\\", false, 0, {}},
           Case{"L:\\Movie", false, 0, {}},
           Case{"L:\\Other\\x.avi", false, 0, {}},
           Case{"L:\\Movies\\x.avi", false, 0, {}},
           Case{"L:x.avi", false, 0, {}},
           Case{"1:\\Movie\\x.avi", false, 0, {}},
           Case{"/etc/passwd.txt", false, 0, {}},
           Case{"L:\\Movie\\a\x01.avi", false, 0, {}},
           Case{"L:\\Movie\\" + std::string(256, 'n') + ".avi", false, 0, {}},
           Case{"L:\\Movie\\\xff\xff.avi", false, 0, {}},
       }) {
    // ASSERT_EQ ends the whole test at the first verdict that differs, so the field checks below
    // only ever see an accepted path.
    auto got = SplitMoviePath(c.path);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->Drive, c.drive);
    EXPECT_EQ(got->Names, c.names);
  }
}

namespace {

// A run directory with drive L's Movie folder, and the form's server on a free port.
class Exchange : public ::testing::Test {
 protected:
  // The files are served from the run directory's drives/<letter>/Movie folders, as the targets
  // below show. Every test starts with a 1000-byte m.avi in drive L.
  void SetUp() override {
    movie = dir.path() / "drives" / "L" / "Movie";
    fs::create_directories(movie);
    data = pattern(1000);
    put("m.avi", data);
    // The run directory is set before the form is made. TearDown clears it only after the form is
    // gone, so the server never runs without one.
    SetRunDirectory(dir.str());
    form = std::make_unique<TForm1>(nullptr);
    port = freePort();
    // The port must be set before the server is made active.
    form->ZqTCPServer1->SetPort(port);
    form->ZqTCPServer1->SetActive(true);
  }
  void TearDown() override {
    form.reset();
    SetRunDirectory("");
  }
  // Both timestamps get one fixed value so that the Last-Modified header is predictable. The range
  // test's header pattern depends on it.
  void put(const std::string& name, const std::string& bytes) {
    writeFile(movie / name, bytes);
    timeval tv[2] = {{1231135389, 0}, {1231135389, 0}};
    ::utimes((movie / name).c_str(), tv);
  }
  // Each extra header must end in CRLF of its own. The CRLF added after them closes the request
  // head.
  std::string get(const std::string& target, const std::string& headers = "") {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  }
  // movie.log lies in the run directory and appears only when something is logged. Its absence
  // therefore means that no access was refused.
  std::string log() { return readFile(dir.path() / "movie.log"); }

  TempDir dir;
  fs::path movie;
  std::string data;
  std::unique_ptr<TForm1> form;
  uint16_t port = 0;
};

std::string head(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }
// An empty string when no blank line arrived, so a connection closed without an answer gives an
// empty body.
std::string body(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}
std::string status(const std::string& response) { return response.substr(0, response.find("\r\n")); }

}  // namespace

// Only the exact method name "GET" is served. The lower-case "get", HEAD and POST all get a bare
// 405.
TEST_F(Exchange, DefaultPageAndRefusedMethods) {
  const std::string& page = DefaultPage();
  EXPECT_EQ(get("/"), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                          "\r\nConnection: close\r\n\r\n" + page);
  const std::string h405 = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(roundTrip(port, "HEAD / HTTP/1.1\r\n\r\n"), h405);
  EXPECT_EQ(roundTrip(port, "get /?progid=L:\\Movie\\m.avi HTTP/1.1\r\n\r\n"), h405);
  EXPECT_EQ(roundTrip(port, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), h405);
}

// The whole file comes back with Accept-Ranges and the file's time. A range starting at 0 gives a
// response identical to a plain GET. The suffix form "-500" is not taken as a range, so it also
// answers 200 with the whole file.
TEST_F(Exchange, RangesOfAThousandByteFile) {
  const std::string t = "/?progid=L:\\Movie\\m.avi";
  std::string whole = get(t);
  std::regex h200("HTTP/1\\.1 200 OK\r\nAccept-Ranges: bytes\r\nLast-Modified: [A-Z][a-z][a-z], \\d+ Jan 2009 "
                  "\\d\\d:\\d\\d:\\d\\d (GMT|[+-]\\d{4})\r\nContent-Type: video/avi\r\nContent-Length: 1000\r\n"
                  "Connection: close\r\n\r\n");
  EXPECT_TRUE(std::regex_match(head(whole), h200)) << head(whole);
  EXPECT_EQ(body(whole), data);
  EXPECT_EQ(get(t, "Range: bytes=0-\r\n"), whole);
  EXPECT_EQ(get(t, "Range: bytes=-500\r\n"), whole);

  struct Case {
    const char* range;
    int64_t first, last;
  };
  // The end is clamped to the last byte. "bytes=900-5000" gives Content-Range 900-999/1000 and
  // Content-Length 100. A reversed end, as in 500-100, or an absent one runs to 999.
  for (Case c : {Case{"bytes=100-199", 100, 199}, Case{"bytes=900-5000", 900, 999}, Case{"bytes=500-100", 500, 999},
                 Case{"bytes=100-", 100, 999}, Case{"bytes=0-9223372036854775807", 0, 999},
                 Case{"bytes=999-999", 999, 999}}) {
    std::string r = get(t, std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(status(r), "HTTP/1.1 206 Partial Content") << c.range;
    EXPECT_NE(r.find("Content-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000\r\n"),
              std::string::npos)
        << c.range << "\n" << head(r);
    EXPECT_NE(r.find("Content-Length: " + std::to_string(c.last - c.first + 1) + "\r\n"), std::string::npos) << c.range;
    EXPECT_EQ(body(r), data.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.last - c.first + 1))) << c.range;
  }
  // A start at or past the size, 1000 here, gets a 416 with no body.
  const std::string h416 = "HTTP/1.1 416 Range Error\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(get(t, "Range: bytes=1000-\r\n"), h416);
  EXPECT_EQ(get(t, "Range: bytes=9223372036854775807-\r\n"), h416);
  // 500-499 counts 0 bytes, so the answer is a 206 without Content-Range, length or body.
  EXPECT_EQ(get(t, "Range: bytes=500-499\r\n"),
            "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
}

// An If-Modified-Since equal to the file's own Last-Modified gives 304, even when a Range is
// present. An earlier date, or text that is no date, gives the full 200.
TEST_F(Exchange, IfModifiedSinceAndEmptyFiles) {
  const std::string t = "/?progid=L:\\Movie\\m.avi";
  std::string whole = get(t);
  // 15 is the length of "Last-Modified: ".
  size_t at = whole.find("Last-Modified: ") + 15;
  std::string lm = whole.substr(at, whole.find("\r\n", at) - at);
  const std::string h304 = "HTTP/1.1 304 Not Changed\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(get(t, "If-Modified-Since: " + lm + "\r\n"), h304);
  EXPECT_EQ(get(t, "If-Modified-Since: " + lm + "\r\nRange: bytes=1-2\r\n"), h304);
  EXPECT_EQ(status(get(t, "If-Modified-Since: Sun, 4 Jan 2009 00:00:00 GMT\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status(get(t, "If-Modified-Since: yesterday\r\n")), "HTTP/1.1 200 OK");

  // An empty file answers 200 with only Accept-Ranges: there is no Last-Modified, Content-Type or
  // Content-Length.
  put("empty.avi", "");
  EXPECT_EQ(get("/?progid=L:\\Movie\\empty.avi"), "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
}

TEST_F(Exchange, TargetsNameFilesByTheirPath) {
  put("a b.rmvb", "blank in the name");
  put("A.AVI", "upper");
  put("clip.mpg", "mpeg");
  put("noext", "none");
  fs::create_directories(movie / "动作片");
  put("动作片/片.mkv", "gbk path");
  put("乗.avi", "trail byte");
  const std::string h404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  // The "%20" that ExtractMoviePath left alone still reaches the file whose name has a blank.
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\a%20b.rmvb")), "blank in the name");
  EXPECT_EQ(body(get("/play?x=1&progid=L:\\Movie\\m.avi")), data);
  EXPECT_EQ(body(get("/?progid=progid=L:\\Movie\\m.avi")), data);
  EXPECT_EQ(body(get("/?progid=L:/Movie/m.avi")), data);
  EXPECT_EQ(body(get("/?progid=l:\\movie\\m.avi")), data);
  std::string upper = get("/?progid=L:\\Movie\\A.AVI");
  EXPECT_EQ(body(upper), "upper");
  // m.avi is sent as video/avi, but the upper-case "AVI" gets application/octet-stream.
  EXPECT_NE(upper.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(body(get(Ansi("/?progid=L:\\Movie\\动作片\\片.mkv"))), "gbk path");
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\\x81\x5c.avi")), "trail byte");
  EXPECT_EQ(get("/?progid=L:\\Movie\\clip.mpg"), h404);  // refused extension, though the file exists
  EXPECT_EQ(get("/?progid=L:\\Movie\\noext"), h404);
  EXPECT_EQ(get("/?progid=L:\\Movie\\gone.avi"), h404);
  EXPECT_EQ(get("/?progid=Q:\\Movie\\m.avi"), h404);  // no such drive
  // Two spaces leave the target empty, and the answer is a 404.
  EXPECT_EQ(roundTrip(port, "GET  HTTP/1.1\r\n\r\n"), h404);  // empty target
  EXPECT_FALSE(fs::exists(dir.path() / "movie.log"));  // none of these is an illegal access
}

// Each way out of the Movie folder is tried: "..", a file directly on the drive, and links to a
// file outside or to a device. A linked folder leading up, "%5C" as a separator and a plain system
// path are tried too. Each answers 404 and is logged as an illegal access.
TEST_F(Exchange, PathsOutsideTheMovieFolderAreAnsweredAsMissingAndLogged) {
  writeFile(dir.path() / "drives" / "L" / "secret.avi", "secret");
  writeFile(dir.path() / "outside.avi", "outside");
  fs::create_symlink(dir.path() / "outside.avi", movie / "link.avi");
  fs::create_symlink("/dev/zero", movie / "dev.avi");
  fs::create_symlink(dir.path() / "drives" / "L", movie / "up");
  fs::create_directories(movie / "dir.avi");
  put("inner.avi", "inner");
  fs::create_symlink(movie / "inner.avi", movie / "same.avi");
  const std::string h404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  const char* refused[] = {"/?progid=L:\\Movie\\..\\secret.avi", "/?progid=L:\\secret.avi",
                           "/?progid=L:\\Movie\\link.avi",       "/?progid=L:\\Movie\\dev.avi",
                           "/?progid=L:\\Movie\\up\\secret.avi", "/?progid=L:%5CMovie%5Cm.avi",
                           "/?progid=/etc/hostname.txt"};
  for (const char* t : refused) EXPECT_EQ(get(t), h404) << t;
  // A folder named like a movie is missing but not illegal, so it adds no log line.
  EXPECT_EQ(get("/?progid=L:\\Movie\\dir.avi"), h404);
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\same.avi")), "inner");  // a link that stays inside

  std::string lines = log();
  for (const char* t : refused)
    EXPECT_NE(lines.find(std::string(t) + Ansi("    取得电影ID出错！非法访问！  ")), std::string::npos) << t;
  // One line per refused target, 7 in all. This confirms that dir.avi and the link that stays
  // inside logged nothing.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(std::size(refused)));
}

// Drive G's folders exist only in lower case, yet "G:\\Movie" and "g:/movie" both find them. Only
// ASCII letters are folded, so the GBK folder name must match byte for byte.
TEST_F(Exchange, NamesMatchWithoutRegardToAsciiCaseAsOnWindowsAndNothingMoreIsServed) {
  // Drive G's folders in lower case, as another program wrote them.
  const fs::path g = dir.path() / "drives" / "g" / "movie";
  writeFile(g / "动作片" / "g" / "present.mp4", "present");
  put("Sub/A.avi", "sub a");
  put("X.avi", "upper x");
  put("x.avi", "lower x");
  writeFile(dir.path() / "drives" / "L" / "secret.avi", "secret");
  fs::create_symlink(dir.path() / "drives" / "L", movie / "up");
  writeFile(dir.path() / "outside.avi", "outside");
  fs::create_symlink(dir.path() / "outside.avi", movie / "Link.avi");
  writeFile(dir.path() / "drives" / "Q" / "Movies" / "m.avi", "not a movie folder");
  const std::string h404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string target;
    std::string body;  // "": answered as missing
  };
  for (const Case& c : {
           Case{Ansi("/?progid=g:/movie/动作片/g/present.mp4"), "present"},
           Case{Ansi("/?progid=G:\\Movie\\动作片\\G\\PRESENT.MP4"), "present"},
           Case{"/?progid=l:\\MOVIE\\sub\\a.avi", "sub a"},
           Case{"/?progid=L:\\Movie\\X.avi", "upper x"},  // the exact name first
           Case{"/?progid=L:\\Movie\\x.avi", "lower x"},
           Case{"/?progid=L:\\Movie\\x.AVI", "upper x"},  // else the first in byte order
           Case{"/?progid=L:\\Movie\\SUB\\gone.avi", ""},
           Case{"/?progid=Q:\\Movie\\m.avi", ""},  // Movies is not Movie
       }) {
    std::string r = get(c.target);
    if (c.body.empty())
      EXPECT_EQ(r, h404) << c.target;
    else
      EXPECT_EQ(body(r), c.body) << c.target;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "movie.log"));
  // Another case leads out of the Movie folder no more than the exact name does.
  for (const char* t : {"/?progid=L:\\Movie\\UP\\secret.avi", "/?progid=L:\\Movie\\link.avi"}) {
    EXPECT_EQ(get(t), h404) << t;
    EXPECT_NE(log().find(std::string(t) + Ansi("    取得电影ID出错！非法访问！  ")), std::string::npos) << t;
  }
}

// While another handle holds the file, the connection closes with no bytes at all. Once that
// handle is closed, the same request is served normally.
TEST_F(Exchange, AFileHeldByAWriterEndsTheExchangeWithoutAnAnswer) {
  FileHandleRecord writer;
  FileOpenEx(writer, (movie / "m.avi").string(), 0, 0, 0);  // exclusive, as a writer holds it
  EXPECT_EQ(get("/?progid=L:\\Movie\\m.avi"), "");
  FileCloseEx(writer);
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
}

// 3 MiB plus 17 bytes is more than any single read, so both the whole file and a range that
// crosses read boundaries must arrive byte for byte.
TEST_F(Exchange, LargeFilesLeaveByteForByteAndBeyondFourGigabytes) {
  std::string big = pattern(3 * 1024 * 1024 + 17);
  put("big.mp4", big);
  std::string r = get("/?progid=L:\\Movie\\big.mp4");
  EXPECT_EQ(body(r), big);
  r = get("/?progid=L:\\Movie\\big.mp4", "Range: bytes=4095-2000000\r\n");
  EXPECT_EQ(body(r), big.substr(4095, 2000000 - 4095 + 1));

  // A sparse file of 5 GiB with a mark after 4 GiB.
  fs::path huge = movie / "huge.mkv";
  { std::ofstream(huge.string()); }
  // 5ull << 30 is 5368709120 bytes. The mark goes at 4294967299, three bytes past 4 GiB.
  fs::resize_file(huge, 5ull << 30);
  {
    std::fstream f(huge.string(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((4ull << 30) + 3));
    f << "MARK";
  }
  // Ten bytes from 4294967296 are three zeros, "MARK" and three zeros. This checks that offsets
  // above 32 bits are neither truncated nor wrapped.
  r = get("/?progid=L:\\Movie\\huge.mkv", "Range: bytes=4294967296-4294967305\r\n");
  EXPECT_NE(r.find("Content-Range: bytes 4294967296-4294967305/5368709120\r\n"), std::string::npos) << head(r);
  EXPECT_EQ(body(r), std::string("\0\0\0MARK\0\0\0", 10));
  r = get("/?progid=L:\\Movie\\huge.mkv", "Range: bytes=5368709119-\r\n");
  EXPECT_EQ(body(r), std::string(1, '\0'));
  // 5368709119 is the last byte, so a range starting one later is past the end and gets a 416.
  EXPECT_EQ(status(get("/?progid=L:\\Movie\\huge.mkv", "Range: bytes=5368709120-\r\n")), "HTTP/1.1 416 Range Error");
}

// Each malformed or incomplete request ends with the connection closed and nothing sent. A good
// request afterwards is still served.
TEST_F(Exchange, BadRequestsCloseWithoutAnAnswerAndTheServerGoesOn) {
  std::string lines129;
  for (int i = 0; i < 129; ++i) lines129 += "X-" + std::to_string(i) + ": v\r\n";
  // Cutting at the first "X-1:" drops only the X-0 line, leaving 128 header lines, which are
  // accepted where 129 are not.
  std::string lines128 = lines129.substr(lines129.find("X-1:"));
  for (const std::string& raw : {std::string("GARBAGE\r\n\r\n"), std::string("GET /\r\n\r\n"),
                                 "GET / HTTP/1.1\r\n" + lines129 + "\r\n",
                                 "GET /" + std::string(65536, 'a') + " HTTP/1.1\r\n\r\n",
                                 "GET /" + std::string(2035, 'a') + " HTTP/1.1\r\n\r\n", std::string("GET / HTTP/1.1\r\n")}) {
    int s = connectLoopback(port);
    sendRaw(s, raw);
    ::shutdown(s, SHUT_WR);
    EXPECT_EQ(recvAll(s, 10000), "") << raw.substr(0, 40);
    ::close(s);
  }
  EXPECT_EQ(status(roundTrip(port, "GET / HTTP/1.1\r\n" + lines128 + "\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status(roundTrip(port, "GET /" + std::string(2034, 'a') + " HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
}

// The 8 MiB file cannot be sent before each peer leaves, so every exchange is cut off
// mid-transfer. Odd iterations set a zero linger, so their close resets the connection; even ones
// close normally.
TEST_F(Exchange, PeersThatGoAwayMidTransferLeaveNothingBehind) {
  put("big.mp4", pattern(8 * 1024 * 1024));
  // Let the pool settle, then measure.
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
  // The baseline is taken after one full exchange so that whatever the server keeps between
  // exchanges is already open.
  int fds = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    int s = connectLoopback(port);
    sendRaw(s, "GET /?progid=L:\\Movie\\big.mp4 HTTP/1.1\r\n\r\n");
    char buf[1000];
    ::recv(s, buf, sizeof buf, 0);  // take a little, then leave
    if (i % 2) {
      linger l{1, 0};
      ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(s);
  }
  // All 20 abandoned exchanges must end and the connection count must return to 0. Then the
  // descriptor count must come back to the baseline.
  EXPECT_TRUE(waitUntil([&] { return form->ZqTCPServer1->ConnectionCount.load() == 0; }, 10000));
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
  EXPECT_TRUE(waitUntil([&] { return openDescriptors() == fds; }, 5000)) << openDescriptors() << " vs " << fds;
}

// The server in this process: whole exchanges over loopback, and the rules of its rooms.
#include "vodstream/server.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <regex>

#include "vodstream/disk_readers.h"
#include "vodstream/response.h"
#include "vodstream/run_log.h"
#include "vodstream/test_support.h"

using namespace vodstream;
using namespace vodtest;

namespace {

// A run directory with drive L's Movie folder, and a server on a free port.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    movie = dir.path() / "drives" / "L" / "Movie";
    fs::create_directories(movie);
    data = pattern(1000);
    put("m.avi", data);
    setRunDirectory(dir.str());
    ASSERT_TRUE(server.listen(0));
    server.start();
    port = server.port();
  }
  void TearDown() override {
    server.stop();
    setRunDirectory("");
  }
  void put(const std::string& name, const std::string& bytes) {
    writeFile(movie / name, bytes);
    timeval tv[2] = {{1231135389, 0}, {1231135389, 0}};
    ::utimes((movie / name).c_str(), tv);
  }
  std::string get(const std::string& target, const std::string& headers = "") {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  }
  std::string log() { return readFile(dir.path() / "movie.log"); }

  TempDir dir;
  fs::path movie;
  std::string data;
  Server server{ServerLimits{}};
  uint16_t port = 0;
};

std::string head(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }
std::string body(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}
std::string statusOf(const std::string& response) { return response.substr(0, response.find("\r\n")); }

}  // namespace

TEST_F(Exchange, DefaultPageAndRefusedMethods) {
  const std::string& page = defaultPage();
  EXPECT_EQ(get("/"), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                          "\r\nConnection: close\r\n\r\n" + page);
  const std::string h405 = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(roundTrip(port, "HEAD / HTTP/1.1\r\n\r\n"), h405);
  EXPECT_EQ(roundTrip(port, "get /?progid=L:\\Movie\\m.avi HTTP/1.1\r\n\r\n"), h405);
  EXPECT_EQ(roundTrip(port, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), h405);
}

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
  for (Case c : {Case{"bytes=100-199", 100, 199}, Case{"bytes=900-5000", 900, 999},
                 Case{"bytes=100-", 100, 999}, Case{"bytes=0-9223372036854775807", 0, 999},
                 Case{"bytes=999-999", 999, 999}}) {
    std::string r = get(t, std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(statusOf(r), "HTTP/1.1 206 Partial Content") << c.range;
    EXPECT_NE(r.find("Content-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000\r\n"),
              std::string::npos)
        << c.range << "\n" << head(r);
    EXPECT_NE(r.find("Content-Length: " + std::to_string(c.last - c.first + 1) + "\r\n"), std::string::npos) << c.range;
    EXPECT_EQ(body(r), data.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.last - c.first + 1))) << c.range;
  }
  const std::string h416 = "HTTP/1.1 416 Range Error\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(get(t, "Range: bytes=1000-\r\n"), h416);
  EXPECT_EQ(get(t, "Range: bytes=9223372036854775807-\r\n"), h416);
  // An end before the start, or bytes after a range, make no range: the whole file.
  for (const std::string& range : std::vector<std::string>{"bytes=500-100", "bytes=500-499", "bytes=5-2", std::string("bytes=1-2\0junk", 15),
                                  "bytes=1-2x", "bytes=1-2,5-6", "bytes=5--3"})
    EXPECT_EQ(get(t, "Range: " + range + "\r\n"), whole) << range;
}

TEST_F(Exchange, AnIdleServerHoldsNothingOfTheDrives) {
  // No descriptor of this process leads into drives/: a drive can be unmounted.
  auto holdsDrives = [&] {
    const std::string drives = (dir.path() / "drives").string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path(), ec).string();
      if (!ec && target.rfind(drives, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
  EXPECT_EQ(get("/?progid=L:\\Movie\\gone.avi"), "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(waitUntil([&] { return !holdsDrives(); }, 20000));
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);  // and it serves on
}

TEST_F(Exchange, IfModifiedSinceAndEmptyFiles) {
  const std::string t = "/?progid=L:\\Movie\\m.avi";
  std::string whole = get(t);
  size_t at = whole.find("Last-Modified: ") + 15;
  std::string lm = whole.substr(at, whole.find("\r\n", at) - at);
  const std::string h304 = "HTTP/1.1 304 Not Changed\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(get(t, "If-Modified-Since: " + lm + "\r\n"), h304);
  EXPECT_EQ(get(t, "If-Modified-Since: " + lm + "\r\nRange: bytes=1-2\r\n"), h304);
  EXPECT_EQ(statusOf(get(t, "If-Modified-Since: Sun, 4 Jan 2009 00:00:00 GMT\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusOf(get(t, "If-Modified-Since: yesterday\r\n")), "HTTP/1.1 200 OK");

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
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\a%20b.rmvb")), "blank in the name");
  EXPECT_EQ(body(get("/play?x=1&progid=L:\\Movie\\m.avi")), data);
  EXPECT_EQ(body(get("/?progid=progid=L:\\Movie\\m.avi")), data);
  EXPECT_EQ(body(get("/?progid=L:/Movie/m.avi")), data);
  EXPECT_EQ(body(get("/?progid=l:\\movie\\m.avi")), data);
  std::string upper = get("/?progid=L:\\Movie\\A.AVI");
  EXPECT_EQ(body(upper), "upper");
  EXPECT_NE(upper.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(body(get(gbk("/?progid=L:\\Movie\\动作片\\片.mkv"))), "gbk path");
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\\x81\x5c.avi")), "trail byte");
  EXPECT_EQ(get("/?progid=L:\\Movie\\clip.mpg"), h404);  // refused extension, though the file exists
  EXPECT_EQ(get("/?progid=L:\\Movie\\noext"), h404);
  EXPECT_EQ(get("/?progid=L:\\Movie\\gone.avi"), h404);
  EXPECT_EQ(get("/?progid=Q:\\Movie\\m.avi"), h404);  // no such drive
  EXPECT_EQ(roundTrip(port, "GET  HTTP/1.1\r\n\r\n"), h404);  // empty target
  EXPECT_FALSE(fs::exists(dir.path() / "movie.log"));  // none of these is an illegal access
}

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
  EXPECT_EQ(get("/?progid=L:\\Movie\\dir.avi"), h404);
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\same.avi")), "inner");  // a link that stays inside

  std::string lines = log();
  for (const char* t : refused)
    EXPECT_NE(lines.find(std::string(t) + gbk("    取得电影ID出错！非法访问！  ")), std::string::npos) << t;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(std::size(refused)));
}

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
           Case{gbk("/?progid=g:/movie/动作片/g/present.mp4"), "present"},
           Case{gbk("/?progid=G:\\Movie\\动作片\\G\\PRESENT.MP4"), "present"},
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
    EXPECT_NE(log().find(std::string(t) + gbk("    取得电影ID出错！非法访问！  ")), std::string::npos) << t;
  }
}

TEST_F(Exchange, AFileHeldByAWriterEndsTheExchangeWithoutAnAnswer) {
  int writer = ::open((movie / "m.avi").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);  // exclusive, as a writer holds it
  EXPECT_EQ(get("/?progid=L:\\Movie\\m.avi"), "");
  ::close(writer);
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
}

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
  fs::resize_file(huge, 5ull << 30);
  {
    std::fstream f(huge.string(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((4ull << 30) + 3));
    f << "MARK";
  }
  r = get("/?progid=L:\\Movie\\huge.mkv", "Range: bytes=4294967296-4294967305\r\n");
  EXPECT_NE(r.find("Content-Range: bytes 4294967296-4294967305/5368709120\r\n"), std::string::npos) << head(r);
  EXPECT_EQ(body(r), std::string("\0\0\0MARK\0\0\0", 10));
  r = get("/?progid=L:\\Movie\\huge.mkv", "Range: bytes=5368709119-\r\n");
  EXPECT_EQ(body(r), std::string(1, '\0'));
  EXPECT_EQ(statusOf(get("/?progid=L:\\Movie\\huge.mkv", "Range: bytes=5368709120-\r\n")), "HTTP/1.1 416 Range Error");
}

TEST_F(Exchange, BadRequestsCloseWithoutAnAnswerAndTheServerGoesOn) {
  std::string lines129;
  for (int i = 0; i < 129; ++i) lines129 += "X-" + std::to_string(i) + ": v\r\n";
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
  EXPECT_EQ(statusOf(roundTrip(port, "GET / HTTP/1.1\r\n" + lines128 + "\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusOf(roundTrip(port, "GET /" + std::string(2034, 'a') + " HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
}

TEST_F(Exchange, PeersThatGoAwayMidTransferLeaveNothingBehind) {
  put("big.mp4", pattern(8 * 1024 * 1024));
  // Let the pool settle, then measure.
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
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
  EXPECT_TRUE(waitUntil([&] { return server.held() == 0; }, 10000));
  EXPECT_EQ(body(get("/?progid=L:\\Movie\\m.avi")), data);
  EXPECT_TRUE(waitUntil([&] { return openDescriptors() == fds; }, 5000)) << openDescriptors() << " vs " << fds;
}

namespace {

// A server of its own limits in a run directory with drive L's Movie folder.
struct Running {
  explicit Running(ServerLimits limits) : server(limits) {
    movie = dir.path() / "drives" / "L" / "Movie";
    fs::create_directories(movie);
    writeFile(movie / "m.avi", pattern(1000));
    setRunDirectory(dir.str());
    if (server.listen(0)) server.start();
    port = server.port();
  }
  ~Running() {
    server.stop();
    setRunDirectory("");
  }
  TempDir dir;
  fs::path movie;
  Server server;
  uint16_t port = 0;
};

const std::string kFileRequest = "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n";

}  // namespace

TEST(ServerLoops, ManyConnectionsAreServedAtOnceAndTheExtraLoopsEndWhenQuiet) {
  const int threadsBefore = settledThreadCount();
  {
    ServerLimits limits;
    limits.peerLimit = 0;
    limits.maxLoops = 4;
    // The clients are read one after another: on a loaded machine the last waits longer
    // than the usual send deadline, which is not what this test is about.
    limits.sendTimeoutMs = 600000;
    Running r(limits);
    ASSERT_NE(r.port, 0);
    EXPECT_EQ(statusOf(roundTrip(r.port, kFileRequest)), "HTTP/1.1 200 OK");
    const int fdsBefore = openDescriptors();
    writeFile(r.movie / "big.mkv", pattern(4 << 20));
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
      // Slow readers (a small window from the start): the answers stay under way together.
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int small = 4096;
      ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(r.port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      sendRaw(s, "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n");
      clients.push_back(s);
    }
    EXPECT_TRUE(waitUntil([&] { return r.server.loopsRunning() > 1; }, 20000)) << r.server.loopsRunning();
    for (int s : clients) {
      std::string got = recvAll(s, 60000);
      EXPECT_EQ(got.size() - (got.find("\r\n\r\n") + 4), 4u << 20);
      ::close(s);
    }
    EXPECT_TRUE(waitUntil([&] { return r.server.held() == 0; }, 10000));
    // A quiet second: the first loop alone serves the next one.
    EXPECT_TRUE(waitUntil([&] { return r.server.loopsRunning() == 1; }, 20000)) << r.server.loopsRunning();
    EXPECT_EQ(statusOf(roundTrip(r.port, kFileRequest)), "HTTP/1.1 200 OK");
    EXPECT_EQ(openDescriptors(), fdsBefore);
  }
  EXPECT_TRUE(threadCountSettlesAt(threadsBefore)) << threadCount() << " vs " << threadsBefore;
}

TEST(ServerLoops, StopRefusesNewConnectionsAtOnceAndEndsExchangesThatOutlastTheGrace) {
  ServerLimits limits;
  limits.stopGraceMs = 300;
  Running r(limits);
  int s = connectLoopback(r.port);
  sendRaw(s, "GET / HTTP/1.1\r\nX-Slow: ");  // a head that never ends
  ASSERT_TRUE(waitUntil([&] { return r.server.heads() == 1; }, 10000));
  const int64_t start = nowMs();
  r.server.stop();
  const int64_t took = nowMs() - start;
  EXPECT_GE(took, 280);    // the grace
  EXPECT_LT(took, 20000);  // not the 30 s the head may take
  EXPECT_TRUE(peerClosed(s, 5000));
  ::close(s);
  EXPECT_LT(connectLoopback(r.port, 0), 0);
}

TEST(ServerLoops, PeersThatMisbehaveLeaveNothingBehind) {
  Running r(ServerLimits{});
  EXPECT_EQ(statusOf(roundTrip(r.port, kFileRequest)), "HTTP/1.1 200 OK");
  const int fdsBefore = openDescriptors();
  {
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
      int s = connectLoopback(r.port);
      switch (i % 4) {
        case 0:  // connects and closes at once
          ::close(s);
          break;
        case 1:  // half a line, then close
          sendRaw(s, "half");
          ::close(s);
          break;
        case 2: {  // reset
          linger l{1, 0};
          ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          sendRaw(s, "x");
          ::close(s);
          break;
        }
        default:  // half a head, held open
          sendRaw(s, "GET /");
          silent.push_back(s);
      }
    }
    EXPECT_EQ(statusOf(roundTrip(r.port, kFileRequest)), "HTTP/1.1 200 OK");
    for (int s : silent) ::close(s);
    EXPECT_TRUE(waitUntil([&] { return r.server.held() == 0 && r.server.heads() == 0; }, 10000)) << r.server.held();
  }
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

TEST(ServerRooms, AtTheLimitTheSenderWithoutProgressForTheLongestMakesRoom) {
  ServerLimits limits;
  limits.capacity = 2;
  limits.stallMs = 2000;  // the reader that goes on reading makes progress every 20 ms
  Running r(limits);
  writeFile(r.movie / "big.mkv", pattern(16 << 20));
  // Two transfers with a small window: one reader stops, one goes on reading.
  auto reader = [&](const char* from) {
    const int s = askWithSmallWindow(from, r.port, "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n");
    EXPECT_GE(s, 0);
    pollfd p{s, POLLIN, 0};
    EXPECT_GT(::poll(&p, 1, kStartDeadlineMs), 0);
    return s;
  };
  const int reading = reader("127.0.4.1");  // the older of the two
  const int stopped = reader("127.0.4.2");
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    char buf[4096];
    while (!stop) {
      ::recv(reading, buf, sizeof buf, MSG_DONTWAIT);
      std::this_thread::sleep_for(20ms);
    }
  });
  // A third connection: the stopped reader goes, the one that reads stays.
  std::string got = roundTripFrom("127.0.0.2", r.port, kFileRequest, 20000);
  EXPECT_EQ(statusOf(got), "HTTP/1.1 200 OK");
  EXPECT_TRUE(peerClosed(stopped, 10000));
  stop = true;
  slow.join();
  pollfd p{reading, POLLIN | POLLRDHUP, 0};
  ASSERT_GE(::poll(&p, 1, 0), 0);
  EXPECT_FALSE(p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  ::close(stopped);
  ::close(reading);
}

namespace {

// The sockets this process holds that were accepted on `port`: the server's side of its
// connections.
std::vector<int> acceptedSockets(uint16_t port) {
  std::vector<int> found;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st{};
    sockaddr_in self{}, peer{};
    socklen_t len = sizeof self, plen = sizeof peer;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_family != AF_INET ||
        ntohs(self.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
      continue;
    found.push_back(fd);
  }
  return found;
}

// Whether the server on `port` still holds its side of the client socket `client`.
bool serverHolds(uint16_t port, int client) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return false;
  for (int fd : acceptedSockets(port)) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0 && peer.sin_port == mine.sin_port &&
        peer.sin_addr.s_addr == mine.sin_addr.s_addr)
      return true;
  }
  return false;
}

}  // namespace

TEST(ServerRooms, AReaderThatStopsMakesTheKernelHoldAnEighthOfAMebibyteAtMost) {
  Running r(ServerLimits{});
  {
    std::ofstream big(r.movie / "big.mkv");
  }
  fs::resize_file(r.movie / "big.mkv", 256 << 20);
  // Readers that never read, with the small window of a flood's and with the usual one.
  std::vector<int> readers;
  for (int window : {4096, 0, 4096, 0}) {
    const std::string request = "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n";
    readers.push_back(window ? askWithSmallWindow(nullptr, r.port, request, window) : connectLoopback(r.port));
    if (!window) sendRaw(readers.back(), request);
  }
  ASSERT_TRUE(waitUntil([&] { return acceptedSockets(r.port).size() == readers.size(); }, 10000));
  // Long enough for the send queues to grow as far as the kernel lets them.
  std::this_thread::sleep_for(1500ms);
  for (int fd : acceptedSockets(r.port)) {
    int queued = 0;
    ASSERT_EQ(::ioctl(fd, SIOCOUTQ, &queued), 0);
    EXPECT_LE(queued, 128 << 10);
  }
  for (int s : readers) ::close(s);
}

TEST(ServerRooms, AReaderThatGoesOnReadingSlowlyKeepsItsPlace) {
  // A reader at 10 KB/s frees too little of its send buffer to wake the server within
  // the send deadline; what the peer acknowledges counts as progress all the same.
  ServerLimits limits;
  limits.capacity = 2;
  limits.sendTimeoutMs = 3000;
  limits.stallMs = 1000;
  Running r(limits);
  {
    std::ofstream big(r.movie / "big.mkv");
  }
  fs::resize_file(r.movie / "big.mkv", 256 << 20);
  const std::string request = "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n";
  const int slow = askWithSmallWindow("127.0.5.1", r.port, request);
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false}, cut{false};
  std::atomic<int64_t> got{0};
  std::thread reader([&] {
    char buf[1024];
    while (!stop) {
      pollfd p{slow, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        const ssize_t n = ::recv(slow, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          cut = true;
          return;
        }
        if (n > 0) got += n;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(waitUntil([&] { return got.load() > 0; }, kStartDeadlineMs));
  // Younger than the slow reader, and stopped: at the limit it is the one that goes.
  const int stopped = askWithSmallWindow("127.0.5.2", r.port, request);
  ASSERT_GE(stopped, 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(statusOf(roundTripFrom("127.0.0.2", r.port, kFileRequest, 20000)), "HTTP/1.1 200 OK");
  // What the server sent before it let a reader go still comes: the server's side shows it.
  EXPECT_TRUE(waitUntil([&] { return !serverHolds(r.port, stopped); }, 10000));
  EXPECT_TRUE(serverHolds(r.port, slow));
  // What was left in its send queue went with it: the kernel keeps nothing of it.
  char buf[65536];
  ssize_t n;
  size_t after = 0;
  while ((n = ::recv(stopped, buf, sizeof buf, 0)) > 0) after += static_cast<size_t>(n);
  EXPECT_TRUE(n < 0 && errno == ECONNRESET) << after << " bytes came after it was let go";
  // Well past the send deadline, the slow reader is still served.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(serverHolds(r.port, slow));
  stop = true;
  reader.join();
  EXPECT_FALSE(cut.load()) << got.load() << " bytes read";
  EXPECT_GT(got.load(), 40000);
  ::close(stopped);
  ::close(slow);
}

namespace {
std::atomic<ino_t> slowFile{0};
std::atomic<int> slowPieces{0};
}

TEST(ServerLoops, AFastReaderOfASlowDriveDelaysNoOtherAnswer) {
  // One loop: were it to wait for the disk, every other answer would wait with it.
  ServerLimits limits;
  limits.maxLoops = 1;
  Running r(limits);
  const std::string film = pattern(8 << 20);
  writeFile(r.movie / "slow.mkv", film);
  {
    UniqueFd fd(::open((r.movie / "slow.mkv").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ::fdatasync(fd.get());
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (inPageCache(fd.get(), 0, kFilePiece)) GTEST_SKIP() << "the temporary folder keeps its files in memory";
    struct stat st{};
    ::fstat(fd.get(), &st);
    slowFile = st.st_ino;
  }
  // The drive delivers a piece in 400 ms, about 5 MB/s.
  beforePieceRead = [](int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_ino != slowFile.load()) return;
    ++slowPieces;
    std::this_thread::sleep_for(400ms);
  };
  std::atomic<size_t> received{0};
  std::string got;
  std::thread fast([&] {
    const int s = connectLoopback(r.port);
    sendRaw(s, "GET /?progid=L:/Movie/slow.mkv HTTP/1.1\r\n\r\n");
    char buf[65536];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0; received += static_cast<size_t>(n))
      got.append(buf, static_cast<size_t>(n));
    ::close(s);
  });
  ASSERT_TRUE(waitUntil([&] { return received.load() > 0; }, kStartDeadlineMs));
  // A movie in the page cache is answered while the slow one is still on its way.
  EXPECT_EQ(statusOf(roundTrip(r.port, kFileRequest)), "HTTP/1.1 200 OK");
  EXPECT_LT(received.load(), film.size());
  EXPECT_GT(slowPieces.load(), 0);  // the slow film came by the disk readers
  fast.join();
  beforePieceRead = nullptr;
  EXPECT_EQ(body(got), film);
}

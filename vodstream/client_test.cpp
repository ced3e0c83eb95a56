// Real clients (curl, ffprobe) and bad peers against the real program over loopback.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <regex>

#include "vodstream/test_support.h"
#include "vodstream/run_log.h"

using namespace vodtest;

namespace {

// command -v exits non-zero when the tool is not on PATH.
bool haveTool(const std::string& name) {
  int rc = -1;
  runCapture({"sh", "-c", "command -v " + name}, &rc);
  return rc == 0;
}

class RealServer : public ::testing::Test {
 protected:
  // One server serves the whole suite: a 1000-byte pattern file with a fixed timestamp, so
  // Last-Modified is the same in every run.
  static void SetUpTestSuite() {
    dir = new TempDir();
    movie = dir->path() / "drives" / "L" / "Movie";
    fs::create_directories(movie);
    writeFile(movie / "m.avi", pattern(1000));
    // Access and modification time are set to the same second, which the conditional requests
    // below compare against.
    timeval tv[2] = {{1231135389, 0}, {1231135389, 0}};
    ::utimes((movie / "m.avi").c_str(), tv);
    prog = new ProgramCopy(dir->path());
    reserved = new ReservedPort();
    port = *reserved;
    server = prog->start(port).release();
    ASSERT_TRUE(waitListening(*server, port));
  }
  static void TearDownTestSuite() {
    // SIGTERM must end the server with status 0 within 20 seconds.
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(20000), 0);
    delete server;
    delete reserved;
    delete prog;
    delete dir;
  }
  static std::string url(const std::string& name) {
    // The target names drive L, whose folder is the drives/L/Movie made above.
    return "http://127.0.0.1:" + std::to_string(port) + "/?progid=L:/Movie/" + name;
  }
  // curl's view: the response head, and the body in a file.
  static std::string curl(const std::vector<std::string>& extra, std::string& body) {
    fs::path out = dir->path() / "curl.out";
    fs::remove(out);
    // -D - writes the response head to standard output, which runCapture returns. -o sends the
    // body to the file.
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "-D", "-", "-o", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string head = runCapture(argv);
    // The body is empty when curl wrote no file, as with a 416.
    body = fs::exists(out) ? readFile(out) : "";
    return head;
  }

  static TempDir* dir;
  static fs::path movie;
  static ProgramCopy* prog;
  static Process* server;
  static ReservedPort* reserved;
  static uint16_t port;
};

TempDir* RealServer::dir;
fs::path RealServer::movie;
ProgramCopy* RealServer::prog;
Process* RealServer::server;
ReservedPort* RealServer::reserved;
uint16_t RealServer::port;

// The status line is everything before the first CRLF.
std::string statusOf(const std::string& head) { return head.substr(0, head.find("\r\n")); }

}  // namespace

TEST_F(RealServer, CurlFetchesWholeFilesAndRanges) {
  if (!haveTool("curl")) GTEST_SKIP() << "curl missing";
  const std::string data = pattern(1000);
  struct Case {
    std::vector<std::string> args;
    const char* status;
    std::string body;
  };
  for (const Case& c : {
           // The suffix range -500 gets the whole file with 200 rather than the last 500 bytes. A
           // start at or past the 1000-byte length gets 416 and no body.
           Case{{}, "HTTP/1.1 200 OK", data},
           Case{{"-r", "100-199"}, "HTTP/1.1 206 Partial Content", data.substr(100, 100)},
           Case{{"-r", "100-"}, "HTTP/1.1 206 Partial Content", data.substr(100)},
           Case{{"-r", "-500"}, "HTTP/1.1 200 OK", data},
           Case{{"-r", "1000-"}, "HTTP/1.1 416 Range Error", ""},
           Case{{"-r", "5000-6000"}, "HTTP/1.1 416 Range Error", ""},
       }) {
    std::vector<std::string> args = c.args;
    args.push_back(url("m.avi"));
    std::string body;
    std::string head = curl(args, body);
    EXPECT_EQ(statusOf(head), c.status) << (c.args.empty() ? "" : c.args[1]);
    EXPECT_EQ(body, c.body) << (c.args.empty() ? "" : c.args[1]);
  }
  std::string body;
  std::string head = curl({"-r", "100-199", url("m.avi")}, body);
  // 100-199 is 100 bytes of the 1000 and is reported as bytes 100-199/1000.
  EXPECT_NE(head.find("Content-Range: bytes 100-199/1000\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(RealServer, CurlConditionalRequests) {
  if (!haveTool("curl")) GTEST_SKIP() << "curl missing";
  std::string body;
  std::string head = curl({url("m.avi")}, body);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(head, m, std::regex("Last-Modified: ([^\r]+)\r\n"))) << head;
  const std::string lm = m[1];
  head = curl({"-H", "If-Modified-Since: " + lm, url("m.avi")}, body);
  // The 304 answer carries only Connection and no body.
  EXPECT_EQ(head, "HTTP/1.1 304 Not Changed\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(body, "");
  // curl's own date form for the same second (two-digit day, GMT) names the same time.
  head = curl({"-H", "If-Modified-Since: Mon, 05 Jan 2009 06:03:09 GMT", url("m.avi")}, body);
  EXPECT_EQ(statusOf(head), "HTTP/1.1 304 Not Changed");
  // One second before the file's time counts as older, so the whole body comes back with 200.
  head = curl({"-H", "If-Modified-Since: Mon, 05 Jan 2009 06:03:08 GMT", url("m.avi")}, body);
  EXPECT_EQ(statusOf(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(body, pattern(1000));
}

TEST_F(RealServer, FfprobeReadsAMovieThroughTheServer) {
  if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  // A small movie whose index sits at its end, so that the reader has to seek.
  fs::path clip = movie / "clip.mp4";
  int rc = -1;
  runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10", "-f",
              "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
              clip.string()},
             &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_LT(fs::file_size(clip), 400000u);
  std::string out = runCapture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", url("clip.mp4")},
                               &rc);
  EXPECT_EQ(rc, 0);
  // atof reads the first number, the duration in seconds. It must be 3 within 0.2.
  double duration = std::atof(out.c_str());
  EXPECT_NEAR(duration, 3.0, 0.2) << out;
  // The stream list comes through the same seeks.
  out = runCapture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url("clip.mp4")},
                   &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("mpeg4"), std::string::npos) << out;
  EXPECT_NE(out.find("aac"), std::string::npos) << out;
}

TEST_F(RealServer, BadRequestsGetTheirAnswerOrAClosedConnection) {
  std::string lines129;
  // 129 extra header lines. The TooManyHeaders case expects the server to close without answering
  // them.
  for (int i = 0; i < 129; ++i) lines129 += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string answer;  // "" : closed without an answer
  };
  for (const Case& c : {
           Case{"NoBlanks", "GARBAGE\r\n\r\n", ""},
           Case{"BinaryLine", std::string("\0\xff\x01 \x02 \x03\r\n\r\n", 11), "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n"},
           Case{"TooManyHeaders", "GET / HTTP/1.1\r\n" + lines129 + "\r\n", ""},
           Case{"LongLine", "GET /" + std::string(65536, 'a') + " HTTP/1.1\r\n\r\n", ""},
           Case{"OtherMethod", "PUT /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n",
                "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n"},
           Case{"EmptyTarget", "GET  HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n"},
       }) {
    int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    sendRaw(s, c.raw);
    ::shutdown(s, SHUT_WR);
    EXPECT_EQ(recvAll(s, 10000), c.answer) << c.name;
    ::close(s);
  }
  // After every bad request the server still runs and serves a normal request.
  EXPECT_TRUE(server->running());
  EXPECT_EQ(roundTrip(port, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(RealServer, ASlowClientDoesNotHoldUpTheOthers) {
  int slow = connectLoopback(port);
  ASSERT_GE(slow, 0);
  setNoDelay(slow);
  // The request is 58 bytes, sent 16 at a time with 1.2 s after each piece: four pieces, about 4.8
  // s before it is complete.
  const std::string request = "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (size_t at = 0; at < request.size(); at += 16) {
      sendRaw(slow, request.substr(at, 16));
      std::this_thread::sleep_for(1200ms);
    }
    done = true;
  });
  int served = 0;
  while (!done) {
    int64_t start = nowMs();
    std::string r = roundTrip(port, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n", 5000);
    // Every other request must finish within 3 s while the slow one is still incomplete.
    EXPECT_LT(nowMs() - start, 3000);
    if (r.substr(0, 15) == "HTTP/1.1 200 OK") ++served;
    std::this_thread::sleep_for(100ms);
  }
  trickle.join();
  // More than 10 answers in those 4.8 s show that the slow connection did not block the rest.
  EXPECT_GT(served, 10);
  std::string answer = recvAll(slow, 10000);
  ::close(slow);
  EXPECT_EQ(answer.substr(0, 28), "HTTP/1.1 206 Partial Content");
  // The slow client still gets its range: bytes 0-9, the first ten of the pattern.
  EXPECT_EQ(answer.substr(answer.size() - 10), pattern(10));
}

TEST_F(RealServer, ManyConnectionsAtOnceAreAllServed) {
  // 200 at once from four addresses: 50 each, within what one address may hold (64).
  const int n = 200;
  const char* from[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<int> socks;
  for (int i = 0; i < n; ++i) {
    int s = connectFrom(from[i % 4], port);
    ASSERT_GE(s, 0);
    socks.push_back(s);
  }
  for (int s : socks) sendRaw(s, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n");
  int ok = 0;
  for (int s : socks) {
    std::string r = recvAll(s, 10000);
    // pattern(20).substr(10) is bytes 10-19 of the same pattern the file holds, so it is the
    // expected body of Range 10-19.
    if (r.size() > 10 && r.substr(r.size() - 10) == pattern(20).substr(10)) ++ok;
    ::close(s);
  }
  EXPECT_EQ(ok, n);
  // Idle workers are retired after a quiet moment.
  EXPECT_TRUE(waitUntil([&] { return threadCount(server->pid()) <= 3; }, 5000)) << threadCount(server->pid());
}

namespace {

// CPU time (user + system) of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Counting starts after the last ')' so that a command name with spaces or parentheses cannot
  // shift the fields. The text after ") " begins at field 3, which makes fields 14 and 15 utime
  // and stime.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

}  // namespace

TEST(OpenFileLimit, TheServerWaitsInsteadOfSpinningAndRecovers) {
  if (!haveTool("prlimit")) GTEST_SKIP() << "prlimit missing";
  TempDir dir;
  const fs::path movie = dir.path() / "drives" / "L" / "Movie";
  fs::create_directories(movie);
  writeFile(movie / "m.avi", pattern(1000));
  // A few MiB: more than the socket buffers of a peer that does not read can take.
  const size_t bigSize = 8u << 20;
  { std::ofstream((movie / "big.mkv").string()); }
  // The file is created empty, then extended to bigSize bytes of zeros.
  fs::resize_file(movie / "big.mkv", bigSize);
  ProgramCopy prog(dir.path());
  ReservedPort port;
  // So few descriptors that the server holds one connection at a time.
  Process server("/usr/bin/env",
                 {"prlimit", "--nofile=24", prog.exe().string()},
                 {"VODSTREAM_PORT=" + std::to_string(port), "TEMP=" + (dir.path() / "tmp").string()});
  ASSERT_TRUE(waitListening(server, port));
  // A transfer to a peer that does not read holds that connection past its head.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A 4096-byte receive buffer keeps the peer's window small, so the 8 MiB transfer soon stops on
  // a full socket.
  int small = 4096;
  ::setsockopt(holder, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sendRaw(holder, "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n");
  pollfd p{holder, POLLIN, 0};
  // Waits for the first bytes of the answer, so the transfer is under way before the other clients
  // connect.
  ASSERT_GT(::poll(&p, 1, kStartDeadlineMs), 0);
  // Whole requests behind it wait in the backlog: nothing in its head can make room.
  std::vector<int> waiting;
  for (int i = 0; i < 10; ++i) {
    int s = connectLoopback(port, 2000);
    ASSERT_GE(s, 0);
    sendRaw(s, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n");
    waiting.push_back(s);
  }
  std::this_thread::sleep_for(500ms);
  long before = cpuTicks(server.pid());
  std::this_thread::sleep_for(1000ms);
  // After half a second to settle, one second of CPU time is measured. Fewer than 30 ticks means
  // the server waits at the descriptor limit rather than retrying in a loop.
  long used = cpuTicks(server.pid()) - before;
  EXPECT_LT(used, 30) << "ticks in one second at the limit";  // a spinning thread takes ~100
  EXPECT_TRUE(server.running());
  pollfd first{waiting.front(), POLLIN, 0};
  EXPECT_EQ(::poll(&first, 1, 0), 0);  // not served yet
  // The transfer ends; the waiting requests are served, none refused or cut short. The
  // deadlines only stop a hang: each read ends when the server closes.
  std::string all = recvAll(holder, 600000);
  ::close(holder);
  EXPECT_EQ(all.substr(0, 15), "HTTP/1.1 200 OK");
  // Everything after the blank line is the body, which must be exactly bigSize bytes.
  EXPECT_EQ(all.size() - (all.find("\r\n\r\n") + 4), bigSize);
  int answered = 0;
  for (int s : waiting) {
    std::string r = recvAll(s, 120000);
    // Each answer must end with the whole 1000-byte file.
    if (r.substr(0, 15) == "HTTP/1.1 200 OK" && r.substr(r.size() - 1000) == pattern(1000)) ++answered;
    ::close(s);
  }
  EXPECT_EQ(answered, 10);
  // After the burst the server still answers, and it must end with 0 on SIGTERM.
  EXPECT_EQ(roundTrip(port, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(20000), 0);
}

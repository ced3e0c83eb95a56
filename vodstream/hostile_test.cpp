// Misbehaving peers against the real program: trickled and oversized heads, one peer
// holding many connections, many peers filling the head room, a peer that stops reading, a stop while a client trickles,
// floods of refused targets in the log, and devices and FIFOs inside the Movie folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>

#include "vodstream/test_support.h"
#include "vodstream/run_log.h"

using namespace vodtest;

namespace {

const std::string kFileRequest = "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\n\r\n";
const std::string k404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";

std::string statusOf(const std::string& r) { return r.substr(0, r.find("\r\n")); }

// The program started in a run directory of its own, drive L's Movie folder holding m.avi.
struct Served {
  // nofile: the program's descriptor limit (0: as the test runs).
  explicit Served(const std::vector<std::string>& env = {}, int nofile = 0) : prog(dir.path()) {
    movie = dir.path() / "drives" / "L" / "Movie";
    fs::create_directories(movie);
    writeFile(movie / "m.avi", pattern(1000));
    if (nofile > 0) {
      std::vector<std::string> all = env;
      all.push_back("VODSTREAM_PORT=" + std::to_string(port));
      all.push_back("XDG_RUNTIME_DIR=" + (dir.path() / "tmp").string());
      server = std::make_unique<Process>("/usr/bin/env",
                                         std::vector<std::string>{"prlimit", "--nofile=" + std::to_string(nofile),
                                                                  prog.exe().string()},
                                         all);
    } else {
      server = prog.start(port, env);
    }
    server->log = prog.log();
    ready = waitListening(*server, port);
    if (!ready) return;
    std::string how;
    const std::string first = statusOf(roundTripFrom("127.0.0.1", port, kFileRequest, 10000, &how));
    if (first != "HTTP/1.1 200 OK")
      ready = ::testing::AssertionFailure() << "the first request was answered \"" << first << "\" (" << how << ")";
  }
  ~Served() {
    if (server->running()) {
      server->signal(SIGTERM);
      server->wait(20000);
    }
  }
  pid_t pid() const { return server->pid(); }
  // A sparse movie of 256 MiB, more than any socket buffer holds.
  void bigMovie() const {
    fs::path big = movie / "big.mkv";
    { std::ofstream(big.string()); }
    fs::resize_file(big, 256u << 20);
  }
  // A client with a small receive buffer that asks for the big movie from `from` and
  // reads its first bytes (the transfer runs); -1 when none came within a generous deadline.
  int bigReader(const char* from) const {
    int s = connectFrom(from, port);
    int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendRaw(s, "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n");
    char buf[1000];
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, kStartDeadlineMs) <= 0 || ::recv(s, buf, sizeof buf, 0) <= 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  // The program's descriptors once no exchange holds any.
  int idleDescriptors() const {
    int n = descriptorsOf(pid());
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(50ms);
      int again = descriptorsOf(pid());
      if (again == n) return n;
      n = again;
    }
    return n;
  }

  TempDir dir;
  ProgramCopy prog;
  fs::path movie;
  ReservedPort port;
  std::unique_ptr<Process> server;
  ::testing::AssertionResult ready = ::testing::AssertionFailure();
};

}  // namespace

TEST(Hostile, ATrickledHeadIsClosedAtItsDeadlineWhileOthersAreServed) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  int s = connectLoopback(srv.port);
  ASSERT_GE(s, 0);
  sendRaw(s, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\nX-Slow: ");
  const int64_t start = nowMs();
  std::string got;
  bool closed = false;
  int served = 0, asked = 0;
  // A byte every two seconds: each wait is short, the head never ends.
  while (!closed && nowMs() - start < 60000) {
    sendRaw(s, "x");
    ++asked;
    if (statusOf(roundTripFrom("127.0.0.2", srv.port, kFileRequest)) == "HTTP/1.1 200 OK") ++served;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 2000) > 0) {
      char buf[4096];
      ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0)
        closed = true;
      else
        got.append(buf, static_cast<size_t>(n));
    }
  }
  const int64_t took = nowMs() - start;
  ::close(s);
  EXPECT_TRUE(closed) << "still open after " << took << " ms";
  EXPECT_EQ(got, "");
  EXPECT_GE(took, 25000);  // the head had its 30 s
  EXPECT_EQ(served, asked);
}

TEST(Hostile, OnePeerHoldsAtMostItsCapOfConnections) {
  struct Case {
    const char* env;
    int cap;  // 0: none
  };
  for (Case c : {Case{nullptr, 64}, Case{"VODSTREAM_PEER_LIMIT=3", 3}, Case{"VODSTREAM_PEER_LIMIT=0", 0}}) {
    SCOPED_TRACE(c.env ? c.env : "no VODSTREAM_PEER_LIMIT");
    Served srv(c.env ? std::vector<std::string>{c.env} : std::vector<std::string>{});
    ASSERT_TRUE(srv.ready);
    const int base = srv.idleDescriptors();
    const int hold = c.cap ? c.cap : 100;
    std::vector<int> held;
    for (int i = 0; i < hold; ++i) {
      int s = connectLoopback(srv.port);
      ASSERT_GE(s, 0);
      sendRaw(s, "GET / HTTP/1.1\r\n");  // half a head: the exchange waits for the rest
      held.push_back(s);
    }
    ASSERT_TRUE(waitUntil([&] { return descriptorsOf(srv.pid()) >= base + hold; }, 20000))
        << descriptorsOf(srv.pid()) - base;
    std::string over = roundTripFrom("127.0.0.1", srv.port, kFileRequest);
    if (c.cap)
      EXPECT_EQ(over, "");  // closed at once, without an answer
    else
      EXPECT_EQ(statusOf(over), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOf(roundTripFrom("127.0.0.2", srv.port, kFileRequest)), "HTTP/1.1 200 OK");  // another peer
    // One held connection ends: its peer has room again.
    ::close(held.back());
    held.pop_back();
    ASSERT_TRUE(waitUntil([&] { return descriptorsOf(srv.pid()) < base + hold; }, 10000));
    EXPECT_EQ(statusOf(roundTripFrom("127.0.0.1", srv.port, kFileRequest)), "HTTP/1.1 200 OK");
    for (int s : held) ::close(s);
  }
}

namespace {

// Open (no event yet) rather than closed by the server.
bool stillOpen(int s) {
  pollfd p{s, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace

TEST(Hostile, ANewConnectionTakesThePlaceOfTheOneLongestInItsHead) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int nofile;
    int room;  // known room; 0: what the descriptor limit leaves
  };
  for (const Case& c : {Case{"a head room of 6", {"VODSTREAM_HEAD_ROOM=6"}, 0, 6},
                        Case{"the descriptor limit", {}, 48, 0}}) {
    SCOPED_TRACE(c.name);
    Served srv(c.env, c.nofile);
    ASSERT_TRUE(srv.ready);
    // Tricklers from many addresses, each with the start of a head, oldest first.
    const int count = 16;
    std::vector<int> heads;
    for (int i = 0; i < count; ++i) {
      const std::string from = "127.0.1." + std::to_string(i + 1);
      int s = connectFrom(from.c_str(), srv.port);
      ASSERT_GE(s, 0);
      sendRaw(s, "GET /?progid=L:/Movie/m.avi HTTP/1.1\r\nX-Slow: ");
      heads.push_back(s);
    }
    // The oldest go, the newest stay; with a known room exactly those beyond it go.
    EXPECT_TRUE(peerClosed(heads.front(), 10000));
    const int gone = c.room ? count - c.room : 1;
    for (int i = 1; i < gone; ++i) EXPECT_TRUE(peerClosed(heads[i], 10000)) << i;
    // A good request from another address is answered whole, and one more head goes.
    std::string r = roundTripFrom("127.0.0.2", srv.port, kFileRequest);
    EXPECT_EQ(statusOf(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(r.substr(r.size() - 1000), pattern(1000));
    if (c.room) {
      EXPECT_TRUE(peerClosed(heads[gone], 10000));
      for (int i = gone + 1; i < count; ++i) EXPECT_TRUE(stillOpen(heads[i])) << i;
      // Workers: the room and as many being shut down at most, the listen thread, the main one.
      EXPECT_LE(threadCount(srv.pid()), 2 * c.room + 4);
    }
    EXPECT_TRUE(stillOpen(heads.back()));
    // A completed head is served as before, however long it took.
    sendRaw(heads.back(), "x\r\n\r\n");
    r = recvAll(heads.back(), 10000);
    EXPECT_EQ(statusOf(r), "HTTP/1.1 200 OK");
    for (int s : heads) ::close(s);
  }
}

TEST(Hostile, AHeadOfMoreThan32KiBIsClosedWithoutAnAnswer) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  // The request line, 15 header lines of 2048 characters, one of `last`, the empty line.
  auto head = [](size_t last) {
    std::string h = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 15; ++i) {
      std::string name = "X-" + std::to_string(i) + ": ";
      h += name + std::string(2048 - name.size(), 'v') + "\r\n";
    }
    return h + "Y: " + std::string(last - 3, 'w') + "\r\n\r\n";
  };
  ASSERT_EQ(head(1998).size(), 32768u);
  EXPECT_EQ(statusOf(roundTripFrom("127.0.0.1", srv.port, head(1998))), "HTTP/1.1 200 OK");
  EXPECT_EQ(roundTripFrom("127.0.0.1", srv.port, head(1999)), "");
  EXPECT_EQ(statusOf(roundTripFrom("127.0.0.1", srv.port, kFileRequest)), "HTTP/1.1 200 OK");
}

TEST(Hostile, RefusedTargetsAreLoggedShortAndAnUnwritableLogStopsNoAnswer) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  const std::string target = "/?progid=" + std::string(2000, 'a') + ".avi";
  const std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(roundTripFrom("127.0.0.1", srv.port, request), k404);
  const std::string line = target.substr(0, 256) + "..." + vodstream::gbk("    取得电影ID出错！非法访问！  ");
  std::string log = readFile(srv.prog.log());
  EXPECT_EQ(log.substr(0, line.size()), line);
  EXPECT_LT(log.size(), line.size() + 40) << log.size();  // the stamp and CR LF

  // A log that cannot be written: the answer comes all the same.
  fs::remove(srv.prog.log());
  fs::create_directory(srv.prog.log());
  EXPECT_EQ(roundTripFrom("127.0.0.1", srv.port, request), k404);
  EXPECT_EQ(statusOf(roundTripFrom("127.0.0.1", srv.port, kFileRequest)), "HTTP/1.1 200 OK");
}

TEST(Hostile, SigtermEndsTheProgramWhileAClientTrickles) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  int s = connectLoopback(srv.port);
  ASSERT_GE(s, 0);
  sendRaw(s, "GET / HTTP/1.1\r\nX-Slow: ");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      sendRaw(s, "x");
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(1s);
  const int64_t signalled = nowMs();
  srv.server->signal(SIGTERM);
  // New clients are refused at once, while the running exchange may still go on.
  EXPECT_TRUE(waitUntil(
      [&] {
        int c = connectLoopback(srv.port, 0);
        if (c >= 0) ::close(c);
        return c < 0;
      },
      3000));
  int rc = srv.server->wait(10000);
  const int64_t took = nowMs() - signalled;
  stop = true;
  trickle.join();
  ::close(s);
  EXPECT_EQ(rc, 0) << "after " << took << " ms";
  EXPECT_GE(took, 1500);  // the exchange had its time to finish
}

TEST(Hostile, SigtermEndsTheProgramWithinSixSecondsWhateverItsClientsDo) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  srv.bigMovie();
  const int base = srv.idleDescriptors();
  // 60 tricklers, a byte a second each.
  std::vector<int> tricklers;
  for (int i = 0; i < 60; ++i) {
    int s = connectFrom("127.0.0.1", srv.port);
    ASSERT_GE(s, 0);
    sendRaw(s, "GET / HTTP/1.1\r\nX-Slow: ");
    tricklers.push_back(s);
  }
  // A reader that stopped reading, and one that reads 4 KiB every 50 ms.
  int stopped = srv.bigReader("127.0.0.2");
  int slow = srv.bigReader("127.0.0.3");
  ASSERT_GE(stopped, 0);
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  std::thread clients([&] {
    for (int tick = 0; !stop; ++tick) {
      char buf[4096];
      ::recv(slow, buf, sizeof buf, MSG_DONTWAIT);
      if (tick % 20 == 0)
        for (int s : tricklers) ::send(s, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(50ms);
    }
  });
  // Every one of them holds the server: 60 sockets, and a socket and a file for each reader.
  EXPECT_TRUE(waitUntil([&] { return descriptorsOf(srv.pid()) >= base + 64; }, 20000)) << descriptorsOf(srv.pid());
  const int64_t signalled = nowMs();
  srv.server->signal(SIGTERM);
  int rc = srv.server->wait(20000);
  const int64_t took = nowMs() - signalled;
  stop = true;
  clients.join();
  for (int s : tricklers) ::close(s);
  ::close(stopped);
  ::close(slow);
  EXPECT_EQ(rc, 0);
  // Within the 6 s a service manager allows, with room to spare on a busy machine; the
  // former 5 s grace alone came to more than 5 s.
  EXPECT_LT(took, 5000);
}

TEST(Hostile, APeerThatStopsReadingFreesItsWorkerAfterTheSendDeadline) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  srv.bigMovie();
  const int base = srv.idleDescriptors();
  int s = srv.bigReader("127.0.0.1");  // from now on nothing is read
  ASSERT_GE(s, 0);
  const int64_t start = nowMs();
  ASSERT_TRUE(waitUntil([&] { return descriptorsOf(srv.pid()) >= base + 2; }, 10000));  // socket and file
  bool freed = waitUntil([&] { return descriptorsOf(srv.pid()) <= base; }, 70000);
  const int64_t took = nowMs() - start;
  ::close(s);
  EXPECT_TRUE(freed) << "still held after " << took << " ms";
  EXPECT_GE(took, 20000);  // the peer had its 30 s
}

TEST(Hostile, DevicesAndFifosInsideMovieAreRefusedWithoutBeingOpened) {
  Served srv;
  ASSERT_TRUE(srv.ready);
  std::vector<std::string> names{"pipe.avi"};
  ASSERT_EQ(::mkfifo((srv.movie / "pipe.avi").c_str(), 0644), 0);
  if (::mknod((srv.movie / "null.avi").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) names.push_back("null.avi");
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& n : names) ASSERT_GE(::inotify_add_watch(watch, (srv.movie / n).c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int count = 0;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(watch, buf, sizeof buf)) > 0)
      for (char* at = buf; at < buf + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++count;
    return count;
  };
  // Older kernels report looking at a name (O_PATH) as an open too; then it cannot be told.
  for (const std::string& n : names) ::close(::open((srv.movie / n).c_str(), O_PATH | O_CLOEXEC));
  const bool canTell = opens() == 0;

  for (const std::string& n : names)
    EXPECT_EQ(roundTripFrom("127.0.0.1", srv.port, "GET /?progid=L:/Movie/" + n + " HTTP/1.1\r\n\r\n"), k404) << n;
  if (canTell)
    EXPECT_EQ(opens(), 0);
  else
    std::cout << "this kernel reports O_PATH looks as opens; not checked\n";
  if (names.size() < 2) std::cout << "no device node could be made here; only the FIFO was tried\n";
  EXPECT_EQ(statusOf(roundTripFrom("127.0.0.1", srv.port, kFileRequest)), "HTTP/1.1 200 OK");
  ::close(watch);
}

TEST(Hostile, ReadersThatStopReadingCannotHoldAGoodClientOut) {
  // So few descriptors that a handful of transfers fill the server.
  Served srv({}, 48);
  ASSERT_TRUE(srv.ready);
  srv.bigMovie();
  // Readers from addresses of their own ask for the big movie with a small window and
  // never read, however long; the first of them get their transfer going.
  std::vector<int> readers;
  for (int i = 0; i < 6; ++i) {
    const std::string from = "127.0.3." + std::to_string(i + 1);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(srv.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sendRaw(s, "GET /?progid=L:/Movie/big.mkv HTTP/1.1\r\n\r\n");
    readers.push_back(s);
  }
  pollfd first{readers.front(), POLLIN, 0};
  ASSERT_GT(::poll(&first, 1, kStartDeadlineMs), 0);
  // A good client is answered whole, long before a stalled sender's 30 s send deadline:
  // the sender without progress for the longest makes room.
  const int64_t start = nowMs();
  const std::string r = roundTripFrom("127.0.0.2", srv.port, kFileRequest, 25000);
  const int64_t took = nowMs() - start;
  EXPECT_EQ(statusOf(r), "HTTP/1.1 200 OK");
  EXPECT_TRUE(r.size() > 1000 && r.compare(r.size() - 1000, 1000, pattern(1000)) == 0) << r.size();
  EXPECT_LT(took, 20000);
  EXPECT_TRUE(peerClosed(readers.front(), 20000));  // the oldest reader went
  for (int s : readers) ::close(s);
}

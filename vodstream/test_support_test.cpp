// The waits of the program tests say why they gave up.
#include <gtest/gtest.h>

#include "vodstream/test_support.h"

using namespace vodtest;

namespace {

// A passing result gives an empty text, so the finds below fail instead of matching a message no
// one wrote.
std::string messageOf(const ::testing::AssertionResult& r) { return r ? "" : r.message(); }

}  // namespace

TEST(TestSupport, AWaitForListeningNamesWhetherTheProgramRunsAndWhatItLogged) {
  TempDir dir;
  ProgramCopy prog(dir.path());
  // Bound without SO_REUSEADDR: the program cannot have the port and waits, listening nowhere.
  int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address has port 0, so bind takes a free loopback port; getsockname reads back
  // which one.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const uint16_t port = ntohs(a.sin_port);
  auto first = prog.start(port);
  // The log file existing first means the short wait below can expect the program's logged text.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(prog.log()); }, kStartDeadlineMs));
  // Only 200 ms: the first copy is expected to keep running, and the message must say so and quote
  // its log.
  const std::string stillRuns = messageOf(waitListening(*first, port, 200));
  EXPECT_NE(stillRuns.find("still runs but does not listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << stillRuns;
  EXPECT_NE(stillRuns.find("运行错误，端口占用或连接不上数据库"), std::string::npos) << stillRuns;

  // This copy should fail to claim the single-instance guard, log the duplicate-run line and end
  // with status 0.
  auto second = prog.start(port);  // the first holds the guard
  const std::string ended = messageOf(waitListening(*second, port));
  EXPECT_NE(ended.find("ended (status 0) before it listened"), std::string::npos) << ended;
  EXPECT_NE(ended.find("重复运行本程序"), std::string::npos) << ended;
  ::close(held);
}

TEST(TestSupport, AReadSaysHowItEnded) {
  ReservedPort port;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  struct Case {
    const char* name;
    bool reset;
    // reset closes with an RST and closed closes with a FIN after sending "abc"; silent sends
    // nothing, so the 300 ms read times out.
    bool answer;  // else the peer stays silent
    std::string how;
  };
  for (const Case& c : {Case{"reset", true, true, "connection reset after 3 bytes"},
                        Case{"closed", false, true, "closed after 3 bytes"},
                        Case{"silent", false, false, "no more within 300 ms after 0 bytes"}}) {
    SCOPED_TRACE(c.name);
    const int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    // Accepted before any send, so peer is the other end of s.
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    if (c.answer) {
      sendRaw(peer, "abc");
      std::this_thread::sleep_for(50ms);  // the bytes arrive before the end
      if (c.reset) {
        // Zero linger makes close discard and send an RST instead of a FIN.
        linger l{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(peer);
    }
    std::string how;
    const std::string got = recvAll(s, 300, &how);
    EXPECT_EQ(how, c.how);
    EXPECT_EQ(got, c.answer ? "abc" : "");
    ::close(s);
    // The silent peer is closed only after the read, so the read saw no end and had to time out.
    if (!c.answer) ::close(peer);
  }
  ::close(listener);
  std::string how;
  // With the listener closed the connect is refused, and roundTrip returns its no-connection text
  // with the errno message in how.
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n", 300, &how), "<no connection>");
  EXPECT_EQ(how, "no connection to port " + std::to_string(port) + ": Connection refused");
}

/*
 * Tests the socket handlers, the cached TCP stream and the socket entity helpers over real
 * loopback connections. Pair gives each test a connected plain client socket and a server-side
 * connection handler. EntityScope swaps the process-wide socket entity for the length of a scope,
 * so that RecordingEntity can log the size of each send while the bytes still reach the peer.
 * messageOf turns a thrown exception into its text, so tests can compare exact messages. The tests
 * check how long waits take, which exception types and messages come back, the ReadLn line rules,
 * write block sizes, file-range sends and send failures.
 */
#include "vodstream/zqsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "vodstream/test_support.h"

using namespace vodstream;
using namespace vodtest;

namespace {

// A connected pair over loopback: `client` is a plain socket, `server` a connection handler.
struct Pair {
  // Only one connection is needed, so the listener is closed right after the accept. The accepted
  // socket then belongs to the server handler.
  Pair() {
    uint16_t port = 0;
    int l = listenLoopback(port);
    client = connectLoopback(port);
    int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(l);
    server.SetHandle(s);
    setNoDelay(client);
  }
  ~Pair() {
    if (client >= 0) ::close(client);
  }
  // Setting client to -1 stops the destructor from closing the descriptor a second time.
  void closeClient() {
    ::close(client);
    client = -1;
  }
  int client = -1;
  TZqTCPServerConnection server;
};

// Records the size of every send; the bytes still go out.
class RecordingEntity : public TSocketEntityV1 {
 public:
  // Records the length under the lock, then hands off to the base class so the peer still gets the
  // bytes. The members are mutable because SendAll is const.
  bool SendAll(TSocket Socket, const void* Buffer, int Length) const override {
    {
      std::lock_guard<std::mutex> g(lock);
      sends.push_back(Length);
    }
    return TSocketEntityV1::SendAll(Socket, Buffer, Length);
  }
  std::vector<int> taken() const {
    std::lock_guard<std::mutex> g(lock);
    return sends;
  }
  mutable std::mutex lock;
  mutable std::vector<int> sends;
};

// Restores the previous entity in its destructor, so a test that ends with an exception still
// leaves the global entity as it found it.
struct EntityScope {
  explicit EntityScope(const TZqSocketEntity* e) : previous(ReplaceSocketEntity(e)) {}
  ~EntityScope() { ReplaceSocketEntity(previous); }
  const TZqSocketEntity* previous;
};

// Returns the what() text of a thrown std::exception. If nothing is thrown, it returns a fixed
// marker, so EXPECT_EQ shows a readable mismatch.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace

// Select(330) must wait at least about 320 ms, which allows 10 ms of timer slack. The 3000 ms
// upper bound leaves room for a loaded machine.
TEST(SocketHandler, SelectOnAnIdleListenerTimesOutAfterItsWait) {
  TListenHandler l;
  l.CreateHandle();
  l.Bind("127.0.0.1", 0);
  l.Listen();
  int64_t start = nowMs();
  EXPECT_THROW(l.Select(330), EZqSocketSelectTimeout);
  int64_t took = nowMs() - start;
  EXPECT_GE(took, 320);
  EXPECT_LT(took, 3000);
  // The quiet family: loops take it as the end of data.
  try {
    // Catching by vcl::EAbort checks that the timeout exception belongs to that family.
    l.Select(10);
  } catch (const vcl::EAbort& e) {
    EXPECT_STREQ(e.what(), "Select时等待超时");
  }
}

TEST(SocketHandler, RecvOnAClosedPeerRaisesTheClosedException) {
  Pair p;
  p.closeClient();
  char buf[16];
  try {
    // A peer that has closed must raise EZqSocketClosed instead of returning zero bytes.
    p.server.Recv(buf, sizeof buf, 2000);
    FAIL() << "no exception";
  } catch (const EZqSocketClosed& e) {
    EXPECT_STREQ(e.what(), "Recv时对方关闭连接");
  }
}

// A second listener holds the port, so Bind fails with EADDRINUSE. The message is "[Bind]"
// followed by the system text for that code.
TEST(SocketHandler, FailuresNameTheOperationAndTheSystemText) {
  uint16_t port = 0;
  int held = listenLoopback(port);
  TListenHandler l;
  l.CreateHandle();
  try {
    l.Bind("127.0.0.1", port);
    FAIL() << "bind succeeded on a held port";
  } catch (const EZqSocketEntity& e) {
    EXPECT_EQ(e.ErrorCode, EADDRINUSE);
    EXPECT_EQ(std::string(e.what()), "[Bind]" + vcl::SysErrorMessage(EADDRINUSE));
  }
  ::close(held);
}

// With no registered entity, creating any handler throws EZqSocketNormal carrying this message.
TEST(SocketHandler, NoRegisteredEntityRefusesToCreateAHandler) {
  EntityScope none(nullptr);
  EXPECT_EQ(messageOf([] { TZqTCPIOHandler h; }), "Create时Socket实体未初始化");
  EXPECT_THROW(TZqTCPIOHandler{}, EZqSocketNormal);
}

// RecvBuffer keeps collecting until its 1000 ms timeout runs out, even after the first 30 bytes
// arrive. So n is 30 + 20 = 50, and took is at least 900 ms.
TEST(SocketHandler, RecvBufferReturnsWhatArrivedWithinItsTimeout) {
  Pair p;
  sendRaw(p.client, std::string(30, 'a'));
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    sendRaw(p.client, std::string(20, 'b'));
  });
  char buf[200];
  int64_t start = nowMs();
  int n = p.server.RecvBuffer(buf, sizeof buf, 1000);
  int64_t took = nowMs() - start;
  later.join();
  EXPECT_EQ(n, 50);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 4000);
}

TEST(TcpStream, RefusesWithoutHandlerOrSocketAndHasNoSizeOrPosition) {
  TZqTCPCacheStream none(nullptr);
  char c;
  EXPECT_EQ(messageOf([&] { none.Read(&c, 1); }), "处理器不存在");
  TZqTCPIOHandler unopened;
  TZqTCPCacheStream closed(&unopened);
  EXPECT_EQ(messageOf([&] { closed.FillReadBuffer(); }), "处理器未初始化");
  EXPECT_EQ(messageOf([&] { closed.GetSize(); }), "不能确定大小");
  EXPECT_EQ(messageOf([&] { closed.SetSize(10); }), "不允许改变大小");
  EXPECT_EQ(messageOf([&] { closed.Seek(0, vcl::TSeekOrigin::soBeginning); }), "不支持任何定位操作");
}

// After the peer closes, Read returns the 40 bytes that arrived, not the 100 bytes it asked for.
TEST(TcpStream, ReadReturnsTheBytesThatCameBeforeTheClose) {
  Pair p;
  sendRaw(p.client, pattern(40));
  p.closeClient();
  TZqTCPCacheStream s(&p.server);
  char buf[100];
  EXPECT_EQ(s.Read(buf, 100), 40);
  EXPECT_EQ(std::string(buf, 40), pattern(40));
}

// ---- ReadLn

struct ReadLnCase {
  const char* name;
  std::vector<std::string> chunks;  // sent with a pause between them
  // When set, the sender shuts down its write side after the last chunk, so the server sees end of
  // data.
  bool closeAfter;
  int maxLen;
  std::vector<std::string> lines;  // expected lines, in order
  const char* error;               // then this failure (empty: none)
};

class ReadLnTable : public ::testing::TestWithParam<ReadLnCase> {};

// The loop makes one call per expected line, plus one more when an error is expected. That extra
// call is the one that must fail.
TEST_P(ReadLnTable, ReadsLinesByItsRules) {
  const ReadLnCase& c = GetParam();
  Pair p;
  std::thread sender([&] {
    for (const auto& chunk : c.chunks) {
      sendRaw(p.client, chunk);
      // The pause makes each chunk arrive in a separate receive, which the split-terminator cases
      // depend on.
      std::this_thread::sleep_for(15ms);
    }
    // SHUT_WR ends the data but leaves the descriptor open, so Pair's destructor still owns the
    // close.
    if (c.closeAfter) ::shutdown(p.client, SHUT_WR);
  });
  TZqTCPCacheStream s(&p.server);
  s.Timeout = 3000;
  std::vector<std::string> got;
  std::string error;
  try {
    for (size_t i = 0; i < c.lines.size() + (*c.error ? 1 : 0); ++i) got.push_back(s.ReadLn("\r\n", c.maxLen));
  } catch (const vcl::Exception& e) {
    error = e.what();
  }
  sender.join();
  EXPECT_EQ(got, c.lines);
  EXPECT_EQ(error, c.error);
}

// Splits a string into one-character chunks for the one-byte-per-receive case.
std::vector<std::string> bytewise(const std::string& s) {
  std::vector<std::string> v;
  for (char ch : s) v.emplace_back(1, ch);
  return v;
}

// With maxLen 2048, a 2048-byte line is accepted and a 2049-byte line fails. A lone LF stays
// inside the line. A maxLen of 0 yields an empty line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLnTable,
    ::testing::Values(
        ReadLnCase{"LongestLine", {std::string(2048, 'x') + "\r\n"}, false, 2048, {std::string(2048, 'x')}, ""},
        ReadLnCase{"OneTooLong", {std::string(2049, 'x') + "\r\n"}, false, 2048, {}, "在达到最大长度时未接收到结束符"},
        ReadLnCase{"OneBytePerReceive", bytewise("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), false, 2048,
                   {"GET / HTTP/1.1", "Host: a", ""}, ""},
        ReadLnCase{"TerminatorSplitAcrossReceives", {"abc\r", "\ndef\r\n"}, false, 2048, {"abc", "def"}, ""},
        ReadLnCase{"TwoLinesInOneReceive", {"first\r\nsecond\r\nthi", "rd\r\n"}, false, 2048,
                   {"first", "second", "third"}, ""},
        ReadLnCase{"PartialLineThenClose", {"GET / HT"}, true, 2048, {}, "等待结束符时遇到读取超时或连接关闭"},
        ReadLnCase{"LoneLfIsNoTerminator", {"a\nb\r\n"}, false, 2048, {"a\nb"}, ""},
        ReadLnCase{"LongLineOverManyReceives", {std::string(3000, 'y'), std::string(3000, 'y') + "\r\n"}, false,
                   8000, {std::string(6000, 'y')}, ""},
        ReadLnCase{"NoMaxLenReadsNothing", {"abc\r\n"}, false, 0, {""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcpStream, ReadLnTimesOutOnASilentPeer) {
  Pair p;
  sendRaw(p.client, "GET /");
  TZqTCPCacheStream s(&p.server);
  s.Timeout = 300;
  int64_t start = nowMs();
  EXPECT_EQ(messageOf([&] { s.ReadLn("\r\n", 2048); }), "等待结束符时遇到读取超时或连接关闭");
  int64_t took = nowMs() - start;
  EXPECT_GE(took, 280);
  EXPECT_LT(took, 3000);
}

// A byte arrives every 50 ms, so the 5000 ms per-wait Timeout never expires. Only the 500 ms
// Deadline can end the read.
TEST(TcpStream, ReadLnStopsAtTheStreamDeadlineHoweverTheBytesTrickle) {
  Pair p;
  TZqTCPCacheStream s(&p.server);
  s.Timeout = 5000;  // no single wait runs out
  s.Deadline = vcl::GetTickCount64() + 500;
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      sendRaw(p.client, "x");
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_EQ(messageOf([&] { s.ReadLn("\r\n", 2048); }), "等待结束符时遇到读取超时或连接关闭");
  stop = true;
  trickle.join();
}

// ReadLn consumes the terminator and keeps the rest buffered, so Read returns the 4 bytes of
// "body".
TEST(TcpStream, ReadLnLeavesTheRestForRead) {
  Pair p;
  sendRaw(p.client, "line\r\nbody");
  p.closeClient();
  TZqTCPCacheStream s(&p.server);
  EXPECT_EQ(s.ReadLn("\r\n", 2048), "line");
  char buf[10];
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "body");
}

// ---- buffered writes

struct WriteCase {
  const char* name;
  std::vector<int> writes;
  // The sizes of the sends made while writing, before the stream is released.
  std::vector<int> sendsBeforeFlush;
  // The bytes still held in OutCount, which the release sends as one final send.
  int kept;
};

class BufferedWrites : public ::testing::TestWithParam<WriteCase> {};

// Writes leave in blocks of 4096 bytes. Five writes of 1000 bytes give 5000 in total: one
// 4096-byte send, with 904 kept. A single 10000-byte write gives two sends of 4096, with 1808
// kept.
TEST_P(BufferedWrites, LeaveInBlocksAndFlushOnRelease) {
  const WriteCase& c = GetParam();
  RecordingEntity rec;
  EntityScope scope(&rec);
  Pair p;
  std::string expected;
  {
    TZqTCPCacheStream s(&p.server);
    size_t at = 0;
    for (int n : c.writes) {
      // Each part continues the pattern where the previous write ended, so the concatenation
      // equals pattern of the total length.
      std::string part = pattern(at + static_cast<size_t>(n)).substr(at);
      at += static_cast<size_t>(n);
      expected += part;
      EXPECT_EQ(s.Write(part.data(), n), n);
    }
    EXPECT_EQ(rec.taken(), c.sendsBeforeFlush);
    EXPECT_EQ(s.OutCount, c.kept);
  }  // release sends the rest
  std::vector<int> all = c.sendsBeforeFlush;
  if (c.kept) all.push_back(c.kept);
  EXPECT_EQ(rec.taken(), all);
  // Closing the server handle lets recvAll see the end of the data.
  p.server.CloseHandle();
  EXPECT_EQ(recvAll(p.client, 5000), expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BufferedWrites,
                         ::testing::Values(WriteCase{"FiveThousands", {1000, 1000, 1000, 1000, 1000}, {4096}, 904},
                                           WriteCase{"OneLargeWrite", {10000}, {4096, 4096}, 1808},
                                           WriteCase{"ExactBlock", {96, 4000}, {4096}, 0},
                                           WriteCase{"SmallOnly", {10, 20}, {}, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ranges cover the whole file, an unaligned short range, a middle range and the last byte. The
// header written first must come before the file bytes.
TEST(TcpStream, FileRangesLeaveWithTheSameBytesAsBlockWrites) {
  TempDir dir;
  std::string data = pattern(300000);
  writeFile(dir.path() / "f.bin", data);
  int fd = ::open((dir.path() / "f.bin").c_str(), O_RDONLY | O_CLOEXEC);
  struct Range {
    int64_t offset, count;
  };
  for (Range r : {Range{0, 300000}, Range{1, 4095}, Range{123457, 100000}, Range{299999, 1}}) {
    Pair p;
    {
      TZqTCPCacheStream s(&p.server);
      StreamWriteString(s, "head\r\n");
      s.WriteFile(fd, r.offset, r.count);
    }
    p.server.CloseHandle();
    EXPECT_EQ(recvAll(p.client, 5000), "head\r\n" + data.substr(static_cast<size_t>(r.offset), static_cast<size_t>(r.count)));
  }
  // A file that ends early: what there is, then the read failure.
  Pair p;
  {
    TZqTCPCacheStream s(&p.server);
    // Only 1000 bytes remain past offset 299000. Those 1000 bytes are sent, then the request for
    // 5000 fails with this message.
    EXPECT_EQ(messageOf([&] { s.WriteFile(fd, 299000, 5000); }), "读失败");
  }
  p.server.CloseHandle();
  EXPECT_EQ(recvAll(p.client, 5000), data.substr(299000));
  ::close(fd);
}

// SO_LINGER with a zero timeout makes the close send RST. The 50 ms sleep lets the reset arrive
// before writing starts.
TEST(TcpStream, ASendToAGonePeerRaisesTheSendError) {
  Pair p;
  // A reset peer: linger 0 makes the close send RST.
  linger l{1, 0};
  ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  p.closeClient();
  std::this_thread::sleep_for(50ms);
  TZqTCPCacheStream s(&p.server);
  std::string big(1 << 20, 'z');
  std::string msg = messageOf([&] {
    for (int i = 0; i < 8; ++i) s.WriteBuffer(big.data(), static_cast<int>(big.size()));
  });
  // rfind at position 0 returning 0 means the message starts with "[Send]".
  EXPECT_EQ(msg.rfind("[Send]", 0), 0u) << msg;
}

// The client never reads, so 64 MiB fills the socket buffers. Both the file path and the
// block-write path must fail once 400 ms pass without progress.
TEST(TcpStream, SendsToAPeerThatStopsReadingFailOnceTheSendTimeoutPassesWithoutProgress) {
  TempDir dir;
  fs::path big = dir.path() / "big";
  { std::ofstream(big.string()); }
  // Resizing an empty file gives a 64 MiB file of zeros without writing its contents.
  fs::resize_file(big, 64u << 20);
  int file = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const std::string block(1 << 20, 'b');
  struct Case {
    const char* name;
    std::function<void(TZqTCPCacheStream&)> send;
  };
  for (const Case& c : {Case{"sendfile", [&](TZqTCPCacheStream& s) { s.WriteFile(file, 0, 64 << 20); }},
                        Case{"send", [&](TZqTCPCacheStream& s) {
                               for (int i = 0; i < 64; ++i) s.Write(block.data(), static_cast<int>(block.size()));
                             }}}) {
    Pair p;  // the client never reads
    // As the server's accepted sockets are: not blocking, with a send time-out.
    ::fcntl(p.server.Handle, F_SETFL, ::fcntl(p.server.Handle, F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(SocketEntity()->SetSendTimeout(p.server.Handle, 400));
    TZqTCPCacheStream s(&p.server);
    int64_t start = nowMs();
    EXPECT_EQ(messageOf([&] { c.send(s); }).substr(0, 6), "[Send]") << c.name;
    int64_t took = nowMs() - start;
    // The lower bound means a full buffer alone does not fail the send. The failure has to wait
    // out the send timeout.
    EXPECT_GE(took, 380) << c.name;  // it waited for room, not gave up at the first full buffer
    EXPECT_LT(took, 10000) << c.name;
  }
  ::close(file);
}

// IPToStr prints the value's bytes from most significant to least, so 0x7F000001 gives 127.0.0.1.
TEST(SocketEntity, DottedAddressesAndByteOrder) {
  EXPECT_EQ(IPToStr(0x7F000001), "127.0.0.1");
  EXPECT_EQ(IPToStr(0), "0.0.0.0");
  EXPECT_EQ(IPToStr(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(IPToStr(0x0A00FF09), "10.0.255.9");
  EXPECT_EQ(SwapLongBytes(0x01020304), 0x04030201u);
}

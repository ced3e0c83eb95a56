#include "vodstream/zqtcpserver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "vodstream/test_support.h"

using namespace vodstream;
using namespace vodtest;

namespace {

// Handlers of a server under test: each exchange reads one line and answers it.
class Host : public vcl::TComponent {
 public:
  Host() : vcl::TComponent(nullptr) {
    Server = new TZqTCPServer(this);
    Server->OnThreadBegin = TZqTCPServerThreadEvent(this, &Host::ThreadBegin);
    Server->OnThreadEnd = TZqTCPServerThreadEvent(this, &Host::ThreadEnd);
    Server->OnDisconnect = TZqTCPServerConnectionEvent(this, &Host::Echo);
  }
  ~Host() override { DestroyComponents(); }

  void ThreadBegin(TZqTCPServer*, TZqTCPServerThread* avThread) {
    std::lock_guard<std::mutex> g(lock);
    ++begins;
    alive.insert(avThread);
  }
  void ThreadEnd(TZqTCPServer*, TZqTCPServerThread* avThread) {
    std::unique_lock<std::mutex> g(lock);
    ++ending;
    gate.notify_all();
    gate.wait(g, [&] { return !holdingEnds; });
    ++ends;
    alive.erase(avThread);
  }
  void Echo(TZqTCPServer* avSender, TZqTCPServerConnection* avConnection) {
    TZqTCPCacheStream s(avConnection);
    s.Timeout = 5000;
    std::string line = s.ReadLn("\r\n", 2048);
    {
      std::unique_lock<std::mutex> g(lock);
      ++busy;
      peak = std::max(peak, busy);
      workers.insert(avConnection->WorkThread);
      gate.notify_all();
      gate.wait(g, [&] { return !holding; });
      --busy;
    }
    if (line == "raise") throw vcl::Exception("handler failed");
    StreamWriteLine(s, "echo " + line, "\r\n");
  }
  void release() {
    std::lock_guard<std::mutex> g(lock);
    holding = false;
    gate.notify_all();
  }
  void releaseEnds() {
    std::lock_guard<std::mutex> g(lock);
    holdingEnds = false;
    gate.notify_all();
  }
  int count(int Host::*field) {
    std::lock_guard<std::mutex> g(lock);
    return this->*field;
  }

  TZqTCPServer* Server;
  std::mutex lock;
  std::condition_variable gate;
  bool holding = false;
  bool holdingEnds = false;  // a worker's end waits until released
  int begins = 0, ending = 0, ends = 0, busy = 0, peak = 0;
  std::set<TZqTCPServerThread*> alive;
  std::set<TWorkThread*> workers;
};

// Lets every held exchange and thread end however the test ends, so that a failed
// assertion fails with its own message instead of leaving the server's stop waiting.
struct ReleaseOnExit {
  Host& h;
  ~ReleaseOnExit() {
    h.release();
    h.releaseEnds();
  }
};

std::string ask(uint16_t port, const std::string& line) { return roundTrip(port, line + "\r\n", 10000); }

}  // namespace

TEST(TcpServer, PortDefaultsAndCannotChangeWhileActive) {
  Host h;
  EXPECT_EQ(h.Server->Port(), 6299);
  EXPECT_TRUE(h.Server->CycleExecute);
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.Server->SetActive(true);
  EXPECT_TRUE(h.Server->GetActive());
  try {
    h.Server->SetPort(1234);
    FAIL() << "port changed while active";
  } catch (const vcl::Exception& e) {
    EXPECT_STREQ(e.what(), "不能在激活时执行");
  }
  EXPECT_EQ(h.Server->Port(), port);
  // SetActive(true) again keeps the running listen thread; DoActivate starts a new one.
  TListenThread* first = h.Server->ListenThread.get();
  h.Server->SetActive(true);
  EXPECT_EQ(h.Server->ListenThread.get(), first);
  h.Server->DoActivate();
  EXPECT_TRUE(h.Server->GetActive());
  EXPECT_EQ(ask(port, "hello"), "echo hello\r\n");
  h.Server->SetActive(false);
  EXPECT_FALSE(h.Server->GetActive());
  EXPECT_LT(connectLoopback(port, 100), 0);
}

TEST(TcpServer, HandsConcurrentConnectionsToPooledWorkersAndRetiresIdleOnes) {
  const int n = 200;
  int fdsBefore = openDescriptors();
  int threadsBefore = settledThreadCount();
  Host h;
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.holding = true;
  ReleaseOnExit released{h};
  h.Server->SetActive(true);

  std::vector<int> clients;
  for (int i = 0; i < n; ++i) {
    int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    sendRaw(s, "c" + std::to_string(i) + "\r\n");
    clients.push_back(s);
  }
  // Every connection is served at the same time, each on its own worker.
  ASSERT_TRUE(waitUntil([&] { return h.count(&Host::busy) == n; }, 20000)) << h.count(&Host::busy);
  EXPECT_EQ(h.Server->ConnectionCount.load(), n);
  EXPECT_EQ(h.count(&Host::begins), n);
  h.release();
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(recvAll(clients[static_cast<size_t>(i)], 10000), "echo c" + std::to_string(i) + "\r\n");
    ::close(clients[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(waitUntil([&] { return h.Server->ConnectionCount.load() == 0; }, 5000));

  // Connections that keep arriving are served by the idle workers, without new threads
  // (a new one only after a quiet moment has retired some).
  int endsBefore = h.count(&Host::ends);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(port, "again"), "echo again\r\n");
  // (Retired workers end on a thread of their own, so their ends may come a moment later.)
  if (h.count(&Host::begins) > n) {
    EXPECT_TRUE(waitUntil([&] { return h.count(&Host::ends) > endsBefore; }, 10000));
  }
  // A quiet 330 ms ends every idle worker.
  EXPECT_TRUE(waitUntil([&] { return h.count(&Host::ends) == h.count(&Host::begins); }, 10000))
      << h.count(&Host::ends);
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore + 1; }, 10000))  // the listen thread remains
      << threadCount();
  // The next connection starts a new worker.
  int begins = h.count(&Host::begins);
  EXPECT_EQ(ask(port, "new"), "echo new\r\n");
  EXPECT_EQ(h.count(&Host::begins), begins + 1);
  h.Server->SetActive(false);
  EXPECT_EQ(h.count(&Host::ends), begins + 1);
  EXPECT_TRUE(threadCountSettlesAt(threadsBefore)) << threadCount() << " vs " << threadsBefore;
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

TEST(TcpServer, RetiringIdleWorkersNeverHoldsUpTheNextConnection) {
  Host h;
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.holding = true;
  h.holdingEnds = true;  // retired workers take as long to end as the test likes
  ReleaseOnExit released{h};
  h.Server->SetActive(true);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    int s = connectLoopback(port);
    ASSERT_GE(s, 0);
    sendRaw(s, "c\r\n");
    clients.push_back(s);
  }
  ASSERT_TRUE(waitUntil([&] { return h.count(&Host::busy) == 3; }, 10000));
  h.release();
  for (int s : clients) {
    EXPECT_EQ(recvAll(s, 10000), "echo c\r\n");
    ::close(s);
  }
  // After a quiet moment the idle workers are retired, and their ends hang.
  ASSERT_TRUE(waitUntil([&] { return h.count(&Host::ending) >= 1; }, 10000));
  EXPECT_EQ(ask(port, "meanwhile"), "echo meanwhile\r\n");
  h.releaseEnds();
}

TEST(TcpServer, AFailingHandlerStillClosesTheConnectionAndTheWorkerGoesOn) {
  Host h;
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.Server->SetActive(true);
  EXPECT_EQ(ask(port, "raise"), "");  // closed without an answer
  // The socket closes just before the worker turns idle; wait for that.
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> g(h.lock);
        return h.workers.size() == 1 && (*h.workers.begin())->Idle.load();
      },
      5000));
  EXPECT_EQ(ask(port, "next"), "echo next\r\n");
  // The same worker served both, unless it went idle and was retired in between (a slow
  // machine): a worker that died of the failure would never have ended its body.
  EXPECT_TRUE(h.count(&Host::begins) == 1 || h.count(&Host::ends) >= 1);
  EXPECT_TRUE(waitUntil([&] { return h.Server->ConnectionCount.load() == 0; }, 5000));
}

TEST(TcpServer, DeactivatingShutsDownAnExchangeThatOutlastsTheGrace) {
  // A handler that waits for a peer which never sends.
  class Waiter : public vcl::TComponent {
   public:
    Waiter() : vcl::TComponent(nullptr) {
      Server = new TZqTCPServer(this);
      Server->OnDisconnect = TZqTCPServerConnectionEvent(this, &Waiter::Wait);
    }
    ~Waiter() override { DestroyComponents(); }
    void Wait(TZqTCPServer*, TZqTCPServerConnection* c) {
      TZqTCPCacheStream s(c);
      s.Timeout = 60000;
      ++waiting;
      try {
        s.ReadLn("\r\n", 2048);
      } catch (...) {
      }
    }
    TZqTCPServer* Server;
    std::atomic<int> waiting{0};
  } h;
  h.Server->StopGrace = 300;
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.Server->SetActive(true);
  int s = connectLoopback(port);
  sendRaw(s, "half a line");
  ASSERT_TRUE(waitUntil([&] { return h.waiting.load() == 1; }, 5000));
  int64_t start = nowMs();
  h.Server->SetActive(false);
  int64_t took = nowMs() - start;
  EXPECT_GE(took, 280);     // the grace
  EXPECT_LT(took, 20000);   // not the 60 s the exchange would wait
  EXPECT_TRUE(peerClosed(s, 5000));
  ::close(s);
}

TEST(TcpServer, DeactivatingWaitsForARunningExchange) {
  Host h;
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.holding = true;
  ReleaseOnExit released{h};
  h.Server->SetActive(true);
  int s = connectLoopback(port);
  sendRaw(s, "slow\r\n");
  ASSERT_TRUE(waitUntil([&] { return h.count(&Host::busy) == 1; }, 5000));
  std::thread releaser([&] {
    std::this_thread::sleep_for(400ms);
    h.release();
  });
  int64_t start = nowMs();
  h.Server->SetActive(false);
  EXPECT_GE(nowMs() - start, 350);
  releaser.join();
  EXPECT_EQ(recvAll(s, 5000), "echo slow\r\n");
  ::close(s);
}

TEST(TcpServer, APortHeldElsewhereLeavesTheServerActiveButDeaf) {
  uint16_t port = 0;
  int held = listenLoopback(port);
  std::atomic<int> reported{0};
  vcl::TThread::SetFatalExceptionHook([&](const std::exception&) { ++reported; });
  {
    Host h;
    h.Server->SetPort(port);
    h.Server->SetActive(true);
    EXPECT_TRUE(h.Server->GetActive());
    EXPECT_TRUE(waitUntil([&] { return h.Server->ListenThread->Finished(); }, 5000));
    EXPECT_EQ(h.Server->ListenThread->FatalMessage(), "[Bind]" + vcl::SysErrorMessage(EADDRINUSE));
    EXPECT_EQ(reported.load(), 1);
    EXPECT_EQ(h.count(&Host::begins), 0);
  }
  vcl::TThread::SetFatalExceptionHook(nullptr);
  ::close(held);
}

namespace {

// OnConnect and OnExecute in play: execute runs while the socket stays open and
// CycleExecute is true.
class Cycler : public vcl::TComponent {
 public:
  Cycler() : vcl::TComponent(nullptr) {
    Server = new TZqTCPServer(this);
    Server->OnConnect = TZqTCPServerConnectionEvent(this, &Cycler::Connect);
    Server->OnExecute = TZqTCPServerConnectionEvent(this, &Cycler::Execute);
    Server->OnDisconnect = TZqTCPServerConnectionEvent(this, &Cycler::Disconnect);
  }
  ~Cycler() override { DestroyComponents(); }
  void Connect(TZqTCPServer*, TZqTCPServerConnection* c) {
    if (refuse) c->Close();
  }
  void Execute(TZqTCPServer*, TZqTCPServerConnection* c) {
    int n = ++executes;
    if (n >= 3) c->Close();
  }
  void Disconnect(TZqTCPServer*, TZqTCPServerConnection*) { ++disconnects; }
  TZqTCPServer* Server;
  bool refuse = false;
  std::atomic<int> executes{0}, disconnects{0};
};

}  // namespace

TEST(TcpServer, ExecuteCyclesWhileTheConnectionStaysOpen) {
  struct Case {
    bool cycle, refuse;
    int executes;
  };
  for (Case c : {Case{true, false, 3}, Case{false, false, 1}, Case{true, true, 0}}) {
    Cycler h;
    h.refuse = c.refuse;
    h.Server->CycleExecute = c.cycle;
    uint16_t port = freePort();
    h.Server->SetPort(port);
    h.Server->SetActive(true);
    int s = connectLoopback(port);
    EXPECT_TRUE(peerClosed(s, 5000));
    ::close(s);
    EXPECT_TRUE(waitUntil([&] { return h.disconnects.load() == 1; }, 5000));
    EXPECT_EQ(h.executes.load(), c.executes) << c.cycle << c.refuse;
  }
}

TEST(TcpServer, PeersThatMisbehaveLeaveNothingBehind) {
  int fdsBefore = openDescriptors();
  int threadsBefore = settledThreadCount();
  {
    Host h;
    uint16_t port = freePort();
    h.Server->SetPort(port);
    h.Server->SetActive(true);
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
      int s = connectLoopback(port);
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
        default:  // never sends: held open until the server is stopped
          silent.push_back(s);
      }
    }
    EXPECT_EQ(ask(port, "fine"), "echo fine\r\n");
    for (int s : silent) ::close(s);
    EXPECT_TRUE(waitUntil([&] { return h.Server->ConnectionCount.load() == 0; }, 10000));
  }
  EXPECT_TRUE(threadCountSettlesAt(threadsBefore)) << threadCount() << " vs " << threadsBefore;
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

namespace {

class TimeoutProbe : public vcl::TComponent {
 public:
  TimeoutProbe() : vcl::TComponent(nullptr) {
    Server = new TZqTCPServer(this);
    Server->OnDisconnect = TZqTCPServerConnectionEvent(this, &TimeoutProbe::Look);
  }
  ~TimeoutProbe() override { DestroyComponents(); }
  void Look(TZqTCPServer*, TZqTCPServerConnection* c) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(c->Handle, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    ms = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  }
  TZqTCPServer* Server;
  std::atomic<int> ms{-1};
};

}  // namespace

TEST(TcpServer, AcceptedConnectionsCarryTheSendTimeout) {
  for (int timeout : {0, 1500}) {
    TimeoutProbe h;
    h.Server->ConnectionSendTimeout = timeout;
    uint16_t port = freePort();
    h.Server->SetPort(port);
    h.Server->SetActive(true);
    int s = connectLoopback(port);
    EXPECT_TRUE(peerClosed(s, 5000));
    ::close(s);
    EXPECT_TRUE(waitUntil([&] { return h.ms.load() >= 0; }, 5000));
    EXPECT_EQ(h.ms.load(), timeout);
  }
}

TEST(TcpServer, DeferredAcceptHandsOverOnlyOnceTheRequestComes) {
  Host h;
  h.Server->DeferAccept = 1;
  uint16_t port = freePort();
  h.Server->SetPort(port);
  h.Server->SetActive(true);
  int s = connectLoopback(port);
  ASSERT_GE(s, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.count(&Host::begins), 0);  // connected, but nothing to serve yet
  sendRaw(s, "late\r\n");
  EXPECT_EQ(recvAll(s, 5000), "echo late\r\n");
  ::close(s);
}

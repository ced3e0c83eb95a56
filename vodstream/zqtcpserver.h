#pragma once
// The TCP server component: a listen thread that accepts connections and hands each to
// a pooled worker thread, which raises the component's connection events for it.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vodstream/vcl.h"
#include "vodstream/zqsocket.h"

namespace vodstream {

class TZqTCPServer;
class TZqTCPServerThread;

using TZqTCPServerThreadEvent = vcl::TMethodEvent<TZqTCPServer* /*avSender*/, TZqTCPServerThread* /*avThread*/>;
using TZqTCPServerConnectionEvent =
    vcl::TMethodEvent<TZqTCPServer* /*avSender*/, TZqTCPServerConnection* /*avConnection*/>;

class TZqCustomSocketComponent : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
  virtual bool GetActive() = 0;
  void SetActive(bool Value);
  [[noreturn]] void RaiseError(const std::string& Message);
  void CheckInactive();

 protected:
  virtual void DoActivate() = 0;
  virtual void DoDeactivate() = 0;
  friend class TForm1;
};

class TZqCustomSocketServer : public TZqCustomSocketComponent {
 public:
  explicit TZqCustomSocketServer(vcl::TComponent* Owner);
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t Value);

 private:
  uint16_t FPort = 0;
};

class TListenThread;

class TZqTCPServer : public TZqCustomSocketServer {
 public:
  explicit TZqTCPServer(vcl::TComponent* Owner);
  // The destructor of the base cannot reach DoDeactivate any more, so it happens here.
  ~TZqTCPServer() override;
  bool GetActive() override { return ListenThread != nullptr; }
  void DoActivate() override;
  void DoDeactivate() override;

  bool CycleExecute = true;
  // Linux: a send that makes no progress for this long fails (0: no limit). Set on the
  // listening socket, so every accepted connection has it from the start.
  int ConnectionSendTimeout = 0;
  // Linux: a connection is handed to a worker only once its first bytes have arrived, or
  // after this many seconds without any (0: at once). Spares the worker a wait.
  int DeferAccept = 0;
  // Linux: connections one peer address may hold at once (0: no cap). One over the cap
  // is closed at once, before a worker is taken.
  int PeerConnectionLimit = 0;
  // Linux: connections held at once (0: as many as the descriptor limit leaves room
  // for, a socket and a file each, keeping a reserve). More wait in the backlog.
  int MaxConnections = 0;
  // Linux: on deactivation, the listening socket closes at once and running exchanges
  // may go on this many milliseconds; then their sockets are shut down (-1: no limit).
  int StopGrace = 5000;
  // Linux: connections still reading their request head held at once (0: no bound). When
  // the room is full, or the server holds as many connections as it can, a new connection
  // takes the place of the one longest in its head: that one's socket is shut down, which
  // ends its exchange. The exchange says when its head is complete (HeadComplete).
  int HeadRoom = 0;
  // Linux: connections shut down to make room whose workers have not yet let them go, at
  // most (and no more than the room holds); a new connection waits for one of them first.
  static constexpr int EvictionsUnderWay = 64;
  // Linux: a connection is in the room this long at least before it may be shut down, so
  // that a head whose bytes have come is read, however busy the machine.
  static constexpr int MinHeadAge = 20;
  TZqTCPServerThreadEvent OnThreadBegin;
  TZqTCPServerThreadEvent OnThreadEnd;
  TZqTCPServerConnectionEvent OnConnect;
  TZqTCPServerConnectionEvent OnExecute;
  TZqTCPServerConnectionEvent OnDisconnect;

  void DoThreadBegin(TZqTCPServerThread* Thread);
  void DoThreadEnd(TZqTCPServerThread* Thread);
  bool DoConnect(TZqTCPServerConnection* Connection);
  bool DoExecute(TZqTCPServerConnection* Connection);
  void DoDisconnect(TZqTCPServerConnection* Connection);

  std::atomic<int32_t> ConnectionCount{0};
  std::unique_ptr<TListenThread> ListenThread;

  // Linux: the connections held now, from the accept to the close of their socket.
  int HeldConnections() const { return Held_.load(); }
  // Counts an accepted connection of a peer; false (counting nothing) when the peer
  // holds PeerConnectionLimit already.
  bool AdmitPeer(uint32_t Address);
  void ReleasePeer(uint32_t Address);
  // Waits at most Milliseconds until fewer than Limit connections are held.
  void WaitForRoom(int Limit, int Milliseconds);
  void WakeWaiters();

  // Linux: the head room. Connections in it now (those shut down to make room not
  // counted), and those shut down whose workers still hold them.
  int HeadsInRoom() const { return Heads_.load(); }
  int Evictions() const { return Evicting_.load(); }
  // The listen thread puts a connection in the room before handing it to Worker.
  void EnterHeadRoom(TWorkThread* Worker, TSocket Socket);
  // The head of Worker's connection is complete: it leaves the room.
  void LeaveHeadRoom(TWorkThread* Worker);
  // Worker is about to close its socket: it leaves the room, and a shut down one is gone.
  void ReleaseHeadRoom(TWorkThread* Worker);
  // Shuts down the connection longest in its head, once it has been there MinAge
  // milliseconds: 0 when it went, -1 when the room is empty, else the milliseconds left.
  int64_t EvictOldestHead(int64_t MinAge);
  // Milliseconds until the connection longest in its head has been there MinAge; -1 when
  // the room is empty.
  int64_t OldestHeadDue(int64_t MinAge);
  // Waits at most Milliseconds, or until a head leaves the room or an eviction ends.
  void WaitForHeads(int Milliseconds);
  // Waits at most Milliseconds until fewer than Limit evictions are under way.
  void WaitForEvictions(int Limit, int Milliseconds);

 private:
  std::atomic<int> Held_{0};
  std::mutex PeersLock_;
  std::unordered_map<uint32_t, int> Peers_;
  std::mutex RoomLock_;
  std::condition_variable Room_;
  std::atomic<bool> RoomWaiter_{false};
  // The head room: workers whose connection reads its head, oldest first.
  std::mutex HeadLock_;
  TWorkThread* HeadFirst_ = nullptr;
  TWorkThread* HeadLast_ = nullptr;
  std::atomic<int> Heads_{0};
  std::atomic<int> Evicting_{0};
};

// An auto-reset event for one waiter: a signal given before the wait is kept. A bare
// futex word (0 clear, 1 signalled, 2 waiter asleep): a signal costs a system call only
// when the waiter sleeps, and the wait never spins.
class TAutoResetEvent {
 public:
  void SetEvent();
  void Wait();

 private:
  std::atomic<int> State_{0};
};

// A thread over the system's threads, created suspended. A class with fields of its
// own calls WaitForEnd() first in its destructor.
class TZqThread : public vcl::TObject {
 public:
  TZqThread();
  ~TZqThread() override;
  TZqThread(const TZqThread&) = delete;
  TZqThread& operator=(const TZqThread&) = delete;
  void Resume();
  void Terminate() { Terminated.store(true); }

  pthread_t ThreadHandle{};
  uint64_t ThreadID = 0;
  std::atomic<bool> Terminated{false};

  // Stack of a worker: the exchange needs a few kilobytes.
  static constexpr size_t StackSize = 256 * 1024;

 protected:
  virtual void Execute() = 0;
  void WaitForEnd();

 private:
  static void* ZqThreadProc(void* Thread);
  bool HasHandle_ = false;
  std::mutex Lock_;
  std::condition_variable Gate_;
  bool Resumed_ = false;
};

class TZqTCPServerThread : public TZqThread {};

class TWorkThread : public TZqTCPServerThread {
 public:
  ~TWorkThread() override;
  TZqTCPServer* Server = nullptr;
  TListenThread* Listener = nullptr;
  std::unique_ptr<TAutoResetEvent> Event;
  std::atomic<bool> Idle{false};
  std::atomic<TSocket> Socket{INVALID_SOCKET};  // the handed-over socket; -1 when none
  // Written before Socket by the listen thread: the peer and the tick of the accept.
  uint32_t PeerAddress = 0;
  int64_t AcceptTick = 0;
  std::atomic<bool> Ended{false};  // the body has run to its end
  size_t Index = 0;                // place in the listen thread's list

  // The head room (under the server's head lock): the place in its list and the socket
  // to shut down. InRoom is cleared only after a shutdown, so a worker that sees it clear
  // may close its socket; Evicted: shut down to make room, not yet let go.
  TWorkThread* HeadPrev = nullptr;
  TWorkThread* HeadNext = nullptr;
  TSocket HeadSocket = INVALID_SOCKET;
  std::atomic<bool> InRoom{false};
  std::atomic<bool> Evicted{false};

  // Shuts down the socket of the exchange running now, if any (both directions).
  void ShutdownConnection();

 protected:
  void Execute() override;

 private:
  friend class TZqTCPServerConnection;
  std::mutex ConnectionLock_;
  TZqTCPServerConnection* Current_ = nullptr;
};

// Joins retired workers on a thread of its own, so that retiring never delays an accept.
class TWorkerReaper {
 public:
  ~TWorkerReaper();  // waits until every worker handed over has ended
  void Retire(std::vector<std::unique_ptr<TWorkThread>>&& Workers);

 private:
  void Run();
  std::mutex Lock_;
  std::condition_variable Done_;
  std::vector<std::unique_ptr<TWorkThread>> Queue_;
  bool Running_ = false;
  std::thread Thread_;
};

class TListenThread : public vcl::TThread {
 public:
  explicit TListenThread(TZqTCPServer* Server);
  // Stops listening at once, then ends the thread (see StopGrace).
  ~TListenThread() override;
  TZqTCPServer* const Server;

  // A worker that waits for work.
  void PutIdle(TWorkThread* Worker);

 protected:
  void Execute() override;

 private:
  TWorkThread* TakeIdle();
  void StopListening();
  std::mutex IdleLock_;
  std::vector<TWorkThread*> Idle_;
  std::mutex ListenLock_;
  TSocket ListenSocket_ = INVALID_SOCKET;
};

// The connections that the descriptor limit leaves room for: a socket and a file each,
// after those open now and a reserve for the log, the converters and the reopen of a file.
int DescriptorCapacity();

}  // namespace vodstream

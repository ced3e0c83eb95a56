#include "vodstream/zqtcpserver.h"

#include <dirent.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vodstream {

// ---- components

void TZqCustomSocketComponent::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value)
    DoActivate();
  else
    DoDeactivate();
}

void TZqCustomSocketComponent::RaiseError(const std::string& Message) { throw vcl::Exception(Message); }

void TZqCustomSocketComponent::CheckInactive() {
  if (GetActive()) RaiseError("不能在激活时执行");
}

// Nothing can be active while the object is being made, so the port is set directly.
TZqCustomSocketServer::TZqCustomSocketServer(vcl::TComponent* Owner) : TZqCustomSocketComponent(Owner), FPort(6299) {}

void TZqCustomSocketServer::SetPort(uint16_t Value) {
  CheckInactive();
  FPort = Value;
}

TZqTCPServer::TZqTCPServer(vcl::TComponent* Owner) : TZqCustomSocketServer(Owner) { CycleExecute = true; }

TZqTCPServer::~TZqTCPServer() { SetActive(false); }

void TZqTCPServer::DoActivate() {
  DoDeactivate();
  ListenThread = std::make_unique<TListenThread>(this);
}

void TZqTCPServer::DoDeactivate() { ListenThread.reset(); }

void TZqTCPServer::DoThreadBegin(TZqTCPServerThread* Thread) {
  if (!OnThreadBegin) return;
  try {
    OnThreadBegin(this, Thread);
  } catch (...) {
  }
}

void TZqTCPServer::DoThreadEnd(TZqTCPServerThread* Thread) {
  if (!OnThreadEnd) return;
  try {
    OnThreadEnd(this, Thread);
  } catch (...) {
  }
}

bool TZqTCPServer::DoConnect(TZqTCPServerConnection* Connection) {
  ConnectionCount.fetch_add(1);
  if (!OnConnect) return true;
  try {
    OnConnect(this, Connection);
    return Connection->HandleAllocated();
  } catch (...) {
    return false;
  }
}

bool TZqTCPServer::DoExecute(TZqTCPServerConnection* Connection) {
  if (!OnExecute) return false;
  try {
    OnExecute(this, Connection);
    return Connection->HandleAllocated();
  } catch (...) {
    return false;
  }
}

void TZqTCPServer::DoDisconnect(TZqTCPServerConnection* Connection) {
  if (OnDisconnect) {
    try {
      OnDisconnect(this, Connection);
    } catch (...) {
    }
  }
  ConnectionCount.fetch_sub(1);
}

// ---- TAutoResetEvent

namespace {
void futex(std::atomic<int>* word, int op, int value) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}
}  // namespace

void TAutoResetEvent::SetEvent() {
  if (State_.exchange(1) == 2) futex(&State_, FUTEX_WAKE, 1);
}

void TAutoResetEvent::Wait() {
  int s = State_.load();
  for (;;) {
    if (s == 1) {
      if (State_.compare_exchange_weak(s, 0)) return;
      continue;
    }
    if (s == 0 && !State_.compare_exchange_weak(s, 2)) continue;
    futex(&State_, FUTEX_WAIT, 2);  // returns at once when the word is no longer 2
    s = State_.load();
  }
}

// ---- TZqThread

TZqThread::TZqThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, StackSize);
  int err = pthread_create(&ThreadHandle, &attr, &TZqThread::ZqThreadProc, this);
  pthread_attr_destroy(&attr);
  if (err != 0) vcl::RaiseLastOSError(err);
  HasHandle_ = true;
  ThreadID = static_cast<uint64_t>(ThreadHandle);
}

TZqThread::~TZqThread() { WaitForEnd(); }

void* TZqThread::ZqThreadProc(void* Thread) {
  auto* self = static_cast<TZqThread*>(Thread);
  {
    std::unique_lock<std::mutex> g(self->Lock_);
    self->Gate_.wait(g, [self] { return self->Resumed_; });
  }
  try {
    self->Execute();
  } catch (...) {
  }
  return nullptr;
}

void TZqThread::Resume() {
  std::lock_guard<std::mutex> g(Lock_);
  Resumed_ = true;
  Gate_.notify_all();
}

void TZqThread::WaitForEnd() {
  if (!HasHandle_) return;
  Terminate();
  Resume();  // a thread that never started can then run to its end
  pthread_join(ThreadHandle, nullptr);
  HasHandle_ = false;
}

// ---- connection bookkeeping

bool TZqTCPServer::AdmitPeer(uint32_t Address) {
  if (PeerConnectionLimit > 0) {
    std::lock_guard<std::mutex> g(PeersLock_);
    int& n = Peers_[Address];
    if (n >= PeerConnectionLimit) return false;
    ++n;
  }
  Held_.fetch_add(1);
  return true;
}

void TZqTCPServer::ReleasePeer(uint32_t Address) {
  if (PeerConnectionLimit > 0) {
    std::lock_guard<std::mutex> g(PeersLock_);
    auto it = Peers_.find(Address);
    if (it != Peers_.end() && --it->second <= 0) Peers_.erase(it);
  }
  Held_.fetch_sub(1);
  if (RoomWaiter_.load()) WakeWaiters();
}

void TZqTCPServer::WaitForRoom(int Limit, int Milliseconds) {
  // Any wake ends the wait (a stop wakes it too); the caller looks again.
  std::unique_lock<std::mutex> g(RoomLock_);
  RoomWaiter_.store(true);
  if (Held_.load() >= Limit) Room_.wait_for(g, std::chrono::milliseconds(Milliseconds));
  RoomWaiter_.store(false);
}

void TZqTCPServer::WakeWaiters() {
  std::lock_guard<std::mutex> g(RoomLock_);
  Room_.notify_all();
}

// ---- the head room

void TZqTCPServer::EnterHeadRoom(TWorkThread* Worker, TSocket Socket) {
  std::lock_guard<std::mutex> g(HeadLock_);
  Worker->HeadSocket = Socket;
  Worker->HeadPrev = HeadLast_;
  Worker->HeadNext = nullptr;
  (HeadLast_ ? HeadLast_->HeadNext : HeadFirst_) = Worker;
  HeadLast_ = Worker;
  if (Worker->Evicted.exchange(false)) Evicting_.fetch_sub(1);  // never left over, but never leaked
  Worker->InRoom.store(true);
  Heads_.fetch_add(1);
}

namespace {
template <class W>
void unlinkHead(W* w, W*& first, W*& last) {
  (w->HeadPrev ? w->HeadPrev->HeadNext : first) = w->HeadNext;
  (w->HeadNext ? w->HeadNext->HeadPrev : last) = w->HeadPrev;
  w->HeadPrev = w->HeadNext = nullptr;
}
}  // namespace

void TZqTCPServer::LeaveHeadRoom(TWorkThread* Worker) {
  if (!Worker->InRoom.load()) return;
  {
    std::lock_guard<std::mutex> g(HeadLock_);
    if (!Worker->InRoom.load()) return;  // shut down meanwhile
    unlinkHead(Worker, HeadFirst_, HeadLast_);
    Worker->InRoom.store(false);
    Heads_.fetch_sub(1);
  }
  if (RoomWaiter_.load()) WakeWaiters();
}

void TZqTCPServer::ReleaseHeadRoom(TWorkThread* Worker) {
  LeaveHeadRoom(Worker);
  if (!Worker->Evicted.exchange(false)) return;
  Evicting_.fetch_sub(1);
  if (RoomWaiter_.load()) WakeWaiters();
}

int64_t TZqTCPServer::EvictOldestHead(int64_t MinAge) {
  std::lock_guard<std::mutex> g(HeadLock_);
  TWorkThread* w = HeadFirst_;
  if (!w) return -1;
  const int64_t left = w->AcceptTick + MinAge - vcl::GetTickCount64();
  if (left > 0) return left;
  unlinkHead(w, HeadFirst_, HeadLast_);
  Heads_.fetch_sub(1);
  Evicting_.fetch_add(1);
  w->Evicted.store(true);
  // The worker cannot close the socket before InRoom is clear: it is still open here.
  if (SocketEntity()) SocketEntity()->Shutdown(w->HeadSocket);
  w->InRoom.store(false);
  return 0;
}

int64_t TZqTCPServer::OldestHeadDue(int64_t MinAge) {
  std::lock_guard<std::mutex> g(HeadLock_);
  if (!HeadFirst_) return -1;
  return std::max<int64_t>(0, HeadFirst_->AcceptTick + MinAge - vcl::GetTickCount64());
}

void TZqTCPServer::WaitForHeads(int Milliseconds) {
  std::unique_lock<std::mutex> g(RoomLock_);
  RoomWaiter_.store(true);
  Room_.wait_for(g, std::chrono::milliseconds(Milliseconds));
  RoomWaiter_.store(false);
}

void TZqTCPServer::WaitForEvictions(int Limit, int Milliseconds) {
  std::unique_lock<std::mutex> g(RoomLock_);
  RoomWaiter_.store(true);
  if (Evicting_.load() >= Limit) Room_.wait_for(g, std::chrono::milliseconds(Milliseconds));
  RoomWaiter_.store(false);
}

int DescriptorCapacity() {
  constexpr long kReserve = 32;
  rlimit r{};
  long limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0)
    limit = r.rlim_cur == RLIM_INFINITY ? 1048576 : static_cast<long>(std::min<rlim_t>(r.rlim_cur, 1048576));
  long open = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++open;
    ::closedir(d);
  } else {
    open = 16;
  }
  return static_cast<int>(std::max<long>(1, (limit - open - kReserve) / 2));
}

// ---- TZqTCPServerConnection

TZqTCPServerConnection::~TZqTCPServerConnection() { CloseHandle(); }

void TZqTCPServerConnection::HeadComplete() {
  if (WorkThread) WorkThread->Server->LeaveHeadRoom(WorkThread);
}

bool TZqTCPServerConnection::CloseHandle() {
  if (!WorkThread) return TZqTCPServerConnectionHandler::CloseHandle();
  std::lock_guard<std::mutex> g(WorkThread->ConnectionLock_);
  if (HandleAllocated()) WorkThread->Server->ReleaseHeadRoom(WorkThread);
  // The peer has room again before the socket goes, so that it never finds itself refused
  // for a connection it has already seen closed.
  if (Counted && HandleAllocated()) {
    Counted = false;
    WorkThread->Server->ReleasePeer(PeerAddress);
  }
  return TZqTCPServerConnectionHandler::CloseHandle();
}

// ---- TWorkThread

TWorkThread::~TWorkThread() { WaitForEnd(); }

void TWorkThread::ShutdownConnection() {
  std::lock_guard<std::mutex> g(ConnectionLock_);
  if (Current_ && Current_->HandleAllocated() && SocketEntity()) SocketEntity()->Shutdown(Current_->Handle);
}

void TWorkThread::Execute() {
  Server->DoThreadBegin(this);
  while (!Terminated.load()) {
    TSocket s = Socket.exchange(INVALID_SOCKET);
    const uint32_t peer = PeerAddress;
    const int64_t tick = AcceptTick;
    if (s != INVALID_SOCKET) {
      try {
        TZqTCPServerConnection connection;  // its release closes the socket and counts it gone
        connection.WorkThread = this;
        connection.AcceptTick = tick;
        connection.PeerAddress = peer;
        connection.SetHandle(s);
        connection.Counted = true;
        s = INVALID_SOCKET;
        struct Published {
          TWorkThread* w;
          explicit Published(TWorkThread* w, TZqTCPServerConnection* c) : w(w) {
            std::lock_guard<std::mutex> g(w->ConnectionLock_);
            w->Current_ = c;
          }
          ~Published() {
            std::lock_guard<std::mutex> g(w->ConnectionLock_);
            w->Current_ = nullptr;
          }
        } published(this, &connection);
        if (Server->DoConnect(&connection)) {
          while (!Terminated.load() && Server->DoExecute(&connection) && Server->CycleExecute) {
          }
        }
        Server->DoDisconnect(&connection);
      } catch (...) {
        if (s != INVALID_SOCKET) {
          Server->ReleaseHeadRoom(this);
          if (SocketEntity()) SocketEntity()->CloseSocket(s);
          Server->ReleasePeer(peer);
        }
      }
    }
    if (!Terminated.load()) {
      Listener->PutIdle(this);
      Event->Wait();
    }
  }
  // A socket handed over just before the stop request is closed, not kept.
  TSocket s = Socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) {
    Server->ReleaseHeadRoom(this);
    if (SocketEntity()) SocketEntity()->CloseSocket(s);
    Server->ReleasePeer(PeerAddress);
  }
  // The event stays until the object goes: the listen thread may still signal it.
  Server->DoThreadEnd(this);
  Ended.store(true);
}

// ---- TWorkerReaper

TWorkerReaper::~TWorkerReaper() {
  std::unique_lock<std::mutex> g(Lock_);
  Done_.wait(g, [this] { return !Running_; });
  g.unlock();
  if (Thread_.joinable()) Thread_.join();
}

void TWorkerReaper::Retire(std::vector<std::unique_ptr<TWorkThread>>&& Workers) {
  if (Workers.empty()) return;
  std::lock_guard<std::mutex> g(Lock_);
  for (auto& w : Workers) Queue_.push_back(std::move(w));
  Workers.clear();
  if (Running_) return;  // the running reaper takes them too
  if (Thread_.joinable()) Thread_.join();  // it has left its loop already
  Running_ = true;
  Thread_ = std::thread([this] { Run(); });
}

// Runs while there is work, then ends: no thread stays behind while nothing retires.
void TWorkerReaper::Run() {
  std::unique_lock<std::mutex> g(Lock_);
  while (!Queue_.empty()) {
    std::vector<std::unique_ptr<TWorkThread>> batch;
    batch.swap(Queue_);
    g.unlock();
    for (auto& w : batch) {
      w->Terminate();
      w->Event->SetEvent();
    }
    batch.clear();  // each release waits for its thread
    g.lock();
  }
  Running_ = false;
  Done_.notify_all();
}

// ---- TListenThread

TListenThread::TListenThread(TZqTCPServer* Server) : Server(Server) { Start(); }

TListenThread::~TListenThread() {
  Terminate();
  StopListening();
  Server->WakeWaiters();
  WaitForEnd();
}

void TListenThread::StopListening() {
  std::lock_guard<std::mutex> g(ListenLock_);
  // Wakes the accept on the listening socket; new connections are refused from now on.
  if (ListenSocket_ != INVALID_SOCKET && SocketEntity()) SocketEntity()->Shutdown(ListenSocket_);
}

void TListenThread::PutIdle(TWorkThread* Worker) {
  std::lock_guard<std::mutex> g(IdleLock_);
  Worker->Idle.store(true);
  Idle_.push_back(Worker);
}

TWorkThread* TListenThread::TakeIdle() {
  std::lock_guard<std::mutex> g(IdleLock_);
  if (Idle_.empty()) return nullptr;
  TWorkThread* w = Idle_.back();  // the one that ran last
  Idle_.pop_back();
  w->Idle.store(false);
  return w;
}

namespace {

bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }
bool nothingPending(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

void TListenThread::Execute() {
  auto listener = std::make_unique<TListenHandler>();
  listener->CreateHandle();
  listener->Bind("", Server->Port());
  if (Server->ConnectionSendTimeout > 0) SocketEntity()->SetSendTimeout(listener->Handle, Server->ConnectionSendTimeout);
  if (Server->DeferAccept > 0) SocketEntity()->SetDeferAccept(listener->Handle, Server->DeferAccept);
  listener->Listen();
  SocketEntity()->SetRecvTimeout(listener->Handle, 330);
  {
    std::lock_guard<std::mutex> g(ListenLock_);
    ListenSocket_ = listener->Handle;
  }
  const int capacity = Server->MaxConnections > 0 ? Server->MaxConnections : DescriptorCapacity();

  std::vector<std::unique_ptr<TWorkThread>> workers;
  auto remove = [&workers](TWorkThread* w) {
    size_t i = w->Index;
    std::unique_ptr<TWorkThread> out = std::move(workers[i]);
    if (i + 1 != workers.size()) {
      workers[i] = std::move(workers.back());
      workers[i]->Index = i;
    }
    workers.pop_back();
    return out;
  };
  TWorkerReaper reaper;
  const int room = Server->HeadRoom;
  // Past the limit by as many as are being shut down at most: those take a descriptor each.
  const int underWay =
      std::clamp(std::min(capacity / 8, room > 0 ? room : capacity), 1, TZqTCPServer::EvictionsUnderWay);
  while (!Terminated()) {
    try {
      // At the limit with every connection past its head, more wait in the backlog until
      // one ends; with heads among them (or a full room), the next connection is taken in
      // once the oldest head may make room for it.
      const bool atLimit = Server->HeldConnections() >= capacity;
      if (atLimit || (room > 0 && Server->HeadsInRoom() >= room)) {
        if (Server->HeadsInRoom() == 0 || Server->HeldConnections() >= capacity + underWay) {
          Server->WaitForRoom(capacity, 330);
          continue;
        }
        const int64_t due = Server->OldestHeadDue(TZqTCPServer::MinHeadAge);
        if (due > 0) {
          Server->WaitForHeads(static_cast<int>(due));
          continue;
        }
      }
      if (Server->Evictions() >= underWay) {
        Server->WaitForEvictions(underWay, 330);
        continue;
      }
      // The accept waits for the next connection, at most 330 ms.
      TSocket s = INVALID_SOCKET;
      uint32_t peer = 0;
      if (!listener->AcceptPeer(s, peer)) {
        const int err = SocketEntity()->GetLastError();
        if (nothingPending(err)) throw EZqSocketSelectTimeout();
        // Out of descriptors the pending connection stays queued; pause instead of spinning.
        if (outOfResources(err)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (Terminated() || !Server->AdmitPeer(peer)) {
        SocketEntity()->CloseSocket(s);  // over the peer's cap: closed at once
        continue;
      }
      // A full room, or the descriptor limit: the connection longest in its head goes. With
      // no head in the room, this one waits here until a connection ends.
      for (;;) {
        const bool over = Server->HeldConnections() > capacity + Server->Evictions();
        const bool full = room > 0 && Server->HeadsInRoom() >= room;
        if (Terminated() || (!over && !full)) break;
        const int64_t left = Server->EvictOldestHead(TZqTCPServer::MinHeadAge);
        if (left != 0) Server->WaitForHeads(left > 0 ? static_cast<int>(left) : 330);
      }
      if (Terminated()) {
        Server->ReleasePeer(peer);
        SocketEntity()->CloseSocket(s);
        continue;
      }
      const int64_t tick = vcl::GetTickCount64();
      try {
        if (TWorkThread* idle = TakeIdle()) {
          idle->PeerAddress = peer;
          idle->AcceptTick = tick;
          Server->EnterHeadRoom(idle, s);
          idle->Socket.store(s);
          idle->Event->SetEvent();
          continue;
        }
        auto worker = std::make_unique<TWorkThread>();
        worker->Server = Server;
        worker->Listener = this;
        worker->Event = std::make_unique<TAutoResetEvent>();
        worker->Index = workers.size();
        workers.push_back(std::move(worker));
        // The socket is handed over only once nothing more can fail.
        workers.back()->PeerAddress = peer;
        workers.back()->AcceptTick = tick;
        Server->EnterHeadRoom(workers.back().get(), s);
        workers.back()->Socket.store(s);
        workers.back()->Resume();
      } catch (...) {
        Server->ReleasePeer(peer);
        SocketEntity()->CloseSocket(s);
      }
    } catch (...) {
      // A quiet period (or a failed pass): every idle worker goes, joined by the reaper.
      std::vector<TWorkThread*> idle;
      {
        std::lock_guard<std::mutex> g(IdleLock_);
        idle.swap(Idle_);
      }
      std::vector<std::unique_ptr<TWorkThread>> retired;
      retired.reserve(idle.size());
      for (TWorkThread* w : idle) {
        w->Idle.store(false);
        retired.push_back(remove(w));
      }
      reaper.Retire(std::move(retired));
    }
  }
  // The stop: no new connection from now on.
  {
    std::lock_guard<std::mutex> g(ListenLock_);
    ListenSocket_ = INVALID_SOCKET;
    listener.reset();
  }
  {
    std::lock_guard<std::mutex> g(IdleLock_);
    Idle_.clear();
  }
  for (auto& w : workers) {
    w->Terminate();
    w->Event->SetEvent();
  }
  // Running exchanges may finish within the grace; then their sockets are shut down.
  const int64_t end = vcl::GetTickCount64() + Server->StopGrace;
  auto running = [&workers] {
    for (auto& w : workers)
      if (!w->Ended.load()) return true;
    return false;
  };
  while (running() && (Server->StopGrace < 0 || vcl::GetTickCount64() < end))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& w : workers)
    if (!w->Ended.load()) w->ShutdownConnection();
  for (auto& w : workers) w.reset();
  workers.clear();
}

}  // namespace vodstream

#include "vodstream/zqtcpserver.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// ---- TWorkThread

TWorkThread::~TWorkThread() { WaitForEnd(); }

void TWorkThread::Execute() {
  Server->DoThreadBegin(this);
  while (!Terminated.load()) {
    try {
      TZqTCPServerConnection connection;  // its release closes the socket
      connection.SetHandle(Socket.exchange(INVALID_SOCKET));
      connection.WorkThread = this;
      if (Server->DoConnect(&connection)) {
        while (!Terminated.load() && Server->DoExecute(&connection) && Server->CycleExecute) {
        }
      }
      Server->DoDisconnect(&connection);
    } catch (...) {
      TSocket s = Socket.exchange(INVALID_SOCKET);
      if (s != INVALID_SOCKET && SocketEntity()) SocketEntity()->CloseSocket(s);
    }
    if (!Terminated.load()) {
      Idle.store(true);
      Event->Wait();
    }
  }
  // A socket handed over just before the stop request is closed, not kept.
  TSocket s = Socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET && SocketEntity()) SocketEntity()->CloseSocket(s);
  // The event stays until the object goes: the listen thread may still signal it.
  Server->DoThreadEnd(this);
}

// ---- TListenThread

TListenThread::TListenThread(TZqTCPServer* Server) : Server(Server) { Start(); }

TListenThread::~TListenThread() { WaitForEnd(); }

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

  std::vector<std::unique_ptr<TWorkThread>> workers;
  while (!Terminated()) {
    try {
      // A connection already waiting is taken at once; otherwise wait at most 330 ms.
      TSocket s = INVALID_SOCKET;
      bool accepted = listener->AcceptNow(s);
      if (!accepted && nothingPending(SocketEntity()->GetLastError())) {
        listener->Select(330);
        accepted = listener->AcceptNow(s);
      }
      if (!accepted) {
        // Out of descriptors the pending connection stays queued; pause instead of spinning.
        if (outOfResources(SocketEntity()->GetLastError())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      try {
        TWorkThread* idle = nullptr;
        for (auto& w : workers)
          if (w->Idle.load()) {
            idle = w.get();
            break;
          }
        if (idle) {
          idle->Idle.store(false);
          idle->Socket.store(s);
          idle->Event->SetEvent();
          continue;
        }
        auto worker = std::make_unique<TWorkThread>();
        worker->Server = Server;
        worker->Event = std::make_unique<TAutoResetEvent>();
        workers.push_back(std::move(worker));
        // The socket is handed over only once nothing more can fail.
        workers.back()->Socket.store(s);
        workers.back()->Resume();
      } catch (...) {
        SocketEntity()->CloseSocket(s);
      }
    } catch (...) {
      // A quiet period (or a failed pass): end every idle worker.
      for (size_t i = workers.size(); i-- > 0;) {
        if (!workers[i]->Idle.load()) continue;
        std::unique_ptr<TWorkThread> w = std::move(workers[i]);
        workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
        w->Terminate();
        w->Event->SetEvent();
        w.reset();
      }
    }
  }
  for (auto& w : workers) {
    w->Terminate();
    w->Event->SetEvent();
  }
  for (auto& w : workers) w.reset();
  workers.clear();
  listener.reset();
}

}  // namespace vodstream

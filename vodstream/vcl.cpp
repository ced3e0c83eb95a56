/*
 * A small VCL-style runtime that components, threads, streams, timers and the application loop are
 * built on. Components form an ownership tree in which an owner deletes its children, newest
 * first. A TThread creates its std::thread at once but holds Execute back until Start.
 * TApplication::Initialize blocks SIGTERM and SIGINT, so it must run before any thread is created,
 * since new threads inherit that mask. TApplication::Run then shows MainForm and loops, taking
 * those signals with sigtimedwait to close the form and firing due timers between waits.
 */
#include "vodstream/vcl.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace vcl {

std::string SysErrorMessage(int ErrorCode) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  const char* s = strerror_r(ErrorCode, buf, sizeof buf);
  return s ? std::string(s) : std::string();
}

void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int ErrorCode) {
  throw EOSError("系统错误，代码：" + std::to_string(ErrorCode) + "。" + SysErrorMessage(ErrorCode), ErrorCode);
}

int64_t GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds of the monotonic clock, e.g. tv_sec 5 and tv_nsec 250000000 give 5250; wall-clock
  // changes do not move it.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- TComponent

TComponent::TComponent(TComponent* AOwner) : Owner_(AOwner) {
  if (Owner_) Owner_->Insert(this);
}

TComponent::~TComponent() {
  // Children go before this component leaves its owner, so they still see a whole owner while they
  // are destroyed.
  DestroyComponents();
  if (Owner_) Owner_->Remove(this);
}

void TComponent::DestroyComponents() {
  while (!Components_.empty()) {
    // Each delete runs ~TComponent, whose Remove shrinks this list; taking the back each time
    // destroys children newest first.
    TComponent* c = Components_.back();
    delete c;  // removes itself from the list
  }
}

void TComponent::Insert(TComponent* c) { Components_.push_back(c); }

void TComponent::Remove(TComponent* c) {
  auto it = std::find(Components_.begin(), Components_.end(), c);
  if (it != Components_.end()) Components_.erase(it);
}

// ---- TThread

namespace {
std::mutex hookLock;
// A function-local static, so the hook exists before any thread can read it; hookLock guards every
// swap and copy.
std::function<void(const std::exception&)>& fatalHook() {
  static std::function<void(const std::exception&)> hook;
  return hook;
}
}  // namespace

void TThread::SetFatalExceptionHook(std::function<void(const std::exception&)> Hook) {
  std::lock_guard<std::mutex> g(hookLock);
  fatalHook() = std::move(Hook);
}

// The thread starts inside the base constructor but Run waits at the gate, so Execute is only
// called after Start, once the derived object is complete.
TThread::TThread() { Thread_ = std::thread([this] { Run(); }); }

TThread::~TThread() { WaitForEnd(); }

void TThread::Start() {
  std::lock_guard<std::mutex> g(Lock_);
  Started_ = true;
  Gate_.notify_all();
}

void TThread::Run() {
  {
    std::unique_lock<std::mutex> g(Lock_);
    Gate_.wait(g, [this] { return Started_; });
  }
  try {
    Execute();
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(Lock_);
      FatalMessage_ = e.what();
    }
    // The hook is copied under the lock and called outside it, so a hook that sets a new hook does
    // not deadlock.
    std::function<void(const std::exception&)> hook;
    {
      std::lock_guard<std::mutex> g(hookLock);
      hook = fatalHook();
    }
    if (hook) {
      // A throwing hook is swallowed so the thread still reaches Finished_.
      try {
        hook(e);
      } catch (...) {
      }
    }
  } catch (...) {
    std::lock_guard<std::mutex> g(Lock_);
    FatalMessage_ = "unknown exception";
  }
  // Reached on every path: normal end, std::exception and unknown exception.
  Finished_.store(true);
}

std::string TThread::FatalMessage() const {
  std::lock_guard<std::mutex> g(Lock_);
  return FatalMessage_;
}

void TThread::WaitFor() {
  // A thread cannot join itself, so a call from inside Execute returns without waiting.
  if (Thread_.joinable() && Thread_.get_id() != std::this_thread::get_id()) Thread_.join();
}

void TThread::WaitForEnd() {
  if (!Thread_.joinable()) return;
  Terminate();
  Start();  // a thread never started runs its body to its end
  WaitFor();
}

// ---- TStream

int64_t TStream::GetSize() {
  // The position is saved and restored, so asking for the size leaves reads where they were.
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

int64_t TStream::Seek(int64_t, TSeekOrigin) { return 0; }

void TStream::ReadBuffer(void* Buffer, int Count) {
  // A zero count never calls Read; a short read, e.g. 3 of 4 bytes, throws.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

void TMemoryStream::SetSize(int64_t NewSize) {
  Data.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  // The position is pulled back to a shrunk end, e.g. Position 10 with SetSize(4) gives 4.
  Position = std::min<int64_t>(Position, NewSize);
}

int TMemoryStream::Read(void* Buffer, int Count) {
  if (Count <= 0 || Position >= GetSize()) return 0;
  // Reads stop at the end: size 10, position 8, count 5 copies 2 bytes.
  int n = static_cast<int>(std::min<int64_t>(Count, GetSize() - Position));
  std::memcpy(Buffer, Data.data() + Position, static_cast<size_t>(n));
  Position += n;
  return n;
}

int TMemoryStream::Write(const void* Buffer, int Count) {
  if (Count <= 0) return 0;
  // Writing past the end grows Data; after a seek beyond the end, resize fills the gap with zero
  // bytes.
  if (Position + Count > GetSize()) Data.resize(static_cast<size_t>(Position + Count));
  std::memcpy(Data.data() + Position, Buffer, static_cast<size_t>(Count));
  Position += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? Position : GetSize();
  // A seek before the start clamps to 0; a seek past the end is kept.
  Position = std::max<int64_t>(0, base + Offset);
  return Position;
}

// ---- TTimer, TForm

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) { Application()->AddTimer(this); }

TTimer::~TTimer() { Application()->RemoveTimer(this); }

TForm::TForm(TComponent* AOwner) : TControl(AOwner) {}

void TForm::DoCreate() {
  try {
    // EAbort is how FormCreate ends a second copy without a message; other exceptions are dropped
    // too, since no window exists to show them.
    if (OnCreate) OnCreate(this);
  } catch (const EAbort&) {
    // silent by definition
  } catch (const std::exception&) {
    // no window to show it in
  }
}

void TForm::Show() {
  Visible = true;
  if (OnShow) OnShow(this);
}

void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  // An OnClose that sets caNone cancels the close; only closing the main form ends the loop.
  if (action == TCloseAction::caNone) return;
  Visible = false;
  if (Application()->MainForm == this) Application()->Terminate();
}

// ---- TApplication

TApplication* Application() {
  // Never deleted, so it outlives other statics that may still reach it at exit.
  static TApplication* app = new TApplication();  // lives to the end of the process
  return app;
}

TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::Initialize() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // With the signals blocked they stay pending until sigtimedwait in Run takes them, instead of
  // killing the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Initialized_ = true;
}

void TApplication::Finalize() {
  DestroyComponents();
  MainForm = nullptr;
}

void TApplication::AddTimer(TTimer* t) { Timers_.push_back(t); }

void TApplication::RemoveTimer(TTimer* t) {
  auto it = std::find(Timers_.begin(), Timers_.end(), t);
  if (it != Timers_.end()) Timers_.erase(it);
}

void TApplication::Run() {
  // Asked to end before the loop (a second copy): nothing is shown.
  if (Terminated_ || !MainForm) return;
  try {
    MainForm->Show();
  } catch (...) {
    // no window to report it in
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  while (!Terminated_) {
    int64_t now = GetTickCount64();
    // The loop wakes at least once a second. A disabled timer gets NextDue -1, so enabling it
    // again schedules a full interval: Interval 10 at now 1000 gives NextDue 1010 and a wait of
    // 10.
    int64_t wait = 1000;
    for (TTimer* t : Timers_) {
      if (!t->Enabled || t->Interval == 0) {
        t->NextDue = -1;
        continue;
      }
      if (t->NextDue < 0) t->NextDue = now + t->Interval;
      wait = std::min(wait, std::max<int64_t>(0, t->NextDue - now));
    }
    // Milliseconds to timespec: 1500 becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(wait / 1000), static_cast<long>((wait % 1000) * 1000000)};
    // Returns -1 on timeout, which falls through to the timer check.
    int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig == SIGTERM || sig == SIGINT) {
      // Close may call Terminate; continue re-tests Terminated_ before waiting again.
      MainForm->Close();
      continue;
    }
    now = GetTickCount64();
    // Due timers are gathered first because a handler may destroy timers; each one is looked up
    // again before it fires.
    std::vector<TTimer*> due;
    for (TTimer* t : Timers_)
      if (t->Enabled && t->Interval > 0 && t->NextDue >= 0 && t->NextDue <= now) due.push_back(t);
    for (TTimer* t : due) {
      if (std::find(Timers_.begin(), Timers_.end(), t) == Timers_.end()) continue;
      // The next tick counts from now, not from the old due time, so a late loop fires once
      // instead of catching up.
      t->NextDue = now + t->Interval;
      if (t->OnTimer) {
        try {
          t->OnTimer(t);
        } catch (...) {
        }
      }
    }
  }
}

}  // namespace vcl

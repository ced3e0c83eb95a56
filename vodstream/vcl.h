#pragma once
// A small stand-in for the pieces of the VCL that vodstream relies on: exceptions, the
// component, thread and stream classes, the string list, and a headless form,
// button, timer and application object.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vcl {

// The base exception class. Messages are UTF-8 texts.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : Message(std::move(Message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// The silent exception: never shown, taken by loops as a quiet end.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A failed system call, with its error number.
class EOSError : public Exception {
 public:
  EOSError(std::string Message, int ErrorCode) : Exception(std::move(Message)), ErrorCode(ErrorCode) {}
  int ErrorCode;
};

// An input/output error of a file routine.
class EInOutError : public EOSError {
 public:
  using EOSError::EOSError;
};

class EReadError : public Exception {
 public:
  using Exception::Exception;
};
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// The system's text for an error number.
std::string SysErrorMessage(int ErrorCode);
// Raises EOSError for errno (or the given code).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int ErrorCode);

// An event bound to an object's member function (the VCL's "procedure of object").
template <class... Args>
class TMethodEvent {
 public:
  TMethodEvent() = default;
  template <class C>
  TMethodEvent(C* Data, void (C::*Code)(Args...))
      : Data_(Data), Call_([Data, Code](Args... a) { (Data->*Code)(a...); }) {}
  bool Assigned() const { return static_cast<bool>(Call_); }
  explicit operator bool() const { return Assigned(); }
  void operator()(Args... a) const { Call_(a...); }
  const void* Data() const { return Data_; }

 private:
  const void* Data_ = nullptr;
  std::function<void(Args...)> Call_;
};

class TObject {
 public:
  virtual ~TObject() = default;
};

// Owns the components created with it as owner; releases them in reverse order.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  TComponent* Owner() const { return Owner_; }
  std::string Name;

 protected:
  // Releases owned components now (forms call this before their own fields go).
  void DestroyComponents();

 private:
  void Insert(TComponent* c);
  void Remove(TComponent* c);
  TComponent* Owner_;
  std::vector<TComponent*> Components_;
};

using TNotifyEvent = TMethodEvent<TObject* /*Sender*/>;

// A thread object; release asks it to stop and waits for its end. The body starts with
// Start(): a class created running calls it at the end of its own constructor, once its
// fields are set, and calls WaitForEnd() first in its destructor, so that the body never
// runs on a half-made or half-destroyed object.
class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  void Start();
  void Terminate() { Terminated_.store(true); }
  bool Terminated() const { return Terminated_.load(); }
  void WaitFor();
  bool Finished() const { return Finished_.load(); }
  // The message of the exception that ended the body, empty when none.
  std::string FatalMessage() const;

  // Called on the ending thread when an exception ends a body (set once at start).
  static void SetFatalExceptionHook(std::function<void(const std::exception&)> Hook);

 protected:
  virtual void Execute() = 0;
  void WaitForEnd();

 private:
  void Run();
  std::atomic<bool> Terminated_{false};
  std::atomic<bool> Finished_{false};
  mutable std::mutex Lock_;
  std::condition_variable Gate_;
  bool Started_ = false;
  std::string FatalMessage_;
  std::thread Thread_;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The stream class: Read and Write move at most Count bytes; the Buffer forms raise.
class TStream : public TObject {
 public:
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);
  virtual int Read(void* Buffer, int Count) = 0;
  virtual int Write(const void* Buffer, int Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin);
  void ReadBuffer(void* Buffer, int Count);
  void WriteBuffer(const void* Buffer, int Count);
};

// A stream over memory.
class TMemoryStream : public TStream {
 public:
  int64_t GetSize() override { return static_cast<int64_t>(Data.size()); }
  void SetSize(int64_t NewSize) override;
  int Read(void* Buffer, int Count) override;
  int Write(const void* Buffer, int Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  std::string Data;
  int64_t Position = 0;
};

// A list of texts; name and value of a line are split at NameValueSeparator.
class TStringList : public TObject {
 public:
  char NameValueSeparator = '=';
  int Count() const { return static_cast<int>(Lines.size()); }
  void Add(std::string s) { Lines.push_back(std::move(s)); }
  void Clear() { Lines.clear(); }
  const std::string& operator[](int i) const { return Lines[static_cast<size_t>(i)]; }
  std::vector<std::string> Lines;
};

// Geometry and caption of a control; nothing is drawn.
class TControl : public TComponent {
 public:
  using TComponent::TComponent;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Caption;
  bool Visible = false;
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  TNotifyEvent OnClick;
  void Click() {
    if (OnClick) OnClick(this);
  }
};

// A timer: runs OnTimer on the application's loop every Interval ms while Enabled.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  uint32_t Interval = 1000;
  bool Enabled = true;
  TNotifyEvent OnTimer;
  int64_t NextDue = -1;  // loop clock of the next tick
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TMethodEvent<TObject* /*Sender*/, TCloseAction& /*Action*/>;

// A form without a window: it has the events and the visibility of one.
class TForm : public TControl {
 public:
  explicit TForm(TComponent* AOwner);
  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TCloseEvent OnClose;
  void Show();
  void Hide() { Visible = false; }
  // Runs OnClose; closing the main form ends the application.
  void Close();
  void DoCreate();
};

// The application object: a message loop that runs timers and turns SIGTERM and
// SIGINT into closing the main form.
class TApplication : public TComponent {
 public:
  TApplication();
  // Blocks SIGTERM and SIGINT for every thread; the loop takes them.
  void Initialize();
  template <class F>
  void CreateForm(F*& Ref) {
    auto* f = new F(this);
    Ref = f;
    if (!MainForm) MainForm = f;
    f->DoCreate();
  }
  void Run();
  // Releases the forms (at the end of the program).
  void Finalize();
  void Terminate() { Terminated_ = true; }
  bool Terminated() const { return Terminated_; }
  std::string Title;
  TForm* MainForm = nullptr;

  void AddTimer(TTimer* t);
  void RemoveTimer(TTimer* t);

 private:
  bool Terminated_ = false;
  bool Initialized_ = false;
  std::vector<TTimer*> Timers_;
};

TApplication* Application();

// Milliseconds of a monotonic clock.
int64_t GetTickCount64();

}  // namespace vcl

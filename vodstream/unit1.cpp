#include "vodstream/unit1.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "vodstream/movie.h"
#include "vodstream/zqcommon.h"
#include "vodstream/zqhttp.h"

namespace vodstream {

TForm1* Form1 = nullptr;

namespace {
// A peer that stops reading holds a worker no longer than one that stops sending.
constexpr int kSendTimeout = 30000;
// The whole request head must have come within this time of the accept.
constexpr int kHeadTimeout = 30000;
// Connections one peer address may hold at once, unless VODSTREAM_PEER_LIMIT says otherwise.
constexpr int kPeerLimit = 64;
// Connections still reading their head held at once, unless VODSTREAM_HEAD_ROOM says otherwise.
constexpr int kHeadRoom = 1024;
}  // namespace

TForm1::TForm1(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {
  Name = "Form1";
  Left = 385;
  Top = 111;
  Width = 130;
  Height = 64;
  Caption = "电影服务器程序测试";
  OnCreate = vcl::TNotifyEvent(this, &TForm1::FormCreate);
  OnShow = vcl::TNotifyEvent(this, &TForm1::FormShow);
  OnClose = vcl::TCloseEvent(this, &TForm1::FormClose);

  Button1 = new vcl::TButton(this);
  Button1->Name = "Button1";
  Button1->Left = 64;
  Button1->Top = 0;
  Button1->Width = 49;
  Button1->Height = 25;
  Button1->Caption = "退出程序";
  Button1->OnClick = vcl::TNotifyEvent(this, &TForm1::Button1Click);

  ZqTCPServer1 = new TZqTCPServer(this);
  ZqTCPServer1->Name = "ZqTCPServer1";
  ZqTCPServer1->SetPort(TRANSFER_SERVER_PORT);
  ZqTCPServer1->OnDisconnect = TZqTCPServerConnectionEvent(this, &TForm1::ZqTCPSe);
  ZqTCPServer1->ConnectionSendTimeout = kSendTimeout;
  ZqTCPServer1->DeferAccept = 1;  // every exchange starts by reading the request
  ZqTCPServer1->PeerConnectionLimit = PeerLimit();
  ZqTCPServer1->HeadRoom = HeadRoom();
  ZqTCPServer1->StopGrace = 2000;  // the process ends well within 6 s of SIGTERM

  Timer1 = new vcl::TTimer(this);
  Timer1->Name = "Timer1";
  Timer1->Interval = 10;
  Timer1->Enabled = true;
  Timer1->OnTimer = vcl::TNotifyEvent(this, &TForm1::Timer1Timer);
}

// The server stops (and its workers finish their exchanges) while the form is whole.
TForm1::~TForm1() { DestroyComponents(); }

uint16_t ServerPort() {
  const char* v = std::getenv("VODSTREAM_PORT");
  if (v && *v) {
    auto n = TryStrToInt64(v);
    if (n && *n >= 1 && *n <= 65535) return static_cast<uint16_t>(*n);
  }
  return TRANSFER_SERVER_PORT;
}

namespace {
// A count of 0 or more from the environment variable Name, else Default.
int countSetting(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  if (v && *v) {
    auto n = TryStrToInt64(v);
    if (n && *n >= 0 && *n <= INT32_MAX) return static_cast<int>(*n);
  }
  return Default;
}
}  // namespace

int PeerLimit() { return countSetting("VODSTREAM_PEER_LIMIT", kPeerLimit); }

int HeadRoom() { return countSetting("VODSTREAM_HEAD_ROOM", kHeadRoom); }

bool IsPrivateFolder(const std::string& Path) {
  struct stat st{};
  if (Path.empty() || ::lstat(Path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

std::string GuardFolder() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v && IsPrivateFolder(v)) return v;
  return RunDirectory();
}

bool ClaimSingleInstance() {
  std::string path = GuardFolder() + "/myMutex";
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // no guard to be had: the start goes on, as with a failed mutex
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err != EWOULDBLOCK;
  }
  return true;  // the descriptor stays open until the process ends
}

void TForm1::FormCreate(vcl::TObject* Sender) {
  if (!ClaimSingleInstance()) {
    try {
      WriteLog(Ansi("重复运行本程序"));
    } catch (...) {
    }
    vcl::Application()->Terminate();
    throw vcl::EAbort("");
  }
  // The GBK converters and the page are made now, while descriptors are plenty.
  DefaultPage();
  Utf8FromAnsi("");
  try {
    ZqTCPServer1->SetPort(ServerPort());
  } catch (...) {
    try {
      WriteLog(Ansi("运行错误，端口占用或连接不上数据库"));
    } catch (...) {
    }
    ::_exit(0);
  }
}

void TForm1::FormShow(vcl::TObject* Sender) { ZqTCPServer1->SetActive(true); }

void TForm1::Timer1Timer(vcl::TObject* Sender) {
  Hide();
  Timer1->Enabled = false;
}

void TForm1::FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action) {
  ZqTCPServer1->DoDeactivate();
  ZqTCPServer1->SetActive(false);
}

void TForm1::Button1Click(vcl::TObject* Sender) { ::_exit(0); }

namespace {

std::string replaceBlanks(const std::string& Path) {
  std::string out;
  out.reserve(Path.size());
  for (size_t i = 0; i < Path.size();) {
    if (Path.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 3;
    } else {
      out += Path[i++];
    }
  }
  return out;
}

}  // namespace

namespace {

// One request and its answer. The objects live on the worker's stack and are released
// in reverse order on every path: response, request, then the stream, whose release
// sends what is still buffered.
void serveRequest(TZqTCPServerConnection* Connection) {
  TZqTCPCacheStream Stream(Connection);
  // One deadline for the whole head, however its bytes trickle in.
  Stream.Deadline = (Connection->AcceptTick > 0 ? Connection->AcceptTick : vcl::GetTickCount64()) + kHeadTimeout;
  TZqHTTPRequest Request;
  Request.ReadFrom(Stream);
  Stream.Deadline = 0;
  Connection->HeadComplete();
  TZqHTTPResponse Response;
  Response.Clear();

  if (Request.Method != "GET") {
    Response.SendStatus(405, "Method Not Allowed", Stream);
    return;
  }
  if (Request.URL == "/") {
    Response.SendText(DefaultPage(), Stream);
    return;
  }
  std::string path = replaceBlanks(ExtractMoviePath(Request.URL));
  FileHandleRecord file;
  struct Closer {
    FileHandleRecord& f;
    ~Closer() { FileCloseEx(f); }
  } closer{file};
  std::string name;
  MovieLookup found = path.empty() ? MovieLookup::Missing : OpenMovieFile(path, file, name);
  if (found == MovieLookup::Refused) LogRefusedTarget(Request.URL);
  if (found != MovieLookup::Found) {
    Response.SendStatus(404, "Not Found", Stream);
    return;
  }
  Response.SendOpenFile(file, name, Request.IfModifiedSince, Request.RangeStart,
                        RangeCount(Request.RangeStart, Request.RangeEnd), Stream);
}

}  // namespace

void TForm1::ZqTCPSe(TZqTCPServer* avSender, TZqTCPServerConnection* avConnection) {
  serveRequest(avConnection);
  avConnection->Close();
}

}  // namespace vodstream

/*
 * Puts POSIX IPv4 sockets behind the TZqSocketEntity interface. TSocketEntityV1 makes each system
 * call, retrying on EINTR, and a registration object installs it in a process-wide atomic pointer
 * when the program loads. Handlers and streams reach the system only through that pointer, via
 * entity(), which throws when none is installed. TZqTCPHandler turns entity results into
 * exceptions and time-outs, and TZqTCPCacheStream buffers reads and writes on top of a handler,
 * reads terminated lines with a length limit, and sends file ranges by sendfile after its buffered
 * bytes.
 */
#include "vodstream/zqsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vodstream {

namespace {

// The entity in use, read by every handler call; it is null until registration and again after it
// ends, and it is atomic so a replacement made on one thread is seen by calls on others.
std::atomic<const TZqSocketEntity*> registeredEntity{nullptr};

// Built on first use, during registration, so it exists before the pointer is set. Because its
// construction finishes before the registration object's does, it outlives that object's
// destructor.
const TSocketEntityV1& entityV1() {
  static const TSocketEntityV1 v1;
  return v1;
}

// Registered when the program loads, cleared when it ends.
struct EntityRegistration {
  EntityRegistration() { RegisterSocketEntity(); }
  ~EntityRegistration() { UnregisterSocketEntity(); }
} entityRegistration;

// Every handler operation goes through here, so using a socket with no entity installed fails with
// an exception rather than a null call.
const TZqSocketEntity& entity() {
  const TZqSocketEntity* e = registeredEntity.load();
  if (!e) throw EZqSocketNormal("Create时Socket实体未初始化");
  return *e;
}

sockaddr_in inetAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// An empty text leaves the any-address; any other text must be a dotted IPv4 address, or the
// result is false.
bool dottedAddress(const std::string& text, uint16_t port, sockaddr_in& a) {
  a = inetAddress(INADDR_ANY, port);
  if (text.empty()) return true;
  return inet_pton(AF_INET, text.c_str(), &a.sin_addr) == 1;
}

bool setInt(TSocket s, int level, int name, int value) {
  return setsockopt(s, level, name, &value, sizeof value) == 0;
}

// A positive time-out is split into seconds and microseconds, so 2500 ms gives 2 s and 500000 µs;
// zero or less leaves both at 0, which the socket option takes as no time-out.
bool setTimeout(TSocket s, int name, int ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return setsockopt(s, SOL_SOCKET, name, &tv, sizeof tv) == 0;
}

// The socket's send time-out in milliseconds; -1 when it has none.
int sendTimeoutOf(TSocket s) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) != 0) return -1;
  // 2 s and 500000 µs give 2500. A zero option, meaning no time-out, gives -1, and very long
  // values are capped at INT32_MAX.
  int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  return ms > 0 ? static_cast<int>(std::min<int64_t>(ms, INT32_MAX)) : -1;
}

// A socket that does not block has no room: wait for room, at most the send time-out
// after the last progress (Progress, a tick count; 0 when nothing waited yet). False,
// with ETIMEDOUT, when the time is up.
bool waitForRoom(TSocket s, int64_t& Progress, int& Limit) {
  // The first wait of a send reads the limit and starts the clock, and later waits reuse both, so
  // the limit runs from the last progress, not from each wait.
  if (Progress == 0) {
    Limit = sendTimeoutOf(s);
    Progress = vcl::GetTickCount64();
  }
  for (;;) {
    int wait = -1;
    if (Limit >= 0) {
      // With a 2000 ms limit and progress at tick 10000, a wait at tick 11500 polls for at most
      // 500 ms; at tick 12000 or later it fails.
      int64_t left = Progress + Limit - vcl::GetTickCount64();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      wait = static_cast<int>(left);
    }
    pollfd p{s, POLLOUT, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return true;  // room, or an error that the next send reports
    // A poll that ran out returns 0 and loops, so the check above reports the time-out; after
    // EINTR the poll simply runs again.
    if (r < 0 && errno != EINTR) return false;
  }
}

// MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a signal. A length of 0 or
// less sends nothing and succeeds.
bool sendAllFlags(TSocket s, const void* buffer, int length, int flags) {
  auto* p = static_cast<const char*>(buffer);
  size_t left = length > 0 ? static_cast<size_t>(length) : 0;
  int64_t progress = 0;
  int limit = -1;
  while (left > 0) {
    ssize_t n = ::send(s, p, left, flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom(s, progress, limit)) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    // The clock restarts only once a wait has begun; progress stays 0 while sends go through
    // without waiting, so the time-out is read only when needed.
    if (progress) progress = vcl::GetTickCount64();
  }
  return true;
}

// Copies a file range by reads and sends, for files that sendfile does not take.
int64_t copyFileData(TSocket s, int file, int64_t offset, int64_t count) {
  // Reads up to 64 KiB at a time with pread, which leaves the file's own offset untouched, and
  // sends each piece in full.
  std::vector<char> buf(64 * 1024);
  int64_t sent = 0;
  while (sent < count) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count - sent, static_cast<int64_t>(buf.size())));
    ssize_t n = ::pread(file, buf.data(), want, offset + sent);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // An end of file before Count stops the copy, and the shorter total is returned; -1 means a
    // read or send failed.
    if (n == 0) break;
    if (!sendAllFlags(s, buf.data(), static_cast<int>(n), 0)) return -1;
    sent += n;
  }
  return sent;
}

}  // namespace

int ListenBacklog() { return SOMAXCONN; }

const TZqSocketEntity* SocketEntity() { return registeredEntity.load(); }

// Runs only once: an entity already installed, V1 or a replacement, is kept as it is.
void RegisterSocketEntity() {
  if (registeredEntity.load()) return;
  // The start-up of the socket layer: a peer that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored before the entity becomes visible, so no send made through it runs under
  // the default action.
  registeredEntity.store(&entityV1());
}

// Installs Entity, which may be null, and returns the one it replaced; nothing here frees either.
const TZqSocketEntity* ReplaceSocketEntity(const TZqSocketEntity* Entity) { return registeredEntity.exchange(Entity); }

// Clears only V1, so a replacement installed through ReplaceSocketEntity stays in place at program
// end.
void UnregisterSocketEntity() {
  if (registeredEntity.load() == &entityV1()) registeredEntity.store(nullptr);
}

int IPToStrBuf(uint32_t Address, char* Buffer) {
  int len = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned b = (Address >> shift) & 0xFF;
    char digits[3];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + b % 10);
      b /= 10;
    } while (b);
    while (n) Buffer[len++] = digits[--n];
    if (shift) Buffer[len++] = '.';
  }
  return len;
}

std::string IPToStr(uint32_t Address) {
  char buf[15];
  return std::string(buf, static_cast<size_t>(IPToStrBuf(Address, buf)));
}

// Reverses the byte order: 0x11223344 becomes 0x44332211.
uint32_t SwapLongBytes(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00) | ((Value << 8) & 0xFF0000) | (Value << 24);
}

// ---- TSocketEntityV1

TSocket TSocketEntityV1::CreateSocket(int Type, int Protocol) const {
  // Always IPv4; close-on-exec keeps the socket out of programs started by exec.
  return ::socket(AF_INET, Type | SOCK_CLOEXEC, Protocol);
}

bool TSocketEntityV1::CloseSocket(TSocket Socket) const {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return ::close(Socket) == 0 || errno == EINTR;
}

bool TSocketEntityV1::Bind(TSocket Socket, const std::string& Address, uint16_t Port) const {
  sockaddr_in a{};
  if (!dottedAddress(Address, Port, a)) {
    errno = EINVAL;
    return false;
  }
  // Set before binding so a port whose last connections are still in TIME_WAIT can be bound again;
  // a failure to set it is not reported.
  setInt(Socket, SOL_SOCKET, SO_REUSEADDR, 1);
  return ::bind(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool TSocketEntityV1::GetLocalAddress(TSocket Socket, uint32_t& Address, uint16_t& Port) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  Address = ntohl(a.sin_addr.s_addr);
  Port = ntohs(a.sin_port);
  return true;
}

bool TSocketEntityV1::SetSendBufferSize(TSocket Socket, int Size) const {
  return setInt(Socket, SOL_SOCKET, SO_SNDBUF, Size);
}

bool TSocketEntityV1::SetRecvBufferSize(TSocket Socket, int Size) const {
  return setInt(Socket, SOL_SOCKET, SO_RCVBUF, Size);
}

bool TSocketEntityV1::SetSendTimeout(TSocket Socket, int Milliseconds) const {
  return setTimeout(Socket, SO_SNDTIMEO, Milliseconds);
}

bool TSocketEntityV1::SetRecvTimeout(TSocket Socket, int Milliseconds) const {
  return setTimeout(Socket, SO_RCVTIMEO, Milliseconds);
}

void TSocketEntityV1::Shutdown(TSocket Socket) const { ::shutdown(Socket, SHUT_RDWR); }

// A time-out of -1 skips the wait and reports readable, leaving the wait to the caller's receive;
// other negative values poll once without waiting. After EINTR the poll gets only what is left of
// the time. An error or hang-up also counts as readable, so the next receive reports it; only an
// invalid descriptor fails here.
int TSocketEntityV1::WaitReadable(TSocket Socket, int Milliseconds) const {
  if (Milliseconds == -1) return 1;
  int64_t deadline = vcl::GetTickCount64() + std::max(Milliseconds, 0);
  for (;;) {
    pollfd p{Socket, POLLIN, 0};
    int wait = static_cast<int>(std::max<int64_t>(0, deadline - vcl::GetTickCount64()));
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return 1;
  }
}

// Only the first 64 sockets are polled, and any further entries are left untouched. A negative
// time waits without end. Returns the count of ready entries, or 0 on time-out.
int TSocketEntityV1::SelectReadable(TSocket* Sockets, int Count, int Milliseconds) const {
  int n = std::clamp(Count, 0, 64);
  pollfd p[64];
  for (int i = 0; i < n; ++i) p[i] = pollfd{Sockets[i], POLLIN, 0};
  int64_t deadline = vcl::GetTickCount64() + std::max(Milliseconds, 0);
  int r;
  for (;;) {
    int wait = Milliseconds < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - vcl::GetTickCount64()));
    r = ::poll(p, static_cast<nfds_t>(n), wait);
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (r < 0) return -1;
  // Descriptor 0 is a valid socket here, so entries that are not readable become -1.
  for (int i = 0; i < n; ++i)
    if (!p[i].revents) Sockets[i] = INVALID_SOCKET;
  return r;
}

// The listening socket blocks: an accept waits for the next connection, at most the
// socket's receive time-out when it has one, so one call takes each connection.
bool TSocketEntityV1::Listen(TSocket Socket) const { return ::listen(Socket, ListenBacklog()) == 0; }

TSocket TSocketEntityV1::Accept(TSocket Socket) const {
  for (;;) {
    // No peer address is asked for. A blocking listener waits inside accept; a listener that does
    // not block is polled until a connection is there, and then accept runs again.
    TSocket s = ::accept4(Socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0) return s;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return INVALID_SOCKET;
    // A listening socket that does not block: wait for the connection.
    pollfd p{Socket, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return INVALID_SOCKET;
  }
}

bool TSocketEntityV1::Connect(TSocket Socket, const std::string& Address, uint16_t Port) const {
  sockaddr_in a{};
  // Unlike Bind, an empty address is refused here.
  if (Address.empty() || !dottedAddress(Address, Port, a)) {
    errno = EINVAL;
    return false;
  }
  if (::connect(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on in the background: wait for its outcome.
  pollfd p{Socket, POLLOUT, 0};
  // The wait for writability has no limit; SO_ERROR then gives the connect's result, which also
  // becomes errno.
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &err, &len);
  errno = err;
  return err == 0;
}

bool TSocketEntityV1::SetDontLinger(TSocket Socket) const {
  // Turns lingering off, so close returns at once and the system still delivers unsent data in the
  // background.
  linger l{0, 0};
  return setsockopt(Socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

bool TSocketEntityV1::SetNoDelay(TSocket Socket) const { return setInt(Socket, IPPROTO_TCP, TCP_NODELAY, 1); }

bool TSocketEntityV1::SetDeferAccept(TSocket Socket, int Seconds) const {
  // With TCP_DEFER_ACCEPT the kernel holds a new connection until data arrives or the seconds
  // pass, so an accepted connection usually has its first bytes ready.
  return setInt(Socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, Seconds);
}

int TSocketEntityV1::NotImplemented(TSocket, intptr_t, intptr_t) const { return 0; }

int64_t TSocketEntityV1::GetConnectTime(TSocket) const { return 0; }  // Linux keeps no connect time

bool TSocketEntityV1::GetPeerAddress(TSocket Socket, uint32_t& Address, uint16_t& Port) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  Address = ntohl(a.sin_addr.s_addr);
  Port = ntohs(a.sin_port);
  return true;
}

bool TSocketEntityV1::SendAll(TSocket Socket, const void* Buffer, int Length) const {
  return sendAllFlags(Socket, Buffer, Length, 0);
}

bool TSocketEntityV1::SendAllMore(TSocket Socket, const void* Buffer, int Length) const {
  return sendAllFlags(Socket, Buffer, Length, MSG_MORE);
}

int64_t TSocketEntityV1::SendFileData(TSocket Socket, int File, int64_t Offset, int64_t Count) const {
  int64_t sent = 0;
  off_t off = static_cast<off_t>(Offset);
  int64_t progress = 0;  // tick of the last progress, once a wait for room began
  int limit = -1;
  while (sent < Count) {
    // Each sendfile call moves up to 1 GiB and advances off itself, so a 3 GiB Count takes three
    // calls. The result is the bytes sent, fewer than Count when the file ends first, or -1.
    size_t want = static_cast<size_t>(std::min<int64_t>(Count - sent, int64_t{1} << 30));
    ssize_t n = ::sendfile(Socket, File, &off, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForRoom(Socket, progress, limit)) continue;
      // A file that sendfile does not take, reported before any byte went, is copied by reads and
      // sends instead; once bytes have gone, the same error is a failure.
      if (sent == 0 && (errno == EINVAL || errno == ENOSYS)) return copyFileData(Socket, File, Offset, Count);
      return -1;
    }
    if (n == 0) break;  // the file ended
    sent += n;
    if (progress) progress = vcl::GetTickCount64();
  }
  return sent;
}

int TSocketEntityV1::RecvNow(TSocket Socket, void* Buffer, int Size) const {
  for (;;) {
    // MSG_DONTWAIT keeps even a blocking socket from waiting: -1 with EAGAIN when nothing is
    // there, 0 when the peer closed.
    ssize_t n = ::recv(Socket, Buffer, static_cast<size_t>(std::max(Size, 0)), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}

TSocket TSocketEntityV1::AcceptPeer(TSocket Socket, uint32_t& Address) const {
  for (;;) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Accepted sockets do not block, which TZqTCPHandler::Recv relies on; the peer address is 0
    // for any family other than IPv4.
    TSocket s = ::accept4(Socket, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0 && errno == EINTR) continue;
    if (s < 0) return INVALID_SOCKET;
    Address = a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0;
    return s;
  }
}

int TSocketEntityV1::Recv(TSocket Socket, void* Buffer, int Size) const {
  for (;;) {
    ssize_t n = ::recv(Socket, Buffer, static_cast<size_t>(std::max(Size, 0)), 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}

int TSocketEntityV1::SendTo(TSocket Socket, const void* Buffer, int Length, uint32_t Address, uint16_t Port) const {
  sockaddr_in a = inetAddress(Address, Port);
  for (;;) {
    // MSG_NOSIGNAL as in sendAllFlags; returns the byte count or -1.
    ssize_t n = ::sendto(Socket, Buffer, static_cast<size_t>(std::max(Length, 0)), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}

int TSocketEntityV1::RecvFrom(TSocket Socket, void* Buffer, int Size, uint32_t& Address, uint16_t& Port) const {
  for (;;) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(Socket, Buffer, static_cast<size_t>(std::max(Size, 0)), 0,
                           reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0 && errno == EINTR) continue;
    // Address and Port are set only when a datagram was received.
    if (n >= 0) {
      Address = ntohl(a.sin_addr.s_addr);
      Port = ntohs(a.sin_port);
    }
    return static_cast<int>(n);
  }
}

int TSocketEntityV1::GetLastError() const { return errno; }

// IPv4 only; with All set, the addresses are joined by commas, otherwise only the first is kept.
// With no socket type in the hints, the lookup can list an address once per socket type, so Text
// may repeat it. False when the lookup fails or finds nothing.
bool TSocketEntityV1::ResolveHost(const std::string& Name, bool All, std::string& Text) const {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(Name.c_str(), nullptr, &hints, &res) != 0) return false;
  Text.clear();
  for (addrinfo* p = res; p; p = p->ai_next) {
    uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
    if (!Text.empty()) Text += ",";
    Text += IPToStr(a);
    if (!All) break;
  }
  ::freeaddrinfo(res);
  return !Text.empty();
}

bool TSocketEntityV1::GetLocalAddresses(std::string& Text) const {
  char name[256] = {};
  // At most 255 bytes go into the zeroed 256, so the name always ends in a zero byte even when
  // cut.
  if (::gethostname(name, 255) != 0) return false;
  return ResolveHost(name, true, Text);
}

// ---- exceptions

EZqSocketEntity::EZqSocketEntity(const std::string& Operation)
    : vcl::Exception(""), ErrorCode(SocketEntity() ? SocketEntity()->GetLastError() : errno) {
  // ErrorCode is read while the exception is built, from the entity or errno, so it must be thrown
  // right after the failing call, before another call changes errno. The text is the operation in
  // brackets followed by the system message.
  Message = "[" + Operation + "]" + vcl::SysErrorMessage(ErrorCode);
}

// ---- handlers

TZqSocketHandler::TZqSocketHandler() {
  // ResetHandle runs before the entity check, so the handle reads as unallocated from the start.
  ResetHandle();
  if (!SocketEntity()) throw EZqSocketNormal("Create时Socket实体未初始化");
}

TZqSocketHandler::~TZqSocketHandler() {
  // A socket still open after the entity was unregistered is left as it is.
  if (HandleAllocated() && SocketEntity()) SocketEntity()->CloseSocket(Handle);
}

bool TZqSocketHandler::CreateHandle() {
  // The socket type and protocol come from the handler's own virtual methods.
  SetHandle(entity().CreateSocket(GetSocketType(), GetProtocol()));
  if (!HandleAllocated()) throw EZqSocketEntity("CreateHandle");
  return true;
}

bool TZqSocketHandler::CloseHandle() {
  if (!HandleAllocated()) return true;
  bool ok = entity().CloseSocket(Handle);
  // The handle is kept when closing fails, so HandleAllocated stays true.
  if (ok) ResetHandle();
  return ok;
}

void TZqSocketHandler::Bind(const std::string& Address, uint16_t Port) {
  if (!entity().Bind(Handle, Address, Port)) throw EZqSocketEntity("Bind");
}

int TZqSocketHandler::Select(int Milliseconds) {
  // A result of -1 throws with the system error and 0 throws the time-out exception, so only 1 is
  // ever returned.
  int r = entity().WaitReadable(Handle, Milliseconds);
  if (r == -1) throw EZqSocketEntity("Select");
  if (r == 0) throw EZqSocketSelectTimeout();
  return r;
}

void TZqTCPHandler::Listen() {
  if (!entity().Listen(Handle)) throw EZqSocketEntity("Listen");
}

bool TZqTCPHandler::Accept(TSocket& Socket) {
  // Returns false instead of throwing, leaving the system error for GetLastError.
  Socket = entity().Accept(Handle);
  return Socket != INVALID_SOCKET;
}

bool TZqTCPHandler::AcceptPeer(TSocket& Socket, uint32_t& Address) {
  Socket = entity().AcceptPeer(Handle, Address);
  return Socket != INVALID_SOCKET;
}

void TZqTCPHandler::Send(const void* Buffer, int Count) {
  // A negative Count is ignored; a failed send throws, naming Send.
  if (Count < 0) return;
  if (!entity().SendAll(Handle, Buffer, Count)) throw EZqSocketEntity("Send");
}

int TZqTCPHandler::Recv(void* Buffer, int Size, int Timeout) {
  // Bytes that are already there are taken at once; only an empty socket is waited on.
  // Accepted sockets do not block, so the receive after the wait does not block either;
  // a Timeout of -1 waits as long as it takes.
  const TZqSocketEntity& e = entity();
  int n = e.RecvNow(Handle, Buffer, Size);
  // Each round waits the full Timeout again, so a socket that reports ready without data can
  // stretch the total wait.
  while (n < 0 && (e.GetLastError() == EAGAIN || e.GetLastError() == EWOULDBLOCK)) {
    Select(Timeout == -1 ? INT32_MAX : Timeout);
    n = e.RecvNow(Handle, Buffer, Size);
  }
  // Zero bytes means the peer closed, which is raised as EZqSocketClosed rather than returned.
  if (n == 0) throw EZqSocketClosed();
  if (n < 0) throw EZqSocketEntity("Recv");
  return n;
}

// Fills Buffer with up to Count bytes and returns fewer when the peer closes or the time runs out.
// The Timeout spans the whole call: after each receive the elapsed time is taken off, so with 5000
// ms and a first chunk after 1200 ms the next wait gets 3800 ms. Once it reaches 0, the next empty
// wait ends the loop at once.
int TZqTCPHandler::RecvBuffer(void* Buffer, int Count, int Timeout) {
  auto* p = static_cast<char*>(Buffer);
  int total = 0;
  int64_t noted = Timeout != -1 ? vcl::GetTickCount64() : 0;
  try {
    while (Count > 0) {
      int n = Recv(p, Count, Timeout);
      total += n;
      p += n;
      Count -= n;
      if (Timeout != -1) {
        int64_t now = vcl::GetTickCount64();
        Timeout = static_cast<int>(std::max<int64_t>(0, Timeout - (now - noted)));
        noted = now;
      }
    }
  } catch (const EZqSocketSlient&) {
    // peer closed or wait ran out: the end of the data
  }
  return total;
}

void TZqTCPServerConnectionHandler::SetHandle(TSocket Value) {
  // The stored addresses and ports belong to the previous socket, so they are zeroed along with
  // the new handle.
  TZqTCPIOHandler::SetHandle(Value);
  CachedAddress1 = 0;
  CachedPort1 = 0;
  CachedAddress2 = 0;
  CachedPort2 = 0;
}

// ---- streams

int64_t TZqTCPStream::GetSize() { throw vcl::Exception("不能确定大小"); }

// The stream only goes forward over a connection, so its size and position can be neither read nor
// set.
void TZqTCPStream::SetSize(int64_t) { throw vcl::Exception("不允许改变大小"); }

int64_t TZqTCPStream::Seek(int64_t, vcl::TSeekOrigin) { throw vcl::Exception("不支持任何定位操作"); }

void TZqTCPStream::CheckHandler() {
  if (!Handler) throw vcl::Exception("处理器不存在");
  if (!Handler->HandleAllocated()) throw vcl::Exception("处理器未初始化");
}

// Reads go straight to the handler with no buffer, and fewer than Count bytes come back when the
// peer closes or Timeout runs out.
int TZqTCPStream::Read(void* Buffer, int Count) {
  CheckHandler();
  return Handler->RecvBuffer(Buffer, Count, Timeout);
}

int TZqTCPStream::Write(const void* Buffer, int Count) {
  CheckHandler();
  // Reports the whole Count once SendBuffer returns.
  Handler->SendBuffer(Buffer, Count);
  return Count;
}

TZqTCPCacheStream::~TZqTCPCacheStream() {
  // Bytes still buffered are sent on release; a failure there is swallowed, because a destructor
  // must not throw.
  try {
    Flush();
  } catch (...) {
    // the stream goes all the same
  }
}

// Any unread bytes in the buffer are dropped, so callers refill only once it is empty. Deadline,
// when set, caps the wait: with Timeout 5000 and 800 ms left, the receive waits 800 ms. A passed
// deadline, a closed peer or a time-out all return 0, the same as the end of data.
int TZqTCPCacheStream::FillReadBuffer() {
  CheckHandler();
  InCount = 0;
  InPos = 0;
  int wait = Timeout;
  if (Deadline > 0) {
    int64_t left = Deadline - vcl::GetTickCount64();
    if (left <= 0) return 0;  // the time for these bytes is up
    if (wait < 0 || left < wait) wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
  }
  try {
    int n = Handler->Recv(InBuffer, BufferSize, wait);
    // InCount is 16 bits wide, so BufferSize must not exceed 65535.
    InCount = static_cast<uint16_t>(n);
    return n;
  } catch (const EZqSocketSlient&) {
    return 0;
  }
}

void TZqTCPCacheStream::SendDirect(const void* Buffer, int Count) {
  CheckHandler();
  Handler->Send(Buffer, Count);
}

// Buffered bytes go first; each refill then lands in InBuffer, only what is needed is copied out,
// and the rest stays buffered. With 10 bytes held, Count 100 and a 4096-byte receive, 10 and then
// 90 bytes are copied, and InPos ends at 90 with 4006 left. Fewer than Count come back only when a
// refill returns 0.
int TZqTCPCacheStream::Read(void* Buffer, int Count) {
  if (Count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int avail = InCount - InPos;
  if (avail >= Count) {
    std::memcpy(out, InBuffer + InPos, static_cast<size_t>(Count));
    InPos = static_cast<uint16_t>(InPos + Count);
    return Count;
  }
  if (avail > 0) std::memcpy(out, InBuffer + InPos, static_cast<size_t>(avail));
  int delivered = avail;
  InCount = 0;
  InPos = 0;
  while (delivered < Count) {
    int n = FillReadBuffer();
    if (n == 0) return delivered;
    int t = std::min(Count - delivered, n);
    std::memcpy(out + delivered, InBuffer, static_cast<size_t>(t));
    InPos = static_cast<uint16_t>(t);
    delivered += t;
  }
  return Count;
}

// Small writes collect in OutBuffer. A write that fills the buffer sends it whole, larger
// remainders go out in whole BufferSize pieces without copying, and the tail is kept. If
// BufferSize were 4096, with 1000 bytes held, a write of 10000 tops the buffer up with 3096 and
// sends it, sends 4096 directly and keeps the last 2808.
int TZqTCPCacheStream::Write(const void* Buffer, int Count) {
  if (Count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  int rest = Count;
  if (OutCount > 0) {
    int space = BufferSize - OutCount;
    // A write that exactly fills the buffer goes on below and sends it at once.
    if (rest < space) {
      std::memcpy(OutBuffer + OutCount, p, static_cast<size_t>(rest));
      OutCount = static_cast<uint16_t>(OutCount + rest);
      return Count;
    }
    std::memcpy(OutBuffer + OutCount, p, static_cast<size_t>(space));
    SendDirect(OutBuffer, BufferSize);
    OutCount = 0;
    p += space;
    rest -= space;
  }
  while (rest >= BufferSize) {
    SendDirect(p, BufferSize);
    p += BufferSize;
    rest -= BufferSize;
  }
  if (rest > 0) std::memcpy(OutBuffer, p, static_cast<size_t>(rest));
  OutCount = static_cast<uint16_t>(rest);
  return Count;
}

void TZqTCPCacheStream::Flush() {
  if (OutCount == 0) return;
  int n = OutCount;
  OutCount = 0;  // a failed send is not tried again on release
  CheckHandler();
  Handler->Send(OutBuffer, n);
}

// MaxLen counts the line without its terminator, so a line of exactly MaxLen plus its terminator
// still fits. The terminator is dropped from the result, and any bytes read past it go back to the
// buffer by moving InPos. A MaxLen of 0 or less returns an empty line without reading.
std::string TZqTCPCacheStream::ReadLn(const std::string& Terminator, int MaxLen) {
  if (MaxLen <= 0) return {};
  const size_t limit = static_cast<size_t>(MaxLen) + Terminator.size();
  std::string line;
  // The buffered bytes are searched first: if "GET / HTTP/1.1\r\nHost" is held, the line ends at
  // 14, and InPos moves back by the 4 bytes after the CR LF.
  size_t take = std::min<size_t>(static_cast<size_t>(InCount - InPos), limit);
  line.append(reinterpret_cast<const char*>(InBuffer + InPos), take);
  InPos = static_cast<uint16_t>(InPos + take);
  size_t found = line.find(Terminator);
  if (found != std::string::npos) {
    size_t after = found + Terminator.size();
    InPos = static_cast<uint16_t>(InPos - (line.size() - after));
    line.resize(found);
    return line;
  }
  while (line.size() < limit) {
    int n = FillReadBuffer();
    if (n == 0) break;
    size_t t = std::min(limit - line.size(), static_cast<size_t>(n));
    size_t before = line.size();
    line.append(reinterpret_cast<const char*>(InBuffer), t);
    InPos = static_cast<uint16_t>(t);
    // A terminator split between two receives is found too.
    size_t from = before >= Terminator.size() ? before - (Terminator.size() - 1) : 0;
    // With CR LF as the terminator and a line that ended in CR before this receive, the search
    // starts at that CR.
    found = line.find(Terminator, Terminator.empty() ? 0 : from);
    if (found != std::string::npos) {
      size_t after = found + Terminator.size();
      // Here InPos counts within the fresh buffer: the t bytes taken, minus those after the
      // terminator.
      InPos = static_cast<uint16_t>(t - (line.size() - after));
      line.resize(found);
      return line;
    }
  }
  // The length tells the two failures apart: reaching the limit without a terminator, or running
  // out of data first.
  if (line.size() >= limit) throw vcl::Exception("在达到最大长度时未接收到结束符");
  throw vcl::Exception("等待结束符时遇到读取超时或连接关闭");
}

void TZqTCPCacheStream::WriteFile(int File, int64_t Offset, int64_t Count) {
  CheckHandler();
  const TZqSocketEntity& e = entity();
  // Buffered bytes go out first. When file bytes follow, they are sent with MSG_MORE, so the
  // kernel can join them with the file data instead of pushing a small packet alone. A Count of 0
  // or less only flushes.
  if (OutCount > 0) {
    int n = OutCount;
    OutCount = 0;
    bool more = Count > 0;
    if (!(more ? e.SendAllMore(Handler->Handle, OutBuffer, n) : e.SendAll(Handler->Handle, OutBuffer, n)))
      throw EZqSocketEntity("Send");
  }
  if (Count <= 0) return;
  int64_t sent = e.SendFileData(Handler->Handle, File, Offset, Count);
  if (sent < 0) {
    int err = e.GetLastError();
    // EIO, a read error on the file, is raised as an OS error; any other failure is raised as a
    // send error.
    if (err == EIO) vcl::RaiseLastOSError(err);
    throw EZqSocketEntity("Send");
  }
  // A file shorter than Offset plus Count leaves fewer bytes sent than asked, which raises.
  if (sent < Count) throw vcl::Exception("读失败");
}

void StreamWriteString(vcl::TStream& Stream, const std::string& Text) {
  // An empty text writes nothing.
  if (!Text.empty()) Stream.WriteBuffer(Text.data(), static_cast<int>(Text.size()));
}

void StreamWriteLine(vcl::TStream& Stream, const std::string& Text, const std::string& Terminator) {
  StreamWriteString(Stream, Text);
  StreamWriteString(Stream, Terminator);
}

}  // namespace vodstream

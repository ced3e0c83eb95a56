#pragma once
// Socket primitives behind one registered entity class, the socket handlers, the
// socket exceptions and the two connection streams.
#include <cstdint>
#include <string>

#include "vodstream/vcl.h"

namespace vodstream {

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;

// The socket primitives. Addresses are IPv4; numbers are in host byte order.
class TZqSocketEntity {
 public:
  virtual ~TZqSocketEntity() = default;
  virtual TSocket CreateSocket(int Type, int Protocol) const = 0;
  virtual bool CloseSocket(TSocket Socket) const = 0;
  virtual bool Bind(TSocket Socket, const std::string& Address, uint16_t Port) const = 0;
  virtual bool GetLocalAddress(TSocket Socket, uint32_t& Address, uint16_t& Port) const = 0;
  virtual bool SetSendBufferSize(TSocket Socket, int Size) const = 0;
  virtual bool SetRecvBufferSize(TSocket Socket, int Size) const = 0;
  virtual bool SetSendTimeout(TSocket Socket, int Milliseconds) const = 0;
  virtual bool SetRecvTimeout(TSocket Socket, int Milliseconds) const = 0;
  virtual void Shutdown(TSocket Socket) const = 0;
  // -1: 1 at once; else 1 readable, 0 time-out, -1 error.
  virtual int WaitReadable(TSocket Socket, int Milliseconds) const = 0;
  virtual int SelectReadable(TSocket* Sockets, int Count, int Milliseconds) const = 0;
  virtual bool Listen(TSocket Socket) const = 0;
  virtual TSocket Accept(TSocket Socket) const = 0;
  virtual bool Connect(TSocket Socket, const std::string& Address, uint16_t Port) const = 0;
  virtual bool SetDontLinger(TSocket Socket) const = 0;
  virtual bool SetNoDelay(TSocket Socket) const = 0;
  virtual int NotImplemented(TSocket Socket, intptr_t A, intptr_t B) const = 0;
  virtual int64_t GetConnectTime(TSocket Socket) const = 0;
  virtual bool GetPeerAddress(TSocket Socket, uint32_t& Address, uint16_t& Port) const = 0;
  virtual bool SendAll(TSocket Socket, const void* Buffer, int Length) const = 0;
  virtual int Recv(TSocket Socket, void* Buffer, int Size) const = 0;
  virtual int SendTo(TSocket Socket, const void* Buffer, int Length, uint32_t Address, uint16_t Port) const = 0;
  virtual int RecvFrom(TSocket Socket, void* Buffer, int Size, uint32_t& Address, uint16_t& Port) const = 0;
  virtual int GetLastError() const = 0;
  virtual bool ResolveHost(const std::string& Name, bool All, std::string& Text) const = 0;
  virtual bool GetLocalAddresses(std::string& Text) const = 0;

  // Linux additions for sending file bodies without copying them through the program.
  // SendAll that tells the system more data follows at once.
  virtual bool SendAllMore(TSocket Socket, const void* Buffer, int Length) const = 0;
  // Sends Count bytes of an open file from Offset; returns the bytes sent, which are
  // fewer when the file ends early. -1 on a failure (GetLastError tells which).
  virtual int64_t SendFileData(TSocket Socket, int File, int64_t Offset, int64_t Count) const = 0;
  // A listening socket hands over connections only once data has come (or after Seconds).
  virtual bool SetDeferAccept(TSocket Socket, int Seconds) const = 0;
  // Recv that never waits: -1 with EAGAIN when nothing is there yet.
  virtual int RecvNow(TSocket Socket, void* Buffer, int Size) const = 0;
  // Accept that also gives the peer's IPv4 address; it waits at most the listening
  // socket's receive time-out (-1 with EAGAIN then). The socket it returns does not
  // block, and its sends wait at most the socket's send time-out for room.
  virtual TSocket AcceptPeer(TSocket Socket, uint32_t& Address) const = 0;
};

// The implementation over POSIX sockets (poll, MSG_NOSIGNAL, SO_REUSEADDR, EINTR retried).
class TSocketEntityV1 : public TZqSocketEntity {
 public:
  TSocket CreateSocket(int Type, int Protocol) const override;
  bool CloseSocket(TSocket Socket) const override;
  bool Bind(TSocket Socket, const std::string& Address, uint16_t Port) const override;
  bool GetLocalAddress(TSocket Socket, uint32_t& Address, uint16_t& Port) const override;
  bool SetSendBufferSize(TSocket Socket, int Size) const override;
  bool SetRecvBufferSize(TSocket Socket, int Size) const override;
  bool SetSendTimeout(TSocket Socket, int Milliseconds) const override;
  bool SetRecvTimeout(TSocket Socket, int Milliseconds) const override;
  void Shutdown(TSocket Socket) const override;
  int WaitReadable(TSocket Socket, int Milliseconds) const override;
  int SelectReadable(TSocket* Sockets, int Count, int Milliseconds) const override;
  bool Listen(TSocket Socket) const override;
  TSocket Accept(TSocket Socket) const override;
  bool Connect(TSocket Socket, const std::string& Address, uint16_t Port) const override;
  bool SetDontLinger(TSocket Socket) const override;
  bool SetNoDelay(TSocket Socket) const override;
  int NotImplemented(TSocket Socket, intptr_t A, intptr_t B) const override;
  int64_t GetConnectTime(TSocket Socket) const override;
  bool GetPeerAddress(TSocket Socket, uint32_t& Address, uint16_t& Port) const override;
  bool SendAll(TSocket Socket, const void* Buffer, int Length) const override;
  int Recv(TSocket Socket, void* Buffer, int Size) const override;
  int SendTo(TSocket Socket, const void* Buffer, int Length, uint32_t Address, uint16_t Port) const override;
  int RecvFrom(TSocket Socket, void* Buffer, int Size, uint32_t& Address, uint16_t& Port) const override;
  int GetLastError() const override;
  bool ResolveHost(const std::string& Name, bool All, std::string& Text) const override;
  bool GetLocalAddresses(std::string& Text) const override;
  bool SendAllMore(TSocket Socket, const void* Buffer, int Length) const override;
  int64_t SendFileData(TSocket Socket, int File, int64_t Offset, int64_t Count) const override;
  bool SetDeferAccept(TSocket Socket, int Seconds) const override;
  int RecvNow(TSocket Socket, void* Buffer, int Size) const override;
  TSocket AcceptPeer(TSocket Socket, uint32_t& Address) const override;
};

// The listen backlog: the system's maximum (WinSock 1.1's maximum was 5).
int ListenBacklog();

// The registered entity class; empty until registered. Registration happens when the
// program loads; tests may clear and restore it.
const TZqSocketEntity* SocketEntity();
void RegisterSocketEntity();
void UnregisterSocketEntity();
// Puts another entity in place (a recorder in tests); returns the one it replaces.
const TZqSocketEntity* ReplaceSocketEntity(const TZqSocketEntity* Entity);

std::string IPToStr(uint32_t Address);
int IPToStrBuf(uint32_t Address, char* Buffer);  // at least 15 bytes
uint32_t SwapLongBytes(uint32_t Value);

// ---- exceptions

class EZqSocketNormal : public vcl::Exception {
 public:
  using vcl::Exception::Exception;
};
// The quiet family: loops that read take it as the end of the data.
class EZqSocketSlient : public vcl::EAbort {
 public:
  using vcl::EAbort::EAbort;
};
class EZqSocketClosed : public EZqSocketSlient {
 public:
  EZqSocketClosed() : EZqSocketSlient("Recv时对方关闭连接") {}
};
class EZqSocketSelectTimeout : public EZqSocketSlient {
 public:
  EZqSocketSelectTimeout() : EZqSocketSlient("Select时等待超时") {}
};
class EZqSocketEntity : public vcl::Exception {
 public:
  // Takes the entity's last error: "[" + Operation + "]" + its text.
  explicit EZqSocketEntity(const std::string& Operation);
  int ErrorCode;
};

// ---- handlers

class TZqSocketHandler : public vcl::TObject {
 public:
  TZqSocketHandler();
  ~TZqSocketHandler() override;
  TZqSocketHandler(const TZqSocketHandler&) = delete;
  TZqSocketHandler& operator=(const TZqSocketHandler&) = delete;
  virtual int GetSocketType() const = 0;
  virtual int GetProtocol() const = 0;
  virtual void SetHandle(TSocket Value) { Handle = Value; }
  bool HandleAllocated() const { return Handle != INVALID_SOCKET; }
  void ResetHandle() { SetHandle(INVALID_SOCKET); }
  bool CreateHandle();
  virtual bool CloseHandle();
  void Bind(const std::string& Address, uint16_t Port);
  int Select(int Milliseconds);
  TSocket Handle = INVALID_SOCKET;
};

class TZqTCPHandler : public TZqSocketHandler {
 public:
  int GetSocketType() const override { return 1; }  // stream socket
  int GetProtocol() const override { return 6; }    // TCP
  void Listen();
  bool Accept(TSocket& Socket);
  // The next connection with its peer's address, waited for at most the socket's
  // receive time-out; false when none came.
  bool AcceptPeer(TSocket& Socket, uint32_t& Address);
  void Send(const void* Buffer, int Count);
  int Recv(void* Buffer, int Size, int Timeout);
  void SendBuffer(const void* Buffer, int Count) { Send(Buffer, Count); }
  int RecvBuffer(void* Buffer, int Count, int Timeout);
};

class TZqTCPServerHandler : public TZqTCPHandler {};
class TListenHandler : public TZqTCPServerHandler {};
class TZqTCPIOHandler : public TZqTCPHandler {};

class TZqTCPServerConnectionHandler : public TZqTCPIOHandler {
 public:
  void SetHandle(TSocket Value) override;
  virtual void SetTag(int32_t Value) { Tag = Value; }
  void Close() { CloseHandle(); }
  uint32_t CachedAddress1 = 0;
  uint16_t CachedPort1 = 0;
  uint32_t CachedAddress2 = 0;
  uint16_t CachedPort2 = 0;
  int32_t Tag = 0;
};

class TWorkThread;

// The connection object that the server's connection events pass. Its socket is closed
// under its worker's lock, so that a stopping server can shut down a socket that is
// still open without ever touching a descriptor that was reused.
class TZqTCPServerConnection : public TZqTCPServerConnectionHandler {
 public:
  ~TZqTCPServerConnection() override;
  bool CloseHandle() override;
  TWorkThread* WorkThread = nullptr;
  // Linux: tick count (GetTickCount64) of the accept; 0 when not known.
  int64_t AcceptTick = 0;
  // Linux: the peer's address, and whether the server counts this connection for it.
  uint32_t PeerAddress = 0;
  bool Counted = false;
  // Linux: the exchange has read its whole request head; from now on the connection is
  // never shut down to make room for another.
  void HeadComplete();
};

// ---- streams

class TZqTCPStream : public vcl::TStream {
 public:
  explicit TZqTCPStream(TZqTCPHandler* Handler) : Handler(Handler) {}
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  int Read(void* Buffer, int Count) override;
  int Write(const void* Buffer, int Count) override;
  int64_t Seek(int64_t Offset, vcl::TSeekOrigin Origin) override;
  void CheckHandler();
  TZqTCPHandler* Handler;
  int32_t Timeout = 30000;
  // Linux: tick count after which no more bytes are waited for, whatever Timeout says
  // (0: none). The request head is read against one deadline this way.
  int64_t Deadline = 0;
};

class TZqTCPCacheStream : public TZqTCPStream {
 public:
  static constexpr int BufferSize = 4096;
  using TZqTCPStream::TZqTCPStream;
  ~TZqTCPCacheStream() override;
  int Read(void* Buffer, int Count) override;
  int Write(const void* Buffer, int Count) override;
  int FillReadBuffer();
  void SendDirect(const void* Buffer, int Count);
  void Flush();
  std::string ReadLn(const std::string& Terminator, int MaxLen);
  // Sends the buffered output and then Count bytes of the open file from Offset, with
  // the same bytes on the wire as writing them through Write. A file that ends early
  // raises "读失败" after what could be read has been sent.
  void WriteFile(int File, int64_t Offset, int64_t Count);

  uint8_t InBuffer[BufferSize];
  uint8_t OutBuffer[BufferSize];
  uint16_t InCount = 0;
  uint16_t InPos = 0;
  uint16_t OutCount = 0;
};

void StreamWriteString(vcl::TStream& Stream, const std::string& Text);
void StreamWriteLine(vcl::TStream& Stream, const std::string& Text, const std::string& Terminator);

}  // namespace vodstream

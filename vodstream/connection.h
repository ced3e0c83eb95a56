#pragma once
// One accepted socket: its request head as the bytes come, then its answer, sent as fast
// as the peer takes it (the file by sendfile). The socket does not block; the loop that
// owns the connection calls again when the socket is ready.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vodstream/exchange.h"
#include "vodstream/monotonic_clock.h"
#include "vodstream/request.h"
#include "vodstream/unique_fd.h"

namespace vodstream {

class Connection;

// Connections in the order they entered, oldest first; a connection is in one list at most.
class ConnectionList {
 public:
  Connection* front() const { return first_; }
  void pushBack(Connection* c);
  void remove(Connection* c);

 private:
  Connection* first_ = nullptr;
  Connection* last_ = nullptr;
};

class Connection {
 public:
  Connection(UniqueFd socket, uint32_t peer, int64_t acceptedAt);

  enum class Step {
    Wait,      // the socket has no bytes (or no room) for now
    HeadDone,  // the head is complete: the answer can be chosen
    Done,      // the answer has left whole
    Close,     // the exchange ends here (a bad head, a gone peer, a failed send)
    Read,      // the next piece of the file is not in the page cache: readPiece() tells which
  };
  // Reads what has come of the head.
  Step readHead();
  const RequestHead& head() const { return reader_->head(); }
  // The answer to send; the head reader goes.
  void setAnswer(Answer answer);
  // Sends what the socket takes; `progressed` tells whether any byte went. Bytes of the
  // file are sent only once they are known to be in the page cache, so that no send
  // waits for a disk.
  Step send(bool& progressed);
  // The file and the piece of it to bring into the page cache before the next send.
  std::weak_ptr<const UniqueFd> file() const { return file_; }
  int64_t pieceOffset() const { return answer_.offset; }
  int64_t pieceLength() const;
  // The piece has been read (or not: the exchange ends) by a disk reader.
  void pieceRead() { cachedUntil_ = answer_.offset + pieceLength(); }
  bool reading = false;   // a disk reader brings the next piece in
  const uint64_t serial;  // tells this connection from a later one at the same address

  // Whether the peer has acknowledged bytes since the last time this was asked: progress
  // that a send buffer too full to wake the loop does not show (under the loop's lock).
  // The first time after bytes were handed over only takes the count: the bytes then
  // under way were acknowledged before.
  bool acknowledgedMore();

  int fd() const { return socket_.get(); }
  uint32_t peer() const { return peer_; }
  int64_t acceptedAt() const { return acceptedAt_; }

  // Kept by the loop that owns the connection. The list links and `evicted` change
  // under that loop's lock (another loop may shut the socket down to make room).
  bool sending = false;   // past its head
  bool watched = false;   // in the loop's epoll set
  int64_t lastProgress = 0;
  bool evicted = false;
  ConnectionList* list = nullptr;
  Connection* prev = nullptr;
  Connection* next = nullptr;

 private:
  Step sendBytes(const char* data, size_t size, size_t& sent, bool more, bool& progressed);
  Step sendFile(bool& progressed);

  UniqueFd socket_;
  uint32_t peer_;
  int64_t acceptedAt_;
  std::unique_ptr<HeadReader> reader_;
  Answer answer_;
  std::shared_ptr<const UniqueFd> file_;  // the answer's file; a disk reader may hold it a while longer
  int64_t cachedUntil_ = 0;               // the file's bytes before this are in the page cache
  size_t headSent_ = 0;
  size_t textSent_ = 0;
  bool copying_ = false;          // the file system does not take sendfile
  std::vector<char> copy_;        // bytes read for the copy, not yet sent
  size_t copySent_ = 0;
  // Bytes handed to the kernel; another loop reads it to make room.
  std::atomic<int64_t> handed_{0};
  int64_t acknowledged_ = 0;
  int64_t handedAtCount_ = -1;  // handed_ when acknowledged_ was taken
};

}  // namespace vodstream

#pragma once
// The listening socket and the loops that serve its connections: the accept path, the
// per-address cap, the head room, the room for stalled senders, and the stop with its
// grace. Each loop is a thread with its own epoll set; the first always runs, more
// start while many connections are being answered and end after a quiet second.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vodstream/unique_fd.h"

namespace vodstream {

struct ServerLimits {
  // Connections one peer address may hold at once (0: no cap). One over it is closed at
  // once, unanswered.
  int peerLimit = 64;
  // Connections still reading their head held at once (0: no bound). When the room is
  // full a new connection takes the place of the one longest in its head.
  int headRoom = 1024;
  // Connections held at once (0: what the descriptor limit leaves, a socket and a file
  // each, and what the kernel's TCP memory leaves, a full send buffer each). At the limit
  // a new connection takes the place of the one longest in its head, else of the sender
  // that has made no progress for the longest, once that has stalled for stallMs (it gets
  // a reset, as a sender at its send deadline does); with neither, new connections wait
  // in the backlog.
  int capacity = 0;
  int headTimeoutMs = 30000;  // the whole head must come within this time of the accept
  // A send that makes no progress this long ends the exchange. Progress: bytes the socket
  // takes, or bytes the peer acknowledges (looked at once a second while none are taken).
  int sendTimeoutMs = 30000;
  int stallMs = 2000;
  int minHeadAgeMs = 20;      // a head is this old at least before it may be shut down
  // On stop, exchanges under way may go on this long; then their sockets are shut down.
  int stopGraceMs = 2000;
  int maxLoops = 0;  // 0: the CPUs the process may run on, at most 8
};

class DiskReaders;
class Loop;

class Server {
 public:
  explicit Server(ServerLimits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on every local address at `port` (0: a free port); false, with errno, when
  // it cannot (the port is held).
  bool listen(uint16_t port);
  uint16_t port() const;
  // Serves on threads of its own until stop().
  void start();
  // Refuses new connections at once; returns once every exchange has ended.
  void stop();

  // What the server holds now.
  int held() const;
  int heads() const { return heads_.load(); }
  int loopsRunning() const;

 private:
  friend class Loop;
  // Called by the loops, under lock_ unless said otherwise.
  bool roomForOne() const;                    // without lock_: nothing to decide below the limits
  bool mayAccept(int64_t now);
  bool admit(uint32_t peer);
  void makeRoom(int64_t now);
  void release(uint32_t peer, bool evicted);  // takes lock_
  void headLeft();                            // takes lock_ when the accept is paused
  void resumeIfDue(int64_t now);              // takes lock_
  // Another loop, while many answers are under way or a loop works more than it waits.
  void maybeAddLoop(bool saturated);          // takes lock_
  bool retire(Loop* loop);                    // takes lock_
  bool evictHead(int64_t now, int64_t& due);
  bool evictSender(int64_t now, int64_t& due);
  void pause(int64_t until);
  void resume();
  int64_t retryAt() const { return retryAt_.load(); }

  ServerLimits limits_;
  UniqueFd listen_;
  int capacity_ = 1;
  int underWay_ = 1;  // connections shut down to make room whose loops have not yet let them go, at most
  int maxLoops_ = 1;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::unique_ptr<DiskReaders> readers_;  // after the loops: it goes first

  mutable std::mutex lock_;
  std::unordered_map<uint32_t, int> peers_;
  // Changed under lock_; read without it on the way of every connection.
  std::atomic<int> held_{0};
  std::atomic<int> evicting_{0};
  int running_ = 0;  // loops whose threads serve now
  bool paused_ = false;
  std::atomic<bool> pausedFlag_{false};
  std::atomic<int64_t> retryAt_{0};  // a paused accept tries again then (0: on a close)
  std::atomic<int> heads_{0};
  std::atomic<int> busy_{0};  // connections past their head
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> stopDeadline_{0};
};

// The connections the descriptor limit leaves room for: a socket and a file each, after
// the descriptors open now and a reserve for the log, the converters and a reopen.
int descriptorCapacity();
// The connections whose send buffers, full, stay well inside the kernel's TCP memory
// (/proc/sys/net/ipv4/tcp_mem); no bound when it cannot be read.
int tcpMemoryCapacity();

}  // namespace vodstream

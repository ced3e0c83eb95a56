#include "vodstream/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unordered_set>

#include "vodstream/connection.h"
#include "vodstream/disk_readers.h"
#include "vodstream/exchange.h"
#include "vodstream/movie_files.h"
#include "vodstream/system_error.h"

namespace vodstream {

namespace {

constexpr int kRetireAfterMs = 1000;  // a loop beside the first ends after this long without a connection
constexpr int kBusyPerLoop = 2;       // another loop starts while more connections than this are answered per loop
constexpr int kAcceptBurst = 64;
constexpr int64_t kBusyWindowNs = 50000000;
constexpr int64_t kBurstGapNs = 200000;  // connections closer together than this come in a burst
constexpr int kOutOfDescriptorsPauseMs = 100;
// A sender that has handed the kernel nothing for this long is asked what its peer has
// acknowledged, once per such period.
constexpr int kAcknowledgedCheckMs = 1000;
constexpr int kDiskReaders = 8;  // threads that bring pieces of files into the page cache, at most
// What one connection may make the kernel hold for its answer: asked for as 64 KiB, which
// the kernel doubles for its bookkeeping. A 2 MB/s player on a LAN needs far less.
constexpr int kSendBufferAsked = 64 * 1024;
constexpr int kSendBufferHeld = 2 * kSendBufferAsked;
char listenTag, wakeTag;  // epoll marks of the listening socket and the wake descriptor

int cpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace

int descriptorCapacity() {
  rlimit r{};
  long limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0)
    limit = r.rlim_cur == RLIM_INFINITY ? 1048576 : static_cast<long>(std::min<rlim_t>(r.rlim_cur, 1048576));
  // For the log, the converters, a folder listing and the descriptor a lookup holds
  // while it opens the file, with room to spare when the loops are many.
  const long kReserve = std::max(32L, limit / 64);
  long open = 16;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    open = 0;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++open;
    ::closedir(d);
  }
  return static_cast<int>(std::max<long>(1, (limit - open - kReserve) / 2));
}

int tcpMemoryCapacity() {
  // tcp_mem: pages of all TCP sockets together below which the kernel leaves them be, past
  // which it presses them, and its hard limit. Full send buffers take half of that limit
  // at most, no more than two thirds of the pressing mark.
  long pages[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_mem", "re")) {
    if (std::fscanf(f, "%ld %ld %ld", &pages[0], &pages[1], &pages[2]) != 3) pages[2] = 0;
    std::fclose(f);
  }
  if (pages[2] <= 0) return INT32_MAX;
  const long long room = static_cast<long long>(std::min(pages[2] / 2, pages[1] * 2 / 3)) * ::sysconf(_SC_PAGESIZE);
  return static_cast<int>(std::clamp<long long>(room / kSendBufferHeld, 64, INT32_MAX));
}

// ---- one loop

class Loop {
 public:
  Loop(Server& server, bool first) : server_(server), first_(first) {}
  ~Loop() {
    join();
    for (Connection* c : owned_) delete c;
  }

  // Makes the epoll set and starts the thread (under the server's lock).
  bool begin(int listenFd, bool listening) {
    join();
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    {
      std::lock_guard<std::mutex> g(lock);
      wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      pieces_.clear();
    }
    if (!epoll_ || !wake_) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wakeTag;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0) return false;
    listenFd_ = listenFd;
    listening_ = false;
    if (listening) watchListener(true);
    lastActive_ = monotonicMs();
    running = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void wake() {
    if (wake_) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }
  }
  // Adds or removes the listening socket from this loop's set (under the server's lock).
  void watchListener(bool on) {
    if (on == listening_ || !epoll_) return;
    if (on) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLEXCLUSIVE;
      ev.data.ptr = &listenTag;
      listening_ = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listenFd_, &ev) == 0;
    } else {
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listenFd_, nullptr);
      listening_ = false;
    }
  }

  // A disk reader has brought in a connection's next piece (any thread).
  void pieceDone(Connection* c, uint64_t serial, bool ok) {
    std::lock_guard<std::mutex> g(lock);
    if (!wake_) return;  // the loop has ended, and its connections with it
    pieces_.push_back(Piece{c, serial, ok});
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  bool running = false;  // under the server's lock
  // The heads and the senders waiting for room, oldest first; another loop may take one
  // out and shut its socket down to make room, under `lock`.
  std::mutex lock;
  ConnectionList heads;
  ConnectionList senders;

 private:
  void run();
  void acceptSome(int64_t now);
  void drive(Connection* c, int64_t now);
  void watch(Connection* c);
  void close(Connection* c, bool late = false);  // late: at its deadline
  void expire(int64_t now);
  void takePieces(int64_t now);
  void closeAll();
  int timeout(int64_t now);
  int64_t checkEvery() const { return std::min(kAcknowledgedCheckMs, server_.limits_.sendTimeoutMs); }

  Server& server_;
  const bool first_;
  UniqueFd epoll_;
  UniqueFd wake_;
  int listenFd_ = -1;
  bool listening_ = false;
  std::thread thread_;
  std::unordered_set<Connection*> owned_;
  int64_t lastActive_ = 0;
  int64_t lastAcceptNs_ = 0;
  int64_t nextCheck_ = 0;  // senders without progress are looked at again then
  struct Piece {
    Connection* c;
    uint64_t serial;
    bool ok;
  };
  std::vector<Piece> pieces_;  // under `lock`
};

void Loop::run() {
  epoll_event events[64];
  // The share of the time this loop works rather than waits; past half of it, over a
  // short window, it brings another loop in.
  int64_t windowStart = monotonicNs(), worked = 0;
  for (;;) {
    const int n = ::epoll_wait(epoll_.get(), events, 64, timeout(monotonicMs()));
    const int64_t woke = monotonicNs();
    const int64_t now = monotonicMs();
    for (int i = 0; i < n; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &listenTag) {
        acceptSome(now);
      } else if (tag == &wakeTag) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
        takePieces(now);
      } else {
        auto* c = static_cast<Connection*>(tag);
        const uint32_t e = events[i].events;
        if (c->reading) {
          if (e & (EPOLLHUP | EPOLLERR)) close(c);  // its piece, when read, is passed over
        } else if (c->sending ? (e & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                              : (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
          drive(c, now);
        }
      }
    }
    expire(now);
    server_.resumeIfDue(now);
    releaseIdleFolders(now);
    const int64_t done = monotonicNs();
    worked += done - woke;
    if (done - windowStart >= kBusyWindowNs) {
      if (worked * 2 > done - windowStart) server_.maybeAddLoop(true);
      windowStart = done;
      worked = 0;
    }
    if (n > 0 || !owned_.empty()) lastActive_ = now;  // answers served within one wake count too
    if (server_.stopping_.load()) {
      if (owned_.empty() || now >= server_.stopDeadline_.load()) {
        closeAll();
        return;
      }
    } else if (!first_ && owned_.empty() && now - lastActive_ >= kRetireAfterMs && server_.retire(this)) {
      // Nobody reaches this loop any more: its descriptors go now.
      epoll_.reset();
      std::lock_guard<std::mutex> g(lock);
      wake_.reset();
      pieces_.clear();
      return;
    }
  }
}

int Loop::timeout(int64_t now) {
  int64_t due = INT64_MAX;
  {
    std::lock_guard<std::mutex> g(lock);
    if (Connection* h = heads.front()) due = std::min(due, h->acceptedAt() + server_.limits_.headTimeoutMs);
    if (Connection* s = senders.front()) due = std::min(due, std::max(s->lastProgress + checkEvery(), nextCheck_));
  }
  if (const int64_t r = server_.retryAt(); r > 0) due = std::min(due, r);
  if (server_.stopping_.load()) due = std::min(due, server_.stopDeadline_.load());
  due = std::min(due, folderReleaseDue());
  if (!first_ && owned_.empty()) due = std::min(due, lastActive_ + kRetireAfterMs);
  if (due == INT64_MAX) return -1;
  return static_cast<int>(std::clamp<int64_t>(due - now, 0, 60000));
}

void Loop::acceptSome(int64_t now) {
  // The queue is emptied first and the heads read after, so that a burst of connections
  // leaves the kernel's accept queue at the pace of accept alone.
  // One connection a wake while they come one by one; the queue emptied while they come
  // close together (a burst, a flood).
  const int64_t nowNs = monotonicNs();
  const int burst = nowNs - lastAcceptNs_ < kBurstGapNs ? kAcceptBurst : 1;
  lastAcceptNs_ = nowNs;
  std::vector<Connection*> taken;
  for (int i = 0; i < burst; ++i) {
    if (server_.stopping_.load()) break;
    if (!server_.roomForOne()) {
      std::lock_guard<std::mutex> g(server_.lock_);
      if (!server_.mayAccept(now)) break;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors the connection stays queued; a pause instead of a spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::lock_guard<std::mutex> g(server_.lock_);
        server_.pause(now + kOutOfDescriptorsPauseMs);
      }
      break;
    }
    UniqueFd socket(fd);
    // A fixed send buffer: a peer that stops reading holds this much of the kernel's
    // memory at most, not what the buffer grows to on its own.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferAsked, sizeof kSendBufferAsked);
    const uint32_t peer = a.sin_family == AF_INET ? ntohl(a.sin_addr.s_addr) : 0;
    if (server_.limits_.peerLimit > 0) {
      std::lock_guard<std::mutex> g(server_.lock_);
      if (!server_.admit(peer)) continue;  // over the peer's cap: closed at once
    } else {
      server_.held_.fetch_add(1);
    }
    auto* c = new Connection(std::move(socket), peer, now);
    owned_.insert(c);
    {
      std::lock_guard<std::mutex> g(lock);
      heads.pushBack(c);
    }
    server_.heads_.fetch_add(1);
    if (!server_.roomForOne()) {
      std::lock_guard<std::mutex> g(server_.lock_);
      server_.makeRoom(now);
    }
    taken.push_back(c);
  }
  for (Connection* c : taken) drive(c, now);
}

void Loop::watch(Connection* c) {
  if (c->watched) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = c;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c->fd(), &ev) == 0) c->watched = true;
}

void Loop::drive(Connection* c, int64_t now) {
  if (!c->sending) {
    const Connection::Step s = c->readHead();
    if (s == Connection::Step::Wait) {
      watch(c);
      if (!c->watched) close(c);
      return;
    }
    if (s == Connection::Step::Close) {
      close(c);
      return;
    }
    // The head is whole: the connection leaves the head room.
    bool left = false;
    {
      std::lock_guard<std::mutex> g(lock);
      if (c->list == &heads) {
        heads.remove(c);
        left = true;
      }
    }
    if (left) server_.heads_.fetch_sub(1);
    server_.headLeft();
    try {
      c->setAnswer(answerRequest(c->head()));
    } catch (const SystemError&) {
      close(c);
      return;
    }
    server_.busy_.fetch_add(1);
    server_.maybeAddLoop(false);
  }
  bool progressed = false;
  const Connection::Step s = c->send(progressed);
  if (s == Connection::Step::Read) {
    // The disk may be slow: a reader thread waits for it, and the loop goes on.
    c->reading = true;
    server_.readers_->read(c->file(), c->pieceOffset(), c->pieceLength(),
                           [this, c, serial = c->serial](bool ok) { pieceDone(c, serial, ok); });
  } else if (s != Connection::Step::Wait) {
    close(c);
    return;
  }
  watch(c);
  if (!c->watched) {
    close(c);
    return;
  }
  std::lock_guard<std::mutex> g(lock);
  if (c->evicted) return;
  if (c->list == nullptr || progressed) {
    if (c->list) senders.remove(c);
    c->lastProgress = now;
    senders.pushBack(c);
  }
}

void Loop::close(Connection* c, bool late) {
  bool evicted;
  bool head = false;
  {
    std::lock_guard<std::mutex> g(lock);
    if (c->list) {
      head = c->list == &heads;
      c->list->remove(c);
    }
    evicted = c->evicted;
  }
  if (evicted || late) {
    // A peer that took nothing for so long gets a reset: what is left in the send queue
    // goes now, instead of staying with the kernel after the close.
    linger reset{1, 0};
    ::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  if (head) server_.heads_.fetch_sub(1);
  if (c->sending) server_.busy_.fetch_sub(1);
  owned_.erase(c);
  const uint32_t peer = c->peer();
  delete c;  // the socket and the file close; epoll forgets them
  server_.release(peer, evicted);
}

void Loop::expire(int64_t now) {
  std::vector<Connection*> late;
  {
    std::lock_guard<std::mutex> g(lock);
    for (Connection* h = heads.front(); h && h->acceptedAt() + server_.limits_.headTimeoutMs <= now; h = h->next)
      late.push_back(h);
    // Senders that have handed nothing over lately: bytes their peer acknowledged since
    // they were last looked at are progress too (a slow reader frees too little of its
    // buffer to wake the loop); the others end at the send deadline.
    if (now >= nextCheck_) {
      nextCheck_ = now + checkEvery();
      std::vector<Connection*> moved;
      for (Connection* s = senders.front(); s && s->lastProgress + checkEvery() <= now; s = s->next) {
        if (s->acknowledgedMore())
          moved.push_back(s);
        else if (s->lastProgress + server_.limits_.sendTimeoutMs <= now)
          late.push_back(s);
      }
      for (Connection* s : moved) {
        senders.remove(s);
        s->lastProgress = now;
        senders.pushBack(s);
      }
    }
  }
  for (Connection* c : late) close(c, true);
}

void Loop::takePieces(int64_t now) {
  std::vector<Piece> done;
  {
    std::lock_guard<std::mutex> g(lock);
    done.swap(pieces_);
  }
  for (const Piece& p : done) {
    // The connection may have gone meanwhile, and another taken its address.
    if (owned_.count(p.c) == 0 || p.c->serial != p.serial || !p.c->reading) continue;
    p.c->reading = false;
    if (!p.ok) {
      close(p.c);
      continue;
    }
    p.c->pieceRead();
    drive(p.c, now);
  }
}

void Loop::closeAll() {
  std::vector<Connection*> all(owned_.begin(), owned_.end());
  for (Connection* c : all) close(c);
}

// ---- the server

Server::Server(ServerLimits limits) : limits_(limits) {
  // sendfile to a peer that went raises SIGPIPE; the failed call is enough.
  std::signal(SIGPIPE, SIG_IGN);
  maxLoops_ = limits_.maxLoops > 0 ? limits_.maxLoops : std::min(8, cpusAvailable());
  readers_ = std::make_unique<DiskReaders>(kDiskReaders);
}

Server::~Server() { stop(); }

bool Server::listen(uint16_t port) {
  listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_) return false;
  int one = 1;
  ::setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A connection is taken once its first bytes have come, or after a second.
  ::setsockopt(listen_.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_.get(), SOMAXCONN) != 0) {
    const int err = errno;
    listen_.reset();
    errno = err;
    return false;
  }
  return true;
}

uint16_t Server::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (!listen_ || ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void Server::start() {
  std::lock_guard<std::mutex> g(lock_);
  // Few descriptors, one loop: each loop takes two of them.
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < 512) maxLoops_ = 1;
  // Set before the first loop runs: its thread reads them from its first accept on.
  capacity_ = limits_.capacity > 0 ? limits_.capacity : std::min(descriptorCapacity(), tcpMemoryCapacity());
  const int room = limits_.headRoom;
  underWay_ = std::clamp(std::min(capacity_ / 8, room > 0 ? room : capacity_), 1, 64);
  // Connections shut down to make room keep their socket and file until their loop lets
  // them go: the descriptors for them come out of the capacity.
  if (limits_.capacity <= 0 && capacity_ >= 64) capacity_ -= underWay_;
  for (int i = 0; i < maxLoops_; ++i) loops_.push_back(std::make_unique<Loop>(*this, i == 0));
  if (!listen_ || !loops_[0]->begin(listen_.get(), true)) return;
  running_ = 1;
}

void Server::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_.load()) return;
    stopDeadline_.store(monotonicMs() + limits_.stopGraceMs);
    stopping_.store(true);
    for (auto& l : loops_)
      if (l->running) l->watchListener(false);
    // New connections are refused from now on; the descriptor closes once no loop can
    // still be in an accept on it.
    if (listen_) ::shutdown(listen_.get(), SHUT_RDWR);
    for (auto& l : loops_)
      if (l->running) l->wake();
  }
  for (auto& l : loops_) l->join();
  readers_->stop();
  listen_.reset();
}

int Server::held() const {
  std::lock_guard<std::mutex> g(lock_);
  return held_;
}

int Server::loopsRunning() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

bool Server::roomForOne() const {
  return !pausedFlag_.load() && held_.load() - evicting_.load() < capacity_ &&
         (limits_.headRoom <= 0 || heads_.load() < limits_.headRoom);
}

bool Server::mayAccept(int64_t now) {
  if (paused_) return false;
  const bool over = held_ - evicting_ >= capacity_;
  const bool full = limits_.headRoom > 0 && heads_.load() >= limits_.headRoom;
  if (!over && !full) return true;
  if (evicting_ >= underWay_) {
    pause(0);  // a close lets the next one in
    return false;
  }
  // Someone the next connection may take the place of, now or later.
  int64_t due = INT64_MAX;
  for (auto& l : loops_) {
    if (!l->running) continue;
    std::lock_guard<std::mutex> g(l->lock);
    if (Connection* h = l->heads.front()) due = std::min(due, h->acceptedAt() + limits_.minHeadAgeMs);
    if (over)
      if (Connection* s = l->senders.front()) due = std::min(due, s->lastProgress + limits_.stallMs);
  }
  if (due <= now) return true;
  // Nothing to make room with yet: a close lets the next one in, or a look again in a second.
  pause(std::min(due, now + 1000));
  return false;
}

bool Server::admit(uint32_t peer) {
  if (limits_.peerLimit > 0) {
    int& n = peers_[peer];
    if (n >= limits_.peerLimit) return false;
    ++n;
  }
  ++held_;
  return true;
}

void Server::makeRoom(int64_t now) {
  for (;;) {
    const bool over = held_ - evicting_ > capacity_;
    const bool full = limits_.headRoom > 0 && heads_.load() > limits_.headRoom;
    if ((!over && !full) || evicting_ >= underWay_) return;
    int64_t due = INT64_MAX;
    if (evictHead(now, due)) continue;
    if (over && evictSender(now, due)) continue;
    return;
  }
}

// Shuts down the socket of the connection longest in its head, once it has been there
// minHeadAgeMs; `due` is when it may go otherwise.
bool Server::evictHead(int64_t now, int64_t& due) {
  Loop* best = nullptr;
  int64_t oldest = INT64_MAX;
  for (auto& l : loops_) {
    if (!l->running) continue;
    std::lock_guard<std::mutex> g(l->lock);
    if (Connection* h = l->heads.front(); h && h->acceptedAt() < oldest) {
      oldest = h->acceptedAt();
      best = l.get();
    }
  }
  if (!best) return false;
  std::lock_guard<std::mutex> g(best->lock);
  Connection* h = best->heads.front();
  if (!h) return false;
  if (h->acceptedAt() + limits_.minHeadAgeMs > now) {
    due = std::min(due, h->acceptedAt() + limits_.minHeadAgeMs);
    return false;
  }
  best->heads.remove(h);
  h->evicted = true;
  heads_.fetch_sub(1);
  ++evicting_;
  ::shutdown(h->fd(), SHUT_RDWR);  // its loop sees the end and lets it go
  return true;
}

// The same for the sender that has made no progress for the longest, once stallMs.
bool Server::evictSender(int64_t now, int64_t& due) {
  Loop* best = nullptr;
  int64_t oldest = INT64_MAX;
  for (auto& l : loops_) {
    if (!l->running) continue;
    std::lock_guard<std::mutex> g(l->lock);
    if (Connection* s = l->senders.front(); s && s->lastProgress < oldest) {
      oldest = s->lastProgress;
      best = l.get();
    }
  }
  if (!best) return false;
  std::lock_guard<std::mutex> g(best->lock);
  Connection* s = best->senders.front();
  if (!s) return false;
  if (s->lastProgress + limits_.stallMs > now) {
    due = std::min(due, s->lastProgress + limits_.stallMs);
    return false;
  }
  best->senders.remove(s);
  if (s->acknowledgedMore()) {
    // Its peer goes on reading, however slowly: it keeps its place; look at the next one.
    s->lastProgress = now;
    best->senders.pushBack(s);
    return true;
  }
  s->evicted = true;
  ++evicting_;
  ::shutdown(s->fd(), SHUT_RDWR);
  return true;
}

void Server::release(uint32_t peer, bool evicted) {
  if (limits_.peerLimit <= 0 && !evicted && !pausedFlag_.load()) {
    held_.fetch_sub(1);
    return;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (limits_.peerLimit > 0) {
    auto it = peers_.find(peer);
    if (it != peers_.end() && --it->second <= 0) peers_.erase(it);
  }
  --held_;
  if (evicted) --evicting_;
  if (paused_) resume();
}

void Server::headLeft() {
  if (!pausedFlag_.load()) return;
  std::lock_guard<std::mutex> g(lock_);
  if (paused_) resume();
}

void Server::resumeIfDue(int64_t now) {
  const int64_t r = retryAt_.load();
  if (r == 0 || r > now) return;
  std::lock_guard<std::mutex> g(lock_);
  if (paused_ && retryAt_.load() != 0 && retryAt_.load() <= now) resume();
}

void Server::pause(int64_t until) {
  retryAt_.store(until);
  if (paused_) return;
  paused_ = true;
  pausedFlag_.store(true);
  for (auto& l : loops_)
    if (l->running) l->watchListener(false);
}

void Server::resume() {
  paused_ = false;
  pausedFlag_.store(false);
  retryAt_.store(0);
  if (stopping_.load()) return;
  for (auto& l : loops_)
    if (l->running) l->watchListener(true);
}

void Server::maybeAddLoop(bool saturated) {
  if ((!saturated && busy_.load() <= kBusyPerLoop) || stopping_.load()) return;
  std::lock_guard<std::mutex> g(lock_);
  if (running_ >= maxLoops_ || (!saturated && busy_.load() <= running_ * kBusyPerLoop) || stopping_.load()) return;
  for (auto& l : loops_) {
    if (l->running) continue;
    if (l->begin(listen_.get(), !paused_)) ++running_;
    return;
  }
}

bool Server::retire(Loop* loop) {
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_.load()) return false;
  loop->watchListener(false);
  loop->running = false;
  --running_;
  // The first loop looks again at what is due: a Movie folder this one used is let go there.
  loops_.front()->wake();
  return true;
}

}  // namespace vodstream

// Players for the transfer server (run by players.sh, not in CI):
//
//   vodstream_players --port P --target T --file-size S --players N [--rate-mbps R]
//                     [--seek-s K] [--seconds D] [--threads J]
//
// Each player asks for the file from a random place to its end, reads R MB/s of it
// (default 2) and every K s (default 10) drops the connection and asks again from
// another place, as a player that seeks. Every whole 10 s window of every player whose
// bytes stay under 0.95 R counts as a window under rate. Output: one line of key=value
// pairs (windows, windows_under_rate, seeks, errors, time to first byte p50 and p99).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Command-line settings; rate is kept in bytes per second (--rate-mbps times 1e6), while seek and
// seconds are in seconds.
struct Options {
  uint16_t port = 8045;
  std::string target;
  int64_t fileSize = 0;
  int players = 100;
  double rate = 2e6;  // bytes per second
  double seek = 10;
  double seconds = 60;
  int threads = 2;
};

// State of one connection. ask() resets every field except windowBytes, so bytes read before a
// seek or an error still count in the current window.
struct Player {
  int fd = -1;
  // sent is set once the whole request is written; head is set once the end of the response header
  // is found, and got holds the bytes read up to then.
  bool sent = false, head = false;
  std::string got;
  Clock::time_point asked, nextSeek;
  // Bytes the player may still read; it is refilled each tick by rate times elapsed time and may
  // go negative after a header read.
  double budget = 0;
  int64_t windowBytes = 0;
};

// Filled by every thread once, at the end of its run, under lock.
struct Totals {
  std::mutex lock;
  std::vector<double> ttfb;
  int64_t windows = 0, under = 0, seeks = 0, errors = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One thread drives count players from a single loop over non-blocking sockets, then adds its
// counters to t.
void run(const Options& o, int count, int seed, Totals& t) {
  // Gives each thread, seeded 1 to J, its own random stream.
  std::mt19937_64 rng(static_cast<uint64_t>(seed) * 104729 + 7);
  // Offsets fall in [0, fileSize - 1 GiB], clamped at 0: a 1.5 GiB file gives offsets up to 0.5
  // GiB, and a file of 1 GiB or less gives offset 0 each time.
  std::uniform_int_distribution<int64_t> place(0, std::max<int64_t>(0, o.fileSize - (1 << 30)));
  std::vector<Player> ps(static_cast<size_t>(count));
  std::vector<double> ttfb;
  int64_t windows = 0, under = 0, seeks = 0, errors = 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(o.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  // Closes the old socket, resets the player and starts a non-blocking connect to loopback.
  // EINPROGRESS is the normal reply; completion shows later as POLLOUT.
  auto ask = [&](Player& p, Clock::time_point now) {
    if (p.fd >= 0) ::close(p.fd);
    p = Player{-1, false, false, {}, now, now + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(o.seek)),
               0, p.windowBytes};
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) ++errors;
  };
  for (auto& p : ps) ask(p, start);
  // Windows are counted from start, in 10 s steps.
  auto windowEnd = start + std::chrono::seconds(10);
  auto last = start;
  std::vector<pollfd> fds(ps.size());
  while (Clock::now() < end) {
    // The tick is about 10 ms, which sets the granularity of both the rate shaping and the time to
    // first byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = Clock::now();
    // Elapsed time is measured rather than assumed, so a late tick refills more budget.
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    // Waits for POLLOUT until the request is sent (the connect has finished), then for POLLIN. A
    // zero timeout only takes a snapshot; reads below do not depend on POLLIN.
    for (size_t i = 0; i < ps.size(); ++i) fds[i] = pollfd{ps[i].fd, static_cast<short>(ps[i].sent ? POLLIN : POLLOUT), 0};
    ::poll(fds.data(), fds.size(), 0);
    for (size_t i = 0; i < ps.size(); ++i) {
      Player& p = ps[i];
      // The seek timer is checked before any I/O, and ask() restarts it on errors as well.
      if (now >= p.nextSeek) {
        ++seeks;
        ask(p, now);
        continue;
      }
      if (!p.sent && (fds[i].revents & POLLOUT)) {
        // Each request picks a new offset, with an open-ended range up to the end of the file.
        const int64_t from = place(rng);
        const std::string r = "GET " + o.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(from) + "-\r\n\r\n";
        // Only a complete send marks the request sent; otherwise it is tried again on a later
        // tick.
        if (::send(p.fd, r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size())) p.sent = true;
        continue;
      }
      if (!p.sent) continue;
      // With rate 2e6 and a 10 ms tick, each tick adds 20000 bytes, capped at 400000 (0.2 s), so
      // after a stall a player catches up by at most 0.2 s.
      p.budget = std::min(p.budget + o.rate * dt, o.rate * 0.2);
      while (p.budget >= 1) {
        ssize_t n;
        if (!p.head) {
          char buf[4096];
          // The header phase reads up to 4096 bytes whatever the budget is.
          n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            // Measured from ask(), so the figure includes connect and request time.
            if (p.got.empty()) ttfb.push_back(ms(now - p.asked));
            p.got.append(buf, static_cast<size_t>(n));
            const size_t e = p.got.find("\r\n\r\n");
            if (e != std::string::npos) {
              p.head = true;
              // Body bytes that came after the 4-byte "\r\n\r\n" in the same reads count toward
              // the window and the budget.
              p.windowBytes += static_cast<int64_t>(p.got.size() - e - 4);
              p.budget -= static_cast<double>(p.got.size() - e - 4);
            }
            continue;
          }
        } else {
          // With MSG_TRUNC and no buffer, Linux TCP discards up to budget bytes without copying
          // them, which is enough for counting.
          n = ::recv(p.fd, nullptr, static_cast<size_t>(p.budget), MSG_DONTWAIT | MSG_TRUNC);
          if (n > 0) {
            p.windowBytes += n;
            p.budget -= static_cast<double>(n);
            continue;
          }
        }
        // n == 0 means the server closed the connection; any error other than EAGAIN also
        // reconnects. EAGAIN just ends this player's reads for the tick.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          ++errors;
          ask(p, now);
        }
        break;
      }
    }
    if (now >= windowEnd) {
      for (Player& p : ps) {
        ++windows;
        // With rate 2e6, a window is under rate below 0.95 × 2e6 × 10 = 19e6 bytes. Every player
        // counts, even one that is reconnecting.
        if (static_cast<double>(p.windowBytes) < 0.95 * o.rate * 10) ++under;
        p.windowBytes = 0;
      }
      // Advancing by 10 s rather than from now keeps windows aligned with start when a tick is
      // late.
      windowEnd += std::chrono::seconds(10);
    }
  }
  for (Player& p : ps) ::close(p.fd);
  // The thread's counters are merged in one step, so main reads complete totals after join.
  std::lock_guard<std::mutex> g(t.lock);
  t.ttfb.insert(t.ttfb.end(), ttfb.begin(), ttfb.end());
  t.windows += windows;
  t.under += under;
  t.seeks += seeks;
  t.errors += errors;
}

// Takes v by value, so sorting leaves the caller's vector alone; an empty input gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is p × (n - 1) rounded. For n = 101, p = 0.99 gives 99.5, truncated to 99, and p =
  // 0.5 gives 50.
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Arguments are read in pairs; a lone trailing argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (k == "--target") o.target = v;
    else if (k == "--file-size") o.fileSize = std::atoll(v.c_str());
    else if (k == "--players") o.players = std::max(1, std::atoi(v.c_str()));
    else if (k == "--rate-mbps") o.rate = std::atof(v.c_str()) * 1e6;
    else if (k == "--seek-s") o.seek = std::atof(v.c_str());
    else if (k == "--seconds") o.seconds = std::atof(v.c_str());
    else if (k == "--threads") o.threads = std::max(1, std::atoi(v.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      // An unknown key ends the program with status 2 before any player starts.
      return 2;
    }
  }
  Totals t;
  std::vector<std::thread> ts;
  for (int k = 0; k < o.threads; ++k)
    ts.emplace_back(run, std::cref(o), o.players / o.threads + (k < o.players % o.threads ? 1 : 0), k + 1, std::ref(t));
  for (auto& th : ts) th.join();
  std::printf("players=%d windows=%lld windows_under_rate=%lld seeks=%lld errors=%lld ttfb_p50_ms=%.1f ttfb_p99_ms=%.1f\n",
              o.players, static_cast<long long>(t.windows), static_cast<long long>(t.under),
              static_cast<long long>(t.seeks), static_cast<long long>(t.errors), percentile(t.ttfb, 0.5),
              percentile(t.ttfb, 0.99));
  return 0;
}

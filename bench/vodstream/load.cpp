// Load program for the transfer server benchmark: keeps N connections busy, each asking
// one request per connection (the server closes it), and reports requests/s, MB/s,
// errors and time to first byte.
//
//   vodstream_load --port P --target T [--file-size S --range 1048576] --connections N
//                  --seconds D | --requests R  [--threads K]
//
// With --range the target gets a random "Range: bytes=a-b" of that size inside the
// file; without it the whole file is asked. Body bytes are discarded by the kernel
// (MSG_TRUNC), so the client costs little next to the server. Output: one line of
// key=value pairs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  uint16_t port = 8045;
  std::string target = "/";
  int64_t fileSize = 0;
  int64_t range = 0;
  int connections = 1;
  double seconds = 10;
  int64_t requests = 0;  // 0: run for `seconds`
  int threads = 4;
  int timeoutMs = 10000;
};

struct Totals {
  std::atomic<int64_t> requests{0}, bytes{0}, errors{0}, connectErrors{0}, timeouts{0}, badStatus{0}, shortBodies{0};
  std::atomic<int64_t> started{0};
  std::mutex lock;
  std::vector<double> ttfbMs;
};

enum class Phase { Connecting, Sending, Head, Body };

struct Conn {
  int fd = -1;
  Phase phase = Phase::Connecting;
  Clock::time_point start;
  bool gotFirst = false;
  double ttfb = 0;
  std::string request;
  size_t sent = 0;
  std::string head;
  int status = 0;
  int64_t expected = -1;
  int64_t body = 0;
};

std::string makeRequest(const Options& o, std::mt19937_64& rng) {
  std::string r = "GET " + o.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (o.range > 0 && o.fileSize > o.range) {
    std::uniform_int_distribution<int64_t> pick(0, o.fileSize - o.range);
    int64_t a = pick(rng);
    r += "Range: bytes=" + std::to_string(a) + "-" + std::to_string(a + o.range - 1) + "\r\n";
  }
  return r + "\r\n";
}

void worker(const Options& o, int count, Totals& t, Clock::time_point end, int seed) {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Conn> conns(static_cast<size_t>(count));
  std::mt19937_64 rng(static_cast<uint64_t>(seed) * 7919 + 17);
  std::vector<char> buf(256 * 1024);
  std::vector<double> ttfbs;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(o.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  auto more = [&]() {
    if (o.requests > 0) return t.started.fetch_add(1) < o.requests;
    return Clock::now() < end;
  };
  auto open = [&](size_t i) -> bool {
    Conn& c = conns[i];
    c = Conn{};
    if (!more()) return false;
    c.start = Clock::now();
    c.request = makeRequest(o, rng);
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int r = ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS) {
      ++t.connectErrors;
      ++t.errors;
      ::close(c.fd);
      c.fd = -1;
      return true;  // try again with a new connection
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    return true;
  };
  auto finish = [&](size_t i, bool ok, bool timedOut) {
    Conn& c = conns[i];
    if (ok) {
      ++t.requests;
      t.bytes += c.body;
      if (c.gotFirst) ttfbs.push_back(c.ttfb);
    } else {
      ++t.errors;
      if (timedOut) ++t.timeouts;
    }
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  };

  int active = 0;
  for (size_t i = 0; i < conns.size(); ++i)
    while (open(i)) {
      if (conns[i].fd >= 0) {
        ++active;
        break;
      }
    }
  std::vector<epoll_event> events(256);
  Clock::time_point lastScan = Clock::now();
  while (active > 0) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    auto now = Clock::now();
    for (int k = 0; k < n; ++k) {
      size_t i = events[static_cast<size_t>(k)].data.u64;
      Conn& c = conns[i];
      if (c.fd < 0) continue;
      bool done = false, ok = false;
      if (c.phase == Phase::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) {
          ++t.connectErrors;
          done = true;
        } else {
          c.phase = Phase::Sending;
        }
      }
      if (!done && c.phase == Phase::Sending) {
        ssize_t w = ::send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
        if (w > 0) c.sent += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) done = true;
        if (c.sent == c.request.size()) {
          c.phase = Phase::Head;
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u64 = i;
          epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      while (!done && (c.phase == Phase::Head || c.phase == Phase::Body)) {
        // Body bytes are counted and dropped in the kernel, so the client stays cheap.
        ssize_t r = c.phase == Phase::Body ? ::recv(c.fd, nullptr, 1 << 30, MSG_TRUNC)
                                           : ::recv(c.fd, buf.data(), 4096, 0);
        if (r < 0) {
          if (errno != EAGAIN) done = true;
          break;
        }
        if (r == 0) {
          done = true;
          ok = c.phase == Phase::Body && (c.status == 200 || c.status == 206) &&
               (c.expected < 0 || c.body == c.expected);
          if (c.phase == Phase::Body && !ok) {
            if (c.status != 200 && c.status != 206)
              ++t.badStatus;
            else
              ++t.shortBodies;
          }
          break;
        }
        if (!c.gotFirst) {
          c.gotFirst = true;
          c.ttfb = std::chrono::duration<double, std::milli>(Clock::now() - c.start).count();
        }
        if (c.phase == Phase::Head) {
          c.head.append(buf.data(), static_cast<size_t>(r));
          size_t e = c.head.find("\r\n\r\n");
          if (e == std::string::npos) {
            if (c.head.size() > 65536) done = true;
            continue;
          }
          c.status = std::atoi(c.head.c_str() + 9);
          size_t cl = c.head.find("Content-Length: ");
          if (cl != std::string::npos && cl < e) c.expected = std::atoll(c.head.c_str() + cl + 16);
          c.body = static_cast<int64_t>(c.head.size() - e - 4);
          c.phase = Phase::Body;
        } else {
          c.body += r;
        }
      }
      if (done) {
        finish(i, ok, false);
        --active;
        while (open(i)) {
          if (conns[i].fd >= 0) {
            ++active;
            break;
          }
        }
      }
    }
    // Requests that take too long count as errors (looked for ten times a second).
    if (now - lastScan < std::chrono::milliseconds(100)) continue;
    lastScan = now;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      if (c.fd >= 0 && std::chrono::duration<double, std::milli>(now - c.start).count() > o.timeoutMs) {
        finish(i, false, true);
        --active;
        while (open(i)) {
          if (conns[i].fd >= 0) {
            ++active;
            break;
          }
        }
      }
    }
  }
  ::close(ep);
  std::lock_guard<std::mutex> g(t.lock);
  t.ttfbMs.insert(t.ttfbMs.end(), ttfbs.begin(), ttfbs.end());
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") o.port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (k == "--target") o.target = v;
    else if (k == "--file-size") o.fileSize = std::atoll(v.c_str());
    else if (k == "--range") o.range = std::atoll(v.c_str());
    else if (k == "--connections") o.connections = std::max(1, std::atoi(v.c_str()));
    else if (k == "--seconds") o.seconds = std::atof(v.c_str());
    else if (k == "--requests") o.requests = std::atoll(v.c_str());
    else if (k == "--threads") o.threads = std::max(1, std::atoi(v.c_str()));
    else if (k == "--timeout-ms") o.timeoutMs = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  int threads = std::min(o.threads, o.connections);
  Totals t;
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> ts;
  for (int k = 0; k < threads; ++k) {
    int count = o.connections / threads + (k < o.connections % threads ? 1 : 0);
    ts.emplace_back(worker, std::cref(o), count, std::ref(t), end, k + 1);
  }
  for (auto& th : ts) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> ttfb = t.ttfbMs;
  std::printf(
      "requests=%lld bytes=%lld seconds=%.3f rps=%.1f mbps=%.1f errors=%lld connect_errors=%lld timeouts=%lld "
      "bad_status=%lld short_bodies=%lld ttfb_p50_ms=%.3f ttfb_p99_ms=%.3f\n",
      static_cast<long long>(t.requests.load()), static_cast<long long>(t.bytes.load()), elapsed,
      static_cast<double>(t.requests.load()) / elapsed, static_cast<double>(t.bytes.load()) / elapsed / 1e6,
      static_cast<long long>(t.errors.load()), static_cast<long long>(t.connectErrors.load()),
      static_cast<long long>(t.timeouts.load()), static_cast<long long>(t.badStatus.load()),
      static_cast<long long>(t.shortBodies.load()), percentile(ttfb, 0.50), percentile(ttfb, 0.99));
  return 0;
}

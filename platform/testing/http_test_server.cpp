/*
 * Serves scripted HTTP replies from a loopback socket. The constructor binds a free port and
 * starts acceptLoop on its own thread, and acceptLoop gives each accepted connection a thread
 * running serve. serve reads one request, records it in requests_ under mutex_ and signals
 * recorded_, then picks the reply with replyFor (exact target, then path, then handler, then 404)
 * and sends what compose builds, applying the reply's delays and cuts. Stopping is one byte
 * written to a pipe that is never read, so wakeRead_ stays readable and every poll in every thread
 * returns; the destructor then joins all threads.
 */
#include "platform/testing/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform::testing {

namespace {

// The most bytes read without finding the end of the head, and the Content-Length value past which
// parsing gives up.
constexpr std::size_t kMaxHead = 1 << 20;

// Folds case for ASCII letters only, as used for header names.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Covers the statuses the tests use; any other status gets the word "Status".
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// raw skips every other field. Otherwise a scripted Content-Length header, in any case, suppresses
// the automatic one, and Connection: close is the last header, matching one request per
// connection.
std::string compose(const ScriptedReply& r) {
  if (r.raw) return *r.raw;
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                    (r.reason.empty() ? std::string(reasonPhrase(r.status)) : r.reason) + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : r.headers) {
    out += name + ": " + value + "\r\n";
    if (equalsNoCase(name, "Content-Length")) hasLength = true;
  }
  if (r.contentLength && !hasLength) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += r.body;
  return out;
}

// Fills request fields from the complete raw bytes of its head.
void parseHead(RecordedRequest& req, std::string_view head) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  // The request line splits at its first two spaces: "GET /a?b HTTP/1.1" gives method GET and
  // target /a?b. With no second space the target runs to the end of the line; with no space at
  // all, method and target stay empty.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 != std::string_view::npos) {
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1));
  }
  // With no "?", find returns npos and path is the whole target.
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view h = head.substr(at, end - at);
    // Lines without a colon are skipped. Name and value lose surrounding spaces and tabs, so
    // "x-ODD:  spaced value " gives "x-ODD" and "spaced value".
    if (const std::size_t colon = h.find(':'); colon != std::string_view::npos)
      req.headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
    at = end + 2;
  }
}

// Stops silently on an error or a zero-byte send; MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE in the test process.
void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ScriptedReply ScriptedReply::text(std::string body, int status) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Has no body; Location is the only header besides those compose adds.
ScriptedReply ScriptedReply::redirect(std::string location, int status) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsNoCase(n, name)) return v;
  }
  return {};
}

HttpTestServer::HttpTestServer(std::string host) : host_(std::move(host)) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  // Any colon in the host marks an IPv6 literal.
  const bool v6 = host_.find(':') != std::string::npos;
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  // The zeroed storage leaves the port at 0, so bind takes a free port, which getsockname then
  // reads back into storage.
  sockaddr_storage storage{};
  auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
  auto* addr6 = reinterpret_cast<sockaddr_in6*>(&storage);
  addr->sin_family = v6 ? AF_INET6 : AF_INET;
  const bool parsed = v6 ? ::inet_pton(AF_INET6, host_.c_str(), &addr6->sin6_addr) == 1
                         : ::inet_pton(AF_INET, host_.c_str(), &addr->sin_addr) == 1;
  if (!parsed) {
    ::close(listenFd_);
    throw std::runtime_error("no IP address: " + host_);
  }
  socklen_t len = v6 ? sizeof *addr6 : sizeof *addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on " + host_);
  }
  port_ = ntohs(v6 ? addr6->sin6_port : addr->sin_port);
  // Started last, once port_ and every descriptor are set.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  const char byte = 1;
  // The byte is never read, so the pipe stays readable for the accept loop and for every
  // connection thread alike.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
  // The accept thread is joined first, so no connection thread can be added after the swap below.
  // The others are joined outside the lock, since serve takes mutex_ to record its request.
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string HttpTestServer::url(std::string_view target) const {
  const std::string host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
  return "http://" + host + ":" + std::to_string(port_) + std::string(target);
}

void HttpTestServer::on(std::string key, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  // Setting a key again replaces its reply.
  scripts_[std::move(key)] = std::move(reply);
}

void HttpTestServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool HttpTestServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is checked under the lock before each wait, so requests recorded before the call
  // count too; clearRequests starts the count over.
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void HttpTestServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts as stopping when the pipe is readable or poll fails with anything but EINTR. After EINTR
// it waits only for the time left, and a remainder under 1 ms truncates to 0 and counts as a
// timeout.
bool HttpTestServer::waitStop(std::chrono::milliseconds timeout) const {
  pollfd p{wakeRead_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;
  }
}

void HttpTestServer::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop takes precedence over a pending connection.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The thread is added under mutex_ so that the destructor's swap sees it; the thread closes
    // its own socket after serve returns.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

ScriptedReply HttpTestServer::replyFor(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The exact target is tried first: with keys /p and /p?id=2, /p?id=2 gets its own reply and
    // /p?id=1 gets the reply of /p.
    if (auto it = scripts_.find(request.target); it != scripts_.end()) return it->second;
    if (auto it = scripts_.find(request.path); it != scripts_.end()) return it->second;
    // The handler is copied and then called outside the lock, so it may itself call on or requests
    // without deadlocking on the non-recursive mutex.
    handler = handler_;
  }
  if (handler) return handler(request);
  return ScriptedReply::text("not found", 404);
}

void HttpTestServer::serve(int fd) {
  // Read the head, then a Content-Length body. Waits end when the server stops.
  std::string data;
  std::size_t headEnd = std::string::npos;
  std::size_t want = std::string::npos;
  char buf[8192];
  // want stays npos until the head is complete; it then covers the head, the blank line and the
  // body.
  while (want == std::string::npos || data.size() < want) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went before a whole request
    data.append(buf, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd == std::string::npos) {
        // A head still unfinished after 1 MiB ends the connection without a reply.
        if (data.size() > kMaxHead) return;
        continue;
      }
      RecordedRequest probe;
      parseHead(probe, std::string_view(data).substr(0, headEnd));
      const std::string length = probe.header("Content-Length");
      std::size_t bodyLength = 0;
      for (const char c : length) {
        // Accepts digits only: an empty header gives a 0-byte body, and anything else, such as
        // "-1", drops the connection. The check before each digit keeps the value from
        // overflowing.
        if (c < '0' || c > '9' || bodyLength > kMaxHead) return;  // no body we could take
        bodyLength = bodyLength * 10 + std::size_t(c - '0');
      }
      // With Content-Length: 7 and a head ending at offset 40, want is 40 + 4 + 7 = 51; any bytes
      // beyond it are ignored.
      want = headEnd + 4 + bodyLength;
    }
  }
  RecordedRequest request;
  request.raw = data.substr(0, want);
  parseHead(request, std::string_view(data).substr(0, headEnd));
  request.body = data.substr(headEnd + 4, want - headEnd - 4);
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before any reply, so waitForRequests also sees requests held by
    // delay or noAnswer.
    requests_.push_back(request);
  }
  recorded_.notify_all();

  const ScriptedReply reply = replyFor(request);
  // A stop during the delay ends the connection without a reply.
  if (reply.delay.count() > 0 && waitStop(reply.delay)) return;
  if (reply.noAnswer) {
    // Hold the connection until the client closes it or the server stops.
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (p[0].revents & (POLLHUP | POLLERR)) return;
      if (p[0].revents & POLLIN) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
      }
    }
  }
  std::string out = compose(reply);
  // Cuts the composed bytes, head included: closeAfter 5 on a 200 reply leaves "HTTP/".
  if (reply.closeAfter && *reply.closeAfter < out.size()) out.resize(*reply.closeAfter);
  if (reply.byteInterval.count() > 0 && !reply.raw) {
    // The head at once, then the body byte by byte until the client goes or the server stops.
    const std::size_t head = out.size() - std::min(out.size(), reply.body.size());
    sendAll(fd, std::string_view(out).substr(0, head));
    for (std::size_t at = head; at < out.size(); ++at) {
      if (waitStop(reply.byteInterval)) return;
      if (::send(fd, out.data() + at, 1, MSG_NOSIGNAL) != 1) return;
    }
  } else {
    sendAll(fd, out);
  }
  if (reply.endless && !reply.body.empty()) {
    // Until the client closes (a send fails) or the server stops.
    std::string_view rest;
    for (;;) {
      // Each time a copy is fully written, the body starts again from its first byte.
      if (rest.empty()) rest = reply.body;
      pollfd p[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents || (p[0].revents & (POLLHUP | POLLERR))) return;
      // MSG_DONTWAIT after POLLOUT means a full buffer gives EAGAIN and a new poll, rather than a
      // blocked send that a stop could not end.
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes (no reset on unread input).
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Ends when the client closes, when 2 s pass with nothing to read, or when the server stops;
    // whatever is read is dropped.
    const int r = ::poll(p, 2, 2000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || p[1].revents) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
  }
}

}  // namespace platform::testing

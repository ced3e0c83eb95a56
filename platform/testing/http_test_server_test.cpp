/*
 * Drives HttpTestServer through bare sockets so that the exact bytes on the wire are checked. The
 * tests cover recording of raw requests, the choice among scripts and handler, raw, cut and
 * custom-header replies, delays and trickles, held connections ended by the destructor, and
 * incomplete requests that are neither recorded nor answered.
 */
#include "platform/testing/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;

// A bare socket client: sends exactly these bytes, returns all it reads until the close.
std::string exchange(std::uint16_t port, const std::string& bytes, bool closeWrite = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Connects over IPv4 loopback only, matching the server's default host.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<no connect>";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // A half-close lets the server see the end of an incomplete request instead of waiting for more
  // bytes.
  if (closeWrite) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;  // generous: only a hang ends here
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(HttpTestServer, RecordsTheExactRequestBytes) {
  HttpTestServer server;
  server.on("/form", ScriptedReply::text("ok"));
  // The embedded zero byte ends the C string, so request stops after cd. Content-Length 7 counts
  // a, b, CR, LF, c, d and the NUL that sent adds back.
  const std::string request =
      "POST /form?a=1%20b&c=\xC4\xE3 HTTP/1.1\r\nHost: x\r\nx-ODD:  spaced value \r\n"
      "Content-Length: 7\r\n\r\nab\r\ncd\x00";
  const std::string sent(request.data(), request.size() + 1);  // with the NUL

  EXPECT_EQ(exchange(server.port(), sent),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");

  ASSERT_TRUE(server.waitForRequests(1));
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.raw, sent);
  EXPECT_EQ(r.method, "POST");
  // The target's bytes are kept as sent, not decoded.
  EXPECT_EQ(r.target, "/form?a=1%20b&c=\xC4\xE3");
  EXPECT_EQ(r.path, "/form");
  EXPECT_EQ(r.header("X-Odd"), "spaced value");
  EXPECT_EQ(r.header("Missing"), "");
  EXPECT_EQ(r.body, std::string("ab\r\ncd\0", 7));
  // Host, x-ODD and Content-Length appear in the order sent, each name in its own case.
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[1].first, "x-ODD");
}

TEST(HttpTestServer, ChoosesTargetThenPathThenHandler) {
  HttpTestServer server;
  server.on("/p", ScriptedReply::text("by path"));
  server.on("/p?id=2", ScriptedReply::text("by target"));
  server.setHandler([](const auto& r) { return ScriptedReply::text("handler " + r.target, 201); });

  auto body = [&](const std::string& target) {
    const std::string reply = exchange(server.port(), "GET " + target + " HTTP/1.1\r\n\r\n");
    return reply.substr(reply.find("\r\n\r\n") + 4);
  };
  // A query with no script of its own falls back to the script of its path.
  EXPECT_EQ(body("/p?id=1"), "by path");
  EXPECT_EQ(body("/p?id=2"), "by target");
  // Only the handler's body is checked here, not its 201 status.
  EXPECT_EQ(body("/q"), "handler /q");

  HttpTestServer bare;
  // With no script and no handler, the reply is the default 404 with its 9-byte body.
  EXPECT_EQ(exchange(bare.port(), "GET /x HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
}

TEST(HttpTestServer, RawRepliesEarlyCloseAndHeaders) {
  HttpTestServer server;
  ScriptedReply raw;
  raw.raw = "HTTP/1.0 200 Whatever\r\n\r\nbytes";
  server.on("/raw", raw);
  ScriptedReply cut = ScriptedReply::text("0123456789");
  cut.closeAfter = 5;
  server.on("/cut", cut);
  ScriptedReply headed = ScriptedReply::text("x", 302);
  headed.reason = "Moved";
  headed.headers = {{"Location", "/y"}, {"Content-Length", "1"}};
  server.on("/headed", headed);

  // Sent exactly as given, without the Connection header that composed replies carry.
  EXPECT_EQ(exchange(server.port(), "GET /raw HTTP/1.1\r\n\r\n"), "HTTP/1.0 200 Whatever\r\n\r\nbytes");
  // closeAfter counts from the start of the reply, so the five bytes are the first of the head.
  EXPECT_EQ(exchange(server.port(), "GET /cut HTTP/1.1\r\n\r\n"), "HTTP/");
  // The scripted Content-Length stands alone; no second one is added.
  EXPECT_EQ(exchange(server.port(), "GET /headed HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 302 Moved\r\nLocation: /y\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
}

TEST(HttpTestServer, DelaysTricklesAndHeldConnectionsEndWithTheServer) {
  auto server = std::make_unique<HttpTestServer>();
  ScriptedReply late = ScriptedReply::text("late");
  late.delay = 300ms;
  server->on("/late", late);
  ScriptedReply slow = ScriptedReply::text("abcd");
  slow.byteInterval = 100ms;
  server->on("/slow", slow);
  const struct {
    const char* target;
    const char* body;
    std::chrono::milliseconds atLeast;
  } timed[] = {{"/late", "late", 250ms}, {"/slow", "abcd", 350ms}};  // a trickle: 4 bytes 100 ms apart
  for (const auto& t : timed) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = exchange(server->port(), "GET " + std::string(t.target) + " HTTP/1.1\r\n\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, t.atLeast) << t.target;
    EXPECT_TRUE(reply.ends_with("Content-Length: 4\r\nConnection: close\r\n\r\n" + std::string(t.body))) << reply;
  }

  // Held connections: the client sees the close once the server is destroyed, a
  // trickled body cut where it stood.
  ScriptedReply mute;
  mute.noAnswer = true;
  server->on("/mute", mute);
  // The first byte is 600 s away, so only the destructor can end this reply.
  slow.byteInterval = 600s;
  server->on("/slower", slow);
  std::string muteReply = "unset", slowerReply = "unset";
  std::thread muteClient([&] { muteReply = exchange(server->port(), "GET /mute HTTP/1.1\r\n\r\n"); });
  std::thread slowerClient([&] { slowerReply = exchange(server->port(), "GET /slower HTTP/1.1\r\n\r\n"); });
  // Four requests: /late and /slow above, then /mute and /slower, so both held requests are being
  // served before the server goes.
  ASSERT_TRUE(server->waitForRequests(4));
  // Destroys the server while both clients are still reading.
  server.reset();
  muteClient.join();
  slowerClient.join();
  EXPECT_EQ(muteReply, "");
  // The head arrived at once; no body byte did.
  EXPECT_EQ(slowerReply, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
}

TEST(HttpTestServer, IncompleteRequestsAreNotRecorded) {
  HttpTestServer server;
  // Half a head, then a half-close: the server reads the end of the stream and closes without a
  // reply.
  EXPECT_EQ(exchange(server.port(), "GET /half HTTP/1.1\r\nHost:", true), "");
  // Three of the ten body bytes, which likewise gets no reply.
  EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true), "");
  EXPECT_EQ(server.requestCount(), 0u);
  exchange(server.port(), "GET /whole HTTP/1.1\r\n\r\n");
  // No wait is needed: a request is recorded before its reply is sent, and exchange returns only
  // after the close.
  EXPECT_EQ(server.requestCount(), 1u);
  server.clearRequests();
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace

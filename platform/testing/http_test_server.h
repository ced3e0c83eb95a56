#pragma once
// An HTTP server inside the test process, on a free loopback port (127.0.0.1, or another
// address of this machine given to the constructor, such as "127.0.0.2" or "::1").
//
//   platform::testing::HttpTestServer server;
//   server.on("/list.asp", ScriptedReply::text("a$$$$b"));          // by path (any query)
//   server.on("/x?id=1", {.status = 404, .body = "gone"});          // by exact target
//   server.on("/slow", {.body = "late", .delay = 2s});
//   server.on("/cut", {.body = std::string(100, 'x'), .closeAfter = 60});
//   server.on("/mute", {.noAnswer = true});
//   server.on("/flood", {.body = "xxxx", .contentLength = false, .endless = true});
//   std::string body = platform::httpGet(server.url("/list.asp?id=27"));
//   server.requests()[0].raw;                                        // the exact request bytes
//
// Each connection carries one request and is closed after the reply. A target with no
// script goes to the handler (setHandler), else gets 404 "not found". Requests are
// recorded once their head (and a Content-Length body) is complete. The destructor
// closes every connection, also those held by noAnswer, and joins the threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform::testing {

struct ScriptedReply {
  int status = 200;
  std::string reason{};  // empty: the usual phrase of the status
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool contentLength = true;            // add a Content-Length header
  std::chrono::milliseconds delay{0};   // wait before answering
  std::optional<std::size_t> closeAfter{};  // close after this many bytes of the reply
  bool noAnswer = false;                // send nothing, hold the connection open
  bool endless = false;                 // after the body, the body again and again until the client goes
  std::chrono::milliseconds byteInterval{0};  // > 0: the body one byte at a time, this far apart
  std::optional<std::string> raw{};     // these bytes instead of a composed reply

  static ScriptedReply text(std::string body, int status = 200);
  static ScriptedReply redirect(std::string location, int status = 302);
};

struct RecordedRequest {
  std::string raw;     // head and body, byte for byte
  std::string method;
  std::string target;  // as sent: "/list.asp?id=27"
  std::string path;    // the target before "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  // First header of that name (ASCII case ignored), "" when missing.
  std::string header(std::string_view name) const;
};

class HttpTestServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit HttpTestServer(std::string host = "127.0.0.1");
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<host>:<port>" followed by target.
  std::string url(std::string_view target = "/") const;

  // A key holding "?" matches the exact target; a key without it matches the path.
  void on(std::string key, ScriptedReply reply);
  // For targets with no script; runs on the connection's thread.
  void setHandler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least n requests were recorded; false after the timeout.
  bool waitForRequests(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearRequests();

 private:
  void acceptLoop();
  void serve(int fd);
  ScriptedReply replyFor(const RecordedRequest& request);
  bool waitStop(std::chrono::milliseconds timeout) const;  // true when stopping

  std::string host_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::map<std::string, ScriptedReply> scripts_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace platform::testing

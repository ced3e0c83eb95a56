#include "platform/http/http.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/http_test_server.h"
#include "platform/testing/scripted_http_client.h"

namespace {

using namespace std::chrono_literals;
using platform::httpGet;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;

TEST(HttpGet, ReturnsTheBodyBytesAndSendsAPlainGet) {
  HttpTestServer server;
  // The explicit length 17 keeps the embedded NUL and the bytes after it; built from the literal
  // alone the string would stop at the NUL, and the test would no longer show that binary bodies
  // come back byte for byte.
  std::string body("GIF89a\0\x01\xFF\xFE binary", 17);
  server.on("/poster.jpg", ScriptedReply::text(body));

  // The query with "&" must reach the server unchanged, as the target check below shows.
  EXPECT_EQ(httpGet(server.url("/poster.jpg?x=1&y=2")), body);

  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/poster.jpg?x=1&y=2");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // header() gives an empty string both for a missing and for an empty header, so the raw search
  // on the next line is what proves no Accept-Encoding line was sent at all.
  EXPECT_EQ(request.header("Accept-Encoding"), "");
  EXPECT_EQ(request.raw.find("Accept-Encoding"), std::string::npos);
  // rfind with position 0 can only match at the start, so this is a starts-with test on the
  // request line.
  EXPECT_EQ(request.raw.rfind("GET /poster.jpg?x=1&y=2 HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpGet, BodyComesBackWhateverTheStatus) {
  HttpTestServer server;
  // Error statuses are included on purpose: the reply is the body whatever the status, so a 404 or
  // 500 page comes back like a 200 one.
  for (const int status : {200, 201, 403, 404, 500}) {
    const std::string body = "status " + std::to_string(status);
    server.on("/s" + std::to_string(status), ScriptedReply::text(body, status));
    EXPECT_EQ(httpGet(server.url("/s" + std::to_string(status))), body) << status;
  }
  // A body without Content-Length runs to the close of the connection.
  ScriptedReply untold = ScriptedReply::text("until the end");
  untold.contentLength = false;
  server.on("/untold", untold);
  EXPECT_EQ(httpGet(server.url("/untold")), "until the end");
}

TEST(HttpGet, FollowsRedirectsToHttpOnly) {
  HttpTestServer server;
  // The first hop carries a body of its own; only the final reply's body may be returned, so
  // "moved" must not appear in the result.
  ScriptedReply moved = ScriptedReply::redirect("/b");
  moved.body = "moved";
  server.on("/a", moved);
  server.on("/b", ScriptedReply::redirect(server.url("/c"), 301));
  server.on("/c", ScriptedReply::text("final"));
  server.on("/file", ScriptedReply::redirect("file:///etc/passwd"));
  server.on("/ftp", ScriptedReply::redirect("ftp://127.0.0.1:1/x"));
  server.on("/loop", ScriptedReply::redirect("/loop"));

  EXPECT_EQ(httpGet(server.url("/a")), "final");
  // Exactly /a, /b and /c were asked: a relative Location and an absolute one are both followed.
  EXPECT_EQ(server.requestCount(), 3u);
  // Redirects to file and ftp are not followed, and the request as a whole fails rather than
  // returning the redirect's own body.
  EXPECT_EQ(httpGet(server.url("/file")), "");
  EXPECT_EQ(httpGet(server.url("/ftp")), "");
  // A redirect to itself must end in failure instead of looping without end.
  EXPECT_EQ(httpGet(server.url("/loop")), "");
}

TEST(HttpGet, AnyFailureGivesAnEmptyReply) {
  HttpTestServer server;
  ScriptedReply cut = ScriptedReply::text(std::string(100, 'x'));
  cut.closeAfter = 60;  // head and part of the body
  server.on("/cut", cut);
  ScriptedReply nothing;
  nothing.closeAfter = 0;  // closed without a byte
  server.on("/nothing", nothing);
  ScriptedReply garbage;
  garbage.raw = "this is no http\r\n\r\n";
  server.on("/garbage", garbage);

  EXPECT_EQ(httpGet(server.url("/cut")), "");
  EXPECT_EQ(httpGet(server.url("/nothing")), "");
  EXPECT_EQ(httpGet(server.url("/garbage")), "");

  // A server built and destroyed at once is expected to leave a port on which nothing listens, so
  // the connect below is refused.
  std::uint16_t closedPort;
  {
    HttpTestServer gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(httpGet("http://127.0.0.1:" + std::to_string(closedPort) + "/"), "");
}

TEST(HttpGet, NoAnswerGivesEmptyAfterTheTimeoutPassed) {
  HttpTestServer server;
  ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/mute", mute);
  const auto start = std::chrono::steady_clock::now();
  // A 600 ms total timeout against a server that never answers; the lower bound allows some clock
  // slack, the upper bound rules out waiting for the 60 s default.
  EXPECT_EQ(httpGet(server.url("/mute"), 600ms), "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 550ms);
  EXPECT_LT(elapsed, 20s);
  // The request went out once: a timeout brings no retry.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpGet, StopRequestEndsAWaitForASilentServer) {
  HttpTestServer server;
  ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/mute", mute);
  std::stop_source stop;
  std::thread stopper([&] {
    // The stop comes well before the 30 s timeout, so an end under 10 s can only be the stop
    // request's doing.
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(httpGet(server.url("/mute"), 30s, stop.get_token()), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Joined after the call, so `stop`, which the thread holds by reference, outlives it.
  stopper.join();
}

TEST(HttpGet, OnlyHttpAndHttpsAddressesAreAsked) {
  HttpTestServer server;
  server.on("/", ScriptedReply::text("root"));
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // An upper-case scheme is accepted.
  EXPECT_EQ(httpGet("HTTP://" + hostPort + "/"), "root");
  const std::vector<std::string> refused = {"ftp://" + hostPort + "/", hostPort + "/",
                                            "file:///etc/hostname", "not an address", ""};
  for (const std::string& url : refused) {
    EXPECT_EQ(httpGet(url), "") << url;
  }
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpGet, AddressKeptAsBuiltExceptBytesThatCannotStandInIt) {
  // Blank, "#", tab and DEL are escaped; an existing "%41" escape, "+" and the UTF-8 bytes of é
  // pass through unchanged, so nothing is decoded or encoded twice.
  EXPECT_EQ(platform::encodeAddress("http://h/a b#c\t\x7F%41+é"), "http://h/a%20b%23c%09%7F%41+é");

  HttpTestServer server;
  // The handler echoes the request target, so the body shows exactly what the server received.
  server.setHandler([](const auto& r) { return ScriptedReply::text(r.target); });
  // A keyword typed with a blank and "#", GBK bytes for 你好 and a ready escape.
  const std::string sent = server.url("/search.asp?key=a b#1&g=\xC4\xE3\xBA\xC3&e=%2F");
  // Blank and "#" become %20 and %23; the GBK bytes go out raw and "%2F" stays as built.
  EXPECT_EQ(httpGet(sent), "/search.asp?key=a%20b%231&g=\xC4\xE3\xBA\xC3&e=%2F");
}

TEST(HttpGet, GbkTextIsDecoded) {
  HttpTestServer server;
  server.on("/gg", ScriptedReply::text("1.2|\xC4\xE3\xBA\xC3|\xB6\xAF\xD7\xF7\xC6\xAC"));
  EXPECT_EQ(platform::httpGetGbkText(server.url("/gg")), "1.2|你好|动作片");
  // The server's answer for an unregistered path is expected to read "not found"; it comes back
  // decoded like any other body, whatever its status.
  EXPECT_EQ(platform::httpGetGbkText(server.url("/missing"), 5s), "not found");
}

TEST(HttpGet, ConcurrentCallsEachGetTheirOwnReply) {
  HttpTestServer server;
  server.setHandler([](const auto& r) { return ScriptedReply::text("reply " + r.target); });
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads ever write the same element.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Each target is unique across threads, so a reply handed to the wrong call would not
        // match.
        const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        if (httpGet(server.url(target)) != "reply " + target) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  // 8 threads times 5 requests each.
  EXPECT_EQ(server.requestCount(), 40u);
}

TEST(HttpStream, DeliversBlocksWithTheHeadAndCanAbort) {
  HttpTestServer server;
  std::string body(100000, '\0');
  // i * 7 wraps modulo 256 in the char, so the body mixes all 256 byte values, NUL among them, and
  // a lost or reordered block would not match.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server.on("/file.exe", ScriptedReply::text(body, 206));

  platform::HttpRequest request;
  request.url = server.url("/file.exe");
  // Header lines go out as given, even "Range:bytes=5-" without a blank after the colon, as the
  // raw check below shows; the scripted server answers 206 with the whole body regardless.
  request.headers = {"Range:bytes=5-", "Accept: */*"};
  std::string got;
  std::int64_t length = 0;
  long status = 0;
  const auto reply = platform::httpClient().stream(request, [&](std::string_view block, const auto& head) {
    got.append(block);
    // Taken from the head passed with every block; the reply announces 100000 bytes here.
    length = head.contentLength;
    status = head.status;
    return true;
  });
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(got, body);
  EXPECT_EQ(length, 100000);
  EXPECT_EQ(status, 206);
  const std::string raw = server.requests().at(0).raw;
  EXPECT_NE(raw.find("\r\nRange:bytes=5-\r\n"), std::string::npos) << raw;

  std::size_t blocks = 0;
  // Returning false from the first block must end the transfer before any further block is handed
  // over.
  const auto aborted = platform::httpClient().stream(request, [&](std::string_view, const auto&) {
    ++blocks;
    return false;
  });
  EXPECT_FALSE(aborted.ok);
  // One call only: no block is delivered after the sink said no.
  EXPECT_EQ(blocks, 1u);
}

// Runs `body` with stderr captured; the captured text.
template <typename F>
std::string stderrOf(F&& body) {
  ::testing::internal::CaptureStderr();
  // gtest's capture must be paired: every CaptureStderr is ended by GetCapturedStderr, which
  // returns everything written in between.
  body();
  return ::testing::internal::GetCapturedStderr();
}

// Each log line ends in '\n', so counting newlines counts lines.
std::size_t linesIn(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A request with only its address and byte limit set; timeout, targets and headers keep their
// defaults.
platform::HttpRequest limited(std::string url, std::int64_t limit) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.byteLimit = limit;
  return request;
}

TEST(HttpLimit, ABodyPastItsLimitFailsTheRequestWithOneLogLine) {
  HttpTestServer server;
  const std::string ten(10, 'x');
  ScriptedReply untold = ScriptedReply::text(ten);
  untold.contentLength = false;
  ScriptedReply endless = ScriptedReply::text(std::string(4096, 'y'));
  endless.contentLength = false;
  endless.endless = true;
  ScriptedReply endlessTold = endless;  // a length that the body then runs past
  endlessTold.contentLength = true;
  endlessTold.headers = {{"Content-Length", "5"}};
  server.on("/ten", ScriptedReply::text(ten));
  server.on("/untold", untold);
  server.on("/endless", endless);
  server.on("/told", endlessTold);
  server.on("/moved", ScriptedReply::redirect("/endless"));
  // Limits are inclusive: ten bytes pass a limit of 10 and fail one of 9, whether the length is
  // announced or found by reading. The endless bodies never end, so only the limit can stop them,
  // after a redirect too. /told announces 5 bytes and then sends more; the announced length ends
  // the body, so a limit of 5 passes.
  struct Case {
    const char* target;
    std::int64_t limit;
    bool ok;
  } cases[] = {
      {"/ten", 10, true},         {"/ten", 9, false},         {"/untold", 10, true}, {"/untold", 9, false},
      {"/endless", 100000, false}, {"/moved", 100000, false}, {"/told", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.limit));
    const std::string url = server.url(c.target);
    platform::HttpReply got, streamed;
    std::int64_t streamedBytes = 0;
    // get and stream both run inside one capture, which is why a failing case expects two log
    // lines.
    const std::string log = stderrOf([&] {
      got = platform::httpClient().get(limited(url, c.limit));
      streamed = platform::httpClient().stream(limited(url, c.limit), [&](std::string_view b, const auto&) {
        streamedBytes += static_cast<std::int64_t>(b.size());
        return true;
      });
    });
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(streamed.ok, c.ok);
    // A caller can tell this failure from the others.
    EXPECT_EQ(got.overLimit, !c.ok);
    EXPECT_EQ(streamed.overLimit, !c.ok);
    // Even a failing stream never hands over more than the limit.
    EXPECT_LE(streamedBytes, c.limit);
    if (c.ok) {
      EXPECT_EQ(log, "");
      EXPECT_LE(got.body.size(), static_cast<std::size_t>(c.limit));
    } else {
      EXPECT_EQ(got.body, "");
      EXPECT_EQ(linesIn(log), 2u) << log;  // one per request
      // The log line names the limit as "N bytes" and the server's address.
      EXPECT_NE(log.find(std::to_string(c.limit) + " bytes"), std::string::npos) << log;
      EXPECT_NE(log.find(server.url("/")), std::string::npos) << log;
    }
  }
}

TEST(HttpLimit, EveryRequestHasTheTextLimitUnlessItSetsItsOwn) {
  // A request that sets nothing carries the text limit.
  EXPECT_EQ(platform::HttpRequest{}.byteLimit, platform::kHttpTextByteLimit);
  HttpTestServer server;
  ScriptedReply endless = ScriptedReply::text(std::string(64 * 1024, 'z'));
  endless.contentLength = false;
  endless.endless = true;
  server.on("/list.asp", endless);
  std::string body = "unset";
  // The 120 s timeout is far longer than needed, so the byte limit, not time, ends the endless
  // body.
  const std::string log = stderrOf([&] { body = httpGet(server.url("/list.asp?id=27"), 120s); });
  EXPECT_EQ(body, "");
  EXPECT_EQ(linesIn(log), 1u) << log;
  // The single log line names the default limit and the full address with its query.
  EXPECT_NE(log.find(std::to_string(platform::kHttpTextByteLimit)), std::string::npos) << log;
  EXPECT_NE(log.find("/list.asp?id=27"), std::string::npos) << log;
}

TEST(HttpTargets, PublicAddresses) {
  struct Case {
    const char* ip;
    bool isPublic;
  } cases[] = {
      {"8.8.8.8", true},          {"93.184.216.34", true},     {"172.32.0.1", true},
      {"100.128.0.1", true},      {"127.0.0.1", false},        {"127.9.9.9", false},
      {"10.1.2.3", false},        {"172.16.0.1", false},       {"172.31.255.255", false},
      {"192.168.1.1", false},     {"169.254.169.254", false},  {"100.64.0.1", false},
      {"0.0.0.0", false},         {"224.0.0.1", false},        {"255.255.255.255", false},
      {"192.0.2.1", false},       {"198.18.0.1", false},       {"2001:4860:4860::8888", true},
      {"2a00:1450::1", true},     {"::1", false},              {"::", false},
      {"fe80::1", false},         {"fd00::1", false},          {"fec0::1", false},
      {"ff02::1", false},         {"2001:db8::1", false},      {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.0.1", false}, {"::ffff:8.8.8.8", true}, {"64:ff9b::a00:1", false},
      {"2002:c0a8:101::1", false}, {"2002:808:808::1", true},  {"localhost", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::isPublicIpAddress(c.ip), c.isPublic) << c.ip;
}

// Targets with publicOnly and the given own site; siteOnly stays off.
platform::HttpRequest guarded(std::string url, std::string ownSite) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.targets = {.publicOnly = true, .ownSite = std::move(ownSite)};
  return request;
}

// The cafe's networks: a private IPv4 one, a public IPv4 block and a global IPv6 prefix.
TEST(HttpTargets, WhereAGuardedRequestMayConnect) {
  const std::vector<platform::NetworkPrefix> cafe = {
      {"192.168.1.5", 24}, {"61.140.10.5", 28}, {"2409:8a00:1:2::5", 64}, {"fe80::1", 64}, {"10.9.9.9", 0}};
  // With a name as the site, only the public-and-not-LAN rule applies and the port does not
  // matter; with a numeric site, that exact address at its port (80 or 443 from the scheme when
  // none is given) is allowed even inside the LAN, also in its IPv4-mapped form and written as
  // 127.1. An empty site adds no address.
  struct Case {
    const char* site;
    const char* ip;
    std::uint16_t port;
    bool allowed;
  } cases[] = {
      // A site named by a name: public addresses only, whatever the name resolves to.
      {"http://site.test:8080/", "8.8.8.8", 80, true},
      {"http://site.test:8080/", "127.0.0.2", 8080, false},
      {"http://site.test:8080/", "192.168.1.9", 8080, false},
      {"http://site.test:8080/", "2409:8a00:1:2::1", 80, false},  // the LAN's global IPv6 prefix
      {"http://site.test:8080/", "2409:8a00:1:3::1", 80, true},   // beside it
      {"http://site.test:8080/", "61.140.10.1", 80, false},       // the LAN's public IPv4 block
      {"http://site.test:8080/", "61.140.10.17", 80, true},
      {"http://site.test:8080/", "::ffff:61.140.10.1", 80, false},
      {"http://site.test:8080/", "64:ff9b::3d8c:a01", 80, false},  // 61.140.10.1 through NAT64
      {"http://site.test:8080/", "2002:3d8c:a01::1", 80, false},   // and through 6to4
      {"http://site.test:8080/", "10.200.0.1", 80, false},         // private anyway
      {"http://site.test:8080/", "9.9.9.9", 80, true},             // a prefix of length 0 holds nothing
      // A site put on the LAN by its address: that address at its port.
      {"http://192.168.1.20:8080/", "192.168.1.20", 8080, true},
      {"http://192.168.1.20:8080/", "::ffff:192.168.1.20", 8080, true},
      {"http://192.168.1.20:8080/", "192.168.1.20", 80, false},
      {"http://192.168.1.20:8080/", "192.168.1.21", 8080, false},
      {"http://192.168.1.20/list.asp?tid=", "192.168.1.20", 80, true},
      {"https://192.168.1.20/", "192.168.1.20", 443, true},
      {"https://192.168.1.20/", "192.168.1.20", 80, false},
      {"http://[2409:8a00:1:2::20]/", "2409:8a00:1:2::20", 80, true},
      {"http://[2409:8a00:1:2::20]/", "2409:8a00:1:2::20", 8080, false},
      {"http://61.140.10.2:81/", "61.140.10.2", 81, true},
      {"http://61.140.10.2:81/", "61.140.10.3", 81, false},
      {"http://127.1:8080/", "127.0.0.1", 8080, true},
      {"", "192.168.1.20", 80, false},
      {"", "8.8.8.8", 80, true},
      {"http://site.test/", "not an address", 80, false},
  };
  for (const Case& c : cases) {
    const platform::HttpTargets targets{.publicOnly = true, .ownSite = c.site};
    EXPECT_EQ(platform::httpTargetAllowed(targets, c.ip, c.port, cafe), c.allowed)
        << c.site << " " << c.ip << " port " << c.port;
  }
  EXPECT_TRUE(platform::httpTargetAllowed({}, "192.168.1.20", 80, cafe));  // no guard asked for
}

TEST(HttpTargets, LanTargetsOnlyAtTheAddressAndPortTheSiteNamesRedirectsIncluded) {
  HttpTestServer lan;                // 127.0.0.1: stands for the cafe's LAN
  HttpTestServer site("127.0.0.2");  // the resource site
  lan.on("/router", ScriptedReply::text("router page"));
  site.on("/pic.jpg", ScriptedReply::text("picture"));
  site.on("/away", ScriptedReply::redirect(lan.url("/router")));
  site.on("/home", ScriptedReply::redirect("/pic.jpg"));
  // The site's base address is the test server's own, with the port it was given.
  const std::string siteAddress = site.url("/");
  const std::string lanByName = "http://localhost:" + std::to_string(lan.port());
  // siteRequests counts what reached the site server: a refused first address leaves it at 0, a
  // refused redirect at 1.
  struct Case {
    const char* name;
    std::string url;
    std::string ownSite;
    std::string body;  // empty: refused
    std::size_t siteRequests;
  } cases[] = {
      {"the site's own address", site.url("/pic.jpg"), siteAddress, "picture", 1},
      {"its address on another port", site.url("/pic.jpg"), "http://127.0.0.2:1/list.asp", "", 0},
      {"its address without a port (80)", site.url("/pic.jpg"), "http://127.0.0.2/list.asp", "", 0},
      {"a redirect on the site", site.url("/home"), siteAddress, "picture", 2},
      {"loopback that is not the site", lan.url("/router"), siteAddress, "", 0},
      {"a redirect from the site into the LAN", site.url("/away"), siteAddress, "", 1},
      {"no site given", site.url("/pic.jpg"), "", "", 0},
      {"a name that resolves to loopback", lanByName + "/router", siteAddress, "", 0},
      // A site named by a name gets no LAN address from it: the name's owner could point it anywhere.
      {"the site named by a name", lan.url("/router"), lanByName + "/", "", 0},
      {"the site's name itself", lanByName + "/router", lanByName + "/", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts are cleared per case, so each case's siteRequests and the LAN's zero check see only
    // its own requests.
    lan.clearRequests();
    site.clearRequests();
    platform::HttpReply reply;
    const std::string log = stderrOf([&] { reply = platform::httpClient().get(guarded(c.url, c.ownSite)); });
    EXPECT_EQ(reply.ok, !c.body.empty());
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(site.requestCount(), c.siteRequests);
    if (c.body.empty()) {
      EXPECT_EQ(linesIn(log), 1u) << log;
      // Refusals under publicOnly log the phrase "no public address".
      EXPECT_NE(log.find("no public address"), std::string::npos) << log;
      EXPECT_EQ(lan.requestCount(), 0u);  // no byte reached the refused host
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // Without the guard, the LAN is asked as before.
  EXPECT_EQ(httpGet(site.url("/away")), "router page");
}

// A site's lists and the announcement: only the address and port the site's base names.
TEST(HttpTargets, WhereASiteOnlyRequestMayGo) {
  // Fewer LAN prefixes than above; siteOnly refuses every address but the site's anyway.
  const std::vector<platform::NetworkPrefix> cafe = {{"192.168.1.5", 24}, {"61.140.10.5", 28}};
  struct Case {
    const char* site;
    const char* ip;
    std::uint16_t port;
    bool allowed;
  } connections[] = {
      {"http://site.test:8080/", "8.8.8.8", 8080, true},  // a public answer of the name
      {"http://site.test:8080/", "8.8.8.8", 80, false},
      {"http://site.test:8080/", "192.168.1.9", 8080, false},
      {"http://site.test:8080/", "61.140.10.1", 8080, false},
      {"http://site.test:8080/", "127.0.0.1", 8080, false},
      {"http://192.168.1.20:8080/", "192.168.1.20", 8080, true},
      {"http://192.168.1.20:8080/", "192.168.1.20", 80, false},
      {"http://192.168.1.20:8080/", "8.8.8.8", 8080, false},  // public, but not the site
      {"http://192.168.1.20:8080/", "192.168.1.1", 8080, false},
      {"http://8.8.4.4/", "8.8.4.4", 80, true},
      {"http://8.8.4.4/", "8.8.8.8", 80, false},
      {"", "8.8.8.8", 80, false},
  };
  // With a name as the site, any public answer at the site's port passes while LAN, loopback and
  // other ports do not; with a numeric site, only that address and port, even when another address
  // is public. An empty site allows nothing.
  for (const Case& c : connections)
    EXPECT_EQ(platform::httpTargetAllowed(platform::siteOnly(c.site), c.ip, c.port, cafe), c.allowed)
        << c.site << " " << c.ip << " port " << c.port;
  struct AddressCase {
    const char* site;
    const char* url;
    bool allowed;
  } addresses[] = {
      {"http://site.test:8080/", "http://site.test:8080/list.asp?tid=27", true},
      {"http://site.test:8080/", "http://SITE.test:8080/x", true},
      {"http://site.test:8080/", "https://site.test:8080/x", true},
      {"http://site.test:8080/", "http://other.test:8080/x", false},
      {"http://site.test:8080/", "http://site.test/x", false},
      {"http://site.test:8080/", "http://192.168.77.1/router/reboot.cgi", false},
      {"http://site.test:8080/", "file:///etc/passwd", false},
      {"http://192.168.1.20:8080/", "http://192.168.1.20:8080/x", true},
      {"http://192.168.1.20:8080/", "http://name.test:8080/x", true},  // its connection decides
      {"http://192.168.1.20:8080/", "http://192.168.1.20/x", false},
      {"", "http://192.168.1.20/x", false},
  };
  // The address check compares scheme, host and port before any connection: host names match
  // without regard to case, https on the site's port passes, another name or port is refused. For
  // a numeric site a name passes here, since the connection check then decides.
  for (const AddressCase& c : addresses)
    EXPECT_EQ(platform::httpAddressAllowed(platform::siteOnly(c.site), c.url), c.allowed) << c.site << " " << c.url;
  // Without any guard every http address passes.
  EXPECT_TRUE(platform::httpAddressAllowed({}, "http://192.168.77.1/"));
}

TEST(HttpTargets, ARedirectThatLeavesTheSiteIsRefusedWithALogLine) {
  HttpTestServer lan;                // 127.0.0.1: the cafe's router
  HttpTestServer site("127.0.0.2");  // the resource site
  lan.on("/router/reboot.cgi", ScriptedReply::text("rebooting"));
  site.on("/list.asp", ScriptedReply::text("list"));
  site.on("/home", ScriptedReply::redirect("/list.asp"));
  site.on("/away", ScriptedReply::redirect(lan.url("/router/reboot.cgi")));
  // The site's address with the LAN server's port: a redirect that keeps the host but changes the
  // port.
  site.on("/port", ScriptedReply::redirect("http://127.0.0.2:" + std::to_string(lan.port()) + "/list.asp"));
  site.on("/name", ScriptedReply::redirect("http://localhost:" + std::to_string(site.port()) + "/list.asp"));
  // A public numeric address is still not the site.
  site.on("/public", ScriptedReply::redirect("http://93.184.216.34:" + std::to_string(site.port()) + "/list.asp"));
  site.on("/passwd", ScriptedReply::redirect("file:///etc/passwd"));
  struct Case {
    const char* name;
    std::string url;
    std::string body;  // empty: refused
    std::size_t siteRequests;
    const char* logged;  // in the one log line of a refusal
  } cases[] = {
      {"a list of the site", site.url("/list.asp"), "list", 1, ""},
      {"a redirect on the site", site.url("/home"), "list", 2, ""},
      {"a redirect into the LAN", site.url("/away"), "", 1, "reboot.cgi leaves the site 127.0.0.2 port"},
      {"a redirect to another port", site.url("/port"), "", 1, "leaves the site 127.0.0.2 port"},
      {"a redirect to a name of another address", site.url("/name"), "", 1, "is not the site 127.0.0.2"},
      {"a redirect to a public host", site.url("/public"), "", 1, "93.184.216.34 port"},
      {"a redirect to a file", site.url("/passwd"), "", 1, "file:///etc/passwd"},
      {"an address elsewhere", lan.url("/router/reboot.cgi"), "", 0, "reboot.cgi leaves the site 127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lan.clearRequests();
    site.clearRequests();
    platform::HttpRequest request;
    request.url = c.url;
    request.targets = platform::siteOnly(site.url("/"));
    platform::HttpReply reply;
    const std::string log = stderrOf([&] { reply = platform::httpClient().get(request); });
    EXPECT_EQ(reply.ok, !c.body.empty());
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(site.requestCount(), c.siteRequests);
    // No case may let a byte reach the LAN server.
    EXPECT_EQ(lan.requestCount(), 0u);
    if (c.body.empty()) {
      EXPECT_EQ(linesIn(log), 1u) << log;
      // The one log line carries the case's reason text.
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

// A refusal is named only when it is why the request failed.
TEST(HttpTargets, AFailureAfterAnAllowedConnectionLogsCurlsOwnReason) {
  HttpTestServer site;
  site.on("/passwd", ScriptedReply::redirect("file:///etc/passwd"));
  platform::HttpRequest request;
  // localhost may answer ::1 first, which the guard refuses, then 127.0.0.1, the site.
  request.url = "http://localhost:" + std::to_string(site.port()) + "/passwd";
  request.targets = {.publicOnly = true, .ownSite = site.url("/")};
  std::string log = stderrOf([&] { EXPECT_FALSE(platform::httpClient().get(request).ok); });
  EXPECT_EQ(linesIn(log), 1u) << log;
  // The guard may have refused ::1 on the way, yet the request failed on the file redirect, so the
  // log gives that reason and not a refusal.
  EXPECT_EQ(log.find("no public address"), std::string::npos) << log;
  EXPECT_NE(log.find("file:///etc/passwd"), std::string::npos) << log;
}

// Run in a child: a network namespace whose loopback also holds 2409:8a00::1/64, as a
// cafe's LAN with a global IPv6 prefix would. 0 when each trial went as it should; 77 when
// the namespace cannot be made here.
int ipv6LanTrial() {
  // A new network namespace needs privilege; failing here means the trial cannot run, not that it
  // failed.
  if (::unshare(CLONE_NEWNET) != 0) return 77;
  // The socket only serves as the handle for the interface ioctls below.
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 77;
  ifreq up{};
  std::strcpy(up.ifr_name, "lo");
  // Reads the current flags, so that setting IFF_UP keeps the others.
  if (::ioctl(fd, SIOCGIFFLAGS, &up) != 0) return 77;
  up.ifr_flags |= IFF_UP;
  struct {  // the kernel's in6_ifreq
    in6_addr address;
    std::uint32_t prefixLength;
    int index;
  } lan{};
  ::inet_pton(AF_INET6, "2409:8a00::1", &lan.address);
  lan.prefixLength = 64;
  lan.index = static_cast<int>(::if_nametoindex("lo"));
  // SIOCSIFADDR on an IPv6 socket adds the address with its prefix length to the interface the
  // index names.
  if (::ioctl(fd, SIOCSIFFLAGS, &up) != 0 || ::ioctl(fd, SIOCSIFADDR, &lan) != 0) return 77;
  ::close(fd);
  // The kernel takes the new address into use a moment later.
  std::unique_ptr<HttpTestServer> listening;
  // Retries construction every 10 ms for up to 20 s; exit status 16 reports that no server could
  // listen there.
  for (const auto end = std::chrono::steady_clock::now() + 20s; !listening;) {
    try {
      listening = std::make_unique<HttpTestServer>("2409:8a00::1");
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > end) return 16;
      std::this_thread::sleep_for(10ms);
    }
  }
  HttpTestServer& server = *listening;
  int fails = 0;
  {
    server.on("/p.jpg", ScriptedReply::text("picture"));
    if (httpGet(server.url("/p.jpg")) != "picture") fails |= 1;  // there, and public by its prefix
    server.clearRequests();
    // With a name as the site, the address lies in this machine's own /64 and must be refused
    // although it is public.
    if (platform::httpClient().get(guarded(server.url("/p.jpg"), "http://site.test/")).ok) fails |= 2;
    if (server.requestCount() != 0) fails |= 4;
    // With the server's own numeric address as the site, the same address is allowed.
    if (platform::httpClient().get(guarded(server.url("/p.jpg"), server.url("/"))).body != "picture") fails |= 8;
  }
  // Each failed check sets its own bit, so the exit status names which ones failed; all fit in the
  // 0 to 255 exit range.
  return fails;
}

// Runs a trial in a child of its own, so that the namespace it makes goes with it; the
// child's exit status, -1 when it did not end by itself.
int trialInChild(int (*trial)()) {
  // Forking keeps the namespace change out of the test process.
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // _exit ends the child with the trial's result without running atexit handlers or flushing stdio
  // buffers inherited from the parent.
  if (child == 0) ::_exit(trial());
  int status = 0;
  // A child ended by a signal has no exit status and counts as -1.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HttpTargets, AnAddressInThisMachinesOwnIpv6NetworkIsRefused) {
  // The address is public on its own, so a refusal in the trial can only come from its lying in
  // this machine's network.
  ASSERT_TRUE(platform::isPublicIpAddress("2409:8a00::1"));
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  const int status = trialInChild(ipv6LanTrial);
  if (status == 77) GTEST_SKIP() << "no network namespace or IPv6 here";
  // 1: not reachable at all; 2, 4: a guarded request reached it; 8: the site's own
  // address was refused; 16: no server there.
  EXPECT_EQ(status, 0);
}

// Run in a child: a network namespace whose loopback holds a DHCPv6 /128 with its /64
// on-link by route, and a public IPv4 address with its block on-link. Bit 1: a LAN host
// of the /64 passed, 2: one of the next /64 in the /56, 4: one of the IPv4 block; 8: an
// address outside them was refused. 77 when the namespace cannot be made here.
int onLinkLanTrial() {
  if (::unshare(CLONE_NEWNET) != 0) return 77;
  for (const char* command : {"ip link set lo up", "ip addr add 2409:8a00:1::5/128 dev lo",
                              "ip route add 2409:8a00:1::/64 dev lo", "ip addr add 61.140.10.5/32 dev lo",
                              "ip route add 61.140.10.0/28 dev lo"}) {
    // Each command's error text is discarded; any failure, a missing ip tool among them, skips the
    // trial with 77.
    if (std::system((std::string(command) + " 2>/dev/null").c_str()) != 0) return 77;
  }
  // The two-argument httpTargetAllowed reads this namespace's own prefixes, so the addresses and
  // routes just added decide.
  const platform::HttpTargets poster{.publicOnly = true, .ownSite = "http://site.test/"};
  int fails = 0;
  if (platform::httpTargetAllowed(poster, "2409:8a00:1::9", 80)) fails |= 1;
  // 2409:8a00:1:1::9 is outside the on-link /64 but inside the /56 around it, which counts as the
  // LAN too.
  if (platform::httpTargetAllowed(poster, "2409:8a00:1:1::9", 80)) fails |= 2;
  if (platform::httpTargetAllowed(poster, "61.140.10.9", 80)) fails |= 4;
  if (!platform::httpTargetAllowed(poster, "2409:8a00:2::9", 80) || !platform::httpTargetAllowed(poster, "61.140.10.99", 80))
    fails |= 8;
  return fails;
}

TEST(HttpTargets, HostsOnAnOnLinkRouteAndInTheSlash56CountAsTheLan) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  const int status = trialInChild(onLinkLanTrial);
  if (status == 77) GTEST_SKIP() << "no network namespace or no ip command here";
  EXPECT_EQ(status, 0);
}

TEST(HttpClient, ReplacedClientServesHttpGet) {
  const platform::HttpClient* scriptedAddress = nullptr;
  {
    // Constructing the scripted client makes it the process-wide one, as the next check shows;
    // leaving the scope puts another client back.
    platform::testing::ScriptedHttpClient scripted;
    scriptedAddress = &scripted;
    EXPECT_EQ(&platform::httpClient(), scriptedAddress);
    scripted.reply("http://site/list.asp?id=27", "\xC4\xE3");
    EXPECT_EQ(httpGet("http://site/list.asp?id=27"), "\xC4\xE3");
    // The same scripted bytes read as GBK; the call is recorded as a second request to the same
    // address.
    EXPECT_EQ(platform::httpGetGbkText("http://site/list.asp?id=27"), "你");
    // An address with no scripted reply gives an empty body.
    EXPECT_EQ(httpGet("http://site/other"), "");
    EXPECT_EQ(scripted.urls(), (std::vector<std::string>{"http://site/list.asp?id=27",
                                                         "http://site/list.asp?id=27",
                                                         "http://site/other"}));
    // The default block-wise stream over a scripted reply.
    platform::HttpRequest request;
    request.url = "http://site/list.asp?id=27";
    std::string got;
    EXPECT_TRUE(scripted.stream(request, [&](std::string_view b, const auto&) {
                          got.append(b);
                          return true;
                        }).ok);
    EXPECT_EQ(got, "\xC4\xE3");
  }
  // Once the scripted client is gone, httpClient() no longer returns it.
  EXPECT_NE(&platform::httpClient(), scriptedAddress);
}

}  // namespace

#pragma once
// HTTP GET client (libcurl). http and https only, redirects too (only to http or https);
// the whole body is the reply whatever the status; any failure gives an empty reply.
// Connect timeout 10 s, a total timeout and a byte limit per request, no Accept-Encoding
// (bodies arrive as sent). A body past its limit fails the request with one log line. The address is sent as built, byte for byte, except bytes that cannot stand in
// an address (control bytes, blank, "#"), which are percent-encoded. Callers that talk to
// a GBK site pass the GBK bytes they mean.
//
// Thread-safe: every call uses its own handle. The client sits behind HttpClient so tests
// can put a scripted one in its place (setHttpClient).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <stop_token>
#include <vector>

#include "platform/core/network_adapters.h"

namespace platform {

inline constexpr std::chrono::milliseconds kHttpConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kHttpDefaultTimeout{60000};

// Body limits: the sites' texts (lists, play lists, search, announcement, locator pages),
// a poster. The update download sets its own.
inline constexpr std::int64_t kHttpTextByteLimit = 16 << 20;
inline constexpr std::int64_t kHttpPosterByteLimit = 4 << 20;

// Where a request may connect, redirects included; checked on the address each connection
// goes to (so a name that resolves elsewhere is caught) and on the address of each hop,
// never through a proxy. A refusal fails the request with one log line.
struct HttpTargets {
  // Public addresses only: no loopback, private, link-local ... address, and none inside
  // a network of the cafe's LAN (lanNetworkPrefixes; a LAN may use public prefixes).
  bool publicOnly = false;
  // The site alone: only the address and port that ownSite names. When its host is a
  // numeric address, that address at that port; when it is a name, that name at that port
  // on what it resolves to that publicOnly allows. Any other address (a redirect too) is
  // refused.
  bool siteOnly = false;
  // The site's address. With publicOnly, its numeric host at its port (the scheme's when
  // it names none) is allowed too; a host name allows nothing more, whatever it resolves
  // to: its owner could point it into the LAN.
  std::string ownSite;
};

// Targets of a request that may reach only the site whose base address is `site`.
HttpTargets siteOnly(std::string_view site);

// The same guard on a libcurl handle (CURL*) that a program drives itself: every
// connection of the handle, redirects included, is checked as a request's are, and none
// goes through a proxy. Lives as long as the handle's transfers.
class HttpHandleGuard {
 public:
  HttpHandleGuard(void* curlHandle, const HttpTargets& targets);
  ~HttpHandleGuard();
  HttpHandleGuard(const HttpHandleGuard&) = delete;
  HttpHandleGuard& operator=(const HttpHandleGuard&) = delete;
  // After a failed transfer: why the guard refused it, as the log line says; empty when
  // it did not.
  std::string refusal() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // extra request header lines, "Name: value"
  std::chrono::milliseconds timeout = kHttpDefaultTimeout;  // whole request; 0: no limit
  std::int64_t byteLimit = kHttpTextByteLimit;  // body bytes at most; a longer body fails
  HttpTargets targets;
  std::stop_token stop;  // a stop request ends the transfer (also while waiting), as a failure
};

struct HttpReply {
  bool ok = false;                 // a complete reply arrived (any status)
  long status = 0;                 // of the last reply after redirects
  std::int64_t contentLength = -1; // -1 when the reply gives none
  bool overLimit = false;          // failed: the body (or its announced length) passed byteLimit
  std::string body;                // empty unless ok
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpReply get(const HttpRequest& request) = 0;
  // The body block by block as it arrives; `head` carries status and content length.
  // onData returning false aborts the transfer (the reply is then not ok). The returned
  // reply has no body. The default runs get() and hands its body over in 10240-byte blocks.
  using DataSink = std::function<bool(std::string_view block, const HttpReply& head)>;
  virtual HttpReply stream(const HttpRequest& request, const DataSink& onData);
};

// The process-wide client; nullptr restores the libcurl one.
HttpClient& httpClient();
void setHttpClient(HttpClient* client);

// The reply body as bytes; empty on any failure.
std::string httpGet(std::string_view url, std::chrono::milliseconds timeout = kHttpDefaultTimeout,
                    std::stop_token stop = {});
std::string httpGet(std::string_view url, const HttpTargets& targets, std::chrono::milliseconds timeout,
                    std::stop_token stop = {});
// The reply body read as GBK, as UTF-8 text; empty on any failure.
std::string httpGetGbkText(std::string_view url,
                           std::chrono::milliseconds timeout = kHttpDefaultTimeout,
                           std::stop_token stop = {});
std::string httpGetGbkText(std::string_view url, const HttpTargets& targets, std::chrono::milliseconds timeout,
                           std::stop_token stop = {});

// The address with control bytes, blanks and "#" percent-encoded; all else kept.
std::string encodeAddress(std::string_view url);

// Whether a request with these targets may connect to the numeric address `ip` at
// `port`: the check every connection of a guarded request passes. `lanNetworks` are
// the networks whose addresses count as the LAN's even when public; the second form takes
// this machine's (lanNetworkPrefixes). Always true without publicOnly or siteOnly.
bool httpTargetAllowed(const HttpTargets& targets, std::string_view ip, std::uint16_t port,
                       const std::vector<NetworkPrefix>& lanNetworks);
bool httpTargetAllowed(const HttpTargets& targets, std::string_view ip, std::uint16_t port);
// Whether a guarded request may ask for `url` at all (the first address and every
// redirect): http or https, and with siteOnly at the site's port and, for a site named by
// a name, that name. Always true without publicOnly or siteOnly.
bool httpAddressAllowed(const HttpTargets& targets, std::string_view url);

// True for a numeric IPv4 or IPv6 address that is reachable on the internet: not
// loopback, private, shared, link-local, multicast, documentation or reserved (an IPv4
// address inside IPv6 counts as that address).
bool isPublicIpAddress(std::string_view ip);

}  // namespace platform

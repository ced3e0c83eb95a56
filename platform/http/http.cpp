/*
 * Implements the libcurl HTTP client and the target guard that limits where its connections may
 * go. A request runs through perform: TargetGuard::allowsAddress first checks the address text,
 * then every socket libcurl opens goes through onOpenSocket, which asks the guard about the
 * concrete IP and port and records refusals in a GuardWatch so a failure can be logged with its
 * reason. Reply bytes pass through onWrite into the reply or a caller's sink, capped at a byte
 * limit. httpClient hands out a client installed with setHttpClient or else the shared curl one,
 * and the free functions build requests or answer guard questions without a transfer.
 */
#include "platform/http/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/text.h"

namespace platform {

namespace {

// Every entry point that creates or configures curl handles or URL objects calls this first, and
// call_once runs the global init once even when several threads arrive together.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasWebScheme(std::string_view url) {
  auto startsWithNoCase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// Loopback is never sent through a proxy; the environment's no_proxy list still counts.
std::string noProxyList() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

void logLine(std::string_view line) {
  // The mutex keeps lines from concurrent transfers whole, and endl flushes each one.
  static std::mutex m;
  std::lock_guard lock(m);
  std::cerr << "vodmanager: " << line << std::endl;
}

// An IP address as 16 bytes, IPv4 in its IPv6-mapped form (::ffff:a.b.c.d).
using IpBytes = std::array<unsigned char, 16>;

std::optional<IpBytes> ipBytes(const sockaddr* a) {
  IpBytes b{};
  if (a->sa_family == AF_INET) {
    b[10] = b[11] = 0xFF;
    std::memcpy(b.data() + 12, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
    return b;
  }
  if (a->sa_family == AF_INET6) {
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, 16);
    return b;
  }
  return std::nullopt;
}

bool isPublicIpv4(const unsigned char* v) {
  const auto in = [&](unsigned a, unsigned b, unsigned c, unsigned bits) {
    const std::uint32_t ip = std::uint32_t(v[0]) << 24 | std::uint32_t(v[1]) << 16 | std::uint32_t(v[2]) << 8 | v[3];
    const std::uint32_t net = a << 24 | b << 16 | c << 8;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (ip & mask) == net;
  };
  return !(in(0, 0, 0, 8) || in(10, 0, 0, 8) || in(100, 64, 0, 10) || in(127, 0, 0, 8) || in(169, 254, 0, 16) ||
           in(172, 16, 0, 12) || in(192, 0, 0, 24) || in(192, 0, 2, 24) || in(192, 88, 99, 24) ||
           in(192, 168, 0, 16) || in(198, 18, 0, 15) || in(198, 51, 100, 24) || in(203, 0, 113, 24) ||
           in(224, 0, 0, 4) || in(240, 0, 0, 4));
}

// The NAT64 prefix 64:ff9b::/96: the last four bytes are an IPv4 address.
constexpr unsigned char kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};

// Mapped and NAT64 addresses are judged by their last four bytes and 6to4 by bytes 2 to 5; these
// tests must come before the 2000::/3 test, which they would fail. Everything else, such as ::1,
// fe80:: or fc00::, fails the 2000::/3 test and counts as not public.
bool isPublic(const IpBytes& b) {
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b.data(), mapped, 12) == 0 || std::memcmp(b.data(), kNat64, 12) == 0)
    return isPublicIpv4(b.data() + 12);
  if (b[0] == 0x20 && b[1] == 0x02) return isPublicIpv4(b.data() + 2);  // 6to4
  if ((b[0] & 0xE0) != 0x20) return false;  // outside global unicast 2000::/3
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] <= 0x01) return false;  // 2001::/23 (Teredo, ORCHID ...)
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  if (b[0] == 0x3F && (b[1] & 0xF0) == 0xF0) return false;  // 3fff::/20, documentation
  return true;
}

long portOf(const sockaddr* a) {
  // The port comes back in host order, and any other family gives 0.
  if (a->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
  if (a->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port);
  return 0;
}

std::string ipText(const sockaddr* a) {
  // "?" stays for an unknown family; the text is only used in log messages.
  char text[INET6_ADDRSTRLEN] = "?";
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

// A numeric address as bytes; a host name gives nothing (no lookup is made).
std::optional<IpBytes> numericAddress(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes getaddrinfo fail on a host name instead of resolving it; only the first
  // result is used.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  const std::optional<IpBytes> b = found ? ipBytes(found->ai_addr) : std::nullopt;
  freeaddrinfo(found);
  return b;
}

// The scheme, host (without the brackets of an IPv6 address) and port (the scheme's when
// it names none) of an address; nothing when it cannot be read.
struct UrlEndpoint {
  std::string scheme, host;
  long port = 0;
};

std::optional<UrlEndpoint> urlEndpoint(const std::string& address) {
  if (address.empty()) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlEndpoint> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    std::string name = host;
    // "[::1]" becomes "::1" so numericAddress can read it; the size test leaves "[]" alone.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    out = UrlEndpoint{asciiLower(scheme), asciiLower(name), std::strtol(port, nullptr, 10)};
  }
  curl_free(port);
  curl_free(host);
  curl_free(scheme);
  curl_url_cleanup(u);
  return out;
}

// A network in the 16-byte form: an IPv4 network lies inside ::ffff:0:0/96.
struct Network {
  IpBytes address{};
  int bits = 0;
};

std::vector<Network> networksOf(const std::vector<NetworkPrefix>& prefixes) {
  std::vector<Network> out;
  for (const NetworkPrefix& p : prefixes) {
    // A length of 0 names no network of its own (it would hold every address).
    if (p.length <= 0) continue;
    sockaddr_in a4{};
    sockaddr_in6 a6{};
    if (inet_pton(AF_INET, p.address.c_str(), &a4.sin_addr) == 1) {
      a4.sin_family = AF_INET;
      out.push_back({*ipBytes(reinterpret_cast<const sockaddr*>(&a4)), 96 + std::min(p.length, 32)});
    } else if (inet_pton(AF_INET6, p.address.c_str(), &a6.sin6_addr) == 1) {
      a6.sin6_family = AF_INET6;
      out.push_back({*ipBytes(reinterpret_cast<const sockaddr*>(&a6)), std::min(p.length, 128)});
    }
  }
  return out;
}

// Whole bytes are compared first, then the top rest bits of the next byte: 120 bits compares 15
// bytes and stops, 10 bits compares one byte and then the next under mask 0xC0. At 128 bits rest
// is 0, so index 16 is never read.
bool inNetwork(const IpBytes& b, const Network& n) {
  const int whole = n.bits / 8;
  if (std::memcmp(b.data(), n.address.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = n.bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (b[static_cast<std::size_t>(whole)] & mask) == (n.address[static_cast<std::size_t>(whole)] & mask);
}

// The IPv4 address an IPv6 address carries (NAT64, 6to4), in the mapped form.
std::optional<IpBytes> carriedIpv4(const IpBytes& b) {
  // The result takes the mapped form so it can be matched against IPv4 networks from networksOf:
  // 64:ff9b::a00:1 gives ::ffff:10.0.0.1.
  IpBytes v{};
  v[10] = v[11] = 0xFF;
  if (std::memcmp(b.data(), kNat64, 12) == 0) {
    std::memcpy(v.data() + 12, b.data() + 12, 4);
    return v;
  }
  if (b[0] == 0x20 && b[1] == 0x02) {
    std::memcpy(v.data() + 12, b.data() + 2, 4);
    return v;
  }
  return std::nullopt;
}

// Holds the rules for one set of targets; machine lists the local networks, and an address inside
// them is refused even when isPublic accepts it.
struct TargetGuard {
  bool siteOnly = false;
  std::optional<UrlEndpoint> site;   // what ownSite names
  std::optional<IpBytes> siteNumber;  // its host when numeric
  std::vector<Network> machine;

  // An ownSite that urlEndpoint cannot read leaves site empty, so site-only mode then allows
  // nothing; siteNumber is set only when the site's host is a literal address.
  TargetGuard(const HttpTargets& targets, const std::vector<NetworkPrefix>& machineNetworks)
      : siteOnly(targets.siteOnly), site(urlEndpoint(targets.ownSite)), machine(networksOf(machineNetworks)) {
    if (site) siteNumber = numericAddress(site->host);
  }

  bool isPublicHere(const IpBytes& b) const {
    if (!isPublic(b)) return false;
    // The IPv4 address carried by a NAT64 or 6to4 address is also matched, so wrapping a local
    // IPv4 address in those forms does not make it pass.
    const std::optional<IpBytes> v4 = carriedIpv4(b);
    for (const Network& n : machine)
      if (inNetwork(b, n) || (v4 && inNetwork(*v4, n))) return false;
    return true;
  }
  bool allows(const IpBytes& b, long port) const {
    // The exact numeric site at its port is accepted first, so a site on a private address is
    // reachable in both modes. With siteOnly and a numeric site, only that match passes, since the
    // last line needs !siteNumber.
    if (siteNumber && *siteNumber == b && site->port == port) return true;
    if (!siteOnly) return isPublicHere(b);
    // A site named by a name: that name's public answers at its port.
    return site && !siteNumber && site->port == port && isPublicHere(b);
  }
  bool allows(const sockaddr* a) const {
    // Families other than IPv4 and IPv6 are refused.
    const auto b = ipBytes(a);
    return b && allows(*b, portOf(a));
  }
  bool allowsAddress(const std::string& url) const {
    const std::optional<UrlEndpoint> e = urlEndpoint(url);
    if (!e || (e->scheme != "http" && e->scheme != "https")) return false;
    if (!siteOnly) return true;
    // A numeric site's address is checked where the connection goes.
    return site && e->port == site->port && (siteNumber || e->host == site->host);
  }
  // "host port" of the site, for the log.
  std::string siteText() const { return site ? site->host + " port " + std::to_string(site->port) : "(none)"; }
};

// The guard on one handle and what it refused: the last refusal, and whether any came at
// all; the address of the hop tried last, and whether any connection of that hop was
// refused or opened.
struct GuardWatch {
  explicit GuardWatch(TargetGuard g) : guard(std::move(g)) {}
  // Set by attachGuard; onOpenSocket reads the current effective URL through it.
  CURL* curl = nullptr;
  TargetGuard guard;
  std::string refused;
  bool anyRefused = false;
  bool refusedAddress = false;  // the hop's address itself (not only its connections)
  // Compared with the effective URL on each connection, so the counters restart whenever a
  // redirect moves to a new address.
  std::string hop;
  int hopRefused = 0;
  int hopOpened = 0;

  // Why the transfer failed when every address of its last hop was refused, else empty.
  std::string refusal(const std::string& lastAddress) const {
    if (hopRefused == 0 || hopOpened > 0) return {};
    return refusedAddress ? refused : refused + ": " + loggableText(lastAddress);
  }
};

// Declared here so attachGuard can install it before its definition.
curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);

// Every connection of the handle through the guard, never through a proxy.
void attachGuard(CURL* curl, GuardWatch& watch) {
  watch.curl = curl;
  // libcurl keeps the watch pointer, so the watch must outlive every transfer on the handle.
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &watch);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // a proxy would connect where we cannot look
}

// State shared with onWrite through CURLOPT_WRITEDATA; headKnown makes status and length be read
// once, on the first chunk given to a sink.
struct Transfer {
  CURL* curl = nullptr;
  const HttpClient::DataSink* sink = nullptr;  // null: collect into reply.body
  HttpReply reply;
  bool headKnown = false;
  std::int64_t limit = 0;
  std::int64_t received = 0;
  bool overLimit = false;
};

// Returning anything but n makes libcurl abort with a write error, and overLimit tells perform
// that the limit caused it. With limit 100, received 90 and a chunk of 20, 20 > 10 stops the
// transfer and none of the chunk is kept; a limit of 0 stops at the first nonempty chunk. A sink
// returning false aborts the same way.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (static_cast<std::int64_t>(n) > t->limit - t->received) {
    t->overLimit = true;
    return 0;
  }
  t->received += static_cast<std::int64_t>(n);
  if (!t->sink) {
    t->reply.body.append(data, n);
    return n;
  }
  // Status and Content-Length (-1 when unknown) are filled in before the first sink call so the
  // sink can act on them.
  if (!t->headKnown) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->reply.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->reply.contentLength = length;
    t->headKnown = true;
  }
  return (*t->sink)(std::string_view(data, n), t->reply) ? n : 0;
}

curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<GuardWatch*>(user);
  // Only ordinary connection sockets are checked; sockets for other purposes are opened without a
  // check.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    // A redirect's new connection already carries its address.
    char* url = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &url);
    const std::string hop = url ? url : "";
    if (hop != t->hop) {
      t->hop = hop;
      t->hopRefused = t->hopOpened = 0;
      t->refusedAddress = false;
    }
    // The address text is checked before the IP, so a hop that leaves the site is reported as such
    // even when its IP would pass.
    if (!t->guard.allowsAddress(hop)) {
      t->refused = "the address " + loggableText(hop) + " leaves the site " + t->guard.siteText();
      t->refusedAddress = true;
    } else if (!t->guard.allows(&address->addr)) {
      t->refused = ipText(&address->addr) + " port " + std::to_string(portOf(&address->addr)) +
                   (t->guard.siteOnly ? " is not the site " + t->guard.siteText()
                                       : " is no public address nor the site's own address and port");
    } else {
      ++t->hopOpened;
      // SOCK_CLOEXEC keeps the socket out of child processes started later.
      return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
    ++t->hopRefused;
    t->anyRefused = true;
    // CURL_SOCKET_BAD fails this connection attempt; hopRefused and hopOpened later decide whether
    // the guard is named as the cause.
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl calls this at least once a second, also while no byte arrives.
int onProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer, so a stop request ends even a stalled
  // connection within about a second.
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The address the transfer ended on (a redirect's target), else the one asked for.
std::string lastAddress(CURL* curl, const std::string& asked) {
  char* last = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last);
  // Falls back to the asked address when curl reports none or an empty one.
  return last && *last ? std::string(last) : asked;
}

class CurlHttpClient final : public HttpClient {
 public:
  HttpReply get(const HttpRequest& request) override { return perform(request, nullptr); }
  HttpReply stream(const HttpRequest& request, const DataSink& onData) override {
    return perform(request, &onData);
  }

 private:
  // Every failure returns a reply with ok false; a scheme other than http or https, or a guarded
  // address leaving the site, returns before any handle is made. The guard is built only when
  // publicOnly or siteOnly is set.
  static HttpReply perform(const HttpRequest& request, const DataSink* sink) {
    if (!hasWebScheme(request.url)) return {};
    initCurlOnce();
    std::optional<GuardWatch> watch;
    if (request.targets.publicOnly || request.targets.siteOnly) {
      watch.emplace(TargetGuard(request.targets, lanNetworkPrefixes()));
      if (!watch->guard.allowsAddress(encodeAddress(request.url))) {
        logLine("HTTP request refused, the address " + loggableText(request.url) + " leaves the site " +
                watch->guard.siteText());
        return {};
      }
    }
    CURL* curl = curl_easy_init();
    if (!curl) return {};
    Transfer t;
    t.curl = curl;
    t.sink = sink;
    // A negative byte limit becomes 0.
    t.limit = std::max<std::int64_t>(0, request.byteLimit);
    // curl receives the same encoded text the guard checked, so both judge one address.
    const std::string url = encodeAddress(request.url);
    const std::string noProxy = noProxyList();
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Limiting both first and redirect protocols to http and https keeps redirects within the
    // schemes allowsAddress accepts.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when transfers run
    // on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kHttpConnectTimeout.count()));
    // A negative timeout becomes 0, which libcurl takes as no overall limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(0, request.timeout.count())));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // MAXFILESIZE lets libcurl stop early on a declared length above the limit; onWrite catches
    // bodies without one, and both end up as overLimit.
    if (t.limit > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
    if (watch) attachGuard(curl, *watch);
    if (request.stop.stop_possible()) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&request.stop));
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    HttpReply reply;
    // Status and length are read again because onWrite fills them only for sinks, and a reply
    // without body never calls it.
    if (rc == CURLE_OK) {
      reply = std::move(t.reply);
      reply.ok = true;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      reply.contentLength = length;
    } else if (t.overLimit || rc == CURLE_FILESIZE_EXCEEDED) {
      reply.overLimit = true;
      logLine("HTTP reply longer than its limit of " + std::to_string(t.limit) + " bytes, request failed: " +
              loggableText(lastAddress(curl, url)));
    } else if (const std::string refusal = watch ? watch->refusal(lastAddress(curl, url)) : ""; !refusal.empty()) {
      // Every address of the last hop was refused: that is why it failed.
      logLine("HTTP request refused, " + refusal);
    } else if ((watch && watch->anyRefused) || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS) {
      logLine(std::string("HTTP request failed, ") + curl_easy_strerror(rc) + ": " +
              loggableText(lastAddress(curl, url)));
    }
    // Reached on every path after the handle was made, so headers and handle are always released.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }
};

CurlHttpClient& curlClient() {
  // Built on first use and shared by every caller that has not installed its own client.
  static CurlHttpClient client;
  return client;
}

// Null means the curl client; atomic so setHttpClient can swap clients while other threads call
// httpClient.
std::atomic<HttpClient*> current{nullptr};

}  // namespace

// Fallback for clients that only implement get: the whole body is fetched, then fed in blocks, so
// 25000 bytes arrive as 10240, 10240 and 4520. A failure keeps only overLimit, and a sink
// returning false gives a default reply.
HttpReply HttpClient::stream(const HttpRequest& request, const DataSink& onData) {
  HttpReply reply = get(request);
  if (!reply.ok) {
    HttpReply failed;
    failed.overLimit = reply.overLimit;
    return failed;
  }
  std::string body = std::move(reply.body);
  // The moved-from body is cleared so the sink sees an empty body in reply rather than an
  // unspecified one.
  reply.body.clear();
  constexpr std::size_t kBlock = 10240;
  for (std::size_t at = 0; at < body.size(); at += kBlock) {
    if (!onData(std::string_view(body).substr(at, kBlock), reply)) return {};
  }
  return reply;
}

HttpClient& httpClient() {
  HttpClient* c = current.load();
  return c ? *c : curlClient();
}

void setHttpClient(HttpClient* client) { current.store(client); }

// Gives the anonymous-namespace GuardWatch a name that HttpHandleGuard can own through its
// pointer.
struct HttpHandleGuard::Watch : GuardWatch {
  using GuardWatch::GuardWatch;
};

// Guards a handle made elsewhere. The watch lives on the heap so its address, which libcurl keeps,
// stays fixed if the guard object moves; the guard must outlive the handle's transfers.
HttpHandleGuard::HttpHandleGuard(void* curlHandle, const HttpTargets& targets)
    : watch_(std::make_unique<Watch>(TargetGuard(targets, lanNetworkPrefixes()))) {
  initCurlOnce();
  attachGuard(static_cast<CURL*>(curlHandle), *watch_);
}

HttpHandleGuard::~HttpHandleGuard() = default;

// Reads the handle's current effective URL, so it belongs after a transfer has ended.
std::string HttpHandleGuard::refusal() const {
  char* last = nullptr;
  curl_easy_getinfo(watch_->curl, CURLINFO_EFFECTIVE_URL, &last);
  return watch_->refusal(last ? last : "");
}

// Fields not named keep their defaults.
HttpTargets siteOnly(std::string_view site) { return {.siteOnly = true, .ownSite = std::string(site)}; }

std::string httpGet(std::string_view url, const HttpTargets& targets, std::chrono::milliseconds timeout,
                    std::stop_token stop) {
  HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  request.targets = targets;
  request.stop = std::move(stop);
  HttpReply reply = httpClient().get(request);
  // A failure and an empty body both give an empty string.
  return reply.ok ? std::move(reply.body) : std::string();
}

std::string httpGet(std::string_view url, std::chrono::milliseconds timeout, std::stop_token stop) {
  return httpGet(url, HttpTargets{}, timeout, std::move(stop));
}

std::string httpGetGbkText(std::string_view url, const HttpTargets& targets, std::chrono::milliseconds timeout,
                           std::stop_token stop) {
  const std::string body = httpGet(url, targets, timeout, std::move(stop));
  // Only a nonempty body is converted.
  return body.empty() ? std::string() : gbkToUtf8(body);
}

std::string httpGetGbkText(std::string_view url, std::chrono::milliseconds timeout, std::stop_token stop) {
  return httpGetGbkText(url, HttpTargets{}, timeout, std::move(stop));
}

// Control bytes, space, DEL and '#' are percent-encoded, so a '#' stays part of the address;
// everything else, including '%' and non-ASCII bytes, passes as is. "a b#c" becomes "a%20b%23c".
std::string encodeAddress(std::string_view url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F || b == '#') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool httpTargetAllowed(const HttpTargets& targets, std::string_view ip, std::uint16_t port,
                       const std::vector<NetworkPrefix>& machineNetworks) {
  // Without either mode every target passes; otherwise ip must be numeric, and a host name gives
  // false.
  if (!targets.publicOnly && !targets.siteOnly) return true;
  const auto b = numericAddress(std::string(ip));
  return b && TargetGuard(targets, machineNetworks).allows(*b, port);
}

bool httpTargetAllowed(const HttpTargets& targets, std::string_view ip, std::uint16_t port) {
  return httpTargetAllowed(targets, ip, port, lanNetworkPrefixes());
}

bool httpAddressAllowed(const HttpTargets& targets, std::string_view url) {
  // No machine networks are passed because allowsAddress judges only the text; initCurlOnce runs
  // because urlEndpoint uses curl's URL parser.
  if (!targets.publicOnly && !targets.siteOnly) return true;
  initCurlOnce();
  return TargetGuard(targets, {}).allowsAddress(encodeAddress(url));
}

// Judges the address alone, without the machine's networks; text that neither family can read
// gives false.
bool isPublicIpAddress(std::string_view ip) {
  const std::string text(ip);
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    return isPublic(*ipBytes(reinterpret_cast<const sockaddr*>(&a4)));
  }
  if (inet_pton(AF_INET6, text.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    return isPublic(*ipBytes(reinterpret_cast<const sockaddr*>(&a6)));
  }
  return false;
}

}  // namespace platform

/*
 * Implements a scripted HTTP client that is the process-wide client from its construction to its
 * destruction. Tests fill the reply, redirect and resolve tables, and get walks each request
 * through them hop by hop. A hop checks the scheme and, for guarded requests, connects to the
 * first allowed address. It then follows a scripted redirect or returns a scripted reply. Every
 * request, connection and answered address is recorded for the test to read back. One mutex guards
 * all tables and records, so scripting and requests may come from different threads.
 */
#include "platform/testing/scripted_http_client.h"

#include <cstdlib>
#include <cstdint>
#include <string_view>

#include "platform/core/text.h"

namespace platform::testing {

namespace {

// The port starts from the scheme default and is replaced only by an explicit port.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// scheme://host[:port]/...; the host without the brackets of an IPv6 address.
HostPort hostPortOf(std::string_view url) {
  const std::string lower = platform::asciiLower(url.substr(0, 8));
  // The default is 443 for https and 80 for anything else, including a URL without a scheme.
  HostPort out{"", static_cast<std::uint16_t>(lower.starts_with("https://") ? 443 : 80)};
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return out;
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  rest = rest.substr(rest.find('@') == std::string_view::npos ? 0 : rest.find('@') + 1);
  std::size_t portAt = std::string_view::npos;
  // For a bracketed IPv6 literal, "[::1]:8080" gives host "::1" and port 8080; without ':' right
  // after ']' the scheme default stays.
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    out.host = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') portAt = close + 2;
  } else {
    // For example, "host:8080" has its colon at 4, so the host is "host" and the port text starts
    // at 5.
    const std::size_t colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) portAt = colon + 1;
  }
  if (portAt != std::string_view::npos)
    out.port = static_cast<std::uint16_t>(std::strtoul(std::string(rest.substr(portAt)).c_str(), nullptr, 10));
  return out;
}

}  // namespace

// The destructor sets the process-wide client to nullptr.
ScriptedHttpClient::ScriptedHttpClient() { platform::setHttpClient(this); }

ScriptedHttpClient::~ScriptedHttpClient() { platform::setHttpClient(nullptr); }

// Scripting the same url again replaces the earlier reply. ok is true whatever the status, so a
// scripted 404 is still a delivered reply, and contentLength is the body size.
void ScriptedHttpClient::reply(std::string url, std::string body, long status) {
  platform::HttpReply r;
  r.ok = true;
  r.status = status;
  r.contentLength = static_cast<std::int64_t>(body.size());
  r.body = std::move(body);
  std::lock_guard lock(mutex_);
  replies_[std::move(url)] = std::move(r);
}

// Replaces any earlier redirect for the same url.
void ScriptedHttpClient::redirect(std::string url, std::string location, long status) {
  std::lock_guard lock(mutex_);
  redirects_[std::move(url)] = {std::move(location), status};
}

std::vector<std::string> ScriptedHttpClient::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

std::vector<std::string> ScriptedHttpClient::urls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.url);
  return out;
}

void ScriptedHttpClient::resolve(std::string host, std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  // Names are stored lowercased to match the lowercased lookup in get.
  hosts_[platform::asciiLower(host)] = std::move(addresses);
}

std::vector<std::string> ScriptedHttpClient::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<platform::HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

platform::HttpReply ScriptedHttpClient::get(const platform::HttpRequest& request) {
  std::lock_guard lock(mutex_);
  // The request is recorded before any check, so urls() also lists requests that are refused or
  // unscripted.
  requests_.push_back(request);
  const bool guarded = request.targets.publicOnly || request.targets.siteOnly;
  std::string url = request.url;
  // Hops 0 to 10 cover the first address plus up to 10 redirects; a longer chain falls out of the
  // loop with an empty reply.
  for (int hop = 0; hop <= 10; ++hop) {
    const std::string scheme = platform::asciiLower(url.substr(0, 8));
    // Any hop, including a redirect's target, that is neither http nor https fails with an empty
    // reply.
    if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) return {};
    if (guarded) {
      std::string connected;
      if (platform::httpAddressAllowed(request.targets, url)) {
        const HostPort target = hostPortOf(url);
        const auto named = hosts_.find(platform::asciiLower(target.host));
        const std::vector<std::string> addresses =
            named != hosts_.end() ? named->second : std::vector<std::string>{target.host};
        for (const std::string& a : addresses) {
          if (platform::httpTargetAllowed(request.targets, a, target.port)) {
            connected = a + " " + std::to_string(target.port);
            break;
          }
        }
      }
      // Recorded even when empty, so connections() holds one entry per guarded hop.
      connections_.push_back(connected);
      if (connected.empty()) return {};
    }
    // A redirect takes precedence over a reply scripted for the same url, and the redirecting url
    // counts as served.
    if (const auto moved = redirects_.find(url); moved != redirects_.end()) {
      served_.push_back(url);
      url = moved->second.first;
      continue;
    }
    const auto it = replies_.find(url);
    // An unscripted address gets an empty reply and is not counted as served.
    if (it == replies_.end()) return {};
    served_.push_back(url);
    // Returns a copy of the scripted reply, so the same url can be served any number of times.
    return it->second;
  }
  return {};
}

}  // namespace platform::testing

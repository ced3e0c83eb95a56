#pragma once
// An HTTP client that answers from a script, for tests that need no real server.
// While it lives it is the process-wide client (platform::setHttpClient).
//
//   platform::testing::ScriptedHttpClient http;
//   http.reply("http://site/list.asp?id=27", "a$$$$b");
//   ... code under test calls platform::httpGet ...
//   http.urls();  // every address asked for, in order
//
// An address without a script fails (empty reply).
//
// A scripted redirect is followed as the real client follows one (http and https only, at
// most 10 hops). Each hop of a guarded request (HttpTargets::publicOnly or siteOnly) first
// "connects" as the real client does: its address must pass platform::httpAddressAllowed,
// then it goes to the first address of its host (the host itself when numeric, else what
// resolve() scripted for the name, in order) that platform::httpTargetAllowed lets
// through; when none does, or an unscripted name has no address, the request fails there.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/http.h"

namespace platform::testing {

class ScriptedHttpClient final : public platform::HttpClient {
 public:
  ScriptedHttpClient();
  ~ScriptedHttpClient() override;
  ScriptedHttpClient(const ScriptedHttpClient&) = delete;
  ScriptedHttpClient& operator=(const ScriptedHttpClient&) = delete;

  // Scripts the reply for an exact address (as the caller passes it).
  void reply(std::string url, std::string body, long status = 200);
  // Scripts a redirect: `url` answers `status` with the absolute address `location`.
  void redirect(std::string url, std::string location, long status = 302);
  // What a host name resolves to, in the order a connection tries the addresses.
  void resolve(std::string host, std::vector<std::string> addresses);
  std::vector<std::string> urls() const;
  // The "address port" each guarded request connected to, in order ("" when refused).
  std::vector<std::string> connections() const;
  // Every address that was answered (a redirect or a reply), in order.
  std::vector<std::string> served() const;
  std::vector<platform::HttpRequest> requests() const;

  platform::HttpReply get(const platform::HttpRequest& request) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::HttpReply> replies_;
  std::map<std::string, std::pair<std::string, long>> redirects_;
  std::vector<std::string> served_;
  std::map<std::string, std::vector<std::string>> hosts_;
  std::vector<std::string> connections_;
  std::vector<platform::HttpRequest> requests_;
};

}  // namespace platform::testing

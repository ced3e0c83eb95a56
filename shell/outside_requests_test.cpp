// Every request whose address or redirect comes from outside reaches only the host its
// setting names: a list or a page of the site that points into the cafe's LAN gets no
// request there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/resource_site.h"
#include "config/keys.h"
#include "config/settings.h"
#include "deploy/site_servers.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/testing/run_directory.h"
#include "platform/testing/scripted_http_client.h"
#include "shell/announcement.h"
#include "shell/auto_update.h"

namespace {

using platform::testing::ScriptedHttpClient;

constexpr const char* kSite = "http://site.test:8080";
constexpr const char* kRouter = "http://192.168.77.1/router/reboot.cgi";

class QuietView : public AutoUpdateView {
 public:
  void showProgress(const std::string&, std::optional<int>) override {}
  void abandonUpdate(const std::string& reason) override { reasons.push_back(reason); }
  std::vector<std::string> reasons;
};

class OutsideRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSetting(keys::资源站地址.name, kSite);
    writeSetting(keys::分类列表路径.name, "/list.asp?tid=");
    writeSetting(keys::搜索路径.name, "/search.asp?key=");
    // The site's name answers with a LAN address first, as one the site controls may.
    http_.resolve("site.test", {"192.168.77.1", "93.184.216.34"});
    http_.reply(kRouter, "rebooting");
  }

  // The update run as start-up would run it, with the locator on the site.
  AutoUpdateOutcome update() {
    AutoUpdateOptions o;
    o.locatorAddress = std::string(kSite) + "/jyr/1.asp";
    o.announcedVersion = "9.0.0";
    o.programVersion = "2.0.1";
    o.programFileName = "vodmanager";
    o.runDirectory = run_.path();
    o.startUpdater = [](const std::filesystem::path&) { return true; };
    o.endProgram = [] {};
    QuietView view;
    return runAutoUpdate(o, view);
  }

  platform::testing::TempRunDirectory run_{{.drives = "", .databases = false}};
  ScriptedHttpClient http_;
};

TEST_F(OutsideRequests, NoneReachesTheLanThroughARedirectOrAnAddressItWasGiven) {
  const std::string list = catalogue::listRequestFromSettings(keys::分类列表路径, 27, 1, platform::currentClock());
  const std::string search = catalogue::searchRequestFromSettings("星河", 0, 1);
  const std::string service = std::string(kSite) + "/service.asp";
  struct Case {
    const char* what;
    std::function<void()> script;  // points the request at the router
    std::function<bool()> ask;     // true when the request brought a reply
  } cases[] = {
      {"a category list redirected", [&] { http_.redirect(platform::utf8ToGbk(list), kRouter); },
       [&] { return !catalogue::fetchResourceReply(list, std::chrono::seconds(5)).empty(); }},
      {"a search redirected", [&] { http_.redirect(platform::utf8ToGbk(search), kRouter); },
       [&] { return !catalogue::fetchResourceReply(search, std::chrono::seconds(5)).empty(); }},
      {"the announcement probe redirected", [&] { http_.redirect(service, kRouter); },
       [&] { return probeAnnouncementService(std::string(kSite) + "/", "service.asp", "demo"); }},
      {"the announcement redirected",
       [&] {
         http_.reply(service, "-1");
         http_.redirect(service + "?caozuo=gg&sbm=demo", kRouter);
       },
       [&] {
         probeAnnouncementService(std::string(kSite) + "/", "service.asp", "demo");
         return !fetchAnnouncement()[0].empty();
       }},
      {"the locator naming the router", [&] { http_.reply(std::string(kSite) + "/jyr/1.asp", kRouter); },
       [&] { return update() != AutoUpdateOutcome::NoSecondPage; }},
      {"the update page naming a download on the router",
       [&] {
         http_.reply(std::string(kSite) + "/jyr/1.asp", std::string(kSite) + "/jyr/down.asp");
         http_.reply(std::string(kSite) + "/jyr/down.asp", platform::utf8ToGbk(std::string("文件是: <a href=\"") + kRouter + "\">"));
       },
       [&] { return update() != AutoUpdateOutcome::DownloadFailed; }},
      {"the WAN address service redirected", [&] { http_.redirect(std::string(kSite) + "/ip.asp", kRouter); },
       [&] { return !deploy::lookUpWanAddress(std::string(kSite) + "/ip.asp").empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    const std::size_t before = http_.connections().size();
    EXPECT_FALSE(c.ask());
    for (const std::string& served : http_.served()) EXPECT_NE(served, kRouter);
    const std::vector<std::string> connections = http_.connections();
    if (connections.size() <= before) {
      ADD_FAILURE() << "asked without the guard";
      continue;
    }
    for (std::size_t i = before; i < connections.size(); ++i)
      EXPECT_TRUE(connections[i] == "" || connections[i] == "93.184.216.34 8080") << connections[i];
    EXPECT_EQ(connections.back(), "");  // the router was refused
  }
}

}  // namespace

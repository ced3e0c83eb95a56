/*
 * Tests for the poster step. providePoster keeps a web poster already there, or copies the title
 * folder's jyr.jpg, or copies the run directory's 无图.jpg placeholder when jyr.ini has no address,
 * or else hands a PosterJob to a sink. completePosterAddress puts the 资源站地址 setting in front of an
 * address without a scheme. fetchPosterImage writes only image-like replies from allowed hosts.
 * PosterFetcher runs jobs on worker threads. The fixtures share a temporary run directory, a fake
 * clock that records sleeps, and a sink that collects jobs. Refusals are checked by capturing
 * stderr and counting its lines, one line per logged step.
 */
#include "intake/poster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/http/http.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/run_directory.h"
#include "platform/testing/scripted_http_client.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;

namespace {

// When the file cannot be opened, the stream reads nothing, so the result is an empty string
// rather than an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parent folders are made first, and binary mode keeps the zero bytes of kImage, which a text
// write could alter on some platforms.
void writeFile(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds a text reply and passes delay and closeAfter through unchanged; with the defaults the
// reply is immediate and is not cut.
ScriptedReply reply(std::string body, std::chrono::milliseconds delay = {}, std::optional<std::size_t> closeAfter = {}) {
  ScriptedReply r = ScriptedReply::text(std::move(body));
  r.delay = delay;
  r.closeAfter = closeAfter;
  return r;
}

// A JPEG-like body with zero bytes in it; "404" appears only after the first zero.
const std::string kImage = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 404 Directory", 21);

class PosterTest : public ::testing::Test {
 protected:
  // The placeholder is copied from the build and read back, so expectations compare against its
  // real bytes. The site folder 网站目录 is made here, and every test except the missing-folder one
  // relies on it already existing.
  void SetUp() override {
    ASSERT_TRUE(run_.copyFromBuild("无图.jpg"));
    placeholder_ = readFile(run_.file("无图.jpg"));
    ASSERT_FALSE(placeholder_.empty());
    folder_ = run_.drive('D') / "Movie" / platform::u8path("动作片") / platform::u8path("夜航");
    fs::create_directories(folder_);
    fs::create_directories(run_.file("网站目录"));
  }

  fs::path poster(std::string_view title) { return webPosterPath(title); }
  void setAddress(std::string_view address) {
    // providePoster takes the poster address from 图片地址 in the MovInfo section of the title
    // folder's jyr.ini.
    ASSERT_TRUE(platform::writeProfileString(folder_ / "jyr.ini", "MovInfo", "图片地址", address));
  }

  platform::testing::TempRunDirectory run_;
  platform::FakeClock clock_;
  // This member is declared after clock_, so it is built after it and destroyed before it, and
  // clock_ stays valid for as long as it is installed.
  platform::ScopedClock scopedClock_{clock_};
  std::string placeholder_;
  fs::path folder_;
  std::vector<PosterJob> jobs_;
  // The sink records jobs instead of fetching, so tests can check what would have been handed to
  // the worker.
  PosterJobSink sink_ = [this](const PosterJob& j) { jobs_.push_back(j); };
};

// The address points at port 1, so any attempt to fetch would fail visibly; an existing poster
// must make providePoster return before fetching, writing, or sleeping.
TEST_F(PosterTest, PresentPosterIsKeptAndNothingFetched) {
  writeFile(poster("夜航"), "old poster");
  setAddress("http://127.0.0.1:1/x.jpg");
  EXPECT_EQ(providePoster("夜航", folder_, sink_), PosterStep::Present);
  EXPECT_EQ(readFile(poster("夜航")), "old poster");
  EXPECT_TRUE(jobs_.empty());
  EXPECT_EQ(clock_.sleptMs(), 0);
}

// jyr.jpg wins over a configured address and is copied byte for byte, including its zero bytes.
TEST_F(PosterTest, TitleFolderPosterComesBeforeTheAddress) {
  writeFile(folder_ / "jyr.jpg", kImage);
  setAddress("http://127.0.0.1:1/x.jpg");
  EXPECT_EQ(providePoster("夜航", folder_, sink_), PosterStep::CopiedTitlePoster);
  EXPECT_EQ(readFile(poster("夜航")), kImage);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(PosterTest, NoAddressGivesThePlaceholder) {
  EXPECT_EQ(providePoster("夜航", folder_, sink_), PosterStep::CopiedPlaceholder);
  EXPECT_EQ(readFile(poster("夜航")), placeholder_);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(PosterTest, AddressesHandedToTheWorker) {
  writeSetting(keys::资源站地址, "http://res.example/");
  struct Case {
    const char* address;
    const char* fetched;
  } cases[] = {{"pic/1.jpg", "http://res.example/pic/1.jpg"},
               {"http://img.example/2.jpg", "http://img.example/2.jpg"},
               {"https://img.example/3.jpg", "https://img.example/3.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    jobs_.clear();
    setAddress(c.address);
    const std::int64_t slept = clock_.sleptMs();
    EXPECT_EQ(providePoster("夜航", folder_, sink_), PosterStep::FetchHanded);
    ASSERT_EQ(jobs_.size(), 1u);
    EXPECT_EQ(jobs_[0].address, c.fetched);
    EXPECT_EQ(jobs_[0].title, "夜航");
    // The fake clock accumulates sleeps across cases, so each hand-off is measured as a
    // difference: 2000 ms per job.
    EXPECT_EQ(clock_.sleptMs() - slept, 2000);
    EXPECT_FALSE(fs::exists(poster("夜航")));  // the worker writes it
  }
}

TEST_F(PosterTest, AddressesWithoutASchemeGetTheSiteInFront) {
  writeSetting(keys::资源站地址, "http://site.example");
  struct Case {
    const char* address;
    const char* used;
  } cases[] = {
      {"/pic/1.jpg", "http://site.example/pic/1.jpg"},
      {"pic/https.jpg", "http://site.examplepic/https.jpg"},
      {"http://img.example/1.jpg", "http://img.example/1.jpg"},
      {"https://img/x.jpg", "https://img/x.jpg"},
      {"HTTP://img.example/1.jpg", "HTTP://img.example/1.jpg"},
      {"Https://img.example/1.jpg", "Https://img.example/1.jpg"},
      {"see http://x/1.jpg", "see http://x/1.jpg"},
      {"ftp://img/z.jpg", "ftp://img/z.jpg"},
      {"//cdn/x.jpg", "//cdn/x.jpg"},
      {"letters://a", "letters://a"},
      {"svn+ssh.x-y://a", "svn+ssh.x-y://a"},
      {"1ftp://a", "http://site.example1ftp://a"},
      {"a b://c", "http://site.examplea b://c"},
      {"pic/a://b", "http://site.examplepic/a://b"},
      {"", "http://site.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(completePosterAddress(c.address), c.used) << c.address;
}

// Even with no address, which would otherwise lead to the placeholder copy, providePoster must not
// create 网站目录.
TEST_F(PosterTest, AMissingSiteFolderIsNotMadeByAPoster) {
  fs::remove_all(run_.file("网站目录"));
  providePoster("夜航", folder_, sink_);
  EXPECT_FALSE(fs::exists(run_.file("网站目录")));
}

TEST_F(PosterTest, TitleThatIsNoFileNameWritesNothing) {
  // "x.asp;" would give x.asp;.jpg, which IIS 6 runs as a script; U+202E shows a name reversed.
  for (std::string_view title : {std::string_view("../x"), std::string_view("a/b"), std::string_view(""),
                                 std::string_view("x.asp;"), std::string_view("\xE2\x80\xAEgpj.psa")}) {
    // An empty path is how webPosterPath rejects a title, and both providePoster and
    // fetchPosterImage must stop on it.
    EXPECT_TRUE(webPosterPath(title).empty()) << title;
    EXPECT_EQ(providePoster(title, folder_, sink_), PosterStep::NotWritten) << title;
    EXPECT_FALSE(fetchPosterImage("http://127.0.0.1:1/x.jpg", title)) << title;
  }
  EXPECT_TRUE(jobs_.empty());
  // "../x" must not have escaped the site folder into the run directory as x.jpg.
  EXPECT_FALSE(fs::exists(run_.file("x.jpg")));
}

// The resource site runs on 127.0.0.1: its own host, so its posters may be fetched.
class PosterFetchTest : public PosterTest {
 protected:
  // Relative poster addresses now complete to URLs on the test server.
  void SetUp() override {
    PosterTest::SetUp();
    writeSetting(keys::资源站地址, server_.url("/"));
  }
  HttpTestServer server_;
};

// Each log line ends in a newline, so counting newlines counts lines.
std::size_t linesIn(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Image replies are written unchanged. A 404 page and a directory listing give the placeholder.
// Empty, non-image, oversized and endless replies give no file and one log line naming the URL. A
// cut reply gives no file and no log line.
TEST_F(PosterFetchTest, RepliesAndWhatTheyWrite) {
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::string gif("GIF89a\x01\0\x01\0\0\0\0;", 14);
  const std::string bmp("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0", 14);
  // The body exceeds kHttpPosterByteLimit by exactly kImage's 21 bytes.
  const std::string big = kImage + std::string(platform::kHttpPosterByteLimit, 'x');
  server_.on("/img.jpg", ScriptedReply::text(kImage));
  server_.on("/img.png", ScriptedReply::text(png));
  server_.on("/img.gif", ScriptedReply::text(gif));
  server_.on("/img.bmp", ScriptedReply::text(bmp));
  server_.on("/missing.jpg", ScriptedReply::text("<html><title>404 Not Found</title></html>", 404));
  server_.on("/dir/", ScriptedReply::text("<html>Directory listing for /dir/</html>"));
  server_.on("/empty.jpg", ScriptedReply::text(""));
  server_.on("/cut.jpg", reply(std::string(5000, 'x'), {}, 100));
  server_.on("/page.jpg", ScriptedReply::text("<html>router status: admin</html>"));
  server_.on("/bm.jpg", ScriptedReply::text("BMW dealers near you"));
  server_.on("/big.jpg", ScriptedReply::text(big));
  ScriptedReply flood = ScriptedReply::text(kImage);
  // With no Content-Length and no end, only the byte limit can stop this read.
  flood.contentLength = false;
  flood.endless = true;
  server_.on("/flood.jpg", flood);
  struct Case {
    const char* target;
    bool written;
    const std::string* content;  // null: no file
    std::size_t logLines;
  } cases[] = {{"/img.jpg", true, &kImage, 0},
               {"/img.png", true, &png, 0},
               {"/img.gif", true, &gif, 0},
               {"/img.bmp", true, &bmp, 0},
               {"/missing.jpg", true, &placeholder_, 0},
               {"/dir/", true, &placeholder_, 0},
               {"/empty.jpg", false, nullptr, 1},
               {"/cut.jpg", false, nullptr, 0},
               {"/page.jpg", false, nullptr, 1},
               {"/bm.jpg", false, nullptr, 1},
               {"/big.jpg", false, nullptr, 1},
               {"/flood.jpg", false, nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Removing the poster first means a file left by an earlier case cannot satisfy this case's
    // check.
    fs::remove(poster("夜航"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fetchPosterImage(server_.url(c.target), "夜航"), c.written);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(log), c.logLines) << log;
    if (c.logLines) EXPECT_NE(log.find(server_.url(c.target)), std::string::npos) << log;
    if (c.content) {
      EXPECT_EQ(readFile(poster("夜航")), *c.content);
    } else {
      EXPECT_FALSE(fs::exists(poster("夜航")));
    }
  }
  // Nothing but the posters is left in the folder (no temporary files).
  std::size_t files = 0;
  // Each case removes its poster first and the last case writes none, so any regular file left
  // here would be a leftover temporary file.
  for (const auto& e : fs::directory_iterator(poster("夜航").parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

TEST_F(PosterFetchTest, OnlyHttpAndHttpsAreFetched) {
  server_.on("/img.jpg", ScriptedReply::text(kImage));
  std::string url = server_.url("/img.jpg");
  // This keeps the URL from "//" on, so each case can attach a different scheme.
  std::string noScheme = url.substr(url.find("//"));  // //127.0.0.1:port/img.jpg
  // Every one of these is refused before any request is sent, each with one log line; the
  // uppercase "HTTP:" afterwards shows that the scheme check ignores letter case.
  for (const std::string& a : std::vector<std::string>{"ftp:" + noScheme, "file:///etc/passwd", "xhttp:" + noScheme, noScheme}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(fetchPosterImage(a, "夜航")) << a;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(log), 1u) << log;
  }
  EXPECT_FALSE(fs::exists(poster("夜航")));
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(fetchPosterImage("HTTP:" + noScheme, "夜航"));
}

TEST_F(PosterFetchTest, OnlyTheSitesOwnHostOrAPublicAddressIsAsked) {
  HttpTestServer lan("127.0.0.2");  // a host of the cafe's LAN, not the resource site
  lan.on("/status", ScriptedReply::text(kImage));
  server_.on("/img.jpg", ScriptedReply::text(kImage));
  server_.on("/away.jpg", ScriptedReply::redirect(lan.url("/status")));
  const std::string lanPort = std::to_string(lan.port());
  struct Case {
    const char* name;
    std::string address;
    bool written;
  } cases[] = {
      {"the site's own host", server_.url("/img.jpg"), true},
      {"a LAN host", lan.url("/status"), false},
      {"a redirect from the site to a LAN host", server_.url("/away.jpg"), false},
      {"a short form of the LAN host's address", "http://127.2:" + lanPort + "/status", false},
      {"the LAN host in IPv6 form", "http://[::ffff:127.0.0.2]:" + lanPort + "/status", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(poster("夜航"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fetchPosterImage(c.address, "夜航"), c.written);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(poster("夜航")), c.written);
    EXPECT_EQ(linesIn(log), c.written ? 0u : 1u) << log;
  }
  EXPECT_EQ(lan.requestCount(), 0u);

  // Once the LAN host is the resource site, its posters are fetched.
  writeSetting(keys::资源站地址, lan.url("/"));
  // The relative "status" completes to lan.url("/") + "status".
  setAddress("status");
  PosterFetcher fetcher;
  EXPECT_EQ(providePoster("夜航", folder_, [&](const PosterJob& j) { fetcher.onPosterFetchFeedback(j); }),
            PosterStep::FetchHanded);
  // joinAll waits for the worker so the file can be read afterwards.
  fetcher.joinAll();
  EXPECT_EQ(readFile(poster("夜航")), kImage);
}

// The site owns its name and may give it any address: only the address 资源站地址 itself
// names (at its port) may lie in the LAN.
TEST_F(PosterTest, ASiteNameThatResolvesIntoTheLanGetsNoRequestThere) {
  // The scripted client answers name lookups from resolve(). Each fetch leaves an entry in
  // connections(): the address and port it connected to, or "" when it refused.
  platform::testing::ScriptedHttpClient http;
  http.resolve("site.test", {});
  struct Case {
    const char* name;
    const char* site;
    std::vector<std::string> siteTest;  // what site.test resolves to
    const char* poster;
    const char* connection;  // "": refused, nothing written
  } cases[] = {
      {"a public and a private answer", "http://site.test:8080/", {"93.184.216.34", "127.0.0.2"},
       "http://site.test:8080/p.jpg", "93.184.216.34 8080"},
      {"the private answer first", "http://site.test:8080/", {"127.0.0.2", "93.184.216.34"},
       "http://site.test:8080/p.jpg", "93.184.216.34 8080"},
      {"a relative poster of the site", "http://site.test:8080/", {"192.168.1.1", "2606:2800:220:1::"}, "p.jpg",
       "2606:2800:220:1:: 8080"},
      {"private answers only", "http://site.test:8080/", {"127.0.0.2", "192.168.1.1", "fe80::1"},
       "http://site.test:8080/p.jpg", ""},
      {"the site put on the LAN by its address", "http://127.0.0.2:8080/", {}, "http://127.0.0.2:8080/p.jpg",
       "127.0.0.2 8080"},
      {"another name for that address and port", "http://127.0.0.2:8080/", {"127.0.0.2"},
       "http://site.test:8080/p.jpg", "127.0.0.2 8080"},
      {"that address on another port", "http://127.0.0.2:8080/", {}, "http://127.0.0.2:80/p.jpg", ""},
      {"another LAN host beside it", "http://127.0.0.2:8080/", {}, "http://127.0.0.3:8080/p.jpg", ""},
  };
  // A public answer is used whatever its order among the answers, and only private answers means a
  // refusal. A site given by a literal LAN address allows that address only at its own port, even
  // when reached under another name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSetting(keys::资源站地址, c.site);
    http.resolve("site.test", c.siteTest);
    const std::string address = completePosterAddress(c.poster);
    // The reply is registered at the completed address, so a relative poster is served at the
    // site's URL.
    http.reply(address, kImage);
    fs::remove(poster("夜航"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fetchPosterImage(address, "夜航"), *c.connection != '\0');
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(http.connections().empty());
    EXPECT_EQ(http.connections().back(), c.connection);
    EXPECT_EQ(fs::exists(poster("夜航")), *c.connection != '\0');
  }
}

// A failed fetch leaves no file and no mark, so the next providePoster hands the same job again;
// two requests in all.
TEST_F(PosterFetchTest, FailedFetchIsRetriedByTheNextPass) {
  server_.on("/later.jpg", ScriptedReply::text(""));
  setAddress(server_.url("/later.jpg"));
  PosterFetcher fetcher;
  PosterJobSink toWorker = [&](const PosterJob& j) { fetcher.onPosterFetchFeedback(j); };
  EXPECT_EQ(providePoster("夜航", folder_, toWorker), PosterStep::FetchHanded);
  fetcher.joinAll();
  EXPECT_FALSE(fs::exists(poster("夜航")));

  server_.on("/later.jpg", ScriptedReply::text(kImage));
  EXPECT_EQ(providePoster("夜航", folder_, toWorker), PosterStep::FetchHanded);
  fetcher.joinAll();
  EXPECT_EQ(readFile(poster("夜航")), kImage);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(PosterFetchTest, SeveralJobsRunAtOnceEachWithItsOwnTitle) {
  // The 200 ms delay makes b finish before a, so a mix-up between the titles of concurrent jobs
  // would show in the files.
  server_.on("/a.jpg", reply(kImage + "AAAA", std::chrono::milliseconds(200)));
  server_.on("/b.jpg", ScriptedReply::text(kImage + "BBBB"));
  {
    PosterFetcher fetcher;
    fetcher.onPosterFetchFeedback({server_.url("/a.jpg"), "甲"});
    fetcher.onPosterFetchFeedback({server_.url("/b.jpg"), "乙"});
    fetcher.joinAll();
  }
  EXPECT_EQ(readFile(poster("甲")), kImage + "AAAA");
  EXPECT_EQ(readFile(poster("乙")), kImage + "BBBB");
}

TEST_F(PosterFetchTest, StoppedFetchWritesNothing) {
  server_.on("/slow.jpg", reply(kImage, std::chrono::milliseconds(300)));
  PosterFetcher fetcher;
  fetcher.onPosterFetchFeedback({server_.url("/slow.jpg"), "夜航"});
  // Waiting for the request ensures stopAll interrupts a fetch that is under way rather than one
  // not yet begun.
  ASSERT_TRUE(server_.waitForRequests(1));
  fetcher.stopAll();
  EXPECT_EQ(fetcher.running(), 0u);
  // The server would still answer after 300 ms, but the stopped worker must not write.
  EXPECT_FALSE(fs::exists(poster("夜航")));
}

TEST_F(PosterFetchTest, FeedbackFromTheMoverThreadStartsAWorker) {
  server_.on("/img.jpg", ScriptedReply::text(kImage));
  setAddress(server_.url("/img.jpg"));
  int argc = 1;
  char name[] = "poster_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QObject window;
  // Jobs from this sink go to the window's thread; the mover thread only hands them off.
  PosterJobSink sink = posterFeedbackSink(&window);
  PosterStep step = PosterStep::NotWritten;
  std::thread mover([&] { step = providePoster("夜航", folder_, sink); });
  mover.join();
  EXPECT_EQ(step, PosterStep::FetchHanded);
  EXPECT_FALSE(fs::exists(poster("夜航")));  // nothing runs until the window's thread serves the event
  // This waits up to 1000 rounds of 10 ms, letting the main thread serve the posted event that
  // starts the worker.
  for (int i = 0; i < 1000 && !fs::exists(poster("夜航")); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopPosterFetches();  // as at exit
  EXPECT_EQ(readFile(poster("夜航")), kImage);
}

}  // namespace

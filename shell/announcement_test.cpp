/*
 * Tests the reply rules directly and the whole checkAnnouncement flow against a scripted local
 * HTTP server: the requests sent, the notice, the update and start-up flags, and the offline
 * notice for silence, error pages and an empty address. The fixture bounds each request at 2 s.
 */
#include "shell/announcement.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/core/text.h"
#include "platform/testing/http_test_server.h"
#include "config/program_info.h"

using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;
using namespace std::chrono_literals;

namespace {

TEST(AnnouncementProbe, AnswersOnlyOnShortRepliesHoldingMinusOne) {
  struct Case {
    const char* reply;
    bool answers;
  } cases[] = {
      {"-1", true},     {"-1ab", true}, {"x-1", true}, {"-1abc", false},  // five bytes do not answer
      {"", false},      {"1", false},   {"ok", false}, {"<html>-1</html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(probeReplyAnswers(c.reply), c.answers) << c.reply;
}

// Each reply must give exactly eight parts; the two fixed texts leave parts 0 to 6 empty, which
// the check below confirms.
TEST(AnnouncementReply, EightPartsOrTheFixedTexts) {
  struct Case {
    std::string reply;
    std::string part1, part8;
  } cases[] = {
      {"2.0.1|a|b|c|d|e|f|今日公告", "2.0.1", "今日公告"},
      {"2.0.1|a|b|c|d|e|f|", "2.0.1", ""},                 // an empty announcement
      {"2.0.1|a|b|c|d|e|f|公告|第九", "2.0.1", "公告"},     // the ninth part is ignored
      {"2.0.1|a|b|c|d|e|f", "", "公告信息！"},              // seven parts
      {"", "", "公告信息！"},
      {"2.0.1|a|b|c|d|e|f|wzdcrj inside", "", "公告信息链接失败！"},
      {"wzdcrj", "", "公告信息链接失败！"},
  };
  for (const auto& c : cases) {
    const auto r = parseAnnouncementReply(c.reply);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], c.part1) << c.reply;
    EXPECT_EQ(r[7], c.part8) << c.reply;
    if (c.part1.empty()) {
      for (int i = 0; i < 7; ++i) EXPECT_EQ(r[i], "") << c.reply;
    }
  }
}

class AnnouncementService : public ::testing::Test {
 protected:
  // Two seconds keeps the silent-server cases short; the bound is shared by the whole process,
  // hence the reset in TearDown.
  void SetUp() override { setAnnouncementTimeout(2000ms); }
  void TearDown() override { setAnnouncementTimeout(15000ms); }
  // The service's announcement reply in GBK.
  void announce(const std::string& utf8) {
    // The announcement request differs from the probe only by its query, so each route answers
    // exactly one of the two.
    server.on("/gg.asp?caozuo=gg&sbm=VOD-7", ScriptedReply::text(platform::utf8ToGbk(utf8)));
  }
  AnnouncementOutcome check() { return checkAnnouncement(server.url(), "gg.asp", "VOD-7", PROGRAM_VERSION); }
  HttpTestServer server;
};

TEST_F(AnnouncementService, SameVersionStartsTheStartupThread) {
  server.on("/gg.asp", ScriptedReply::text("-1"));
  announce(std::string(PROGRAM_VERSION) + "|2|3|4|5|6|7|欢迎使用");
  const auto a = check();
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.notice, "欢迎使用");
  EXPECT_FALSE(a.openUpdateWindow);
  EXPECT_TRUE(a.startStartupThread);
  // The probe asks base + page; the announcement adds the query with the product code.
  const auto requests = server.requests();
  // Exactly two requests show that the probe asks no query and that nothing else is sent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/gg.asp");
  EXPECT_EQ(requests[1].target, "/gg.asp?caozuo=gg&sbm=VOD-7");
  // The kept address is the server's URL with the page appended directly, no slash added.
  EXPECT_EQ(announcementServiceAddress(), server.url() + "gg.asp");
}

TEST_F(AnnouncementService, AnotherVersionOpensTheUpdateWindow) {
  server.on("/gg.asp", ScriptedReply::text("-1"));
  announce("9.9.9|2|3|4|5|6|7|新版本已发布");
  const auto a = check();
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.record[0], "9.9.9");
  EXPECT_EQ(a.notice, "新版本已发布");
  EXPECT_TRUE(a.openUpdateWindow);
  EXPECT_TRUE(a.startStartupThread);  // beside the update window, not behind it
}

TEST_F(AnnouncementService, EmptyVersionMeansNoUpdate) {
  server.on("/gg.asp", ScriptedReply::text("-1"));
  // An empty version, blanks only (a full-width space included), no bars, an empty reply, or our
  // own version padded with blanks all leave the update window shut.
  for (const std::string reply : std::vector<std::string>{"|2|3|4|5|6|7|公告", " 　|2|3|4|5|6|7|公告",
                                                          "garbage without bars", "",
                                                          " " + std::string(PROGRAM_VERSION) + " |2|3|4|5|6|7|公告"}) {
    server.clearRequests();
    announce(reply);
    const auto a = check();
    EXPECT_TRUE(a.answered) << reply;
    EXPECT_FALSE(a.openUpdateWindow) << reply;
    EXPECT_TRUE(a.startStartupThread) << reply;
  }
}

// No version but our own goes by without a word: the update names why it takes none.
TEST_F(AnnouncementService, EveryOtherVersionGoesToTheUpdate) {
  // Trimming removes only the blanks round the field; every other text, even one past 32
  // characters or not a release version, opens the update window, which later refuses it with a
  // reason.
  server.on("/gg.asp", ScriptedReply::text("-1"));
  const struct Case {
    std::string field, version;
  } cases[] = {
      {"2.0.2 ", "2.0.2"},       {"　2.0.2", "2.0.2"},     {"2.0.2+1", "2.0.2+1"},
      {"2.0.1b", "2.0.1b"},      {"<b>x</b>", "<b>x</b>"}, {std::string(33, '1'), std::string(33, '1')},
      {"2.0 1", "2.0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    announce(c.field + "|2|3|4|5|6|7|公告");
    const auto a = check();
    EXPECT_TRUE(a.openUpdateWindow);
    EXPECT_EQ(a.record[0], c.version);
  }
}

TEST_F(AnnouncementService, FailedAnnouncementRequestShowsTheFixedText) {
  server.on("/gg.asp", ScriptedReply::text("-1"));
  // The announcement route never answers, so the fetch gets no record and the parser falls back to
  // its too-few-parts text.
  server.on("/gg.asp?caozuo=gg&sbm=VOD-7", {.noAnswer = true});
  const auto a = check();
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.notice, "公告信息！");
  EXPECT_FALSE(a.openUpdateWindow);
}

TEST_F(AnnouncementService, GarbageOrSilenceGivesTheOfflineNotice) {
  // A 404 page is five bytes or more, so the probe is refused and nothing further is asked.
  server.on("/gg.asp", ScriptedReply::text("<html><body>404</body></html>", 404));
  auto a = check();
  EXPECT_FALSE(a.answered);
  EXPECT_EQ(a.notice, kOfflineNotice);
  EXPECT_FALSE(a.startStartupThread);
  EXPECT_EQ(server.requestCount(), 1u);  // nothing more is asked

  // A service that never answers is given up after the request's bound.
  server.on("/gg.asp", {.noAnswer = true});
  const auto start = std::chrono::steady_clock::now();
  a = check();
  EXPECT_FALSE(a.answered);
  EXPECT_EQ(a.notice, kOfflineNotice);
  // With the 2 s bound the silent probe ends well inside the 20 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(AnnouncementService, NoAddressMeansOffline) {
  // An empty base and page give an empty address, so no request is sent.
  const auto a = checkAnnouncement("", "", "", PROGRAM_VERSION);
  EXPECT_FALSE(a.answered);
  EXPECT_EQ(a.notice, kOfflineNotice);
}

TEST_F(AnnouncementService, SlowButTimelyServiceAnswers) {
  // 300 ms lies within the 2 s bound, so the probe still answers.
  server.on("/gg.asp", {.body = "-1", .delay = 300ms});
  announce(std::string(PROGRAM_VERSION) + "|2|3|4|5|6|7|慢");
  EXPECT_TRUE(check().answered);
}

}  // namespace

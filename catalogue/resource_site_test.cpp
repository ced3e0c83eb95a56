/*
 * Tests the resource-site helpers in two groups. Pure functions are checked against fixed inputs.
 * The ResourceSiteWire fixture sends real requests to a loopback HTTP server to see the exact
 * bytes of each target. TitleFields, gbkReply and replyText build well-formed replies, so the
 * parser cases differ only in field count, category and the trailing total.
 */
#include "catalogue/resource_site.h"

#include <gtest/gtest.h>

#include "catalogue/test_replies.h"
#include "platform/core/clock.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"

namespace catalogue {
namespace {

using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;
using testing::TitleFields;

TEST(ResourceSite, RequestAddressesAppendWithoutSeparatorsOfTheirOwn) {
  EXPECT_EQ(listRequestAddress("http://site", "/list.asp?lb=", 27, "d1g", 3),
            "http://site/list.asp?lb=27&id=d1g&page=3");
  // At this level the keyword's blank and "&" pass through untouched, so "&c" looks like a
  // parameter in the result.
  EXPECT_EQ(searchRequestAddress("http://site", "/so.asp?key=", "a b&c", 2, 1),
            "http://site/so.asp?key=a b&c&flcx=2&page=1");
  // With every part empty, only the fixed texts and the numbers remain.
  EXPECT_EQ(searchRequestAddress("", "", "", 0, 0), "&flcx=0&page=0");
}

TEST(ResourceSite, DigestIsMd5OfTheLocalTimeTextInGbk) {
  // The fake clock pins the time, so the digest is a fixed value.
  platform::FakeClock clock({2024, 3, 5, 14, 7, 9, 2});
  // md5 of the GBK bytes of "2024年3月5日14时7分9秒"
  EXPECT_EQ(requestDigest(clock), "b7ef736e0266198536511cc5bda72aef");
  // After the clock advances, the time text changes and so does the digest.
  clock.advance(1000);
  EXPECT_NE(requestDigest(clock), "b7ef736e0266198536511cc5bda72aef");
}

TEST(ResourceSite, ReplySplitsIntoThirteenFieldRecordsAndTheTotal) {
  TitleFields a, b;
  b.id = "2";
  b.category = "MTV";
  std::vector<std::string> twelve = a.fields();
  // Twelve-field and fourteen-field pieces are the two the parser must drop.
  twelve.pop_back();
  std::vector<std::string> fourteen = a.fields();
  fourteen.push_back("x");

  const ResourceListReply r =
      parseResourceListReply(testing::replyText({a.fields(), twelve, fourteen, b.fields()}, "85"));
  EXPECT_TRUE(r.hasRecordSeparator);
  // Five pieces: four record pieces and the total; only a and b survive as records.
  EXPECT_EQ(r.pieceCount, 5u);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].id, "1001");
  EXPECT_EQ(r.records[0].title, "夜航");
  EXPECT_EQ(r.records[0].playList, "1$qvod://655360|H1|yh01.rmvb$qvod");
  EXPECT_EQ(r.records[0].timeAdded, "2011-9-18 13:05:07");
  EXPECT_EQ(r.records[1].id, "2");
  EXPECT_EQ(r.records[1].category, "音乐MV");
  EXPECT_EQ(r.total, "85");
}

TEST(ResourceSite, RepliesWithoutRecords) {
  struct Case {
    std::string text;
    bool separator;
    std::size_t pieces;
    std::string total;
  } cases[] = {
      {"$$$$###85", true, 2, "85"},
      {"<html><body>404 Not Found</body></html>", false, 1, "<html><body>404 Not Found</body></html>"},
      {"", false, 0, ""},
      {"$$$$###", true, 2, ""},
  };
  // A bare total gives one empty piece before it; an HTML page is one piece taken as the total; an
  // empty text has no pieces; a separator alone gives two empty pieces.
  for (const auto& c : cases) {
    const ResourceListReply r = parseResourceListReply(c.text);
    EXPECT_EQ(r.hasRecordSeparator, c.separator) << c.text;
    EXPECT_EQ(r.pieceCount, c.pieces) << c.text;
    EXPECT_TRUE(r.records.empty()) << c.text;
    EXPECT_EQ(r.total, c.total) << c.text;
  }
}

TEST(ResourceSite, RegionGroups) {
  struct Case {
    const char* region;
    const char* group;
  } cases[] = {
      {"香港", "港台"}, {"台湾", "港台"},   {"香港台湾", "港台"}, {"日本", "日韩"},   {"韩国", "日韩"},
      {"日本/韩国", "日韩"}, {"台日合拍", "日韩"},  // "日" is tested before "台"
      {"大陆", "大陆"}, {"中国大陆", "大陆"}, {"内地", "其他"},   {"美国", "欧美"},   {"英国", "欧美"},
      {"法国", "欧美"}, {"美英", "欧美"},   {"意大利", "其他"},   {"", "其他"},
  };
  // 台日合拍 pins the order of the needles; 内地 and 意大利 show that only listed needles match.
  for (const auto& c : cases) EXPECT_EQ(regionGroup(c.region), c.group) << c.region;
}

TEST(ResourceSite, PageCount) {
  struct Case {
    const char* total;
    std::int64_t pages;
  } cases[] = {
      {"0", 0},   {"1", 1},   {"40", 1},  {"41", 2},     {"80", 2}, {"85", 3},
      {"abc", 0}, {"", 0},    {"12ab", 1}, {"9999999999", 250000000},
  };
  // "12ab" counts its leading 12, which is one page. 9999999999 / 40 = 249999999.975, which rounds
  // up to 250000000 and needs 64-bit arithmetic.
  for (const auto& c : cases) EXPECT_EQ(pageCount(c.total), c.pages) << c.total;
}

TEST(ResourceSite, CategoryMtvIsReadAsMusicVideo) {
  EXPECT_EQ(readCategory("MTV"), "音乐MV");
  EXPECT_EQ(readCategory("mtv"), "mtv");
  EXPECT_EQ(readCategory("动作片"), "动作片");
  // The "\r\n" pair keeps its '\r'.
  EXPECT_EQ(withoutLineFeeds("一\n二\r\n三"), "一二\r三");
}

TEST(ResourceSite, CategoryIds) {
  EXPECT_EQ(downloadCategories().size(), 12u);
  EXPECT_EQ(categoryNameOfId(27), "动作片");
  EXPECT_EQ(categoryNameOfId(37), "音乐MV");
  EXPECT_EQ(categoryNameOfId(38), "720P高清");
  EXPECT_EQ(categoryNameOfId(26), "");
  // Every name maps back to its id; "MTV" is only a reply spelling, not a category name.
  for (const auto& c : downloadCategories()) EXPECT_EQ(categoryIdOfName(c.name), c.id) << c.name;
  EXPECT_EQ(categoryIdOfName("MTV"), 0);
  EXPECT_EQ(categoryIdOfName(""), 0);
}

// Requests against a scripted site on loopback: the exact bytes that go out.
class ResourceSiteWire : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSetting(keys::资源站地址, server.url(""));
    writeSetting(keys::分类列表路径, "/list.asp?lb=");
    writeSetting(keys::搜索路径, "/so.asp?key=");
  }
  TempRunDirectory run{{.drives = "D", .databases = false}};
  HttpTestServer server;
};

TEST_F(ResourceSiteWire, ListRequestCarriesIdDigestAndPage) {
  // Any request to /list.asp gets one default title with a total of 1.
  server.on("/list.asp", ScriptedReply::text(testing::gbkReply({TitleFields{}}, "1")));
  platform::FakeClock clock({2024, 3, 5, 14, 7, 9, 2});
  const std::string reply = fetchResourceReply(listRequestFromSettings(keys::分类列表路径, 27, 2, clock));
  ASSERT_EQ(server.requestCount(), 1u);
  // The same fixed clock as the digest test gives the same digest in the target.
  EXPECT_EQ(server.requests()[0].target, "/list.asp?lb=27&id=b7ef736e0266198536511cc5bda72aef&page=2");
  // The GBK reply arrives as UTF-8 text.
  EXPECT_EQ(parseResourceListReply(reply).records.at(0).title, "夜航");
}

TEST_F(ResourceSiteWire, SearchKeywordTravelsAsTypedExceptBytesThatCannotStandInAnAddress) {
  server.on("/so.asp", ScriptedReply::text("$$$$###0"));
  fetchResourceReply(searchRequestFromSettings("a b#c&d中文", 1, 3));
  ASSERT_EQ(server.requestCount(), 1u);
  // The blank and "#" are percent-escaped, while "&" and the non-ASCII keyword go out as raw GBK
  // bytes.
  const std::string expected = "/so.asp?key=a%20b%23c&d\xD6\xD0\xCE\xC4&flcx=1&page=3";
  EXPECT_EQ(server.requests()[0].target, expected);
  // The raw request line shows the target is sent exactly so, followed by HTTP/1.1.
  EXPECT_EQ(server.requests()[0].raw.substr(0, expected.size() + 15), "GET " + expected + " HTTP/1.1\r\n");
}

TEST_F(ResourceSiteWire, FailuresGiveTheEmptyReplyAndErrorPagesComeBackWhole) {
  server.on("/so.asp", ScriptedReply::text("<html>404 Not Found</html>", 404));
  // An error status still returns its body in full.
  EXPECT_EQ(fetchResourceReply(searchRequestFromSettings("x", 0, 1)), "<html>404 Not Found</html>");
  ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/so.asp", mute);
  // A server that never answers, with a 300 ms timeout, gives the empty reply.
  EXPECT_EQ(fetchResourceReply(searchRequestFromSettings("x", 0, 1), std::chrono::milliseconds(300)), "");
}

}  // namespace
}  // namespace catalogue

/*
 * Builds resource-site request addresses, fetches them, and splits the replies into records. A
 * list address joins the site address and a path from the settings with a list id, an MD5 digest
 * of the local time, and a page. A search address carries the keyword and field instead of a
 * digest. fetchResourceReply converts the address to GBK and limits the GET to the configured
 * site. parseResourceListReply cuts the decoded text into thirteen-field records plus a trailing
 * total, which pageCount turns into pages.
 */
#include "catalogue/resource_site.h"

#include <cmath>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/http/http.h"
#include "config/keys.h"
#include "config/settings.h"

namespace catalogue {

const std::vector<DownloadCategory>& downloadCategories() {
  // A function-local static built on first call, in id order 27 to 38.
  static const std::vector<DownloadCategory> all = {
      {"动作片", 27}, {"喜剧片", 28}, {"动画片", 29}, {"爱情片", 30},
      {"恐怖片", 31}, {"科幻片", 32}, {"战争片", 33}, {"剧情片", 34},
      {"综艺片", 35}, {"连续剧", 36}, {"音乐MV", 37}, {"720P高清", 38},
  };
  return all;
}

std::string categoryNameOfId(int id) {
  for (const auto& c : downloadCategories())
    if (c.id == id) return c.name;
  return {};
}

int categoryIdOfName(std::string_view name) {
  for (const auto& c : downloadCategories())
    if (name == c.name) return c.id;
  return 0;
}

std::string listRequestAddress(std::string_view base, std::string_view path, int listId,
                               std::string_view digest, std::int64_t page) {
  std::string a;
  // 32 leaves room for the fixed "&id=" and "&page=" texts and the numbers; it is only a
  // reservation.
  a.reserve(base.size() + path.size() + digest.size() + 32);
  // Nothing is escaped or inserted here: path must already end in its parameter, such as "?lb=",
  // because the id follows it directly.
  a.append(base).append(path).append(std::to_string(listId));
  a.append("&id=").append(digest);
  a.append("&page=").append(std::to_string(page));
  return a;
}

std::string searchRequestAddress(std::string_view base, std::string_view path,
                                 std::string_view keyword, int field, std::int64_t page) {
  std::string a;
  a.reserve(base.size() + path.size() + keyword.size() + 32);
  // The keyword is appended exactly as typed, so an "&" in it reads as a parameter boundary in the
  // result.
  a.append(base).append(path).append(keyword);
  a.append("&flcx=").append(std::to_string(field));
  a.append("&page=").append(std::to_string(page));
  return a;
}

std::string listRequestFromSettings(const keys::Key& pathKey, int listId, std::int64_t page,
                                    platform::Clock& clock) {
  const std::string base = readSetting(keys::资源站地址);
  const std::string path = readSetting(pathKey);
  // The digest is computed from the clock at each call, so calls at different times give different
  // addresses.
  return listRequestAddress(base, path, listId, requestDigest(clock), page);
}

std::string searchRequestFromSettings(std::string_view keyword, int field, std::int64_t page) {
  const std::string base = readSetting(keys::资源站地址);
  const std::string path = readSetting(keys::搜索路径);
  return searchRequestAddress(base, path, keyword, field, page);
}

std::string requestDigest(platform::Clock& clock) {
  return platform::md5HexGbk(platform::localTimeText(clock.now()));
}

std::string fetchResourceReply(std::string_view address, std::chrono::milliseconds timeout,
                               std::stop_token stop) {
  // The site's pages, and their redirects, are asked only of the site itself.
  return platform::httpGetGbkText(platform::utf8ToGbk(address),
                                  platform::siteOnly(platform::utf8ToGbk(readSetting(keys::资源站地址))), timeout,
                                  std::move(stop));
}

ResourceListReply parseResourceListReply(std::string_view reply) {
  ResourceListReply r;
  // Lets callers tell a reply without the separator, such as an error page, from a list that has
  // one.
  r.hasRecordSeparator = reply.find(kRecordSeparator) != std::string_view::npos;
  const std::vector<std::string> pieces = platform::split(reply, kRecordSeparator);
  r.pieceCount = pieces.size();
  // Only an empty text splits into no pieces; total then stays empty.
  if (pieces.empty()) return r;
  // The last piece is taken as the total even when it is not a number. For example, "$$$$###85"
  // gives one empty piece before it and a total of "85".
  r.total = pieces.back();
  r.records.reserve(pieces.size() - 1);
  // i + 1 < size leaves out the last piece without risk of unsigned underflow.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::vector<std::string> f = platform::split(pieces[i], kFieldSeparator);
    // Pieces with 12 or 14 fields are dropped, and so is an empty piece; the records that remain
    // keep their order.
    if (f.size() != kRecordFieldCount) continue;
    ResourceRecord& rec = r.records.emplace_back();
    rec.id = std::move(f[0]);
    rec.title = std::move(f[1]);
    rec.category = readCategory(f[2]);
    rec.serialStatus = std::move(f[3]);
    rec.actors = std::move(f[4]);
    rec.director = std::move(f[5]);
    rec.year = std::move(f[6]);
    rec.region = std::move(f[7]);
    rec.state = std::move(f[8]);
    rec.synopsis = std::move(f[9]);
    rec.posterAddress = std::move(f[10]);
    rec.playList = std::move(f[11]);
    rec.timeAdded = std::move(f[12]);
  }
  return r;
}

std::string readCategory(std::string_view category) {
  // An exact, case-sensitive match: "mtv" stays as it is.
  if (category == "MTV") return "音乐MV";
  return std::string(category);
}

std::string regionGroup(std::string_view region) {
  static const std::pair<std::string_view, std::string_view> tests[] = {
      {"港", "港台"}, {"日", "日韩"}, {"台", "港台"}, {"韩", "日韩"},
      {"大陆", "大陆"}, {"美", "欧美"}, {"英", "欧美"}, {"法", "欧美"},
  };
  for (const auto& [needle, group] : tests)
    if (platform::contains(region, needle)) return std::string(group);
  return "其他";
}

std::string withoutLineFeeds(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\n') s.push_back(c);
  return s;
}

std::int64_t pageCount(std::string_view totalText) {
  // A text without a leading number counts as 0. Example: "85" gives 85 / 40 = 2.125, which
  // truncates to 2.
  const double q = static_cast<double>(platform::toInt(totalText)) / kTitlesPerPage;
  const double f = std::trunc(q);
  const auto pages = static_cast<std::int64_t>(f);
  // Any fraction adds a page, so 2.125 gives 3. An exact multiple such as 80 gives 2.0 and no
  // extra page.
  return q - f > 0.0000001 ? pages + 1 : pages;
}

}  // namespace catalogue

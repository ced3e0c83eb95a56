#pragma once
// The resource site: request addresses, the list reply and the rules every reader of a
// reply applies. Texts are UTF-8 here; the wire and the site's replies are GBK.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/keys.h"

namespace platform {
class Clock;
}

namespace catalogue {

// Resource-site ids of the twelve download categories (27..38) and the seven regions.
struct DownloadCategory {
  const char* name;
  int id;
};
const std::vector<DownloadCategory>& downloadCategories();  // in id order
std::string categoryNameOfId(int id);                       // empty for an unknown id
int categoryIdOfName(std::string_view name);                // 0 for an unknown name

inline constexpr int kFirstRegionListId = 100;  // 大陆
inline constexpr int kLastRegionListId = 106;   // 其他
inline constexpr int kTitlesPerPage = 40;

inline constexpr std::string_view kRecordSeparator = "$$$$###";
inline constexpr std::string_view kFieldSeparator = "$$$$";
inline constexpr int kRecordFieldCount = 13;

// Search field codes sent after "&flcx=".
enum class SearchField { Title = 0, Actor = 1, Director = 2 };

// --- Requests -----------------------------------------------------------------------

// The digest of a list request: MD5 hex of the GBK bytes of the LocalTimeText of now.
std::string requestDigest(platform::Clock& clock);

// List form: base + path + id + "&id=" + digest + "&page=" + page.
std::string listRequestAddress(std::string_view base, std::string_view path, int listId,
                               std::string_view digest, std::int64_t page);
// Search form: base + path + keyword as typed + "&flcx=" + field + "&page=" + page.
std::string searchRequestAddress(std::string_view base, std::string_view path,
                                 std::string_view keyword, int field, std::int64_t page);

// The same, with 资源站地址 and the path setting read from Config.ini now.
// pathKey is 分类列表路径, 地区列表路径 or 采集列表路径.
std::string listRequestFromSettings(const keys::Key& pathKey, int listId, std::int64_t page,
                                    platform::Clock& clock);
std::string searchRequestFromSettings(std::string_view keyword, int field, std::int64_t page);

// GET of a request address (UTF-8; sent as GBK bytes). The reply body decoded from
// GBK; empty when nothing came back or a stop was requested.
std::string fetchResourceReply(std::string_view address,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30),
                               std::stop_token stop = {});

// --- Reply --------------------------------------------------------------------------

// One title record: the thirteen fields as received.
struct ResourceRecord {
  std::string id;            // 1
  std::string title;         // 2, may hold several names joined by "/"
  std::string category;      // 3, "MTV" already read as "音乐MV"
  std::string serialStatus;  // 4, "完结" when finished
  std::string actors;        // 5
  std::string director;      // 6
  std::string year;          // 7
  std::string region;        // 8, free text
  std::string state;         // 9
  std::string synopsis;      // 10, line feeds still in it
  std::string posterAddress; // 11
  std::string playList;      // 12
  std::string timeAdded;     // 13
};

struct ResourceListReply {
  bool hasRecordSeparator = false;     // the text holds "$$$$###"
  std::size_t pieceCount = 0;          // pieces of the split, total included
  std::vector<ResourceRecord> records; // pieces with exactly thirteen fields, in order
  std::string total;                   // the last piece as received
};

// Splits a reply (UTF-8). A text without "$$$$###" gives no records and the whole text
// as its single piece.
ResourceListReply parseResourceListReply(std::string_view reply);

// "MTV" is read as "音乐MV"; any other category stays.
std::string readCategory(std::string_view category);

// 大陆, 港台, 日韩, 欧美 or 其他 by the ordered substring tests.
std::string regionGroup(std::string_view region);

// The synopsis without its line feeds (character 10).
std::string withoutLineFeeds(std::string_view text);

// Pages of a total text: T / 40, any fraction one more page; no number counts as 0.
std::int64_t pageCount(std::string_view totalText);

}  // namespace catalogue

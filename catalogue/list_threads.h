#pragma once
// The resource list and search threads: each fetches one reply on a worker thread and
// hands what it means for 超级列表框影片, 状态条1 and totalPages to the user-interface
// thread. Every start is a new request; only the latest request's results are shown,
// so the list always holds one reply whole.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

class QLineEdit;
class QStatusBar;
class QTreeWidget;

namespace catalogue {

// Browsing state of the network list. The user-interface thread sets them; the
// threads read currentPage and listCode when they need them and set totalPages.
extern std::atomic<bool> searchMode;
extern std::atomic<std::int64_t> currentPage;
extern std::atomic<std::int64_t> totalPages;
extern std::atomic<int> listCode;

inline constexpr std::string_view kFetchingText = "正在努力获取网络数据，请稍后...";
inline constexpr std::string_view kEndOfQueryText = "查询结束，没有获取到网络数据";
inline constexpr std::string_view kNothingFoundText = "查询完毕，没有找到您查询的内容";

inline constexpr int kNetworkListColumnCount = 13;

struct NetworkListColumn {
  const char* heading;
  int width;
};
// ID, 影片名称, 类型, 连载, 主演, 导演, 年份, 地区, 状态, 简介, 图片, 加入时间, 地址.
const std::array<NetworkListColumn, kNetworkListColumnCount>& networkListColumns();
// Headers and widths of 超级列表框影片 (the hidden columns have width 0).
void setUpNetworkList(QTreeWidget* list);

enum class ListKind { Category, Region, Search };

// What one reply does to the window. Rows are shown only when replaceRows is set;
// a status text or page count that is absent leaves the current one.
struct ListPageUpdate {
  bool replaceRows = false;
  std::vector<std::array<std::string, kNetworkListColumnCount>> rows;
  std::optional<std::string> statusText;
  std::optional<std::int64_t> totalPages;
};

// The status text of a reply with records, e.g. "[动作片]共有85部，每页显示40部，共分3页，当前第1页".
std::string listStatusText(std::string_view prefix, std::string_view total, std::int64_t pages,
                           std::int64_t page);
// "[大陆地区]共有" ... "[其他地区]共有" for 100..106; empty for any other code.
std::string regionStatusPrefix(int code);

// Reads a reply (UTF-8) as the category, region or search thread does.
// page is the page that was asked for; code is listCode (region replies only).
ListPageUpdate listPageUpdate(ListKind kind, std::string_view reply, std::int64_t page, int code = 0);

// Shows an update (user-interface thread). Sets totalPages when the update holds it.
void applyListPageUpdate(QTreeWidget* list, QStatusBar* status, const ListPageUpdate& update);

// Where the threads show their results, and the search box the search reads.
// Set once by the main window; the widgets may be destroyed later (results for
// a destroyed widget are dropped).
void setNetworkListTarget(QTreeWidget* list, QStatusBar* status, QLineEdit* keywordBox);
// Timeout of one request (default 20 s).
void setListRequestTimeout(std::chrono::milliseconds timeout);

// One started request: its number, and the keyword read from 编辑框查询 when it started.
struct ListRequest {
  std::uint64_t generation = 0;
  std::string keyword;
  std::stop_token stop;  // set at exit: the result is not handed over
};

// Thread bodies: fetch, read, hand the result to the user-interface thread.
void loadCategoryPage(int listId, const ListRequest& request);
void loadRegionPage(int listId, const ListRequest& request);
void searchNetworkResources(int field, const ListRequest& request);

// Thread entries: each only calls its body.
void categoryPageThreadEntry(int listId, ListRequest request);
void regionPageThreadEntry(int listId, ListRequest request);
void networkSearchThreadEntry(int field, ListRequest request);

// Start a thread (user-interface thread). The new request supersedes all earlier ones.
void startCategoryPageThread(int listId);
void startRegionPageThread(int listId);
void startNetworkSearchThread(int field);
// loadRegionPage for ids from 100, else loadCategoryPage.
void startListThread(int listId);

// Number of the latest request started; results of older ones are not shown.
std::uint64_t latestListRequest();

// Exit: asks every list thread to stop and joins it (a wait on the site ends within a second).
void joinListThreads();
// Threads still running (tests).
std::size_t runningListThreads();

}  // namespace catalogue

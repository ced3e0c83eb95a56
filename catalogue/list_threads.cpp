/*
 * Fetches network resource list pages and search results on worker threads and shows them in a
 * tree widget and status bar on the user-interface thread. Each start takes a new generation
 * number from latestGeneration, runs a std::jthread worker tracked in workers, fetches one reply,
 * and turns it into a ListPageUpdate with listPageUpdate. The update is posted to the application
 * object, where it is applied only if its generation is still the latest, so a slower older reply
 * never replaces a newer one. Finished workers are joined whenever a new one starts or the count
 * is asked for. At exit, joinListThreads requests stop and joins every worker, so their results
 * are no longer posted.
 */
#include "catalogue/list_threads.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTreeWidget>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "catalogue/resource_site.h"
#include "platform/core/clock.h"
#include "config/keys.h"
#include "config/list_view.h"
#include "platform/ui/hand_off.h"

namespace catalogue {

std::atomic<bool> searchMode{false};
std::atomic<std::int64_t> currentPage{0};
std::atomic<std::int64_t> totalPages{0};
std::atomic<int> listCode{0};

namespace {

// User-interface thread only.
struct Target {
  // QPointer fields become null when a widget is destroyed, which lets applyListPageUpdate skip a
  // widget that is gone.
  QPointer<QTreeWidget> list;
  QPointer<QStatusBar> status;
  QPointer<QLineEdit> keywordBox;
};
// A function-local static, so the target exists before setNetworkListTarget is first called and
// holds null pointers until then.
Target& target() {
  static Target t;
  return t;
}

// Only ever grows; the first request gets 1, so the starting value 0 matches no request.
std::atomic<std::uint64_t> latestGeneration{0};
std::atomic<std::int64_t> requestTimeoutMs{20000};

struct Worker {
  // Shared by the worker record and the thread's lambda, so the flag stays valid however long
  // either one lives.
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;
};
std::mutex workersMutex;
std::list<Worker> workers;

// Joins the workers that have finished. Caller holds workersMutex.
void reapFinished() {
  // Only threads whose body has returned are joined, so reaping never blocks on a fetch still
  // running.
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

template <class Body>
void startWorker(Body body) {
  // The lock is held while reaping, adding the record and starting the thread, so joinListThreads
  // cannot swap out a half-built Worker.
  std::lock_guard lock(workersMutex);
  reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker& w = workers.emplace_back();
  w.done = done;
  w.thread = std::jthread([body = std::move(body), done](std::stop_token stop) mutable {
    body(stop);
    // Set after the body returns, and after any post it made, so reapFinished joins only a thread
    // that is about to exit.
    done->store(true);
  });
}

ListRequest newRequest() {
  ListRequest r;
  // fetch_add returns the old value, so adding 1 gives this request's number, and latestGeneration
  // now equals it: the third request gets 3.
  r.generation = latestGeneration.fetch_add(1) + 1;
  return r;
}

// Hands an update to the user-interface thread; dropped there when a newer request
// has been started since, or when the widgets are gone.
void post(std::uint64_t generation, ListPageUpdate update) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no thread to hand the update to, so it is dropped.
  if (!app) return;
  platform::postTo(
      app,
      [generation, update = std::move(update)] {
        // Checked on the user-interface thread, where starts also happen, so a request started
        // after this update was posted still makes it stale.
        if (generation != latestGeneration.load()) return;
        applyListPageUpdate(target().list, target().status, update);
      });
}

void postStatus(std::uint64_t generation, std::string_view text) {
  ListPageUpdate u;
  u.statusText = std::string(text);
  post(generation, std::move(u));
}

// Read on each call, so a timeout changed with setListRequestTimeout applies to later fetches.
std::chrono::milliseconds requestTimeout() { return std::chrono::milliseconds(requestTimeoutMs.load()); }

}  // namespace

const std::array<NetworkListColumn, kNetworkListColumnCount>& networkListColumns() {
  // Width 0 marks the hidden columns 简介, 图片 and 地址; the rows still carry their values.
  static const std::array<NetworkListColumn, kNetworkListColumnCount> columns = {{
      {"ID", 60}, {"影片名称", 200}, {"类型", 80}, {"连载", 80}, {"主演", 100},
      {"导演", 100}, {"年份", 60}, {"地区", 60}, {"状态", 100}, {"简介", 0},
      {"图片", 0}, {"加入时间", 130}, {"地址", 0},
  }};
  return columns;
}

void setUpNetworkList(QTreeWidget* list) {
  QStringList headers;
  std::vector<int> widths;
  for (const auto& c : networkListColumns()) {
    headers << QString::fromUtf8(c.heading);
    widths.push_back(c.width);
  }
  // Allowing sections of width 0 keeps the header from enlarging the hidden columns to its minimum
  // size.
  list->header()->setMinimumSectionSize(0);
  setUpListView(list, headers, widths);
}

std::string listStatusText(std::string_view prefix, std::string_view total, std::int64_t pages,
                           std::int64_t page) {
  std::string s(prefix);
  // With prefix "[动作片]共有", total "85", 3 pages and page 1 this gives
  // "[动作片]共有85部，每页显示40部，共分3页，当前第1页".
  s.append(total).append("部，每页显示40部，共分").append(std::to_string(pages));
  s.append("页，当前第").append(std::to_string(page)).append("页");
  return s;
}

std::string regionStatusPrefix(int code) {
  static const char* const names[] = {"大陆", "香港", "台湾", "日本", "韩国", "欧美", "其他"};
  // The seven names are indexed from kFirstRegionListId, so the first region code gives "[大陆地区]共有"
  // and the next gives 香港.
  if (code < kFirstRegionListId || code > kLastRegionListId) return {};
  return std::string("[") + names[code - kFirstRegionListId] + "地区]共有";
}

ListPageUpdate listPageUpdate(ListKind kind, std::string_view reply, std::int64_t page, int code) {
  ListPageUpdate u;
  // An empty reply only sets the status text; rows and the page count stay as they were.
  if (reply.empty()) {
    u.statusText = std::string(kEndOfQueryText);
    return u;
  }
  const ResourceListReply parsed = parseResourceListReply(reply);
  // Without a record separator a category reply shows the end-of-query text and a search shows
  // nothing-found, while a region reply changes nothing at all.
  if (!parsed.hasRecordSeparator) {
    if (kind == ListKind::Category) u.statusText = std::string(kEndOfQueryText);
    if (kind == ListKind::Search) u.statusText = std::string(kNothingFoundText);
    return u;
  }
  const std::int64_t pages = pageCount(parsed.total);
  u.totalPages = pages;
  // Set even when every record is then skipped, so such a reply empties the list.
  u.replaceRows = true;
  u.rows.reserve(parsed.records.size());
  std::string label;
  for (const ResourceRecord& r : parsed.records) {
    // The label is set before the checks, so the status shows the category of the last record,
    // even one that is skipped.
    label = r.category;
    const std::string group = regionGroup(r.region);
    // Records lacking an id, title or category, or whose region maps to no group, are left out of
    // the list but still counted in the total from the site.
    if (r.id.empty() || r.title.empty() || r.category.empty() || group.empty()) continue;
    u.rows.push_back({r.id, r.title, r.category, r.serialStatus, r.actors, r.director, r.year, group,
                      r.state, withoutLineFeeds(r.synopsis), r.posterAddress, r.timeAdded, r.playList});
  }
  switch (kind) {
    case ListKind::Category:
      u.statusText = listStatusText("[" + label + "]共有", parsed.total, pages, page);
      break;
    case ListKind::Region:
      // A code outside the region range leaves the current status text in place.
      if (const std::string prefix = regionStatusPrefix(code); !prefix.empty())
        u.statusText = listStatusText(prefix, parsed.total, pages, page);
      break;
    case ListKind::Search:
      u.statusText = listStatusText("[搜索的影片]共有", parsed.total, pages, page);
      break;
  }
  return u;
}

void applyListPageUpdate(QTreeWidget* list, QStatusBar* status, const ListPageUpdate& update) {
  // totalPages is stored even when the list widget is gone.
  if (update.totalPages) totalPages.store(*update.totalPages);
  if (update.replaceRows && list) {
    // Turning updates off during the clear and the insert lets the list repaint once instead of
    // after each row.
    list->setUpdatesEnabled(false);
    list->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(update.rows.size()));
    for (const auto& row : update.rows) {
      auto* item = new QTreeWidgetItem;
      for (int c = 0; c < kNetworkListColumnCount; ++c) item->setText(c, QString::fromStdString(row[c]));
      items.append(item);
    }
    // The list takes ownership of the new items.
    list->addTopLevelItems(items);
    list->setUpdatesEnabled(true);
  }
  if (update.statusText && status) status->showMessage(QString::fromStdString(*update.statusText));
}

void setNetworkListTarget(QTreeWidget* list, QStatusBar* status, QLineEdit* keywordBox) {
  // Replaces all three pointers together; a null argument makes later results for that widget be
  // dropped.
  target() = Target{list, status, keywordBox};
}

void setListRequestTimeout(std::chrono::milliseconds timeout) { requestTimeoutMs.store(timeout.count()); }

void loadCategoryPage(int listId, const ListRequest& request) {
  // The fetching text is posted under the same generation, so it too is dropped once a newer
  // request starts.
  postStatus(request.generation, kFetchingText);
  // currentPage is read once, so the page in the request and the page in the status text are the
  // same value.
  const std::int64_t page = currentPage.load();
  const std::string address = listRequestFromSettings(keys::分类列表路径, listId, page, platform::currentClock());
  const std::string reply = fetchResourceReply(address, requestTimeout(), request.stop);
  // A stop requested at exit drops the result even when a reply arrived.
  if (request.stop.stop_requested()) return;
  post(request.generation, listPageUpdate(ListKind::Category, reply, page));
}

void loadRegionPage(int listId, const ListRequest& request) {
  postStatus(request.generation, kFetchingText);
  const std::int64_t page = currentPage.load();
  const std::string address = listRequestFromSettings(keys::地区列表路径, listId, page, platform::currentClock());
  const std::string reply = fetchResourceReply(address, requestTimeout(), request.stop);
  if (request.stop.stop_requested()) return;
  // listCode is read after the fetch, when the reply is turned into an update, not when the
  // request started.
  post(request.generation, listPageUpdate(ListKind::Region, reply, page, listCode.load()));
}

// No fetching text is posted for a search, so the old status stays until the reply is handled.
void searchNetworkResources(int field, const ListRequest& request) {
  const std::int64_t page = currentPage.load();
  const std::string address = searchRequestFromSettings(request.keyword, field, page);
  const std::string reply = fetchResourceReply(address, requestTimeout(), request.stop);
  if (request.stop.stop_requested()) return;
  post(request.generation, listPageUpdate(ListKind::Search, reply, page));
}

void categoryPageThreadEntry(int listId, ListRequest request) { loadCategoryPage(listId, request); }
void regionPageThreadEntry(int listId, ListRequest request) { loadRegionPage(listId, request); }
void networkSearchThreadEntry(int field, ListRequest request) { searchNetworkResources(field, request); }

void startCategoryPageThread(int listId) {
  ListRequest r = newRequest();
  // The request is copied into a mutable lambda so the worker can store its own stop token in it
  // before the entry runs.
  startWorker([listId, r](std::stop_token stop) mutable {
    r.stop = stop;
    categoryPageThreadEntry(listId, std::move(r));
  });
}

void startRegionPageThread(int listId) {
  ListRequest r = newRequest();
  startWorker([listId, r](std::stop_token stop) mutable {
    r.stop = stop;
    regionPageThreadEntry(listId, std::move(r));
  });
}

void startNetworkSearchThread(int field) {
  ListRequest r = newRequest();
  // The keyword is read here on the user-interface thread, so the worker never touches the widget;
  // with no search box the keyword stays empty.
  if (QLineEdit* box = target().keywordBox) r.keyword = box->text().toStdString();
  startWorker([field, r](std::stop_token stop) mutable {
    r.stop = stop;
    networkSearchThreadEntry(field, std::move(r));
  });
}

void startListThread(int listId) {
  // Ids from kFirstRegionListId upward are region lists; every lower id is a category list.
  if (listId >= kFirstRegionListId)
    startRegionPageThread(listId);
  else
    startCategoryPageThread(listId);
}

std::uint64_t latestListRequest() { return latestGeneration.load(); }

void joinListThreads() {
  std::list<Worker> all;
  {
    std::lock_guard lock(workersMutex);
    // The lock is held only for the swap, so the stops and joins below run without it.
    all.swap(workers);
  }
  // Stop is requested from every worker before any join, so all of them can wind down at the same
  // time.
  for (Worker& w : all) w.thread.request_stop();
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
}

std::size_t runningListThreads() {
  std::lock_guard lock(workersMutex);
  // Finished workers are joined first, so the count covers only threads still running.
  reapFinished();
  return workers.size();
}

}  // namespace catalogue

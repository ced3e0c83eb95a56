// One automatic collection: 12 categories of 40 titles with two files each, served by a
// loopback site, into an empty queue, against a library of 50,000 movlist rows.
// Counters: titles read per second, files queued, and the share of the run's time spent
// in the duplicate (and fill-only) counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/auto_collect.h"
#include "catalogue/resource_site.h"
#include "catalogue/test_replies.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/run_directory.h"
#include "shell/database.h"
#include "shell/keys.h"
#include "shell/settings.h"

namespace {

using catalogue::testing::TitleFields;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;

constexpr int kLibraryRows = 50000;
constexpr int kTitlesPerCategory = 40;

class CountingSink : public catalogue::CollectionSink {
 public:
  void clearLog() override {}
  void appendLog(const std::string&) override {}
  void showPriorities(const std::vector<catalogue::PriorityRow>&) override {}
  void removeFirstPriority() override {}
  void appendWaitingRow(const QueueCells&) override { ++rows; }
  int rows = 0;
};

std::string entry(int episode, const std::string& hash) {
  return std::to_string(episode) + "$qvod://734003200|" + hash + "|" + hash + ".rmvb$qvod";
}

struct Site {
  Site() {
    ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 1);
    run = std::make_unique<TempRunDirectory>();
    writeSetting(keys::资源站地址, server.url(""));
    writeSetting(keys::采集列表路径, "/collect.asp?tid=");
    writeSetting(keys::ACC或SQL, "ACCESS");

    auto library = openLibraryDatabase();
    if (!library || !library->isOpen()) std::abort();
    library->exec("BEGIN");
    for (int i = 0; i < kLibraryRows; ++i)
      library->exec("INSERT INTO movlist (movName, fileName, movType) VALUES (?, ?, ?)",
                    {"馆藏影片" + std::to_string(i / 4), "00" + std::to_string(i % 4 + 1), std::int64_t{1}});
    library->exec("COMMIT");
    closeDatabase(library);

    // The request carries its digest and page behind the id; answer by id.
    server.setHandler([this](const platform::testing::RecordedRequest& r) {
      const auto at = r.target.find("&id=");
      std::lock_guard l(m);
      auto it = byId.find(r.target.substr(0, at));
      return it == byId.end() ? ScriptedReply::text("") : it->second;
    });
    for (const catalogue::DownloadCategory& c : catalogue::downloadCategories()) {
      std::vector<TitleFields> titles;
      for (int t = 0; t < kTitlesPerCategory; ++t) {
        TitleFields f;
        const std::string n = std::to_string(c.id) + "_" + std::to_string(t);
        f.id = n;
        f.title = std::string(c.name) + "影片" + n;
        f.category = c.name;
        f.region = t % 2 ? "香港" : "美国";
        f.playList = entry(1, "A" + n) + "#" + entry(2, "B" + n);
        titles.push_back(f);
      }
      byId["/collect.asp?tid=" + std::to_string(c.id)] =
          ScriptedReply::text(catalogue::testing::gbkReply(titles, std::to_string(kTitlesPerCategory)));
    }
  }

  void emptyQueue() {
    auto queue = openQueueDatabase();
    if (!queue) std::abort();
    queue->exec("DELETE FROM dengdai");
    closeDatabase(queue);
  }

  std::unique_ptr<TempRunDirectory> run;
  HttpTestServer server;
  std::mutex m;
  std::map<std::string, ScriptedReply> byId;
};

void collectOnce(benchmark::State& state) {
  static Site site;
  double titles = 0, seconds = 0, countSeconds = 0, infoSeconds = 0, insertSeconds = 0, queued = 0;
  for (auto _ : state) {
    state.PauseTiming();
    site.emptyQueue();
    CountingSink sink;
    state.ResumeTiming();
    const catalogue::CollectionReport r = catalogue::autoCollectIntoQueue(sink);
    titles += r.records;
    queued += r.filesQueued;
    seconds += std::chrono::duration<double>(r.totalTime).count();
    countSeconds += std::chrono::duration<double>(r.countTime).count();
    infoSeconds += std::chrono::duration<double>(r.infoFileTime).count();
    insertSeconds += std::chrono::duration<double>(r.insertTime).count();
  }
  state.counters["titles_per_s"] = titles / seconds;
  state.counters["files_queued"] = queued / static_cast<double>(state.iterations());
  state.counters["duplicate_check_share"] = countSeconds / seconds;
  state.counters["info_file_share"] = infoSeconds / seconds;
  state.counters["insert_share"] = insertSeconds / seconds;
}
BENCHMARK(collectOnce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

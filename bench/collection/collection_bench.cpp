// One automatic collection: 12 categories of 40 titles with two files each, served by a
// loopback site, into an empty queue, against a library of 50,000 movlist rows.
// Counters: titles read per second, files queued, the share of the run's time spent in
// the duplicate (and fill-only) counts, the info files and the inserts; and beside it the
// same work done plainly in the same run: each title's jyr.ini bytes written once (temporary
// file, fsync, rename) and each title's dengdai rows inserted in one transaction.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace {

using catalogue::testing::TitleFields;
using platform::testing::HttpTestServer;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;

// Each library name is used for four rows (i / 4), so the 50,000 rows hold 12,500 names with file
// names 001 to 004.
constexpr int kLibraryRows = 50000;
// Also written into each reply as its record count.
constexpr int kTitlesPerCategory = 40;

// Drops every log and priority call and only counts the rows the collection adds to the waiting
// list.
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

// Built once per process: settings that point collection at the loopback server, the filled
// library, and one scripted reply per download category.
struct Site {
  Site() {
    ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 1);
    run = std::make_unique<TempRunDirectory>();
    writeSetting(keys::资源站地址, server.url(""));
    writeSetting(keys::采集列表路径, "/collect.asp?tid=");
    writeSetting(keys::ACC或SQL, "ACCESS");

    // All 50,000 inserts run in one transaction; the program aborts if the library cannot be
    // opened.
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
      // Everything before "&id=" is the lookup key; with no "&id=", find gives npos and the whole
      // target is used.
      const auto at = r.target.find("&id=");
      // The handler can run while the constructor is still filling byId below, so both sides take
      // m.
      std::lock_guard l(m);
      auto it = byId.find(r.target.substr(0, at));
      // Unknown targets get an empty text reply.
      return it == byId.end() ? ScriptedReply::text("") : it->second;
    });
    for (const catalogue::DownloadCategory& c : catalogue::downloadCategories()) {
      std::vector<TitleFields> titles;
      // Titles get ids "<category id>_<t>", alternate between two regions, and carry two entries
      // hashed "A…" and "B…".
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
      // The key is the list path plus tid, which is what the handler finds before "&id=".
      byId["/collect.asp?tid=" + std::to_string(c.id)] =
          ScriptedReply::text(catalogue::testing::gbkReply(titles, std::to_string(kTitlesPerCategory)));
    }
  }

  // Deletes every dengdai row so each collection starts from an empty queue.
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

namespace fs = std::filesystem;

// The plain side: the same info files and rows that the collection left, written again
// the plain way into a folder of their own and an emptied queue.
double plainWritesMs(Site& site) {
  struct TitleWork {
    std::string infoBytes;
    std::vector<std::vector<std::string>> rows;
  };
  std::map<std::string, TitleWork> titles;
  // Info files are grouped by the name of the folder that holds them.
  const fs::path movie = site.run->drive('D') / "Movie";
  for (const auto& e : fs::recursive_directory_iterator(movie)) {
    if (e.path().filename() != "jyr.ini") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    titles[e.path().parent_path().filename().string()].infoBytes = ss.str();
  }
  {
    auto queue = openQueueDatabase();
    if (!queue) std::abort();
    // Queue rows are grouped by their first column, and each row is read as its first 12 columns
    // as text.
    for (auto rs = queue->query("SELECT * FROM dengdai ORDER BY rowid"); rs && !rs->eof(); rs->next()) {
      std::vector<std::string> row;
      for (int i = 0; i < 12; ++i) row.push_back(rs->text(i));
      titles[row[0]].rows.push_back(row);
    }
    closeDatabase(queue);
  }
  // The queue is emptied so the plain inserts land in an empty table, as the collection's did.
  site.emptyQueue();
  const fs::path out = site.run->path() / "plain";
  fs::create_directories(out);

  // Only the writes are timed; reading the files and rows above is not.
  const auto start = std::chrono::steady_clock::now();
  auto queue = openQueueDatabase();
  if (!queue) std::abort();
  int n = 0;
  for (const auto& [title, work] : titles) {
    if (!work.infoBytes.empty()) {
      const fs::path file = out / (std::to_string(n++) + ".ini");
      // One temporary name is reused; each file is written, fsynced, closed and renamed to a
      // numbered name before the next file starts.
      const fs::path tmp = out / "tmp";
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, work.infoBytes.data(), work.infoBytes.size()) < 0 || ::fsync(fd) != 0) std::abort();
      ::close(fd);
      fs::rename(tmp, file);
    }
    // A title with no queue rows gets no transaction.
    if (work.rows.empty()) continue;
    queue->exec("BEGIN TRANSACTION");
    for (const auto& r : work.rows)
      queue->exec("INSERT INTO dengdai (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11]});
    queue->exec("COMMIT TRANSACTION");
  }
  closeDatabase(queue);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void collectOnce(benchmark::State& state) {
  // Static, so the server and the 50,000-row library are set up on the first call only.
  static Site site;
  double titles = 0, seconds = 0, countSeconds = 0, infoSeconds = 0, insertSeconds = 0, queued = 0;
  for (auto _ : state) {
    // Emptying the queue and making a fresh sink are left out of the timed time.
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
  // Runs after the loop, on the files and rows the last collection left.
  const double plainMs = plainWritesMs(site);
  // Mean time per collection, taken from the report's own totals: for example, 600 ms of
  // collection against 200 ms of plain writes gives a ratio_to_plain of 3.
  const double collectionMs = seconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["plain_writes_ms"] = plainMs;
  state.counters["ratio_to_plain"] = collectionMs / plainMs;
  state.counters["titles_per_s"] = titles / seconds;
  state.counters["files_queued"] = queued / static_cast<double>(state.iterations());
  // Each share is a part of the report's total time, summed over all iterations.
  state.counters["duplicate_check_share"] = countSeconds / seconds;
  state.counters["info_file_share"] = infoSeconds / seconds;
  state.counters["insert_share"] = insertSeconds / seconds;
}
// A single iteration in wall-clock time, since the collection waits on the loopback server.
BENCHMARK(collectOnce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

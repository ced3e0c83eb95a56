// Foundation figures: readSetting on a 200-key Config.ini, and sorting 50,000 rows both
// as the pure row order and through the list adapter (12 columns, the waiting list's);
// then the library list's case: 100,000 rows of its 10 columns in a shown list, sorted by
// 点击 as its header click sorts it, beside the row order alone of the same keys.
#include <benchmark/benchmark.h>
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/run_times.h"
#include "platform/core/paths.h"
#include "platform/db/file_database.h"
#include "platform/testing/run_directory.h"
#include "config/list_view.h"
#include "config/settings.h"
#include "config/sorting.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 50000;
constexpr int kColumns = 12;

// A run directory of its own whose Config.ini holds 200 keys (written through the store).
struct ConfigFixture {
  ConfigFixture() {
    std::string pattern = (fs::temp_directory_path() / "vodbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    platform::setRunDirectory(dir);
    for (int i = 0; i < 200; ++i) {
      writeSetting("键名" + std::to_string(i), "值" + std::to_string(i) + "|D:\\Movie\\动作片");
    }
  }
  ~ConfigFixture() { fs::remove_all(dir); }
  fs::path dir;
};

ConfigFixture& config() {
  static ConfigFixture f;
  return f;
}

void readOneSetting(benchmark::State& state) {
  config();
  const std::string key = "键名" + std::to_string(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(storedSetting(key));
}
BENCHMARK(readOneSetting)->Arg(0)->Arg(199)->ArgName("key");

std::vector<std::string> keysOf(int keyType, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys(kRows);
  static const char* names[] = {"张", "李", "王", "赵", "钱", "孙", "周", "吴", "郑", "冯"};
  for (auto& k : keys) {
    switch (keyType) {
      case SortKeyNumber:
        k = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100);
        break;
      case SortKeyDateTime:
        k = "20" + std::to_string(10 + rng() % 16) + "-" + std::to_string(1 + rng() % 12) + "-" +
            std::to_string(1 + rng() % 28) + " " + std::to_string(rng() % 24) + ":" +
            std::to_string(10 + rng() % 50) + ":" + std::to_string(10 + rng() % 50);
        break;
      case SortKeyFlag:
        k = rng() % 2 ? "真" : "假";
        break;
      default:
        k = std::string(names[rng() % 10]) + names[rng() % 10] + "影片" + std::to_string(rng() % 10000);
    }
  }
  return keys;
}

// Random keys; with range(1) = 1 the keys come in descending order, the search's worst case.
void sortRowOrder(benchmark::State& state) {
  const int keyType = static_cast<int>(state.range(0));
  std::vector<std::string> keys = keysOf(keyType, 7);
  if (state.range(1) == 1) {
    const auto order = sortedRowOrder(keys, keyType, true, false);
    std::vector<std::string> descending;
    for (std::size_t i : order) descending.push_back(keys[i]);
    keys.swap(descending);
  }
  for (auto _ : state) benchmark::DoNotOptimize(sortedRowOrder(keys, keyType));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(sortRowOrder)
    ->ArgsProduct({{SortKeyNumber, SortKeyText, SortKeyDateTime, SortKeyFlag}, {0, 1}})
    ->ArgNames({"type", "descending_input"})
    ->Unit(benchmark::kMillisecond);

// The list adapter: read the keys, order, move the rows. The list is refilled
// with shuffled rows before each sort (not timed).
void sortListView(benchmark::State& state) {
  const int keyType = static_cast<int>(state.range(0));
  const std::vector<std::string> keys = keysOf(keyType, 11);
  QTreeWidget list;
  list.setColumnCount(kColumns);
  std::vector<QTreeWidgetItem*> items;
  for (int r = 0; r < kRows; ++r) {
    auto* item = new QTreeWidgetItem(&list);
    item->setCheckState(0, Qt::Unchecked);
    items.push_back(item);
  }
  std::mt19937 rng(3);
  std::vector<int> perm(kRows);
  for (int i = 0; i < kRows; ++i) perm[i] = i;
  for (auto _ : state) {
    state.PauseTiming();
    std::shuffle(perm.begin(), perm.end(), rng);
    for (int r = 0; r < kRows; ++r) {
      const int k = perm[r];
      for (int c = 0; c < kColumns; ++c) {
        items[r]->setText(c, c == 1 ? QString::fromStdString(keys[k])
                                    : QStringLiteral("单元格%1-%2").arg(k).arg(c));
      }
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(sortListViewByColumn(list, 1, keyType, true, true));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(sortListView)
    ->Arg(SortKeyNumber)
    ->Arg(SortKeyText)
    ->ArgName("type")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The library list as the window shows it: 100,000 rows, 10 columns, on screen. Each run
// sorts by 点击 (numbers, descending), then the other way, as two header clicks do.
constexpr int kLibraryRows = 100000;

void sortShownLibraryList(benchmark::State& state) {
  QTreeWidget list;
  setUpListView(&list,
                {"ID", "电影名", "类型", "地区", "路径", "点击", "服务器", "更新时间", "清晰度", "是否推荐"},
                {60, 150, 70, 50, 150, 60, 50, 140, 80, 80});
  list.resize(800, 600);
  std::mt19937 rng(5);
  QList<QTreeWidgetItem*> items;
  for (int r = 0; r < kLibraryRows; ++r) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::number(r + 1));
    item->setText(1, QStringLiteral("影片%1").arg(rng() % 50000));
    item->setText(2, QStringLiteral("动作片"));
    item->setText(3, QStringLiteral("港台"));
    item->setText(4, QStringLiteral("D:\\Movie\\动作片\\影片%1\\001.rmvb").arg(r));
    item->setText(5, QString::number(rng() % 100000));
    item->setText(6, QStringLiteral("1"));
    item->setText(7, QStringLiteral("2026-1-5 9:03:01"));
    item->setText(8, QStringLiteral("高清"));
    item->setText(9, QStringLiteral("否"));
    items.push_back(item);
  }
  list.addTopLevelItems(items);
  list.show();
  QApplication::processEvents();
  bool ascending = false;
  double sortMs = 0;
  for (auto _ : state) {
    sortMs += sortListViewByColumn(list, 5, SortKeyNumber, false, ascending);
    QApplication::processEvents();  // the repaint belongs to the click
    ascending = !ascending;
  }
  std::vector<std::string> keys(kLibraryRows);
  for (int r = 0; r < kLibraryRows; ++r) keys[r] = list.topLevelItem(r)->text(5).toStdString();
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sortedRowOrder(keys, SortKeyNumber, false, false));
  const double orderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["row_order_ms"] = orderMs;
  state.counters["sort_call_ms"] = sortMs / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kLibraryRows);
}
BENCHMARK(sortShownLibraryList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

double medianMs(int runs, const std::function<void()>& f) { return bench::timeRuns(runs, f).median; }

// The open and close of each database file as every action does it (the first query
// included), beside a plain SQLite open of an unkeyed copy of the same file with the same
// query, as the sqlite3 shell would run it.
void databaseOpens() {
  platform::testing::TempRunDirectory run;
  const std::string queue = platform::pathText(run.file("data/movie.dat"));
  const std::string library = platform::pathText(run.file("film/movie.dat"));
  const std::string plain = platform::pathText(run.path() / "plain.dat");
  std::fclose(std::fopen(plain.c_str(), "wb"));  // ATTACH makes no file on a connection that may not create
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(queue.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key(db, "tomfelrik", 9);
    const std::string sql = "ATTACH DATABASE '" + plain + "' AS plain KEY ''; SELECT sqlcipher_export('plain'); DETACH DATABASE plain;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
  }
  auto ours = [](const std::string& file, const char* key) {
    return [file, key] {
      auto c = platform::db::openFileDatabase(file, key);
      if (!c) std::abort();
      c->close();
    };
  };
  const double first = medianMs(1, ours(queue, "tomfelrik"));
  const double keyed = medianMs(200, ours(queue, "tomfelrik"));
  const double unkeyed = medianMs(200, ours(library, ""));
  const double sqlite = medianMs(200, [&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(plain.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table'", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  });
  std::printf("open and close, keyed queue data/movie.dat: %.3f ms (the first, deriving its key: %.1f ms)\n", keyed,
              first);
  std::printf("open and close, library film/movie.dat: %.3f ms\n", unkeyed);
  std::printf("plain SQLite open and close of an unkeyed copy of the queue: %.3f ms\n", sqlite);
  std::printf("ratio keyed/plain %.2f, library/plain %.2f\n", keyed / sqlite, unkeyed / sqlite);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("VOD_BUILD_RUN_DIR", VOD_BENCH_RUN_DIR, 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  databaseOpens();
  return 0;
}

// Foundation figures: readSetting on a 200-key Config.ini, and sorting 50,000 rows both
// as the pure row order and through the list adapter (12 columns, the waiting list's).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/core/paths.h"
#include "shell/settings.h"
#include "shell/sorting.h"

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
  for (auto _ : state) benchmark::DoNotOptimize(readSetting(key, "默认"));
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

// The list adapter: read every cell, order, write the texts back. The list is refilled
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

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

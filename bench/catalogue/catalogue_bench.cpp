// Reading resource-site replies: a 40-record page and a 5,000-record reply, each from
// the GBK bytes the site sends to the rows of the network list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "catalogue/list_threads.h"
#include "catalogue/play_list.h"
#include "catalogue/resource_site.h"
#include "platform/core/text.h"

namespace {

std::string syntheticReply(int records) {
  std::string s;
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    std::string playList;
    for (int e = 1; e <= 3; ++e) {
      if (e > 1) playList += "#";
      playList += std::to_string(e) + "$qvod://" + std::to_string(300000000 + i * 7 + e) + "|HASH" + n + "E" +
                  std::to_string(e) + "|影片" + n + "第" + std::to_string(e) + "集.rmvb$qvod";
    }
    const std::vector<std::string> fields = {
        n, "影片名称" + n + "/Movie " + n, i % 10 == 0 ? "MTV" : "动作片", i % 3 ? "完结" : "更新至12集",
        "主演甲,主演乙,主演丙", "导演" + n, "2011", i % 2 ? "香港" : "美国", "高清",
        "这是一段影片简介，\n其中有换行。" + std::string(120, 'x'), "/pic/" + n + ".jpg", playList,
        "2011-9-18 13:05:07"};
    s += platform::join(fields, "$$$$") + "$$$$###";
  }
  s += std::to_string(records);
  return platform::utf8ToGbk(s);
}

// GBK bytes -> rows and status text, as a list thread does it.
void readReply(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string gbk = syntheticReply(records);
  for (auto _ : state) {
    const std::string text = platform::gbkToUtf8(gbk);
    auto update = catalogue::listPageUpdate(catalogue::ListKind::Category, text, 1);
    benchmark::DoNotOptimize(update);
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gbk.size()));
}
BENCHMARK(readReply)->Arg(40)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The same plus every play list read into entries with episode labels.
void readReplyAndPlayLists(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string gbk = syntheticReply(records);
  for (auto _ : state) {
    const auto reply = catalogue::parseResourceListReply(platform::gbkToUtf8(gbk));
    std::size_t usable = 0;
    for (const auto& r : reply.records) {
      const auto list = catalogue::readPlayList(r.playList);
      for (const auto& e : list.entries)
        if (e.usable()) usable += catalogue::episodeLabel(e, r.category, list.multiEntry).size();
    }
    benchmark::DoNotOptimize(usable);
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(readReplyAndPlayLists)->Arg(40)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// Wall time of repeated runs of one task, in milliseconds.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

struct RunTimes {
  double median = 0, min = 0, max = 0;
};

// The median and the spread of figures taken in turns (empty: all 0).
inline RunTimes summarize(std::vector<double> figures) {
  if (figures.empty()) return {};
  std::sort(figures.begin(), figures.end());
  return {figures[figures.size() / 2], figures.front(), figures.back()};
}

inline RunTimes timeRuns(int runs, const std::function<void()>& task) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    task();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return summarize(std::move(ms));
}

}  // namespace bench

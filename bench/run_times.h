#pragma once
// Wall time of repeated runs of one task, in milliseconds.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

struct RunTimes {
  double median = 0, max = 0;
};

inline RunTimes timeRuns(int runs, const std::function<void()>& task) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    task();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace bench

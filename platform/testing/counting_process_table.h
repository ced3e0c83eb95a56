#pragma once
// For tests and benchmarks: counts the reads of the process table while it lives, each
// read made from /proc as usual.
#include <atomic>
#include <vector>

#include "platform/process/process.h"

namespace platform::testing {

struct CountingProcessTable : ProcessTableSource {
  CountingProcessTable() { setProcessTableSource(this); }
  ~CountingProcessTable() override { setProcessTableSource(nullptr); }
  CountingProcessTable(const CountingProcessTable&) = delete;
  CountingProcessTable& operator=(const CountingProcessTable&) = delete;
  std::vector<ProcessEntry> read() override {
    ++reads;
    return ProcessTableSource::read();
  }
  std::atomic<int> reads{0};
};

}  // namespace platform::testing

#pragma once
// Milliseconds of the monotonic clock: deadlines, ages and idle times.
#include <time.h>

#include <cstdint>

namespace vodstream {

inline int64_t monotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace vodstream

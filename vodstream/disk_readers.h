#pragma once
// Reads that may wait for a disk, kept off the loops: a few threads bring a piece of a
// file into the page cache, and the loop that asked sends it from there afterwards.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vodstream/unique_fd.h"

namespace vodstream {

// The largest piece a loop sends, or a reader brings in, at a time.
inline constexpr int64_t kFilePiece = 2 * 1024 * 1024;

// Whether bytes [offset, offset + length) of the file are all in the page cache, so that
// reading them waits for no disk; false when it cannot be told.
bool inPageCache(int fd, int64_t offset, int64_t length);

// Tests stand a slow drive in here: called on the reader thread before a piece is read.
inline std::atomic<void (*)(int fd)> beforePieceRead{nullptr};

class DiskReaders {
 public:
  explicit DiskReaders(int threads) : most_(threads) {}
  ~DiskReaders() { stop(); }
  DiskReaders(const DiskReaders&) = delete;
  DiskReaders& operator=(const DiskReaders&) = delete;

  // Reads [offset, offset + length) of the file on a reader thread, then calls `done`
  // there with whether it was read; a file closed meanwhile is passed over, unread and
  // without a call. Threads start as reads come, up to the number given.
  void read(std::weak_ptr<const UniqueFd> file, int64_t offset, int64_t length, std::function<void(bool)> done);
  // Waits for the reads under way; the others are dropped.
  void stop();

 private:
  struct Job {
    std::weak_ptr<const UniqueFd> file;
    int64_t offset;
    int64_t length;
    std::function<void(bool)> done;
  };
  void run();

  const int most_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vodstream

#include "vodstream/disk_readers.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace vodstream {

namespace {

// cachestat(2), Linux 6.5 on; the same number on every architecture but alpha.
constexpr long kCachestat = 451;
struct CachestatRange {
  uint64_t off, len;
};
struct Cachestat {
  uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
};
std::atomic<bool> noCachestat{false};

// One byte at `offset` without waiting: EAGAIN when its page is not in the cache.
bool byteCached(int fd, int64_t offset) {
  char b;
  iovec v{&b, 1};
  ssize_t n;
  do {
    n = ::preadv2(fd, &v, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  return n >= 0;
}

}  // namespace

bool inPageCache(int fd, int64_t offset, int64_t length) {
  if (length <= 0) return true;
  const long page = ::sysconf(_SC_PAGESIZE);
  bool counted = false;
  if (!noCachestat.load(std::memory_order_relaxed)) {
    const int64_t first = offset / page * page;
    CachestatRange range{static_cast<uint64_t>(first), static_cast<uint64_t>(offset + length - first)};
    Cachestat st{};
    if (::syscall(kCachestat, fd, &range, &st, 0) == 0) {
      if (st.cache < (range.len + static_cast<uint64_t>(page) - 1) / static_cast<uint64_t>(page)) return false;
      counted = true;
    } else if (errno == ENOSYS) {
      noCachestat.store(true, std::memory_order_relaxed);
    }
  }
  // A page counted may still be on its way from the disk (read ahead): the last one,
  // read last, tells. Without the count, the first one stands for those before it.
  return (counted || byteCached(fd, offset)) && byteCached(fd, offset + length - 1);
}

void DiskReaders::read(std::weak_ptr<const UniqueFd> file, int64_t offset, int64_t length,
                       std::function<void(bool)> done) {
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_) return;
  jobs_.push_back(Job{std::move(file), offset, length, std::move(done)});
  if (idle_ == 0 && static_cast<int>(threads_.size()) < most_)
    threads_.emplace_back([this] { run(); });
  else
    wake_.notify_one();
}

void DiskReaders::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void DiskReaders::run() {
  // Pages are read into this buffer and forgotten: what counts is that they are cached.
  std::vector<char> buffer(256 * 1024);
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(g, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    g.unlock();
    bool ok = true;
    if (std::shared_ptr<const UniqueFd> file = job.file.lock()) {
      if (auto hook = beforePieceRead.load()) hook(file->get());
      for (int64_t at = job.offset, end = job.offset + job.length; at < end;) {
        const ssize_t n = ::pread(file->get(), buffer.data(), static_cast<size_t>(std::min<int64_t>(
                                                                  end - at, static_cast<int64_t>(buffer.size()))),
                                  static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = n == 0;  // the file ended early: sendfile tells the loop
          break;
        }
        at += n;
      }
      job.done(ok);
    }
    g.lock();
  }
}

}  // namespace vodstream

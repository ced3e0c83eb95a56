/*
 * Runs posted jobs one at a time on one detached thread; a mutex guards the queue and the posted
 * and finished counts, and the waits compare finished with the posted count taken at the call.
 */
#include "platform/core/ordered_worker.h"

#include <unistd.h>

namespace platform {

void OrderedWorker::post(std::function<void()> job) {
  std::lock_guard lock(m_);
  // A forked child inherits the parent's state but not its thread, so it drops the copied jobs and
  // counts and starts its own thread.
  const long me = static_cast<long>(::getpid());
  if (owner_ != me) {
    jobs_.clear();
    posted_ = finished_ = 0;
    owner_ = me;
    std::thread thread([this] { run(); });
    worker_ = thread.get_id();
    thread.detach();
  }
  jobs_.push_back(std::move(job));
  ++posted_;
  work_.notify_one();
}

void OrderedWorker::waitForJobs() {
  std::unique_lock lock(m_);
  // A wait on the worker thread itself would never end, so it returns at once.
  if (owner_ != static_cast<long>(::getpid()) || std::this_thread::get_id() == worker_) return;
  const std::uint64_t target = posted_;
  done_.wait(lock, [&] { return finished_ >= target; });
}

bool OrderedWorker::waitForJobs(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  if (owner_ != static_cast<long>(::getpid()) || std::this_thread::get_id() == worker_) return true;
  const std::uint64_t target = posted_;
  return done_.wait_for(lock, limit, [&] { return finished_ >= target; });
}

void OrderedWorker::run() {
  std::unique_lock lock(m_);
  while (true) {
    work_.wait(lock, [this] { return !jobs_.empty(); });
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The lock is released while the job runs, so posts and waits do not block on it.
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // what it holds goes before the job counts as done
    lock.lock();
    ++finished_;
    done_.notify_all();
  }
}

}  // namespace platform

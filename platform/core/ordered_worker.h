#pragma once
// A thread of its own that runs the jobs handed to it one after another, in the order
// given.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class OrderedWorker {
 public:
  // Keep one for the program's whole life (never destroy it): its thread then needs no
  // join, and a job still under way at exit does not hold the exit.
  OrderedWorker() = default;
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // The thread starts at the first job of the process (jobs a parent process handed off
  // before a fork are the parent's). A job that throws is over all the same.
  void post(std::function<void()> job);
  // Waits until every job posted so far is done; at once on the worker itself.
  void waitForJobs();
  // The same for at most `limit`; false when jobs posted so far are still not done.
  bool waitForJobs(std::chrono::milliseconds limit);

 private:
  void run();

  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t posted_ = 0, finished_ = 0;
  std::thread::id worker_;
  long owner_ = 0;  // the process that started the thread
};

}  // namespace platform

/*
 * Measures how promptly the application thread's event loop runs posted calls. A background thread
 * posts a call every 5 ms when none is pending. The call records how long it waited and how much
 * thread CPU passed since the last sample. Figures add up for the whole run and for the current 10
 * s, and every 10 s a report of both is written to the file. Start, stop and the figures are used
 * from the application's thread.
 */
#include "platform/ui/window_probe.h"
#include "platform/ui/hand_off.h"

#include <time.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread alone; sample runs on the event loop's thread, so differences
// give that thread's CPU between samples.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Probe {
  std::mutex m;
  std::condition_variable wake;
  WindowProbeFigures figures, interval;
  std::deque<std::string> history;  // one line per 10 s, the last hour
  // The samples of the current 10 s that waited or used over 20 ms: when, how long.
  static constexpr std::size_t kSlowPerInterval = 10;
  std::vector<std::string> slow;
  std::filesystem::path file;
  std::thread thread;
  bool stop = false;
  // At most one sample is in flight: run sets pending with exchange and the sample clears it, so a
  // stalled loop does not pile up posts.
  std::atomic<bool> pending{false};
  double lastCpu = -1;  // window's thread only
  QPointer<QObject> context;
  Clock::time_point started = Clock::now();

  static void add(WindowProbeFigures& f, double waited, double used, double at) {
    ++f.samples;
    if (waited > f.longestWaitMs) {
      f.longestWaitMs = waited;
      f.longestWaitAtS = at;
    }
    if (waited > 20) ++f.waitsOver20Ms;
    if (waited > 50) ++f.waitsOver50Ms;
    if (used > f.longestCpuMs) f.longestCpuMs = used;
    if (used > 20) ++f.cpuOver20Ms;
  }

  void sample(Clock::time_point posted) {
    const Clock::time_point now = Clock::now();
    const double waited = std::chrono::duration<double, std::milli>(now - posted).count();
    const double at = std::chrono::duration<double>(now - started).count();
    const double cpu = threadCpuMs();
    std::lock_guard lock(m);
    // The first sample has no earlier CPU reading and counts 0 used.
    const double used = lastCpu >= 0 ? cpu - lastCpu : 0;
    add(figures, waited, used, at);
    add(interval, waited, used, at);
    // Only the first kSlowPerInterval slow samples are listed per interval, but the figures count
    // every one.
    if ((waited > 20 || used > 20) && slow.size() < kSlowPerInterval) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f s: %.1f ms, CPU %.1f ms", at, waited, used);
      slow.emplace_back(text);
    }
    lastCpu = cpu;
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
  }

  static std::string line(const WindowProbeFigures& f) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%ld samples, longest wait %.1f ms at %.1f s (%ld over 20 ms, %ld over 50 ms), "
                  "longest CPU between samples %.1f ms (%ld over 20 ms)",
                  f.samples, f.longestWaitMs, f.longestWaitAtS, f.waitsOver20Ms, f.waitsOver50Ms, f.longestCpuMs,
                  f.cpuOver20Ms);
    return text;
  }

  // The whole run, then each 10 s since the start (the last hour of them).
  void report() {
    std::string text;
    {
      std::lock_guard lock(m);
      std::string l = line(interval);
      if (!slow.empty()) l += "; over 20 ms at " + join(slow);
      slow.clear();
      history.push_back(l);
      // 360 intervals of 10 s make the last hour.
      if (history.size() > 360) history.pop_front();
      interval = {};
      text = "all: " + line(figures) + "\n";
    }
    int n = 0;
    for (const auto& h : history) text += "10 s #" + std::to_string(++n) + ": " + h + "\n";
    // Written to a .new file and renamed over the report, so a reader sees either the old report
    // or the new one, whole.
    const std::filesystem::path temp = file.string() + ".new";
    std::FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::rename(temp.c_str(), file.c_str());
  }

  void run() {
    auto nextReport = Clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(m);
    while (!stop) {
      // wait_for releases the lock while waiting, so stopWindowProbe can set stop; the 5 ms
      // timeout sets the posting rate.
      wake.wait_for(lock, std::chrono::milliseconds(5));
      if (stop) break;
      if (!pending.exchange(true)) {
        const auto posted = Clock::now();
        platform::postTo(
            context.data(),
            [this, posted] {
              sample(posted);
              pending = false;
            });
      }
      if (Clock::now() >= nextReport) {
        // report takes the lock itself, so it is released around the call.
        lock.unlock();
        report();
        lock.lock();
        // Advanced by exactly 10 s from the last due time, not from now, so reports keep a fixed
        // schedule.
        nextReport += std::chrono::seconds(10);
      }
    }
  }
};

Probe* probe = nullptr;  // window's thread

}  // namespace

void startWindowProbe(const std::filesystem::path& reportFile) {
  // A second start, or a start with no application object, does nothing.
  if (probe || !QCoreApplication::instance()) return;
  probe = new Probe;
  probe->file = reportFile;
  probe->context = QCoreApplication::instance();
  probe->thread = std::thread([p = probe] { p->run(); });
}

void startWindowProbeFromEnvironment() {
  // An unset or empty variable leaves the probe off.
  if (const char* file = std::getenv("VOD_WINDOW_PROBE"); file && *file) startWindowProbe(file);
}

void stopWindowProbe() {
  if (!probe) return;
  {
    std::lock_guard lock(probe->m);
    probe->stop = true;
  }
  probe->wake.notify_all();
  probe->thread.join();
  // A last report after the thread has ended, so the file covers samples up to the stop.
  probe->report();
  // Kept: a posted call may still be on its way to the event loop.
}

WindowProbeFigures windowProbeFigures() {
  if (!probe) return {};
  std::lock_guard lock(probe->m);
  return probe->figures;
}

}  // namespace platform

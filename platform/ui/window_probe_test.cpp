#include "platform/ui/window_probe.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/qt_app.h"

namespace {

using platform::testing::app;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs the event loop until the probe has taken `n` more samples (bounded).
void samples(long n) {
  const long target = platform::windowProbeFigures().samples + n;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::windowProbeFigures().samples < target && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A task that holds the window's thread shows as one long wait and one long stretch of
// CPU time, and the report file says so.
TEST(WindowProbe, ATaskHoldingTheThreadShows) {
  app();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("window-probe-" + std::to_string(::getpid()) + ".txt");
  platform::startWindowProbe(file);
  samples(5);
  const auto quiet = platform::windowProbeFigures();
  // 80 ms of CPU on the window's thread.
  const double start = threadCpuMs();
  while (threadCpuMs() - start < 80) {
  }
  samples(3);
  const auto after = platform::windowProbeFigures();
  platform::stopWindowProbe();
  EXPECT_LT(quiet.waitsOver50Ms, after.waitsOver50Ms);
  EXPECT_GE(after.longestWaitMs, 70);
  EXPECT_GE(after.longestCpuMs, 70);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("all: "), std::string::npos) << text;
  std::filesystem::remove(file);
}

}  // namespace

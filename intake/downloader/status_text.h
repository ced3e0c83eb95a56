#pragma once
// What the downloader shows: its window tree with the title and the status line.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process/windows.h"

namespace downloader {

enum class Language { Chinese, English };
enum class Phase { Connecting, Downloading, Complete, Refused };

// "0KB" for nothing, else a decimal number with KB, MB or GB (no trailing zeros).
std::string amountText(std::int64_t bytes);
// Whole kilobytes per second, "<n>KB/S".
std::string speedText(std::int64_t bytesPerSecond);

// "<phase>，已下载:<amount>，传输速度:<speed>。" or
// "<phase>, Downloaded:<amount>, Speed:<speed>."; a refused source shows as
// "连接失败(<reason>)" or "Connection failed(<reason>)", the reason without separators.
std::string statusLine(Language lang, Phase phase, std::int64_t bytes, std::int64_t bytesPerSecond,
                       std::string_view reason = {});
// "快播下载器 (<file>)" or "QvodPlayer Installer (<file>)"
std::string windowTitle(Language lang, const std::string& fileName);

// The window: four children under the top (icon, file label, panel, cancel button)
// and four under the panel, so the status line is the eighth window breadth-first.
platform::WindowNode windowTree(Language lang, const std::string& fileName, const std::string& status);

// When the downloader writes its window: the first status at once, a changed one at
// once when the last write is a pacing interval old and else when it gets that old, and
// a status that stays the same never again (the reader polls every 2 s).
class WindowPacing {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WindowPacing(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}
  // Whether `status` is to be written at `now`.
  bool due(Clock::time_point now, const std::string& status) const;
  // It was written.
  void wrote(Clock::time_point now, const std::string& status);

 private:
  Clock::duration interval_;
  bool written_ = false;
  Clock::time_point last_{};
  std::string status_;
};

}  // namespace downloader

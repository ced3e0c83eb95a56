/*
 * Turns a download's phase, byte count and speed into the status line and window tree that the
 * downloader publishes, and paces how often that window is written. amountText and speedText
 * format the numbers, and statusLine joins them with a phase word in Chinese or English.
 * windowTree places that line as the eighth window breadth-first, under the title from
 * windowTitle. WindowPacing remembers the last written status and its time, so a caller writes
 * only on a change and at most once per interval.
 */
#include "intake/downloader/status_text.h"

#include <cstdio>

namespace downloader {
namespace {

std::string decimal(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

std::string amountText(std::int64_t bytes) {
  if (bytes <= 0) return "0KB";
  constexpr double kb = 1024.0, mb = kb * 1024.0, gb = mb * 1024.0;
  double b = static_cast<double>(bytes);
  if (b < mb) {
    std::string s = decimal(b / kb, 1);
    // A few dozen bytes round to "0.0" at one place and strip to "0" (10 bytes is about 0.0098KB).
    // They show as 0.1KB so that only zero or less reads 0KB.
    return (s == "0" ? std::string("0.1") : s) + "KB";
  }
  // 13107200 bytes is 12.50MB, printed as "12.5MB".
  if (b < gb) return decimal(b / mb, 2) + "MB";
  return decimal(b / gb, 2) + "GB";
}

std::string speedText(std::int64_t bytesPerSecond) {
  // Integer division truncates, so 1023 B/s shows as 0KB/S.
  return std::to_string(bytesPerSecond > 0 ? bytesPerSecond / 1024 : 0) + "KB/S";
}

std::string statusLine(Language lang, Phase phase, std::int64_t bytes, std::int64_t bytesPerSecond,
                       std::string_view reason) {
  // The reader splits the line at its separators: the reason holds none of them.
  std::string why;
  // Keeps at most 80 bytes and drops commas and every byte outside printable ASCII, which also
  // removes multibyte characters such as the Chinese comma used as a separator.
  for (char c : reason.substr(0, 80))
    if (c != ',' && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) why += c;
  const bool en = lang == Language::English;
  std::string p;
  switch (phase) {
    case Phase::Complete: p = en ? "Completed" : "下载完成"; break;
    case Phase::Downloading: p = en ? "Downloading" : "正在下载"; break;
    case Phase::Connecting: p = en ? "Connecting" : "正在连接"; break;
    case Phase::Refused: p = (en ? "Connection failed(" : "连接失败(") + why + ")"; break;
  }
  if (en) return p + ", Downloaded:" + amountText(bytes) + ", Speed:" + speedText(bytesPerSecond) + ".";
  return p + "，已下载:" + amountText(bytes) + "，传输速度:" + speedText(bytesPerSecond) + "。";
}

std::string windowTitle(Language lang, const std::string& fileName) {
  return (lang == Language::English ? "QvodPlayer Installer (" : "快播下载器 (") + fileName + ")";
}

platform::WindowNode windowTree(Language lang, const std::string& fileName, const std::string& status) {
  const bool en = lang == Language::English;
  platform::WindowNode panel{"", {{"", {}}, {en ? "Status:" : "状态:", {}}, {"", {}}, {status, {}}}};
  return platform::WindowNode{windowTitle(lang, fileName),
                              {{"", {}}, {fileName, {}}, std::move(panel), {en ? "Cancel" : "取消", {}}}};
}

bool WindowPacing::due(Clock::time_point now, const std::string& status) const {
  if (!written_) return true;
  // An unchanged status is never written again, and a changed one waits until the last write is at
  // least one interval old.
  return status != status_ && now - last_ >= interval_;
}

void WindowPacing::wrote(Clock::time_point now, const std::string& status) {
  written_ = true;
  last_ = now;
  status_ = status;
}

}  // namespace downloader

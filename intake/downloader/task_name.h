#pragma once
// Names of a download task: the finished file <hash>.<ext> and the downloader copy
// <hash>.<ext>_<hash>.exe. Hash and extension come from outside, so every file
// operation on them first checks them: ASCII letters and digits, bounded length.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

inline constexpr std::size_t kMaxTaskHashLength = 64;
inline constexpr std::size_t kMaxTaskExtensionLength = 16;

inline bool isTaskToken(std::string_view s, std::size_t maxLength) {
  if (s.empty() || s.size() > maxLength) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

struct DownloadTaskName {
  std::string hash;
  std::string extension;
  std::string finishedName() const { return hash + "." + extension; }
  std::string partialName() const { return finishedName() + ".!qd"; }
  std::string copyName() const { return finishedName() + "_" + hash + ".exe"; }
};

// "<hash>.<ext>"
inline std::optional<DownloadTaskName> parseFinishedName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  DownloadTaskName t{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
  if (!isTaskToken(t.hash, kMaxTaskHashLength) || !isTaskToken(t.extension, kMaxTaskExtensionLength))
    return std::nullopt;
  return t;
}

// "<hash>.<ext>_<hash>.exe", both hashes the same.
inline std::optional<DownloadTaskName> parseCopyName(std::string_view name) {
  constexpr std::string_view suffix = ".exe";
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  name.remove_suffix(suffix.size());
  auto us = name.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  auto t = parseFinishedName(name.substr(0, us));
  if (!t || name.substr(us + 1) != t->hash) return std::nullopt;
  return t;
}

}  // namespace intake

// Page 备份与修复 of the settings window: its part of the loader.
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/core/paths.h"
#include "shell/settings_pages.h"

using namespace settings_pages;

namespace {

// Compares byte by byte with tolower on unsigned char, so "a.JYR" matches ".jyr".
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::vector<BackupEntry> listBackups(std::string_view folder) {
  std::vector<BackupEntry> entries;
  std::error_code ec;
  const std::filesystem::path dir = platform::runPath(folder);
  // The error_code forms never throw: a missing folder or a failing step ends the loop with what
  // was gathered so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = platform::pathText(it->path().filename());
    if (!endsWithNoCase(name, ".jyr")) continue;
    // The shown time is the name without its four-character suffix, so "x.jyr" shows as "x".
    entries.push_back({name.substr(0, name.size() - 4), name});
  }
  // Sorted by file name, so the table order does not depend on directory order.
  std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) { return a.fileName < b.fileName; });
  return entries;
}

void readBackupPage(SettingsWindowContents& c) {
  c.libraryBackups = listBackups("film");
  c.queueBackups = listBackups("data");
}

void loadBackupPage(SettingsWindow& w, const SettingsWindowContents& contents) {
  // Rows are appended without clearing, so the tables must be empty when this runs.
  for (const BackupEntry& b : contents.libraryBackups)
    appendRow(w.超级列表框备份与修复数据库, std::array<std::string, 2>{b.time, b.fileName});
  for (const BackupEntry& b : contents.queueBackups)
    appendRow(w.超级列表框备份与修复数据库1, std::array<std::string, 2>{b.time, b.fileName});
}

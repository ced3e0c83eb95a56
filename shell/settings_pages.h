#pragma once
// Each page's part of the settings window's loader and of "保存配置". The entry points
// (readLoadedSettings, readLibraryContents, readSettingsWindowContents,
// SettingsWindow::loadSettingsIntoWindow, SettingsWindow::savedSettingsFromControls and
// writeSavedSettings, in shell/settings_pages.cpp) call the pages' parts in page order.
#include <QString>
#include <QTreeWidget>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/settings_window.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace platform::db {
class Connection;
}

namespace settings_pages {

// The loader's setters: the control's own signals stay quiet.
void setChecked(QCheckBox* box, bool on);
void setText(QLineEdit* box, const std::string& text);
void setComboText(QComboBox* box, const std::string& text);
void setComboIndex(QComboBox* box, int index);

template <std::size_t N>
void appendRow(QTreeWidget* list, const std::array<std::string, N>& cells) {
  auto* item = new QTreeWidgetItem(list);
  for (std::size_t i = 0; i < N; ++i)
    item->setText(static_cast<int>(i), QString::fromUtf8(cells[i].data(), static_cast<qsizetype>(cells[i].size())));
}

}  // namespace settings_pages

// The one pass of "保存配置" over Config.ini: the entries in the order they are written,
// the password as sealed and, when it could not be stored, why.
struct SettingsBatch {
  std::vector<std::pair<std::string, std::string>> entries;
  std::optional<std::string> sealedPassword;
  std::optional<std::string> passwordProblem;
  void put(std::string_view key, std::string_view value) { entries.emplace_back(key, value); }
};

// 基本配置. Its reading comes first: a 同时下载数 above 10 is written back as "10".
void readBasicPage(LoadedSettings& s);
void readBasicPageLibrary(platform::db::Connection& db, LibraryContents& c);  // virtual directories, servers
void loadBasicPage(SettingsWindow& w, const SettingsWindowContents& contents);
void takeBasicPage(const SettingsWindow& w, SavedSettings& s);
void putBasicPage(const SavedSettings& s, SettingsBatch& batch);   // 临时下载目录 .. 密码
void putServerNumber(const SavedSettings& s, SettingsBatch& batch);  // 服务器ID号, the batch's last key

// 下载设置.
void readDownloadPage(LoadedSettings& s);
void loadDownloadPage(SettingsWindow& w, const SettingsWindowContents& contents);
void takeDownloadPage(const SettingsWindow& w, SavedSettings& s);
void putDownloadPage(const SavedSettings& s, SettingsBatch& batch);  // 自动加队列任务周期 .. 过滤关键字

// 网页播放: stored by its own button (deploy/site_settings.h), so no part of "保存配置".
void readSitePage(LoadedSettings& s);
void readSitePageLibrary(platform::db::Connection& db, LibraryContents& c);  // movset, movtype, movweb
void loadSitePage(SettingsWindow& w, const SettingsWindowContents& contents);

// 备份与修复.
void readBackupPage(SettingsWindowContents& c);
void loadBackupPage(SettingsWindow& w, const SettingsWindowContents& contents);

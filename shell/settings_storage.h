#pragma once
// Where movies are stored and how downloads run: the storage drives and their
// detection, the cache folder, the number of simultaneous downloads, the per-drive
// categories and the start at logon. User-interface thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SettingsWindow;

inline constexpr std::string_view kStorageDrivesTip =
    "点【获取】按钮自动输入全部存储盘符，若有些盘不想存电影，请自己手工去除不想存储电影的盘符";
inline constexpr int kDriveTypesOkMs = 1000;
inline constexpr int kDownloadSettingsPage = 1;  // 下载设置

// Bytes as GB of 2^30 bytes to the nearest hundredth, without trailing zeros, then "GB".
std::string gbText(std::uint64_t bytes);

// One row of 超级列表框下载类型.
struct DriveListRow {
  std::string letter;      // the character as it stands in the storage box
  std::string total;       // "500GB"
  std::string free;
  std::string reserve;     // the reserve box's text and "GB"
  std::string categories;  // <L>盘下载类型, "" when missing
};
// The rows for a storage box text (blanks dropped), one per character; a character
// that names no drive shows "0GB" for both sizes.
std::vector<DriveListRow> driveListRows(std::string_view storageText, std::string_view reserveText);

// A category list after a category box was ticked (appended as "|" and the category)
// or unticked (every "|" and the category removed).
std::string editedDriveCategories(std::string_view list, std::string_view category, bool ticked);

// The storage letters detected from the machine's drives (C and drives under 10 GB
// left out), in the order the drives are listed.
std::string detectStorageLetters();

// The start at logon: an XDG autostart entry vodmanager.desktop in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart); none when neither is known.
std::optional<std::filesystem::path> autostartEntryPath();
// The entry's text for an executable; none when the path cannot stand in Exec=.
std::optional<std::string> autostartEntryText(const std::filesystem::path& executable);
// Writes or removes the entry for <run dir>/vodmanager; false when that failed.
bool setAutostartEntry(bool on);

// Handlers on the window's controls.
void onConcurrentDownloadsSelected(SettingsWindow& w);
void onCacheFolderSelected(SettingsWindow& w);
void onStorageDrivesTextChanged(SettingsWindow& w);
void onDetectStorageDrivesClicked(SettingsWindow& w);
void onSettingsTabChanged(SettingsWindow& w);
void onDownloadTypeRowChanged(SettingsWindow& w);
// One of the twelve category boxes (index into driveCategoryBoxes) was clicked.
void onDriveCategoryCheckClicked(SettingsWindow& w, std::size_t box);
void onActionTypeCheckClicked(SettingsWindow& w);
void onComedyTypeCheckClicked(SettingsWindow& w);
void onRomanceTypeCheckClicked(SettingsWindow& w);
void onHorrorTypeCheckClicked(SettingsWindow& w);
void onSciFiTypeCheckClicked(SettingsWindow& w);
void onWarTypeCheckClicked(SettingsWindow& w);
void onDramaTypeCheckClicked(SettingsWindow& w);
void onAnimationTypeCheckClicked(SettingsWindow& w);
void onVarietyTypeCheckClicked(SettingsWindow& w);
void onSerialTypeCheckClicked(SettingsWindow& w);
void onMusicVideoTypeCheckClicked(SettingsWindow& w);
void onHd720pTypeCheckClicked(SettingsWindow& w);
void onSaveDriveTypesClicked(SettingsWindow& w);
void onSplitStorageByTypeCheckClicked(SettingsWindow& w);
void onAutoStartCheckClicked(SettingsWindow& w);

void connectStorageSettings(SettingsWindow& w);

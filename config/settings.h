#pragma once
// Config.ini in the run directory, section 主要配置. One key per call, read afresh.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/keys.h"

// The key's value, or its one default (config/keys.h) when the key or the file is missing.
std::string readSetting(keys::KeyRef key);
// The value as stored; nothing when the key or the file is missing.
std::optional<std::string> storedSetting(std::string_view key);
void writeSetting(std::string_view key, std::string_view value);
// Several keys in one pass, giving the file that writing them one by one gives. When
// Config.ini could not be written, nothing was, and `fileError` (when given) says why.
bool writeSettings(const std::vector<std::pair<std::string, std::string>>& entries, std::string* fileError = nullptr);
std::string readProtectedSetting(keys::KeyRef key);
// False when nothing was written (the value is never stored in the clear); `why`, when
// given, then says why, for the administrator.
bool writeProtectedSetting(std::string_view key, std::string_view value, std::string* why = nullptr);
// The text a protected key stores for the value (for a batch of writeSettings); nothing,
// with `why`, when it cannot be sealed.
std::optional<std::string> protectedSettingText(std::string_view value, std::string* why = nullptr);

// The file and its section.
std::filesystem::path configFilePath();  // runPath("Config.ini")
inline constexpr std::string_view kConfigSection = "主要配置";

// Value forms. A switch is on only when its text is exactly "真".
inline constexpr std::string_view kOn = "真";
inline constexpr std::string_view kOff = "假";
bool isOn(std::string_view value);
std::string_view switchText(bool on);

// A switch or a number as readers take them.
bool readSwitch(keys::KeyRef key);
std::int64_t readNumber(keys::KeyRef key);  // not a number: 0

// A "|" list; an empty text has no members.
std::vector<std::string> splitList(std::string_view value);
std::string joinList(const std::vector<std::string>& members);

// `TimeWindow`: start hour, start minute, end hour, end minute joined by "-".
struct TimeWindow {
  std::int64_t startHour = 0;
  std::int64_t startMinute = 0;
  std::int64_t endHour = 0;
  std::int64_t endMinute = 0;
};
TimeWindow parseTimeWindow(std::string_view value);  // missing parts are 0
// Hours plain, minutes in two digits when twoDigitMinutes ("0-00-23-59"), else plain.
std::string timeWindowText(const TimeWindow& w, bool twoDigitMinutes = true);

// `CategoryFilterFlags`: eight switches joined by "|"; a missing member is off.
struct CategoryFilterFlags {
  bool enabled = false;
  bool mainland = false;        // 大陆
  bool hongKongTaiwan = false;  // 港台
  bool western = false;         // 欧美
  bool japanKorea = false;      // 日韩
  bool otherRegions = false;    // 其他
  bool mandarin = false;        // Mandarin files
  bool cantonese = false;       // Cantonese files
};
CategoryFilterFlags parseCategoryFilterFlags(std::string_view value);
std::string categoryFilterFlagsText(const CategoryFilterFlags& f);

// A drive's category list: a "|" in front of every category ("|动作片|连续剧").
std::string driveCategoryListText(const std::vector<std::string>& categories);
bool driveListHasCategory(std::string_view list, std::string_view category);  // substring test

/*
 * Reads and writes single keys of Config.ini's one section through the platform profile helpers,
 * and calls configFilePath on every call, so the file follows the current run directory. Protected
 * keys go through protectedSettingText, which refuses line breaks and then seals the value with
 * platform::protectValue. Reads of protected keys try platform::unprotectValue and fall back to
 * the stored text. The rest converts between stored text and typed values: 真/假 switches,
 * leading-integer numbers, "|" lists, "-" time windows, eight-flag category filters and drive
 * category lists.
 */
#include "config/settings.h"

#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/protect.h"
#include "platform/core/text.h"

std::filesystem::path configFilePath() { return platform::runPath("Config.ini"); }

std::string readSetting(keys::KeyRef key) {
  return platform::readProfileString(configFilePath(), kConfigSection, key.name, key.defaultValue);
}

std::optional<std::string> storedSetting(std::string_view key) {
  return platform::readProfileValue(configFilePath(), kConfigSection, key);
}

void writeSetting(std::string_view key, std::string_view value) {
  platform::writeProfileString(configFilePath(), kConfigSection, key, value);
}

bool writeSettings(const std::vector<std::pair<std::string, std::string>>& entries, std::string* fileError) {
  return platform::writeProfileStrings(configFilePath(), kConfigSection, entries, fileError);
}

std::string readProtectedSetting(keys::KeyRef key) {
  std::optional<std::string> stored = storedSetting(key.name);
  // Only a missing key gives the default, returned as it is without unsealing. An empty stored
  // value is present, so it goes on to the unseal attempt.
  if (!stored) return std::string(key.defaultValue);
  // A value that does not decode or decrypt here is taken as typed.
  if (std::optional<std::string> plain = platform::unprotectValue(*stored)) return *plain;
  return *stored;
}

bool writeProtectedSetting(std::string_view key, std::string_view value, std::string* why) {
  // Never in the clear: without the machine secret the write is dropped. A line break is
  // refused here as for every value, though the sealed text would hide it.
  std::optional<std::string> sealed = protectedSettingText(value, why);
  // Sealing comes before any file access, so a refused value leaves Config.ini untouched.
  if (!sealed) return false;
  if (!platform::writeProfileString(configFilePath(), kConfigSection, key, *sealed)) {
    // A sealing failure's reason is kept; only a failed file write replaces it.
    if (why) *why = "无法写入" + platform::pathText(configFilePath());
    return false;
  }
  return true;
}

std::optional<std::string> protectedSettingText(std::string_view value, std::string* why) {
  // Checked before sealing because the sealed text would carry no line break, and the value would
  // come back with one after unsealing.
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    if (why) *why = "值中含有换行";
    return std::nullopt;
  }
  return platform::protectValue(value, why);
}

// An exact comparison with no trimming here; blanks are trimmed when the file is read.
bool isOn(std::string_view value) { return value == kOn; }

std::string_view switchText(bool on) { return on ? kOn : kOff; }

bool readSwitch(keys::KeyRef key) { return isOn(readSetting(key)); }

// The leading integer of the text, so "10GB" gives 10 and "abc" gives 0.
std::int64_t readNumber(keys::KeyRef key) { return platform::toInt(readSetting(key)); }

std::vector<std::string> splitList(std::string_view value) { return platform::split(value, "|"); }

std::string joinList(const std::vector<std::string>& members) { return platform::join(members, "|"); }

TimeWindow parseTimeWindow(std::string_view value) {
  std::vector<std::string> parts = platform::split(value, "-");
  // A missing part reads as 0, so "22-15" gives 22, 15, 0, 0.
  auto part = [&](std::size_t i) { return i < parts.size() ? platform::toInt(parts[i]) : 0; };
  return {part(0), part(1), part(2), part(3)};
}

std::string timeWindowText(const TimeWindow& w, bool twoDigitMinutes) {
  auto minute = [&](std::int64_t m) {
    std::string s = std::to_string(m);
    // Only one-digit minutes are padded: 5 becomes "05", 30 stays "30". Hours are never padded.
    return twoDigitMinutes && s.size() < 2 ? "0" + s : s;
  };
  return std::to_string(w.startHour) + "-" + minute(w.startMinute) + "-" + std::to_string(w.endHour) + "-" +
         minute(w.endMinute);
}

CategoryFilterFlags parseCategoryFilterFlags(std::string_view value) {
  std::vector<std::string> parts = splitList(value);
  // Only "真" sets a flag. A shorter list leaves the rest off, and a text such as "未配置" turns every
  // flag off.
  auto flag = [&](std::size_t i) { return i < parts.size() && isOn(parts[i]); };
  CategoryFilterFlags f;
  f.enabled = flag(0);
  f.mainland = flag(1);
  f.hongKongTaiwan = flag(2);
  f.western = flag(3);
  f.japanKorea = flag(4);
  f.otherRegions = flag(5);
  f.mandarin = flag(6);
  f.cantonese = flag(7);
  return f;
}

std::string categoryFilterFlagsText(const CategoryFilterFlags& f) {
  std::vector<std::string> parts;
  // The same order parseCategoryFilterFlags reads, so the text round-trips.
  for (bool b : {f.enabled, f.mainland, f.hongKongTaiwan, f.western, f.japanKorea, f.otherRegions, f.mandarin,
                 f.cantonese})
    parts.emplace_back(switchText(b));
  return joinList(parts);
}

std::string driveCategoryListText(const std::vector<std::string>& categories) {
  std::string out;
  // No categories give an empty text; two give "|a|b".
  for (const std::string& c : categories) out += "|" + c;
  return out;
}

bool driveListHasCategory(std::string_view list, std::string_view category) {
  // Any substring matches, so "动作" is found in "|动作片|连续剧" too.
  return platform::contains(list, category);
}

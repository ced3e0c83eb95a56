#pragma once
// The web site's own settings: the movset row, the names of the custom movie types
// (movtype 15 to 18), and the midnight theatre's switch and hours in Config.ini.
#include <array>
#include <cstdint>
#include <string>

class SettingsWindow;

namespace platform::db {
class Connection;
}

namespace deploy {

// The movset row as the settings window stores it.
struct SiteSettings {
  std::string movGG;      // announcement
  std::string webname;    // title
  std::string banquan;    // link behind the logo
  std::string startwy;    // "h:mm"
  std::string endwy;
  std::int64_t enbaledytype = 0;
  std::int64_t enbaleuser = 0;
  std::int64_t movdown = 0;
  std::int64_t updateuserclick = 0;
  std::int64_t enbalewai = 0;
  std::int64_t enbalewy = 0;
  std::string serverurl = "no";  // "yes" with the midnight theatre on
  std::int64_t bfqid = 1;        // 2 宝丽通播放器, 1 otherwise
  std::int64_t landome = 0;
  std::string landomeurl;        // empty unless landome is 1
};

// Everything the save button stores.
struct SiteSettingsForm {
  SiteSettings site;
  std::array<std::string, 4> customTypeNames;  // movtype 15 .. 18
  bool midnightTheatre = false;                // 启用午夜剧场
  std::string midnightWindow;                  // 午夜剧场时间控制, "h-mm-h-mm" as the combos show
};

SiteSettingsForm siteSettingsFromControls(const SettingsWindow& w);

// Renames movtype 15 .. 18 (results not examined), then updates the movset row;
// true when the movset row was updated.
bool storeSiteSettings(platform::db::Connection& db, const SiteSettingsForm& form);
// Writes 启用午夜剧场 and 午夜剧场时间控制.
void writeMidnightTheatreSettings(const SiteSettingsForm& form);

// The click handler of 按钮4保存公告标题logo.
void onSaveSiteSettingsClicked(SettingsWindow& w);

}  // namespace deploy

#pragma once
// The web site's own settings: the movset row, the names of the custom movie types
// (movtype 15 to 18), and the midnight theatre's switch and hours in Config.ini.
#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QWidget;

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

// The settings window's controls of page 网页播放; `window` is the settings window, the
// parent of every box.
struct SitePageControls {
  QWidget* window = nullptr;
  QLineEdit* 编辑框1公告 = nullptr;
  QLineEdit* 编辑框2网站标题 = nullptr;
  QLineEdit* 编辑框3网站logo = nullptr;
  QComboBox* 组合框1 = nullptr;
  QComboBox* 组合框2 = nullptr;
  QComboBox* 组合框3 = nullptr;
  QComboBox* 组合框4 = nullptr;
  QCheckBox* 选择框3启用外网观看 = nullptr;
  QCheckBox* 选择框3启用顾客下载影片 = nullptr;
  QCheckBox* 选择框3启用用户播放记录 = nullptr;
  QCheckBox* 选择框3启用午夜剧场 = nullptr;
  QCheckBox* 选择框3启用用户点播模式 = nullptr;
  QCheckBox* 选择框3启用自定义类型 = nullptr;
  QComboBox* 组合框播放器 = nullptr;
  QCheckBox* 选择框启用内网域名 = nullptr;
  QLineEdit* 编辑框内网域名 = nullptr;
  std::array<QLineEdit*, 4> customTypeBoxes{};  // 编辑框自定义类型1 .. 4
  QTreeWidget* 超级列表框1模板 = nullptr;
};

// Everything the save button stores.
struct SiteSettingsForm {
  SiteSettings site;
  std::array<std::string, 4> customTypeNames;  // movtype 15 .. 18
  bool midnightTheatre = false;                // 启用午夜剧场
  std::string midnightWindow;                  // 午夜剧场时间控制, "h-mm-h-mm" as the combos show
};

SiteSettingsForm siteSettingsFromControls(const SitePageControls& c);

// Renames movtype 15 .. 18 (results not examined), then updates the movset row;
// true when the movset row was updated.
bool storeSiteSettings(platform::db::Connection& db, const SiteSettingsForm& form);
// Writes 启用午夜剧场 and 午夜剧场时间控制.
void writeMidnightTheatreSettings(const SiteSettingsForm& form);

// The click handler of 按钮4保存公告标题logo.
void onSaveSiteSettingsClicked(const SitePageControls& c);

}  // namespace deploy

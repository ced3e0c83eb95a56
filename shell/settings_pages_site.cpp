// Page 网页播放 of the settings window: its part of the loader.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <tuple>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_pages.h"

using namespace settings_pages;

namespace {

// "23:30" -> 23, 30; a missing part is 0.
std::pair<int, int> hourMinute(std::string_view text) {
  // Text without ":" gives only an hour, so "23" becomes 23 and 0.
  const auto parts = platform::split(text, ":");
  const int hour = parts.empty() ? 0 : static_cast<int>(platform::toInt(parts[0]));
  const int minute = parts.size() < 2 ? 0 : static_cast<int>(platform::toInt(parts[1]));
  return {hour, minute};
}

}  // namespace

void readSitePage(LoadedSettings& s) { s.midnightTheatre = readSwitch(keys::启用午夜剧场); }

void readSitePageLibrary(platform::db::Connection& db, LibraryContents& c) {
  if (auto rs = db.query(
          "select enbalewai,movGG,movdown,banquan,webname,updateuserclick,startwy,endwy,enbalewy,enbaleuser,"
          "enbaledytype,bfqid,landome,landomeurl from movset where setid=1");
      rs && !rs->eof()) {
    SiteSettingsView v;
    // Only "1" counts as on for these flags.
    const auto flag = [&](int i) { return rs->text(i) == "1"; };
    // Unlike flag, any value other than "0" switches outside viewing on, including an empty one.
    v.outsideViewing = rs->text(0) != "0";
    v.announcement = rs->text(1);
    v.customerDownload = flag(2);
    v.logoLink = rs->text(3);
    v.title = rs->text(4);
    v.playRecords = flag(5);
    std::tie(v.startHour, v.startMinute) = hourMinute(rs->text(6));
    std::tie(v.endHour, v.endMinute) = hourMinute(rs->text(7));
    v.userOnDemand = flag(9);
    v.customTypes = flag(10);
    // A stored player of 2 selects item 0; any other value selects item 1.
    v.playerIndex = rs->integer(11) == 2 ? 0 : 1;
    v.lanDomain = flag(12);
    v.lanDomainUrl = rs->text(13);
    c.site = v;
  }
  // The custom types are the movtype rows 15 to 18; a missing row leaves that name unset, and its
  // box keeps its text.
  for (int i = 0; i < 4; ++i) {
    auto rs = db.query("select typename from movtype where movtype=?", {std::int64_t{15 + i}});
    if (rs && !rs->eof()) c.customTypeNames[static_cast<std::size_t>(i)] = rs->text(0);
  }
  if (auto rs = db.query("select * from movweb")) {
    // Each template's folder is the run directory's 网站目录 folder joined with the template's first
    // column.
    const std::string siteFolder = platform::pathText(platform::runDirectory()) + "\\网站目录\\";
    for (; !rs->eof(); rs->next()) c.templates.push_back({rs->text(0), siteFolder + rs->text(0), rs->text(1)});
  }
}

void loadSitePage(SettingsWindow& w, const SettingsWindowContents& contents) {
  const LoadedSettings& s = contents.settings;
  const LibraryContents& lib = contents.library;
  // Boxes that a failed read left empty would be stored over the site's settings.
  w.按钮4保存公告标题logo->setEnabled(lib.opened && lib.site.has_value());
  if (lib.opened) {
    if (lib.site) {
      const SiteSettingsView& v = *lib.site;
      setChecked(w.选择框3启用外网观看, v.outsideViewing);
      setText(w.编辑框1公告, v.announcement);
      setChecked(w.选择框3启用顾客下载影片, v.customerDownload);
      setText(w.编辑框3网站logo, v.logoLink);
      setText(w.编辑框2网站标题, v.title);
      setChecked(w.选择框3启用用户播放记录, v.playRecords);
      setComboIndex(w.组合框1, v.startHour);
      setComboIndex(w.组合框2, v.startMinute);
      setComboIndex(w.组合框3, v.endHour);
      setComboIndex(w.组合框4, v.endMinute);
      // The midnight-theatre switch comes from the config file, but it is set only when the site
      // row was read.
      setChecked(w.选择框3启用午夜剧场, s.midnightTheatre);
      setChecked(w.选择框3启用用户点播模式, v.userOnDemand);
      setChecked(w.选择框3启用自定义类型, v.customTypes);
      setComboIndex(w.组合框播放器, v.playerIndex);
      setChecked(w.选择框启用内网域名, v.lanDomain);
      setText(w.编辑框内网域名, v.lanDomainUrl);
    }
    for (std::size_t i = 0; i < 4; ++i)
      if (lib.customTypeNames[i]) setText(w.customTypeBoxes[i], *lib.customTypeNames[i]);
    for (const auto& row : lib.templates) appendRow(w.超级列表框1模板, row);
  }
}

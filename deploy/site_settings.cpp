/*
 * Reads the settings window's 网页播放 page into a SiteSettingsForm, stores it in the library database
 * and in Config.ini, then reports the result in a box. onSaveSiteSettingsClicked runs the steps in
 * order: siteSettingsFromControls builds the form, storeSiteSettings writes movtype and movset
 * through an open connection, and writeMidnightTheatreSettings writes the two midnight keys. The
 * midnight keys are written whether or not the database step succeeded.
 */
#include "deploy/site_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "platform/db/connection.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace deploy {

namespace {

using platform::q;
using platform::u;
// The checkbox state as the 0/1 integer that the movset flag columns hold.
std::int64_t flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

SiteSettingsForm siteSettingsFromControls(const SitePageControls& c) {
  SiteSettingsForm f;
  SiteSettings& s = f.site;
  s.movGG = u(c.编辑框1公告->text());
  s.webname = u(c.编辑框2网站标题->text());
  s.banquan = u(c.编辑框3网站logo->text());
  // Builds "h:mm" from the hour and minute combos: hour index 23 with minute index 30 gives
  // "23:30", and 6 with 0 gives "6:00".
  s.startwy = u(c.组合框1->currentText() + QLatin1Char(':') + c.组合框2->currentText());
  s.endwy = u(c.组合框3->currentText() + QLatin1Char(':') + c.组合框4->currentText());
  s.enbaledytype = flag(c.选择框3启用自定义类型);
  s.enbaleuser = flag(c.选择框3启用用户点播模式);
  s.movdown = flag(c.选择框3启用顾客下载影片);
  s.updateuserclick = flag(c.选择框3启用用户播放记录);
  s.enbalewai = flag(c.选择框3启用外网观看);
  s.enbalewy = flag(c.选择框3启用午夜剧场);
  // serverurl has no box of its own. It follows the midnight theatre flag as "yes" or "no".
  s.serverurl = s.enbalewy ? "yes" : "no";
  // Only the first player entry gives 2. Index 1 and index -1 (nothing chosen) both give 1.
  s.bfqid = c.组合框播放器->currentIndex() == 0 ? 2 : 1;
  s.landome = flag(c.选择框启用内网域名);
  // An unticked domain stores an empty address, even if the box still holds text.
  s.landomeurl = s.landome ? u(c.编辑框内网域名->text()) : std::string();
  // Box i supplies the name of movtype 15 + i.
  for (std::size_t i = 0; i < f.customTypeNames.size(); ++i) f.customTypeNames[i] = u(c.customTypeBoxes[i]->text());
  f.midnightTheatre = c.选择框3启用午夜剧场->isChecked();
  // The same four combo texts, joined by '-' instead of ':', for example "23-30-6-00".
  f.midnightWindow = u(QStringList{c.组合框1->currentText(), c.组合框2->currentText(), c.组合框3->currentText(),
                                   c.组合框4->currentText()}
                           .join(QLatin1Char('-')));
  return f;
}

bool storeSiteSettings(platform::db::Connection& db, const SiteSettingsForm& form) {
  // The result of each rename is ignored, so a missing movtype row does not fail the save. Only
  // the movset update decides it.
  for (std::size_t i = 0; i < form.customTypeNames.size(); ++i)
    db.exec("update movtype set typename=? where movtype=?",
            {form.customTypeNames[i], static_cast<std::int64_t>(15 + i)});
  const SiteSettings& s = form.site;
  // No movset row updated is no success: the site would not see the settings.
  return db.exec(
             "update movset set movGG=?,webname=?,banquan=?,startwy=?,endwy=?,enbaledytype=?,enbaleuser=?,"
             "movdown=?,updateuserclick=?,enbalewai=?,enbalewy=?,serverurl=?,bfqid=?,landome=?,landomeurl=?",
             {s.movGG, s.webname, s.banquan, s.startwy, s.endwy, s.enbaledytype, s.enbaleuser, s.movdown,
              s.updateuserclick, s.enbalewai, s.enbalewy, s.serverurl, s.bfqid, s.landome, s.landomeurl}) > 0;
}

void writeMidnightTheatreSettings(const SiteSettingsForm& form) {
  writeSettings({{std::string(keys::启用午夜剧场), std::string(switchText(form.midnightTheatre))},
                 {std::string(keys::午夜剧场时间控制), form.midnightWindow}});
}

void onSaveSiteSettingsClicked(const SitePageControls& c) {
  const SiteSettingsForm form = siteSettingsFromControls(c);
  bool stored = false;
  // A null or unopened connection leaves stored false. The connection is closed whenever one was
  // returned, open or not.
  if (auto db = openLibraryDatabase()) {
    if (db->isOpen()) stored = storeSiteSettings(*db, form);
    closeDatabase(db);
  }
  // Runs after the database step and regardless of its outcome, so the midnight keys can change
  // while the save is reported as failed.
  writeMidnightTheatreSettings(form);
  if (stored)
    platform::messageBoxes().information(q("恭喜"), q("保存成功"), c.window);
  else
    platform::messageBoxes().warning(q("遗憾"), q("保存失败"), c.window);
}

}  // namespace deploy

/*
 * Gathers what the settings window shows and writes back what "保存配置" stores, by delegating to each
 * page's parts. Loading runs in two stages: readSettingsWindowContents fills a plain
 * SettingsWindowContents from the config file, the library database and the backup folders, then
 * loadSettingsIntoWindow copies it into the controls. Saving also runs in stages:
 * savedSettingsFromControls collects the control values, refusedSavedSettings turns bad input into
 * message lines, and writeSavedSettings writes a single batch. The settings_pages setters block a
 * control's signals while setting it, so loading does not re-enter handlers that store values on
 * change.
 */
#include "shell/settings_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "intake/storage_drives.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

using platform::q;

namespace settings_pages {

void setChecked(QCheckBox* box, bool on) {
  // Without the blocker, loading would fire handlers such as the fill-only switches, which write
  // the config on every change.
  const QSignalBlocker block(box);
  box->setChecked(on);
}

void setText(QLineEdit* box, const std::string& text) {
  const QSignalBlocker block(box);
  box->setText(q(text));
}

void setComboText(QComboBox* box, const std::string& text) {
  const QSignalBlocker block(box);
  box->setEditText(q(text));
}

void setComboIndex(QComboBox* box, int index) {
  const QSignalBlocker block(box);
  // An index outside the items, such as -1 from a negative download count, clears the selection.
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

}  // namespace settings_pages

LoadedSettings readLoadedSettings() {
  LoadedSettings s;
  readBasicPage(s);
  readDownloadPage(s);
  readSitePage(s);
  return s;
}

LibraryContents readLibraryContents(platform::db::Connection& db) {
  LibraryContents c;
  // A closed connection yields contents with opened false, and the loaders then leave the library
  // tables empty.
  if (!db.isOpen()) return c;
  c.opened = true;
  readBasicPageLibrary(db, c);
  readSitePageLibrary(db, c);
  return c;
}

LibraryContents readLibraryContents() {
  auto db = openLibraryDatabase();
  // When the database cannot be opened the contents are default-built, so opened stays false.
  if (!db) return {};
  LibraryContents c = readLibraryContents(*db);
  closeDatabase(db);
  return c;
}

SettingsWindowContents readSettingsWindowContents() {
  SettingsWindowContents c;
  c.settings = readLoadedSettings();
  c.library = readLibraryContents();
  readBackupPage(c);
  return c;
}

void SettingsWindow::loadSettingsIntoWindow(const SettingsWindowContents& contents) {
  loadBasicPage(*this, contents);
  loadDownloadPage(*this, contents);
  loadSitePage(*this, contents);
  loadBackupPage(*this, contents);
}

SavedSettings SettingsWindow::savedSettingsFromControls() const {
  SavedSettings s;
  takeBasicPage(*this, s);
  takeDownloadPage(*this, s);
  return s;
}

std::vector<std::string> refusedSavedSettings(const SavedSettings& s) {
  std::vector<std::string> lines;
  // else-if gives at most one storage-drive line: an empty box is reported and never also checked
  // for letters.
  if (s.storageDrives.empty())
    lines.push_back("存储盘符：至少填写一个盘符");
  else if (!platform::isDriveLetterList(s.storageDrives))
    lines.push_back("存储盘符：只能填写盘符字母A-Z，每个盘符一次");
  if (!platform::isDigits(s.reserveSpace)) lines.push_back("保留空间：只能填写数字");
  // The server number is optional; only non-empty text must be digits.
  if (!s.serverId.empty() && !platform::isDigits(s.serverId)) lines.push_back("服务器号：只能填写数字");
  // Every field that GBK cannot hold is named in one combined message line.
  const std::vector<std::string> gbk = platform::fieldsGbkCannotHold({
      {"缓存位置", s.cacheFolder},     {"服务器名", s.serverName},     {"数据库名", s.databaseName},
      {"用户名", s.userName},          {"过滤片名关键字", s.keywords}, {"服务器号", s.serverId},
      {"自动加队列任务周期", s.queuePeriod},
  });
  if (!gbk.empty()) lines.push_back(platform::gbkRefusalText(gbk));
  return lines;
}

std::optional<SaveProblem> writeSavedSettings(const SavedSettings& s) {
  // One pass over Config.ini, in the order the keys were once written one by one.
  SettingsBatch batch;
  putBasicPage(s, batch);
  putDownloadPage(s, batch);
  putServerNumber(s, batch);
  std::string fileError;
  // A failed write yields a problem only when it came with an error text; the first field is true
  // here and false in the password case.
  if (!writeSettings(batch.entries, &fileError) && !fileError.empty())
    return SaveProblem{true, "无法写入" + platform::pathText(configFilePath()) + "（" + fileError + "）"};
  noteStorageDriveKinds();
  // A password that could not be sealed is reported only after the other keys were written, so
  // they are kept.
  if (batch.passwordProblem) return SaveProblem{false, *batch.passwordProblem};
  return std::nullopt;
}

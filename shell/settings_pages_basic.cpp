// Page 基本配置 of the settings window: its part of the loader and of "保存配置".
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "platform/core/network_adapters.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_pages.h"

using namespace settings_pages;

using platform::q;
using platform::u;

namespace {
constexpr std::string_view kNoPasswordText = "未设置密码";
}  // namespace

void readBasicPage(LoadedSettings& s) {
  // A stored count above 10 is written back as "10" and shown as 10; e.g. 15 becomes 10. A
  // negative count becomes -1, which setComboIndex shows as no selection.
  std::int64_t downloads = readNumber(keys::同时下载数);
  if (downloads > 10) {
    writeSetting(keys::同时下载数, "10");
    downloads = 10;
  }
  s.concurrentDownloads = downloads < 0 ? -1 : static_cast<int>(downloads);
  s.cacheFolder = readSetting(keys::临时下载目录);
  s.storageDrives = readSetting(keys::电影存储盘符);
  s.reserveSpace = readSetting(keys::每个存储磁盘保留的空间);
  s.autoStart = readSwitch(keys::开机自动运行);
  s.sqlServer = libraryKindSetting() == "SQL";
  s.serverName = readSetting(keys::服务器名);
  s.databaseName = readSetting(keys::数据库名);
  s.userName = readSetting(keys::用户名);
  s.password = readProtectedSetting(keys::密码);
  s.lanAddresses = platform::machineIpv4Addresses();
  s.serverId = readSetting(keys::服务器ID号);
}

void readBasicPageLibrary(platform::db::Connection& db, LibraryContents& c) {
  if (auto rs = db.query("select * from movPathSet")) {
    // Each virtual-directory row takes the first three columns of movPathSet.
    for (; !rs->eof(); rs->next()) c.virtualDirectories.push_back({rs->text(0), rs->text(1), rs->text(2)});
  }
  if (auto rs = db.query("select movserid,movserip,movwebport,movwaiip,movwaiwebport from movser")) {
    for (; !rs->eof(); rs->next())
      c.servers.push_back({rs->text(0), rs->text(1), rs->text(2), rs->text(3), rs->text(4), ""});
  }
  bool outside = false;
  // The switch comes from the first movset row; 1 puts "是" in every server row, and any other
  // value, a failed query or no rows puts "否".
  if (auto rs = db.query("select enbalewai from movset"); rs && !rs->eof()) outside = rs->integer(0) == 1;
  for (auto& row : c.servers) row[5] = outside ? "是" : "否";
}

void loadBasicPage(SettingsWindow& w, const SettingsWindowContents& contents) {
  const LoadedSettings& s = contents.settings;
  setComboIndex(w.组合框同时下载数, s.concurrentDownloads);
  setComboText(w.组合框缓存盘, s.cacheFolder);
  setText(w.编辑框电影存储盘符, s.storageDrives);
  setText(w.编辑框保留空间, s.reserveSpace);
  setChecked(w.选择框启用开机自动运行, s.autoStart);
  {
    // Both radio buttons are blocked so picking one fires no handler; the SQL connection fields
    // are enabled only when SQL is the stored library kind.
    const QSignalBlocker a(w.单选框1ACCESS), b(w.单选框2MSSQL);
    (s.sqlServer ? w.单选框2MSSQL : w.单选框1ACCESS)->setChecked(true);
    for (QWidget* f : {static_cast<QWidget*>(w.按钮测试连接SQL数据库并安装), static_cast<QWidget*>(w.编辑框1服务器名),
                       static_cast<QWidget*>(w.编辑框1数据库名), static_cast<QWidget*>(w.编辑框1用户名),
                       static_cast<QWidget*>(w.编辑框1密码)})
      f->setEnabled(s.sqlServer);
  }
  setText(w.编辑框1服务器名, s.serverName);
  setText(w.编辑框1数据库名, s.databaseName);
  setText(w.编辑框1用户名, s.userName);
  // No password stored: an empty box that says so, not the masked default.
  const bool noPassword = s.password == keys::密码.defaultValue;
  setText(w.编辑框1密码, noPassword ? std::string() : s.password);
  w.编辑框1密码->setPlaceholderText(noPassword ? q(kNoPasswordText) : QString());
  {
    const QSignalBlocker block(w.组合框内网ip);
    // The box is blocked while it is cleared and refilled; it then selects the first address, or
    // nothing when the machine has none.
    w.组合框内网ip->clear();
    for (const std::string& a : s.lanAddresses) w.组合框内网ip->addItem(q(a));
    w.组合框内网ip->setCurrentIndex(s.lanAddresses.empty() ? -1 : 0);
  }
  setComboText(w.组合框几号服务器, s.serverId);

  const LibraryContents& lib = contents.library;
  // The tables are filled only when the library database was opened.
  if (lib.opened) {
    for (const auto& row : lib.virtualDirectories) appendRow(w.超级列表框1虚拟目录, row);
    for (const auto& row : lib.servers) appendRow(w.超级列表框1服务器IP和端口, row);
  }
}

void takeBasicPage(const SettingsWindow& w, SavedSettings& s) {
  s.cacheFolder = u(w.组合框缓存盘->currentText());
  s.storageDrives = platform::removeBlanks(u(w.编辑框电影存储盘符->text()));
  s.reserveSpace = u(w.编辑框保留空间->text());
  // With neither button checked accOrSql stays unset, and putBasicPage then writes no ACC或SQL key.
  if (w.单选框1ACCESS->isChecked())
    s.accOrSql = "ACCESS";
  else if (w.单选框2MSSQL->isChecked())
    s.accOrSql = "SQL";
  s.serverName = u(w.编辑框1服务器名->text());
  s.databaseName = u(w.编辑框1数据库名->text());
  s.userName = u(w.编辑框1用户名->text());
  // Left untouched, a box without a password keeps the key's default.
  const QLineEdit* password = w.编辑框1密码;
  // Empty, not edited and showing the placeholder means the loader left it unset, so the default
  // is kept rather than an empty password. Typing and then erasing sets isModified, so an empty
  // password is saved in that case.
  const bool untouchedUnset = password->text().isEmpty() && !password->isModified() && !password->placeholderText().isEmpty();
  s.password = untouchedUnset ? std::string(keys::密码.defaultValue) : u(password->text());
  s.serverId = u(w.组合框几号服务器->currentText());
}

void putBasicPage(const SavedSettings& s, SettingsBatch& batch) {
  batch.put(keys::临时下载目录, s.cacheFolder);
  batch.put(keys::电影存储盘符, s.storageDrives);
  batch.put(keys::每个存储磁盘保留的空间, s.reserveSpace);
  if (s.accOrSql) batch.put(keys::ACC或SQL, *s.accOrSql);
  batch.put(keys::服务器名, s.serverName);
  batch.put(keys::数据库名, s.databaseName);
  batch.put(keys::用户名, s.userName);
  std::string why;
  // When sealing fails, the password key is left out of the batch and the reason kept; the other
  // keys are still written.
  batch.sealedPassword = protectedSettingText(s.password, &why);
  if (batch.sealedPassword)
    batch.put(keys::密码, *batch.sealedPassword);
  else
    batch.passwordProblem = why;
}

void putServerNumber(const SavedSettings& s, SettingsBatch& batch) { batch.put(keys::服务器ID号, s.serverId); }

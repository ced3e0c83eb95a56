/*
 * Backs the settings window's buttons for stream servers, virtual directories and page templates.
 * Each click handler reads its controls as typed and builds a row entry. It then runs the table
 * work inside withLibrary, which opens the library and closes it again. A handler changes its list
 * only after the matching insert, update or delete reports success, so a failed open leaves both
 * table and list untouched. Template adds get their folder from a replaceable function pointer
 * that falls back to a Qt directory dialog. The WAN lookup fetches a page over HTTP and cuts the
 * address out of it.
 */
#include "deploy/site_servers.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolTip>
#include <QTreeWidget>

#include <filesystem>
#include <system_error>

#include "deploy/site_deploy.h"
#include "deploy/site_settings.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/http/http.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/list_view.h"

namespace deploy {

namespace {

using platform::q;
using platform::u;

// A whole number, blanks around it allowed; none for anything else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  // Trimming first lets " 80 " pass. The 18-character cap keeps any accepted value below 10^18,
  // inside the int64 range, before toInt sees it.
  const std::string t = platform::trimBlanks(text);
  if (t.empty() || t.size() > 18) return std::nullopt;
  // A leading sign is skipped for the digit check. A lone "+" or "-" is refused on the next line
  // because no digits follow.
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return std::nullopt;
  // Reached only for an optional sign followed by digits, e.g. " 8080 " gives 8080 and "80a" never
  // gets here.
  return platform::toInt(t);
}

// Cell i goes into column i. The item belongs to the list from construction, so nothing else has
// to keep it.
void appendRow(QTreeWidget* list, const std::vector<std::string>& cells) {
  auto* item = new QTreeWidgetItem(list);
  for (std::size_t i = 0; i < cells.size(); ++i) item->setText(static_cast<int>(i), q(cells[i]));
}

// The first selected row in list order, or nullptr.
// Runs work on the library and closes it; false when it did not open.
template <class Work>
bool withLibrary(Work&& work) {
  // closeDatabase runs on both paths, the failed open included. The false result lets each handler
  // skip its list changes.
  auto db = openLibraryDatabase();
  if (!db || !db->isOpen()) {
    closeDatabase(db);
    return false;
  }
  work(*db);
  closeDatabase(db);
  return true;
}

// Used when no picker is installed. It shows a directories-only dialog run through
// messageBoxes().runModal and returns the first chosen path as UTF-8, or empty when the dialog is
// not accepted.
std::string dialogFolderPicker(QWidget* parent) {
  QFileDialog dialog(parent, q("选择一个模板"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setObjectName(QStringLiteral("选择一个模板"));
  platform::showFilesInChinese(dialog);
  if (platform::messageBoxes().runModal(dialog) != QDialog::Accepted) return {};
  const QStringList picked = dialog.selectedFiles();
  return picked.isEmpty() ? std::string() : u(picked.front());
}

// Null means dialogFolderPicker is used. setTemplateFolderPicker sets it, and passing nullptr
// brings the dialog back.
FolderPicker folderPicker = nullptr;

}  // namespace

bool insertStreamServer(platform::db::Connection& db, const StreamServerEntry& e) {
  // All three numeric texts are checked before the table is touched. A non-number, e.g. "80a" or
  // an empty port, returns false just like a refused insert.
  const auto number = wholeNumber(e.serverNumber);
  const auto lanPort = wholeNumber(e.lanWebPort);
  const auto wanPort = wholeNumber(e.wanWebPort);
  if (!number || !lanPort || !wanPort) return false;
  // Success is a positive affected-row count. movserport always gets TRANSFER_SERVER_PORT,
  // whatever the controls hold.
  return db.exec(
             "insert into movSer (movSerid,movserip,movwebport,movwaiip,movwaiwebport,movserport) "
             "values (?,?,?,?,?,?)",
             {*number, e.lanAddress, *lanPort, e.wanAddress, *wanPort, TRANSFER_SERVER_PORT}) > 0;
}

std::string outsideViewingText(platform::db::Connection& db) {
  // Only the first movset row is read. No row, or a value other than 1, gives "否".
  auto rs = db.query("select enbalewai from movset");
  return rs && !rs->eof() && rs->integer(0) == 1 ? "是" : "否";
}

// ">= 0" counts deleting from an already empty table as success, so the handler still clears its
// list.
bool deleteAllStreamServers(platform::db::Connection& db) { return db.exec("delete from movser") >= 0; }

// Example: driveText "D E" with serverNumber "2" becomes "DE", then {"D","D:\\Movie",2} and
// {"E","E:\\Movie",2}. The number is parsed once and shared by every entry; it is not checked the
// way server rows are.
std::vector<VirtualDirectoryEntry> virtualDirectoriesFor(std::string_view driveText, std::string_view serverNumber) {
  std::vector<VirtualDirectoryEntry> out;
  const QString drives = q(platform::removeBlanks(driveText));
  const std::int64_t number = platform::toInt(serverNumber);
  for (const QChar c : drives) {
    const std::string letter = u(QString(c));
    out.push_back({letter, letter + ":\\Movie", number});
  }
  return out;
}

bool insertVirtualDirectory(platform::db::Connection& db, const VirtualDirectoryEntry& e) {
  return db.exec("insert into movPathSet (pathpan,pathname,pathser) values (?,?,?)",
                 {e.drive, e.folder, e.serverNumber}) > 0;
}

// Refuses anything but one ASCII letter, so the path is always "<letter>:\Movie".
bool createMovieFolder(std::string_view drive) {
  if (drive.size() != 1) return false;
  const char letter = drive[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
  const auto folder = platform::nativePath(std::string(drive) + ":\\Movie");
  if (!folder) return false;
  std::error_code ec;
  // create_directory makes only the last level, so on a missing drive nothing is made. ec keeps
  // both calls from throwing. The result only asks whether the folder exists afterwards, so an
  // existing one counts as success.
  std::filesystem::create_directory(*folder, ec);  // the drive itself is never made
  return std::filesystem::is_directory(*folder, ec);
}

bool deleteAllVirtualDirectories(platform::db::Connection& db) { return db.exec("delete from movPathSet") >= 0; }

// Ends in a separator, so appending a modname gives the full path the template list shows.
std::string siteFolderText() { return platform::pathText(platform::runDirectory()) + "\\网站目录\\"; }

// Both forms of the site folder are removed: the backslash form, then the runPath form with "/".
// For example, "<run>/网站目录/mb1" gives "mb1", while "/srv/mb2" passes through unchanged.
std::string templateNameFor(std::string_view pickedFolder) {
  std::string name = platform::replaceAll(pickedFolder, siteFolderText(), "");
  return platform::replaceAll(name, platform::pathText(platform::runPath("网站目录")) + "/", "");
}

bool insertTemplate(platform::db::Connection& db, const WebTemplateEntry& e) {
  return db.exec("insert into movweb (modname,modvalue) values (?,?)", {e.modname, e.modvalue}) > 0;
}

bool setDefaultTemplate(platform::db::Connection& db, std::string_view modname) {
  // The reset must run first, so at most the named rows end up marked. If it fails, nothing is
  // marked. An update that matches no row still counts as success.
  if (db.exec("update movweb set modvalue=0") < 0) return false;
  return db.exec("update movweb set modvalue=1 where modname=?", {std::string(modname)}) >= 0;
}

bool deleteTemplate(platform::db::Connection& db, std::string_view modname) {
  return db.exec("delete from movweb where modname=?", {std::string(modname)}) >= 0;
}

// Columns 0 and 1 of "select *" are taken as modname and modvalue. The middle cell puts the site
// folder in front of every name, even an absolute one like "/srv/mb2".
std::vector<std::vector<std::string>> templateRows(platform::db::Connection& db) {
  std::vector<std::vector<std::string>> rows;
  const std::string folder = siteFolderText();
  if (auto rs = db.query("select * from movweb")) {
    for (; !rs->eof(); rs->next()) rows.push_back({rs->text(0), folder + rs->text(0), rs->text(1)});
  }
  return rows;
}

std::string wanAddressFromReply(std::string_view reply) {
  const QString text = q(platform::replaceAll(reply, "您的IP地址是：[", ""));
  const QString marker = QStringLiteral("><center>");
  const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
  if (at < 0) return {};
  const qsizetype start = at + marker.size();
  const qsizetype end = text.indexOf(QLatin1Char(']'), start);
  if (end < 0 || end - start > 15) return {};
  return u(text.mid(start, end - start));
}

std::string lookUpWanAddress(std::string_view url) {
  // The reply is read as GBK text, and the request waits at most 15 seconds.
  return wanAddressFromReply(
      platform::httpGetGbkText(url, platform::siteOnly(url), std::chrono::milliseconds(15000)));
}

std::string lanDomainHelpText() {
  return "启用域名说明\n"
         "1.若客户有自己的公网域名，请在路由器做好ip和端口映射。\n"
         "2.若客户没有注册公网域名，请管理员在每个客户机的hosts文件中加入ip和域名解析\n"
         "例如：192.168.1.100 www.myvod.com，客户机访问 http://www.myvod.com:8080\n"
         "使用80端口访问不需要加端口号，客户可以使用任何域名作为自己的域名。";
}

void setTemplateFolderPicker(FolderPicker picker) { folderPicker = picker; }

void onAddServerClicked(const SiteSetupControls& c) {
  // Texts are passed on as typed; insertStreamServer does all the checking.
  const StreamServerEntry e{u(c.组合框几号服务器->currentText()), u(c.组合框内网ip->currentText()),
                            u(c.编辑框内网端口->text()), u(c.编辑框外网ip地址->text()), u(c.编辑框外网端口->text())};
  bool stored = false;
  std::string outside;
  // A failed open returns here with no message box and no list change.
  if (!withLibrary([&](platform::db::Connection& db) {
        stored = insertStreamServer(db, e);
        // Read in the same open session, and only after a successful insert. It becomes the list's
        // sixth column.
        if (stored) outside = outsideViewingText(db);
      }))
    return;
  // Every false from insertStreamServer shows this hint, a non-number field as well as a repeated
  // number.
  if (!stored) {
    platform::messageBoxes().information(
        q(platform::kHintTitle),
        q("出现刚才的错误信息是由于您的服务器号重复了，若您不需要多台服务器支持请先删除再创建。"), c.window);
    return;
  }
  appendRow(c.超级列表框1服务器IP和端口,
            {e.serverNumber, e.lanAddress, e.lanWebPort, e.wanAddress, e.wanWebPort, outside});
}

void onDeleteServersClicked(const SiteSetupControls& c) {
  bool deleted = false;
  // The list is cleared only when the delete succeeded, so a failed open keeps the rows.
  withLibrary([&](platform::db::Connection& db) { deleted = deleteAllStreamServers(db); });
  if (deleted) c.超级列表框1服务器IP和端口->clear();
}

void onAddVirtualDirsClicked(const SiteSetupControls& c) {
  // The combo text is read twice: parsed into the entries' number, and kept as typed for the
  // list's third column.
  const auto entries = virtualDirectoriesFor(u(c.编辑框电影存储盘符->text()), u(c.组合框几号服务器->currentText()));
  const std::string serverText = u(c.组合框几号服务器->currentText());
  withLibrary([&](platform::db::Connection& db) {
    for (const VirtualDirectoryEntry& e : entries) {
      // A row that fails to insert gets neither a list row nor a folder. The folder result is
      // ignored, so a missing drive still keeps its row.
      if (!insertVirtualDirectory(db, e)) continue;
      appendRow(c.超级列表框1虚拟目录, {e.drive, e.folder, serverText});
      createMovieFolder(e.drive);
    }
  });
}

void onDeleteAllVirtualDirsClicked(const SiteSetupControls& c) {
  bool deleted = false;
  withLibrary([&](platform::db::Connection& db) { deleted = deleteAllVirtualDirectories(db); });
  if (deleted) c.超级列表框1虚拟目录->clear();
}

void onAddTemplateClicked(const SitePageControls& c) {
  // The "<= 3" check turns away an empty choice and bare roots such as "/" or "D:\\".
  const std::string picked = (folderPicker ? folderPicker : dialogFolderPicker)(c.window);
  if (picked.size() <= 3) return;
  // New templates start with modvalue 0, so adding one never changes the default.
  const WebTemplateEntry e{templateNameFor(picked), 0};
  bool stored = false;
  withLibrary([&](platform::db::Connection& db) { stored = insertTemplate(db, e); });
  // The list shows the path as picked. A later reload through templateRows shows site folder plus
  // modname instead.
  if (stored) appendRow(c.超级列表框1模板, {e.modname, picked, "0"});
}

void onSetDefaultTemplateClicked(const SitePageControls& c) {
  // The row is fetched before the open. With no selection the library is still opened and closed,
  // but nothing changes.
  QTreeWidgetItem* row = firstSelectedRow(c.超级列表框1模板);
  withLibrary([&](platform::db::Connection& db) {
    if (!row) return;
    if (!setDefaultTemplate(db, u(row->text(0)))) return;
    // The whole list is rebuilt from movweb, so every row's modvalue column shows the new default.
    c.超级列表框1模板->clear();
    for (const auto& cells : templateRows(db)) appendRow(c.超级列表框1模板, cells);
  });
}

void onDeleteTemplateClicked(const SitePageControls& c) {
  // Only the first selected row leaves the list, while the table delete removes every row with
  // that modname.
  QTreeWidgetItem* row = firstSelectedRow(c.超级列表框1模板);
  if (!row) return;
  bool deleted = false;
  withLibrary([&](platform::db::Connection& db) { deleted = deleteTemplate(db, u(row->text(0))); });
  // Deleting the QTreeWidgetItem also takes it out of the tree.
  if (deleted) delete row;
}

// Uses the default lookup URL inside the click. An empty result empties the box.
void onGetWanIpClicked(const SiteSetupControls& c) { c.编辑框外网ip地址->setText(q(lookUpWanAddress())); }

void onLanDomainBoxHovered(const SitePageControls& c) {
  QLineEdit* box = c.编辑框内网域名;
  // The balloon is anchored at the box's bottom-left corner, mapped to global coordinates.
  QToolTip::showText(box->mapToGlobal(QPoint(0, box->height())), q(lanDomainHelpText()), box);
}

}  // namespace deploy

#pragma once
// The site's servers (movSer), virtual directories (movPathSet) and page templates
// (movweb), edited from the settings window. Each handler opens the library, works,
// and closes it again; when the library does not open, nothing changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTreeWidget;
class QWidget;

namespace platform::db {
class Connection;
}

namespace deploy {

struct SiteSetupControls;  // deploy/site_deploy.h
struct SitePageControls;   // deploy/site_settings.h

// The transfer server's port, stored with every server row.
inline constexpr std::int64_t TRANSFER_SERVER_PORT = 8045;

// A movSer row as the controls give it (texts as typed).
struct StreamServerEntry {
  std::string serverNumber;  // 组合框几号服务器
  std::string lanAddress;    // 组合框内网ip
  std::string lanWebPort;    // 编辑框内网端口
  std::string wanAddress;    // 编辑框外网ip地址
  std::string wanWebPort;    // 编辑框外网端口
};

// A movPathSet row: drive letter, folder "X:\Movie", server number.
struct VirtualDirectoryEntry {
  std::string drive;
  std::string folder;
  std::int64_t serverNumber = 0;
};

// A movweb row.
struct WebTemplateEntry {
  std::string modname;
  std::int64_t modvalue = 0;
};

// Inserts the row; false when it does not go in (server number already present, or
// a number or port that is not a whole number).
bool insertStreamServer(platform::db::Connection& db, const StreamServerEntry& e);
// "是" when movset.enbalewai of the first row is 1, else "否".
std::string outsideViewingText(platform::db::Connection& db);
bool deleteAllStreamServers(platform::db::Connection& db);

// One entry per character of the drive text with its blanks removed.
std::vector<VirtualDirectoryEntry> virtualDirectoriesFor(std::string_view driveText, std::string_view serverNumber);
bool insertVirtualDirectory(platform::db::Connection& db, const VirtualDirectoryEntry& e);
// Makes the folder X:\Movie on its drive; an existing one is left, a missing drive is not made.
bool createMovieFolder(std::string_view drive);
bool deleteAllVirtualDirectories(platform::db::Connection& db);

// The run directory's site folder as the lists show it: <run dir>\网站目录\.
std::string siteFolderText();
// The modname of a picked folder: every occurrence of the site folder (in its shown
// form and as a native path) removed, letter case counting.
std::string templateNameFor(std::string_view pickedFolder);
bool insertTemplate(platform::db::Connection& db, const WebTemplateEntry& e);
// Clears every default, then marks the rows of that name.
bool setDefaultTemplate(platform::db::Connection& db, std::string_view modname);
bool deleteTemplate(platform::db::Connection& db, std::string_view modname);
// The list rows of movweb: modname, site folder + modname, modvalue.
std::vector<std::vector<std::string>> templateRows(platform::db::Connection& db);

// The public address in a lookup page: the text after "><center>" (letter case
// ignored) up to the next "]", with "您的IP地址是：[" removed first. Empty when a
// marker is missing or the text is longer than an address (15 characters).
std::string wanAddressFromReply(std::string_view reply);
// The lookup page's address.
inline constexpr std::string_view kWanAddressLookupUrl = "http://www.ip138.com/ip2city.asp";
std::string lookUpWanAddress(std::string_view url = kWanAddressLookupUrl);

// The five lines of the balloon over 编辑框内网域名.
std::string lanDomainHelpText();

// Folder picking for 添加新模板, replaceable by tests; empty when nothing was picked.
using FolderPicker = std::string (*)(QWidget* parent);
void setTemplateFolderPicker(FolderPicker picker);  // nullptr restores the dialog

// The click handlers.
void onAddServerClicked(const SiteSetupControls& c);
void onDeleteServersClicked(const SiteSetupControls& c);
void onAddVirtualDirsClicked(const SiteSetupControls& c);
void onDeleteAllVirtualDirsClicked(const SiteSetupControls& c);
void onAddTemplateClicked(const SitePageControls& c);
void onSetDefaultTemplateClicked(const SitePageControls& c);
void onDeleteTemplateClicked(const SitePageControls& c);
void onGetWanIpClicked(const SiteSetupControls& c);
void onLanDomainBoxHovered(const SitePageControls& c);

}  // namespace deploy

#pragma once
// Stand-alone hosting: the site-hosting service vodwebhost serves the site, vodstream
// serves the movie files and starts with every logon.
#include <filesystem>
#include <string>
#include <string_view>

#include "deploy/site_deploy.h"

namespace deploy {

inline constexpr std::string_view kSiteHostPort = "8088";

// The machine side of the set-up; tests put a recorder in its place.
class SiteHost {
 public:
  virtual ~SiteHost() = default;
  virtual void endProcess(std::string_view name) = 0;  // every process of ours with that name
  // The logon start of `program` under `name`.
  virtual bool setAutostart(std::string_view name, const std::filesystem::path& program) = 0;
  virtual bool startProgram(const std::filesystem::path& program) = 0;
  virtual bool openAddress(std::string_view address) = 0;  // the default browser
};

// Processes through the process layer, the logon start as an XDG autostart entry,
// addresses through xdg-open.
class SystemSiteHost : public SiteHost {
 public:
  void endProcess(std::string_view name) override;
  bool setAutostart(std::string_view name, const std::filesystem::path& program) override;
  bool startProgram(const std::filesystem::path& program) override;
  bool openAddress(std::string_view address) override;
};

SiteHost& siteHost();
void setSiteHost(SiteHost* host);  // nullptr restores the system one

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::filesystem::path autostartFolder();
// The entry's text; empty when the path cannot stand in one (a line break).
std::string autostartEntryText(std::string_view name, const std::filesystem::path& program);

std::filesystem::path siteHostProgram();  // <run dir>/vodwebhost
std::filesystem::path streamProgram();    // <run dir>/vodstream
inline constexpr std::string_view kStreamProcessName = "vodstream";

// What the set-up reads from the settings window.
struct StandaloneInputs {
  std::string driveText;  // 编辑框电影存储盘符
  std::string lanAddress; // 组合框内网ip
  SqlLoginBoxes login;
};

inline constexpr std::string_view kStandaloneDone = "网站开通完毕";
inline constexpr std::string_view kStandaloneIncomplete = "网站开通没有完成，下列步骤没有执行或失败：";
inline constexpr std::string_view kSiteHostMissing =
    "运行目录里没有网站服务程序 vodwebhost，网站服务没有安装，vodstream、db.asp 和网站模式也都没有设置";
inline constexpr std::string_view kStandaloneStopped = "停止并删除服务成功";
inline constexpr std::string_view kStandaloneStopFailed = "停止并删除服务失败，系统没有这项服务";

void createStandaloneSite(const StandaloneInputs& in, QWidget* parent = nullptr);
void stopStandaloneSite(QWidget* parent = nullptr);

StandaloneInputs standaloneInputs(const SiteSetupControls& c);
void onCreateNetboxSiteClicked(const SiteSetupControls& c);
void onStopNetboxSiteClicked(const SiteSetupControls& c);

}  // namespace deploy

#pragma once
// "WIN7/WIN2008配置IIS7.0": the IIS 7 set-up in four guided steps, opened modally
// from the settings window, whose boxes it reads at each step.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "deploy/site_deploy.h"

class QLabel;
class QPushButton;

namespace deploy {

struct Iis7Inputs {
  std::string lanPortBox;  // 编辑框内网端口
  std::string driveText;   // 编辑框电影存储盘符
  SqlLoginBoxes login;
};

// "C:\Windows\system32\", the system folder the commands name.
std::string windowsSystemFolderText();
// The features of the IIS 7 installation, in order.
const std::vector<std::string>& iis7Features();
std::string iis7InstallCommandText();
// The site and virtual directory commands of step 3, in order, each with the step it
// belongs to; a removal may fail (no such site).
struct Iis7SiteCommand {
  std::string step;
  std::string text;
  bool removal = false;
};
std::vector<Iis7SiteCommand> iis7SiteCommands(const Iis7Inputs& in);

inline constexpr std::string_view kIis7SiteDone = "网站添加和设置完毕";
inline constexpr std::string_view kIis7SiteIncomplete = "网站添加和设置没有完成，下列步骤没有执行或失败：";

class Iis7Window : public QDialog {
 public:
  explicit Iis7Window(std::function<Iis7Inputs()> inputs, QWidget* parent = nullptr);

  QLabel* 标签顺序提示 = nullptr;
  QPushButton* 按钮关闭dep保护 = nullptr;
  QPushButton* 按钮安装IIS7 = nullptr;
  QPushButton* 按钮配置网站和虚拟目录 = nullptr;
  QPushButton* 按钮修改win7控制权限 = nullptr;

  void onIis7WindowCreated();
  void onDisableDepClicked();
  void onInstallIis7Clicked();
  void onConfigureIis7SiteClicked();
  void onGrantEveryoneClicked();

 private:
  std::function<Iis7Inputs()> inputs_;
};

Iis7Inputs iis7Inputs(const SiteSetupControls& c);
void onOpenIis7WindowClicked(const SiteSetupControls& c);

}  // namespace deploy

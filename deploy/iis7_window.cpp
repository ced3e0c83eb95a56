/*
 * Builds the command lines behind a four-step IIS 7 set-up dialog and wires the dialog's buttons
 * to them. The free functions only produce text: the pkgmgr feature list and the Appcmd site
 * commands, with one virtual directory per drive. The dialog runs that text through
 * platform::runCommand and reports through platform::messageBoxes. Inputs come from a callback
 * that is called again at construction and at each step, so edits made in the settings window
 * between clicks are seen. Opening the dialog already creates a Movie folder on each listed drive,
 * before any button is pressed.
 */
#include "deploy/iis7_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "platform/process/commands.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace deploy {
namespace {

using platform::q;

// Wraps the text with windowsCommand before running it. Step 3 at onConfigureIis7SiteClicked does
// the same inline, because it must keep each result apart.
platform::CommandResult run(std::string text) { return platform::runCommand(platform::windowsCommand(std::move(text))); }

// Why a Windows tool's step failed: the tool is not here, or it ended with a code.
std::string toolFailure(const platform::CommandResult& r, std::string_view tool, std::string_view rightsHint) {
  if (!r.started) return "：本系统上没有Windows的" + std::string(tool) + "工具，这一步在这里无法执行";
  return "（退出码 " + std::to_string(r.exitCode) + "），" + std::string(rightsHint);
}

}  // namespace

std::string windowsSystemFolderText() { return "C:\\Windows\\system32\\"; }

// Built once on first call and returned by reference. There are 45 names. Their order is the order
// joined into the /iu: argument, which the tests check from first to last.
const std::vector<std::string>& iis7Features() {
  static const std::vector<std::string> features = {
      "IIS-WebServerRole", "IIS-WebServer", "IIS-CommonHttpFeatures", "IIS-StaticContent", "IIS-DefaultDocument",
      "IIS-DirectoryBrowsing", "IIS-HttpErrors", "IIS-HttpRedirect", "IIS-ApplicationDevelopment", "IIS-ASPNET",
      "IIS-NetFxExtensibility", "IIS-ASP", "IIS-ISAPIExtensions", "IIS-ISAPIFilter", "IIS-ServerSideIncludes",
      "IIS-HealthAndDiagnostics", "IIS-HttpLogging", "IIS-LoggingLibraries", "IIS-RequestMonitor", "IIS-HttpTracing",
      "IIS-CustomLogging", "IIS-ODBCLogging", "IIS-Security", "IIS-BasicAuthentication", "IIS-WindowsAuthentication",
      "IIS-DigestAuthentication", "IIS-ClientCertificateMappingAuthentication",
      "IIS-IISCertificateMappingAuthentication", "IIS-URLAuthorization", "IIS-RequestFiltering", "IIS-IPSecurity",
      "IIS-Performance", "IIS-WebServerManagementTools", "IIS-ManagementConsole", "IIS-ManagementScriptingTools",
      "IIS-ManagementService", "IIS-IIS6ManagementCompatibility", "IIS-Metabase", "IIS-WMICompatibility",
      "IIS-LegacyScripts", "IIS-LegacySnapIn", "WAS-WindowsActivationService", "WAS-ProcessModel",
      "WAS-NetFxEnvironment", "WAS-ConfigurationAPI"};
  return features;
}

// "start /w" makes cmd wait for pkgmgr to end, so the result reflects the installation itself.
std::string iis7InstallCommandText() { return "cmd /c start /w pkgmgr /iu:" + platform::join(iis7Features(), ";"); }

std::vector<Iis7SiteCommand> iis7SiteCommands(const Iis7Inputs& in) {
  // Shared prefix ending in a space. Each command appends its Appcmd verb and arguments to it.
  const std::string p = "cmd /c " + windowsSystemFolderText() + "inetsrv\\Appcmd ";
  // The two deletions are flagged as removals because there may be no such site. Per the tests, a
  // removal that ran but failed is left out of the final box, while one that never started is
  // listed.
  std::vector<Iis7SiteCommand> commands = {
      {"删除站点 Default Web Site", p + "delete site \"Default Web Site\"", true},
      {"删除站点 jyr", p + "delete site jyr", true},
      {"添加站点 jyr",
       p + "add site /name:jyr /bindings:http://*:" + in.lanPortBox + " /physicalpath:" + runDirectoryText() +
           "\\网站目录"},
      {"设置应用程序池", p + "set site /site.name:jyr /[path='/'].applicationPool:\"Classic .NET AppPool\""},
      {"允许父路径", p + "set config /section:asp /enableParentPaths:True"},
      {"添加默认文档 index.asp", p + "set config /section:defaultDocument /+files.[value='index.asp']"},
      {"添加MIME类型 .*",
       p + "set config /section:staticContent  /+\"[fileExtension='.*',mimeType='application/octet-stream']\""},
  };
  // One vdir per letter from driveLetterList. For example, "D E F" adds /path:/D with D:\Movie,
  // then E, then F, in that order.
  for (const auto& x : driveLetterList(in.driveText)) {
    commands.push_back({"虚拟目录 " + x, p + "add vdir /app.name:jyr/ /path:/" + x + " /physicalPath:" + x + ":\\Movie"});
  }
  return commands;
}

Iis7Window::Iis7Window(std::function<Iis7Inputs()> inputs, QWidget* parent)
    : QDialog(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("Iis7Window"));
  setWindowTitle(q("WIN7/WIN2008配置IIS7.0"));
  auto* layout = new QVBoxLayout(this);
  标签顺序提示 = new QLabel(q("从上到下的顺序依次配置（请以管理员身份运行本软件）"), this);
  标签顺序提示->setObjectName(q("标签顺序提示"));
  layout->addWidget(标签顺序提示);
  // Builds a titled box holding a wrapped label and a button. It names the box and the button so
  // they can be found by object name, and returns the button for the signal connection.
  auto group = [&](const char* title, const char* text, const char* name, const char* caption) {
    auto* box = new QGroupBox(q(title), this);
    box->setObjectName(q(title));
    auto* v = new QVBoxLayout(box);
    auto* label = new QLabel(q(text), box);
    label->setWordWrap(true);
    v->addWidget(label);
    auto* button = new QPushButton(q(caption), box);
    button->setObjectName(q(name));
    v->addWidget(button);
    layout->addWidget(box);
    return button;
  };
  按钮关闭dep保护 = group("第一步", "关闭DEP数据保护（若以前已经关闭DEP过则跳过此步骤）", "按钮关闭dep保护", "开始执行关闭");
  按钮安装IIS7 = group("第二步", "安装WEB服务器IIS7.0（若您已经配置好了IIS7.0则跳过此步骤）", "按钮安装IIS7",
                     "安装WEB服务器IIS7.0");
  按钮配置网站和虚拟目录 = group("第三步", "配置网站和虚拟目录，并设置参数", "按钮配置网站和虚拟目录",
                              "开始配置网站和虚拟目录");
  按钮修改win7控制权限 = group("第四步",
                            "添加Everyone控制权限，请输入Y，按回车，多个磁盘可能输入多次，若以前设置过一次权限，"
                            "请不用再次设置，直接跳过此步骤。",
                            "按钮修改win7控制权限", "添加权限");
  connect(按钮关闭dep保护, &QPushButton::clicked, this, [this] { onDisableDepClicked(); });
  connect(按钮安装IIS7, &QPushButton::clicked, this, [this] { onInstallIis7Clicked(); });
  connect(按钮配置网站和虚拟目录, &QPushButton::clicked, this, [this] { onConfigureIis7SiteClicked(); });
  connect(按钮修改win7控制权限, &QPushButton::clicked, this, [this] { onGrantEveryoneClicked(); });
  // Called last, so the Movie folders exist once the dialog is built. It runs no command.
  onIis7WindowCreated();
}

void Iis7Window::onIis7WindowCreated() {
  for (const auto& x : driveLetterList(inputs_().driveText)) makeMovieFolder(x);
}

void Iis7Window::onDisableDepClicked() {
  const platform::CommandResult r = run("cmd /c bcdedit /set nx alwaysoff");
  if (r.succeeded()) {
    // The caption changes only on success. After a failure the button still reads "开始执行关闭" and can
    // be tried again.
    按钮关闭dep保护->setText(q("安装完毕，请重启服务器"));
    platform::messageBoxes().information(q(platform::kDoneTitle), q("成功关闭DEP保护，现在请重启您的服务器后执行第二步"), this);
  } else {
    platform::messageBoxes().warning(q(kHintTitle),
                                     q("关闭DEP保护失败" + toolFailure(r, "bcdedit", "您可能没有以管理员身份运行本软件")),
                                     this);
  }
}

void Iis7Window::onInstallIis7Clicked() {
  // The repaint makes the new caption draw at once. The run below blocks until pkgmgr ends, and no
  // paint event is processed in the meantime.
  按钮安装IIS7->setText(q("正在安装中(可能需要几分钟时间)，请稍等..."));
  按钮安装IIS7->repaint();
  const platform::CommandResult r = run(iis7InstallCommandText());
  if (r.succeeded()) {
    按钮安装IIS7->setText(q("WEB服务器安装完毕"));
    platform::messageBoxes().information(q("恭喜"), q("安装WEB服务器IIS7成功"), this);
  } else {
    // Puts the original caption back so the step can be retried.
    按钮安装IIS7->setText(q("安装WEB服务器IIS7.0"));
    platform::messageBoxes().information(
        q("遗憾"), q("安装WEB服务器IIS7失败" + toolFailure(r, "pkgmgr", "可能没有使用管理员身份运行本软件")), this);
  }
}

void Iis7Window::onConfigureIis7SiteClicked() {
  // Read once, so every command and the db.asp file use the same snapshot of the boxes.
  const Iis7Inputs in = inputs_();
  SetupSteps steps;
  for (const auto& c : iis7SiteCommands(in)) {
    // Each result is recorded under its step name. The loop keeps going after a failure, so later
    // steps still run and are reported.
    steps.command(c.step, platform::runCommand(platform::windowsCommand(c.text)), c.removal);
  }
  // Records the value 2 through setSiteKind. The tests read it back as movmod in movset.
  steps.check("记录网站模式", setSiteKind(2));
  steps.check("写入db.asp", writeSiteConnectionFile(in.login));
  // Shows the done text only if every recorded step succeeded. Otherwise it shows the incomplete
  // text followed by the steps that did not run or failed.
  steps.showResult(this, platform::kDoneTitle, kIis7SiteDone, kHintTitle, kIis7SiteIncomplete);
}

void Iis7Window::onGrantEveryoneClicked() {
  grantEveryoneFullControl();
  // The box is shown after grantEveryoneFullControl returns, whatever that call did.
  platform::messageBoxes().information(q(kHintTitle), q(kEveryoneNotRunHere), this);
}

Iis7Inputs iis7Inputs(const SiteSetupControls& c) {
  // Field order follows Iis7Inputs: port, drive text, login.
  return {c.编辑框内网端口->text().toStdString(), c.编辑框电影存储盘符->text().toStdString(), loginBoxes(c.login)};
}

void onOpenIis7WindowClicked(const SiteSetupControls& c) {
  // The callback holds c by reference. The dialog lives on the stack only for the runModal call,
  // so that reference outlives every use.
  Iis7Window window([&c] { return iis7Inputs(c); }, c.window);
  platform::messageBoxes().runModal(window);
}

}  // namespace deploy

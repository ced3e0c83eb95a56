/*
 * Sets up and stops the stand-alone site. Set-up creates a Movie folder on each drive, reinstalls
 * the vodwebhost service through two commands, restarts vodstream with a logon start, writes
 * db.asp and the site kind, and shows one result box. The browser opens only if every step
 * succeeded. Machine actions go through the SiteHost that siteHost() returns: the one stored by
 * setSiteHost, or else a shared SystemSiteHost.
 */
#include "deploy/standalone.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "platform/core/paths.h"
#include "platform/process/commands.h"
#include "platform/process/process.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace deploy {
namespace fs = std::filesystem;

namespace {

using platform::q;

// Null means the system host is used. It is atomic so a replacement and a read from another thread
// do not race.
std::atomic<SiteHost*> currentHost{nullptr};

SystemSiteHost& systemHost() {
  static SystemSiteHost host;
  return host;
}

// A Command with two forms: a cmd.exe text line and an argv of the run directory's vodwebhost plus
// the argument. The tests compare both forms.
platform::Command siteHostCommand(std::string_view argument) {
  return platform::linuxCommand("cmd.exe /c " + runDirectoryText() + "\\vodwebhost.exe " + std::string(argument),
                                {platform::pathText(siteHostProgram()), std::string(argument)});
}

// One argument of an Exec line, quoted, in a desktop file's string form.
std::string execArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

}  // namespace

void SystemSiteHost::endProcess(std::string_view name) { platform::killProcessesByName(name); }

fs::path autostartFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used. An empty or relative value falls back to HOME.
  if (xdg && *xdg == '/') return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  // Without HOME, this yields the relative path .config/autostart.
  return fs::path(home ? home : "") / ".config" / "autostart";
}

std::string autostartEntryText(std::string_view name, const fs::path& program) {
  const std::string path = platform::pathText(program);
  // A CR or LF would end the Name or Exec line early, so such input yields no entry.
  if (path.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n") != std::string_view::npos) {
    return {};
  }
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + execArgument(path) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

bool SystemSiteHost::setAutostart(std::string_view name, const fs::path& program) {
  const std::string text = autostartEntryText(name, program);
  // Rejects the input before anything on disk changes.
  if (text.empty() || !platform::isSafeName(name)) return false;
  std::error_code ec;
  const fs::path folder = autostartFolder();
  // A directory creation error is ignored here. replaceFile's result decides success.
  fs::create_directories(folder, ec);
  return platform::replaceFile(folder / (std::string(name) + ".desktop"), text);
}

bool SystemSiteHost::startProgram(const fs::path& program) {
  platform::SpawnOptions options;
  // The program runs from its own folder.
  options.workingFolder = program.parent_path();
  // A positive return from spawnProcess counts as started.
  return platform::spawnProcess(program, options) > 0;
}

bool SystemSiteHost::openAddress(std::string_view address) {
  // Success means the command started, not that a browser showed the page.
  return platform::runCommand(platform::linuxCommand(std::string(address), {"xdg-open", std::string(address)}, false)).started;
}

SiteHost& siteHost() {
  SiteHost* h = currentHost.load();
  return h ? *h : systemHost();
}

void setSiteHost(SiteHost* host) { currentHost.store(host); }

fs::path siteHostProgram() { return platform::runPath("vodwebhost"); }
fs::path streamProgram() { return platform::runPath("vodstream"); }

void createStandaloneSite(const StandaloneInputs& in, QWidget* parent) {
  SetupSteps steps;
  // One step per drive letter from the drive text, for example "D E" gives D:\Movie and E:\Movie.
  for (const auto& x : driveLetterList(in.driveText)) steps.check("创建文件夹 " + x + ":\\Movie", makeMovieFolder(x));
  std::error_code ec;
  // A filesystem error counts as a missing program.
  if (!fs::is_regular_file(siteHostProgram(), ec)) {
    std::clog << "stand-alone site: no vodwebhost in the run directory\n";
    // Nothing after the folders can be done; the box says what is missing and where.
    std::string text(kStandaloneIncomplete);
    for (const auto& problem : steps.problems()) text += "\n" + problem;
    text += "\n" + std::string(kSiteHostMissing) + "（" + platform::pathText(siteHostProgram()) + "）";
    platform::messageBoxes().warning(q(platform::kHintTitle), q(text), parent);
    return;
  }
  // With no service installed there is nothing to remove: only a removal that did not
  // start counts.
  steps.command("删除旧的网站服务", platform::runCommand(siteHostCommand("-remove")), true);
  steps.command("安装网站服务", platform::runCommand(siteHostCommand("-install")));
  SiteHost& host = siteHost();
  // Ending vodstream first makes a repeated set-up restart it rather than start a second one.
  host.endProcess(kStreamProcessName);
  steps.check("vodstream开机启动", host.setAutostart(kStreamProcessName, streamProgram()));
  steps.check("启动vodstream", host.startProgram(streamProgram()));
  steps.check("写入db.asp", writeSiteConnectionFile(in.login));
  steps.check("记录网站模式", setSiteKind(1));
  // Not a step: its outcome never appears in the result box.
  grantEveryoneFullControl();
  if (!steps.showResult(parent, platform::kDoneTitle, kStandaloneDone, platform::kHintTitle, kStandaloneIncomplete)) return;  // no site to show
  host.openAddress("http://" + in.lanAddress + ":" + std::string(kSiteHostPort));
}

void stopStandaloneSite(QWidget* parent) {
  siteHost().endProcess(kStreamProcessName);
  // The box reports whether the removal command started, not its exit code.
  const bool started = platform::runCommand(siteHostCommand("-remove")).started;
  platform::messageBoxes().information(q(started ? platform::kDoneTitle : platform::kHintTitle), q(started ? kStandaloneStopped : kStandaloneStopFailed),
                                       parent);
}

StandaloneInputs standaloneInputs(const SiteSetupControls& c) {
  // toStdString gives UTF-8 text.
  return {c.编辑框电影存储盘符->text().toStdString(), c.组合框内网ip->currentText().toStdString(), loginBoxes(c.login)};
}

void onCreateNetboxSiteClicked(const SiteSetupControls& c) { createStandaloneSite(standaloneInputs(c), c.window); }
void onStopNetboxSiteClicked(const SiteSetupControls& c) { stopStandaloneSite(c.window); }

}  // namespace deploy

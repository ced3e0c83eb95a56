/*
 * Sets up the site on IIS and keeps its database connection file. createIis6Site deletes sites on
 * the LAN port, builds site w3svc/1 rooted at the run directory's 网站目录 with one virtual directory
 * per movie drive, restarts IIS, writes db.asp and records the site kind in the library database.
 * Each command and check is recorded under a step name in SetupSteps, which keeps the first
 * problem per step and picks the success or failure message. IisSiteManager drives iisweb through
 * a batch file C:\cmd.bat whose output is redirected into C:\iis.ini and read back; both paths are
 * mapped by platform::nativePath.
 */
#include "deploy/site_deploy.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/commands.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace deploy {
namespace fs = std::filesystem;

namespace {

using platform::q;

// Runs a Windows command line through the platform's translation and returns whether it started
// and its exit code.
platform::CommandResult run(std::string text) { return platform::runCommand(platform::windowsCommand(std::move(text))); }

// nullopt when the Windows path has no native counterpart; callers then skip that file.
std::optional<fs::path> workFile(std::string_view windowsPath) { return platform::nativePath(windowsPath); }

std::string readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text of the given column in the first top-level row. It is empty when the list is null or has no
// rows, so a missing row reads as empty input.
std::string cell(const QTreeWidget* list, int column) {
  if (!list || list->topLevelItemCount() == 0) return {};
  return list->topLevelItem(0)->text(column).toStdString();
}

}  // namespace

std::string runDirectoryText() { return platform::pathText(platform::runDirectory()); }

// Blanks are removed, then the text is cut into UTF-8 characters by their lead byte, each taken as
// one drive letter: "D E" gives {"D","E"}. A stray continuation byte or an invalid lead byte is
// taken alone, and substr clamps a sequence cut off at the end.
std::vector<std::string> driveLetterList(std::string_view driveText) {
  std::string text = platform::removeBlanks(driveText);
  std::vector<std::string> letters;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    letters.push_back(text.substr(i, n));
    i += n;
  }
  return letters;
}

// Creation errors are ignored, and the result depends only on whether the folder exists
// afterwards, so an existing X:\Movie counts as made. An unmappable drive path returns false.
bool makeMovieFolder(std::string_view letter) {
  auto folder = platform::nativePath(std::string(letter) + ":\\Movie");
  if (!folder) return false;
  std::error_code ec;
  fs::create_directory(*folder, ec);
  return fs::is_directory(*folder, ec);
}

// A value holding ;, { or } is enclosed in braces with each } doubled, as ODBC connection strings
// require: a;b}c becomes {a;b}}c}. Other values pass unchanged.
std::string odbcConnectionValue(std::string_view value) {
  if (value.find_first_of(";{}") == std::string_view::npos) return std::string(value);
  return "{" + platform::replaceAll(value, "}", "}}") + "}";
}

// Any kind other than exactly ACCESS yields the SQL Server string with database jyr. The Access
// form points at film\movie.dat under the run directory and takes nothing from boxes.
std::string siteConnectionValue(std::string_view accOrSql, const SqlLoginBoxes& boxes) {
  if (accOrSql == "ACCESS") {
    return "Provider=Microsoft.jet.oledb.4.0;Jet Oledb:Database Password=;DATA source=" + runDirectoryText() +
           "\\film\\movie.dat";
  }
  return "Driver={sql server};server=" + odbcConnectionValue(boxes.server) + ";uid=" + odbcConnectionValue(boxes.user) +
         ";pwd=" + odbcConnectionValue(boxes.password) + ";database=jyr";
}

std::string vbStringLiteral(std::string_view value) {
  // A double quote is doubled. "%>" would end the script block even inside a literal, and a
  // line break the statement: both are joined on with "&" instead.
  std::string text = platform::replaceAll(value, "\"", "\"\"");
  text = platform::replaceAll(text, "%>", "%\" & \">");
  text = platform::replaceAll(text, "\r", "\" & vbCr & \"");
  text = platform::replaceAll(text, "\n", "\" & vbLf & \"");
  return "\"" + text + "\"";
}

std::string siteConnectionFileText(std::string_view accOrSql, const SqlLoginBoxes& boxes) {
  // Lines end in CRLF, and the whole connection string becomes one assignment to connstr inside
  // one script block.
  return "<% dim connstr\r\nconnstr=" + vbStringLiteral(siteConnectionValue(accOrSql, boxes)) + "\r\n%>\r\n";
}

// Writes only into an existing site folder. The text is converted to GBK and written with the
// group mode, and each failure is logged and returns false.
bool writeSiteConnectionFile(const SqlLoginBoxes& boxes) {
  const fs::path folder = platform::runPath("网站目录");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::clog << "db.asp not written: no site folder\n";
    return false;
  }
  const std::string text = siteConnectionFileText(libraryKindSetting(), boxes);
  if (!platform::writeFileDurably(folder / "db.asp", platform::utf8ToGbk(text), platform::NewFileMode::Group)) {
    std::clog << "db.asp not written\n";
    return false;
  }
  return true;
}

// symlink_status makes a link named db.asp count as absent instead of being followed. The bytes
// come back raw, in the form restoreSiteConnectionFile writes back.
std::optional<std::string> readSiteConnectionFile() {
  const fs::path file = platform::runPath("网站目录", "db.asp");
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  return readWhole(file);
}

// Writes saved bytes back unchanged, or removes the file when there were none. Removing a file
// that is already gone sets no error, so that case succeeds too.
bool restoreSiteConnectionFile(const std::optional<std::string>& bytes) {
  const fs::path file = platform::runPath("网站目录", "db.asp");
  if (bytes) return platform::writeFileDurably(file, *bytes, platform::NewFileMode::Group);
  std::error_code ec;
  fs::remove(file, ec);
  return !ec;
}

// Kind 1 stores movmod=1 and every other value stores 2. A negative count from exec is failure and
// is logged with the database error. Once the database is open, it is closed on both outcomes.
bool setSiteKind(int kind) {
  auto db = openLibraryDatabase();
  if (!db || !db->isOpen()) return false;
  const std::int64_t changed = kind == 1 ? db->exec("update movSet set movmod=1") : db->exec("update movSet set movmod=2");
  const bool ok = changed >= 0;
  if (!ok) std::clog << "site kind not written: " << db->lastError() << "\n";
  closeDatabase(db);
  return ok;
}

// The cacls commands would run in a console where the administrator types Y; here no
// console opens and no command stands in for them (opening the run directory to every
// local user would let anyone replace the programs), so the step is not run at all.
void grantEveryoneFullControl() {
  std::clog << "Everyone permission step not run on this system: the web host reads the site as a member of the "
               "run directory's group\n";
}

// Steps are found by name and added in first-use order, and a call with an empty problem only
// registers the step. Only a step's first problem is kept and logged; later failures under the
// same name add nothing.
void SetupSteps::note(const std::string& step, std::string problem, std::string_view logText) {
  auto it = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) { return s.name == step; });
  if (it == steps_.end()) it = steps_.insert(steps_.end(), Step{step, {}});
  if (!problem.empty() && it->problem.empty()) {
    std::clog << "site set-up step " << step << ": " << logText << "\n";
    it->problem = std::move(problem);
  }
}

// A command that never started is a problem in every case. A nonzero exit is one only when removal
// is false, so removing something absent still passes once the command ran.
void SetupSteps::command(const std::string& step, const platform::CommandResult& result, bool removal) {
  if (!result.started) {
    note(step, "（没有执行）", "not run");
  } else if (result.exitCode != 0 && !removal) {
    const std::string code = std::to_string(result.exitCode);
    note(step, "（失败，退出码 " + code + "）", "failed with exit code " + code);
  } else {
    note(step, {}, {});
  }
}

void SetupSteps::check(const std::string& step, bool done) {
  note(step, done ? std::string() : "（失败）", "failed");
}

bool SetupSteps::allDone() const {
  return std::all_of(steps_.begin(), steps_.end(), [](const Step& s) { return s.problem.empty(); });
}

// Each entry is the step name followed directly by its problem, e.g. 重启IIS（失败，退出码 1）.
std::vector<std::string> SetupSteps::problems() const {
  std::vector<std::string> out;
  for (const auto& s : steps_) {
    if (!s.problem.empty()) out.push_back(s.name + s.problem);
  }
  return out;
}

// The failure text is the lead, then one problem per line in the order the steps were first noted.
std::string SetupSteps::finalText(std::string_view successText, std::string_view failureLead) const {
  if (allDone()) return std::string(successText);
  std::string text(failureLead);
  for (const auto& p : problems()) text += "\n" + p;
  return text;
}

// Keeps only lines holding both ( and /, collapses runs of spaces, and splits at most five times,
// so the sixth piece keeps the rest with its spaces: "a b c d e f g" gives a to e and "f g". A
// line with fewer pieces leaves the later fields empty.
std::vector<IisSiteRecord> parseIisSiteList(std::string_view captured) {
  std::vector<IisSiteRecord> sites;
  for (std::string line : platform::split(captured, "\r\n")) {
    if (line.find('(') == std::string::npos || line.find('/') == std::string::npos) continue;
    while (line.find("  ") != std::string::npos) line = platform::replaceAll(line, "  ", " ");
    std::string piece[6];
    int n = 0;
    std::size_t start = 0;
    while (n < 5) {
      std::size_t sp = line.find(' ', start);
      if (sp == std::string::npos) break;
      piece[n++] = line.substr(start, sp - start);
      start = sp + 1;
    }
    piece[n] = line.substr(start);
    sites.push_back({piece[0], piece[1], piece[2], piece[3], piece[4], piece[5]});
  }
  return sites;
}

// On success it shows an information box and returns true. Otherwise a warning lists the problems
// through finalText and it returns false.
bool SetupSteps::showResult(QWidget* parent, std::string_view successTitle, std::string_view successText,
                            std::string_view failureTitle, std::string_view failureLead) const {
  if (allDone()) {
    platform::messageBoxes().information(q(successTitle), q(successText), parent);
    return true;
  }
  platform::messageBoxes().warning(q(failureTitle), q(finalText(successText, failureLead)), parent);
  return false;
}

// Writes the lines with CRLF ends in GBK to C:\cmd.bat, runs it, and returns what the batch
// redirected into C:\iis.ini, converted to UTF-8; both files are removed afterwards. When a path
// cannot be mapped, that file is skipped and the result stays empty, while the command still runs.
std::string IisSiteManager::runBatch(const std::vector<std::string>& lines, platform::CommandResult* ran) {
  const auto batch = workFile("C:\\cmd.bat");
  const auto capture = workFile("C:\\iis.ini");
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  if (batch) platform::writeFileDurably(*batch, platform::utf8ToGbk(text), platform::NewFileMode::Plain);
  const platform::CommandResult result = run("C:\\cmd.bat");
  if (ran) *ran = result;
  std::string captured;
  std::error_code ec;
  if (capture) {
    captured = platform::gbkToUtf8(readWhole(*capture));
    fs::remove(*capture, ec);
  }
  if (batch) fs::remove(*batch, ec);
  return captured;
}

// Appends to sites instead of replacing them, and hands the command's result to ran for the
// caller's step record.
void IisSiteManager::querySites(std::vector<IisSiteRecord>& sites, platform::CommandResult* ran) {
  for (auto& r : parseIisSiteList(runBatch({"@echo off", ":again", "iisweb /query > C:\\iis.ini", "echo"}, ran))) {
    sites.push_back(std::move(r));
  }
}

// Success is judged from the captured text, not from an exit code. When the output says the name
// is not unique, the alternate name is tried once if allowed; otherwise the call returns false.
bool IisSiteManager::deleteSite(std::string_view name, std::string_view alternateName, bool allowRetry) {
  auto attempt = [](std::string_view n) {
    return runBatch({"@echo off", ":again", "iisweb /delete " + std::string(n) + " > C:\\iis.ini", "echo"});
  };
  std::string out = attempt(name);
  if (platform::contains(out, "下列站点名称不唯一")) {
    if (!allowRetry) return false;
    out = attempt(alternateName);
  }
  return platform::contains(out, "has been deleted");
}

namespace {
// 0 when the path may be used, 3 when it holds a forward slash, and 2 when it cannot be mapped or
// does not exist. The create calls add 4 for output that does not report completion.
int createChecks(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return 3;
  auto native = platform::nativePath(path);
  std::error_code ec;
  if (!native || !fs::exists(*native, ec)) return 2;
  return 0;
}
}  // namespace

// Path and name go into the command line unquoted, and the result is read only from the captured
// output.
int IisSiteManager::createSite(std::string_view name, std::string_view path) {
  if (int r = createChecks(path)) return r;
  std::string out =
      runBatch({"@echo off", "iisweb /create " + std::string(path) + " " + std::string(name) + " > C:\\iis.ini", "echo"});
  return platform::contains(out, "已完成") ? 0 : 4;
}

// Same checks and result codes as createSite, with the IP, port and host header added to the
// iisweb /create line.
int IisSiteManager::createSiteWithBinding(std::string_view name, std::string_view path, std::string_view ip, int port,
                                          std::string_view hostHeader) {
  if (int r = createChecks(path)) return r;
  std::string out = runBatch({"@echo off",
                              "iisweb /create " + std::string(path) + " " + std::string(name) + "  /i " +
                                  std::string(ip) + "  /b " + std::to_string(port) + " /d " + std::string(hostHeader) +
                                  " > C:\\iis.ini",
                              "echo"});
  return platform::contains(out, "已完成") ? 0 : 4;
}

// The RegSvr32 confirmation dialog does not exist here; only the command is started.
void IisSiteManager::registerScriptHostControl() {
  platform::runCommand(platform::windowsCommand("regsvr32  C:\\WINDOWS\\System32\\wshom.ocx", false));
}

void IisSiteManager::unregisterScriptHostControl() {
  platform::runCommand(platform::windowsCommand("regsvr32 /u C:\\WINDOWS\\System32\\wshom.ocx", false));
}

// The script host command is recorded before the inputs are checked. A missing server row or
// virtual directory shows a hint and returns with no summary and no busy state. Existing sites
// whose port text equals the LAN port box are deleted by their path with parentheses stripped.
// Removing w3svc/1 counts as a removal, so it passes even when there was no site 1.
void createIis6Site(const Iis6SetupInputs& in, IisSiteManager& iis, const SetupView& view, QWidget* parent) {
  auto status = [&](const std::string& s) {
    if (view.setStatus) view.setStatus(s);
  };
  auto busy = [&](bool b) {
    if (view.setBusy) view.setBusy(b);
  };
  const std::string ads(kAdsutil);
  SetupSteps steps;
  steps.command("设置脚本宿主", run("cmd /c cscript.exe //H:CScript"));
  if (in.serverRowAddress.empty()) {
    platform::messageBoxes().information(q(kHintTitle), q(kIis6NoServer), parent);
    return;
  }
  if (in.virtualDirDrive.empty()) {
    platform::messageBoxes().information(q(kHintTitle), q(kIis6NoVirtualDir), parent);
    return;
  }
  busy(true);
  std::vector<IisSiteRecord> sites;
  platform::CommandResult queried;
  iis.querySites(sites, &queried);
  steps.command("查询站点", queried);
  for (const auto& site : sites) {
    // Ports are compared as text, as entered and as parsed, so 80 and 080 differ.
    if (site.port != in.lanPortBox) continue;
    steps.command("删除站点 " + site.name,
                  run(ads + "delete " + platform::replaceAll(platform::replaceAll(site.path, "(", ""), ")", "")));
    status("已删除站点 " + site.name);
  }
  status("正在创建网站");
  const std::string comment(kIisSiteComment);
  // Site 1 may not exist yet: its removal counts as done once it ran.
  steps.command("创建网站", run(ads + "delete w3svc/1"), true);
  // All these commands share the step name 创建网站, so only the first one that fails among them is
  // reported.
  for (const std::string& rest : {
           std::string("create_vserv  w3svc/1"),
           std::string("set  w3svc/1/serversize 10240"),
           "set  w3svc/1/servercomment " + comment,
           "set  w3svc/1/serverbindings :" + in.serverRowPort + ":",
           std::string("set  w3svc/1/enabledefaultdoc true"),
           std::string("create_vdir w3svc/1/root"),
           "set w3svc/1/root/path " + runDirectoryText() + "\\网站目录",
           std::string("set w3svc/1/root/accessread true"),
           std::string("set w3svc/1/root/enabledefaultdoc true"),
           std::string("set w3svc/1/root/accessscript true"),
           std::string("APPCREATEINPROC w3svc/1/root"),
           std::string("set w3svc/1/root/appfriendlyName 默认应用程序"),
           std::string("set w3svc/1/root/DefaultDoc index.asp"),
           std::string("set w3svc/1/root/AspEnableParentPaths -1"),
           std::string("set w3svc/1/root/MimeMap .*,application/octet-stream"),
       }) {
    steps.command("创建网站", run(ads + rest));
  }
  // Each drive's X:\Movie folder must exist before its virtual directory is made; a failed folder
  // skips that drive's five commands.
  for (const auto& x : driveLetterList(in.driveText)) {
    const bool folder = makeMovieFolder(x);
    steps.check("创建文件夹 " + x + ":\\Movie", folder);
    if (!folder) continue;
    const std::string vdir = "虚拟目录 " + x;
    steps.command(vdir, run(ads + "create w3svc/1/root/" + x + " IIsWebVirtualDir"));
    steps.command(vdir, run(ads + "set w3svc/1/root/" + x + "/path " + x + ":\\Movie"));
    steps.command(vdir, run(ads + "set w3svc/1/root/" + x + "/accessread true"));
    steps.command(vdir, run(ads + "APPCREATEINPROC w3svc/1/root/" + x));
    steps.command(vdir, run(ads + "set w3svc/1/root/" + x + "/appfriendlyName " + x));
  }
  status("正在重启iis");
  steps.command("重启IIS", run("cmd /c iisreset"));
  steps.command("启动站点 w3svc/1", run(ads + "start_server w3svc/1"));
  for (const char* ext : {"Active Server Pages", "Internet 数据连接器", "WebDAV", "在服务器端的包含文件"}) {
    steps.command("启用服务扩展", run(std::string("cmd /c iisext /enapp \"") + ext + "\""));
  }
  steps.command("启动网站 " + comment, run("cmd /c iisweb /start " + comment));
  // Fails as a step when 网站目录 is missing, since the connection file is only written into an
  // existing site folder.
  steps.check("写入db.asp", writeSiteConnectionFile(in.login));
  busy(false);
  steps.check("记录网站模式", setSiteKind(2));
  grantEveryoneFullControl();
  steps.showResult(parent, platform::kDoneTitle, kIis6Done, kHintTitle, kIis6Incomplete);
}

SqlLoginBoxes loginBoxes(const SqlLoginControls& c) {
  return {c.编辑框1服务器名->text().toStdString(), c.编辑框1用户名->text().toStdString(),
          c.编辑框1密码->text().toStdString()};
}

// Address and port come from columns 1 and 2 of the first server row, and the drive from column 0
// of the first virtual-directory row. Empty lists give empty strings, which createIis6Site treats
// as missing input.
Iis6SetupInputs iis6SetupInputs(const SiteSetupControls& c) {
  Iis6SetupInputs in;
  in.serverRowAddress = cell(c.超级列表框1服务器IP和端口, 1);
  in.serverRowPort = cell(c.超级列表框1服务器IP和端口, 2);
  in.virtualDirDrive = cell(c.超级列表框1虚拟目录, 0);
  in.lanPortBox = c.编辑框内网端口->text().toStdString();
  in.driveText = c.编辑框电影存储盘符->text().toStdString();
  in.login = loginBoxes(c.login);
  return in;
}

void onCreateIis6SiteClicked(const SiteSetupControls& c) {
  IisSiteManager iis;
  SetupView view;
  // The callbacks repaint at once because createIis6Site runs its commands inside this handler,
  // with no event loop in between to paint status changes.
  view.setBusy = [&c](bool busy) {
    c.按钮3自动修改IP和端口->setEnabled(!busy);
    c.标签1正在设置网站->setVisible(busy);
    c.标签1正在设置网站->repaint();
  };
  view.setStatus = [&c](const std::string& s) {
    c.标签1正在设置网站->setText(q(s));
    c.标签1正在设置网站->repaint();
  };
  createIis6Site(iis6SetupInputs(c), iis, view, c.window);
}

}  // namespace deploy

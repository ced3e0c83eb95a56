#pragma once
// Putting the web site online: the site's connection file db.asp, the site kind in the
// library, the Everyone permission question, the IIS 6 site list and the IIS 6 set-up.
// Commands are composed exactly and run through platform::commandRunner().
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/commands.h"
#include "platform/ui/message_boxes.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace deploy {

// The SQL Server login as typed into the settings window's boxes.
struct SqlLoginBoxes {
  std::string server;
  std::string user;
  std::string password;
};

// The settings window's boxes of the SQL Server login (page 基本配置).
struct SqlLoginControls {
  QLineEdit* 编辑框1服务器名 = nullptr;
  QLineEdit* 编辑框1用户名 = nullptr;
  QLineEdit* 编辑框1密码 = nullptr;
};

// The settings window's controls of the site's servers, virtual directories and set-ups
// (page 基本配置); `window` is the settings window, the parent of every box.
struct SiteSetupControls {
  QWidget* window = nullptr;
  QLineEdit* 编辑框电影存储盘符 = nullptr;
  QComboBox* 组合框几号服务器 = nullptr;
  QComboBox* 组合框内网ip = nullptr;
  QLineEdit* 编辑框内网端口 = nullptr;
  QLineEdit* 编辑框外网ip地址 = nullptr;
  QLineEdit* 编辑框外网端口 = nullptr;
  QTreeWidget* 超级列表框1服务器IP和端口 = nullptr;
  QTreeWidget* 超级列表框1虚拟目录 = nullptr;
  QPushButton* 按钮3自动修改IP和端口 = nullptr;  // IIS 6
  QLabel* 标签1正在设置网站 = nullptr;
  SqlLoginControls login;
};

// The title of the set-ups' hints and failure boxes.
inline constexpr std::string_view kHintTitle = platform::kHintTitle;

// The run directory in the form the system's command lines and files use.
std::string runDirectoryText();

// Each remaining character of the drive text, blanks removed, is one drive letter.
std::vector<std::string> driveLetterList(std::string_view driveText);
// Creates X:\Movie (an existing folder is left alone); true when it exists afterwards.
bool makeMovieFolder(std::string_view letter);

// One value of an ODBC connection string: braced, with "}" doubled, when it holds ";",
// "{" or "}", so that it cannot end its field or add another.
std::string odbcConnectionValue(std::string_view value);
// The connection value of db.asp for the given ACC或SQL and boxes.
std::string siteConnectionValue(std::string_view accOrSql, const SqlLoginBoxes& boxes);
// A VBScript string literal that an ASP page reads back as `value`, whatever it holds.
std::string vbStringLiteral(std::string_view value);
// The three CR LF ended lines of db.asp, UTF-8 (the file holds them in GBK).
std::string siteConnectionFileText(std::string_view accOrSql, const SqlLoginBoxes& boxes);
// Writes <run dir>/网站目录/db.asp whole, reading ACC或SQL now. The file may hold a
// password: the run directory group's mode (0640 less the umask), a group the web host's
// user joins; never readable by others. False when it was not written (site folder missing).
bool writeSiteConnectionFile(const SqlLoginBoxes& boxes);

// The bytes of db.asp, nothing when there is none; and putting such bytes back (none:
// the file is removed).
std::optional<std::string> readSiteConnectionFile();
bool restoreSiteConnectionFile(const std::optional<std::string>& bytes);

// movset.movmod: 1 stand-alone, 2 IIS. False, and nothing written, when the library
// cannot be opened or the update fails.
bool setSiteKind(int kind);

// Granting Everyone full control (cacls) has no safe equivalent here; the step is only
// logged. The web host reads the site as a member of the run directory's group.
void grantEveryoneFullControl();
inline constexpr std::string_view kEveryoneNotRunHere =
    "本系统不修改Everyone控制权限：网站服务的用户加入运行目录的用户组即可读取网站";

// The steps of one set-up and how each went, in the order they were first named. A step
// may run several commands; its first problem is the one reported.
class SetupSteps {
 public:
  // A command of `step`. A removal clears away what may not be there (a site, a
  // service): once started it counts as done whatever its exit code.
  void command(const std::string& step, const platform::CommandResult& result, bool removal = false);
  // A step of our own (a folder, a file, the library, a process).
  void check(const std::string& step, bool done);
  bool allDone() const;
  // "step（没有执行）", "step（失败，退出码 n）" or "step（失败）", one per step with a problem.
  std::vector<std::string> problems() const;
  // successText when every step is done, else the lead and the problems, one a line.
  std::string finalText(std::string_view successText, std::string_view failureLead) const;
  // The set-up's last box: an information with successText when every step is done,
  // else a warning with finalText. True when every step is done.
  bool showResult(QWidget* parent, std::string_view successTitle, std::string_view successText,
                  std::string_view failureTitle, std::string_view failureLead) const;

 private:
  struct Step {
    std::string name;
    std::string problem;  // empty: done
  };
  void note(const std::string& step, std::string problem, std::string_view logText);
  std::vector<Step> steps_;
};

inline constexpr std::string_view kIisSiteComment = "澜岳影视管理平台";
inline constexpr std::string_view kAdsutil = "cmd /c cscript C:\\Inetpub\\AdminScripts\\adsutil.vbs ";

// One site of iisweb's list: name, metabase path in parentheses, state, IP, port, host header.
struct IisSiteRecord {
  std::string name, path, state, ip, port, hostHeader;
  bool operator==(const IisSiteRecord&) const = default;
};
std::vector<IisSiteRecord> parseIisSiteList(std::string_view captured);

// Drives iisweb through the work files C:\cmd.bat and C:\iis.ini.
class IisSiteManager {
 public:
  // `ran`, when given, receives what became of the batch command.
  void querySites(std::vector<IisSiteRecord>& sites, platform::CommandResult* ran = nullptr);
  bool deleteSite(std::string_view name, std::string_view alternateName, bool allowRetry);
  int createSite(std::string_view name, std::string_view path);
  int createSiteWithBinding(std::string_view name, std::string_view path, std::string_view ip, int port,
                            std::string_view hostHeader);
  void registerScriptHostControl();
  void unregisterScriptHostControl();

  // Writes the batch, runs it, returns what it captured and removes both work files.
  static std::string runBatch(const std::vector<std::string>& lines, platform::CommandResult* ran = nullptr);
};

// What the IIS 6 set-up reads from the settings window.
struct Iis6SetupInputs {
  std::string serverRowAddress;  // cell 1 of row 0 of the server list
  std::string serverRowPort;     // cell 2 of row 0
  std::string virtualDirDrive;   // cell 0 of row 0 of the virtual directory list
  std::string lanPortBox;        // 编辑框内网端口
  std::string driveText;         // 编辑框电影存储盘符
  SqlLoginBoxes login;
};
struct SetupView {
  std::function<void(bool)> setBusy;                  // button disabled and label shown while busy
  std::function<void(const std::string&)> setStatus;  // the label's text, repainted at once
};

inline constexpr std::string_view kIis6NoServer = "请正确添加服务器，包括IP地址和端口";
inline constexpr std::string_view kIis6NoVirtualDir = "请添加虚拟目录，要创建几个虚拟目录有存储盘符决定";
inline constexpr std::string_view kIis6Done = "网站设置完毕";
inline constexpr std::string_view kIis6Incomplete = "网站设置没有完成，下列步骤没有执行或失败：";

void createIis6Site(const Iis6SetupInputs& in, IisSiteManager& iis, const SetupView& view, QWidget* parent = nullptr);

// The settings window's side.
SqlLoginBoxes loginBoxes(const SqlLoginControls& c);
Iis6SetupInputs iis6SetupInputs(const SiteSetupControls& c);
void onCreateIis6SiteClicked(const SiteSetupControls& c);

}  // namespace deploy

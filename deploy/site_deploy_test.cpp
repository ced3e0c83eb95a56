/*
 * Tests the site deployment code against a temporary run directory, where drive letters map to
 * folders under drives/ and commands go to a recording runner instead of the system. FakeIisweb
 * stands in for iisweb: it answers each run of C:\cmd.bat by writing the next scripted capture to
 * C:\iis.ini, which IisSiteManager then parses. The db.asp tests check bytes, mode and group, and
 * read the page back the way ASP would. The IIS 6 tests run createIis6Site end to end and check
 * the exact command sequence, the status texts, the busy flag and the single final box.
 */
#include "deploy/site_deploy.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/commands.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;
using platform::BoxKind;
using platform::RecordingCommandRunner;
using platform::ScopedCommandRunner;
using platform::ScopedMessageBoxes;
using platform::ScriptedMessageBoxes;
using platform::testing::TempRunDirectory;

// Reads raw bytes in binary mode, so CR LF and GBK bytes compare exactly.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Masking with 0777 keeps the permission bits and drops the file-type bits, so a regular file with
// mode 0640 compares equal to 0640u.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

gid_t groupOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_gid;
}

// Reads movmod from the first row of movset and closes the library before returning.
std::int64_t siteKind() {
  auto db = openLibraryDatabase();
  auto rs = db->query("select movmod from movset");
  std::int64_t v = rs->integer(0);
  closeDatabase(db);
  return v;
}

// The same prefix as kAdsutil, written out again so that expected commands are spelled
// independently of the header.
const std::string kAds = "cmd /c cscript C:\\Inetpub\\AdminScripts\\adsutil.vbs ";

TEST(SiteConnectionFile, BytesFollowTheLibraryKindAtTheMomentOfWriting) {
  TempRunDirectory run({.drives = "", .databases = false});
  fs::create_directories(run.path() / "网站目录");
  // The password holds a quote and a non-ASCII character: the quote must be doubled inside the
  // VBScript literal, and the character must survive the GBK conversion.
  const SqlLoginBoxes boxes{"db-host", "sa", "p\"w密"};
  const std::string rd = runDirectoryText();
  const std::string sqlLine = "connstr=\"Driver={sql server};server=db-host;uid=sa;pwd=p\"\"w密;database=jyr\"";
  struct Case {
    const char* accOrSql;  // nullptr: key missing
    std::string line2;
  } cases[] = {
      {"ACCESS",
       "connstr=\"Provider=Microsoft.jet.oledb.4.0;Jet Oledb:Database Password=;DATA source=" + rd +
           "\\film\\movie.dat\""},
      {nullptr,
       "connstr=\"Provider=Microsoft.jet.oledb.4.0;Jet Oledb:Database Password=;DATA source=" + rd +
           "\\film\\movie.dat\""},
      {"SQL", sqlLine},
      {"access", sqlLine},
  };
  for (const auto& c : cases) {
    // The config file is removed before each case, so the missing-key case really has no ACC或SQL
    // and earlier cases leave nothing behind.
    fs::remove(configFilePath());
    if (c.accOrSql) writeSetting(keys::ACC或SQL, c.accOrSql);
    ASSERT_TRUE(writeSiteConnectionFile(boxes));
    const fs::path file = run.path() / "网站目录" / "db.asp";
    // The expected text is built in UTF-8 and converted, because the file on disk holds GBK.
    EXPECT_EQ(readFile(file), platform::utf8ToGbk("<% dim connstr\r\n" + c.line2 + "\r\n%>\r\n"))
        << (c.accOrSql ? c.accOrSql : "(missing)");
    // Rewriting the file on each pass keeps the mode at 0640 every time.
    EXPECT_EQ(modeOf(file), 0640u);
  }
  // Exactly one file in the folder: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(run.path() / "网站目录"), fs::directory_iterator()), 1);
}

TEST(SiteConnectionFile, ReplacesAReadableFileAndSkipsAMissingSiteFolder) {
  TempRunDirectory run({.drives = "", .databases = false});
  writeSetting(keys::ACC或SQL, "SQL");
  // Without 网站目录 the write fails, and the next line checks that the folder is not created.
  EXPECT_FALSE(writeSiteConnectionFile({"s", "u", "p"}));
  EXPECT_FALSE(fs::exists(run.path() / "网站目录"));
  fs::create_directories(run.path() / "网站目录");
  const fs::path file = run.path() / "网站目录" / "db.asp";
  // The old content is longer than the new, so a write that failed to truncate would leave a tail;
  // the 0644 mode set next must come back as 0640.
  std::ofstream(file) << "a much longer old content than the new file will hold, so truncation shows";
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(writeSiteConnectionFile({"s", "u", "p"}));
  EXPECT_EQ(readFile(file), "<% dim connstr\r\nconnstr=\"Driver={sql server};server=s;uid=u;pwd=p;database=jyr\"\r\n%>\r\n");
  EXPECT_EQ(modeOf(file), 0640u);
}

// The web host's user reads db.asp as a member of the run directory's group; others never.
TEST(SiteConnectionFile, BelongsToTheRunDirectorysGroupAndIsNotReadableByOthers) {
  TempRunDirectory run({.drives = "", .databases = false});
  fs::create_directories(run.path() / "网站目录");
  // Where we may (as root), give the run directory a group of its own.
  const gid_t other = getegid() + 4242;
  if (::chown(run.path().c_str(), static_cast<uid_t>(-1), other) != 0) GTEST_LOG_(INFO) << "run directory keeps its group";
  const fs::path file = run.path() / "网站目录" / "db.asp";
  // The umask narrows the mode, never widens it.
  for (const auto& [mask, mode] : std::vector<std::pair<mode_t, unsigned>>{{0, 0640}, {022, 0640}, {027, 0640}, {077, 0600}}) {
    // The umask is restored right after the write so that later tests are not affected.
    const mode_t old = ::umask(mask);
    ASSERT_TRUE(writeSiteConnectionFile({"s", "u", "secret"}));
    ::umask(old);
    EXPECT_EQ(modeOf(file), mode) << std::oct << mask;
    EXPECT_EQ(groupOf(file), groupOf(run.path()));
  }
}

TEST(SiteConnectionFile, OdbcValuesThatHoldASeparatorOrABraceAreBraced) {
  struct Case {
    SqlLoginBoxes boxes;
    std::string line2;
  } cases[] = {
      {{"srv;database=master", "sa", "p\"w;x"},
       "connstr=\"Driver={sql server};server={srv;database=master};uid=sa;pwd={p\"\"w;x};database=jyr\""},
      {{"db-host", "u{", "a}b"}, "connstr=\"Driver={sql server};server=db-host;uid={u{};pwd={a}}b};database=jyr\""},
      {{"h", "sa", "}"}, "connstr=\"Driver={sql server};server=h;uid=sa;pwd={}}};database=jyr\""},
      {{"h", "sa", "p\"w密 x="}, "connstr=\"Driver={sql server};server=h;uid=sa;pwd=p\"\"w密 x=;database=jyr\""},
      {{"", "", ""}, "connstr=\"Driver={sql server};server=;uid=;pwd=;database=jyr\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siteConnectionFileText("SQL", c.boxes), "<% dim connstr\r\n" + c.line2 + "\r\n%>\r\n")
        << c.boxes.server << " " << c.boxes.user << " " << c.boxes.password;
  }
}

// What a page that includes db.asp reads as connstr, the way ASP and VBScript take it: the
// script block ends at the first "%>", inside a string literal too; the value is string
// literals ("" for a quote) and vbCr/vbLf joined by "&". Nothing when the page cannot read it.
std::optional<std::string> aspConnstr(const std::string& page) {
  const std::string head = "<% dim connstr\r\nconnstr=";
  if (page.rfind(head, 0) != 0) return std::nullopt;
  // The search starts at 2, past the opening "<%", so the first "%>" found is the one that would
  // close the script block.
  const std::size_t end = page.find("%>", 2);
  // The first "%>" must be the final one, followed only by CR LF; any text after it would be
  // outside the script.
  if (end == std::string::npos || page.substr(end) != "%>\r\n") return std::nullopt;  // text left over
  const std::string expr = page.substr(head.size(), end - head.size());
  // The expression must end with the CR LF that ends the connstr line; n below leaves those two
  // bytes out.
  if (expr.size() < 2 || expr.substr(expr.size() - 2) != "\r\n") return std::nullopt;
  std::string value;
  std::size_t i = 0;
  const std::size_t n = expr.size() - 2;
  auto blanks = [&] {
    while (i < n && expr[i] == ' ') ++i;
  };
  for (;;) {
    blanks();
    if (i < n && expr[i] == '"') {
      for (++i;; ++i) {
        if (i >= n) return std::nullopt;
        // Reaching a line break inside a literal means the page could not compile.
        if (expr[i] == '\r' || expr[i] == '\n') return std::nullopt;  // a literal never spans lines
        if (expr[i] == '"') {
          // A doubled quote inside a literal yields one quote and the scan continues; a single
          // quote ends the literal.
          if (i + 1 < n && expr[i + 1] == '"') {
            value += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        value += expr[i];
      }
    } else if (expr.compare(i, 4, "vbCr") == 0 && expr.compare(i, 6, "vbCrLf") != 0) {
      value += '\r';
      i += 4;
    } else if (expr.compare(i, 4, "vbLf") == 0) {
      value += '\n';
      i += 4;
    } else {
      return std::nullopt;
    }
    blanks();
    // The value ends only right after a term; anything other than & between terms makes the page
    // unreadable.
    if (i == n) return value;
    if (expr[i] != '&') return std::nullopt;
    ++i;
  }
}

TEST(SiteConnectionFile, ThePageReadsEveryPasswordBackIntact) {
  // Each password holds "%>", a quote, CR LF or a mix of these, so that a literal containing "%>"
  // would end the script block too early.
  for (const std::string password : {"plain", "a%>b", "%>", "x%%>>y", "p\"%>\"", "<%x%", "\"\"", "a\r\nb", "%\"&\">"}) {
    SCOPED_TRACE(password);
    const std::string text = siteConnectionFileText("SQL", {"h", "sa", password});
    // What the page reads back must equal siteConnectionValue for the same input, the value db.asp
    // is meant to carry.
    EXPECT_EQ(aspConnstr(text), siteConnectionValue("SQL", {"h", "sa", password})) << text;
  }
  // Here "a%>b" is split into two literals joined by &, so "%>" never appears in the file.
  EXPECT_EQ(vbStringLiteral("a%>b"), "\"a%\" & \">b\"");
}

TEST(SiteKind, WritesMovmodOnlyWhenTheLibraryOpens) {
  TempRunDirectory run({.drives = ""});
  writeSetting(keys::ACC或SQL, "ACCESS");
  setSiteKind(1);
  EXPECT_EQ(siteKind(), 1);
  setSiteKind(2);
  EXPECT_EQ(siteKind(), 2);
  // SQL Server with no login configured: nothing written, nothing reported.
  writeSetting(keys::ACC或SQL, "SQL");
  // Placeholder login values make the library unreachable under SQL, so setSiteKind(1) writes
  // nothing.
  setSqlServerLogin("未配置", "未配置", "未配置", "未配置");
  setSiteKind(1);
  // Switching back to ACCESS lets siteKind read the Access library, which still holds the earlier
  // 2.
  writeSetting(keys::ACC或SQL, "ACCESS");
  EXPECT_EQ(siteKind(), 2);
}

TEST(IisSiteList, ParsesSiteLinesOnly) {
  const std::string out =
      "Connecting to server ...Done.\r\n"
      "Site Name (Metabase Path)                     Status  IP              Port  Host\r\n"
      "==============================================================================\r\n"
      "Default Web Site (W3SVC/1)                    STARTED ALL             80    N/A\r\n"
      "jyr (W3SVC/2)    STOPPED  192.168.1.5   8080\r\n"
      "a (W3SVC/3) STARTED ALL 81 host extra words\r\n";
  auto sites = parseIisSiteList(out);
  // The header, rule and connecting lines yield no record; only the three site lines do.
  ASSERT_EQ(sites.size(), 3u);
  // A name with a blank shifts every field: its port field holds the address.
  EXPECT_EQ(sites[0], (IisSiteRecord{"Default", "Web", "Site", "(W3SVC/1)", "STARTED", "ALL 80 N/A"}));
  // A line with no host field gets an empty host header.
  EXPECT_EQ(sites[1], (IisSiteRecord{"jyr", "(W3SVC/2)", "STOPPED", "192.168.1.5", "8080", ""}));
  EXPECT_EQ(sites[2], (IisSiteRecord{"a", "(W3SVC/3)", "STARTED", "ALL", "81", "host extra words"}));
  EXPECT_TRUE(parseIisSiteList("").empty());
}

// iisweb stand-in: answers each batch run with a scripted capture written to C:\iis.ini;
// every command ends as `outcome` says (default: with 0, as on a working server).
struct FakeIisweb {
  RecordingCommandRunner runner;
  std::vector<std::string> captures;  // one per batch run, in order
  std::vector<std::string> batches;   // the batch texts seen
  std::function<platform::CommandResult(const platform::Command&)> outcome;
  FakeIisweb() {
    // Only the batch command is intercepted; every other command is just recorded and given the
    // scripted outcome.
    runner.result = [this](const platform::Command& c) {
      if (c.text == "C:\\cmd.bat") {
        batches.push_back(readFile(*platform::nativePath("C:\\cmd.bat")));
        // With no capture queued, iis.ini is not written at all, which the delete and create tests
        // rely on.
        if (!captures.empty()) {
          std::ofstream(*platform::nativePath("C:\\iis.ini"), std::ios::binary) << platform::utf8ToGbk(captures.front());
          captures.erase(captures.begin());
        }
      }
      return outcome ? outcome(c) : platform::commandExited(0);
    };
  }
};

TEST(IisSiteManagerTest, BatchesAndResults) {
  TempRunDirectory run({.drives = "CD"});
  FakeIisweb iisweb;
  ScopedCommandRunner scope(iisweb.runner);
  IisSiteManager iis;

  iisweb.captures = {"jyr (W3SVC/2) STARTED ALL 80 N/A\r\n"};
  // querySites appends to the vector: the kept record stays first and the parsed site follows it.
  std::vector<IisSiteRecord> sites{IisSiteRecord{"kept", "", "", "", "", ""}};
  iis.querySites(sites);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[1].path, "(W3SVC/2)");
  // The query batch carries an :again label, which the create batch at 467 does not.
  EXPECT_EQ(iisweb.batches.back(), "@echo off\r\n:again\r\niisweb /query > C:\\iis.ini\r\necho\r\n");
  EXPECT_FALSE(fs::exists(run.path() / "drives/C/cmd.bat"));
  EXPECT_FALSE(fs::exists(run.path() / "drives/C/iis.ini"));

  // With retry allowed, the first answer reports a non-unique name, so a second batch runs with
  // the alternate name and its capture confirms the deletion.
  iisweb.captures = {"下列站点名称不唯一", "站点 W3SVC/2 has been deleted"};
  EXPECT_TRUE(iis.deleteSite("jyr", "W3SVC/2", true));
  EXPECT_EQ(iisweb.batches.back(), "@echo off\r\n:again\r\niisweb /delete W3SVC/2 > C:\\iis.ini\r\necho\r\n");
  iisweb.captures = {"下列站点名称不唯一"};
  // Without retry, the same non-unique answer makes deleteSite return false.
  EXPECT_FALSE(iis.deleteSite("jyr", "W3SVC/2", false));
  // The retry run finds no capture queued, so there is nothing to read and the result is false.
  EXPECT_FALSE(iis.deleteSite("jyr", "W3SVC/2", true));  // no capture at all: false

  fs::create_directories(run.path() / "drives/D/site");
  iisweb.batches.clear();
  // The folder drives/D/site exists, yet the forward-slash path returns 3; a missing folder
  // returns 2. Neither call runs a batch, as 464 checks.
  EXPECT_EQ(iis.createSite("s", "D:/site"), 3);
  EXPECT_EQ(iis.createSite("s", "D:\\nowhere"), 2);
  EXPECT_TRUE(iisweb.batches.empty());
  iisweb.captures = {"已完成"};
  EXPECT_EQ(iis.createSite("s", "D:\\site"), 0);
  EXPECT_EQ(iisweb.batches.back(), "@echo off\r\niisweb /create D:\\site s > C:\\iis.ini\r\necho\r\n");
  // No capture is queued here, so the result is 4 while the batch with /i, /b and /d is still
  // written and run.
  EXPECT_EQ(iis.createSiteWithBinding("s", "D:\\site", "10.0.0.1", 81, "h"), 4);
  EXPECT_EQ(iisweb.batches.back(),
            "@echo off\r\niisweb /create D:\\site s  /i 10.0.0.1  /b 81 /d h > C:\\iis.ini\r\necho\r\n");
}

// The work batch is written as every file of the program is: a link planted in its place
// is replaced, never followed.
TEST(IisSiteManagerTest, ALinkInTheBatchsPlaceIsNotFollowed) {
  TempRunDirectory run({.drives = "C"});
  const fs::path victim = run.path() / "Config.ini";
  std::ofstream(victim, std::ios::binary) << "[主要配置]\r\n";
  // A symlink planted where cmd.bat goes points at the config file; the batch must replace the
  // link, not write through it.
  fs::create_symlink(victim, run.path() / "drives/C/cmd.bat");
  FakeIisweb iisweb;
  ScopedCommandRunner scope(iisweb.runner);
  IisSiteManager iis;
  std::vector<IisSiteRecord> sites;
  iis.querySites(sites);
  EXPECT_EQ(readFile(victim), "[主要配置]\r\n");
  ASSERT_EQ(iisweb.batches.size(), 1u);
  EXPECT_EQ(iisweb.batches.back(), "@echo off\r\n:again\r\niisweb /query > C:\\iis.ini\r\necho\r\n");
  // After the run the link itself is gone, not merely its target left unchanged.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run.path() / "drives/C/cmd.bat")));
}

// Records every call of the view's two callbacks, in order, so tests can compare the status texts
// and the busy toggles.
struct Iis6Run {
  std::vector<std::string> statuses;
  std::vector<bool> busy;
  SetupView view() {
    return {[this](bool b) { busy.push_back(b); }, [this](const std::string& s) { statuses.push_back(s); }};
  }
};

Iis6SetupInputs goodInputs() {
  Iis6SetupInputs in;
  in.serverRowAddress = "192.168.1.2";
  in.serverRowPort = "80";
  in.virtualDirDrive = "D";
  in.lanPortBox = "80";
  // This drive text is split into D, E and F.
  in.driveText = "D E F";  // F has no drive: no folder, no virtual directory
  in.login = {"srv", "sa", "pw"};
  return in;
}

TEST(Iis6Setup, ComposesEveryCommandInOrderAndLeavesTheSiteBehind) {
  platform::testing::app();
  TempRunDirectory run({.drives = "CDE"});
  fs::create_directories(run.path() / "网站目录");
  writeSetting(keys::ACC或SQL, "ACCESS");
  FakeIisweb iisweb;
  // The parse shifts the first line so its port field reads STARTED; only jyr and last have port
  // 80 and are deleted, and other is kept because its port is 8080.
  iisweb.captures = {
      "Default Web Site (W3SVC/1) STARTED ALL 80 N/A\r\n"  // shifted fields: not on port 80
      "jyr (W3SVC/2) STARTED ALL 80 N/A\r\n"
      "other (W3SVC/3) STARTED ALL 8080 N/A\r\n"
      "last (W3SVC/4) STOPPED ALL 80 N/A\r\n"};
  ScopedCommandRunner scope(iisweb.runner);
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope(boxes);
  IisSiteManager iis;
  Iis6Run ui;
  ::testing::internal::CaptureStderr();
  createIis6Site(goodInputs(), iis, ui.view());
  const std::string log = ::testing::internal::GetCapturedStderr();

  const std::string rd = runDirectoryText();
  // The expected order is the script host, the query, the deletions of matching sites by metabase
  // path, then w3svc/1 removed and rebuilt with binding :80: and root settings.
  std::vector<std::string> expected = {
      "cmd /c cscript.exe //H:CScript",
      "C:\\cmd.bat",
      kAds + "delete W3SVC/2",
      kAds + "delete W3SVC/4",
      kAds + "delete w3svc/1",
      kAds + "create_vserv  w3svc/1",
      kAds + "set  w3svc/1/serversize 10240",
      kAds + "set  w3svc/1/servercomment 澜岳影视管理平台",
      kAds + "set  w3svc/1/serverbindings :80:",
      kAds + "set  w3svc/1/enabledefaultdoc true",
      kAds + "create_vdir w3svc/1/root",
      kAds + "set w3svc/1/root/path " + rd + "\\网站目录",
      kAds + "set w3svc/1/root/accessread true",
      kAds + "set w3svc/1/root/enabledefaultdoc true",
      kAds + "set w3svc/1/root/accessscript true",
      kAds + "APPCREATEINPROC w3svc/1/root",
      kAds + "set w3svc/1/root/appfriendlyName 默认应用程序",
      kAds + "set w3svc/1/root/DefaultDoc index.asp",
      kAds + "set w3svc/1/root/AspEnableParentPaths -1",
      kAds + "set w3svc/1/root/MimeMap .*,application/octet-stream",
  };
  // Only D and E get virtual directories; F's folder could not be made, so its five commands never
  // run.
  for (std::string x : {"D", "E"}) {
    expected.push_back(kAds + "create w3svc/1/root/" + x + " IIsWebVirtualDir");
    expected.push_back(kAds + "set w3svc/1/root/" + x + "/path " + x + ":\\Movie");
    expected.push_back(kAds + "set w3svc/1/root/" + x + "/accessread true");
    expected.push_back(kAds + "APPCREATEINPROC w3svc/1/root/" + x);
    expected.push_back(kAds + "set w3svc/1/root/" + x + "/appfriendlyName " + x);
  }
  // After the virtual directories come the restart, the start of w3svc/1, the four extensions, and
  // the start by the site comment name.
  for (const std::string& c : std::vector<std::string>{"cmd /c iisreset", kAds + "start_server w3svc/1", "cmd /c iisext /enapp \"Active Server Pages\"",
                        "cmd /c iisext /enapp \"Internet 数据连接器\"", "cmd /c iisext /enapp \"WebDAV\"",
                        "cmd /c iisext /enapp \"在服务器端的包含文件\"", "cmd /c iisweb /start 澜岳影视管理平台"}) {
    expected.push_back(c);
  }
  EXPECT_EQ(iisweb.runner.texts(), expected);
  // Every command is run without a visible window.
  for (const auto& c : iisweb.runner.commands()) EXPECT_FALSE(c.visible) << c.text;

  // A status is shown for each deleted site, then one before creating and one before restarting.
  EXPECT_EQ(ui.statuses, (std::vector<std::string>{"已删除站点 jyr", "已删除站点 last", "正在创建网站", "正在重启iis"}));
  // Busy is set once at the start and cleared once at the end.
  EXPECT_EQ(ui.busy, (std::vector<bool>{true, false}));
  EXPECT_TRUE(fs::is_directory(run.path() / "drives/D/Movie"));
  EXPECT_TRUE(fs::is_directory(run.path() / "drives/E/Movie"));
  EXPECT_FALSE(fs::exists(run.path() / "drives/F"));
  EXPECT_TRUE(platform::contains(readFile(run.path() / "网站目录/db.asp"), "Microsoft.jet.oledb.4.0"));
  EXPECT_EQ(siteKind(), 2);

  // No question for a console that never opens: the permission step is only logged.
  auto calls = boxes.calls();
  // Exactly one box: the Everyone step asks nothing and only writes its line to stderr.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(platform::contains(log, "Everyone permission step not run on this system")) << log;
  // F has no drive: its folder and virtual directory are missing, and the box says so.
  EXPECT_EQ(calls[0].kind, BoxKind::Warning);
  // Only the folder step is named for F, not its virtual directory.
  EXPECT_EQ(calls[0].text, "网站设置没有完成，下列步骤没有执行或失败：\n创建文件夹 F:\\Movie（失败）");
}

TEST(Iis6Setup, MissingRowsStopAfterTheScriptHostCommand) {
  platform::testing::app();
  TempRunDirectory run({.drives = "CD"});
  struct Case {
    std::string address, drive, message;
  } cases[] = {
      {"", "D", "请正确添加服务器，包括IP地址和端口"},
      {"", "", "请正确添加服务器，包括IP地址和端口"},
      {"10.0.0.1", "", "请添加虚拟目录，要创建几个虚拟目录有存储盘符决定"},
  };
  for (const auto& c : cases) {
    RecordingCommandRunner runner;
    ScopedCommandRunner scope(runner);
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxes boxScope(boxes);
    Iis6SetupInputs in = goodInputs();
    in.serverRowAddress = c.address;
    in.virtualDirDrive = c.drive;
    IisSiteManager iis;
    Iis6Run ui;
    createIis6Site(in, iis, ui.view());
    // A missing server address or virtual directory drive stops everything after the script host
    // command, with a hint box.
    EXPECT_EQ(runner.texts(), std::vector<std::string>{"cmd /c cscript.exe //H:CScript"});
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, c.message);
    EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
    // The stop comes before busy is set, so the view is never touched.
    EXPECT_TRUE(ui.busy.empty());
  }
}

TEST(Iis6Setup, PortMatchesExactlyAndADriveTwiceGetsItsCommandsTwice) {
  platform::testing::app();
  TempRunDirectory run({.drives = "CD"});
  FakeIisweb iisweb;
  iisweb.captures = {"jyr (W3SVC/2) STARTED ALL 80 N/A\r\n"};
  ScopedCommandRunner scope(iisweb.runner);
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope(boxes);
  writeSetting(keys::ACC或SQL, "SQL");
  setSqlServerLogin("未配置", "未配置", "未配置", "未配置");
  Iis6SetupInputs in = goodInputs();
  // The leading blank makes the LAN port differ from jyr's 80, so no site is deleted; the match is
  // on exact text.
  in.lanPortBox = " 80";
  // A drive letter given twice is not merged: D's virtual directory commands run twice.
  in.driveText = "DD";
  IisSiteManager iis;
  Iis6Run ui;
  createIis6Site(in, iis, ui.view());
  auto texts = iisweb.runner.texts();
  for (const auto& t : texts) {
    EXPECT_FALSE(platform::contains(t, "delete W3SVC")) << t;
    EXPECT_FALSE(platform::contains(t, "cacls")) << t;
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kAds + "create w3svc/1/root/D IIsWebVirtualDir"), 2);
  EXPECT_EQ(ui.statuses.front(), "正在创建网站");
  // No site folder and no library reachable: both steps are named.
  ASSERT_EQ(boxes.calls().size(), 1u);
  // Under SQL with placeholder login values and without 网站目录, both the db.asp write and the site
  // kind record fail, and both are named.
  EXPECT_EQ(boxes.calls()[0].text, "网站设置没有完成，下列步骤没有执行或失败：\n写入db.asp（失败）\n记录网站模式（失败）");
}

// The final box: the Part's text only when every step ran and succeeded.
TEST(Iis6Setup, FinalBoxNamesEveryStepThatDidNotRunOrFailed) {
  platform::testing::app();
  using platform::Command;
  using platform::CommandResult;
  const std::string lead = "网站设置没有完成，下列步骤没有执行或失败：\n";
  struct Case {
    const char* name;
    std::function<CommandResult(const Command&)> outcome;  // nullptr: the real runner
    std::string box;
  } cases[] = {
      {"all succeed", [](const Command&) { return platform::commandExited(0); }, "网站设置完毕"},
      {"real runner", nullptr,
       lead + "设置脚本宿主（没有执行）\n查询站点（没有执行）\n创建网站（没有执行）\n虚拟目录 D（没有执行）\n"
              "虚拟目录 E（没有执行）\n重启IIS（没有执行）\n启动站点 w3svc/1（没有执行）\n启用服务扩展（没有执行）\n"
              "启动网站 澜岳影视管理平台（没有执行）"},
      {"every command exits 1", [](const Command&) { return platform::commandExited(1); },
       lead + "设置脚本宿主（失败，退出码 1）\n查询站点（失败，退出码 1）\n删除站点 jyr（失败，退出码 1）\n"
              "创建网站（失败，退出码 1）\n虚拟目录 D（失败，退出码 1）\n虚拟目录 E（失败，退出码 1）\n"
              "重启IIS（失败，退出码 1）\n启动站点 w3svc/1（失败，退出码 1）\n启用服务扩展（失败，退出码 1）\n"
              "启动网站 澜岳影视管理平台（失败，退出码 1）"},
      {"site 1 missing before it is made",  // its removal may fail: nothing to remove
       [](const Command& c) { return platform::commandExited(c.text == kAds + "delete w3svc/1" ? 1 : 0); }, "网站设置完毕"},
      {"only the restart fails",
       [](const Command& c) { return platform::commandExited(c.text == "cmd /c iisreset" ? 2 : 0); },
       lead + "重启IIS（失败，退出码 2）"},
      {"one extension does not start",
       [](const Command& c) {
         // Only one of the four extension commands fails to start, yet the whole extensions step
         // is reported, with its first problem.
         return platform::contains(c.text, "WebDAV") ? platform::kCommandNotStarted : platform::commandExited(0);
       },
       lead + "启用服务扩展（没有执行）"},
  };
  for (const auto& c : cases) {
    TempRunDirectory run({.drives = "CDE"});
    fs::create_directories(run.path() / "网站目录");
    writeSetting(keys::ACC或SQL, "ACCESS");
    FakeIisweb iisweb;
    iisweb.captures = {"jyr (W3SVC/2) STARTED ALL 80 N/A\r\n"};
    iisweb.outcome = c.outcome;
    platform::ProcessCommandRunner real;
    // The cast gives both branches of the conditional a common type, the base runner reference.
    ScopedCommandRunner scope(c.outcome ? static_cast<platform::CommandRunner&>(iisweb.runner) : real);
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxes boxScope(boxes);
    Iis6SetupInputs in = goodInputs();
    in.driveText = "D E";
    IisSiteManager iis;
    Iis6Run ui;
    createIis6Site(in, iis, ui.view());
    ASSERT_EQ(boxes.calls().size(), 1u) << c.name;
    EXPECT_EQ(boxes.calls()[0].text, c.box) << c.name;
    EXPECT_EQ(boxes.calls()[0].kind, c.box == "网站设置完毕" ? BoxKind::Information : BoxKind::Warning) << c.name;
    if (c.box != "网站设置完毕") {
      EXPECT_EQ(boxes.calls()[0].title, "温馨提示：") << c.name;
    }
    // Every step still runs: the site files are written whatever the commands did.
    EXPECT_TRUE(fs::exists(run.path() / "网站目录/db.asp")) << c.name;
    // The site kind is recorded as 2 even when every command failed.
    EXPECT_EQ(siteKind(), 2) << c.name;
  }
}

TEST(Iis6Setup, SettingsWindowButtonRunsTheSetUpFromItsControls) {
  platform::testing::app();
  TempRunDirectory run({.drives = "CD"});
  RecordingCommandRunner runner;
  ScopedCommandRunner scope(runner);
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope(boxes);
  fs::create_directories(run.path() / "网站目录");
  writeSetting(keys::ACC或SQL, "ACCESS");
  SettingsWindow w;
  // Both lists are cleared first, so only the rows added below are row 0.
  w.超级列表框1服务器IP和端口->clear();
  w.超级列表框1虚拟目录->clear();
  // Cell 1 holds the address and cell 2 the port; the binding at 719 takes 8081 from here, not
  // from the LAN port box.
  w.超级列表框1服务器IP和端口->addTopLevelItem(new QTreeWidgetItem(QStringList{"1", "10.0.0.2", "8081"}));
  w.超级列表框1虚拟目录->addTopLevelItem(new QTreeWidgetItem(QStringList{"D", "D:\\Movie", "1"}));
  w.编辑框电影存储盘符->setText("D");
  // The click runs the whole set-up before returning, so the checks below see its end state.
  w.按钮3自动修改IP和端口->click();
  auto texts = runner.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), kAds + "set  w3svc/1/serverbindings :8081:"), texts.end());
  EXPECT_TRUE(w.按钮3自动修改IP和端口->isEnabled());
  // The label is hidden again, but it keeps the last status text.
  EXPECT_FALSE(w.标签1正在设置网站->isVisible());
  EXPECT_EQ(w.标签1正在设置网站->text().toStdString(), "正在重启iis");
  // Plain text format, so site names coming from iisweb are never read as rich text.
  EXPECT_EQ(w.标签1正在设置网站->textFormat(), Qt::PlainText);  // it shows the site names iisweb gives
  EXPECT_TRUE(boxes.saw("网站设置完毕"));
}

}  // namespace
}  // namespace deploy

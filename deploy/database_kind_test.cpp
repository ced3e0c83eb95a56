/*
 * Tests the library-kind radios, installSqlLibrary and the install button against a fake SQL
 * Server, a fake clock and scripted message boxes, inside a temporary run directory. FakeServer
 * models the databases as one attached flag for jyr and logs every open, exec and close, so the
 * order of calls can be compared exactly. InstallFixture wires these together with the login
 * db-host/sa/pw and SQL as the stored kind. The cases cover the successful path, failures after
 * the attach and failures before it, checking that Config.ini and db.asp are left as they were.
 */
#include "deploy/database_kind.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>
#include <sstream>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/db/connection.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"
#include "shell/settings_window_controls.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;
using platform::ScopedMessageBoxes;
using platform::ScriptedMessageBoxes;
using platform::testing::TempRunDirectory;

// Reads the whole file in binary, so CRLF line endings survive the comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A SQL Server whose databases are a set of names; attaching jyr adds it.
struct FakeServer : SqlServerAccess {
  // Only this password opens anything; any other gets null, like a failed login.
  std::string password = "pw";
  // Whether jyr exists; opening jyr fails while this is false.
  bool jyrAttached = false;
  // Setting attachWorks or detachWorks to false makes the matching exec on master return -1.
  bool attachWorks = true;
  bool detachWorks = true;
  std::vector<std::string> log;  // "open <db>", "exec <sql> | <params>", "close <db>"

  struct Conn : platform::db::Connection {
    FakeServer* server;
    std::string db;
    bool open = true;
    Conn(FakeServer* s, std::string d) : server(s), db(std::move(d)) {}
    platform::db::Kind kind() const override { return platform::db::Kind::SqlServer; }
    bool isOpen() const override { return open; }
    std::unique_ptr<platform::db::RecordSet> query(platform::db::Sql, const platform::db::Params&) override {
      return nullptr;
    }
    std::unique_ptr<platform::db::RecordSet> openTable(std::string_view) override { return nullptr; }
    // Logs the exec with its string parameters; only execs on master change state, and any other
    // database returns 0 with nothing changed.
    std::int64_t exec(platform::db::Sql sql, const platform::db::Params& params) override {
      std::string entry = "exec " + std::string(sql.view()) + " |";
      for (const auto& p : params) entry += " " + std::get<std::string>(p);
      server->log.push_back(entry);
      if (db != "master") return 0;
      // Any SQL containing sp_detach_db is a detach; everything else run on master counts as the
      // attach.
      if (sql.view().find("sp_detach_db") != std::string_view::npos) {
        if (!server->detachWorks) return -1;
        server->jyrAttached = false;
      } else if (server->attachWorks) {
        server->jyrAttached = true;
      } else {
        return -1;
      }
      return 0;
    }
    // Logs only the first close, so closing twice shows up once.
    void close() override {
      if (open) server->log.push_back("close " + db);
      open = false;
    }
    std::string lastError() const override { return {}; }
  };

  std::unique_ptr<platform::db::Connection> open(std::string_view server, std::string_view database,
                                                 std::string_view user, std::string_view pw) override {
    // Logged before the password check, so failed logins appear too; an empty database gives a
    // double slash, as in "open db-host//sa".
    log.push_back("open " + std::string(server) + "/" + std::string(database) + "/" + std::string(user));
    if (pw != password) return nullptr;
    // jyr opens only when it is attached; this is how installSqlLibrary finds an existing jyr and
    // confirms its own attach.
    if (database == "jyr" && !jyrAttached) return nullptr;
    return std::make_unique<Conn>(this, std::string(database));
  }
};

struct InstallFixture : ::testing::Test {
  // The run directory for this test, so settings, the film paths and the site folder all land
  // inside it.
  TempRunDirectory run{{.drives = ""}};
  platform::FakeClock clock;
  // Installs the fake clock for the fixture's lifetime, so the 2000 ms pause is recorded, not
  // waited out.
  platform::ScopedClock clockScope{clock};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope{boxes};
  FakeServer server;
  std::vector<std::string> captions;
  SqlLoginBoxes login{"db-host", "sa", "pw"};

  void SetUp() override {
    // The site folder must exist for db.asp to be written.
    fs::create_directories(run.path() / "网站目录");
    // With SQL as the kind, the site file gets the SQL Server connection line.
    writeSetting(keys::ACC或SQL, "SQL");
  }
  InstallOutcome install() {
    // No parent widget is given; the captions are collected in order.
    return installSqlLibrary(login, server, [this](const std::string& c) { captions.push_back(c); });
  }
  std::string config() { return readFile(configFilePath()); }
  fs::path dbAsp() { return run.path() / "网站目录" / "db.asp"; }
};

TEST_F(InstallFixture, AttachesStoresTheLoginAndRewritesTheSiteFile) {
  boxes.answer(true);
  EXPECT_EQ(install(), InstallOutcome::Installed);
  const std::string mdf = platform::pathText(run.path() / "film" / "jyr_Data.MDF");
  const std::string ldf = platform::pathText(run.path() / "film" / "jyr_Log.LDF");
  // The exact call order: the login test on the default database (closed as "close " with an empty
  // name), the jyr probe that fails, the attach through master, then the reopen of jyr.
  EXPECT_EQ(server.log, (std::vector<std::string>{
                            "open db-host//sa", "close ", "open db-host/jyr/sa", "open db-host/master/sa",
                            "exec exec sp_attach_db @dbname=?, @filename1=?, @filename2=? | jyr " + mdf + " " + ldf,
                            "close master", "open db-host/jyr/sa", "close jyr"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"正在测试连通性...", "连通性测试OK", "正在安装SQL数据库。。。", "安装完毕"}));
  // Only one pause happens on the successful path.
  EXPECT_EQ(clock.sleptMs(), 2000);
  EXPECT_EQ(storedSetting(keys::服务器名).value_or(""), "db-host");
  EXPECT_EQ(storedSetting(keys::数据库名).value_or(""), "jyr");
  EXPECT_EQ(storedSetting(keys::用户名).value_or(""), "sa");
  EXPECT_EQ(readProtectedSetting(keys::密码), "pw");
  // The plain password never shows up as a value in Config.ini.
  EXPECT_EQ(config().find("=pw\r"), std::string::npos);  // stored protected
  EXPECT_EQ(sqlServerName, "db-host");
  EXPECT_EQ(sqlDatabaseName, "jyr");
  EXPECT_EQ(sqlPassword, "pw");
  // With SQL selected, db.asp carries the login in plain text with CRLF endings.
  EXPECT_EQ(readFile(dbAsp()),
            "<% dim connstr\r\nconnstr=\"Driver={sql server};server=db-host;uid=sa;pwd=pw;database=jyr\"\r\n%>\r\n");
  // Only the yes/no question and the final done box are shown.
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[0].title, "安装数据库");
  EXPECT_EQ(boxes.calls()[1].title, "恭喜");
  EXPECT_EQ(boxes.calls()[1].text, kInstallDone);
}

// Attached, but what the site or vodmanager needs could not be stored: the attach is taken
// back, Config.ini and db.asp stay as they were, and once the cause is gone the installation
// runs again without meeting an old jyr.
TEST_F(InstallFixture, AFailureAfterTheAttachDetachesItSoTheNextInstallationWorks) {
  struct Case {
    const char* name;
    bool spoilSecret;
    bool spoilSiteFolder;
    bool detachWorks;
    const char* said;
  } cases[] = {{"password", true, false, true, "密码未能保存"},
               {"site file", false, true, true, "网站连接文件db.asp未能写入"},
               {"site file, detach fails", false, true, false, "网站连接文件db.asp未能写入"}};
  // Config.ini as it was before any case, compared after each failure.
  const std::string before = config();
  // Kept so the good secret file can be put back after a case that spoils it.
  const char* secretBefore = std::getenv("VOD_SECRET_FILE");
  const std::string goodSecret = secretBefore ? secretBefore : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    server.jyrAttached = false;
    server.detachWorks = c.detachWorks;
    // Points VOD_SECRET_FILE at a file holding just "short", which this case expects to make
    // sealing the password fail.
    if (c.spoilSecret) {
      const fs::path secret = run.secretFile().parent_path() / "spoilt" / "machine.secret";
      fs::create_directories(secret.parent_path());
      std::ofstream(secret, std::ios::binary) << "short";
      ::setenv("VOD_SECRET_FILE", secret.c_str(), 1);  // the run directory restores it
    }
    // A plain file where the site folder should be makes writing db.asp fail.
    if (c.spoilSiteFolder) {
      fs::remove_all(run.path() / "网站目录");
      std::ofstream(run.path() / "网站目录") << "not a folder";
    }
    boxes.answer(true);
    EXPECT_EQ(install(), InstallOutcome::NotStored);
    ASSERT_EQ(boxes.calls().size(), 2u);
    const std::string said = boxes.calls()[1].text;
    EXPECT_EQ(boxes.calls()[1].kind, platform::BoxKind::Warning);
    EXPECT_EQ(boxes.calls()[1].title, "温馨提示：");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(config(), before);
    // jyr stays attached exactly when the detach was made to fail.
    EXPECT_EQ(server.jyrAttached, !c.detachWorks);
    EXPECT_NE(said.find(c.detachWorks ? "本次附加的jyr数据库已分离。"
                                      : "请先在SQL Server中执行 exec sp_detach_db 'jyr' 将它分离"),
              std::string::npos)
        << said;

    // The cause removed: the next installation goes through (when the detach did).
    ::setenv("VOD_SECRET_FILE", goodSecret.c_str(), 1);
    fs::remove_all(run.path() / "网站目录");
    fs::create_directories(run.path() / "网站目录");
    // Matches the fake to what the failed run left behind, so with a failed detach the retry meets
    // the old jyr and gets AlreadyAttached.
    server.jyrAttached = !c.detachWorks;
    boxes.clear();
    boxes.answer(true);
    EXPECT_EQ(install(), c.detachWorks ? InstallOutcome::Installed : InstallOutcome::AlreadyAttached);
    if (c.detachWorks) {
      EXPECT_EQ(storedSetting(keys::服务器名).value_or(""), "db-host");
      EXPECT_TRUE(fs::exists(dbAsp()));
    }
    // Resets Config.ini and db.asp for the next case, keeping SQL as the kind.
    fs::remove(configFilePath());
    writeSetting(keys::ACC或SQL, "SQL");
    fs::remove(dbAsp());
  }
}

TEST_F(InstallFixture, WithAccessSelectedTheSiteFileGetsTheAccessLine) {
  // With ACCESS as the kind, db.asp gets the Access line, while the SQL Server login is still
  // stored.
  writeSetting(keys::ACC或SQL, "ACCESS");
  boxes.answer(true);
  EXPECT_EQ(install(), InstallOutcome::Installed);
  EXPECT_NE(readFile(dbAsp()).find("Microsoft.jet.oledb.4.0"), std::string::npos);
  EXPECT_EQ(storedSetting(keys::服务器名).value_or(""), "db-host");
}

TEST_F(InstallFixture, EveryFailureLeavesSettingsAndSiteFileAlone) {
  struct Case {
    const char* name;
    std::string password;
    // attached is the state of jyr before the run, attachWorks drives the fake's attach, answer is
    // the yes/no reply, and attachRuns says whether sp_attach_db should appear in the log.
    bool attached, attachWorks, answer, attachRuns;
    InstallOutcome outcome;
    std::string lastCaption, title, message;
  } cases[] = {
      {"wrong login", "other", false, true, true, false, InstallOutcome::LoginFailed, "连通性测试失败",
       "填写的信息至少一项不正确", std::string(kInstallLoginFailed)},
      {"declined", "pw", false, true, false, false, InstallOutcome::Declined, "连通性测试OK", "安装数据库",
       std::string(kInstallQuestion)},
      {"already there", "pw", true, true, true, false, InstallOutcome::AlreadyAttached, "正在检查同名数据库",
       "安装失败,程序先退出", std::string(kInstallAlreadyThere)},
      {"attach failed", "pw", false, false, true, true, InstallOutcome::AttachFailed, "安装完毕", "可能没安装数据库",
       std::string(kInstallAttachFailed)},
  };
  const std::string before = config();
  for (const auto& c : cases) {
    boxes.clear();
    captions.clear();
    server.log.clear();
    boxes.answer(c.answer);
    server.jyrAttached = c.attached;
    server.attachWorks = c.attachWorks;
    // The "other" password fails the first open, which gives LoginFailed.
    login.password = c.password;
    EXPECT_EQ(install(), c.outcome) << c.name;
    // The last caption shows where each path stopped.
    EXPECT_EQ(captions.back(), c.lastCaption) << c.name;
    EXPECT_EQ(boxes.calls().back().title, c.title) << c.name;
    EXPECT_EQ(boxes.calls().back().text, c.message) << c.name;
    EXPECT_EQ(config(), before) << c.name;
    // No failure writes db.asp.
    EXPECT_FALSE(fs::exists(dbAsp())) << c.name;
    // Only the attach-failed case reaches sp_attach_db.
    const bool attachRan = std::any_of(server.log.begin(), server.log.end(),
                                       [](const std::string& l) { return l.find("sp_attach_db") != std::string::npos; });
    EXPECT_EQ(attachRan, c.attachRuns) << c.name;
  }
}

TEST(LibraryKindRadios, WriteTheKindAndSwitchTheSqlFields) {
  platform::testing::app();
  TempRunDirectory run({.drives = "", .databases = false});
  SettingsWindow w;
  const std::vector<QWidget*> fields{w.按钮测试连接SQL数据库并安装, w.编辑框1服务器名, w.编辑框1数据库名,
                                     w.编辑框1用户名, w.编辑框1密码};
  // The click goes through the settings window's own radio handler.
  w.单选框2MSSQL->click();
  EXPECT_EQ(storedSetting(keys::ACC或SQL).value_or("none"), "SQL");
  for (auto* f : fields) EXPECT_TRUE(f->isEnabled()) << f->objectName().toStdString();
  w.单选框1ACCESS->click();
  EXPECT_EQ(storedSetting(keys::ACC或SQL).value_or("none"), "ACCESS");
  for (auto* f : fields) EXPECT_FALSE(f->isEnabled()) << f->objectName().toStdString();
  // With neither radio selected, the kind text is empty.
  EXPECT_EQ(libraryKindText(false, false), "");
}

TEST(InstallButton, AlreadyAttachedEndsTheProgramAndSuccessClosesTheWindow) {
  platform::testing::app();
  TempRunDirectory run({.drives = ""});
  fs::create_directories(run.path() / "网站目录");
  platform::FakeClock clock;
  platform::ScopedClock clockScope(clock);
  std::vector<int> ends;
  // Records the end codes instead of ending the event loop.
  setProgramEnd([&](int code) { ends.push_back(code); });
  FakeServer server;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope(boxes);
  SettingsWindow w;
  w.show();
  w.编辑框1服务器名->setText("h");
  w.编辑框1用户名->setText("sa");
  w.编辑框1密码->setText("pw");
  w.编辑框1数据库名->setText("otherdb");  // never read

  server.jyrAttached = true;
  boxes.answer(true);
  // jyr is already attached, so the handler ends the program with 0 and the window stays open.
  onTestAndInstallSqlClicked(databaseKindControls(w), &server);
  EXPECT_EQ(ends, std::vector<int>{0});
  EXPECT_TRUE(w.isVisible());

  server.jyrAttached = false;
  boxes.answer(true);
  // A successful install closes the window without another end call.
  onTestAndInstallSqlClicked(databaseKindControls(w), &server);
  EXPECT_EQ(ends.size(), 1u);
  EXPECT_FALSE(w.isVisible());
  // The button keeps the last caption.
  EXPECT_EQ(w.按钮测试连接SQL数据库并安装->text().toStdString(), "安装完毕");
  // The stored database name is always jyr, not the text in the box.
  EXPECT_EQ(storedSetting(keys::数据库名).value_or(""), "jyr");
  // Restores the default end, so later tests end the event loop normally.
  setProgramEnd({});
}

}  // namespace
}  // namespace deploy

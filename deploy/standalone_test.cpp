/*
 * Exercises the stand-alone set-up and stop with recorded or real commands, a recording SiteHost
 * and scripted message boxes. The fixture installs all three substitutes for each test's lifetime
 * and restores them afterwards. A temporary run directory provides drives D and E. Other tests
 * check the desktop entry's text and the system host's writes under a temporary XDG_CONFIG_HOME.
 */
#include "deploy/standalone.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <fstream>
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
using platform::RecordingCommandRunner;
using platform::ScopedCommandRunner;
using platform::ScopedMessageBoxes;
using platform::ScriptedMessageBoxes;
using platform::testing::TempRunDirectory;

std::string readFile(const fs::path& p) {
  // A missing file reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records each SiteHost call as one line, in call order. autostartWorks and startWorks set what
// the two bool calls return, so tests can make those steps fail.
struct RecordingHost : SiteHost {
  std::vector<std::string> calls;
  bool autostartWorks = true;
  bool startWorks = true;
  void endProcess(std::string_view name) override { calls.push_back("end " + std::string(name)); }
  bool setAutostart(std::string_view name, const fs::path& program) override {
    calls.push_back("autostart " + std::string(name) + " " + platform::pathText(program));
    return autostartWorks;
  }
  bool startProgram(const fs::path& program) override {
    calls.push_back("start " + platform::pathText(program));
    return startWorks;
  }
  bool openAddress(std::string_view address) override {
    calls.push_back("open " + std::string(address));
    return true;
  }
};

struct ScopedHost {
  // Installs the recorder for its lifetime. The destructor passes nullptr, which brings back the
  // system host.
  explicit ScopedHost(SiteHost& h) { setSiteHost(&h); }
  ~ScopedHost() { setSiteHost(nullptr); }
};

struct StandaloneFixture : ::testing::Test {
  // Drives D and E exist, so a drive text naming any other letter fails its folder step.
  TempRunDirectory run{{.drives = "DE"}};
  RecordingCommandRunner runner;
  ScopedCommandRunner runnerScope{runner};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope{boxes};
  RecordingHost host;
  ScopedHost hostScope{host};
  // The drive text "D E" names both drives, and the address is used in the opened URL.
  StandaloneInputs inputs{"D E", "10.0.0.5", {"srv", "sa", "pw"}};

  void SetUp() override {
    platform::testing::app();
    // db.asp is written into this folder, so it must exist before the set-up runs.
    fs::create_directories(run.path() / "网站目录");
    writeSetting(keys::ACC或SQL, "ACCESS");
  }
  // A plain file is enough here: the set-up only checks that the file exists, and the recording
  // runner never runs it.
  void installHostProgram() { std::ofstream(siteHostProgram()) << "#!/bin/sh\n"; }
  // Mirrors the text form that siteHostCommand builds.
  std::string hostCommand(const char* arg) { return "cmd.exe /c " + runDirectoryText() + "\\vodwebhost.exe " + arg; }
  std::int64_t siteKind() {
    auto db = openLibraryDatabase();
    // movmod is the column that setSiteKind sets.
    auto v = db->query("select movmod from movset")->integer(0);
    closeDatabase(db);
    return v;
  }
};

TEST_F(StandaloneFixture, CreateInstallsRegistersStartsAndOpensTheSite) {
  installHostProgram();
  ::testing::internal::CaptureStderr();
  createStandaloneSite(inputs);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Removal always runs before installation.
  EXPECT_EQ(runner.texts(), (std::vector<std::string>{hostCommand("-remove"), hostCommand("-install")}));
  EXPECT_EQ(runner.commands()[1].argv,
            (std::vector<std::string>{platform::pathText(run.path() / "vodwebhost"), "-install"}));
  const std::string stream = platform::pathText(run.path() / "vodstream");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"end vodstream", "autostart vodstream " + stream, "start " + stream,
                                                  "open http://10.0.0.5:8088"}));
  EXPECT_TRUE(fs::is_directory(run.drive('D') / "Movie"));
  EXPECT_TRUE(fs::is_directory(run.drive('E') / "Movie"));
  // The ACCESS choice made in SetUp selects the Jet provider in db.asp.
  EXPECT_TRUE(platform::contains(readFile(run.path() / "网站目录/db.asp"), "Microsoft.jet.oledb.4.0"));
  EXPECT_EQ(siteKind(), 1);
  // No question for a console that never opens: the permission step is only logged.
  auto calls = boxes.calls();
  // Only the final box appears. The permission step asks nothing.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(platform::contains(log, "Everyone permission step not run on this system")) << log;
  EXPECT_EQ(calls[0].title, "恭喜");
  EXPECT_EQ(calls[0].text, kStandaloneDone);

  // Again, with no address: the service is reinstalled and vodstream restarted.
  host.calls.clear();
  runner.clear();
  inputs.lanAddress.clear();
  createStandaloneSite(inputs);
  // The second run issues the same two commands again.
  EXPECT_EQ(runner.texts().size(), 2u);
  EXPECT_EQ(host.calls.front(), "end vodstream");
  EXPECT_EQ(host.calls.back(), "open http://:8088");
}

TEST_F(StandaloneFixture, WithoutTheHostProgramOnlyTheMovieFoldersAreMadeAndTheBoxNamesTheProgram) {
  createStandaloneSite(inputs);
  EXPECT_TRUE(fs::is_directory(run.drive('D') / "Movie"));
  // With no host program, no command runs and the host is never asked for anything.
  EXPECT_TRUE(runner.texts().empty());
  EXPECT_TRUE(host.calls.empty());
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].kind, platform::BoxKind::Warning);
  EXPECT_EQ(boxes.calls()[0].title, "温馨提示：");
  EXPECT_EQ(boxes.calls()[0].text, std::string(kStandaloneIncomplete) + "\n" + std::string(kSiteHostMissing) + "（" +
                                       platform::pathText(siteHostProgram()) + "）");
  // The steps after the service are skipped too: no db.asp, and movmod stays 0.
  EXPECT_FALSE(fs::exists(run.path() / "网站目录/db.asp"));
  EXPECT_EQ(siteKind(), 0);
}

TEST_F(StandaloneFixture, StopReportsWhetherTheRemovalStarted) {
  for (bool started : {true, false}) {
    runner.clear();
    boxes.clear();
    host.calls.clear();
    // A started removal exits 0. Otherwise the runner reports the command as never started.
    runner.result = [&](const platform::Command&) { return started ? platform::commandExited(0) : platform::kCommandNotStarted; };
    stopStandaloneSite();
    // vodstream is ended before the removal, whatever the outcome.
    EXPECT_EQ(host.calls, std::vector<std::string>{"end vodstream"});
    EXPECT_EQ(runner.texts(), std::vector<std::string>{hostCommand("-remove")});
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, started ? kStandaloneStopped : kStandaloneStopFailed);
  }
}

TEST_F(StandaloneFixture, RealHostProgramRunsRemoveThenInstallAndAMissingOneFailsTheStop) {
  platform::ProcessCommandRunner real;
  ScopedCommandRunner realScope(real);
  // With no vodwebhost in the run directory, the real runner cannot start the removal.
  stopStandaloneSite();  // no vodwebhost: the removal cannot start
  EXPECT_TRUE(boxes.saw(std::string(kStandaloneStopFailed)));
  const fs::path log = run.path() / "host.log";
  // The script appends its first argument to host.log, so the log shows the order of the real
  // calls.
  std::ofstream(siteHostProgram()) << "#!/bin/sh\necho \"$1\" >> '" << platform::pathText(log) << "'\n";
  fs::permissions(siteHostProgram(), fs::perms(0755));
  createStandaloneSite(inputs);
  // Create ran -remove and then -install, each exactly once.
  EXPECT_EQ(readFile(log), "-remove\n-install\n");
  boxes.clear();
  stopStandaloneSite();
  EXPECT_TRUE(boxes.saw(std::string(kStandaloneStopped)));
  // A stop after a successful set-up adds one more -remove.
  EXPECT_EQ(readFile(log), "-remove\n-install\n-remove\n");
}

// The final box: the Part's text only when every step ran and succeeded; the browser
// opens only then.
TEST_F(StandaloneFixture, FinalBoxNamesEveryStepThatDidNotRunOrFailed) {
  platform::ProcessCommandRunner real;
  ScopedCommandRunner realScope(real);
  const std::string lead = "网站开通没有完成，下列步骤没有执行或失败：\n";
  struct Case {
    const char* name;
    // An empty hostScript leaves the file without execute permission (0644), so the real runner
    // cannot start it.
    std::string hostScript;  // empty: a vodwebhost that cannot be run
    bool autostartWorks, startWorks;
    std::string drives;
    std::string title, box;
  } cases[] = {
      {"all succeed", "exit 0", true, true, "D E", "恭喜", "网站开通完毕"},
      // Removing a service that is not installed may fail.
      {"nothing to remove", "[ \"$1\" = -remove ] && exit 1; exit 0", true, true, "D E", "恭喜", "网站开通完毕"},
      {"host exits 1, vodstream does not start", "exit 1", true, false, "D E", "温馨提示：",
       lead + "安装网站服务（失败，退出码 1）\n启动vodstream（失败）"},
      {"host cannot run, no logon start, a drive missing", "", false, true, "D X", "温馨提示：",
       lead + "创建文件夹 X:\\Movie（失败）\n删除旧的网站服务（没有执行）\n安装网站服务（没有执行）\nvodstream开机启动（失败）"},
  };
  for (const auto& c : cases) {
    boxes.clear();
    host.calls.clear();
    host.autostartWorks = c.autostartWorks;
    host.startWorks = c.startWorks;
    // Rewrites the script for each case, truncating the previous one.
    std::ofstream(siteHostProgram(), std::ios::trunc) << "#!/bin/sh\n" << c.hostScript << "\n";
    fs::permissions(siteHostProgram(), fs::perms(c.hostScript.empty() ? 0644 : 0755));
    inputs.driveText = c.drives;
    createStandaloneSite(inputs);
    ASSERT_EQ(boxes.calls().size(), 1u) << c.name;
    EXPECT_EQ(boxes.calls()[0].title, c.title) << c.name;
    EXPECT_EQ(boxes.calls()[0].text, c.box) << c.name;
    // Opening the browser is always the host's last call, so only the final entry is checked.
    const bool opened = !host.calls.empty() && platform::contains(host.calls.back(), "open http://");
    EXPECT_EQ(opened, c.title == "恭喜") << c.name;
  }
}

TEST(Autostart, EntryQuotesTheProgramPath) {
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/vod/vodstream", "Exec=\"/opt/vod/vodstream\""},
      {"/opt/my vod/vodstream", "Exec=\"/opt/my vod/vodstream\""},
      {"/opt/a\"b$c`d/vodstream", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/vodstream\""},
      {"/opt/50%/vodstream", "Exec=\"/opt/50%%/vodstream\""},
  };
  for (const auto& c : cases) {
    const std::string text = autostartEntryText("vodstream", platform::u8path(c.path));
    EXPECT_TRUE(platform::contains(text, "\n" + c.exec + "\n")) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  }
  // A line break in the path gives no entry at all.
  EXPECT_EQ(autostartEntryText("vodstream", "/opt/a\nb/vodstream"), "");
}

TEST(Autostart, SystemHostWritesTheEntryUnderXdgConfigHome) {
  TempRunDirectory run({.drives = "", .databases = false});
  const fs::path config = run.path() / "xdg";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", platform::pathText(config).c_str(), 1);
  SystemSiteHost host;
  EXPECT_TRUE(host.setAutostart("vodstream", run.path() / "vodstream"));
  // Writing twice still leaves exactly one file holding the entry text.
  EXPECT_TRUE(host.setAutostart("vodstream", run.path() / "vodstream"));  // replaced, not duplicated
  EXPECT_EQ(readFile(config / "autostart/vodstream.desktop"),
            autostartEntryText("vodstream", run.path() / "vodstream"));
  // No work file is left beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 1);
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, TheEntryIsWrittenThroughNoLink) {
  TempRunDirectory run({.drives = "", .databases = false});
  const fs::path config = run.path() / "xdg";
  fs::create_directories(config / "autostart");
  const fs::path outside = run.path() / "outside.txt";
  std::ofstream(outside, std::ios::binary) << "kept";
  // Links where the entry and a work file beside it would go.
  fs::create_symlink(outside, config / "autostart/.vodstream.desktop.tmp");
  fs::create_symlink(outside, config / "autostart/vodstream.desktop");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", platform::pathText(config).c_str(), 1);
  SystemSiteHost host;
  EXPECT_TRUE(host.setAutostart("vodstream", run.path() / "vodstream"));
  // The linked-to file stays unchanged, and the entry ends up as a regular file in place of the
  // link.
  EXPECT_EQ(readFile(outside), "kept");
  EXPECT_FALSE(fs::is_symlink(config / "autostart/vodstream.desktop"));
  EXPECT_EQ(readFile(config / "autostart/vodstream.desktop"), autostartEntryText("vodstream", run.path() / "vodstream"));
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(StandaloneFixture, SettingsWindowButtonsUseItsBoxes) {
  installHostProgram();
  SettingsWindow w;
  w.编辑框电影存储盘符->setText("E");
  // setEditText works because the IP combo is editable. The typed address is what the URL uses.
  w.组合框内网ip->setEditText("192.168.0.9");
  w.按钮无iis建网站->click();
  EXPECT_EQ(host.calls.back(), "open http://192.168.0.9:8088");
  // Only drive E is named, so no D:\Movie is created.
  EXPECT_FALSE(fs::exists(run.drive('D') / "Movie"));
  EXPECT_TRUE(fs::is_directory(run.drive('E') / "Movie"));
  host.calls.clear();
  w.按钮停止NETBOX网站->click();
  // Stop ends vodstream and reports success through the recording runner's default result.
  EXPECT_EQ(host.calls, std::vector<std::string>{"end vodstream"});
  EXPECT_TRUE(boxes.saw(std::string(kStandaloneStopped)));
}

}  // namespace
}  // namespace deploy

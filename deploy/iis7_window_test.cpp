/*
 * Exercises the IIS 7 dialog with a recording command runner and scripted message boxes installed
 * for each test, over a temporary run directory with drives D, E and F. As a result, no Windows
 * tool runs and no real box appears. The fixture's inputs are handed out by the callback on every
 * call, so a test can change them before calling open(). The tests cover: folder creation on
 * opening, the exact Appcmd sequence and what step 3 records, the failure texts of the DEP and
 * install steps, the permission step's box and log, the final box of step 3, and opening the
 * dialog from the settings window.
 */
#include "deploy/iis7_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <functional>
#include <sstream>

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

// Member order matters. Each runner and box recorder is declared before the scope that installs
// it, so it is built first and destroyed last.
struct Iis7Fixture : ::testing::Test {
  TempRunDirectory run{{.drives = "DEF"}};
  RecordingCommandRunner runner;
  ScopedCommandRunner runnerScope{runner};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes boxScope{boxes};
  // Port 8080, drives "D E F", and login server srv, user sa, password pw.
  Iis7Inputs inputs{"8080", "D E F", {"srv", "sa", "pw"}};
  // Ensures the test application exists before any widget is built.
  void SetUp() override { platform::testing::app(); }
  std::unique_ptr<Iis7Window> open() {
    // The lambda captures the fixture and returns a copy of inputs as they stand at each call.
    return std::make_unique<Iis7Window>([this] { return inputs; });
  }
};

TEST_F(Iis7Fixture, OpeningCreatesTheMovieFoldersOfEveryDrive) {
  // Only D and E are expected to get Movie folders. X has no drive folder here, and F is not
  // listed.
  inputs.driveText = "D E X";  // X has no drive
  auto w = open();
  EXPECT_TRUE(fs::is_directory(run.drive('D') / "Movie"));
  EXPECT_TRUE(fs::is_directory(run.drive('E') / "Movie"));
  EXPECT_FALSE(fs::exists(run.drive('F') / "Movie"));
  // Opening must run no command at all.
  EXPECT_TRUE(runner.texts().empty());
}

TEST_F(Iis7Fixture, SiteStepBindsThePortAddsOneVdirPerDriveAndRecordsTheSite) {
  // db.asp is written into the site folder, so that folder has to exist. With the ACCESS setting,
  // the file is expected to name movie.dat under film.
  fs::create_directories(run.path() / "网站目录");
  writeSetting(keys::ACC或SQL, "ACCESS");
  auto w = open();
  w->按钮配置网站和虚拟目录->click();
  const std::string p = "cmd /c C:\\Windows\\system32\\inetsrv\\Appcmd ";
  const std::string rd = runDirectoryText();
  // The exact order: both removals, the site and its settings, then one vdir per drive in letter
  // order.
  EXPECT_EQ(runner.texts(),
            (std::vector<std::string>{
                p + "delete site \"Default Web Site\"",
                p + "delete site jyr",
                p + "add site /name:jyr /bindings:http://*:8080 /physicalpath:" + rd + "\\网站目录",
                p + "set site /site.name:jyr /[path='/'].applicationPool:\"Classic .NET AppPool\"",
                p + "set config /section:asp /enableParentPaths:True",
                p + "set config /section:defaultDocument /+files.[value='index.asp']",
                p + "set config /section:staticContent  /+\"[fileExtension='.*',mimeType='application/octet-stream']\"",
                p + "add vdir /app.name:jyr/ /path:/D /physicalPath:D:\\Movie",
                p + "add vdir /app.name:jyr/ /path:/E /physicalPath:E:\\Movie",
                p + "add vdir /app.name:jyr/ /path:/F /physicalPath:F:\\Movie",
            }));
  auto db = openLibraryDatabase();
  // Step 3 records 2 as movmod.
  EXPECT_EQ(db->query("select movmod from movset")->integer(0), 2);
  closeDatabase(db);
  std::ifstream in(run.path() / "网站目录" / "db.asp", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(platform::contains(s.str(), "DATA source=" + rd + "\\film\\movie.dat"));
  EXPECT_TRUE(boxes.saw("网站添加和设置完毕"));
}

// The Windows tools do not exist here: the boxes say so rather than blame missing rights.
TEST_F(Iis7Fixture, DepAndInstallStepsSayWhyTheyFailed) {
  // Each case feeds one result to both commands: a clean exit, a command that never started, or
  // exit code 5. The DEP failure uses the hint title "温馨提示：" while the install failure uses "遗憾",
  // and both captions stay as they were.
  struct Case {
    platform::CommandResult result;
    std::string depCaption, depTitle, depMessage, installCaption, installTitle, installMessage;
  } cases[] = {
      {platform::commandExited(0), "安装完毕，请重启服务器", "恭喜", "成功关闭DEP保护，现在请重启您的服务器后执行第二步",
       "WEB服务器安装完毕", "恭喜", "安装WEB服务器IIS7成功"},
      {platform::kCommandNotStarted, "开始执行关闭", "温馨提示：",
       "关闭DEP保护失败：本系统上没有Windows的bcdedit工具，这一步在这里无法执行", "安装WEB服务器IIS7.0", "遗憾",
       "安装WEB服务器IIS7失败：本系统上没有Windows的pkgmgr工具，这一步在这里无法执行"},
      {platform::commandExited(5), "开始执行关闭", "温馨提示：",
       "关闭DEP保护失败（退出码 5），您可能没有以管理员身份运行本软件", "安装WEB服务器IIS7.0", "遗憾",
       "安装WEB服务器IIS7失败（退出码 5），可能没有使用管理员身份运行本软件"},
  };
  for (const auto& c : cases) {
    // runner and boxes are shared fixture members, so each case clears what the previous case
    // recorded.
    runner.clear();
    boxes.clear();
    runner.result = [&](const platform::Command&) { return c.result; };
    auto w = open();
    w->按钮关闭dep保护->click();
    w->按钮安装IIS7->click();
    auto texts = runner.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "cmd /c bcdedit /set nx alwaysoff");
    const std::string prefix = "cmd /c start /w pkgmgr /iu:";
    // An rfind at position 0 that returns 0 is a starts-with test.
    ASSERT_EQ(texts[1].rfind(prefix, 0), 0u);
    // Splitting after the prefix recovers the feature list: 45 names from IIS-WebServerRole to
    // WAS-ConfigurationAPI.
    auto features = platform::split(texts[1].substr(prefix.size()), ";");
    EXPECT_EQ(features.size(), 45u);
    EXPECT_EQ(features.front(), "IIS-WebServerRole");
    EXPECT_EQ(features.back(), "WAS-ConfigurationAPI");
    EXPECT_EQ(w->按钮关闭dep保护->text().toStdString(), c.depCaption);
    EXPECT_EQ(w->按钮安装IIS7->text().toStdString(), c.installCaption);
    auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, c.depMessage);
    EXPECT_EQ(calls[0].title, c.depTitle);
    EXPECT_EQ(calls[1].title, c.installTitle);
    EXPECT_EQ(calls[1].text, c.installMessage);
  }
}

// No prompt for a console that never opens: the step says it is not run here.
TEST_F(Iis7Fixture, PermissionStepSaysItIsNotRunOnThisSystem) {
  auto w = open();
  ::testing::internal::CaptureStderr();
  w->按钮修改win7控制权限->click();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(runner.texts().empty());
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].kind, platform::BoxKind::Information);
  EXPECT_EQ(boxes.calls()[0].text, "本系统不修改Everyone控制权限：网站服务的用户加入运行目录的用户组即可读取网站");
  EXPECT_TRUE(platform::contains(log, "Everyone permission step not run on this system")) << log;
}

// The final box: the Part's text only when every step ran and succeeded.
TEST_F(Iis7Fixture, SiteStepFinalBoxNamesEveryStepThatDidNotRunOrFailed) {
  fs::create_directories(run.path() / "网站目录");
  writeSetting(keys::ACC或SQL, "ACCESS");
  using platform::Command;
  using platform::CommandResult;
  const std::string lead = "网站添加和设置没有完成，下列步骤没有执行或失败：\n";
  // Builds "\n" + step + outcome for the eight steps that are not removals.
  auto every = [](const std::string& outcome) {
    std::string lines;
    for (const char* step : {"添加站点 jyr", "设置应用程序池", "允许父路径", "添加默认文档 index.asp", "添加MIME类型 .*",
                             "虚拟目录 D", "虚拟目录 E", "虚拟目录 F"}) {
      lines += std::string("\n") + step + outcome;
    }
    return lines;
  };
  struct Case {
    const char* name;
    // A null outcome selects a real ProcessCommandRunner. No Windows tool starts there, so every
    // step, removals included, is listed as "（没有执行）".
    std::function<CommandResult(const Command&)> outcome;  // nullptr: the real runner
    std::string box;
  } cases[] = {
      {"all succeed", [](const Command&) { return platform::commandExited(0); }, "网站添加和设置完毕"},
      {"real runner", nullptr,
       lead + "删除站点 Default Web Site（没有执行）\n删除站点 jyr（没有执行）" + every("（没有执行）")},
      // The removals may fail: there may be no such site.
      {"every command exits 1", [](const Command&) { return platform::commandExited(1); },
       lead + every("（失败，退出码 1）").substr(1)},
      {"only vdir E fails",
       [](const Command& c) { return platform::commandExited(platform::contains(c.text, "/path:/E ") ? 5 : 0); },
       lead + "虚拟目录 E（失败，退出码 5）"},
  };
  for (const auto& c : cases) {
    boxes.clear();
    // The local scope overrides the fixture's runner for this iteration only. The cast gives both
    // branches of the conditional the common base type.
    runner.result = c.outcome;
    platform::ProcessCommandRunner real;
    ScopedCommandRunner scope(c.outcome ? static_cast<platform::CommandRunner&>(runner) : real);
    auto w = open();
    w->按钮配置网站和虚拟目录->click();
    ASSERT_EQ(boxes.calls().size(), 1u) << c.name;
    EXPECT_EQ(boxes.calls()[0].text, c.box) << c.name;
    // The title follows the text: "恭喜" for the done text, otherwise the hint title.
    EXPECT_EQ(boxes.calls()[0].title, c.box == "网站添加和设置完毕" ? "恭喜" : "温馨提示：") << c.name;
  }
}

TEST_F(Iis7Fixture, SettingsWindowOpensItModallyWithItsBoxes) {
  SettingsWindow settings;
  settings.编辑框电影存储盘符->setText("E");
  settings.编辑框内网端口->setText("81");
  std::string title;
  // answerModal stands in for the modal run. It receives the dialog, clicks step 3 inside it and
  // returns 0.
  boxes.answerModal([&](QDialog& d) {
    title = d.windowTitle().toStdString();
    static_cast<Iis7Window&>(d).按钮配置网站和虚拟目录->click();
    return 0;
  });
  settings.按钮win2008iis->click();
  EXPECT_EQ(title, "WIN7/WIN2008配置IIS7.0");
  // Only E was typed into the drive box, so D must get no Movie folder.
  EXPECT_TRUE(fs::is_directory(run.drive('E') / "Movie"));
  EXPECT_FALSE(fs::exists(run.drive('D') / "Movie"));
  auto texts = runner.texts();
  ASSERT_GE(texts.size(), 3u);
  // Index 2 is the add site command, right after the two removals. It must carry the port 81 typed
  // into the settings box.
  EXPECT_TRUE(platform::contains(texts[2], "/bindings:http://*:81 "));
  EXPECT_TRUE(platform::contains(texts.back(), "/path:/E /physicalPath:E:\\Movie"));
}

}  // namespace
}  // namespace deploy

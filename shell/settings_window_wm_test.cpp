// The settings window on a real X server with a window manager (Xvfb at 1024x768 and
// openbox), where the frame is the window manager's and is known only after the window
// is mapped. Skipped when either program is missing.
#include "shell/settings_window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The X server and the window manager end with the test process however it ends (a
// crash or a sanitizer's abort included), so they never hold the test's output open.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  return false;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class F>
bool waitUntil(F done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) QTest::qWait(20);
  return done();
}

class UnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    const fs::path ready = run_.file("openbox-ready");
    openbox_ = spawn({"openbox", "--sm-disable", "--startup", "touch " + ready.string()});
    ASSERT_GT(openbox_, 0);
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(ready)) << "openbox did not start";

    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "settings_window_wm_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    writeSetting(keys::临时下载目录, "D:\\TmpMedia");
  }
  void TearDown() override {
    window_.reset();
    delete app_;  // while its display is still there
    stop(openbox_);
    stop(xvfb_);
  }

  // Opens the window as the toolbar's button does.
  SettingsWindow& open() {
    window_ = std::make_unique<SettingsWindow>();
    window_->show();
    window_->onSettingsWindowCreated();
    window_->waitForLoader();
    return *window_;
  }

  platform::testing::TempRunDirectory run_{{.drives = "D"}};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
  pid_t xvfb_ = -1, openbox_ = -1;
  QApplication* app_ = nullptr;
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(UnderWindowManager, TheTitleBarLiesInsideTheScreen) {
  SettingsWindow& w = open();
  const QRect available = w.screen()->availableGeometry();
  // Placed again once the window manager has told its frame: the frame's left edge at
  // half the screen's width minus 290, the whole frame inside the screen.
  const auto placed = [&] {
    const QRect frame = w.frameGeometry();
    return frame.top() < w.geometry().top() && frame.left() == available.width() / 2 - 290 && available.contains(frame);
  };
  const bool ok = waitUntil(placed);
  const QRect frame = w.frameGeometry(), client = w.geometry();
  ASSERT_TRUE(ok) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                  << ", client " << client.x() << "," << client.y();
  EXPECT_GE(frame.top(), available.top());
  EXPECT_EQ(w.width(), SettingsWindow::kDesignWidth);
}

TEST_F(UnderWindowManager, EscapeClosesTheWindowAsItsCloseBoxDoes) {
  SettingsWindow& w = open();
  const std::string before = fileBytes(run_.file("Config.ini"));
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.编辑框过滤关键字->setFocus();
  QTest::keyClicks(w.编辑框过滤关键字, "typed");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !w.isVisible(); }, 5s));
  EXPECT_EQ(fileBytes(run_.file("Config.ini")), before);  // nothing stored
}

}  // namespace

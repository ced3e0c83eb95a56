/*
 * Drives UpdaterWindow inside a single QApplication shared by the suite. Each test has its own
 * TempRun, optionally plants a hand-off, and runs the event loop until the window exits it.
 * runLoop queues the action and arms a 30-second guard that exits with 99, so a window that never
 * ends the loop fails the exit-code check instead of hanging. The last test starts the updater
 * program itself with a Qt platform it cannot load, and expects exit 0 with the folder unchanged.
 */
#include "update/updater_window.h"

#include <gtest/gtest.h>
#include <spawn.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "update/test_support.h"

extern char** environ;

namespace {
using namespace updater_test;

class UpdaterWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "update_test";
    static char* argv[] = {name, nullptr};
    // Only the first call creates the application. It is never deleted and lasts until the process
    // ends.
    if (!qApp) new QApplication(argc, argv);
  }

  // Runs the event loop with action queued; the window must end the loop itself.
  static int runLoop(const std::function<void()>& action) {
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    return QApplication::exec();
  }

  TempRun t;

  void handOff() {
    writeAll(t.run / "vodmanager", "old program");
    writeAll(t.run / "update.ini", "vodmanager\r\n");
    t.putDownload("vodmanager");
  }
};

TEST_F(UpdaterWindowTest, Layout) {
  UpdaterWindow w(t.run);
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("请点击确定"));
  EXPECT_EQ(w.geometry(), QRect(50, 50, 393, 150));
  EXPECT_FALSE(w.windowIcon().isNull());
  auto* button = w.findChild<QPushButton*>(QString::fromUtf8("按钮1"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QString::fromUtf8("确定"));
  EXPECT_EQ(button->geometry(), QRect(136, 48, 120, 32));
}

TEST_F(UpdaterWindowTest, ConfirmSwapsStartsAndEnds) {
  handOff();
  UpdaterWindow w(t.run);
  w.show();
  EXPECT_EQ(runLoop([&] { w.按钮1->click(); }), 0);

  ASSERT_GT(w.startedPid(), 0);
  EXPECT_EQ(waitEnded(w.startedPid()), 0);
  EXPECT_EQ(readAll(t.run / "vodmanager"), readAll(UPDATE_DUMMY_PROGRAM));
  EXPECT_FALSE(fs::exists(t.run / "vodmanager.tmp"));
  EXPECT_FALSE(fs::exists(t.run / "update.ini"));
  EXPECT_EQ(readAll(t.run / "started.txt"), "0\n");
}

// vodmanager has ended before the click: a refusal says why and starts the old program.
TEST_F(UpdaterWindowTest, ARefusalIsShownAndTheOldProgramStartsAgain) {
  fs::copy_file(UPDATE_DUMMY_PROGRAM, t.run / "vodmanager");
  writeAll(t.run / "update.ini", "vodmanager\r\n");
  fs::create_symlink(UPDATE_DUMMY_PROGRAM, t.run / "vodmanager.tmp");
  UpdaterWindow w(t.run);
  w.show();
  QString title, text;
  QTimer closer;
  // Every 20 ms, looks for the modal box that the refusal opens, records its title and text, and
  // accepts it. QMessageBox::information blocks inside the click until the box closes.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  closer.start(20);
  EXPECT_EQ(runLoop([&] { w.按钮1->click(); }), 0);

  EXPECT_EQ(title, QString::fromUtf8("温馨提示："));
  EXPECT_TRUE(text.contains(QString::fromUtf8("链接"))) << text.toStdString();
  ASSERT_GT(w.startedPid(), 0);
  EXPECT_EQ(waitEnded(w.startedPid()), 0);
  EXPECT_EQ(readAll(t.run / "started.txt"), "0\n");
  // The refusal leaves both the link and update.ini in place.
  EXPECT_TRUE(fs::is_symlink(t.run / "vodmanager.tmp"));
  EXPECT_TRUE(fs::exists(t.run / "update.ini"));
}

TEST_F(UpdaterWindowTest, ClosingWithoutTheClickChangesNothing) {
  handOff();
  const auto before = t.snapshot();
  UpdaterWindow w(t.run);
  w.show();
  EXPECT_EQ(runLoop([&] { w.close(); }), 0);

  EXPECT_EQ(w.startedPid(), -1);
  EXPECT_EQ(t.snapshot(), before);
}

// The program itself, placed in a run folder: whatever stops it ends it with 0 and
// leaves the hand-off alone; here Qt finds no display to open its window on.
TEST_F(UpdaterWindowTest, ProgramEndsWithZeroWhenItCannotShowItsWindow) {
  handOff();
  fs::copy_file(UPDATE_PROGRAM, t.run / "update");
  const auto before = t.snapshot();

  std::vector<std::string> env;
  // Any inherited QT_QPA_PLATFORM is dropped and replaced with a platform name Qt cannot load, so
  // the program cannot open its window.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=no-such-platform");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = (t.run / "update").string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  EXPECT_EQ(waitEnded(pid), 0);
  EXPECT_EQ(t.snapshot(), before);
}

}  // namespace

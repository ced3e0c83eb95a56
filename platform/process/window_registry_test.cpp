#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/process/process.h"
#include "platform/process/windows.h"

namespace fs = std::filesystem;

namespace {

platform::WindowNode sampleTree() {
  return {"快播下载器 (ab.mp4)",
          {{"", {}}, {"tab\there\nnew line \\ back", {{"grandchild", {}}}}, {"last", {}}}};
}

class WindowRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vod-win-test-" + std::to_string(getpid()));
    fs::create_directories(root);
    dir = root / "windows";
    setenv("VOD_WINDOW_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VOD_WINDOW_DIR");
    fs::remove_all(root);
  }
  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  fs::path root, dir;
};

TEST_F(WindowRegistryTest, TreeSurvivesTheFileFormat) {
  auto text = platform::serializeWindowTree(sampleTree(), 123, 456);
  auto back = platform::parseWindowTree(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 123);
  EXPECT_EQ(back->startTime, 456u);
  ASSERT_EQ(back->top.children.size(), 3u);
  EXPECT_EQ(back->top.text, "快播下载器 (ab.mp4)");
  EXPECT_EQ(back->top.children[1].text, "tab\there\nnew line \\ back");
  ASSERT_EQ(back->top.children[1].children.size(), 1u);
  EXPECT_EQ(back->top.children[1].children[0].text, "grandchild");
  EXPECT_EQ(back->top.children[2].text, "last");
}

TEST_F(WindowRegistryTest, DamagedFilesAreRejected) {
  const std::string good = platform::serializeWindowTree(sampleTree(), 123, 456);
  const char* bad[] = {
      "",
      "vodwin 2\npid 1 0\n0\tx\n",
      "vodwin 1\npid 0 0\n0\tx\n",
      "vodwin 1\npid x 0\n0\tx\n",
      "vodwin 1\npid 1 0\n",                 // no top window
      "vodwin 1\npid 1 0\n1\tx\n",           // starts below the top
      "vodwin 1\npid 1 0\n0\tx\n2\ty\n",     // skips a level
      "vodwin 1\npid 1 0\n0\tx\n0\ty\n",     // two tops
      "vodwin 1\npid 1 0\n0\tx\\q\n",        // unknown escape
      "vodwin 1\npid 1 0\n0\tx",             // cut in the middle of a line
  };
  for (const char* b : bad) EXPECT_FALSE(platform::parseWindowTree(b)) << b;
  EXPECT_FALSE(platform::parseWindowTree(good.substr(0, good.size() - 3)));
}

TEST_F(WindowRegistryTest, PublishedWindowIsReadBackThroughTheWindowSystem) {
  ASSERT_TRUE(platform::publishWindow(sampleTree()));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  platform::RegistryWindowSystem windows;
  auto tops = windows.topLevelWindows();
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(tops[0].owner, getpid());
  EXPECT_EQ(windows.windowText(tops[0]), "快播下载器 (ab.mp4)");
  auto kids = windows.childWindows(tops[0]);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(windows.windowText(windows.childWindows(kids[1]).at(0)), "grandchild");

  // A newer tree replaces the old one; a handle whose window is gone reads empty.
  ASSERT_TRUE(platform::publishWindow({"other", {}}));
  EXPECT_TRUE(windows.childWindows(tops[0]).empty());
  EXPECT_EQ(windows.windowText(kids[1]), "");
  platform::withdrawWindow();
  EXPECT_TRUE(windows.topLevelWindows().empty());
}

// A poll's snapshot reads the folder once: it answers as the registry did at that moment,
// whatever is published or withdrawn afterwards.
TEST_F(WindowRegistryTest, SnapshotHoldsTheTreesAsReadOnce) {
  ASSERT_TRUE(platform::publishWindow(sampleTree()));
  platform::RegistryWindowSystem live;
  auto snapshot = live.snapshot();
  platform::withdrawWindow();
  ASSERT_TRUE(live.topLevelWindows().empty());

  auto tops = snapshot->topLevelWindows();
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(snapshot->windowText(tops[0]), "快播下载器 (ab.mp4)");
  auto kids = snapshot->childWindows(tops[0]);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(snapshot->windowText(kids[1]), "tab\there\nnew line \\ back");
  EXPECT_EQ(snapshot->windowText(snapshot->childWindows(kids[1]).at(0)), "grandchild");
}

TEST_F(WindowRegistryTest, FilesOfDeadOrOtherProcessesAreIgnored) {
  ASSERT_TRUE(platform::prepareWindowRegistryFolder());
  // A process that has ended: spawn one and collect it.
  pid_t gone = platform::spawnProcess("/bin/true");
  ASSERT_GT(gone, 0);
  for (int i = 0; i < 500 && fs::exists("/proc/" + std::to_string(gone)); ++i) {
    platform::reapChildren();
    usleep(10000);
  }
  writeFile(std::to_string(gone) + ".win", platform::serializeWindowTree({"dead", {}}, gone, 1));
  // A live pid whose start time is not the file's (the pid was reused).
  writeFile(std::to_string(getpid()) + ".win",
            platform::serializeWindowTree({"stale", {}}, getpid(), platform::processStartTime(getpid()) + 1));
  // A file naming another pid than its own.
  writeFile("1.win", platform::serializeWindowTree({"liar", {}}, getpid(), 0));
  // A half-written file of the dead one, and the window of a live process.
  writeFile("." + std::to_string(gone) + ".win.tmp", "vodwin 1\n");
  pid_t live = platform::spawnProcess("/bin/sleep", {{}, {"30"}});
  ASSERT_GT(live, 0);
  writeFile(std::to_string(live) + ".win",
            platform::serializeWindowTree({"live", {}}, live, platform::processStartTime(live)));
  const auto read = platform::readPublishedWindows();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].top.text, "live");
  // The reader (the window's thread) removes nothing; the files of ended processes go
  // when removeStaleWindowFiles runs elsewhere.
  for (const std::string& name : {std::to_string(gone) + ".win", "." + std::to_string(gone) + ".win.tmp",
                                  std::to_string(getpid()) + ".win"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(platform::removeStaleWindowFiles(), 3);
  for (const std::string& name : {std::to_string(gone) + ".win", "." + std::to_string(gone) + ".win.tmp",
                                  std::to_string(getpid()) + ".win"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / (std::to_string(live) + ".win")));
  EXPECT_TRUE(fs::exists(dir / "1.win"));  // its process lives
  ::kill(live, SIGKILL);
  platform::waitForExit(live);
}

TEST_F(WindowRegistryTest, AFolderOthersCanEnterIsRefused) {
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  EXPECT_FALSE(platform::prepareWindowRegistryFolder());
  EXPECT_FALSE(platform::publishWindow(sampleTree()));
  // A window file in it is not trusted either.
  writeFile(std::to_string(getpid()) + ".win", platform::serializeWindowTree({"x", {}}, getpid(), 0));
  EXPECT_TRUE(platform::readPublishedWindows().empty());

  fs::remove_all(dir);
  fs::create_directories(root / "elsewhere");
  chmod((root / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(root / "elsewhere", dir);
  EXPECT_FALSE(platform::prepareWindowRegistryFolder());
}

// $XDG_RUNTIME_DIR holds the windows only when it is this account's private folder.
TEST_F(WindowRegistryTest, TheRuntimeFolderIsUsedOnlyWhenPrivate) {
  unsetenv("VOD_WINDOW_DIR");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = saved ? saved : "";
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  chmod(runtime.c_str(), 01777);
  EXPECT_NE(platform::windowRegistryFolder().parent_path(), runtime);
  chmod(runtime.c_str(), 0700);
  EXPECT_EQ(platform::windowRegistryFolder(), runtime / "vod-windows");
  if (saved)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(FakeWindows, TreeWindowSystemWalksItsTrees) {
  platform::TreeWindowSystem fake;
  fake.tops = {sampleTree(), {"second", {}}};
  auto tops = fake.topLevelWindows();
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(fake.windowText(tops[1]), "second");
  EXPECT_EQ(fake.childWindows(tops[0]).size(), 3u);
  EXPECT_TRUE(fake.childWindows({5, {}}).empty());
  EXPECT_EQ(fake.windowText({0, {9}}), "");
}

}  // namespace

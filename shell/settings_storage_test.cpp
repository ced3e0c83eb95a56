/*
 * Tests the storage settings with gtest: the pure helpers first, then a real SettingsWindow driven
 * through its controls inside a Qt application. The fixture installs a fake disk query that
 * answers only for listed letters, a fake clock and scripted message boxes. Each test makes a
 * TempRunDirectory, whose drive folders decide which letters detection sees and whose settings
 * storedSetting reads back. The Autostart fixture also points XDG_CONFIG_HOME at a temporary
 * folder and restores the previous value afterwards.
 */
#include "shell/settings_storage.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::app;
using platform::testing::TempRunDirectory;

// Local UTF-8 conversions between std::string and QString, used for setting and checking the
// Chinese control texts.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }

// 2^30 bytes, the unit gbText divides by.
constexpr std::uint64_t GB = 1073741824ULL;

// Reads the whole file in binary; the result is empty when the file cannot be opened.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sizes by letter; a letter not listed does not answer.
struct FakeDisks : platform::DiskQuery {
  std::map<char, platform::DiskSpace> sizes;
  // An unlisted letter gives nullopt, which plays a drive that does not answer: the code under
  // test then shows 0GB or leaves that drive out.
  std::optional<platform::DiskSpace> space(char letter) override {
    auto it = sizes.find(letter);
    if (it == sizes.end()) return std::nullopt;
    return it->second;
  }
};

// setCurrentIndex does not emit activated, the signal the handlers listen to, so the user's choice
// is played by emitting it by hand.
void choose(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Collects every cell of every top-level row, so a whole list can be compared at once.
std::vector<std::vector<std::string>> rows(QTreeWidget* list) {
  std::vector<std::vector<std::string>> out;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < list->columnCount(); ++c) cells.push_back(u(list->topLevelItem(r)->text(c)));
    out.push_back(cells);
  }
  return out;
}

TEST(StorageValues, GbTextRoundsToHundredths) {
  // Cases: GB/1000 rounds to 0.00 and prints "0"; GB-1 rounds up to 1.00; 465 + 0.75 + 0.01 GB
  // gives 465.76.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0GB"},           {500 * GB, "500GB"},         {GB + GB / 2, "1.5GB"},
               {GB * 465 + GB * 3 / 4 + GB / 100, "465.76GB"}, {GB / 1000, "0GB"}, {GB - 1, "1GB"}};
  for (const auto& c : cases) EXPECT_EQ(gbText(c.bytes), c.text) << c.bytes;
}

TEST(StorageValues, CategoryEditsAppendAndRemoveEveryOccurrence) {
  // The third case shows that ticking does not check for an existing copy. The fourth removes both
  // copies in one untick.
  const struct {
    const char* list;
    const char* category;
    bool ticked;
    const char* result;
  } cases[] = {
      {"", "动作片", true, "|动作片"},
      {"|动作片", "连续剧", true, "|动作片|连续剧"},
      {"|动作片", "动作片", true, "|动作片|动作片"},  // already there: a second time
      {"|动作片|连续剧|动作片", "动作片", false, "|连续剧"},
      {"|连续剧", "动作片", false, "|连续剧"},
      {"|720P高清", "720P高清", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(editedDriveCategories(c.list, c.category, c.ticked), c.result) << c.list;
}

TEST(StorageValues, AutostartEntryQuotesTheExecutable) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/vod/vodmanager", "Exec=\"/opt/vod/vodmanager\""},
      {"/opt/my vod/vodmanager", "Exec=\"/opt/my vod/vodmanager\""},
      {"/opt/a\"b$c`d\\e/vodmanager", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/vodmanager\""},
      {"/opt/100%/vodmanager", "Exec=\"/opt/100%%/vodmanager\""},
  };
  for (const auto& c : cases) {
    const auto text = autostartEntryText(c.path);
    ASSERT_TRUE(text) << c.path;
    EXPECT_NE(text->find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text->find("\n" + std::string(c.exec) + "\n"), std::string::npos) << *text;
  }
  // A newline in the path yields no entry text at all.
  EXPECT_FALSE(autostartEntryText("/opt/a\nb/vodmanager"));
}

class StorageSettings : public ::testing::Test {
 protected:
  // app() makes sure a Qt application exists before any widget is made. The fake disk query is
  // installed for each test and removed again in TearDown.
  void SetUp() override {
    app();
    platform::setDiskQuery(&disks_);
  }
  void TearDown() override { platform::setDiskQuery(nullptr); }

  // Members are built in declaration order, so each Scoped… object installs a fake that already
  // exists. Being destroyed first, it restores the previous object before its fake goes.
  platform::FakeClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
  FakeDisks disks_;
};

TEST_F(StorageSettings, DetectionTakesLargeDrivesOtherThanC) {
  TempRunDirectory run({.drives = "CDEFGH"});
  // C is left out by its letter, E for its size and H because it does not answer. G, at exactly 10
  // GB, is kept.
  disks_.sizes = {{'C', {80 * GB, GB}},  {'D', {500 * GB, GB}}, {'E', {4 * GB, GB}},
                  {'F', {1000 * GB, GB}}, {'G', {10 * GB, GB}}};  // H does not answer
  SettingsWindow w;
  // Text set before the click shows that detection replaces the box's text rather than adding to
  // it.
  w.编辑框电影存储盘符->setText(q("XYZ"));
  w.按钮1->click();
  EXPECT_EQ(u(w.编辑框电影存储盘符->text()), "DFG");  // exactly 10 GB qualifies
  // The setting is stored through the box's change handler, not by the button itself.
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or(""), "DFG");
}

// An empty list is no list: the stored one stays until the box holds a letter again.
TEST_F(StorageSettings, DetectionWithNothingToTakeKeepsTheStoredList) {
  TempRunDirectory run({.drives = "CE"});
  // E is 2 MiB under 10 GB, so no drive qualifies.
  disks_.sizes = {{'C', {80 * GB, GB}}, {'E', {10 * GB - 2 * 1024 * 1024, GB}}};
  // With "DE", setting the box's text stores "DE" first. With "", nothing is stored and the
  // earlier "D" stays. In both cases detection then leaves the box empty, which is never stored.
  for (const char* before : {"DE", ""}) {
    writeSetting(keys::电影存储盘符, "D");
    SettingsWindow w;
    w.编辑框电影存储盘符->setText(q(before));
    w.按钮1->click();
    EXPECT_EQ(u(w.编辑框电影存储盘符->text()), "");
    EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or("none"), before[0] ? "DE" : "D") << before;
  }
}

TEST_F(StorageSettings, DetectionReadsTheRunDirectorysDriveFolders) {
  TempRunDirectory run({.drives = "DE"});
  // F answers with sizes but has no drive folder, so it is not listed until the folder is made.
  disks_.sizes = {{'D', {50 * GB, GB}}, {'E', {50 * GB, GB}}, {'F', {50 * GB, GB}}};  // no folder F
  EXPECT_EQ(detectStorageLetters(), "DE");
  fs::create_directories(run.drive('F'));
  EXPECT_EQ(detectStorageLetters(), "DEF");
}

TEST_F(StorageSettings, ControlsWriteTheirKeysAtOnce) {
  TempRunDirectory run;
  SettingsWindow w;
  // Two blanks of different widths are both dropped before storing.
  w.编辑框电影存储盘符->setText(q("D E　F"));
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or(""), "DEF");
  // Clearing the box stores nothing; the last list stays.
  w.编辑框电影存储盘符->clear();
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or(""), "DEF");
  w.编辑框电影存储盘符->setText(q("E"));
  EXPECT_EQ(storedSetting(keys::电影存储盘符).value_or(""), "E");

  // Index 7 of the items 0..10 is the text "7".
  choose(w.组合框同时下载数, 7);
  EXPECT_EQ(storedSetting(keys::同时下载数).value_or(""), "7");

  // A choice from the list is written at once.
  choose(w.组合框缓存盘, w.组合框缓存盘->findText(q("E:\\TmpMedia")));
  EXPECT_EQ(storedSetting(keys::临时下载目录).value_or(""), "E:\\TmpMedia");
  // Typing into the box writes nothing until chosen (or saved).
  w.组合框缓存盘->setEditText(q("F:\\ Tmp Media"));
  EXPECT_EQ(storedSetting(keys::临时下载目录).value_or(""), "E:\\TmpMedia");
  // An activation outside typing counts as a choice, so the edited text is written with its blanks
  // removed.
  emit w.组合框缓存盘->activated(w.组合框缓存盘->currentIndex());
  EXPECT_EQ(storedSetting(keys::临时下载目录).value_or(""), "F:\\TmpMedia");

  // Each click flips the box, and the stored text follows it.
  w.选择框启用下载类型分盘存储->click();
  EXPECT_EQ(storedSetting(keys::启用下载类型分盘存储).value_or(""), "真");
  w.选择框启用下载类型分盘存储->click();
  EXPECT_EQ(storedSetting(keys::启用下载类型分盘存储).value_or(""), "假");

  EXPECT_EQ(u(w.编辑框电影存储盘符->toolTip()),
            "点【获取】按钮自动输入全部存储盘符，若有些盘不想存电影，请自己手工去除不想存储电影的盘符");
  // None of these controls may bring up a message box.
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

// A drive list that is stored gets each new drive's kind noted at once; one noted before
// keeps its line.
TEST_F(StorageSettings, StoredDrivesAreNotedAsTheyAreNow) {
  TempRunDirectory run({.drives = "DE"});
  const fs::path ini = run.file("存储盘.ini");
  // E is noted beforehand with a kind of its own, which must survive the store.
  ASSERT_TRUE(platform::writeProfileString(ini, "存储盘", "E", "磁盘"));
  SettingsWindow w;
  w.编辑框电影存储盘符->setText(q("DE"));
  // D, not noted before, gets a line of its own as soon as the list is stored.
  EXPECT_EQ(platform::readProfileValue(ini, "存储盘", "D"), std::optional<std::string>("文件夹"));
  EXPECT_EQ(platform::readProfileValue(ini, "存储盘", "E"), std::optional<std::string>("磁盘"));
}

TEST_F(StorageSettings, DownloadPageListsTheBoxsDrivesAndOtherPagesEmptyIt) {
  TempRunDirectory run({.drives = "DE"});
  // D has 123.25 GB free; E has 1.5 GB in total and 0.5 GB free. The list should therefore show
  // hundredths and halves without trailing zeros.
  disks_.sizes = {{'D', {500 * GB, 123 * GB + GB / 4}}, {'E', {GB * 3 / 2, GB / 2}}};
  writeSetting(keys::driveCategories('D'), "|动作片|连续剧");
  SettingsWindow w;
  // X names no drive, yet it still gets a row, with 0GB for both sizes.
  w.编辑框电影存储盘符->setText(q("D E X"));  // X names no drive
  w.编辑框保留空间->setText(q("3"));

  using Rows = std::vector<std::vector<std::string>>;
  const Rows listed = {{"D", "500GB", "123.25GB", "3GB", "|动作片|连续剧"},
                       {"E", "1.5GB", "0.5GB", "3GB", ""},
                       {"X", "0GB", "0GB", "3GB", ""}};
  // The list fills only when this page becomes current.
  w.选择夹1->setCurrentIndex(1);
  EXPECT_EQ(rows(w.超级列表框下载类型), listed);

  // Edits not stored with 修改 are lost when the page is left.
  w.超级列表框下载类型->setCurrentItem(w.超级列表框下载类型->topLevelItem(1));
  // Box 0 on row E changes only that row's cell.
  w.driveCategoryBoxes[0]->click();
  EXPECT_EQ(u(w.超级列表框下载类型->topLevelItem(1)->text(4)), "|动作片");
  // Leaving the page empties the list. Coming back rebuilds it from stored settings, so E's edit
  // is gone.
  w.选择夹1->setCurrentIndex(0);
  EXPECT_EQ(w.超级列表框下载类型->topLevelItemCount(), 0);
  w.选择夹1->setCurrentIndex(1);
  EXPECT_EQ(rows(w.超级列表框下载类型), listed);
  // Any other page empties the list too.
  w.选择夹1->setCurrentIndex(3);
  EXPECT_EQ(w.超级列表框下载类型->topLevelItemCount(), 0);
  // Nothing was ever saved for E.
  EXPECT_EQ(storedSetting(keys::driveCategories('E')).value_or("none"), "none");
}

TEST_F(StorageSettings, RealDriveSizesComeFromItsFolder) {
  TempRunDirectory run({.drives = "D"});
  // With the real disk query, D has a folder and so a size, while Q has no folder.
  platform::setDiskQuery(nullptr);
  const auto list = driveListRows("DQ", "2");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].total, "0GB");
  EXPECT_EQ(list[1].total, "0GB");  // no folder Q
  EXPECT_EQ(list[1].free, "0GB");
}

TEST_F(StorageSettings, CategoryBoxesEditTheSelectedRowAndModifyStoresAll) {
  TempRunDirectory run({.drives = "DE"});
  disks_.sizes = {{'D', {500 * GB, GB}}, {'E', {500 * GB, GB}}};
  writeSetting(keys::driveCategories('D'), "|动作片|连续剧");
  SettingsWindow w;
  w.编辑框电影存储盘符->setText(q("DE"));
  w.选择夹1->setCurrentIndex(1);
  QTreeWidget* list = w.超级列表框下载类型;
  // Boxes are found by their object names: "选择框" followed by the category.
  auto box = [&](const char* name) { return w.findChild<QCheckBox*>(q(std::string("选择框") + name)); };

  // No row selected: the click changes only the box.
  box("喜剧片")->click();
  EXPECT_TRUE(box("喜剧片")->isChecked());
  EXPECT_EQ(u(list->topLevelItem(0)->text(4)), "|动作片|连续剧");

  // Selecting a row ticks exactly the boxes whose texts appear in its cell, and the label names
  // the drive as plain text.
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_EQ(u(w.透明标签下载类型显示->text()), "D盘下载类型");
  EXPECT_EQ(w.透明标签下载类型显示->textFormat(), Qt::PlainText);
  for (QCheckBox* b : w.driveCategoryBoxes)
    EXPECT_EQ(b->isChecked(), b->text() == q("动作片") || b->text() == q("连续剧")) << u(b->text());

  QTreeWidgetItem* d = list->topLevelItem(0);
  box("动作片")->click();  // untick, then tick again
  box("动作片")->click();
  // The untick removed 动作片, and the tick put it back at the end.
  EXPECT_EQ(u(d->text(4)), "|连续剧|动作片");
  box("连续剧")->setChecked(false);  // shown unticked though in the cell
  box("连续剧")->click();
  // The box's state, not the cell, decides, so ticking the box again appends a second copy.
  EXPECT_EQ(u(d->text(4)), "|连续剧|动作片|连续剧");
  box("连续剧")->click();
  // Unticking removes both copies.
  EXPECT_EQ(u(d->text(4)), "|动作片");
  box("720P高清")->click();
  EXPECT_EQ(u(d->text(4)), "|动作片|720P高清");
  EXPECT_EQ(storedSetting(keys::driveCategories('D')).value_or(""), "|动作片|连续剧");  // nothing written yet

  // Row E has no categories, so every box is reset to unticked, including the one clicked before
  // any row was selected.
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_EQ(u(w.透明标签下载类型显示->text()), "E盘下载类型");
  for (QCheckBox* b : w.driveCategoryBoxes) EXPECT_FALSE(b->isChecked()) << u(b->text());
  box("综艺片")->click();

  // Saving stores every row's cell. The button waits 1000 ms on the fake clock and then shows 修改
  // again.
  w.按钮修改下载类型->click();
  EXPECT_EQ(storedSetting(keys::driveCategories('D')).value_or(""), "|动作片|720P高清");
  EXPECT_EQ(storedSetting(keys::driveCategories('E')).value_or(""), "|综艺片");
  EXPECT_EQ(clock_.sleptMs(), 1000);
  EXPECT_EQ(u(w.按钮修改下载类型->text()), "修改");
}

class Autostart : public StorageSettings {
 protected:
  // The config folder sits beside the run directory. Any previous XDG_CONFIG_HOME is kept and put
  // back in TearDown, before the base class's TearDown runs.
  void SetUp() override {
    StorageSettings::SetUp();
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) previous_ = v;
    // run_ is a member and is built before SetUp runs, so its path is already known here.
    config_ = run_.path().parent_path() / "config";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_)
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    StorageSettings::TearDown();
  }
  TempRunDirectory run_;
  fs::path config_;
  std::optional<std::string> previous_;
};

TEST_F(Autostart, TickingWritesTheEntryAndUntickingRemovesIt) {
  SettingsWindow w;
  const fs::path entry = config_ / "autostart" / "vodmanager.desktop";
  // The entry's path follows XDG_CONFIG_HOME.
  ASSERT_EQ(autostartEntryPath(), entry);
  w.选择框启用开机自动运行->click();
  EXPECT_EQ(storedSetting(keys::开机自动运行).value_or(""), "真");
  const std::string text = fileText(entry);
  // Exec= holds the run directory's executable, in quotes.
  EXPECT_NE(text.find("\nExec=\"" + platform::pathText(run_.path() / "vodmanager") + "\"\n"), std::string::npos) << text;

  w.选择框启用开机自动运行->click();
  EXPECT_EQ(storedSetting(keys::开机自动运行).value_or(""), "假");
  // Unticking removes the entry file.
  EXPECT_FALSE(fs::exists(entry));
  w.选择框启用开机自动运行->click();  // again, over a missing folder
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

TEST_F(Autostart, EntryThatCannotBeWrittenStillWritesTheSetting) {
  fs::create_directories(config_);
  // A file named autostart stands where the folder must go, so the entry cannot be written.
  std::ofstream(config_ / "autostart") << "a file where the folder should be";
  SettingsWindow w;
  // The helper reports the failure, yet the clicks below still store the setting and show no
  // message box.
  EXPECT_FALSE(setAutostartEntry(true));
  w.选择框启用开机自动运行->click();
  EXPECT_EQ(storedSetting(keys::开机自动运行).value_or(""), "真");
  w.选择框启用开机自动运行->click();
  EXPECT_EQ(storedSetting(keys::开机自动运行).value_or(""), "假");
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

}  // namespace

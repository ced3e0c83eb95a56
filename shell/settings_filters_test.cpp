/*
 * Tests the collection-filter handlers by driving the settings window's controls and then checking
 * what reached the config file. Each test builds a SettingsWindow in a temporary run directory,
 * with a fake clock and scripted message boxes installed first, so pauses are recorded rather than
 * slept. Tests act the way a user would: they select rows, click buttons, set text or choose combo
 * items. They then read values back through storedSetting, or as the raw file text when they need
 * to prove nothing was written. The table's eight flag cells and the window's eight checkboxes are
 * both read as strings of '1' and '0' so they can be compared directly.
 */
#include "shell/settings_filters.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace {

using platform::testing::app;
using platform::testing::TempRunDirectory;

// The explicit length means the view needs no terminating null.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toUtf8().toStdString(); }

// The whole config file as bytes; tests compare it with "" to show that an action wrote no key at
// all.
std::string configText() {
  std::ifstream in(configFilePath(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// setCurrentIndex alone does not emit activated, so the signal is emitted by hand to reach the
// handlers connected to it, as a user's choice would.
void choose(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Gives -1 for an unknown category, which choose would then pass on unchanged.
int indexOf(QComboBox* box, const char* text) { return box->findText(QString::fromUtf8(text)); }

// Matches on the category text in column 0; nullptr when no row carries it.
QTreeWidgetItem* rowOf(QTreeWidget* list, const char* category) {
  for (int r = 0; r < list->topLevelItemCount(); ++r)
    if (list->topLevelItem(r)->text(0) == QString::fromUtf8(category)) return list->topLevelItem(r);
  return nullptr;
}

// The eight flags of a table row as "1" and "0".
std::string cells(const QTreeWidgetItem* row) {
  std::string s;
  // Column 0 holds the category name, so the flags sit in columns 1 to 8.
  for (int c = 1; c <= 8; ++c) s += SettingsWindow::filterCellTicked(row, c) ? '1' : '0';
  return s;
}

class FilterSettings : public ::testing::Test {
 protected:
  // Same order as table columns 1 to 8: clearing columns 2 and 7 of a row shows here as
  // "10111101".
  std::vector<QCheckBox*> flagBoxes() {
    return {w.选择框下载, w.选择框大陆, w.选择框港台, w.选择框欧美, w.选择框日韩, w.选择框其他, w.选择框国语, w.选择框粤语};
  }
  std::string boxStates() {
    std::string s;
    for (QCheckBox* b : flagBoxes()) s += b->isChecked() ? '1' : '0';
    return s;
  }

  // Members initialise in declaration order, so the application, run directory, fake clock and
  // scripted boxes all exist before w is built, and w is destroyed first.
  QApplication& app_ = app();  // before the window
  TempRunDirectory run_;
  platform::FakeClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
  SettingsWindow w;
};

TEST_F(FilterSettings, SelectingRowShowsItsCategoryAndFlags) {
  // A never-edited table has every flag ticked, so selecting a row ticks all eight boxes.
  w.超级列表框过滤表->setCurrentItem(rowOf(w.超级列表框过滤表, "连续剧"));
  EXPECT_EQ(u(w.编辑框读取类型->text()), "连续剧");
  EXPECT_EQ(boxStates(), "11111111");

  QTreeWidgetItem* comedy = rowOf(w.超级列表框过滤表, "喜剧片");
  SettingsWindow::setFilterCell(comedy, 2, false);
  SettingsWindow::setFilterCell(comedy, 7, false);
  w.超级列表框过滤表->setCurrentItem(comedy);
  EXPECT_EQ(u(w.编辑框读取类型->text()), "喜剧片");
  EXPECT_EQ(boxStates(), "10111101");
  EXPECT_EQ(configText().find("喜剧片"), std::string::npos);  // showing writes nothing
}

TEST_F(FilterSettings, SavingFlagsWritesTheCategoryAndRefreshesTheTable) {
  // Only three members are stored, so after a refresh this row reads "10100000".
  writeSetting("科幻片", "真|假|真");  // missing members are off
  w.超级列表框过滤表->setCurrentItem(rowOf(w.超级列表框过滤表, "动作片"));
  // The row's flags were all on, so this click turns Cantonese off and the saved text ends in 假.
  w.选择框粤语->click();
  w.按钮修改过滤类型->click();
  EXPECT_EQ(storedSetting("动作片").value_or(""), "真|真|真|真|真|真|真|假");

  EXPECT_EQ(cells(rowOf(w.超级列表框过滤表, "动作片")), "11111110");
  EXPECT_EQ(cells(rowOf(w.超级列表框过滤表, "科幻片")), "10100000");
  // Never stored: every flag on after a refresh, as the loader and the collection take it.
  EXPECT_EQ(cells(rowOf(w.超级列表框过滤表, "720P高清")), "11111111");
  EXPECT_EQ(storedSetting("720P高清").value_or("none"), "none");
}

TEST_F(FilterSettings, SavingWithoutCategoryDoesNothing) {
  // With the category box empty, the save leaves both the file and the table unchanged.
  w.编辑框读取类型->clear();
  w.按钮修改过滤类型->click();
  EXPECT_EQ(configText(), "");
  EXPECT_EQ(cells(rowOf(w.超级列表框过滤表, "动作片")), "11111111");
}

TEST_F(FilterSettings, YearRuleShowsStoredYearAndSavesWithOkCaption) {
  // Only 动作片 has a stored year; 剧情片 shows 0, and showing it must not write the key.
  writeSetting(keys::yearFilter("动作片"), "2005");
  const struct {
    const char* category;
    const char* shown;
  } cases[] = {{"动作片", "2005"}, {"剧情片", "0"}};  // never stored: every year, as the collection takes it
  for (const auto& c : cases) {
    choose(w.组合框更改类型获得年份, indexOf(w.组合框更改类型获得年份, c.category));
    EXPECT_EQ(u(w.组合框影片年份->currentText()), c.shown) << c.category;
  }
  EXPECT_EQ(storedSetting(keys::yearFilter("剧情片")).value_or("none"), "none");

  w.组合框影片年份->setEditText(q("2009"));
  w.按钮修改年份->click();
  EXPECT_EQ(storedSetting(keys::yearFilter("剧情片")).value_or(""), "2009");
  // The fake clock records the single pause of kYearRuleOkMs while the caption reads OK; the
  // caption is 修改 again afterwards.
  EXPECT_EQ(clock_.sleptMs(), 500);
  EXPECT_EQ(u(w.按钮修改年份->text()), "修改");
}

TEST_F(FilterSettings, YearRuleWithoutCategoryWritesNothing) {
  // No category is chosen yet, so the save writes nothing, sleeps zero times and leaves the
  // caption alone.
  ASSERT_EQ(w.组合框更改类型获得年份->currentIndex(), -1);
  w.组合框影片年份->setEditText(q("2009"));
  w.按钮修改年份->click();
  EXPECT_EQ(configText(), "");
  EXPECT_EQ(clock_.sleepCount(), 0);
  EXPECT_EQ(u(w.按钮修改年份->text()), "修改");
}

TEST_F(FilterSettings, SizeRuleShowsAndSavesWithoutBlanks) {
  writeSetting(keys::sizeRule("爱情片"), "700");
  choose(w.组合框影片大小屏蔽规则, indexOf(w.组合框影片大小屏蔽规则, "爱情片"));
  EXPECT_EQ(u(w.编辑框影片大小屏蔽规则->text()), "700");
  choose(w.组合框影片大小屏蔽规则, indexOf(w.组合框影片大小屏蔽规则, "喜剧片"));
  EXPECT_EQ(u(w.编辑框影片大小屏蔽规则->text()), "0");  // never stored: no size too small

  w.编辑框影片大小屏蔽规则->setText(q(" 3　00 "));  // ASCII and full-width blanks
  w.按钮影片大小屏蔽规则->click();
  EXPECT_EQ(storedSetting(keys::sizeRule("喜剧片")).value_or(""), "300");
  EXPECT_EQ(storedSetting(keys::sizeRule("爱情片")).value_or(""), "700");
}

// With no category chosen the rule is stored under the bare key, not under keys::sizeRule of a
// category.
TEST_F(FilterSettings, SizeRuleWithoutCategoryWritesTheBareKey) {
  w.编辑框影片大小屏蔽规则->setText(q("50"));
  w.按钮影片大小屏蔽规则->click();
  EXPECT_EQ(storedSetting("大小屏蔽规则").value_or(""), "50");
}

TEST_F(FilterSettings, FillOnlySwitchesWriteOnEveryClick) {
  const struct {
    QCheckBox* box;
    std::string_view key;
  } cases[] = {{w.选择框补片连续剧, keys::补连续剧}, {w.选择框补片综艺片, keys::补综艺片},
               {w.选择框补片动画片, keys::补动画片}, {w.选择框补片音乐MV, keys::补音乐MV}};
  for (const auto& c : cases) {
    // Each click flips the box, so the stored switch goes 真 and then 假.
    c.box->click();
    EXPECT_EQ(storedSetting(c.key).value_or(""), "真") << c.key;
    c.box->click();
    EXPECT_EQ(storedSetting(c.key).value_or(""), "假") << c.key;
  }
}

TEST_F(FilterSettings, TextBoxesStoreEveryChangeUnchanged) {
  const struct {
    QLineEdit* box;
    std::string_view key;
  } cases[] = {{w.编辑框综艺片期数, keys::综艺片期数过滤规则}, {w.编辑框过滤影片格式, keys::过滤影片格式}};
  for (const auto& c : cases) {
    for (const char* text : {"2", "20", "", "rm | avi"}) {
      c.box->setText(q(text));
      // value_or("none") tells an absent key from one stored as "", so the empty text must really
      // be written.
      EXPECT_EQ(storedSetting(c.key).value_or("none"), text) << c.key;
    }
  }
  // The keystroke path: typing and erasing.
  w.编辑框综艺片期数->clear();
  // insert and backspace edit the box as typing would, and each step is stored as well.
  w.编辑框综艺片期数->insert(q("9"));
  EXPECT_EQ(storedSetting(keys::综艺片期数过滤规则).value_or(""), "9");
  w.编辑框综艺片期数->backspace();
  EXPECT_EQ(storedSetting(keys::综艺片期数过滤规则).value_or("none"), "");
}

}  // namespace

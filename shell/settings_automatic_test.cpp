/*
 * Drives the settings window's automatic controls, or applyFullAutomaticSwitch directly, and
 * checks the stored keys, the shared stopRequested and downloadRunning flags and the timers'
 * periods. Each test gets its own run directory, a fake clock and scripted message boxes, so no
 * real dialog opens. The two flags outlive a test, so they are reset both before and after each
 * one. A period of 0 is read as a stopped timer.
 */
#include "shell/settings_automatic.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/auto_collect.h"
#include "intake/global_download.h"
#include "platform/core/clock.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/timers.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace {

using platform::testing::app;
using platform::testing::TempRunDirectory;

std::string u(const QString& s) { return s.toUtf8().toStdString(); }

void choose(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  // setCurrentIndex alone does not emit activated, and the handlers listen only to activated, so
  // the signal is emitted by hand.
  emit box->activated(index);
}

class AutomaticSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    stopRequested = false;
    downloadRunning = false;
  }
  void TearDown() override {
    stopRequested = false;
    downloadRunning = false;
  }

  TempRunDirectory run_;
  platform::FakeClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
};

// The switch in the settings window of the running main window.
TEST_F(AutomaticSettings, MasterSwitchStartsDownloadingAndUntickingStopsOnlyTheCollection) {
  auto main = std::make_unique<MainWindow>();
  // The settings window's parent is the main window, which is how the switch finds the main
  // window's timers as its target.
  auto* w = new SettingsWindow(main.get());  // owned by the main window
  writeSetting(keys::启用自动下载和入库, "假");
  writeSetting(keys::自动加队列任务, "假");
  // Both keys and the box start off, so the first click ticks the switch.
  w->选择框启用自动下载和入库->setChecked(false);

  w->选择框启用自动下载和入库->click();
  EXPECT_EQ(storedSetting(keys::启用自动下载和入库).value_or(""), "真");
  EXPECT_FALSE(stopRequested);
  EXPECT_TRUE(downloadRunning);
  EXPECT_EQ(platform::timerPeriod(main->时钟时间段控制下载), 6723);  // not the toolbar's 5610
  EXPECT_EQ(platform::timerPeriod(main->时钟1开启下载), 6789);
  EXPECT_EQ(platform::timerPeriod(main->时钟取进度速度), 2000);
  EXPECT_EQ(platform::timerPeriod(main->时钟2监控是否下载完), 17432);
  EXPECT_EQ(platform::timerPeriod(main->时钟1全自动下载), 0);  // 自动加队列任务 is off
  EXPECT_TRUE(intake::isToolbarButtonEngaged(main->toolbarButton(0)));

  // The collection timer is armed by hand, at 25 minutes, so that unticking has something to stop.
  main->时钟1全自动下载->start(25 * 60000);
  w->选择框启用自动下载和入库->click();
  EXPECT_EQ(storedSetting(keys::启用自动下载和入库).value_or(""), "假");
  EXPECT_TRUE(stopRequested);
  EXPECT_EQ(platform::timerPeriod(main->时钟1全自动下载), 0);
  // Downloads and the time window carry on until the toolbar's stop.
  EXPECT_TRUE(downloadRunning);
  EXPECT_EQ(platform::timerPeriod(main->时钟1开启下载), 6789);
  EXPECT_EQ(platform::timerPeriod(main->时钟时间段控制下载), 6723);
  // Neither click raised a message box.
  EXPECT_EQ(boxes_.calls().size(), 0u);
}

// The target is built from standalone timers. With periodic collection on, turning the switch on
// posts one collection and arms the collection timer at the period in minutes times 60000, so 55
// gives 3300000 ms.
TEST_F(AutomaticSettings, MasterSwitchWithPeriodicCollectionPostsOneAndArmsItsTimer) {
  QTimer startDownloads, progress, done, autoQueue, timeWindow;
  int collections = 0;
  intake::GlobalDownloadControls c;
  c.startDownloads = &startDownloads;
  c.progressPoll = &progress;
  c.doneMonitor = &done;
  c.autoQueue = &autoQueue;
  c.timeWindow = &timeWindow;
  c.postCollection = [&] { ++collections; };
  const FullAutomaticTarget target{&timeWindow, &autoQueue, [&] { intake::startGlobalDownload(c); }};
  writeSetting(keys::自动加队列任务, "真");
  writeSetting(keys::自动加队列任务周期, "55");
  // The flag starts set, so the test can see turning on clear it.
  stopRequested = true;

  applyFullAutomaticSwitch(true, &target);
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(platform::timerPeriod(&autoQueue), 55 * 60000);
  EXPECT_EQ(platform::timerPeriod(&timeWindow), 6723);
  EXPECT_FALSE(stopRequested);

  applyFullAutomaticSwitch(false, &target);
  // Turning off posts no further collection and leaves the download timer at its 6789 ms period.
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(platform::timerPeriod(&autoQueue), 0);
  EXPECT_EQ(platform::timerPeriod(&startDownloads), 6789);
  EXPECT_TRUE(stopRequested);
}

TEST_F(AutomaticSettings, MasterSwitchWithoutMainWindowWritesKeyAndFlag) {
  // A window without a parent has no target, so clicks change only the key and the flag and no
  // download starts.
  SettingsWindow w;
  // The box starts ticked, so the first click unticks it and stores "假".
  w.选择框启用自动下载和入库->setChecked(true);
  w.选择框启用自动下载和入库->click();
  EXPECT_EQ(storedSetting(keys::启用自动下载和入库).value_or(""), "假");
  EXPECT_TRUE(stopRequested);
  w.选择框启用自动下载和入库->click();
  EXPECT_EQ(storedSetting(keys::启用自动下载和入库).value_or(""), "真");
  EXPECT_FALSE(stopRequested);
  EXPECT_FALSE(downloadRunning);
}

TEST_F(AutomaticSettings, SwitchesWriteTheirKeysOnEveryClick) {
  SettingsWindow w;
  const struct {
    QCheckBox* box;
    std::string_view key;
  } cases[] = {{w.选择框自动加队列任务, keys::自动加队列任务}, {w.选择框时间控制, keys::启用时间控制}};
  for (const auto& c : cases) {
    c.box->setChecked(false);
    c.box->click();
    EXPECT_EQ(storedSetting(c.key).value_or(""), "真") << c.key;
    c.box->click();
    EXPECT_EQ(storedSetting(c.key).value_or(""), "假") << c.key;
  }
  // Neither of these switches touches the full-automatic key.
  EXPECT_EQ(storedSetting(keys::启用自动下载和入库).value_or("none"), "none");
}

TEST_F(AutomaticSettings, TipsOnTheSwitchAndTheLevelBox) {
  SettingsWindow w;
  EXPECT_EQ(u(w.标签41->toolTip()), "在启用全自动开关之前请设置好其他的所有项目！");
  EXPECT_EQ(u(w.选择框启用自动下载和入库->toolTip()), "在启用全自动开关之前请设置好其他的所有项目！");
  EXPECT_EQ(u(w.组合框优先级级别->toolTip()), "选择级别后自动保存对应类型的下载优先级");
}

TEST_F(AutomaticSettings, ChoosingCategoryShowsItsLevelAndChoosingLevelStoresIt) {
  SettingsWindow w;
  writeSetting(keys::priority("科幻片"), "7");
  // 15 is outside 1 to 12.
  writeSetting(keys::priority("战争片"), "15");  // names no item
  const struct {
    int category;  // item of 组合框优先级类型
    int level;     // item of 组合框优先级级别 shown
  } cases[] = {{4, 6}, {0, 0}, {5, -1}};
  for (const auto& c : cases) {
    choose(w.组合框优先级类型, c.category);
    EXPECT_EQ(w.组合框优先级级别->currentIndex(), c.level) << c.category;
  }
  EXPECT_EQ(storedSetting(keys::priority("动作片")).value_or("none"), "none");  // showing writes nothing

  choose(w.组合框优先级类型, 11);
  ASSERT_EQ(u(w.组合框优先级类型->currentText()), "720P高清");
  choose(w.组合框优先级级别, 9);
  EXPECT_EQ(storedSetting(keys::priority("720P高清")).value_or(""), "10");
}

TEST_F(AutomaticSettings, LevelWithoutCategoryWritesNothing) {
  SettingsWindow w;
  ASSERT_EQ(w.组合框优先级类型->currentIndex(), -1);
  // With no category chosen, choosing a level writes no category's priority.
  choose(w.组合框优先级级别, 2);
  for (const char* cat : {"动作片", "喜剧片", "综艺片", "720P高清"})
    EXPECT_EQ(storedSetting(keys::priority(cat)).value_or("none"), "none") << cat;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// The order in which a collection takes the categories, as it reads them now.
Rows collectionOrder() {
  Rows rows;
  // The rows come in the order the collection code reads the priorities, which is what the view
  // must match.
  for (const catalogue::PriorityRow& r : catalogue::readPriorities()) rows.emplace_back(r.category, r.priority);
  return rows;
}

TEST_F(AutomaticSettings, PriorityViewListsCategoriesInCollectionOrder) {
  SettingsWindow w;
  struct Case {
    std::vector<std::pair<const char*, const char*>> levels;
    Rows expected;
  };
  const Case cases[] = {
      // All at the default: the reverse of the fill order.
      {{},
       {{"综艺片", "1"}, {"720P高清", "1"}, {"音乐MV", "1"}, {"连续剧", "1"}, {"动画片", "1"}, {"剧情片", "1"},
        {"战争片", "1"}, {"科幻片", "1"}, {"恐怖片", "1"}, {"爱情片", "1"}, {"喜剧片", "1"}, {"动作片", "1"}}},
      // Ties fall where the list's insertion search puts them: the second 5 behind the
      // first, each later 1 in front of the earlier ones; descending reverses that.
      {{{"动作片", "5"}, {"连续剧", "5"}},
       {{"连续剧", "5"}, {"动作片", "5"}, {"喜剧片", "1"}, {"爱情片", "1"}, {"恐怖片", "1"}, {"科幻片", "1"},
        {"战争片", "1"}, {"剧情片", "1"}, {"动画片", "1"}, {"音乐MV", "1"}, {"720P高清", "1"}, {"综艺片", "1"}}},
      // Levels compare as numbers; the order is the collection's own, whatever it is.
      {{{"爱情片", "12"}, {"喜剧片", "02"}}, {}},
  };
  for (const Case& c : cases) {
    // Every case after the first sets all twelve levels back to "1" so that levels from the
    // previous case do not carry over.
    if (&c != &cases[0])
      for (const char* cat : {"动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片", "剧情片", "动画片", "综艺片",
                              "连续剧", "音乐MV", "720P高清"})
        writeSetting(keys::priority(cat), "1");
    for (const auto& [cat, level] : c.levels) writeSetting(keys::priority(cat), level);
    // An empty expected list means comparing with the collection's own order, checked first to put
    // 爱情片 at 12 ahead of 喜剧片 at "02"; as text "02" would rank below "1", so this order shows
    // numeric comparison.
    const Rows expected = c.expected.empty() ? collectionOrder() : c.expected;
    if (c.expected.empty()) {
      ASSERT_GE(expected.size(), 2u);
      EXPECT_EQ(expected[0], (std::pair<std::string, std::string>{"爱情片", "12"}));
      EXPECT_EQ(expected[1], (std::pair<std::string, std::string>{"喜剧片", "02"}));
    }
    Rows shown;
    std::string title;
    // The answer runs while the dialog is modal, finds its list by object name, copies every row
    // and closes it with 0.
    boxes_.answerModal([&](QDialog& d) {
      title = u(d.windowTitle());
      auto* list = d.findChild<QTreeWidget*>(QString::fromUtf8("超级列表框优先级"));
      if (!list) return 0;
      EXPECT_EQ(list->columnCount(), 2);
      EXPECT_EQ(u(list->headerItem()->text(0)), "影片类型");
      EXPECT_EQ(u(list->headerItem()->text(1)), "优先级");
      for (int r = 0; r < list->topLevelItemCount(); ++r)
        shown.emplace_back(u(list->topLevelItem(r)->text(0)), u(list->topLevelItem(r)->text(1)));
      return 0;
    });
    w.按钮查看优先级->click();
    EXPECT_EQ(title, "查看下载优先级");
    EXPECT_EQ(shown, expected);
  }
  // One modal run per case, and no modal went unanswered.
  EXPECT_EQ(boxes_.count(platform::BoxKind::Modal), 3u);
  EXPECT_EQ(boxes_.unscripted(), 0u);
}

}  // namespace

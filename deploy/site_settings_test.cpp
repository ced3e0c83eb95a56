/*
 * Drives the settings window's save button against a temporary run directory and checks the
 * results from outside. The fixture reads the stored movset row and movtype names straight from
 * film/movie.dat, reads Config.ini keys through storedSetting, and records every message box
 * through ScriptedMessageBoxes. Each test starts from a fresh run directory and a new window.
 */
#include "deploy/site_settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/file_database.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace fs = std::filesystem;

namespace {

using Row = std::vector<std::string>;

// A local UTF-8 conversion for the Chinese literals in these tests.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

class SiteSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::app();
    // Written before the window is constructed, so the window sees the ACCESS choice from the
    // start.
    writeSetting(keys::ACC或SQL, "ACCESS");
    window_ = std::make_unique<SettingsWindow>();
  }

  // The movset row in the handler's column order.
  Row movset() {
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    auto rs = db->query(
        "select movGG,webname,banquan,startwy,endwy,enbaledytype,enbaleuser,movdown,updateuserclick,enbalewai,"
        "enbalewy,serverurl,bfqid,landome,landomeurl from movset");
    Row row;
    for (int i = 0; rs && !rs->eof() && i < rs->fieldCount(); ++i) row.push_back(rs->text(i));
    return row;
  }
  Row typeNames() {
    // Starts at movtype 14, which the save never touches, so its name is checked too. In the first
    // test it stays "720P高清".
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    Row names;
    for (auto rs = db->query("select typename from movtype where movtype>=14 order by movtype"); rs && !rs->eof();
         rs->next())
      names.push_back(rs->text(0));
    return names;
  }
  // Sets combo indices, not texts. Hour index n shows "n", and minute index 0 shows "00".
  void setTimes(int h1, int m1, int h2, int m2) {
    window_->组合框1->setCurrentIndex(h1);
    window_->组合框2->setCurrentIndex(m1);
    window_->组合框3->setCurrentIndex(h2);
    window_->组合框4->setCurrentIndex(m2);
  }
  void save() {
    // Clears the recorded boxes so each save's count starts at zero.
    boxes_.clear();
    window_->按钮4保存公告标题logo->click();
  }

  platform::testing::TempRunDirectory run_;
  // Declared before scopedBoxes_, which routes every message box to it for the fixture's lifetime.
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(SiteSettingsTest, SaveStoresEveryFieldOfTheRowAndTheTypeNames) {
  SettingsWindow& w = *window_;
  w.编辑框1公告->setText(q("今晚有新片"));
  w.编辑框2网站标题->setText(q("我的影院"));
  // The apostrophe checks that the text reaches the row unchanged through the bound parameters.
  w.编辑框3网站logo->setText(q("http://logo/'x"));
  setTimes(23, 30, 6, 0);
  w.选择框3启用自定义类型->setChecked(true);
  w.选择框3启用用户点播模式->setChecked(false);
  w.选择框3启用顾客下载影片->setChecked(true);
  w.选择框3启用用户播放记录->setChecked(false);
  w.选择框3启用外网观看->setChecked(true);
  w.选择框3启用午夜剧场->setChecked(true);
  w.组合框播放器->setCurrentIndex(0);
  w.选择框启用内网域名->setChecked(true);
  w.编辑框内网域名->setText("vod.lan");
  const char* names[] = {"纪录片二", "体育", "戏曲", "缺省分类"};
  for (std::size_t i = 0; i < 4; ++i) w.customTypeBoxes[i]->setText(q(names[i]));
  save();

  // Columns follow the movset() order. serverurl is "yes" because the midnight theatre is on, and
  // bfqid is 2 for player index 0.
  EXPECT_EQ(movset(), (Row{"今晚有新片", "我的影院", "http://logo/'x", "23:30", "6:00", "1", "0", "1", "0", "1", "1",
                           "yes", "2", "1", "vod.lan"}));
  // movtype 14 keeps its name. Boxes 0 to 3 rename movtype 15 to 18.
  EXPECT_EQ(typeNames(), (Row{"720P高清", "纪录片二", "体育", "戏曲", "缺省分类"}));
  EXPECT_EQ(storedSetting(keys::启用午夜剧场).value_or(""), "真");
  // The combo texts joined with '-'. Minute index 0 appears as "00".
  EXPECT_EQ(storedSetting(keys::午夜剧场时间控制).value_or(""), "23-30-6-00");
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "恭喜");
  EXPECT_EQ(boxes_.calls()[0].text, "保存成功");

  // Each switch back off, the second player, the domain unticked.
  for (QCheckBox* b : {w.选择框3启用自定义类型, w.选择框3启用顾客下载影片, w.选择框3启用外网观看, w.选择框3启用午夜剧场,
                       w.选择框启用内网域名})
    b->setChecked(false);
  w.选择框3启用用户点播模式->setChecked(true);
  w.选择框3启用用户播放记录->setChecked(true);
  w.组合框播放器->setCurrentIndex(1);
  setTimes(0, 0, 0, 0);
  save();
  // With the domain unticked, landomeurl is stored empty. With the midnight theatre off, serverurl
  // is "no". Player index 1 gives bfqid 1.
  EXPECT_EQ(movset(), (Row{"今晚有新片", "我的影院", "http://logo/'x", "0:00", "0:00", "0", "1", "0", "1", "0", "0",
                           "no", "1", "0", ""}));
  EXPECT_EQ(storedSetting(keys::启用午夜剧场).value_or(""), "假");
  EXPECT_EQ(storedSetting(keys::午夜剧场时间控制).value_or(""), "0-00-0-00");
}

TEST_F(SiteSettingsTest, PlayerChoiceGivesItsNumber) {
  // Index -1 clears the combo's selection. It maps to 1, as index 1 does.
  for (const auto& [index, bfqid] : {std::pair{0, "2"}, std::pair{1, "1"}, std::pair{-1, "1"}}) {
    SCOPED_TRACE(index);
    window_->组合框播放器->setCurrentIndex(index);
    save();
    // Column 12 of the row is bfqid.
    EXPECT_EQ(movset().at(12), bfqid);
  }
}

TEST_F(SiteSettingsTest, AReopenedWindowShowsWhatWasSaved) {
  SettingsWindow& w = *window_;
  w.编辑框2网站标题->setText(q("影院"));
  setTimes(23, 30, 6, 0);
  w.选择框3启用午夜剧场->setChecked(true);
  w.选择框3启用外网观看->setChecked(true);
  w.组合框播放器->setCurrentIndex(0);
  w.选择框启用内网域名->setChecked(true);
  w.编辑框内网域名->setText("vod.lan");
  w.customTypeBoxes[3]->setText(q("体育"));
  save();

  SettingsWindow again;
  again.loadSettingsIntoWindow(readSettingsWindowContents());
  EXPECT_EQ(again.编辑框2网站标题->text(), q("影院"));
  // The texts "23", "30", "6" and "00" concatenated. The window reloads the hours and minutes from
  // the stored "23:30" and "6:00".
  EXPECT_EQ(again.组合框1->currentText() + again.组合框2->currentText() + again.组合框3->currentText() +
                again.组合框4->currentText(),
            QStringLiteral("2330600"));
  EXPECT_TRUE(again.选择框3启用午夜剧场->isChecked());
  EXPECT_TRUE(again.选择框3启用外网观看->isChecked());
  EXPECT_EQ(again.组合框播放器->currentIndex(), 0);
  EXPECT_TRUE(again.选择框启用内网域名->isChecked());
  EXPECT_EQ(again.编辑框内网域名->text(), QStringLiteral("vod.lan"));
  EXPECT_EQ(again.customTypeBoxes[3]->text(), q("体育"));
}

TEST_F(SiteSettingsTest, AFailedOpenStoresTheMidnightKeysAndReportsFailure) {
  const Row before = movset();
  window_->编辑框1公告->setText("changed");
  window_->customTypeBoxes[0]->setText("changed");
  window_->选择框3启用午夜剧场->setChecked(true);
  setTimes(1, 5, 5, 0);
  // Moving the library away makes the open fail. It is moved back before the checks read it.
  fs::rename(run_.file("film/movie.dat"), run_.file("film/away.dat"));
  save();
  fs::rename(run_.file("film/away.dat"), run_.file("film/movie.dat"));
  EXPECT_EQ(movset(), before);
  // movtype 15 keeps its original name, so the renames did not run.
  EXPECT_EQ(typeNames().at(1), "缺省分类");
  EXPECT_EQ(storedSetting(keys::启用午夜剧场).value_or(""), "真");
  // The midnight keys are still written, with minute index 5 shown as "05".
  EXPECT_EQ(storedSetting(keys::午夜剧场时间控制).value_or(""), "1-05-5-00");
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].title, "温馨提示：");
  EXPECT_EQ(boxes_.calls()[0].text, "保存失败");
}

// A window whose read of the site's settings failed (the library away, or its settings
// page damaged) cannot store its empty boxes over them once the library is back.
TEST_F(SiteSettingsTest, AWindowThatCouldNotReadTheSettingsCannotSaveThem) {
  const fs::path library = run_.file("film/movie.dat"), whole = run_.file("film/whole.copy");
  // A whole copy lets each case restore the library after spoiling it.
  fs::copy_file(library, whole);
  const Row before = movset();
  auto zeroSettingsPage = [&] {
    std::int64_t root = 0;
    {
      auto db = platform::db::openFileDatabase(library, "");
      // The table's root page number from sqlite_master. The connection closes at the end of this
      // block, before the file is written.
      root = db->query("select rootpage from sqlite_master where name='movset'")->integer(0);
    }
    std::fstream f(library, std::ios::binary | std::ios::in | std::ios::out);
    // Assumes 4096-byte pages. Page numbers start at 1, hence root - 1.
    f.seekp((root - 1) * 4096);
    f << std::string(4096, '\0');
  };
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"library away", [&] { fs::rename(library, run_.file("film/away.dat")); }},
      {"settings page damaged", zeroSettingsPage},
  };
  // Each case spoils the library, loads a window from it, restores the whole copy, and then checks
  // that the button stays disabled and a click stores nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    SettingsWindow w;
    w.loadSettingsIntoWindow(readSettingsWindowContents());
    boxes_.clear();
    fs::remove(library);
    fs::copy_file(whole, library);
    EXPECT_FALSE(w.按钮4保存公告标题logo->isEnabled());
    w.按钮4保存公告标题logo->click();
    EXPECT_EQ(movset(), before);
  }
  // A window loaded from an intact library keeps the save button enabled.
  SettingsWindow healthy;
  healthy.loadSettingsIntoWindow(readSettingsWindowContents());
  EXPECT_TRUE(healthy.按钮4保存公告标题logo->isEnabled());
}

TEST_F(SiteSettingsTest, ALibraryWithoutItsSettingsRowIsNoSuccess) {
  {
    auto db = platform::db::openFileDatabase(run_.file("film/movie.dat"), "");
    // With no movset row, the update touches zero rows, which storeSiteSettings treats as failure.
    ASSERT_GE(db->exec("delete from movset"), 0);
  }
  save();
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].text, "保存失败");
}

}  // namespace

// Every key of Config.ini has one default (config/keys.h). With the file missing, each
// reader below takes it, the settings window shows it, and saving the untouched window
// writes nothing else.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/auto_collect.h"
#include "catalogue/resource_site.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "intake/import_window.h"
#include "platform/core/clock.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "shell/auto_update.h"
#include "shell/settings_automatic.h"
#include "shell/settings_window.h"
#include "shell/skin.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::TempRunDirectory;

std::string u(const QString& s) { return s.toUtf8().toStdString(); }
std::string ticked(const QAbstractButton* b) { return b->isChecked() ? "真" : "假"; }

void choose(QComboBox* box, std::string_view text) {
  // findText gives -1 for an absent text, which clears the selection. setCurrentIndex does not
  // emit activated, so it is emitted by hand to reach the window's handlers as a user pick would.
  const int i = box->findText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  box->setCurrentIndex(i);
  emit box->activated(i);
}

// Linear search of the top-level rows by column 0. The first match wins, and nullptr means no row
// has that text.
QTreeWidgetItem* rowOf(QTreeWidget* list, std::string_view first) {
  for (int r = 0; r < list->topLevelItemCount(); ++r)
    if (u(list->topLevelItem(r)->text(0)) == first) return list->topLevelItem(r);
  return nullptr;
}

// The part of a request address that the settings put before what is appended.
std::string before(const std::string& address, std::string_view appended) {
  // Cuts at the first occurrence of the appended part, so "P27&id=5" with "27&id=" gives "P". If
  // the part is absent, find returns npos and the whole address comes back.
  return address.substr(0, address.find(appended));
}

// What a reader may look at: the one opened settings window and import window shared by every row.
struct Readers {
  SettingsWindow& window;
  ImportWindow& import;
};
using Taken = std::function<std::string(Readers&)>;
struct Reader {
  const char* who;
  Taken taken;
};
// Pairs a key's name and default from keys::KeyRef with every place that must show that default.
struct KeyRow {
  KeyRow(keys::KeyRef k, std::vector<Reader> r)
      : key(k.name), defaultValue(k.defaultValue), readers(std::move(r)) {}
  std::string key;
  std::string defaultValue;
  std::vector<Reader> readers;
};

Reader window(Taken t) { return {"settings window", std::move(t)}; }

std::vector<KeyRow> fixedKeyRows() {
  using R = Readers;
  // Builds readers from pointers to SettingsWindow members, so each row names only the control
  // that shows its key.
  const auto text = [](QLineEdit* SettingsWindow::*box) {
    return window([box](R& r) { return u((r.window.*box)->text()); });
  };
  const auto combo = [](QComboBox* SettingsWindow::*box) {
    return window([box](R& r) { return u((r.window.*box)->currentText()); });
  };
  const auto check = [](QCheckBox* SettingsWindow::*box) {
    return window([box](R& r) { return ticked(r.window.*box); });
  };
  // For keys without a visible control, the value readSetting returns is compared instead.
  const auto stored = [](const keys::Key& k) { return Reader{"readSetting", [k](R&) { return readSetting(k); }}; };
  return {
      {keys::ACC或SQL, {window([](R& r) { return r.window.单选框1ACCESS->isChecked() ? "ACCESS" : "SQL"; }),
                       {"library kind", [](R&) { return libraryKindSetting(); }}}},
      {keys::服务器名, {text(&SettingsWindow::编辑框1服务器名), {"login in memory", [](R&) { return sqlServerName; }}}},
      {keys::数据库名, {text(&SettingsWindow::编辑框1数据库名), {"login in memory", [](R&) { return sqlDatabaseName; }}}},
      {keys::用户名, {text(&SettingsWindow::编辑框1用户名), {"login in memory", [](R&) { return sqlUserName; }}}},
      {keys::密码, {window([](R& r) {
                      // Shown as no password at all; the save keeps the default.
                      if (!r.window.编辑框1密码->text().isEmpty()) return std::string("<a password shown>");
                      // With the field empty, the check falls to the password that
                      // savedSettingsFromControls would write.
                      return r.window.savedSettingsFromControls().password;
                    }),
                    {"login in memory", [](R&) { return sqlPassword; }}}},
      {keys::队列库密码, {{"queue database", [](R&) {
                          // Passes only if the queue database opens with the stored default. The
                          // returned literal then has to equal that default for the comparison to
                          // hold.
                          auto db = openQueueDatabase();
                          return db && db->isOpen() ? std::string("tomfelrik") : std::string("<not opened>");
                        }}}},
      {keys::服务器ID号, {combo(&SettingsWindow::组合框几号服务器)}},
      {keys::开机自动运行, {check(&SettingsWindow::选择框启用开机自动运行)}},
      {keys::皮肤, {{"skin window", [](R&) { return skinInUseText() == "当前没有使用皮肤" ? "" : "<a skin>"; }}}},
      {keys::同时下载数, {combo(&SettingsWindow::组合框同时下载数)}},
      {keys::临时下载目录, {combo(&SettingsWindow::组合框缓存盘)}},
      {keys::电影存储盘符, {text(&SettingsWindow::编辑框电影存储盘符),
                          {"import window", [](R& r) { return u(r.import.编辑框本地存储盘符->text()); }}}},
      {keys::每个存储磁盘保留的空间, {text(&SettingsWindow::编辑框保留空间)}},
      {keys::启用下载类型分盘存储, {check(&SettingsWindow::选择框启用下载类型分盘存储)}},
      {keys::启用时间控制, {check(&SettingsWindow::选择框时间控制)}},
      {keys::分时段下载, {window([](R& r) {
                          // Joins the four combo texts with dashes, as "a-b-c-d", so the default
                          // must have that shape.
                          SettingsWindow& w = r.window;
                          return u(w.组合框点1->currentText() + "-" + w.组合框分1->currentText() + "-" +
                                   w.组合框点2->currentText() + "-" + w.组合框分2->currentText());
                        })}},
      {keys::入库类型, {{"import window", [](R& r) { return u(r.import.编辑框1入库类型->text()); }}}},
      {keys::启用自动下载和入库, {check(&SettingsWindow::选择框启用自动下载和入库)}},
      {keys::自动加队列任务, {check(&SettingsWindow::选择框自动加队列任务)}},
      {keys::自动加队列任务周期, {combo(&SettingsWindow::组合框自动加队列任务周期)}},
      {keys::综艺片期数过滤规则, {text(&SettingsWindow::编辑框综艺片期数)}},
      {keys::过滤影片格式, {text(&SettingsWindow::编辑框过滤影片格式)}},
      {keys::过滤关键字, {text(&SettingsWindow::编辑框过滤关键字)}},
      {keys::补连续剧, {check(&SettingsWindow::选择框补片连续剧)}},
      {keys::补综艺片, {check(&SettingsWindow::选择框补片综艺片)}},
      {keys::补动画片, {check(&SettingsWindow::选择框补片动画片)}},
      {keys::补音乐MV, {check(&SettingsWindow::选择框补片音乐MV)}},
      {keys::启用自动删片, {check(&SettingsWindow::选择框启用自动删片)}},
      {keys::优先删除, {window([](R& r) { return r.window.单选框优先删除连续剧->isChecked() ? "连续剧" : "综艺片"; })}},
      {keys::影片更新时间大于天, {combo(&SettingsWindow::组合框影片更新时间大于天)}},
      {keys::影片点播次数少于, {combo(&SettingsWindow::组合框影片点播次数少于)}},
      {keys::启用午夜剧场, {check(&SettingsWindow::选择框3启用午夜剧场)}},
      {keys::午夜剧场时间控制, {stored(keys::午夜剧场时间控制)}},
      {keys::资源站地址, {{"list request", [](R&) {
                          // A local FakeClock keeps the request independent of the fixture's
                          // clock. Cutting before the appended arguments leaves only what settings
                          // contribute.
                          platform::FakeClock c;
                          return before(catalogue::listRequestFromSettings(keys::分类列表路径, 27, 1, c), "27&id=");
                        }}}},
      {keys::分类列表路径, {{"list request", [](R&) {
                           platform::FakeClock c;
                           return before(catalogue::listRequestFromSettings(keys::分类列表路径, 27, 1, c), "27&id=");
                         }}}},
      {keys::地区列表路径, {{"list request", [](R&) {
                           // This list is requested with 100, so the cut marker uses 100 as well.
                           platform::FakeClock c;
                           return before(catalogue::listRequestFromSettings(keys::地区列表路径, 100, 1, c), "100&id=");
                         }}}},
      {keys::采集列表路径, {{"list request", [](R&) {
                           platform::FakeClock c;
                           return before(catalogue::listRequestFromSettings(keys::采集列表路径, 27, 1, c), "27&id=");
                         }}}},
      {keys::搜索路径, {{"search request", [](R&) {
                         // The cut drops the keyword and what follows it, leaving the search path
                         // from settings.
                         return before(catalogue::searchRequestFromSettings("关键字", 0, 1), "关键字&flcx=");
                       }}}},
      {keys::服务地址, {stored(keys::服务地址)}},
      {keys::服务页面, {stored(keys::服务页面)}},
      {keys::产品识别码, {stored(keys::产品识别码)}},
      {keys::更新定位地址, {{"update", [](R&) { return autoUpdateOptionsFromSettings("").locatorAddress; }}}},
      {keys::更新公钥, {{"update", [](R&) { return autoUpdateOptionsFromSettings("").publicKey; }}}},
  };
}

// The families: one row per category (or drive D) where a reader shows it.
std::vector<KeyRow> familyRows() {
  using R = Readers;
  // Each category in keys::categoryNames gets filter, priority and year rows. A size-rule row is
  // added only where the window offers one.
  std::vector<KeyRow> rows;
  for (std::string_view cat : keys::categoryNames) {
    const std::string c(cat);
    rows.push_back({keys::category(cat),
                    {window([c](R& r) {
                      // Columns 1 to 8 of the category's row in the filter table become one joined
                      // list of 真 or 假 values.
                      std::vector<std::string> flags;
                      for (int col = 1; col <= 8; ++col)
                        flags.emplace_back(SettingsWindow::filterCellTicked(rowOf(r.window.超级列表框过滤表, c), col) ? "真" : "假");
                      return joinList(flags);
                    })}});
    rows.push_back({keys::priority(cat),
                    {window([c](R& r) {
                       // Picking the category makes the window show that category's level in the
                       // level combo, which is the value compared.
                       choose(r.window.组合框优先级类型, c);
                       return u(r.window.组合框优先级级别->currentText());
                     }),
                     {"priority view", [c](R&) {
                        // A fresh view is filled by its created slot, and column 1 of the
                        // category's row is read.
                        PriorityViewWindow view;
                        view.onPriorityViewWindowCreated();
                        QTreeWidgetItem* row = rowOf(view.超级列表框优先级, c);
                        return row ? u(row->text(1)) : std::string("<no row>");
                      }},
                     {"collection", [c](R&) {
                        // The first row for the category in fill order decides, and no row yields
                        // a marker that matches no default.
                        for (const catalogue::PriorityRow& p : catalogue::priorityRowsInFillOrder())
                          if (p.category == c) return p.priority;
                        return std::string("<no row>");
                      }}}});
    rows.push_back({keys::yearFilter(cat),
                    {window([c](R& r) {
                      choose(r.window.组合框更改类型获得年份, c);
                      return u(r.window.组合框影片年份->currentText());
                    })}});
    // A throwaway window probes the size-rule combo, so categories it does not list get no
    // sizeRule row.
    if (SettingsWindow probe; probe.组合框影片大小屏蔽规则->findText(QString::fromUtf8(c.c_str())) >= 0)
      rows.push_back({keys::sizeRule(cat),
                      {window([c](R& r) {
                        choose(r.window.组合框影片大小屏蔽规则, c);
                        return u(r.window.编辑框影片大小屏蔽规则->text());
                      })}});
  }
  rows.push_back({keys::driveCategories('D'),
                  {window([](R& r) {
                    r.window.选择夹1->setCurrentIndex(1);  // the drive list is built as the page shows
                    QTreeWidgetItem* row = rowOf(r.window.超级列表框下载类型, "D");
                    // Column 4 of drive D's row holds the categories compared with
                    // driveCategories('D').
                    return row ? u(row->text(4)) : std::string("<no row>");
                  })}});
  return rows;
}

class KeyDefaults : public ::testing::Test {
 protected:
  // Config.ini must be absent from the temporary run directory, so every reader falls back to
  // defaults. loadSqlServerLogin fills the login globals that the rows read.
  void SetUp() override {
    platform::testing::app();
    ASSERT_FALSE(fs::exists(run_.file("Config.ini")));
    loadSqlServerLogin();
  }
  // The window is shown before its created slot runs, and waitForLoader returns once loading has
  // finished, so the controls hold loaded values.
  std::unique_ptr<SettingsWindow> openSettings() {
    auto w = std::make_unique<SettingsWindow>();
    w->show();
    w->onSettingsWindowCreated();
    w->waitForLoader();
    return w;
  }

  // Declaration order is construction order: each scoped guard is built after, and destroyed
  // before, the fake it installs.
  TempRunDirectory run_;
  platform::FakeClock clock_{{2026, 12, 15, 10, 0, 0, 2}};
  platform::ScopedClock scopedClock_{clock_};
  platform::ScriptedMessageBoxes boxes_;
  platform::ScopedMessageBoxes scopedBoxes_{boxes_};
};

TEST_F(KeyDefaults, EveryReaderAndTheWindowTakeTheKeysOneDefault) {
  // Coverage is checked against kFixedKeys before the family rows are appended, since family keys
  // are not in that list.
  std::vector<KeyRow> rows = fixedKeyRows();
  std::set<std::string> listed;
  for (const KeyRow& row : rows) listed.insert(row.key);
  for (const keys::Key& k : keys::kFixedKeys) EXPECT_TRUE(listed.count(std::string(k.name))) << "no reader listed for " << k.name;
  for (KeyRow& row : familyRows()) rows.push_back(std::move(row));

  auto settings = openSettings();
  ImportWindow import;
  import.onImportWindowCreated();
  // Every reader receives the same two windows, so a reader that changes a combo can affect a
  // later reader of that window.
  Readers readers{*settings, import};
  for (const KeyRow& row : rows)
    for (const Reader& reader : row.readers)
      EXPECT_EQ(reader.taken(readers), row.defaultValue) << row.key << " as " << reader.who << " takes it";
  // Opening the windows and running every reader must not create Config.ini.
  EXPECT_FALSE(fs::exists(run_.file("Config.ini")));  // showing wrote nothing
}

// A save of the untouched window writes what every reader took already.
TEST_F(KeyDefaults, SavingTheUntouchedWindowWritesTheDefaults) {
  auto settings = openSettings();
  // Clears the boxes raised while opening, so the count below sees only the save's confirmation.
  boxes_.clear();
  settings->按钮2->click();
  ASSERT_EQ(boxes_.calls().size(), 1u);
  EXPECT_EQ(boxes_.calls()[0].text, "配置保存完成");
  // Makes sure the save wrote at least one key, so the loop cannot pass by skipping everything.
  ASSERT_TRUE(storedSetting(keys::电影存储盘符));
  for (const keys::Key& k : keys::kFixedKeys) {
    // Keys the save did not write are skipped; only written keys must equal their defaults.
    if (!storedSetting(k)) continue;
    // The password key is read through readProtectedSetting rather than as raw stored text.
    const std::string value = k.name == keys::密码.name ? readProtectedSetting(k) : *storedSetting(k);
    EXPECT_EQ(value, k.defaultValue) << k.name;
  }
}

}  // namespace

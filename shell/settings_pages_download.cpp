// Page 下载设置 of the settings window: its part of the loader and of "保存配置".
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QTreeWidget>

#include "platform/core/clock.h"
#include "platform/ui/qt_text.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_pages.h"

using namespace settings_pages;

using platform::q;
using platform::u;

void readDownloadPage(LoadedSettings& s) {
  s.filterFormats = readSetting(keys::过滤影片格式);
  s.varietyEpisodeRule = readSetting(keys::综艺片期数过滤规则);
  s.fillSeries = readSwitch(keys::补连续剧);
  s.fillVariety = readSwitch(keys::补综艺片);
  s.fillAnimation = readSwitch(keys::补动画片);
  s.fillMusicVideo = readSwitch(keys::补音乐MV);
  // The year comes from the current clock (a fake one in tests) and seeds the year combo's items.
  s.currentYear = platform::currentClock().now().year;
  s.deleteAgeDays = readSetting(keys::影片更新时间大于天);
  s.deletePlayCount = readSetting(keys::影片点播次数少于);
  s.autoDelete = readSwitch(keys::启用自动删片);
  s.deleteSeriesFirst = readSetting(keys::优先删除) == "连续剧";
  s.splitStorageByType = readSwitch(keys::启用下载类型分盘存储);
  s.fullAutomatic = readSwitch(keys::启用自动下载和入库);
  s.autoQueue = readSwitch(keys::自动加队列任务);
  const std::string period = readSetting(keys::自动加队列任务周期);
  const QStringList periods = queuePeriodItems();
  // indexOf gives -1 when the stored period is not among the items, and loadDownloadPage then
  // leaves that combo as it is.
  s.queuePeriodIndex = static_cast<int>(periods.indexOf(q(period)));
  for (std::size_t i = 0; i < keys::categoryNames.size(); ++i)
    s.filterRows[i] = parseCategoryFilterFlags(readSetting(keys::category(keys::categoryNames[i])));
  s.timeControl = readSwitch(keys::启用时间控制);
  s.downloadWindow = parseTimeWindow(readSetting(keys::分时段下载));
  s.keywords = readSetting(keys::过滤关键字);
}

void loadDownloadPage(SettingsWindow& w, const SettingsWindowContents& contents) {
  const LoadedSettings& s = contents.settings;
  setText(w.编辑框过滤影片格式, s.filterFormats);
  setText(w.编辑框综艺片期数, s.varietyEpisodeRule);
  setChecked(w.选择框补片连续剧, s.fillSeries);
  setChecked(w.选择框补片综艺片, s.fillVariety);
  setChecked(w.选择框补片动画片, s.fillAnimation);
  setChecked(w.选择框补片音乐MV, s.fillMusicVideo);
  {
    const QSignalBlocker block(w.组合框影片年份);
    w.组合框影片年份->clear();
    w.组合框影片年份->addItems(yearItems(s.currentYear));
    // The year combo is refilled and set to its first item; a category's stored year appears only
    // once that category is selected.
    w.组合框影片年份->setCurrentIndex(0);
  }
  setComboText(w.组合框影片更新时间大于天, s.deleteAgeDays);
  setComboText(w.组合框影片点播次数少于, s.deletePlayCount);
  setChecked(w.选择框启用自动删片, s.autoDelete);
  {
    const QSignalBlocker a(w.单选框优先删除连续剧), b(w.单选框优先删除综艺片);
    (s.deleteSeriesFirst ? w.单选框优先删除连续剧 : w.单选框优先删除综艺片)->setChecked(true);
  }
  setChecked(w.选择框启用下载类型分盘存储, s.splitStorageByType);
  setChecked(w.选择框启用自动下载和入库, s.fullAutomatic);
  setChecked(w.选择框自动加队列任务, s.autoQueue);
  if (s.queuePeriodIndex >= 0) setComboIndex(w.组合框自动加队列任务周期, s.queuePeriodIndex);
  // Row r takes filterRows[r], so the table rows must follow the order of keys::categoryNames; at
  // most 12 rows are set.
  for (int r = 0; r < w.超级列表框过滤表->topLevelItemCount() && r < 12; ++r) {
    QTreeWidgetItem* row = w.超级列表框过滤表->topLevelItem(r);
    const CategoryFilterFlags& f = s.filterRows[static_cast<std::size_t>(r)];
    const bool cells[] = {f.enabled, f.mainland, f.hongKongTaiwan, f.western, f.japanKorea, f.otherRegions, f.mandarin, f.cantonese};
    // Column 0 is the category name, so flag c goes to column c + 1.
    for (int c = 0; c < 8; ++c) SettingsWindow::setFilterCell(row, c + 1, cells[c]);
  }
  setChecked(w.选择框时间控制, s.timeControl);
  // Parsed hours and minutes are used directly as item indices; out-of-range values clear the
  // selection.
  setComboIndex(w.组合框点1, static_cast<int>(s.downloadWindow.startHour));
  setComboIndex(w.组合框分1, static_cast<int>(s.downloadWindow.startMinute));
  setComboIndex(w.组合框点2, static_cast<int>(s.downloadWindow.endHour));
  setComboIndex(w.组合框分2, static_cast<int>(s.downloadWindow.endMinute));
  setText(w.编辑框过滤关键字, s.keywords);
}

void takeDownloadPage(const SettingsWindow& w, SavedSettings& s) {
  s.queuePeriod = u(w.组合框自动加队列任务周期->currentText());
  // The four combo texts are joined with '-', e.g. "2", "0", "6" and "30" become "2-0-6-30".
  s.downloadWindow = u(QStringList{w.组合框点1->currentText(), w.组合框分1->currentText(), w.组合框点2->currentText(),
                                   w.组合框分2->currentText()}
                           .join(QLatin1Char('-')));
  s.timeControl = w.选择框时间控制->isChecked();
  s.keywords = u(w.编辑框过滤关键字->text());
}

// The put order here is the order in which these keys are written in the batch.
void putDownloadPage(const SavedSettings& s, SettingsBatch& batch) {
  batch.put(keys::自动加队列任务周期, s.queuePeriod);
  batch.put(keys::分时段下载, s.downloadWindow);
  batch.put(keys::启用时间控制, switchText(s.timeControl));
  batch.put(keys::过滤关键字, s.keywords);
}

/*
 * Wires the filter page of the settings window: each handler either reads a control and writes one
 * setting, or reads a setting into a control. Every row of the filter table is a category whose
 * eight flags are stored under the category's key as switch texts joined by "|", in the order of
 * flagBoxes. Selecting a row copies its flags into the eight check boxes; saving writes them back
 * and then refreshes every row from the settings. Year and size rules follow the same pattern:
 * choosing a category shows its stored rule with the control's signals blocked, and a click saves
 * it.
 */
#include "shell/settings_filters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <array>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace {

using platform::q;
using platform::u;

// The order is the table's columns 1 to 8 and the parts of the stored value, so reordering it
// changes what every stored value means.
std::array<QCheckBox*, 8> flagBoxes(SettingsWindow& w) {
  return {w.选择框下载, w.选择框大陆, w.选择框港台, w.选择框欧美, w.选择框日韩, w.选择框其他, w.选择框国语, w.选择框粤语};
}

// The button shows "OK" for a moment; the window does not respond meanwhile.
void flashOk(QPushButton* button, int ms) {
  const QString caption = button->text();
  button->setText(QStringLiteral("OK"));
  // The sleep keeps the event loop from running, so the "OK" would never be drawn without a forced
  // repaint; hidden buttons are not painted.
  if (button->isVisible()) button->repaint();
  platform::currentClock().sleepFor(ms);
  button->setText(caption);
}

void writeSwitchOf(QCheckBox* box, std::string_view key) { writeSetting(key, switchText(box->isChecked())); }

}  // namespace

void onFilterTableRowChanged(SettingsWindow& w) {
  const QList<QTreeWidgetItem*> selected = w.超级列表框过滤表->selectedItems();
  // An empty selection leaves the edit box and the check boxes as they are.
  if (selected.isEmpty()) return;
  const QTreeWidgetItem* row = selected.first();
  w.编辑框读取类型->clear();
  w.编辑框读取类型->setText(row->text(0));
  const auto boxes = flagBoxes(w);
  // Column 0 holds the category name, so box i reads column i + 1.
  for (int i = 0; i < 8; ++i) boxes[static_cast<std::size_t>(i)]->setChecked(SettingsWindow::filterCellTicked(row, i + 1));
}

void onFilterTableDoubleClicked(SettingsWindow&) {}

void refreshFilterTable(SettingsWindow& w) {
  for (int r = 0; r < w.超级列表框过滤表->topLevelItemCount(); ++r) {
    QTreeWidgetItem* row = w.超级列表框过滤表->topLevelItem(r);
    // A stored value with fewer than eight parts leaves the remaining columns unticked; one with
    // two parts can tick at most columns 1 and 2.
    const std::vector<std::string> parts = platform::split(readSetting(keys::category(u(row->text(0)))), "|");
    for (int c = 1; c <= 8; ++c) {
      const auto i = static_cast<std::size_t>(c - 1);
      SettingsWindow::setFilterCell(row, c, i < parts.size() && parts[i] == kOn);
    }
  }
}

void onSaveFilterTypeClicked(SettingsWindow& w) {
  const std::string category = u(w.编辑框读取类型->text());
  // With no category name typed, nothing is written.
  if (category.empty()) return;
  std::vector<std::string> flags;
  for (QCheckBox* box : flagBoxes(w)) flags.emplace_back(switchText(box->isChecked()));
  writeSetting(keys::category(category), platform::join(flags, "|"));
  // Every row is reloaded from the settings, so the table shows exactly what was stored.
  refreshFilterTable(w);
}

void onYearFilterTypeSelected(SettingsWindow& w) {
  if (w.组合框更改类型获得年份->currentIndex() < 0) return;
  const std::string category = u(w.组合框更改类型获得年份->currentText());
  // Signals are blocked so that showing the stored year rule is not taken as an edit.
  const QSignalBlocker block(w.组合框影片年份);
  w.组合框影片年份->setEditText(q(readSetting(keys::yearFilter(category))));
}

void onSaveYearRuleClicked(SettingsWindow& w) {
  if (w.组合框更改类型获得年份->currentIndex() < 0) return;
  // The combo box's current text is stored, which includes a typed value that is not one of its
  // items.
  writeSetting(keys::yearFilter(u(w.组合框更改类型获得年份->currentText())), u(w.组合框影片年份->currentText()));
  flashOk(w.按钮修改年份, kYearRuleOkMs);
}

void onSizeRuleCategorySelected(SettingsWindow& w) {
  if (w.组合框影片大小屏蔽规则->currentIndex() < 0) return;
  const std::string category = u(w.组合框影片大小屏蔽规则->currentText());
  const QSignalBlocker block(w.编辑框影片大小屏蔽规则);
  w.编辑框影片大小屏蔽规则->setText(q(readSetting(keys::sizeRule(category))));
}

void onSaveSizeRuleClicked(SettingsWindow& w) {
  // No category chosen gives the bare key "大小屏蔽规则", which nothing reads.
  writeSetting(keys::sizeRule(u(w.组合框影片大小屏蔽规则->currentText())),
               platform::removeBlanks(u(w.编辑框影片大小屏蔽规则->text())));
}

void onFillSeriesCheckClicked(SettingsWindow& w) { writeSwitchOf(w.选择框补片连续剧, keys::补连续剧); }
void onFillVarietyCheckClicked(SettingsWindow& w) { writeSwitchOf(w.选择框补片综艺片, keys::补综艺片); }
void onFillAnimationCheckClicked(SettingsWindow& w) { writeSwitchOf(w.选择框补片动画片, keys::补动画片); }
void onFillMusicVideoCheckClicked(SettingsWindow& w) { writeSwitchOf(w.选择框补片音乐MV, keys::补音乐MV); }

void onVarietyEpisodeRuleTextChanged(SettingsWindow& w) {
  // The rule is written on every text change, one write per keystroke.
  writeSetting(keys::综艺片期数过滤规则, u(w.编辑框综艺片期数->text()));
}

void onFilterFormatsTextChanged(SettingsWindow& w) {
  const std::string formats = u(w.编辑框过滤影片格式->text());
  if (!platform::gbkHolds(formats)) {  // Config.ini is GBK: the last good value stays
    platform::messageBoxes().warning(q(platform::kHintTitle), q(platform::gbkRefusalText({"过滤影片格式"}) + "，未保存"), &w);
    return;
  }
  // Only a value that fits in GBK reaches the settings.
  writeSetting(keys::过滤影片格式, formats);
}

void connectFilterSettings(SettingsWindow& w) {
  SettingsWindow* p = &w;
  QObject::connect(w.超级列表框过滤表, &QTreeWidget::itemSelectionChanged, &w, [p] { onFilterTableRowChanged(*p); });
  QObject::connect(w.超级列表框过滤表, &QTreeWidget::itemDoubleClicked, &w, [p] { onFilterTableDoubleClicked(*p); });
  QObject::connect(w.按钮修改过滤类型, &QPushButton::clicked, &w, [p] { onSaveFilterTypeClicked(*p); });
  QObject::connect(w.组合框更改类型获得年份, &QComboBox::activated, &w, [p] { onYearFilterTypeSelected(*p); });
  QObject::connect(w.按钮修改年份, &QPushButton::clicked, &w, [p] { onSaveYearRuleClicked(*p); });
  QObject::connect(w.组合框影片大小屏蔽规则, &QComboBox::activated, &w, [p] { onSizeRuleCategorySelected(*p); });
  QObject::connect(w.按钮影片大小屏蔽规则, &QPushButton::clicked, &w, [p] { onSaveSizeRuleClicked(*p); });
  QObject::connect(w.选择框补片连续剧, &QCheckBox::clicked, &w, [p] { onFillSeriesCheckClicked(*p); });
  QObject::connect(w.选择框补片综艺片, &QCheckBox::clicked, &w, [p] { onFillVarietyCheckClicked(*p); });
  QObject::connect(w.选择框补片动画片, &QCheckBox::clicked, &w, [p] { onFillAnimationCheckClicked(*p); });
  QObject::connect(w.选择框补片音乐MV, &QCheckBox::clicked, &w, [p] { onFillMusicVideoCheckClicked(*p); });
  // textChanged also fires when the text is set from code, so loading a value into either of these
  // edit boxes writes it straight back.
  QObject::connect(w.编辑框综艺片期数, &QLineEdit::textChanged, &w, [p] { onVarietyEpisodeRuleTextChanged(*p); });
  QObject::connect(w.编辑框过滤影片格式, &QLineEdit::textChanged, &w, [p] { onFilterFormatsTextChanged(*p); });
}

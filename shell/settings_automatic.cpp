/*
 * Writes each automatic setting to the settings straight away on a click or a choice, and lets the
 * full-automatic switch also act on the running program. The switch reaches the program through a
 * FullAutomaticTarget, found by the function the main window installs with
 * setFullAutomaticTargetOf and looked up from the settings window's parent at each click.
 * connectAutomaticSettings wires the handlers once per window. PriorityViewWindow reads the
 * priorities afresh whenever it is built and shows them sorted by level.
 */
#include "shell/settings_automatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>

#include "platform/core/text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/app_state.h"
#include "config/keys.h"
#include "config/list_view.h"
#include "config/settings.h"
#include "shell/settings_window.h"
#include "config/sorting.h"

namespace {

using platform::q;
using platform::u;

// A period of 0 stops the timer.
void armTimer(QTimer* timer, int ms) {
  // A null timer is skipped, so a target that lacks one of its timers still gets the rest of the
  // switch's work.
  if (!timer) return;
  if (ms > 0)
    timer->start(ms);
  else
    timer->stop();
}

// Guards targetOf: it is installed and read only while this mutex is held.
std::mutex targetMutex;
FullAutomaticTargetOf targetOf;

std::optional<FullAutomaticTarget> targetFor(QWidget* parent) {
  FullAutomaticTargetOf find;
  {
    const std::lock_guard lock(targetMutex);
    // The function is copied under the lock and called after the lock is released, so it may
    // itself call setFullAutomaticTargetOf without deadlocking on this non-recursive mutex.
    find = targetOf;
  }
  // No installed function or no parent gives no target, so a settings window without a parent acts
  // only on the key and the flag.
  return find && parent ? find(parent) : std::nullopt;
}

}  // namespace

void setFullAutomaticTargetOf(FullAutomaticTargetOf find) {
  const std::lock_guard lock(targetMutex);
  targetOf = std::move(find);
}

void applyFullAutomaticSwitch(bool on, const FullAutomaticTarget* target) {
  // The key is written first, whatever the direction and whether or not there is a target.
  writeSetting(keys::启用自动下载和入库, switchText(on));
  if (on) {
    stopRequested = false;
    if (!target) return;
    armTimer(target->timeWindow, kSwitchTimeWindowPeriod);
    if (target->startGlobalDownload) target->startGlobalDownload();
  } else {
    stopRequested = true;
    // Only the collection timer stops; the time window and running downloads carry on.
    if (target) armTimer(target->autoQueue, 0);
  }
}

int priorityLevelIndex(std::string_view category) {
  const std::int64_t level = readNumber(keys::priority(category));
  // Levels 1 to 12 map to items 0 to 11, so a stored 7 selects item 6; any other level, such as
  // 15, gives -1, which leaves the combo box with nothing selected.
  return level >= 1 && level <= 12 ? static_cast<int>(level - 1) : -1;
}

PriorityViewWindow::PriorityViewWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PriorityViewWindow"));
  setWindowTitle(QString::fromUtf8("查看下载优先级"));
  resize(kDesignWidth, kDesignHeight);
  auto* layout = new QVBoxLayout(this);
  超级列表框优先级 = new QTreeWidget(this);
  超级列表框优先级->setObjectName(QString::fromUtf8("超级列表框优先级"));
  setUpListView(超级列表框优先级, {QString::fromUtf8("影片类型"), QString::fromUtf8("优先级")}, {120, 80});
  layout->addWidget(超级列表框优先级, 1);
  layout->addWidget(new QLabel(QString::fromUtf8("数值越大优先下载"), this));
  onPriorityViewWindowCreated();
}

void PriorityViewWindow::onPriorityViewWindowCreated() {
  // Clearing first makes a second call refill the list instead of adding a second set of rows.
  超级列表框优先级->clear();
  // The collection's fill order, so that the sort gives the collection's own order.
  for (const char* category : {"动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片", "剧情片", "动画片", "连续剧",
                               "音乐MV", "720P高清", "综艺片"}) {
    auto* item = new QTreeWidgetItem(超级列表框优先级);
    item->setText(0, QString::fromUtf8(category));
    // The stored text is shown as it is, so "02" stays "02"; the sort below compares numbers, so
    // "02" still ranks above "1".
    item->setText(1, q(readSetting(keys::priority(category))));
  }
  sortListViewByColumn(*超级列表框优先级, 1, SortKeyNumber, true, false);
}

void onAutoDownloadCheckClicked(SettingsWindow& w) {
  const std::optional<FullAutomaticTarget> target = targetFor(w.parentWidget());
  // The target is looked up afresh on each click, so the switch acts on whatever the window's
  // parent is at that moment.
  applyFullAutomaticSwitch(w.选择框启用自动下载和入库->isChecked(), target ? &*target : nullptr);
}

void onAutoQueueTaskCheckClicked(SettingsWindow& w) {
  writeSetting(keys::自动加队列任务, switchText(w.选择框自动加队列任务->isChecked()));
}

void onTimeControlCheckClicked(SettingsWindow& w) {
  writeSetting(keys::启用时间控制, switchText(w.选择框时间控制->isChecked()));
}

void onPriorityCategorySelected(SettingsWindow& w) {
  if (w.组合框优先级类型->currentIndex() < 0) return;
  // The level box's signals are blocked while its index is set, so showing a category's level is
  // never taken as a new choice and writes nothing.
  const QSignalBlocker block(w.组合框优先级级别);
  w.组合框优先级级别->setCurrentIndex(priorityLevelIndex(u(w.组合框优先级类型->currentText())));
}

void onPriorityLevelSelected(SettingsWindow& w) {
  if (w.组合框优先级类型->currentIndex() < 0 || w.组合框优先级级别->currentIndex() < 0) return;
  // The level item's own text is stored, so item 9 stores "10".
  writeSetting(keys::priority(u(w.组合框优先级类型->currentText())), u(w.组合框优先级级别->currentText()));
}

void onViewPrioritiesClicked(SettingsWindow& w) {
  // The dialog is run through the platform's message boxes, which lets a scripted set of boxes
  // answer it instead of a user.
  PriorityViewWindow view(&w);
  platform::messageBoxes().runModal(view);
}

void connectAutomaticSettings(SettingsWindow& w) {
  w.标签41->setToolTip(q(kFullAutomaticTip));
  w.选择框启用自动下载和入库->setToolTip(q(kFullAutomaticTip));
  w.组合框优先级级别->setToolTip(q(kPriorityLevelTip));
  // The window is captured by pointer, and each connection uses the window as its context, so the
  // connections end when the window is destroyed.
  SettingsWindow* p = &w;
  QObject::connect(w.选择框启用自动下载和入库, &QCheckBox::clicked, &w, [p] { onAutoDownloadCheckClicked(*p); });
  QObject::connect(w.选择框自动加队列任务, &QCheckBox::clicked, &w, [p] { onAutoQueueTaskCheckClicked(*p); });
  QObject::connect(w.选择框时间控制, &QCheckBox::clicked, &w, [p] { onTimeControlCheckClicked(*p); });
  QObject::connect(w.组合框优先级类型, &QComboBox::activated, &w, [p] { onPriorityCategorySelected(*p); });
  QObject::connect(w.组合框优先级级别, &QComboBox::activated, &w, [p] { onPriorityLevelSelected(*p); });
  QObject::connect(w.按钮查看优先级, &QPushButton::clicked, &w, [p] { onViewPrioritiesClicked(*p); });
}

#pragma once
// The full-automatic switch, the periodic collection and time window switches, the
// collection priorities, and the window that shows the order of the categories.
// User-interface thread.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QTimer;
class QTreeWidget;
class SettingsWindow;

inline constexpr std::string_view kFullAutomaticTip = "在启用全自动开关之前请设置好其他的所有项目！";
inline constexpr std::string_view kPriorityLevelTip = "选择级别后自动保存对应类型的下载优先级";

inline constexpr int kSwitchTimeWindowPeriod = 6723;  // 时钟时间段控制下载 when the switch is ticked

// What the switch acts on in the running program.
struct FullAutomaticTarget {
  QTimer* timeWindow = nullptr;  // 时钟时间段控制下载
  QTimer* autoQueue = nullptr;   // 时钟1全自动下载
  std::function<void()> startGlobalDownload;
};
// The target of a settings window's parent; the main window installs it, so that this
// file needs neither the main window nor global downloading to link.
using FullAutomaticTargetOf = std::function<std::optional<FullAutomaticTarget>(QWidget* parent)>;
void setFullAutomaticTargetOf(FullAutomaticTargetOf find);

// Writes 启用自动下载和入库. On: stopRequested cleared, the time window timer at 6723 ms and
// global downloading started. Off: stopRequested set and the collection timer stopped;
// everything else keeps running. Without a target only the key and the flag.
void applyFullAutomaticSwitch(bool on, const FullAutomaticTarget* target);

// The level item (0-based) that <cat>优先级 selects; -1 when it names no item of 1 .. 12.
int priorityLevelIndex(std::string_view category);

// The window 查看下载优先级 with its list 超级列表框优先级.
class PriorityViewWindow : public QDialog {
 public:
  static constexpr int kDesignWidth = 269, kDesignHeight = 249;
  explicit PriorityViewWindow(QWidget* parent = nullptr);
  // Fills the list in fill order and sorts it by level, largest first.
  void onPriorityViewWindowCreated();
  QTreeWidget* 超级列表框优先级 = nullptr;
};

// Handlers on the window's controls.
void onAutoDownloadCheckClicked(SettingsWindow& w);
void onAutoQueueTaskCheckClicked(SettingsWindow& w);
void onTimeControlCheckClicked(SettingsWindow& w);
void onPriorityCategorySelected(SettingsWindow& w);
void onPriorityLevelSelected(SettingsWindow& w);
void onViewPrioritiesClicked(SettingsWindow& w);

// Connects the handlers above and sets the tool tips.
void connectAutomaticSettings(SettingsWindow& w);

#pragma once
// "autoupdate": downloads a newer vodmanager and hands over to the updater. Start-up
// opens it modally; its creation starts the update worker (auto_update.h). An update
// that does not end in the hand-off closes the window by itself.
#include <QDialog>
#include <QString>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/auto_update.h"

class QLabel;
class QProgressBar;

class AutoUpdateWindow : public QDialog {
  Q_OBJECT
 public:
  // The update of the announced version as Config.ini sets it.
  explicit AutoUpdateWindow(std::string_view announcedVersion, QWidget* parent = nullptr);
  explicit AutoUpdateWindow(AutoUpdateOptions options, QWidget* parent = nullptr);
  // Asks the worker to stop and waits for it.
  ~AutoUpdateWindow() override;

  // The result given to done() when the update ended without a hand-off.
  static constexpr int Abandoned = 2;

  QLabel* 标签1 = nullptr;
  QLabel* 标签1升级进度 = nullptr;
  QProgressBar* 进度条1 = nullptr;

  // Waits until the worker has ended; its queued changes arrive with the next event
  // processing. Nothing when it is still running (tests only).
  std::optional<AutoUpdateOutcome> waitForWorker();
  // True once the update ended without a hand-off and the window closed itself.
  bool abandoned() const { return abandoned_; }
  // Why; empty unless abandoned.
  const QString& reason() const { return reason_; }

 public slots:
  void onAutoUpdateWindowCreated();
  // Shows the reason (label, stderr) and closes the window with Abandoned.
  void onUpdateAbandoned(const QString& reason);

 private:
  void build();
  void autoUpdateThreadEntry(AutoUpdateOptions options, std::stop_token stop);

  std::optional<AutoUpdateOptions> options_;
  std::string announcedVersion_;
  std::jthread worker_;
  std::atomic<int> outcome_{-1};
  bool abandoned_ = false;
  QString reason_;
};

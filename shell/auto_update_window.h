#pragma once
// "autoupdate": downloads a newer vodmanager and hands over to the updater. Start-up
// opens it modally; its creation starts the update worker (auto_update.h).
#include <QDialog>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "shell/auto_update.h"

class QLabel;
class QProgressBar;

class AutoUpdateWindow : public QDialog {
  Q_OBJECT
 public:
  // The update as Config.ini sets it.
  explicit AutoUpdateWindow(QWidget* parent = nullptr);
  explicit AutoUpdateWindow(AutoUpdateOptions options, QWidget* parent = nullptr);
  // Asks the worker to stop and waits for it.
  ~AutoUpdateWindow() override;

  // The result given to done() when the download failed its check.
  static constexpr int Refused = 2;

  QLabel* 标签1 = nullptr;
  QLabel* 标签1升级进度 = nullptr;
  QProgressBar* 进度条1 = nullptr;

  // Waits until the worker has ended; its queued changes arrive with the next event
  // processing. Nothing when it is still running (tests only).
  std::optional<AutoUpdateOutcome> waitForWorker();
  // True once the update was refused and the window closed itself.
  bool refused() const { return refused_; }

 public slots:
  void onAutoUpdateWindowCreated();
  // Shows why the update was refused and closes the window with Refused.
  void onUpdateRefused(const QString& text);

 private:
  void build();
  void autoUpdateThreadEntry(AutoUpdateOptions options, std::stop_token stop);

  std::optional<AutoUpdateOptions> options_;
  std::jthread worker_;
  std::atomic<int> outcome_{-1};
  bool refused_ = false;
};

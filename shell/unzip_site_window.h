#pragma once
// "解压网站": unpacks the site archive when the site folder is missing. Start-up
// opens it modally; the window closes itself once the archive is in place. The
// unpacking runs on a worker; a refusal shows its reason and gives the button back.
#include <QDialog>

#include <stop_token>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

class UnzipSiteWindow : public QDialog {
  Q_OBJECT
 public:
  explicit UnzipSiteWindow(QWidget* parent = nullptr);
  // Asks a running unpacking to stop and waits for it (it leaves nothing behind).
  ~UnzipSiteWindow() override;

  QLabel* 标签解压说明 = nullptr;  // what is unpacked where
  QProgressBar* 进度条1 = nullptr;
  QLabel* 标签1解压网站OK = nullptr;
  QPushButton* 按钮1 = nullptr;

  // Waits until the worker has ended; its queued reports arrive with the next event
  // processing (tests only).
  void waitForWorker();

 public slots:
  void onUnzipSiteWindowCreated();
  void onUnzipSiteClicked();
  void onUnzipProgress(int percent);
  void onUnzipFailed(const QString& reason);

 private:
  std::jthread worker_;
};

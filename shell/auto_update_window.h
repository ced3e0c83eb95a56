#pragma once
// "autoupdate": downloads a newer vodmanager and hands over to the updater. Start-up
// opens it modally; the download is filled in with the update hand-off.
#include <QDialog>

class QLabel;
class QProgressBar;

class AutoUpdateWindow : public QDialog {
  Q_OBJECT
 public:
  explicit AutoUpdateWindow(QWidget* parent = nullptr);

  QLabel* 标签1 = nullptr;
  QLabel* 标签1升级进度 = nullptr;
  QProgressBar* 进度条1 = nullptr;

 public slots:
  void onAutoUpdateWindowCreated();
};

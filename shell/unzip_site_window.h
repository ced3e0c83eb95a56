#pragma once
// "解压网站": unpacks the site archive when the site folder is missing. Start-up
// opens it modally; the window closes itself once the archive is in place.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class UnzipSiteWindow : public QDialog {
  Q_OBJECT
 public:
  explicit UnzipSiteWindow(QWidget* parent = nullptr);

  QProgressBar* 进度条1 = nullptr;
  QLabel* 标签1解压网站OK = nullptr;
  QPushButton* 按钮1 = nullptr;

 public slots:
  void onUnzipSiteWindowCreated();
  void onUnzipSiteClicked();
  void onUnzipProgress(int percent);
};

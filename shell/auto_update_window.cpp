#include "shell/auto_update_window.h"

#include <QLabel>
#include <QProgressBar>

AutoUpdateWindow::AutoUpdateWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AutoUpdateWindow"));
  setWindowTitle(QStringLiteral("autoupdate"));
  setFixedSize(420, 130);
  标签1 = new QLabel(QString::fromUtf8("澜岳影视管理平台（澈枫版）自动更新程序"), this);
  标签1->setObjectName(QString::fromUtf8("标签1"));
  标签1->setGeometry(16, 14, 388, 22);
  标签1升级进度 = new QLabel(QString::fromUtf8("正在初始化程序，请稍等！"), this);
  标签1升级进度->setObjectName(QString::fromUtf8("标签1升级进度"));
  标签1升级进度->setGeometry(16, 44, 388, 22);
  进度条1 = new QProgressBar(this);
  进度条1->setObjectName(QString::fromUtf8("进度条1"));
  进度条1->setRange(0, 10000);
  进度条1->setValue(0);
  进度条1->setGeometry(16, 80, 388, 22);
  onAutoUpdateWindowCreated();
}

void AutoUpdateWindow::onAutoUpdateWindowCreated() {}

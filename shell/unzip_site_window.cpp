#include "shell/unzip_site_window.h"

#include "deploy/site_archive.h"
#include "platform/core/paths.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

UnzipSiteWindow::UnzipSiteWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("UnzipSiteWindow"));
  setWindowTitle(QString::fromUtf8("解压网站"));
  setFixedSize(360, 130);
  进度条1 = new QProgressBar(this);
  进度条1->setObjectName(QString::fromUtf8("进度条1"));
  进度条1->setRange(0, 100);
  进度条1->setValue(0);
  进度条1->setGeometry(16, 20, 328, 22);
  标签1解压网站OK = new QLabel(QString::fromUtf8("正在解压网站..."), this);
  标签1解压网站OK->setObjectName(QString::fromUtf8("标签1解压网站OK"));
  标签1解压网站OK->setGeometry(16, 52, 328, 22);
  标签1解压网站OK->setVisible(false);
  按钮1 = new QPushButton(QString::fromUtf8("马上解压"), this);
  按钮1->setObjectName(QString::fromUtf8("按钮1"));
  按钮1->setGeometry(130, 84, 100, 30);
  connect(按钮1, &QPushButton::clicked, this, &UnzipSiteWindow::onUnzipSiteClicked);
  onUnzipSiteWindowCreated();
}

void UnzipSiteWindow::onUnzipSiteWindowCreated() {}

void UnzipSiteWindow::onUnzipSiteClicked() {
  标签1解压网站OK->setVisible(true);
  标签1解压网站OK->repaint();
  按钮1->setEnabled(false);
  QPointer<UnzipSiteWindow> self(this);
  deploy::unpackArchive(deploy::siteArchivePath(), platform::runDirectory(), [self](int percent) {
    if (self) self->onUnzipProgress(percent);
  });
}

void UnzipSiteWindow::onUnzipProgress(int percent) {
  进度条1->setValue(percent);
  if (进度条1->value() >= 100) {
    标签1解压网站OK->setText(QString::fromUtf8("解压完毕"));
    close();
  }
}

/*
 * Builds a fixed-size dialog with the program icon, a plain-text title and a version label at
 * fixed pixel positions, then calls the empty onAboutWindowCreated hook; showAboutWindow reuses a
 * dialog it opened earlier.
 */
#include "shell/about_window.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>

#include "config/program_info.h"
#include "shell/main_window.h"

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutWindow"));
  setWindowTitle(QString::fromUtf8("关于"));
  setFixedSize(294, 152);
  图片框1 = new QLabel(this);
  图片框1->setObjectName(QString::fromUtf8("图片框1"));
  图片框1->setPixmap(programIcon().pixmap(64, 64));
  图片框1->setGeometry(16, 44, 64, 64);
  标签标题 = new QLabel(QString::fromUtf8("澜岳影视管理平台（澈枫版）"), this);
  标签标题->setObjectName(QString::fromUtf8("标签标题"));
  标签标题->setTextFormat(Qt::PlainText);
  标签标题->setGeometry(92, 44, 196, 36);
  标签版本 = new QLabel(QString::fromUtf8("版本：") + QString::fromUtf8(PROGRAM_VERSION), this);
  标签版本->setObjectName(QString::fromUtf8("标签版本"));
  标签版本->setTextFormat(Qt::PlainText);
  标签版本->setGeometry(92, 84, 196, 24);
  onAboutWindowCreated();
}

void AboutWindow::onAboutWindowCreated() {}

AboutWindow* showAboutWindow(QWidget* parent) {
  // The QPointer goes null when WA_DeleteOnClose deletes a closed dialog, so the next call builds
  // a new one; while one is open, a later call's parent is ignored.
  static QPointer<AboutWindow> open;
  if (!open) {
    open = new AboutWindow(parent);
    open->setAttribute(Qt::WA_DeleteOnClose);
  }
  open->show();
  open->raise();
  open->activateWindow();
  return open;
}

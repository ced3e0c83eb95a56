/*
 * Builds the unzip dialog's widgets at fixed positions and runs the unpacking on a std::jthread. A
 * click disables the button and starts the worker. The worker posts progress and failure back
 * through platform::postTo. The slots then move the bar, close the dialog at 100 percent, or show
 * the reason and enable the button again. The destructor requests a stop and joins, so the worker
 * does not outlive the window.
 */
#include "shell/unzip_site_window.h"

#include "deploy/site_archive.h"
#include "platform/core/paths.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/hand_off.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include <string>

using platform::q;

UnzipSiteWindow::UnzipSiteWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("UnzipSiteWindow"));
  setWindowTitle(QString::fromUtf8("解压网站"));
  setFixedSize(360, 196);
  // What goes where, the folder whole in the tip and cut in its middle when too long.
  标签解压说明 = new QLabel(this);
  标签解压说明->setObjectName(QString::fromUtf8("标签解压说明"));
  标签解压说明->setGeometry(16, 10, 328, 40);
  标签解压说明->setTextFormat(Qt::PlainText);
  标签解压说明->setWordWrap(true);
  const QString target = q(platform::pathText(deploy::siteFolderPath()));
  标签解压说明->setToolTip(target);
  标签解压说明->setText(QString::fromUtf8("把网站压缩包“网站目录.zip”解压到：\n") +
                      标签解压说明->fontMetrics().elidedText(target, Qt::ElideMiddle, 标签解压说明->width()));
  进度条1 = new QProgressBar(this);
  进度条1->setObjectName(QString::fromUtf8("进度条1"));
  进度条1->setRange(0, 100);
  进度条1->setValue(0);
  进度条1->setGeometry(16, 62, 328, 22);
  标签1解压网站OK = new QLabel(QString::fromUtf8("正在解压网站..."), this);
  标签1解压网站OK->setObjectName(QString::fromUtf8("标签1解压网站OK"));
  标签1解压网站OK->setGeometry(16, 92, 328, 44);
  标签1解压网站OK->setWordWrap(true);
  标签1解压网站OK->setTextFormat(Qt::PlainText);  // a refusal names the archive's entries
  标签1解压网站OK->setVisible(false);
  按钮1 = new QPushButton(QString::fromUtf8("马上解压"), this);
  按钮1->setObjectName(QString::fromUtf8("按钮1"));
  按钮1->setGeometry(130, 150, 100, 30);
  connect(按钮1, &QPushButton::clicked, this, &UnzipSiteWindow::onUnzipSiteClicked);
  onUnzipSiteWindowCreated();
}

UnzipSiteWindow::~UnzipSiteWindow() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void UnzipSiteWindow::onUnzipSiteWindowCreated() {}

void UnzipSiteWindow::onUnzipSiteClicked() {
  // A live thread with a disabled button means a run is still going, so the click is ignored.
  // After a failure the button is back, and the ended thread is joined before it is replaced.
  if (worker_.joinable() && !按钮1->isEnabled()) return;
  if (worker_.joinable()) worker_.join();  // the last run has ended: its button came back
  标签1解压网站OK->setText(QString::fromUtf8("正在解压网站..."));
  标签1解压网站OK->setVisible(true);
  按钮1->setEnabled(false);
  进度条1->setValue(0);
  // The reports reach the window as queued calls; none arrives once it is gone.
  worker_ = std::jthread([this, archive = deploy::siteArchivePath(), target = platform::runDirectory()](std::stop_token stop) {
    std::string why;
    const bool ok = deploy::unpackArchive(
        archive, target,
        [this](int percent) {
          platform::postTo(this, [this, percent] { onUnzipProgress(percent); });
        },
        &why, stop);
    // A stop requested by the destructor is not reported as a failure, since the window is going
    // away.
    if (!ok && !stop.stop_requested())
      platform::postTo(this, [this, reason = q(why)] { onUnzipFailed(reason); });
  });
}

void UnzipSiteWindow::onUnzipProgress(int percent) {
  进度条1->setValue(percent);
  // Reaching 100 closes the dialog, which ends its modal run at start-up.
  if (进度条1->value() >= 100) {
    标签1解压网站OK->setText(QString::fromUtf8("解压完毕"));
    close();
  }
}

void UnzipSiteWindow::onUnzipFailed(const QString& reason) {
  标签1解压网站OK->setText(QString::fromUtf8("解压失败：") + reason);
  // Resetting the bar and the button lets the user try again.
  进度条1->setValue(0);
  按钮1->setEnabled(true);
}

void UnzipSiteWindow::waitForWorker() {
  if (worker_.joinable()) worker_.join();
}

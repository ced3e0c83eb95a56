/*
 * Provides the updater's window and its entry point. runUpdater silences Qt's messages, moves into
 * the run folder and shows UpdaterWindow. The window's single button runs updater::runUpdateStep
 * once, shows any refusal reason in a message box, starts the offered old program again, and then
 * exits the event loop with 0. Closing the window exits the loop without touching the folder.
 */
#include "update/updater_window.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <cstdlib>

#include "update/updater.h"

namespace {

// Paints the icon at 16, 32 and 48 pixels. Each pixmap starts transparent so that the rounded
// corners show through.
QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0xaf));
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s / 6, s / 6);
    // A downward arrow onto a bar.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.42, s * 0.18, s * 0.16, s * 0.32));
    const QPointF head[] = {{s * 0.25, s * 0.48}, {s * 0.75, s * 0.48}, {s * 0.5, s * 0.72}};
    p.drawPolygon(head, 3);
    p.drawRect(QRectF(s * 0.22, s * 0.76, s * 0.56, s * 0.08));
    icon.addPixmap(pm);
  }
  return icon;
}

// Qt's own messages would be reports, and a fatal one would end with another code.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type == QtFatalMsg) ::_exit(0);
}

}  // namespace

UpdaterWindow::UpdaterWindow(std::filesystem::path run, QWidget* parent)
    : QWidget(parent), run_(std::move(run)) {
  setObjectName(QStringLiteral("UpdaterWindow"));
  setWindowTitle(QString::fromUtf8("请点击确定"));
  setWindowIcon(programIcon());
  setGeometry(50, 50, 393, 150);
  按钮1 = new QPushButton(QString::fromUtf8("确定"), this);
  按钮1->setObjectName(QString::fromUtf8("按钮1"));
  按钮1->setGeometry(136, 48, 120, 32);
  connect(按钮1, &QPushButton::clicked, this, &UpdaterWindow::onUpdaterConfirmClicked);
  onUpdaterWindowCreated();
}

// Qt draws every control in the platform's style already.
void UpdaterWindow::onUpdaterWindowCreated() {}

void UpdaterWindow::onUpdaterConfirmClicked() {
  // The button is disabled first, because the message box below runs its own event loop and could
  // otherwise take a second click.
  按钮1->setEnabled(false);
  const updater::UpdateResult result = updater::runUpdateStep(run_);
  startedPid_ = result.started;
  // vodmanager has already ended: say why nothing new runs, and bring the old one back.
  if (!result.reason.empty())
    QMessageBox::information(this, QString::fromUtf8("温馨提示："), QString::fromStdString(result.reason));
  // The pid from startProgram replaces the -1 that a refused step leaves, so startedPid reports
  // the restarted old program.
  if (!result.oldProgram.empty()) startedPid_ = updater::startProgram(result.oldProgram, run_);
  QCoreApplication::exit(0);
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  QCoreApplication::exit(0);
}

int runUpdater(int argc, char** argv) {
  qInstallMessageHandler(quietMessages);
  const std::filesystem::path run = updater::runDirectory();
  std::error_code ec;
  // The error_code overload reports a failure instead of throwing, and the window opens anyway.
  std::filesystem::current_path(run, ec);
  QApplication app(argc, argv);
  UpdaterWindow window(run);
  window.show();
  app.exec();
  // Returns 0 whatever exec returned.
  return 0;
}

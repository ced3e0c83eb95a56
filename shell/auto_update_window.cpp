/*
 * Runs the update on a worker thread and shows its progress in a fixed-size dialog. Either
 * constructor builds the labels and bar, then starts a std::jthread. Its entry hands runAutoUpdate
 * a WindowUpdateView, which queues each progress or abandon call to the window's thread through
 * platform::postTo. The worker stores its outcome in an atomic that waitForWorker reads after
 * joining. The destructor stops and joins the worker before the window's members go away.
 */
#include "shell/auto_update_window.h"

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>

#include <utility>

#include "intake/processes.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/hand_off.h"

namespace {

using platform::q;

// The run's view of the window: every change is queued to the window's thread.
class WindowUpdateView : public AutoUpdateView {
 public:
  explicit WindowUpdateView(AutoUpdateWindow* w) : w_(w) {}
  // Changes the label and, only when a value is given, the bar, whose range is 0 to 10000.
  void showProgress(const std::string& text, std::optional<int> barValue) override {
    post([w = w_, t = q(text), barValue] {
      w->标签1升级进度->setText(t);
      if (barValue) w->进度条1->setValue(*barValue);
    });
  }
  // Runs onUpdateAbandoned on the window's thread, which closes the dialog.
  void abandonUpdate(const std::string& reason) override {
    post([w = w_, t = q(reason)] { w->onUpdateAbandoned(t); });
  }

 private:
  template <class F>
  void post(F f) {
    platform::postTo(w_, std::move(f));
  }
  AutoUpdateWindow* w_;
};

}  // namespace

AutoUpdateWindow::AutoUpdateWindow(std::string_view announcedVersion, QWidget* parent)
    : QDialog(parent), announcedVersion_(announcedVersion) {
  build();
  onAutoUpdateWindowCreated();
}

AutoUpdateWindow::AutoUpdateWindow(AutoUpdateOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  build();
  onAutoUpdateWindowCreated();
}

// The worker's view holds this window's pointer, so the thread is stopped and joined before any
// member is destroyed.
AutoUpdateWindow::~AutoUpdateWindow() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void AutoUpdateWindow::build() {
  setObjectName(QStringLiteral("AutoUpdateWindow"));
  setWindowTitle(QStringLiteral("autoupdate"));
  setFixedSize(420, 130);
  标签1 = new QLabel(QString::fromUtf8("澜岳影视管理平台（澈枫版）自动更新程序"), this);
  标签1->setObjectName(QString::fromUtf8("标签1"));
  标签1->setGeometry(16, 14, 388, 22);
  标签1升级进度 = new QLabel(QString::fromUtf8("正在初始化程序，请稍等！"), this);
  标签1升级进度->setObjectName(QString::fromUtf8("标签1升级进度"));
  标签1升级进度->setTextFormat(Qt::PlainText);  // reasons name addresses from the locator
  标签1升级进度->setGeometry(16, 44, 388, 22);
  进度条1 = new QProgressBar(this);
  进度条1->setObjectName(QString::fromUtf8("进度条1"));
  进度条1->setRange(0, 10000);
  进度条1->setValue(0);
  进度条1->setGeometry(16, 80, 388, 22);
}

void AutoUpdateWindow::onAutoUpdateWindowCreated() {
  // A second call while a worker exists starts nothing.
  if (worker_.joinable()) return;
  // Options passed to the constructor win; otherwise they are read from settings for the announced
  // version.
  AutoUpdateOptions options = options_ ? *options_ : autoUpdateOptionsFromSettings(announcedVersion_);
  worker_ = std::jthread([this, options = std::move(options)](std::stop_token stop) mutable {
    autoUpdateThreadEntry(std::move(options), stop);
  });
}

void AutoUpdateWindow::autoUpdateThreadEntry(AutoUpdateOptions options, std::stop_token stop) {
  // The jthread's stop token goes into the options, so the run can see the destructor's
  // request_stop.
  options.stop = stop;
  WindowUpdateView view(this);
  outcome_ = static_cast<int>(runAutoUpdate(options, view));
}

void AutoUpdateWindow::onUpdateAbandoned(const QString& reason) {
  标签1升级进度->setText(reason);
  intake::logDownloadLine(reason.toStdString());
  abandoned_ = true;
  reason_ = reason;
  // Ends the dialog's exec with Abandoned, that is 2.
  done(Abandoned);
}

std::optional<AutoUpdateOutcome> AutoUpdateWindow::waitForWorker() {
  if (worker_.joinable()) worker_.join();
  // outcome_ stays -1 until the worker stores a result, so a negative value yields no outcome.
  const int o = outcome_.load();
  if (o < 0) return std::nullopt;
  return static_cast<AutoUpdateOutcome>(o);
}

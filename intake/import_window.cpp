/*
 * Builds a window with three tabs: local import, a check for movies whose files are gone, and a
 * check for movies that do not show, with one shared progress bar and status bar. Import and the
 * missing check run on std::jthread workers that report through sink classes, and those sinks
 * queue every call to the window's thread. The hidden check runs on the window's thread, and its
 * sink writes the controls directly. A process-wide importState that moves from idle to running to
 * stop-asked gates starting, stopping and closing. Only one window exists at a time, held by a
 * static QPointer, and its destructor asks both workers to stop and joins them.
 */
#include "intake/import_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/library_checks.h"
#include "intake/bulk_import.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/validators.h"
#include "config/keys.h"
#include "config/list_view.h"
#include "config/settings.h"
#include "config/sorting.h"

namespace {

using platform::q;
using platform::u;

// The object name is set from the given name; headers and widths go to setUpListView in column
// order.
QTreeWidget* makeList(QWidget* parent, const char* name, const QStringList& headers, const std::vector<int>& widths) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromUtf8(name));
  setUpListView(list, headers, widths);
  return list;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(name));
  return b;
}

// Each call appends one top-level row, so the view updates once per row; the hidden check's sink
// batches its rows instead.
void addRow(QTreeWidget* list, const QStringList& cells) { list->addTopLevelItem(new QTreeWidgetItem(cells)); }

// The import's view of the window: every call is queued to the window's thread.
class WindowImportSink : public intake::ImportSink {
 public:
  // Keeps the window pointer without owning it. Each lambda captures w_ and the already converted
  // QString by value, so no data the worker owns is touched after the call returns.
  explicit WindowImportSink(ImportWindow* w) : w_(w) {}
  void status(const std::string& text) override {
    post([w = w_, t = q(text)] { w->状态条1->showMessage(t); });
  }
  void message(const std::string& text) override {
    post([w = w_, t = q(text)] { platform::messageBoxes().information(q(platform::kHintTitle), t, w); });
  }
  void clearResults() override {
    post([w = w_] { w->超级列表框本地入库显示->clear(); });
  }
  // Only the first two cells of each row are used, and at() throws std::out_of_range on a row with
  // fewer. The rows are copied into the lambda, which clears 超级列表框排序排序 before refilling it, so a
  // second listing replaces the first.
  void showListing(const std::vector<std::vector<std::string>>& rows) override {
    QList<QStringList> cells;
    for (const auto& r : rows) cells.push_back({q(r.at(0)), q(r.at(1))});
    post([w = w_, cells] {
      w->超级列表框排序排序->clear();
      for (const QStringList& c : cells) addRow(w->超级列表框排序排序, c);
    });
  }
  // The bar goes back to 0 along with its new range, so a new run does not start from the previous
  // position.
  void progressRange(int maximum) override {
    post([w = w_, maximum] {
      w->进度条1->setRange(0, maximum);
      w->进度条1->setValue(0);
    });
  }
  void progress(int position) override {
    post([w = w_, position] { w->进度条1->setValue(position); });
  }
  void addResult(const std::string& title, const std::string& path, const std::string& result) override {
    post([w = w_, c = QStringList{q(title), q(path), q(result)}] { addRow(w->超级列表框本地入库显示, c); });
  }

 private:
  template <class F>
  void post(F f) {
    // invokeMethod with a functor and Qt::QueuedConnection returns at once; the functor runs
    // later, in posting order, in the event loop of the thread w_ lives in.
    QMetaObject::invokeMethod(w_, std::move(f), Qt::QueuedConnection);
  }
  ImportWindow* w_;
};

// Sink for the missing-movie check; like the import's sink, every call is queued to the window's
// thread.
class WindowMissingSink : public console::MissingCheckSink {
 public:
  explicit WindowMissingSink(ImportWindow* w) : w_(w) {}
  void status(const std::string& text) override {
    post([w = w_, t = q(text)] { w->状态条1->showMessage(t); });
  }
  // viewport()->update() asks for a repaint right after the list changes.
  void clearList() override {
    post([w = w_] {
      w->超级列表框检测文件->clear();
      w->超级列表框检测文件->viewport()->update();
    });
  }
  // The value is a percent, matching the 0 to 100 range set before the worker starts.
  void progress(int percent) override {
    post([w = w_, percent] { w->进度条1->setValue(percent); });
  }
  // A row is added only for a deleted entry: the path followed by two fixed result cells.
  void addDeleted(const std::string& path) override {
    post([w = w_, c = QStringList{q(path), QString::fromUtf8("不存在"), QString::fromUtf8("已经删除")}] {
      addRow(w->超级列表框检测文件, c);
      w->超级列表框检测文件->viewport()->update();
    });
  }

 private:
  template <class F>
  void post(F f) {
    QMetaObject::invokeMethod(w_, std::move(f), Qt::QueuedConnection);
  }
  ImportWindow* w_;
};

// The hidden-title check runs on the window's thread and writes the controls directly.
class WindowHiddenSink : public console::HiddenCheckSink {
 public:
  explicit WindowHiddenSink(ImportWindow* w) : w_(w) {}
  // These calls are direct, not queued, so this sink touches widgets on whatever thread calls it.
  void status(const std::string& text) override { w_->状态条1->showMessage(q(text)); }
  void message(const std::string& text) override {
    platform::messageBoxes().information(q(platform::kHintTitle), q(text), w_);
  }
  void progressRange(int maximum) override {
    w_->进度条1->setRange(0, maximum);
    w_->进度条1->setValue(0);
  }
  void progress(int position) override { w_->进度条1->setValue(position); }
  // One insertion for all rows: one per row makes the view catch up each time.
  void addRepairs(const std::vector<console::HiddenRepair>& rows, bool repaired) override {
    // When repaired is false, the result cell is left empty.
    addRows(rows, repaired ? QString::fromUtf8("已经显示") : QString());
  }
  void addCaseTwins(const std::vector<console::HiddenRepair>& rows) override {
    addRows(rows, q(console::kCaseTwinResult));
  }

 private:
  // Every item is built first and all are inserted with a single addTopLevelItems call; reserve
  // sizes the list to the row count.
  void addRows(const std::vector<console::HiddenRepair>& rows, const QString& result) {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& r : rows)
      items.append(new QTreeWidgetItem(
          QStringList{QString::number(r.movId), QString::number(r.movNo), q(r.title), q(r.path), result}));
    w_->超级列表框检测不显示影片->addTopLevelItems(items);
  }

  ImportWindow* w_;
};

// A function-local static QPointer becomes null by itself when the window is deleted, so
// showImportWindow then makes a new one.
QPointer<ImportWindow>& openWindow() {
  static QPointer<ImportWindow> w;
  return w;
}

}  // namespace

// Qt::Window makes this a top-level window even when it is given a parent.
ImportWindow::ImportWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("ImportWindow"));
  setWindowTitle(QString::fromUtf8("入库与检测"));
  resize(720, 520);

  auto* layout = new QVBoxLayout(this);
  选择夹1 = new QTabWidget(this);
  选择夹1->setObjectName(QString::fromUtf8("选择夹1"));
  layout->addWidget(选择夹1, 1);

  // 影片入库
  auto* importTab = new QWidget(选择夹1);
  // Grid rows: 0 holds the drive letters, 1 the import type with its save button, 2 the button row
  // across three columns, 3 the sort list and 4 the import results.
  auto* grid = new QGridLayout(importTab);
  grid->addWidget(new QLabel(QString::fromUtf8("入库盘符和路径："), importTab), 0, 0);
  编辑框本地存储盘符 = new QLineEdit(importTab);
  编辑框本地存储盘符->setValidator(platform::newDriveLettersValidator(编辑框本地存储盘符));
  编辑框本地存储盘符->setObjectName(QString::fromUtf8("编辑框本地存储盘符"));
  grid->addWidget(编辑框本地存储盘符, 0, 1);
  标签路径 = new QLabel(q(intake::kImportFolderCaption), importTab);
  标签路径->setObjectName(QString::fromUtf8("标签路径"));
  grid->addWidget(标签路径, 0, 2);
  grid->addWidget(new QLabel(QString::fromUtf8("入库类型："), importTab), 1, 0);
  编辑框1入库类型 = new QLineEdit(importTab);
  编辑框1入库类型->setObjectName(QString::fromUtf8("编辑框1入库类型"));
  grid->addWidget(编辑框1入库类型, 1, 1);
  按钮1类型修改 = makeButton(importTab, "按钮1类型修改", "修改");
  grid->addWidget(按钮1类型修改, 1, 2);
  auto* buttons = new QHBoxLayout();
  按钮1入库 = makeButton(importTab, "按钮1入库", "本地入库");
  按钮立即结束 = makeButton(importTab, "按钮立即结束", "立即停止");
  按钮1排序 = makeButton(importTab, "按钮1排序", "排序");
  标签正在停止 = new QLabel(QString::fromUtf8("正在停止入库，请稍后..."), importTab);
  标签正在停止->setObjectName(QString::fromUtf8("标签正在停止"));
  // Hidden until a stop is asked, then hidden again when the import worker ends.
  标签正在停止->setVisible(false);
  buttons->addWidget(按钮1入库);
  buttons->addWidget(按钮立即结束);
  buttons->addWidget(按钮1排序);
  buttons->addWidget(标签正在停止);
  buttons->addStretch(1);
  grid->addLayout(buttons, 2, 0, 1, 3);
  超级列表框排序排序 = makeList(importTab, "超级列表框排序排序",
                              {QString::fromUtf8("盘符"), QString::fromUtf8("盘符后面数据")}, {50, 560});
  grid->addWidget(超级列表框排序排序, 3, 0, 1, 3);
  超级列表框本地入库显示 = makeList(
      importTab, "超级列表框本地入库显示",
      {QString::fromUtf8("影片名称"), QString::fromUtf8("影片路径"), QString::fromUtf8("入库结果")}, {140, 420, 80});
  grid->addWidget(超级列表框本地入库显示, 4, 0, 1, 3);
  选择夹1->addTab(importTab, QString::fromUtf8("影片入库"));

  // 检测不存在的影片
  auto* missingTab = new QWidget(选择夹1);
  auto* missingLayout = new QVBoxLayout(missingTab);
  按钮检测不存在的影片 = makeButton(missingTab, "按钮检测不存在的影片", "开始检测");
  missingLayout->addWidget(按钮检测不存在的影片, 0, Qt::AlignLeft);
  超级列表框检测文件 = makeList(
      missingTab, "超级列表框检测文件",
      {QString::fromUtf8("电影路径"), QString::fromUtf8("检测结果"), QString::fromUtf8("删除结果")}, {460, 80, 80});
  missingLayout->addWidget(超级列表框检测文件, 1);
  选择夹1->addTab(missingTab, QString::fromUtf8("检测不存在的影片"));

  // 检测不显示影片
  auto* hiddenTab = new QWidget(选择夹1);
  auto* hiddenLayout = new QVBoxLayout(hiddenTab);
  按钮检测不显示影片 = makeButton(hiddenTab, "按钮检测不显示影片", "开始检测");
  hiddenLayout->addWidget(按钮检测不显示影片, 0, Qt::AlignLeft);
  超级列表框检测不显示影片 = makeList(hiddenTab, "超级列表框检测不显示影片",
                                  {QString::fromUtf8("id"), QString::fromUtf8("集数"), QString::fromUtf8("电影名"),
                                   QString::fromUtf8("路径"), QString::fromUtf8("修正结果")},
                                  {60, 50, 140, 320, 80});
  hiddenLayout->addWidget(超级列表框检测不显示影片, 1);
  选择夹1->addTab(hiddenTab, QString::fromUtf8("检测不显示影片"));

  // The progress bar and status bar sit below the tabs and serve all three tasks.
  进度条1 = new QProgressBar(this);
  进度条1->setObjectName(QString::fromUtf8("进度条1"));
  进度条1->setValue(0);
  layout->addWidget(进度条1);
  状态条1 = new QStatusBar(this);
  状态条1->setObjectName(QString::fromUtf8("状态条1"));
  状态条1->setSizeGripEnabled(false);
  layout->addWidget(状态条1);

  connect(按钮1类型修改, &QPushButton::clicked, this, &ImportWindow::onSaveImportTypeClicked);
  connect(按钮1入库, &QPushButton::clicked, this, &ImportWindow::onStartImportClicked);
  connect(按钮立即结束, &QPushButton::clicked, this, &ImportWindow::onStopImportClicked);
  connect(按钮1排序, &QPushButton::clicked, this, &ImportWindow::onSortPathsClicked);
  connect(按钮检测不存在的影片, &QPushButton::clicked, this, &ImportWindow::onCheckMissingMoviesClicked);
  connect(按钮检测不显示影片, &QPushButton::clicked, this, &ImportWindow::onCheckHiddenMoviesClicked);
  // Called last, once every control exists, to fill the two edit boxes from the settings.
  onImportWindowCreated();
}

ImportWindow::~ImportWindow() {
  // Both stops are asked before either join, so neither worker waits on the other's join for its
  // stop request. Joining here, before the child widgets are deleted, keeps this valid for the
  // workers' lambdas.
  importThread_.request_stop();
  missingThread_.request_stop();
  if (importThread_.joinable()) importThread_.join();
  if (missingThread_.joinable()) missingThread_.join();
}

// Waits for both workers to finish on their own, with no stop request, then delivers the updates
// they queued to this window, so the controls show their final state on return.
void ImportWindow::joinWorkers() {
  if (importThread_.joinable()) importThread_.join();
  if (missingThread_.joinable()) missingThread_.join();
  QCoreApplication::sendPostedEvents(this);
}

void ImportWindow::onImportWindowCreated() {
  编辑框本地存储盘符->setText(q(readSetting(keys::电影存储盘符)));
  编辑框1入库类型->setText(q(readSetting(keys::入库类型)));
}

void ImportWindow::onSaveImportTypeClicked() {
  const std::string types = u(编辑框1入库类型->text());
  // Text that GBK cannot hold is refused with a warning, and nothing is written.
  if (!platform::gbkHolds(types)) {  // Config.ini is GBK
    platform::messageBoxes().warning(q(platform::kHintTitle), q(platform::gbkRefusalText({"入库类型"}) + "，未保存"), this);
    return;
  }
  // The confirmation appears only when the write succeeds; a failed write shows nothing.
  if (platform::writeProfileString(configFilePath(), kConfigSection, keys::入库类型, types))
    platform::messageBoxes().information(q(platform::kDoneTitle), QString::fromUtf8("类型修改完毕"), this);
}

void ImportWindow::onStartImportClicked() {
  // Proceeds only from idle: while an import runs or a stop is asked, the click is ignored.
  if (intake::importState().load() != intake::kImportIdle) return;
  按钮1入库->setEnabled(false);
  状态条1->showMessage(QString::fromUtf8("开始检测"));
  // The previous worker is joined before the assignment below replaces it.
  if (importThread_.joinable()) importThread_.join();  // a finished run
  // Taken here, so a stop or a close asked before the worker runs already sees the run.
  intake::importState().store(intake::kImportRunning);
  // Options are read from the widgets here and copied into the lambda, so the worker never reads a
  // widget.
  intake::ImportOptions options;
  options.drives = u(编辑框本地存储盘符->text());
  options.folderCaption = u(标签路径->text());
  options.typesText = u(编辑框1入库类型->text());
  importThread_ = std::jthread([this, options](std::stop_token stop) {
    WindowImportSink sink(this);
    intake::importLocalFiles(options, sink, stop);
    // Queued, so the label and button change on the window's thread, after the sink updates posted
    // before it.
    QMetaObject::invokeMethod(
        this,
        [this] {
          标签正在停止->setVisible(false);
          按钮1入库->setEnabled(true);
        },
        Qt::QueuedConnection);
  });
}

void ImportWindow::onStopImportClicked() {
  int running = intake::kImportRunning;
  // compare_exchange_strong moves only running to stop-asked. From idle or stop-asked it fails and
  // the label is left alone, so repeated clicks do nothing.
  if (intake::importState().compare_exchange_strong(running, intake::kImportStopAsked))
    标签正在停止->setVisible(true);
}

// Sorts the sort list by column 1, its path text, as text.
void ImportWindow::onSortPathsClicked() { sortListViewByColumn(*超级列表框排序排序, 1, SortKeyText, true, true); }

void ImportWindow::onCheckMissingMoviesClicked() {
  // A run is under way while the thread is joinable and the button is disabled. A finished worker
  // has already re-enabled the button, so a new click gets through and the old thread is joined
  // below.
  if (missingThread_.joinable() && !按钮检测不存在的影片->isEnabled()) return;  // a run is under way
  状态条1->showMessage(QString::fromUtf8("开始检测"));
  按钮检测不存在的影片->setEnabled(false);
  // The missing check reports a percent, hence the range 0 to 100.
  进度条1->setRange(0, 100);
  if (missingThread_.joinable()) missingThread_.join();
  missingThread_ = std::jthread([this](std::stop_token stop) {
    WindowMissingSink sink(this);
    console::checkMissingMovies(sink, {}, stop);
    QMetaObject::invokeMethod(this, [this] { 按钮检测不存在的影片->setEnabled(true); }, Qt::QueuedConnection);
  });
}

void ImportWindow::onCheckHiddenMoviesClicked() {
  // The check runs on this thread until it returns, so the button is disabled only for that call,
  // and the sink can write the controls directly.
  按钮检测不显示影片->setEnabled(false);
  WindowHiddenSink sink(this);
  console::checkHiddenMovies(sink);
  按钮检测不显示影片->setEnabled(true);
}

void ImportWindow::closeEvent(QCloseEvent* event) {
  // Only kImportRunning blocks the close; once a stop has been asked, the close goes through.
  if (intake::importState().load() == intake::kImportRunning) {
    platform::messageBoxes().information(q(platform::kHintTitle), QString::fromUtf8(kImportWindowBusyText), this);
    event->ignore();
    return;
  }
  event->accept();
}

ImportWindow* showImportWindow(QWidget* owner) {
  QPointer<ImportWindow>& w = openWindow();
  if (!w) {
    // A window of its own, so its controls' names never mix with the owner's; it goes
    // with the owner.
    w = new ImportWindow();
    // The window is the connection's context, so the connection goes away if the window is deleted
    // first; otherwise the owner's destruction deletes the window through closeImportWindow.
    if (owner) QObject::connect(owner, &QObject::destroyed, w, [] { closeImportWindow(); });
  }
  // An existing window is only shown and brought to the front, and it keeps its state.
  w->show();
  w->raise();
  w->activateWindow();
  return w;
}

// Deleting a null pointer does nothing, so with no window open this has no effect. Otherwise the
// deletion runs the destructor, which stops and joins both workers.
void closeImportWindow() { delete openWindow().data(); }

#pragma once
// "入库与检测": the bulk import on its first tab, the two library checks on the others.
// The import and the missing-file check run on workers of the window; they reach the
// controls only through queued calls. Closing hides the window (refused while an
// import runs); deleting it stops and joins its workers.
#include <QWidget>

#include <thread>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;

inline constexpr const char* kImportWindowBusyText = "正在入库不能强行关闭，请选择立即停止";

class ImportWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ImportWindow(QWidget* parent = nullptr);
  ~ImportWindow() override;

  QTabWidget* 选择夹1 = nullptr;
  // 影片入库
  QLineEdit* 编辑框本地存储盘符 = nullptr;
  QLabel* 标签路径 = nullptr;
  QLineEdit* 编辑框1入库类型 = nullptr;
  QPushButton* 按钮1类型修改 = nullptr;
  QPushButton* 按钮1入库 = nullptr;
  QPushButton* 按钮立即结束 = nullptr;
  QLabel* 标签正在停止 = nullptr;
  QTreeWidget* 超级列表框排序排序 = nullptr;
  QPushButton* 按钮1排序 = nullptr;
  QTreeWidget* 超级列表框本地入库显示 = nullptr;
  // 检测不存在的影片
  QPushButton* 按钮检测不存在的影片 = nullptr;
  QTreeWidget* 超级列表框检测文件 = nullptr;
  // 检测不显示影片
  QPushButton* 按钮检测不显示影片 = nullptr;
  QTreeWidget* 超级列表框检测不显示影片 = nullptr;
  // Shared by all three tabs.
  QProgressBar* 进度条1 = nullptr;
  QStatusBar* 状态条1 = nullptr;

  // Waits for the workers to end and delivers what they posted (exit and tests).
  void joinWorkers();

 public slots:
  void onImportWindowCreated();
  void onSaveImportTypeClicked();
  void onStartImportClicked();
  void onStopImportClicked();
  void onSortPathsClicked();
  void onCheckMissingMoviesClicked();
  void onCheckHiddenMoviesClicked();

 protected:
  // onImportWindowCloseQuery
  void closeEvent(QCloseEvent* event) override;

 private:
  std::jthread importThread_;
  std::jthread missingThread_;
};

// Opens the window, not modally; a second call brings the open one forward. The window
// is deleted with `owner`.
ImportWindow* showImportWindow(QWidget* owner);
// At exit: stops the window's workers and deletes it.
void closeImportWindow();

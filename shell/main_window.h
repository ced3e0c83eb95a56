#pragma once
// vodmanager's main window. Every control is a public member named as the control,
// with the same objectName, so handlers elsewhere and tests can reach it.
// Handlers stay thin; their work lives in plain functions of the folders.
#include <QMainWindow>

#include <array>
#include <string>

#include "shell/tab_status.h"
#include "shell/window_layout.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The program's icon (window, tray, about window).
class QIcon;
QIcon programIcon();

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Designed place and size of the form.
  static constexpr int kDesignLeft = 50, kDesignTop = 50;
  static constexpr int kDesignWidth = 1016, kDesignHeight = 729;
  static constexpr int kDesignTreeWidth = 136;

  // The creation event: the start-up sequence, run once before the message loop.
  // False when the program is to end without serving the window (exit code in
  // startupExitCode()).
  bool onMainWindowCreated();
  int startupExitCode() const { return startupExitCode_; }
  // The exit path has run (or is running).
  bool isExiting() const { return exiting_; }
  // The close request: hides the window (minimises without a tray) and refuses.
  bool onMainWindowCloseQuery();

  // Sizes every control from the screen size (start-up step 3).
  void applyLayout(const MainWindowLayout& layout);
  void layOutForScreen();
  // The smallest window at which the search, paging and log boxes stay whole: the layout
  // of a 960x540 screen.
  static constexpr int kSmallestWidth = 960, kSmallestHeight = 510;

  // The toolbar's button at an index of its click event (odd indexes: separators).
  QAction* toolbarButton(int index) const;

  // Tray: up when the desktop has a tray. Without one, closing minimises.
  bool putUpTrayIcon();
  bool hasTrayIcon() const;
  void removeTrayIcon();

  // Toolbar.
  QToolBar* 工具条1 = nullptr;
  QLabel* 标签澜岳影视系统公告 = nullptr;

  // Left tab control and its trees.
  QTabWidget* 高级选择夹2 = nullptr;
  QTreeWidget* 树型框1 = nullptr;
  QTreeWidget* 树型框2 = nullptr;

  // Main tab control.
  QTabWidget* 高级选择夹1 = nullptr;
  // Page 影片信息.
  QTreeWidget* 超级列表框影片 = nullptr;
  QGroupBox* 分组框1 = nullptr;
  QGroupBox* 分组框2 = nullptr;
  QLineEdit* 编辑框查询 = nullptr;
  QComboBox* 组合框查询 = nullptr;
  QPushButton* 按钮查询 = nullptr;
  QGroupBox* 分组框3 = nullptr;
  QPushButton* 按钮首页 = nullptr;
  QPushButton* 按钮上一页 = nullptr;
  QPushButton* 按钮下一页 = nullptr;
  QPushButton* 按钮尾页 = nullptr;
  QLineEdit* 编辑框跳到 = nullptr;
  QPushButton* 按钮跳到 = nullptr;
  // Pages 等待下载, 正在下载, 下载记录.
  QTreeWidget* 超级列表框等待下载 = nullptr;
  QTreeWidget* 超级列表框正在下载 = nullptr;
  QPlainTextEdit* 编辑框下载记录 = nullptr;
  // Page 本地影片管理.
  QGroupBox* 分组框5 = nullptr;
  QLabel* 标签本地影片查找 = nullptr;
  QRadioButton* 单选框片名1 = nullptr;
  QRadioButton* 单选框主演1 = nullptr;
  QLineEdit* 编辑框查询本地影片 = nullptr;
  QPushButton* 按钮查询本地影片 = nullptr;
  QTreeWidget* 超级列表框本地影片管理 = nullptr;
  // Page 用户管理.
  QTreeWidget* 超级列表框用户管理 = nullptr;

  // Bottom.
  QPlainTextEdit* 编辑框日志 = nullptr;
  QStatusBar* 状态条1 = nullptr;
  // Where each source writes its status; 状态条1 shows the main tabs' page's own.
  QStatusBar* statusOf(StatusSource source) const;

  // Tray and menus.
  QSystemTrayIcon* 托盘图标 = nullptr;
  QMenu* 托盘菜单1 = nullptr;
  QMenu* 等待队列菜单 = nullptr;
  QMenu* 下载队列菜单 = nullptr;
  QMenu* 已下载队列菜单 = nullptr;
  QMenu* 本地影片管理右键菜单 = nullptr;
  QMenu* 用户管理 = nullptr;
  QMenu* 用户评论管理 = nullptr;
  QMenu* 搜索失败管理 = nullptr;
  QMenu* 用户留言管理 = nullptr;
  QMenu* 点播记录管理 = nullptr;
  QMenu* 删除影片管理 = nullptr;

  // Timers of global downloading (stopped at creation).
  QTimer* 时钟1开启下载 = nullptr;
  QTimer* 时钟取进度速度 = nullptr;
  QTimer* 时钟2监控是否下载完 = nullptr;
  QTimer* 时钟1全自动下载 = nullptr;
  QTimer* 时钟时间段控制下载 = nullptr;
  // Timers running from creation.
  QTimer* 时钟1在线用户数 = nullptr;
  QTimer* 时钟午夜剧场时间控制 = nullptr;

  // Hidden auxiliary controls.
  QLabel* 标签2全自动采集线程辅助 = nullptr;
  QLabel* 标签移动文件 = nullptr;
  QLabel* 标签读取图片反馈 = nullptr;
  QPushButton* 按钮1自动加队列 = nullptr;
  QPushButton* 按钮读取优先级 = nullptr;
  QTreeWidget* 超级列表框优先级 = nullptr;
  QPushButton* 按钮从等待到下载 = nullptr;

 public slots:
  // Tray and window.
  void onTrayIconEvent(int kind);  // 1 left release, 2 left double click, 3 context menu
  void onShowWindowMenuSelected();
  void onExitSystemMenuSelected();

  // Toolbar: index of the clicked button (0, 2, ... 10).
  void onToolbarButtonClicked(int index);

  // Timers.
  void onStartDownloadsTimer();
  void onProgressPollTimer();
  void onDownloadDoneMonitorTimer();
  void onAutoQueueTimer();
  void onTimeWindowTimer();
  void onOnlineUsersTimer();
  void onMidnightTheatreTimer();

  // Hidden controls; the labels' feedback events are queued slots.
  void onAutoQueueButtonClicked();
  void onReadPrioritiesClicked();
  void onWaitingToDownloadingClicked();
  void onAutoCollectFeedback();
  void onMoveFilesFeedback();

  // Network resources.
  void onNetworkTreeItemChanged();
  void onNetworkSearchClicked();
  void onNetworkSearchBoxKeyPressed(int keyCode);
  void onFirstPageClicked();
  void onPreviousPageClicked();
  void onNextPageClicked();
  void onLastPageClicked();
  void onJumpToPageClicked();
  void onJumpBoxKeyPressed(int keyCode);
  void onNetworkMovieDoubleClicked();

  // Queue lists and the download record.
  void onWaitingListRightClicked();
  void onDownloadingListRightClicked();
  // A row's check box (the launched mark) changed; other cell changes are ignored.
  void onDownloadingCheckToggled(QTreeWidgetItem* item, int column);
  void onDownloadRecordBoxRightClicked();
  void onBlockMovieMenuSelected();
  void onDeleteAllQueuedMenuSelected();
  void onDeleteSelectedQueuedMenuSelected();
  void onMoveToTopMenuSelected();
  void onMoveToBottomMenuSelected();
  void onDeleteAllDownloadsMenuSelected();
  void onDeleteSelectedDownloadMenuSelected();
  void onClearDownloadRecordsMenuSelected();

  // Local management.
  void onLocalTreeItemChanged();
  void onLocalSearchClicked();
  void onLocalSearchBoxKeyPressed(int keyCode);
  void onLocalMovieListRightClicked();
  void onLocalMovieListColumnClicked(int column);
  void onLocalMovieDoubleClicked();
  void onRecommendHomeMenuSelected();
  void onRecommendColumnMenuSelected();
  void onRecommendBigPictureMenuSelected();
  void onRecommendTodayMenuSelected();
  void onCancelRecommendMenuSelected();
  void onSetBanDeleteMenuSelected();
  void onLiftBanDeleteMenuSelected();
  void onDeleteRecordMenuSelected();
  void onPhysicalDeleteMenuSelected();

  // Users and community data.
  void onUserListRightClicked();
  void onAddUserMenuSelected();
  void onModifyUserMenuSelected();
  void onDeleteUserMenuSelected();
  void onDeleteAllUsersMenuSelected();
  void onReplyCommentMenuSelected();
  void onDeleteCommentMenuSelected();
  void onDeleteAllCommentsMenuSelected();
  void onSearchNowMenuSelected();
  void onQuickReplyMenuSelected();
  void onDeleteSearchRecordMenuSelected();
  void onDeleteAllSearchRecordsMenuSelected();
  void onReplyMessageMenuSelected();
  void onDeleteMessageMenuSelected();
  void onDeleteAllMessagesMenuSelected();
  void onDeleteAllPlayRecordsMenuSelected();
  void onLiftMovieBanDeleteMenuSelected();

 signals:
  // Emitted once the exit path has run; the program then leaves its message loop.
  void exitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void placeControls(const MainWindowLayout& layout);

 private:
  void buildToolbar(QWidget* client);
  void buildLeftTabs(QWidget* client);
  void buildMainTabs(QWidget* client);
  void buildBottom(QWidget* client);
  void buildMenus();
  void buildTimers();
  void buildHiddenControls(QWidget* client);
  void connectHandlers();
  QAction* addMenuItem(QMenu* menu, const char* text, void (MainWindow::*slot)());

  void onStatusWritten(StatusSource source, const QString& text);
  void showPageStatus(int page);

  QWidget* client_ = nullptr;
  int startupExitCode_ = 0;
  bool exiting_ = false;
  std::array<QStatusBar*, 3> statusSources_{};  // hidden, one per StatusSource
  TabStatus tabStatus_;
};

/*
 * Builds and drives the program's main window: the toolbar, two tab controls with their trees and
 * lists, the log and status bars, hidden helper controls, context menus and timers. Most handlers
 * pass the window's own widgets on to functions in the catalogue, intake and console code. The
 * constructor runs the build steps in a fixed order, since buildBottom connects to 高级选择夹1 and
 * connectHandlers needs every widget and timer. Geometry comes from a MainWindowLayout: the design
 * layout at construction, the screen's layout in layOutForScreen, and a recomputed one on each
 * manual resize. Closing only hides or minimizes unless the exit path has set exiting_.
 */
#include "shell/main_window.h"
#include "shell/main_window_controls.h"
#include "shell/toolbar_pictures.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHeaderView>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "catalogue/auto_collect.h"
#include "catalogue/detail_window.h"
#include "catalogue/list_threads.h"
#include "catalogue/resource_browser.h"
#include "console/community.h"
#include "console/library_views.h"
#include "console/midnight_theatre.h"
#include "console/movie_editing.h"
#include "console/record_actions.h"
#include "console/site_users.h"
#include "intake/download_tasks.h"
#include "intake/global_download.h"
#include "intake/import_window.h"
#include "intake/mover.h"
#include "intake/poster.h"
#include "intake/progress_reader.h"
#include "intake/queue_lists.h"
#include "intake/queue_menus.h"
#include "shell/about_window.h"
#include "config/list_view.h"
#include "config/program_info.h"
#include "shell/settings_automatic.h"
#include "shell/settings_window.h"
#include "shell/skin_window.h"
#include "shell/startup.h"
#include "platform/ui/timers.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/hand_off.h"
#include "platform/ui/wheel_guard.h"

namespace {

// Places inside a tab control were designed from the control's top edge, its tab
// row included; the pages start below that row.
constexpr int kTabRowHeight = 24;
// Toolbar strip height; the notice label is inset 5 at the top and bottom, so it is 52 - 10 = 42
// high.
constexpr int kToolbarHeight = 52;
constexpr int kTabsTop = 56;
constexpr int kLogHeight = 44;
constexpr int kNoticeWidth = 340;

// Designed screen: the form is 1016 x 729 with a tree of 136.
const MainWindowLayout& designLayout() {
  // Computed once on the first call and shared by the build steps, so the controls start where the
  // design layout puts them; the height passed is kDesignHeight + 30, the same offset that the
  // fallback in layOutForScreen and resizeEvent add.
  static const MainWindowLayout l =
      computeMainWindowLayout(MainWindow::kDesignWidth, MainWindow::kDesignHeight + 30,
                              MainWindow::kDesignTreeWidth);
  return l;
}

using platform::q;

// Sets a widget's object name and returns the same pointer, so creating and naming fit one
// expression.
template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(q(name));
  return w;
}

// Columns come as caption and width pairs in display order, and the number of pairs sets the
// column count; for example, three pairs give columns 0 to 2.
QTreeWidget* makeList(QWidget* parent, const char* name,
                      std::initializer_list<std::pair<const char*, int>> columns) {
  auto* list = named(new QTreeWidget(parent), name);
  QStringList headers;
  std::vector<int> widths;
  for (const auto& c : columns) {
    headers << q(c.first);
    widths.push_back(c.second);
  }
  setUpListView(list, headers, widths);
  return list;
}

// Each group becomes a top-level heading with its children under it, in the order given, and
// expandAll opens every heading so all children show from the start.
void fillTree(QTreeWidget* tree, std::initializer_list<std::pair<const char*, std::initializer_list<const char*>>> groups) {
  for (const auto& g : groups) {
    auto* heading = new QTreeWidgetItem(tree, QStringList{q(g.first)});
    for (const char* child : g.second) new QTreeWidgetItem(heading, QStringList{q(child)});
  }
  tree->expandAll();
  // Items keep their whole text: a narrow tree scrolls instead of cutting it.
  tree->setIndentation(14);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

// Builds a named push button at a fixed place inside its parent; of the buttons made this way,
// placeControls later moves only 按钮查询.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h) {
  auto* b = named(new QPushButton(q(caption), parent), name);
  b->setGeometry(x, y, w, h);
  return b;
}

}  // namespace

// Drawn once into a static QIcon holding pixmaps of 16, 24, 32, 48 and 64 pixels, so every window
// and the tray can pick a fitting size without redrawing.
QIcon programIcon() {
  static const QIcon icon = [] {
    QIcon result;
    for (int size : {16, 24, 32, 48, 64}) {
      QPixmap pm(size, size);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      const double s = size;
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x1f, 0x5f, 0xaf));
      p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s / 6, s / 6);
      // A film strip's holes and a play mark.
      p.setBrush(QColor(255, 255, 255, 150));
      // Coordinates scale with size; at 32 pixels a hole is 3.2 square, the left column starts at
      // x 2.56 and the right at 26.24, and the rows sit at y 4.48, 10.88, 17.28 and 23.68.
      const double hole = s / 10;
      for (int k = 0; k < 4; ++k) {
        p.drawRect(QRectF(s * 0.08, s * (0.14 + 0.2 * k), hole, hole));
        p.drawRect(QRectF(s * 0.92 - hole, s * (0.14 + 0.2 * k), hole, hole));
      }
      p.setBrush(Qt::white);
      // At 32 pixels the triangle runs from (12.16, 8.96) to (22.4, 16) to (12.16, 23.04),
      // pointing right.
      QPainterPath play;
      play.moveTo(s * 0.38, s * 0.28);
      play.lineTo(s * 0.70, s * 0.50);
      play.lineTo(s * 0.38, s * 0.72);
      play.closeSubpath();
      p.drawPath(play);
      p.end();
      result.addPixmap(pm);
    }
    return result;
  }();
  return icon;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainWindow"));
  // Registers how full-automatic mode finds its controls. Given a widget, it returns the
  // timeWindow and autoQueue controls and a starter bound to a copy of the global download
  // controls, but only when that widget is a MainWindow; any other parent gives no target.
  setFullAutomaticTargetOf([](QWidget* parent) -> std::optional<FullAutomaticTarget> {
    auto* main = qobject_cast<MainWindow*>(parent);
    if (!main) return std::nullopt;
    const intake::GlobalDownloadControls c = globalDownloadControls(*main);
    return FullAutomaticTarget{c.timeWindow, c.autoQueue, [c] { intake::startGlobalDownload(c); }};
  });
  setWindowIcon(programIcon());
  // Every other window of the program (import, settings, detail...) shows the same icon.
  QGuiApplication::setWindowIcon(programIcon());
  setWindowTitle(q(kProductTitle));

  // Every control hangs off client_, and resizeEvent reads its width to stretch the toolbar.
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  setCentralWidget(client_);

  // The order matters. buildBottom connects to 高级选择夹1, which buildMainTabs creates.
  // connectHandlers wires widgets and timers from all the earlier steps. setNetworkListTarget
  // below reads statusOf, which buildBottom fills.
  buildToolbar(client_);
  buildLeftTabs(client_);
  buildMainTabs(client_);
  buildBottom(client_);
  buildHiddenControls(client_);
  buildMenus();
  buildTimers();
  connectHandlers();
  platform::wheelOnlyWhenFocused(this);
  console::registerSiteUserViews();
  console::registerCommunityViews();
  catalogue::setNetworkListTarget(超级列表框影片, statusOf(StatusSource::Network), 编辑框查询);

  // The designed form; start-up sizes it to the screen.
  applyLayout(designLayout());
  // applyLayout has already placed the window at the design layout's box; these calls then set the
  // designed position and size explicitly, and the minimum size bounds later shrinking until
  // layOutForScreen lowers it.
  move(kDesignLeft, kDesignTop);
  resize(kDesignWidth, kDesignHeight);
  setMinimumSize(kSmallestWidth, kSmallestHeight);
}

// The body runs before the QMainWindow base and its child widgets are destroyed, so the mover, the
// import window and the automation thread are stopped while those widgets still exist.
MainWindow::~MainWindow() {
  intake::stopMover();
  closeImportWindow();
  joinLaunchAutomationThread();
}

void MainWindow::buildToolbar(QWidget* client) {
  工具条1 = named(new QToolBar(client), "工具条1");
  工具条1->setMovable(false);
  工具条1->setFloatable(false);
  工具条1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  工具条1->setIconSize(QSize(24, 24));
  // Starts at the design width; resizeEvent stretches it to the client area whenever the window
  // changes size.
  工具条1->setGeometry(0, 0, kDesignWidth, kToolbarHeight);
  struct Button {
    const char* text;
    const char* tip;
    ToolbarPicture icon;
  };
  const Button buttons[] = {
      {"开始", "开始(Start)", ToolbarPicture::Start},     {"停止", "停止(Stop)", ToolbarPicture::Stop},
      {"配置", "配置(Config)", ToolbarPicture::Settings}, {"入库", "入库(Storage)", ToolbarPicture::Import},
      {"关于", "关于(About)", ToolbarPicture::About},     {"皮肤", "皮肤(Skin)", ToolbarPicture::Skin},
  };
  // A separator goes between buttons, so actions() alternates button and separator: the six
  // buttons sit at indices 0, 2, 4, 6, 8 and 10, the values onToolbarButtonClicked switches on.
  bool first = true;
  for (const auto& b : buttons) {
    if (!first) 工具条1->addSeparator();
    first = false;
    QAction* a = 工具条1->addAction(toolbarPicture(b.icon), q(b.text));
    a->setObjectName(q(b.text));
    a->setToolTip(q(b.tip));
  }

  标签澜岳影视系统公告 = named(new QLabel(client), "标签澜岳影视系统公告");
  标签澜岳影视系统公告->setTextFormat(Qt::PlainText);  // never HTML
  标签澜岳影视系统公告->setWordWrap(true);
  标签澜岳影视系统公告->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Placed at the layout's noticeLeft; placeControls only moves it sideways, keeping y 5 and the
  // 340 width.
  标签澜岳影视系统公告->setGeometry(designLayout().noticeLeft, 5, kNoticeWidth, kToolbarHeight - 10);
}

// The index counts separators too: index 4 is the third button and index 1 is a separator. Any
// index outside the action list gives nullptr.
QAction* MainWindow::toolbarButton(int index) const {
  const auto actions = 工具条1->actions();
  return index >= 0 && index < actions.size() ? actions.at(index) : nullptr;
}

// Builds the left tab control with one tree per page, each at its page's top-left corner; the tab
// control is 8 wider than the trees.
void MainWindow::buildLeftTabs(QWidget* client) {
  高级选择夹2 = named(new QTabWidget(client), "高级选择夹2");
  高级选择夹2->setDocumentMode(true);
  auto* network = new QWidget;
  network->setObjectName(QStringLiteral("网络资源"));
  auto* local = new QWidget;
  local->setObjectName(QStringLiteral("本地管理"));
  高级选择夹2->addTab(network, q("网络资源"));
  高级选择夹2->addTab(local, q("本地管理"));

  树型框1 = named(new QTreeWidget(network), "树型框1");
  树型框1->setHeaderHidden(true);
  fillTree(树型框1, {
                      {"下载状态", {"等待下载", "正在下载", "已下载"}},
                      {"影片分类",
                       {"动作片", "综艺片", "动画片", "喜剧片", "科幻片", "爱情片", "战争片", "恐怖片",
                        "剧情片", "连续剧", "音乐MV", "720P高清"}},
                      {"混合搜索", {"大陆", "香港", "台湾", "日本", "韩国", "欧美", "其他"}},
                  });

  树型框2 = named(new QTreeWidget(local), "树型框2");
  树型框2->setHeaderHidden(true);
  fillTree(树型框2, {
                      {"影片分类",
                       {"全部影片", "动作片", "喜剧片", "爱情片", "动画片", "恐怖片", "科幻片", "战争片",
                        "纪录片", "剧情片", "综艺片", "连续剧", "MTV", "720P高清", "午夜剧场", "其他"}},
                      {"用户管理",
                       {"等待审核(等级0)", "普通用户(等级1)", "会员用户(等级2)", "黄金用户(等级3)",
                        "管理用户(等级4)", "网吧用户(等级X)", "所有用户(等级X)"}},
                      {"交互信息", {"在线用户", "评论管理", "搜索失败", "用户留言", "点播记录", "禁删影片"}},
                  });
  // Tree width is set here to kDesignTreeWidth; placeControls and the layout calls read it back
  // from 树型框1 rather than changing it.
  const int T = kDesignTreeWidth;
  高级选择夹2->setGeometry(2, kTabsTop, T + 8, designLayout().tabs2Height);
  树型框1->setGeometry(0, 0, T, designLayout().treesHeight);
  树型框2->setGeometry(0, 0, T, designLayout().treesHeight);
}

void MainWindow::buildMainTabs(QWidget* client) {
  高级选择夹1 = named(new QTabWidget(client), "高级选择夹1");
  高级选择夹1->setDocumentMode(true);
  // Page i is tab i: pages[0] holds the resource list, pages[4] the library list and pages[5] the
  // user list. The status routing and showPageStatus use these same tab indices.
  QWidget* pages[6];
  const char* titles[6] = {"影片信息", "等待下载", "正在下载", "下载记录", "本地影片管理", "用户管理"};
  for (int i = 0; i < 6; ++i) {
    pages[i] = new QWidget;
    pages[i]->setObjectName(q(titles[i]));
    高级选择夹1->addTab(pages[i], q(titles[i]));
  }

  // 影片信息: the resource list, the search and the paging rows.
  超级列表框影片 = named(new QTreeWidget(pages[0]), "超级列表框影片");
  // The network list's columns come from catalogue::setUpNetworkList; the lines after it override
  // its context menu and selection settings and hide columns 9, 10 and 12.
  catalogue::setUpNetworkList(超级列表框影片);
  超级列表框影片->setContextMenuPolicy(Qt::DefaultContextMenu);
  超级列表框影片->setSelectionMode(QAbstractItemView::SingleSelection);
  // Synopsis, poster address and play list ride along without being shown.
  for (int c : {9, 10, 12}) 超级列表框影片->setColumnHidden(c, true);

  // 分组框1 holds the search group 分组框2 and the paging group 分组框3 side by side; its own geometry is
  // set only in placeControls.
  分组框1 = named(new QGroupBox(pages[0]), "分组框1");
  分组框2 = named(new QGroupBox(q("网络影片搜索"), 分组框1), "分组框2");
  分组框2->setGeometry(6, 2, 420, 54);
  编辑框查询 = named(new QLineEdit(分组框2), "编辑框查询");
  编辑框查询->setGeometry(10, 22, 220, 24);
  组合框查询 = named(new QComboBox(分组框2), "组合框查询");
  组合框查询->addItems({q("片名"), q("主演"), q("导演")});
  组合框查询->setCurrentIndex(0);
  组合框查询->setGeometry(238, 22, 80, 24);
  按钮查询 = makeButton(分组框2, "按钮查询", "搜索", 326, 21, 80, 26);

  分组框3 = named(new QGroupBox(q("翻页"), 分组框1), "分组框3");
  分组框3->setGeometry(434, 2, 404, 54);
  按钮首页 = makeButton(分组框3, "按钮首页", "首页", 10, 21, 56, 26);
  按钮上一页 = makeButton(分组框3, "按钮上一页", "上一页", 70, 21, 64, 26);
  按钮下一页 = makeButton(分组框3, "按钮下一页", "下一页", 138, 21, 64, 26);
  按钮尾页 = makeButton(分组框3, "按钮尾页", "尾页", 206, 21, 56, 26);
  编辑框跳到 = named(new QLineEdit(分组框3), "编辑框跳到");
  编辑框跳到->setGeometry(272, 22, 56, 24);
  按钮跳到 = makeButton(分组框3, "按钮跳到", "跳转", 334, 21, 60, 26);

  // 等待下载, 正在下载, 下载记录.
  超级列表框等待下载 = named(new QTreeWidget(pages[1]), "超级列表框等待下载");
  // The waiting and downloading lists get their columns from the intake set-up functions. The
  // record box is read-only and asks for a custom menu, so its right click reaches
  // onDownloadRecordBoxRightClicked.
  setUpWaitingList(超级列表框等待下载);
  超级列表框正在下载 = named(new QTreeWidget(pages[2]), "超级列表框正在下载");
  setUpDownloadingList(超级列表框正在下载);
  编辑框下载记录 = named(new QPlainTextEdit(pages[3]), "编辑框下载记录");
  编辑框下载记录->setReadOnly(true);
  编辑框下载记录->setContextMenuPolicy(Qt::CustomContextMenu);

  // 本地影片管理: the search group above the library list.
  分组框5 = named(new QGroupBox(pages[4]), "分组框5");
  标签本地影片查找 = named(new QLabel(q("本地影片查找："), 分组框5), "标签本地影片查找");
  标签本地影片查找->setGeometry(10, 13, 100, 24);
  单选框片名1 = named(new QRadioButton(q("片名"), 分组框5), "单选框片名1");
  单选框片名1->setGeometry(112, 13, 60, 24);
  单选框片名1->setChecked(true);
  单选框主演1 = named(new QRadioButton(q("主演"), 分组框5), "单选框主演1");
  单选框主演1->setGeometry(174, 13, 60, 24);
  编辑框查询本地影片 = named(new QLineEdit(分组框5), "编辑框查询本地影片");
  编辑框查询本地影片->setGeometry(240, 13, 220, 24);
  按钮查询本地影片 = makeButton(分组框5, "按钮查询本地影片", "查询", 468, 12, 80, 26);
  // Ten library columns, from ID at 60 to 是否推荐 at 80; clicks on its header reach
  // onLocalMovieListColumnClicked.
  超级列表框本地影片管理 = makeList(pages[4], "超级列表框本地影片管理",
                                   {{"ID", 60}, {"电影名", 150}, {"类型", 70}, {"地区", 50}, {"路径", 150},
                                    {"点击", 60}, {"服务器", 50}, {"更新时间", 140}, {"清晰度", 80},
                                    {"是否推荐", 80}});

  // 用户管理: its columns change with the chosen view; the user columns at first.
  超级列表框用户管理 = makeList(pages[5], "超级列表框用户管理",
                               {{"ID", 60}, {"用户名", 100}, {"等级", 60}, {"注册时间", 120},
                                {"到期时间", 120}, {"在线状态", 60}, {"最后登录IP", 120},
                                {"最后登录时间", 120}, {"登陆次数", 60}});

  // Sits to the right of the left tabs, which start at x 2 and are tree width + 8 wide; starting
  // at tree width + 12 leaves a 2-pixel gap.
  高级选择夹1->setGeometry(kDesignTreeWidth + 12, kTabsTop, designLayout().tabs1Width,
                          designLayout().tabs1Height);
}

// 编辑框日志 gets its place only from placeControls, at the layout's logTop with kLogHeight.
void MainWindow::buildBottom(QWidget* client) {
  编辑框日志 = named(new QPlainTextEdit(client), "编辑框日志");
  编辑框日志->setReadOnly(true);
  状态条1 = named(new QStatusBar(this), "状态条1");
  setStatusBar(状态条1);
  // Each source writes a hidden bar of its own; 状态条1 shows what the page shown has.
  for (const StatusSource source : {StatusSource::Network, StatusSource::Downloads, StatusSource::Library}) {
    // These bars are never shown. Text set on one raises messageChanged, which carries the text
    // and its source to onStatusWritten.
    auto* bar = new QStatusBar(this);
    bar->hide();
    connect(bar, &QStatusBar::messageChanged, this, [this, source](const QString& text) { onStatusWritten(source, text); });
    // statusSources_ is indexed by the enum's value, so each of the three sources must convert to
    // an index inside the array.
    statusSources_[static_cast<std::size_t>(source)] = bar;
  }
  // Switching tabs refills 状态条1 with whatever tabStatus_ holds for the new page.
  connect(高级选择夹1, &QTabWidget::currentChanged, this, &MainWindow::showPageStatus);
}

// Gives callers the hidden bar for a source; text written there reaches 状态条1 only through
// onStatusWritten.
QStatusBar* MainWindow::statusOf(StatusSource source) const { return statusSources_[static_cast<std::size_t>(source)]; }

void MainWindow::onStatusWritten(StatusSource source, const QString& text) {
  // tabStatus_ uses the current tab index to decide whether this text reaches 状态条1; a false return
  // leaves the visible message unchanged.
  if (!tabStatus_.write(source, 高级选择夹1->currentIndex(), text)) return;
  // An empty text clears the visible message instead of showing an empty one.
  if (text.isEmpty())
    状态条1->clearMessage();
  else
    状态条1->showMessage(text);
}

// An empty result clears 状态条1, so the previous page's message does not stay after the switch.
void MainWindow::showPageStatus(int page) {
  const QString text = tabStatus_.shownOn(page);
  if (text.isEmpty())
    状态条1->clearMessage();
  else
    状态条1->showMessage(text);
}

// Controls the handlers use but the user never sees: three labels, three buttons, and the priority
// list 超级列表框优先级 that onReadPrioritiesClicked and onAutoCollectFeedback read. The buttons' clicked
// signals are still wired in connectHandlers.
void MainWindow::buildHiddenControls(QWidget* client) {
  标签2全自动采集线程辅助 = named(new QLabel(client), "标签2全自动采集线程辅助");
  标签移动文件 = named(new QLabel(client), "标签移动文件");
  标签读取图片反馈 = named(new QLabel(client), "标签读取图片反馈");
  按钮1自动加队列 = named(new QPushButton(q("测试按钮"), client), "按钮1自动加队列");
  按钮读取优先级 = named(new QPushButton(q("读取优先级"), client), "按钮读取优先级");
  按钮从等待到下载 = named(new QPushButton(q("从等待到下载"), client), "按钮从等待到下载");
  超级列表框优先级 = makeList(client, "超级列表框优先级", {{"类型", 80}, {"优先级", 50}, {"分类", 50}});
  // Hidden right after creation, so none takes space or user input, while all stay valid pointers
  // for the handlers.
  for (QWidget* w : std::initializer_list<QWidget*>{标签2全自动采集线程辅助, 标签移动文件, 标签读取图片反馈,
                                                   按钮1自动加队列, 按钮读取优先级, 按钮从等待到下载,
                                                   超级列表框优先级})
    w->setVisible(false);
}

// The action's object name is its caption, and triggered goes to a member slot that takes no
// arguments, dropping the checked flag.
QAction* MainWindow::addMenuItem(QMenu* menu, const char* text, void (MainWindow::*slot)()) {
  QAction* a = menu->addAction(q(text));
  a->setObjectName(q(text));
  connect(a, &QAction::triggered, this, slot);
  return a;
}

// Menus are children of the window and live as long as it does; they are only built here, and the
// right-click and tray handlers show them later.
void MainWindow::buildMenus() {
  auto menu = [this](const char* name) { return named(new QMenu(this), name); };

  托盘菜单1 = menu("托盘菜单1");
  addMenuItem(托盘菜单1, "显示窗口", &MainWindow::onShowWindowMenuSelected);
  addMenuItem(托盘菜单1, "退出系统", &MainWindow::onExitSystemMenuSelected);

  等待队列菜单 = menu("等待队列菜单");
  addMenuItem(等待队列菜单, "此部影片加入屏蔽", &MainWindow::onBlockMovieMenuSelected);
  addMenuItem(等待队列菜单, "删除全部排队", &MainWindow::onDeleteAllQueuedMenuSelected);
  addMenuItem(等待队列菜单, "删除选中排队", &MainWindow::onDeleteSelectedQueuedMenuSelected);
  addMenuItem(等待队列菜单, "选中临时置顶", &MainWindow::onMoveToTopMenuSelected);
  addMenuItem(等待队列菜单, "选中临时置尾", &MainWindow::onMoveToBottomMenuSelected);

  下载队列菜单 = menu("下载队列菜单");
  addMenuItem(下载队列菜单, "删除全部下载", &MainWindow::onDeleteAllDownloadsMenuSelected);
  下载队列菜单->addSeparator();
  addMenuItem(下载队列菜单, "删除选中下载", &MainWindow::onDeleteSelectedDownloadMenuSelected);

  已下载队列菜单 = menu("已下载队列菜单");
  addMenuItem(已下载队列菜单, "清空已下载记录", &MainWindow::onClearDownloadRecordsMenuSelected);

  本地影片管理右键菜单 = menu("本地影片管理右键菜单");
  addMenuItem(本地影片管理右键菜单, "首页推荐", &MainWindow::onRecommendHomeMenuSelected);
  addMenuItem(本地影片管理右键菜单, "栏目推荐", &MainWindow::onRecommendColumnMenuSelected);
  addMenuItem(本地影片管理右键菜单, "大图推荐", &MainWindow::onRecommendBigPictureMenuSelected);
  addMenuItem(本地影片管理右键菜单, "今日推荐", &MainWindow::onRecommendTodayMenuSelected);
  addMenuItem(本地影片管理右键菜单, "取消推荐", &MainWindow::onCancelRecommendMenuSelected);
  本地影片管理右键菜单->addSeparator();
  addMenuItem(本地影片管理右键菜单, "设置禁删", &MainWindow::onSetBanDeleteMenuSelected);
  addMenuItem(本地影片管理右键菜单, "解除禁删", &MainWindow::onLiftBanDeleteMenuSelected);
  本地影片管理右键菜单->addSeparator();
  addMenuItem(本地影片管理右键菜单, "记录删除", &MainWindow::onDeleteRecordMenuSelected);
  addMenuItem(本地影片管理右键菜单, "物理删除", &MainWindow::onPhysicalDeleteMenuSelected);

  用户管理 = menu("用户管理");
  addMenuItem(用户管理, "添加用户", &MainWindow::onAddUserMenuSelected);
  addMenuItem(用户管理, "修改用户", &MainWindow::onModifyUserMenuSelected);
  addMenuItem(用户管理, "删除此用户", &MainWindow::onDeleteUserMenuSelected);
  addMenuItem(用户管理, "删除全部用户", &MainWindow::onDeleteAllUsersMenuSelected);

  用户评论管理 = menu("用户评论管理");
  addMenuItem(用户评论管理, "回复评论", &MainWindow::onReplyCommentMenuSelected);
  addMenuItem(用户评论管理, "删除本评论", &MainWindow::onDeleteCommentMenuSelected);
  addMenuItem(用户评论管理, "删除全部评论", &MainWindow::onDeleteAllCommentsMenuSelected);

  搜索失败管理 = menu("搜索失败管理");
  addMenuItem(搜索失败管理, "立即搜索该影片", &MainWindow::onSearchNowMenuSelected);
  addMenuItem(搜索失败管理, "快速回复", &MainWindow::onQuickReplyMenuSelected);
  addMenuItem(搜索失败管理, "删除本条搜索记录", &MainWindow::onDeleteSearchRecordMenuSelected);
  addMenuItem(搜索失败管理, "删除全部搜索记录", &MainWindow::onDeleteAllSearchRecordsMenuSelected);

  用户留言管理 = menu("用户留言管理");
  addMenuItem(用户留言管理, "回复留言", &MainWindow::onReplyMessageMenuSelected);
  addMenuItem(用户留言管理, "删除留言", &MainWindow::onDeleteMessageMenuSelected);
  addMenuItem(用户留言管理, "删除全部留言", &MainWindow::onDeleteAllMessagesMenuSelected);

  点播记录管理 = menu("点播记录管理");
  addMenuItem(点播记录管理, "删除全部点播记录", &MainWindow::onDeleteAllPlayRecordsMenuSelected);

  删除影片管理 = menu("删除影片管理");
  addMenuItem(删除影片管理, "解除影片禁删", &MainWindow::onLiftMovieBanDeleteMenuSelected);
}

// All seven timers are children of the window and are only created here; connectHandlers wires
// their timeouts, and only the two below get a period in this file.
void MainWindow::buildTimers() {
  auto timer = [this](const char* name) { return named(new QTimer(this), name); };
  时钟1开启下载 = timer("时钟1开启下载");
  时钟取进度速度 = timer("时钟取进度速度");
  时钟2监控是否下载完 = timer("时钟2监控是否下载完");
  时钟1全自动下载 = timer("时钟1全自动下载");
  时钟时间段控制下载 = timer("时钟时间段控制下载");
  时钟1在线用户数 = timer("时钟1在线用户数");
  时钟午夜剧场时间控制 = timer("时钟午夜剧场时间控制");
  platform::setTimerPeriod(时钟1在线用户数, 25000);
  platform::setTimerPeriod(时钟午夜剧场时间控制, 50000);
}

// Connects each signal once; calling it a second time would make every handler run twice per
// signal.
void MainWindow::connectHandlers() {
  // actions() includes separators, so indexOf gives the even index that onToolbarButtonClicked
  // expects for a button.
  connect(工具条1, &QToolBar::actionTriggered, this,
          [this](QAction* a) { onToolbarButtonClicked(工具条1->actions().indexOf(a)); });

  connect(时钟1开启下载, &QTimer::timeout, this, &MainWindow::onStartDownloadsTimer);
  connect(时钟取进度速度, &QTimer::timeout, this, &MainWindow::onProgressPollTimer);
  connect(时钟2监控是否下载完, &QTimer::timeout, this, &MainWindow::onDownloadDoneMonitorTimer);
  connect(时钟1全自动下载, &QTimer::timeout, this, &MainWindow::onAutoQueueTimer);
  connect(时钟时间段控制下载, &QTimer::timeout, this, &MainWindow::onTimeWindowTimer);
  connect(时钟1在线用户数, &QTimer::timeout, this, &MainWindow::onOnlineUsersTimer);
  connect(时钟午夜剧场时间控制, &QTimer::timeout, this, &MainWindow::onMidnightTheatreTimer);

  connect(按钮1自动加队列, &QPushButton::clicked, this, &MainWindow::onAutoQueueButtonClicked);
  connect(按钮读取优先级, &QPushButton::clicked, this, &MainWindow::onReadPrioritiesClicked);
  connect(按钮从等待到下载, &QPushButton::clicked, this, &MainWindow::onWaitingToDownloadingClicked);

  connect(树型框1, &QTreeWidget::currentItemChanged, this, &MainWindow::onNetworkTreeItemChanged);
  connect(按钮查询, &QPushButton::clicked, this, &MainWindow::onNetworkSearchClicked);
  // Enter in a box emits returnPressed, which is forwarded as key code 13, so the search, jump and
  // local search boxes reuse their key-press handlers.
  connect(编辑框查询, &QLineEdit::returnPressed, this, [this] { onNetworkSearchBoxKeyPressed(13); });
  connect(按钮首页, &QPushButton::clicked, this, &MainWindow::onFirstPageClicked);
  connect(按钮上一页, &QPushButton::clicked, this, &MainWindow::onPreviousPageClicked);
  connect(按钮下一页, &QPushButton::clicked, this, &MainWindow::onNextPageClicked);
  connect(按钮尾页, &QPushButton::clicked, this, &MainWindow::onLastPageClicked);
  connect(按钮跳到, &QPushButton::clicked, this, &MainWindow::onJumpToPageClicked);
  connect(编辑框跳到, &QLineEdit::returnPressed, this, [this] { onJumpBoxKeyPressed(13); });
  connect(超级列表框影片, &QTreeWidget::itemDoubleClicked, this, &MainWindow::onNetworkMovieDoubleClicked);

  connect(超级列表框等待下载, &QWidget::customContextMenuRequested, this, &MainWindow::onWaitingListRightClicked);
  connect(超级列表框正在下载, &QWidget::customContextMenuRequested, this,
          &MainWindow::onDownloadingListRightClicked);
  connect(超级列表框正在下载, &QTreeWidget::itemChanged, this, &MainWindow::onDownloadingCheckToggled);
  connect(编辑框下载记录, &QWidget::customContextMenuRequested, this,
          &MainWindow::onDownloadRecordBoxRightClicked);

  connect(树型框2, &QTreeWidget::currentItemChanged, this, &MainWindow::onLocalTreeItemChanged);
  connect(按钮查询本地影片, &QPushButton::clicked, this, &MainWindow::onLocalSearchClicked);
  connect(编辑框查询本地影片, &QLineEdit::returnPressed, this, [this] { onLocalSearchBoxKeyPressed(13); });
  connect(超级列表框本地影片管理, &QWidget::customContextMenuRequested, this,
          &MainWindow::onLocalMovieListRightClicked);
  connect(超级列表框本地影片管理->header(), &QHeaderView::sectionClicked, this,
          &MainWindow::onLocalMovieListColumnClicked);
  connect(超级列表框本地影片管理, &QTreeWidget::itemDoubleClicked, this, &MainWindow::onLocalMovieDoubleClicked);
  connect(超级列表框用户管理, &QWidget::customContextMenuRequested, this, &MainWindow::onUserListRightClicked);
}

// Moves and resizes the window to the layout's box, then fits the controls; resizeEvent calls
// placeControls alone, so the window is not moved from inside its own resize.
void MainWindow::applyLayout(const MainWindowLayout& l) {
  move(l.windowLeft, l.windowTop);
  resize(l.windowWidth, l.windowHeight);
  placeControls(l);
}

// Fits every sized control to the layout. Both trees and the left tab control keep their widths,
// and only their heights follow the layout.
void MainWindow::placeControls(const MainWindowLayout& l) {
  const int T = 树型框1->width();
  高级选择夹1->resize(l.tabs1Width, l.tabs1Height);
  高级选择夹2->resize(高级选择夹2->width(), l.tabs2Height);
  超级列表框影片->setGeometry(0, 0, l.movieListWidth, l.movieListHeight);
  超级列表框等待下载->setGeometry(0, 0, l.waitingListWidth, l.waitingListHeight);
  超级列表框正在下载->setGeometry(0, 0, l.downloadingListWidth, l.downloadingListHeight);
  编辑框下载记录->setGeometry(0, 0, l.recordBoxWidth, l.recordBoxHeight);
  树型框1->setGeometry(0, 0, T, l.treesHeight);
  树型框2->setGeometry(0, 0, 树型框2->width(), l.treesHeight);
  // The group's top counts from the tab control's edge, as designed.
  分组框1->setGeometry(0, l.group1Top - kTabRowHeight, l.group1Width, 60);
  // The search and paging rows as designed (838 wide) where they fit; on a narrower group
  // (a small or scaled screen) the keyword box gives up to 120 so that 跳转 stays whole.
  const int shrink = std::clamp(838 + 4 - l.group1Width, 0, 120);
  分组框2->setGeometry(6, 2, 420 - shrink, 54);
  编辑框查询->setGeometry(10, 22, 220 - shrink, 24);
  组合框查询->setGeometry(238 - shrink, 22, 80, 24);
  按钮查询->setGeometry(326 - shrink, 21, 80, 26);
  // The paging group keeps its 404 width and only slides left by the shrink.
  分组框3->setGeometry(434 - shrink, 2, 404, 54);
  超级列表框用户管理->setGeometry(0, 0, l.userListWidth, l.userListHeight);
  // The log sits at x 4 with the fixed kLogHeight; its top and width come from the layout.
  编辑框日志->setGeometry(4, l.logTop, l.logWidth, kLogHeight);
  标签澜岳影视系统公告->move(l.noticeLeft, 标签澜岳影视系统公告->y());
  // The library search group is 50 high and the list below it starts at 54, leaving a gap of 4.
  分组框5->setGeometry(0, 0, l.group5Width, 50);
  // The library list fills the page below its search group.
  超级列表框本地影片管理->setGeometry(0, 54, l.localListWidth, l.localListHeight);
  // Raised last so the notice label stays above the toolbar, whose area it lies inside.
  标签澜岳影视系统公告->raise();
}

// Lays the window out for the screen it is on, falling back to the primary screen, or to the
// design size with +30 height when no screen is known. The minimum size drops to the layout's
// window size when that is smaller, so the window can still fit a small screen.
void MainWindow::layOutForScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QSize s = screen ? screen->size() : QSize(kDesignWidth, kDesignHeight + 30);
  const MainWindowLayout l = computeMainWindowLayout(s.width(), s.height(), 树型框1->width());
  // A smaller screen's own layout is all it can take.
  setMinimumSize(std::min(kSmallestWidth, l.windowWidth), std::min(kSmallestHeight, l.windowHeight));
  applyLayout(l);
}

// The first resize, whose old size is invalid, is skipped; only a real change of size re-places
// the controls, with the same +30 height offset that designLayout uses.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Resized by hand: the controls follow the window, as the screen's layout would place them.
  if (event->size() != event->oldSize() && event->oldSize().isValid())
    placeControls(computeMainWindowLayout(width(), height() + 30, 树型框1->width()));
  // The toolbar spans the client area's width.
  if (工具条1 && client_) 工具条1->setGeometry(0, 0, client_->width(), kToolbarHeight);
}

// Creates the tray icon on the first call and reuses it afterwards. Returns false when no system
// tray is available, leaving the icon created but not shown.
bool MainWindow::putUpTrayIcon() {
  if (!托盘图标) {
    托盘图标 = named(new QSystemTrayIcon(programIcon(), this), "托盘图标");
    托盘图标->setToolTip(q(kProductTitle));
    // Tray hosts that show the menu themselves (StatusNotifier) need it attached.
    托盘图标->setContextMenu(托盘菜单1);
    // Trigger, DoubleClick and Context map to 1, 2 and 3 for onTrayIconEvent; all other activation
    // reasons are dropped.
    connect(托盘图标, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      switch (r) {
        case QSystemTrayIcon::Trigger: onTrayIconEvent(1); break;
        case QSystemTrayIcon::DoubleClick: onTrayIconEvent(2); break;
        case QSystemTrayIcon::Context: onTrayIconEvent(3); break;
        default: break;
      }
    });
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  托盘图标->show();
  return true;
}

// True only while the icon exists and is shown; this decides whether closing hides the window to
// the tray.
bool MainWindow::hasTrayIcon() const { return 托盘图标 && 托盘图标->isVisible(); }

void MainWindow::removeTrayIcon() {
  if (托盘图标) 托盘图标->hide();
}

bool MainWindow::onMainWindowCreated() { return runMainWindowCreation(*this, startupExitCode_); }

// Never lets the close go ahead: with a tray icon in view the window hides, otherwise it
// minimizes, and returning false makes closeEvent ignore the close.
bool MainWindow::onMainWindowCloseQuery() {
  if (hasTrayIcon())
    setVisible(false);
  else
    showMinimized();
  return false;
}

// The only close that is accepted comes after onExitSystemMenuSelected sets exiting_. For example,
// the title bar's close with a tray icon shown hides the window and ignores the event.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (exiting_ || onMainWindowCloseQuery()) {
    event->accept();
    return;
  }
  event->ignore();
}

// Kind 1 shows, restores and focuses the window. Kind 3 pops the tray menu at the cursor unless it
// is already open. Kind 2, a double click, does nothing here.
void MainWindow::onTrayIconEvent(int kind) {
  if (kind == 1) {
    setVisible(true);
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
  } else if (kind == 3) {
    if (!托盘菜单1->isVisible()) 托盘菜单1->popup(QCursor::pos());
  }
}

// Same steps as a tray click: make the window visible, restore it if minimized, then raise and
// focus it.
void MainWindow::onShowWindowMenuSelected() {
  setVisible(true);
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// exiting_ is set before anything else, so a second call returns at once and any close event from
// then on is accepted by closeEvent.
void MainWindow::onExitSystemMenuSelected() {
  if (exiting_) return;
  exiting_ = true;
  // Shutdown runs in this order: the exit path, the mover, the automation thread, the list threads
  // and the poster fetches, then exitRequested and the event loop's exit with code 0.
  runExitPath(*this);
  intake::stopMover();
  joinLaunchAutomationThread();
  catalogue::joinListThreads();
  stopPosterFetches();
  emit exitRequested();
  QCoreApplication::exit(0);
}

// Indices are positions in the toolbar's action list, separators included, so only even indices
// name buttons and odd ones fall to default.
void MainWindow::onToolbarButtonClicked(int index) {
  switch (index) {
    case 0:  // 开始
      intake::onToolbarStartClicked(globalDownloadControls(*this));
      break;
    case 2:  // 停止
      intake::onToolbarStopClicked(globalDownloadControls(*this));
      break;
    case 4:  // 配置
      openSettingsWindow(this);
      break;
    case 6:  // 入库
      showImportWindow(this);
      break;
    case 8:  // 关于
      showAboutWindow(this);
      break;
    case 10:  // 皮肤
      showSkinWindow(this);
      break;
    default:
      break;
  }
}

// The leading :: calls the free function of the same name rather than this member, which would
// call itself.
void MainWindow::onWaitingToDownloadingClicked() {
  ::onWaitingToDownloadingClicked(超级列表框等待下载, 超级列表框正在下载);
}

void MainWindow::onStartDownloadsTimer() { intake::onStartDownloadsTimer(超级列表框等待下载, 超级列表框正在下载); }

void MainWindow::onProgressPollTimer() { intake::onProgressPollTimer(超级列表框正在下载); }

// itemChanged fires for any change to a row, not only a check toggle; every change is passed on
// with its column.
void MainWindow::onDownloadingCheckToggled(QTreeWidgetItem* item, int column) {
  intake::onDownloadingItemChanged(超级列表框正在下载, item, column);
}

// The callback does not run onAutoCollectFeedback directly: it goes through platform::postTo with
// this window.
void MainWindow::onAutoQueueButtonClicked() {
  catalogue::onAutoQueueButtonClicked(
      [this] { platform::postTo(this, [this] { onAutoCollectFeedback(); }); });
}

void MainWindow::onReadPrioritiesClicked() { catalogue::onReadPrioritiesClicked(超级列表框优先级); }

// The feedback of 标签2全自动采集线程辅助: starts the collection thread.
void MainWindow::onAutoCollectFeedback() {
  catalogue::onAutoCollectFeedback(catalogue::widgetCollectionSink(超级列表框等待下载, 超级列表框优先级, 编辑框日志));
}

// onMoveFilesFeedback is handed over as the callback that the done-download check may invoke.
void MainWindow::onDownloadDoneMonitorTimer() {
  intake::onDownloadDoneMonitorTimer(this, [this] { onMoveFilesFeedback(); });
}

// The timer follows the same path as the hidden 按钮1自动加队列.
void MainWindow::onAutoQueueTimer() { onAutoQueueButtonClicked(); }

void MainWindow::onTimeWindowTimer() { intake::onTimeWindowTimer(globalDownloadControls(*this)); }

// The feedback of 标签移动文件: a mover pass unless one is busy.
void MainWindow::onMoveFilesFeedback() {
  intake::onMoveFilesFeedback(超级列表框正在下载, 编辑框下载记录, 编辑框日志, posterFeedbackSink(this));
}

// Local management: the tree 树型框2 and the library list.
void MainWindow::onLocalTreeItemChanged() { console::onLocalTreeItemChanged(localViewControls(*this)); }
void MainWindow::onLocalSearchClicked() { console::onLocalSearchClicked(localViewControls(*this)); }
void MainWindow::onLocalSearchBoxKeyPressed(int keyCode) {
  console::onLocalSearchBoxKeyPressed(localViewControls(*this), keyCode);
}
// The menu opens at QCursor::pos() read when the handler runs, not at the point that
// customContextMenuRequested carries.
void MainWindow::onLocalMovieListRightClicked() {
  console::onLocalMovieListRightClicked(超级列表框本地影片管理, 本地影片管理右键菜单, QCursor::pos());
}
void MainWindow::onLocalMovieListColumnClicked(int column) {
  console::onLocalMovieListColumnClicked(超级列表框本地影片管理, column);
}

// Queue list menus and the download record box.
void MainWindow::onWaitingListRightClicked() {
  // Like the library menu, the queue menus use the cursor position read at handling time.
  intake::onWaitingListRightClicked(超级列表框等待下载, 等待队列菜单, QCursor::pos());
}
void MainWindow::onDownloadingListRightClicked() {
  intake::onDownloadingListRightClicked(超级列表框正在下载, 下载队列菜单, QCursor::pos());
}
void MainWindow::onDownloadRecordBoxRightClicked() { intake::onDownloadRecordBoxRightClicked(已下载队列菜单, QCursor::pos()); }
void MainWindow::onBlockMovieMenuSelected() { intake::onBlockMovieMenuSelected(超级列表框等待下载); }
void MainWindow::onDeleteAllQueuedMenuSelected() { intake::onDeleteAllQueuedMenuSelected(超级列表框等待下载); }
void MainWindow::onDeleteSelectedQueuedMenuSelected() { intake::onDeleteSelectedQueuedMenuSelected(超级列表框等待下载); }
void MainWindow::onMoveToTopMenuSelected() { intake::onMoveToTopMenuSelected(超级列表框等待下载); }
void MainWindow::onMoveToBottomMenuSelected() { intake::onMoveToBottomMenuSelected(超级列表框等待下载); }
// Both download deletions also get 时钟1开启下载, the timer whose timeout runs onStartDownloadsTimer.
void MainWindow::onDeleteAllDownloadsMenuSelected() {
  intake::onDeleteAllDownloadsMenuSelected(超级列表框正在下载, 时钟1开启下载);
}
void MainWindow::onDeleteSelectedDownloadMenuSelected() {
  intake::onDeleteSelectedDownloadMenuSelected(超级列表框正在下载, 时钟1开启下载);
}
void MainWindow::onClearDownloadRecordsMenuSelected() { intake::onClearDownloadRecordsMenuSelected(编辑框下载记录); }

// Handlers that other folders fill in.
void MainWindow::onOnlineUsersTimer() { console::onOnlineUsersTimer(); }
void MainWindow::onMidnightTheatreTimer() { console::updateMidnightTheatreSwitch(); }
// Each browse handler builds browseControls(*this) again on every call rather than keeping a copy.
void MainWindow::onNetworkTreeItemChanged() { catalogue::onNetworkTreeItemChanged(browseControls(*this)); }
void MainWindow::onNetworkSearchClicked() { catalogue::onNetworkSearchClicked(browseControls(*this)); }
void MainWindow::onNetworkSearchBoxKeyPressed(int keyCode) {
  catalogue::onNetworkSearchBoxKeyPressed(browseControls(*this), keyCode);
}
void MainWindow::onFirstPageClicked() {
  catalogue::onPagingClicked(browseControls(*this), catalogue::PagingButton::First);
}
void MainWindow::onPreviousPageClicked() {
  catalogue::onPagingClicked(browseControls(*this), catalogue::PagingButton::Previous);
}
void MainWindow::onNextPageClicked() {
  catalogue::onPagingClicked(browseControls(*this), catalogue::PagingButton::Next);
}
void MainWindow::onLastPageClicked() {
  catalogue::onPagingClicked(browseControls(*this), catalogue::PagingButton::Last);
}
void MainWindow::onJumpToPageClicked() {
  catalogue::onPagingClicked(browseControls(*this), catalogue::PagingButton::Jump);
}
void MainWindow::onJumpBoxKeyPressed(int keyCode) {
  catalogue::onJumpBoxKeyPressed(browseControls(*this), keyCode);
}
// The network double click gets the waiting list along with two row writers, insertWaitingTableRow
// and addWaitingRow.
void MainWindow::onNetworkMovieDoubleClicked() {
  catalogue::onNetworkMovieDoubleClicked(超级列表框影片, 超级列表框等待下载, {&insertWaitingTableRow, &addWaitingRow}, this);
}
void MainWindow::onLocalMovieDoubleClicked() { console::onLocalMovieDoubleClicked(超级列表框本地影片管理, this); }
void MainWindow::onRecommendHomeMenuSelected() { console::onRecommendHomeMenuSelected(超级列表框本地影片管理); }
void MainWindow::onRecommendColumnMenuSelected() { console::onRecommendColumnMenuSelected(超级列表框本地影片管理); }
void MainWindow::onRecommendBigPictureMenuSelected() { console::onRecommendBigPictureMenuSelected(超级列表框本地影片管理); }
void MainWindow::onRecommendTodayMenuSelected() { console::onRecommendTodayMenuSelected(超级列表框本地影片管理); }
void MainWindow::onCancelRecommendMenuSelected() { console::onCancelRecommendMenuSelected(超级列表框本地影片管理); }
void MainWindow::onSetBanDeleteMenuSelected() { console::onSetBanDeleteMenuSelected(超级列表框本地影片管理); }
void MainWindow::onLiftBanDeleteMenuSelected() { console::onLiftBanDeleteMenuSelected(超级列表框本地影片管理); }
// Both deletions get 状态条1 itself rather than a bar from statusOf, so anything they show there
// bypasses tabStatus_.
void MainWindow::onDeleteRecordMenuSelected() { console::onDeleteRecordMenuSelected(超级列表框本地影片管理, 状态条1); }
void MainWindow::onPhysicalDeleteMenuSelected() { console::onPhysicalDeleteMenuSelected(超级列表框本地影片管理, 状态条1); }
void MainWindow::onUserListRightClicked() {
  console::onUserListRightClicked(communityControls(*this), QCursor::pos());
}
// Every user, comment, search and message menu acts on 超级列表框用户管理, whose columns change with the
// chosen view; the reply handlers get communityControls instead.
void MainWindow::onAddUserMenuSelected() { console::onAddUserMenuSelected(超级列表框用户管理, this); }
void MainWindow::onModifyUserMenuSelected() { console::onModifyUserMenuSelected(超级列表框用户管理, this); }
void MainWindow::onDeleteUserMenuSelected() { console::onDeleteUserMenuSelected(超级列表框用户管理); }
void MainWindow::onDeleteAllUsersMenuSelected() { console::onDeleteAllUsersMenuSelected(超级列表框用户管理, this); }
void MainWindow::onReplyCommentMenuSelected() { console::onReplyCommentMenuSelected(communityControls(*this)); }
void MainWindow::onDeleteCommentMenuSelected() { console::onDeleteCommentMenuSelected(超级列表框用户管理); }
void MainWindow::onDeleteAllCommentsMenuSelected() { console::onDeleteAllCommentsMenuSelected(超级列表框用户管理); }
// Although it sits in the search-failure menu, this item goes to catalogue with browseControls
// rather than to console.
void MainWindow::onSearchNowMenuSelected() { catalogue::onSearchNowMenuSelected(browseControls(*this)); }
void MainWindow::onQuickReplyMenuSelected() { console::onQuickReplyMenuSelected(超级列表框用户管理); }
void MainWindow::onDeleteSearchRecordMenuSelected() { console::onDeleteSearchRecordMenuSelected(超级列表框用户管理); }
void MainWindow::onDeleteAllSearchRecordsMenuSelected() { console::onDeleteAllSearchRecordsMenuSelected(超级列表框用户管理); }
void MainWindow::onReplyMessageMenuSelected() { console::onReplyMessageMenuSelected(communityControls(*this)); }
void MainWindow::onDeleteMessageMenuSelected() { console::onDeleteMessageMenuSelected(超级列表框用户管理); }
void MainWindow::onDeleteAllMessagesMenuSelected() { console::onDeleteAllMessagesMenuSelected(超级列表框用户管理); }
void MainWindow::onDeleteAllPlayRecordsMenuSelected() { console::onDeleteAllPlayRecordsMenuSelected(超级列表框用户管理); }
void MainWindow::onLiftMovieBanDeleteMenuSelected() {
  console::onLiftMovieBanDeleteMenuSelected(超级列表框用户管理);
}

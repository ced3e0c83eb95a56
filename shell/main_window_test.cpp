/*
 * Tests the main window as its constructor builds it: controls found by objectName, tab pages,
 * tree addressing, list columns, toolbar indexes, menus, timers, layout at several screen sizes,
 * per-tab status, the refused close and the exit path. Each test gets a fresh window from the
 * MainWindowForm fixture, created after the shared application exists. The exit test spawns sleep
 * copies under downloader-style names, fills the downloading list, starts the timers and a
 * stoppable collection thread, then checks that the exit slot stops all of them, once.
 */
#include "shell/main_window.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "intake/download_tasks.h"
#include "intake/import_window.h"
#include "intake/queue_lists.h"
#include "config/list_view.h"
#include "config/program_info.h"
#include "platform/process/process.h"
#include "config/app_state.h"
#include "shell/main_window_controls.h"
#include "shell/startup.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/ui/timers.h"

// Declared so that posix_spawn can hand this process's environment to the spawned copies.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using platform::testing::app;

// The literals in this file are UTF-8 Chinese text, so they are turned into QString before being
// compared with control texts and objectNames.
QString q(const char* s) { return QString::fromUtf8(s); }

// Looks a child up by objectName, which the window sets equal to each member's name; the result is
// null when no child of that type has the name.
template <class T>
T* find(MainWindow& w, const char* name) {
  return w.findChild<T*>(q(name));
}

// Collects every column's header text, hidden columns included, so one comparison covers the full
// column list.
QStringList headers(QTreeWidget* list) {
  QStringList h;
  for (int i = 0; i < list->columnCount(); ++i) h << list->headerItem()->text(i);
  return h;
}

// Separators are written as "-" so that a menu's order, separators included, compares as one list.
QStringList itemTexts(QMenu* menu) {
  QStringList t;
  for (QAction* a : menu->actions()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return t;
}

class MainWindowForm : public ::testing::Test {
 protected:
  // The comma expression calls app() first so that the QApplication exists before the window is
  // built. window is declared before w, so w binds to an object that is already constructed.
  MainWindowForm() : window((app(), std::make_unique<MainWindow>())), w(*window) {}
  std::unique_ptr<MainWindow> window;
  MainWindow& w;
};

TEST_F(MainWindowForm, EveryControlIsThereByItsName) {
  EXPECT_EQ(find<QToolBar>(w, "工具条1"), w.工具条1);
  for (const char* n : {"高级选择夹1", "高级选择夹2"}) EXPECT_NE(find<QTabWidget>(w, n), nullptr) << n;
  for (const char* n : {"树型框1", "树型框2", "超级列表框影片", "超级列表框等待下载", "超级列表框正在下载",
                        "超级列表框本地影片管理", "超级列表框用户管理", "超级列表框优先级"})
    EXPECT_NE(find<QTreeWidget>(w, n), nullptr) << n;
  for (const char* n : {"分组框1", "分组框2", "分组框3", "分组框5"}) EXPECT_NE(find<QGroupBox>(w, n), nullptr) << n;
  for (const char* n : {"编辑框下载记录", "编辑框日志"}) EXPECT_NE(find<QPlainTextEdit>(w, n), nullptr) << n;
  for (const char* n : {"编辑框查询", "编辑框跳到", "编辑框查询本地影片"}) EXPECT_NE(find<QLineEdit>(w, n), nullptr) << n;
  for (const char* n : {"按钮查询", "按钮首页", "按钮上一页", "按钮下一页", "按钮尾页", "按钮跳到", "按钮查询本地影片",
                        "按钮1自动加队列", "按钮读取优先级", "按钮从等待到下载"})
    EXPECT_NE(find<QPushButton>(w, n), nullptr) << n;
  for (const char* n : {"单选框片名1", "单选框主演1"}) EXPECT_NE(find<QRadioButton>(w, n), nullptr) << n;
  for (const char* n : {"标签澜岳影视系统公告", "标签2全自动采集线程辅助", "标签移动文件", "标签读取图片反馈"})
    EXPECT_NE(find<QLabel>(w, n), nullptr) << n;
  // 状态条1 must be the window's own status bar, the one that shows the current page's status.
  EXPECT_EQ(find<QStatusBar>(w, "状态条1"), w.statusBar());
  EXPECT_EQ(find<QComboBox>(w, "组合框查询")->currentText(), q("片名"));
  EXPECT_EQ(find<QComboBox>(w, "组合框查询")->count(), 3);
  EXPECT_EQ(w.标签澜岳影视系统公告->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowForm, TabPagesInTheirOrder) {
  QStringList pages;
  for (int i = 0; i < w.高级选择夹1->count(); ++i) pages << w.高级选择夹1->tabText(i);
  EXPECT_EQ(pages, (QStringList{q("影片信息"), q("等待下载"), q("正在下载"), q("下载记录"), q("本地影片管理"), q("用户管理")}));
  EXPECT_EQ(w.高级选择夹2->tabText(0), q("网络资源"));
  EXPECT_EQ(w.高级选择夹2->tabText(1), q("本地管理"));
}

// Indexes run over the items of a tree in order: 树型框1 holds 0 to 24 and 树型框2 holds 0 to 31, so one
// past the end gives null. treeItemIndex maps an item back to the same number.
TEST_F(MainWindowForm, TreesAreAddressedByTheirPlace) {
  struct Case {
    QTreeWidget* tree;
    int index;
    const char* text;
  } cases[] = {
      {w.树型框1, 0, "下载状态"}, {w.树型框1, 3, "已下载"},    {w.树型框1, 4, "影片分类"}, {w.树型框1, 6, "综艺片"},
      {w.树型框1, 16, "720P高清"}, {w.树型框1, 17, "混合搜索"}, {w.树型框1, 19, "香港"},   {w.树型框1, 24, "其他"},
      {w.树型框2, 0, "影片分类"},  {w.树型框2, 13, "MTV"},     {w.树型框2, 16, "其他"},   {w.树型框2, 17, "用户管理"},
      {w.树型框2, 24, "所有用户(等级X)"}, {w.树型框2, 25, "交互信息"}, {w.树型框2, 31, "禁删影片"},
  };
  for (const auto& c : cases) {
    QTreeWidgetItem* item = treeItemAt(c.tree, c.index);
    ASSERT_NE(item, nullptr) << c.index;
    EXPECT_EQ(item->text(0), q(c.text)) << c.index;
    EXPECT_EQ(treeItemIndex(item), c.index);
  }
  EXPECT_EQ(treeItemAt(w.树型框1, 25), nullptr);
  EXPECT_EQ(treeItemAt(w.树型框2, 32), nullptr);
}

TEST_F(MainWindowForm, ListsHaveTheirColumns) {
  EXPECT_EQ(headers(w.超级列表框影片),
            (QStringList{"ID", q("影片名称"), q("类型"), q("连载"), q("主演"), q("导演"), q("年份"), q("地区"), q("状态"),
                         q("简介"), q("图片"), q("加入时间"), q("地址")}));
  // 简介, 图片 and 地址 are hidden columns.
  for (int c : {9, 10, 12}) EXPECT_TRUE(w.超级列表框影片->isColumnHidden(c)) << c;
  EXPECT_EQ(headers(w.超级列表框本地影片管理),
            (QStringList{"ID", q("电影名"), q("类型"), q("地区"), q("路径"), q("点击"), q("服务器"), q("更新时间"),
                         q("清晰度"), q("是否推荐")}));
  const int widths[] = {60, 150, 70, 50, 150, 60, 50, 140, 80, 80};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.超级列表框本地影片管理->columnWidth(i), widths[i]) << i;
  EXPECT_EQ(headers(w.超级列表框优先级), (QStringList{q("类型"), q("优先级"), q("分类")}));
  EXPECT_EQ(w.超级列表框优先级->columnWidth(0), 80);
  EXPECT_EQ(w.超级列表框等待下载->columnCount(), 12);
  EXPECT_EQ(w.超级列表框正在下载->columnCount(), 16);
  EXPECT_EQ(w.超级列表框用户管理->columnCount(), 9);
}

// Separators take the odd indexes, so the buttons sit at 0, 2, ... 10. For example 关于 is i = 4 at
// index 8, and index 11 lies past the last button.
TEST_F(MainWindowForm, ToolbarButtonsSitAtTheirClickIndexes) {
  const char* texts[] = {"开始", "停止", "配置", "入库", "关于", "皮肤"};
  const char* tips[] = {"开始(Start)", "停止(Stop)", "配置(Config)", "入库(Storage)", "关于(About)", "皮肤(Skin)"};
  for (int i = 0; i < 6; ++i) {
    QAction* a = w.toolbarButton(2 * i);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), q(texts[i]));
    EXPECT_EQ(a->toolTip(), q(tips[i]));
    if (i < 5) {
      EXPECT_TRUE(w.toolbarButton(2 * i + 1)->isSeparator());
    }
  }
  EXPECT_EQ(w.toolbarButton(11), nullptr);
}

TEST_F(MainWindowForm, TheImportWindowShowsTheProgramIcon) {
  // The import window must show the same icon object as the main window, which the matching cache
  // keys prove.
  ImportWindow* import = showImportWindow(&w);
  ASSERT_NE(import, nullptr);
  EXPECT_FALSE(import->windowIcon().isNull());
  EXPECT_EQ(import->windowIcon().cacheKey(), w.windowIcon().cacheKey());
  closeImportWindow();
}

// Each page of the main tabs shows its own status, or none: the resource lists' on 影片信息,
// global downloading's on the download pages (and at once, answering its button), the
// library's on the page it fills.
TEST_F(MainWindowForm, EachTabShowsItsOwnStatusOrNone) {
  QTabWidget* tabs = w.高级选择夹1;
  // Reads what 状态条1 shows at this moment.
  const auto shown = [&] { return w.状态条1->currentMessage().toStdString(); };
  const auto write = [](QStatusBar* bar, const char* text) { bar->showMessage(QString::fromUtf8(text)); };
  tabs->setCurrentIndex(0);
  write(browseControls(w).status, "[搜索的影片]共有15部");
  EXPECT_EQ(shown(), "[搜索的影片]共有15部");
  tabs->setCurrentIndex(1);
  // 等待下载 shows nothing here because the downloads source has not written yet.
  EXPECT_EQ(shown(), "");

  tabs->setCurrentIndex(3);
  // A downloads write shows at once even on 下载记录 (page 3). After leaving and coming back, page 3
  // shows nothing, while 正在下载 (page 2) keeps the text.
  write(globalDownloadControls(w).statusBar, "全局下载已开始");
  EXPECT_EQ(shown(), "全局下载已开始");
  tabs->setCurrentIndex(2);
  EXPECT_EQ(shown(), "全局下载已开始");
  tabs->setCurrentIndex(0);
  EXPECT_EQ(shown(), "[搜索的影片]共有15部");
  tabs->setCurrentIndex(3);
  EXPECT_EQ(shown(), "");

  tabs->setCurrentIndex(4);
  write(localViewControls(w).status, "[全部影片]共有3部");
  tabs->setCurrentIndex(5);
  EXPECT_EQ(shown(), "");
  // A library write belongs to the page that is current when it is written, so this one is 用户管理's
  // and leaves 本地影片管理's text intact.
  write(localViewControls(w).status, "共有2个用户");
  tabs->setCurrentIndex(4);
  EXPECT_EQ(shown(), "[全部影片]共有3部");
  // A resource list that arrives while another page is shown waits for its page.
  write(browseControls(w).status, "[动作片]共有45部");
  // The page on show still keeps its own text.
  EXPECT_EQ(shown(), "[全部影片]共有3部");
  tabs->setCurrentIndex(0);
  EXPECT_EQ(shown(), "[动作片]共有45部");
}

// 关于 names the program's version, whole within the window.
TEST_F(MainWindowForm, TheAboutWindowShowsTheVersion) {
  // Index 8 is the 关于 button.
  w.onToolbarButtonClicked(8);
  auto* about = w.findChild<QDialog*>(QStringLiteral("AboutWindow"));
  ASSERT_NE(about, nullptr);
  const QLabel* version = nullptr;
  for (const QLabel* label : about->findChildren<QLabel*>())
    if (label->text().contains(QString::fromUtf8(PROGRAM_VERSION))) version = label;
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), QString::fromUtf8("版本：") + QString::fromUtf8(PROGRAM_VERSION));
  // The label must be wide enough for its whole text and lie inside the dialog.
  EXPECT_LE(version->fontMetrics().horizontalAdvance(version->text()), version->width());
  EXPECT_TRUE(about->rect().contains(version->geometry()));
  about->close();
}

// Each toolbar picture comes at the screen's pixel ratio: at 200 % a 24-pixel button gets
// 48 x 48 pixels of its own, not a small picture enlarged.
TEST_F(MainWindowForm, ToolbarPicturesAreDrawnAtThePixelRatio) {
  for (int i = 0; i < 6; ++i) {
    const QIcon icon = w.toolbarButton(2 * i)->icon();
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
      const QPixmap pm = icon.pixmap(w.工具条1->iconSize(), ratio);
      EXPECT_EQ(pm.size(), w.工具条1->iconSize() * ratio) << i << " at " << ratio;
      EXPECT_EQ(pm.devicePixelRatio(), ratio);
      const QImage image = pm.toImage();
      int drawn = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 128;
      // More than half opaque on over a sixth of the pixels: at ratio 2.0 a 48 x 48 pixmap needs
      // more than 384 drawn pixels.
      EXPECT_GT(drawn, image.width() * image.height() / 6) << i << " at " << ratio;  // a picture, not a dot
    }
  }
}

TEST_F(MainWindowForm, TimersAndHiddenControls) {
  for (QTimer* t : {w.时钟1开启下载, w.时钟取进度速度, w.时钟2监控是否下载完, w.时钟1全自动下载, w.时钟时间段控制下载})
    EXPECT_EQ(platform::timerPeriod(t), 0) << t->objectName().toStdString();
  EXPECT_EQ(platform::timerPeriod(w.时钟1在线用户数), 25000);
  EXPECT_EQ(platform::timerPeriod(w.时钟午夜剧场时间控制), 50000);
  platform::setTimerPeriod(w.时钟1开启下载, 6789);
  EXPECT_EQ(platform::timerPeriod(w.时钟1开启下载), 6789);
  // Setting the period to 0 stops the timer, not just its reported period.
  platform::setTimerPeriod(w.时钟1开启下载, 0);
  EXPECT_FALSE(w.时钟1开启下载->isActive());

  // The window is shown first so that isVisible reflects each hidden control's own state.
  w.show();
  for (QWidget* hidden : std::initializer_list<QWidget*>{w.标签2全自动采集线程辅助, w.标签移动文件, w.标签读取图片反馈,
                                                        w.按钮1自动加队列, w.按钮读取优先级, w.按钮从等待到下载,
                                                        w.超级列表框优先级})
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  EXPECT_EQ(w.按钮1自动加队列->text(), q("测试按钮"));
}

TEST_F(MainWindowForm, MenusAndTheirItems) {
  EXPECT_EQ(itemTexts(w.托盘菜单1), (QStringList{q("显示窗口"), q("退出系统")}));
  EXPECT_EQ(itemTexts(w.等待队列菜单),
            (QStringList{q("此部影片加入屏蔽"), q("删除全部排队"), q("删除选中排队"), q("选中临时置顶"), q("选中临时置尾")}));
  // 下载队列菜单 keeps a separator between its two items.
  EXPECT_EQ(itemTexts(w.下载队列菜单), (QStringList{q("删除全部下载"), "-", q("删除选中下载")}));
  EXPECT_EQ(itemTexts(w.本地影片管理右键菜单),
            (QStringList{q("首页推荐"), q("栏目推荐"), q("大图推荐"), q("今日推荐"), q("取消推荐"), "-", q("设置禁删"),
                         q("解除禁删"), "-", q("记录删除"), q("物理删除")}));
  EXPECT_EQ(itemTexts(w.搜索失败管理), (QStringList{q("立即搜索该影片"), q("快速回复"), q("删除本条搜索记录"),
                                               q("删除全部搜索记录")}));
  for (const char* n : {"已下载队列菜单", "用户管理", "用户评论管理", "用户留言管理", "点播记录管理", "删除影片管理"})
    EXPECT_NE(find<QMenu>(w, n), nullptr) << n;
}

TEST_F(MainWindowForm, LayoutAtTwoScreenSizes) {
  w.show();
  struct Case {
    int W, H;
  } cases[] = {{1024, 768}, {1920, 1080}};
  for (const auto& c : cases) {
    // The layout is computed from the tree width, and pageW below assumes 136.
    ASSERT_EQ(w.树型框1->width(), 136);
    w.applyLayout(computeMainWindowLayout(c.W, c.H, w.树型框1->width()));
    // Page width is the screen width less the tree and 30: 1024 gives 858 and 1920 gives 1754.
    // Window height is the screen height less 30, for example 738 at 768.
    const int pageW = c.W - 136 - 30;
    EXPECT_EQ(w.pos(), QPoint(0, 0));  // the frame's corner
    EXPECT_EQ(w.size(), QSize(c.W, c.H - 30));
    EXPECT_EQ(w.高级选择夹1->size(), QSize(pageW, c.H - 185));
    EXPECT_EQ(w.高级选择夹2->height(), c.H - 185);
    EXPECT_EQ(w.超级列表框影片->size(), QSize(pageW, c.H - 275));
    EXPECT_EQ(w.超级列表框等待下载->size(), QSize(pageW, c.H - 209));
    EXPECT_EQ(w.超级列表框正在下载->size(), QSize(pageW, c.H - 209));
    EXPECT_EQ(w.编辑框下载记录->size(), QSize(pageW, c.H - 207));
    EXPECT_EQ(w.树型框1->size(), QSize(136, c.H - 209));
    EXPECT_EQ(w.树型框2->height(), c.H - 209);
    EXPECT_EQ(w.分组框1->width(), pageW);
    EXPECT_EQ(w.超级列表框用户管理->size(), QSize(pageW, c.H - 209));
    EXPECT_EQ(w.编辑框日志->width(), c.W - 23);
    EXPECT_EQ(w.编辑框日志->y(), c.H - 117);
    EXPECT_EQ(w.标签澜岳影视系统公告->x(), c.W - 350);
    EXPECT_EQ(w.超级列表框本地影片管理->size(), QSize(pageW, c.H - 263));
    EXPECT_EQ(w.分组框5->width(), pageW);
    // The toolbar spans the window; the log box ends inside it.
    QApplication::processEvents();
    EXPECT_EQ(w.工具条1->width(), w.centralWidget()->width());
    EXPECT_LE(w.编辑框日志->geometry().right(), w.centralWidget()->width());
  }
}

// At 200 % a 1920x1080 screen is 960x540 to the layout: every search and paging control
// stays inside its group, the groups inside 分组框1 and apart from each other.
TEST_F(MainWindowForm, SearchAndPagingRowsStayWholeOnAScaledScreen) {
  w.show();
  // 960x540 is what a 1920x1080 screen gives the layout at 200 %.
  for (const QSize screen : {QSize(1024, 768), QSize(960, 540), QSize(1920, 1080)}) {
    SCOPED_TRACE(screen.width());
    w.applyLayout(computeMainWindowLayout(screen.width(), screen.height(), w.树型框1->width()));
    const QRect group1(QPoint(0, 0), w.分组框1->size());
    EXPECT_TRUE(group1.contains(w.分组框2->geometry()));
    EXPECT_TRUE(group1.contains(w.分组框3->geometry()));
    EXPECT_FALSE(w.分组框2->geometry().intersects(w.分组框3->geometry()));
    for (QWidget* c : std::initializer_list<QWidget*>{w.编辑框查询, w.组合框查询, w.按钮查询})
      EXPECT_TRUE(QRect(QPoint(0, 0), w.分组框2->size()).contains(c->geometry())) << c->objectName().toStdString();
    for (QWidget* c : std::initializer_list<QWidget*>{w.按钮首页, w.按钮上一页, w.按钮下一页, w.按钮尾页, w.编辑框跳到, w.按钮跳到})
      EXPECT_TRUE(QRect(QPoint(0, 0), w.分组框3->size()).contains(c->geometry())) << c->objectName().toStdString();
    // The jump button stays at least 8 pixels wider than its text.
    EXPECT_GE(w.按钮跳到->width(), w.按钮跳到->fontMetrics().horizontalAdvance(w.按钮跳到->text()) + 8);
  }
  // Only the last case, 1920x1080, is checked here.
  EXPECT_EQ(w.编辑框查询->width(), 220);  // as designed where it fits (1920x1080)
}

// Made smaller by hand, the window lays its controls out for its own size, down to the
// smallest size at which the search, paging and log boxes stay whole; no smaller.
TEST_F(MainWindowForm, ShrunkByHandEveryControlStaysInside) {
  w.show();
  w.applyLayout(computeMainWindowLayout(1024, 768, w.树型框1->width()));
  for (const QSize wanted : {QSize(980, 560), QSize(800, 600), QSize(640, 480)}) {
    SCOPED_TRACE(wanted.width());
    // At 640 the window may stop anywhere from 640 up to 960 (kSmallestWidth). At 980 it must end
    // between 960 and 980.
    w.resize(wanted);
    QApplication::processEvents();
    EXPECT_GE(w.width(), std::min(wanted.width(), 960));
    EXPECT_LE(w.width(), std::max(wanted.width(), 960));
    const QRect client(QPoint(0, 0), w.centralWidget()->size());
    for (QWidget* c : std::initializer_list<QWidget*>{w.编辑框查询, w.组合框查询, w.按钮查询, w.按钮首页, w.按钮上一页,
                                                      w.按钮下一页, w.按钮尾页, w.编辑框跳到, w.按钮跳到, w.编辑框日志}) {
      // Controls sit inside tabs and group boxes, so each position is mapped into the central
      // widget before the containment check.
      const QRect shown(c->mapTo(w.centralWidget(), QPoint(0, 0)), c->size());
      EXPECT_TRUE(client.contains(shown)) << c->objectName().toStdString() << " " << shown.x() << "," << shown.y()
                                          << " " << shown.width() << "x" << shown.height() << " in " << client.width()
                                          << "x" << client.height();
    }
  }
}

TEST_F(MainWindowForm, CloseHidesOrMinimisesAndKeepsRunning) {
  w.show();
  platform::setTimerPeriod(w.时钟1开启下载, 6789);
  // The close is refused, yet download timers keep their period, so work goes on while the window
  // is away.
  EXPECT_FALSE(w.close());  // refused
  // This test run has no tray, so the window is minimised or hidden instead.
  EXPECT_FALSE(w.hasTrayIcon());  // no tray on this platform: minimised instead
  EXPECT_TRUE(w.isMinimized() || !w.isVisible());
  EXPECT_EQ(platform::timerPeriod(w.时钟1开启下载), 6789);
  w.onShowWindowMenuSelected();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isExiting());
}

// A stand-in for a downloader copy: sleep under the copy's name.
struct DummyCopy {
  // Copies /bin/sleep under the given name into the folder and runs it for 60 seconds, so a
  // process with that name exists. pid stays -1 if the spawn fails.
  explicit DummyCopy(const fs::path& folder, const std::string& name) : file(folder / name) {
    fs::copy_file("/bin/sleep", file);
    fs::permissions(file, fs::perms::owner_all);
    std::string exe = file.string(), seconds = "60";
    char* argv[] = {exe.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  // Kills a copy that is still alive and reaps it without blocking, so a copy the exit path
  // already ended is not waited on.
  ~DummyCopy() {
    if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    if (pid > 0) ::waitpid(pid, nullptr, WNOHANG);
  }
  fs::path file;
  pid_t pid = -1;
};

TEST_F(MainWindowForm, ExitStopsTimersJoinsTheCollectionAndEndsNamedDownloaders) {
  // mkdtemp replaces the X's to make a unique folder and returns its path.
  char templ[] = "/tmp/vodexit-XXXXXX";
  const fs::path folder = ::mkdtemp(templ);
  platform::testing::TempRunDirectory run;
  writeSetting(keys::临时下载目录, folder.string());  // the copies are this run directory's
  const std::string a = "1a2b3c4d5e6f77889900aabbccddeeff00112233.mp4_1a2b3c4d5e6f77889900aabbccddeeff00112233.exe";
  const std::string b = "99aa88bb77cc66dd55ee44ff3300112233445566.rmvb_99aa88bb77cc66dd55ee44ff3300112233445566.exe";
  // stranger's name appears in no row, so the exit path must leave it running.
  DummyCopy copyA(folder, a), copyB(folder, b), stranger(folder, "not-ours.exe");
  ASSERT_TRUE(copyA.pid > 0 && copyB.pid > 0 && stranger.pid > 0);
  ASSERT_TRUE(platform::anyProcessNamed(a));

  for (const auto& name : {a, b}) {
    // Sixteen cells match the 16 columns of 超级列表框正在下载. Cell 13 holds the copy's full name and cell
    // 1 its first eight characters.
    QueueCells cells(16);
    cells[0] = "片";
    cells[1] = name.substr(0, 8);
    cells[13] = name;
    // Each row is marked as launched, the state the exit path undoes.
    intake::setLaunchedMark(addDownloadingRow(w.超级列表框正在下载, cells), true);
  }
  for (QTimer* t : {w.时钟时间段控制下载, w.时钟1开启下载, w.时钟取进度速度, w.时钟2监控是否下载完, w.时钟1全自动下载})
    platform::setTimerPeriod(t, 5000);
  downloadRunning = true;

  // A collection that runs until it is asked to stop.
  std::atomic<bool> stoppedByToken{false};
  // The thread polls its stop token, so it ends only when the exit path asks it to. The wait below
  // makes sure the exit meets a collection that is already running.
  autoCollectThread = std::jthread([&](std::stop_token st) {
    autoCollectRunning = true;
    while (!st.stop_requested()) std::this_thread::sleep_for(5ms);
    stoppedByToken = true;
    autoCollectRunning = false;
  });
  while (!autoCollectRunning) std::this_thread::sleep_for(1ms);

  int exitSignals = 0;
  QObject::connect(&w, &MainWindow::exitRequested, [&] { ++exitSignals; });
  w.onExitSystemMenuSelected();
  // A second call emits no second exitRequested.
  w.onExitSystemMenuSelected();  // once only
  EXPECT_EQ(exitSignals, 1);
  EXPECT_TRUE(w.isExiting());

  // Every download timer is back at period 0, that is, stopped.
  for (QTimer* t : {w.时钟时间段控制下载, w.时钟1开启下载, w.时钟取进度速度, w.时钟2监控是否下载完, w.时钟1全自动下载})
    EXPECT_EQ(platform::timerPeriod(t), 0) << t->objectName().toStdString();
  EXPECT_FALSE(downloadRunning);
  // The collection ended through its stop token and was joined, so the thread is no longer
  // joinable.
  EXPECT_TRUE(stoppedByToken);
  EXPECT_FALSE(autoCollectThread.joinable());
  // Both copies named in the list are gone.
  EXPECT_FALSE(platform::anyProcessNamed(a));
  EXPECT_FALSE(platform::anyProcessNamed(b));
  EXPECT_EQ(::kill(stranger.pid, 0), 0);  // a process the list does not name lives on
  // The exit path clears the launched mark of both rows.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(w.超级列表框正在下载->topLevelItem(i)->checkState(0), Qt::Unchecked);
  // Nothing is removed from the list: the tables already hold every row.
  EXPECT_EQ(w.超级列表框正在下载->topLevelItemCount(), 2);
  EXPECT_FALSE(w.hasTrayIcon());
  // Removes the copies' folder; copies that are still alive are ended by the DummyCopy
  // destructors.
  fs::remove_all(folder);
}

}  // namespace

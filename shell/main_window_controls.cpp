/*
 * Packs the main window's controls into the structs that the catalogue, intake and console
 * handlers take, so those handlers reach the window only through these pointers. Each status bar
 * comes from statusOf for its source, and the download bundle also carries a callback that hands
 * finished collection work back to the window.
 */
#include "shell/main_window_controls.h"

#include <QPointer>

#include "shell/main_window.h"

catalogue::BrowseControls browseControls(MainWindow& w) {
  return {w.树型框1,   w.高级选择夹1, w.编辑框查询, w.组合框查询, w.编辑框跳到, w.statusOf(StatusSource::Network),
          w.超级列表框用户管理};
}

intake::GlobalDownloadControls globalDownloadControls(MainWindow& w) {
  intake::GlobalDownloadControls c;
  c.startDownloads = w.时钟1开启下载;
  c.progressPoll = w.时钟取进度速度;
  c.doneMonitor = w.时钟2监控是否下载完;
  c.autoQueue = w.时钟1全自动下载;
  c.timeWindow = w.时钟时间段控制下载;
  c.startButton = w.toolbarButton(0);
  c.stopButton = w.toolbarButton(2);
  c.logBox = w.编辑框日志;
  c.statusBar = w.statusOf(StatusSource::Downloads);
  c.downloadingList = w.超级列表框正在下载;
  // The QPointer lets the callback outlive the window: once the window is destroyed the pointer
  // reads null and the call is skipped.
  QPointer<MainWindow> window(&w);
  c.postCollection = [window] {
    if (window) window->onAutoQueueButtonClicked();
  };
  return c;
}

console::LocalViewControls localViewControls(MainWindow& w) {
  return {w.树型框2,      w.高级选择夹1,     w.超级列表框本地影片管理, w.超级列表框用户管理,  w.statusOf(StatusSource::Library),
          w.单选框片名1, w.单选框主演1, w.编辑框查询本地影片,     w.本地影片管理右键菜单};
}

console::CommunityControls communityControls(MainWindow& w) {
  return {w.树型框2,      w.超级列表框用户管理, &w,           w.用户管理,   w.用户评论管理,
          w.搜索失败管理, w.用户留言管理,       w.点播记录管理, w.删除影片管理};
}

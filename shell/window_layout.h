#pragma once
// The main window's layout, computed from the screen size. Pure: no widgets.
// W, H: the screen's width and height; T: the current width of 树型框1.

struct MainWindowLayout {
  int windowLeft = 0, windowTop = 0, windowWidth = 0, windowHeight = 0;
  int tabs1Width = 0, tabs1Height = 0;          // 高级选择夹1
  int tabs2Height = 0;                          // 高级选择夹2
  int movieListWidth = 0, movieListHeight = 0;  // 超级列表框影片
  int waitingListWidth = 0, waitingListHeight = 0;
  int downloadingListWidth = 0, downloadingListHeight = 0;
  int recordBoxWidth = 0, recordBoxHeight = 0;  // 编辑框下载记录
  int treesHeight = 0;                          // 树型框1, 树型框2
  int group1Width = 0, group1Top = 0;           // 分组框1
  int userListWidth = 0, userListHeight = 0;    // 超级列表框用户管理
  int logWidth = 0, logTop = 0;                 // 编辑框日志
  int noticeLeft = 0;                           // 标签澜岳影视系统公告
  int localListWidth = 0, localListHeight = 0;  // 超级列表框本地影片管理
  int group5Width = 0;                          // 分组框5
};

MainWindowLayout computeMainWindowLayout(int screenWidth, int screenHeight, int treeWidth);

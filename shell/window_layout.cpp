/*
 * Turns the screen size and tree width into pixel sizes and positions for the main window's
 * controls. Each value is a fixed offset from the screen width or height.
 */
#include "shell/window_layout.h"

namespace {
// Each value is worked out in floating point and truncated.
int cut(double v) { return static_cast<int>(v); }
}  // namespace

MainWindowLayout computeMainWindowLayout(int screenWidth, int screenHeight, int treeWidth) {
  const double W = screenWidth, H = screenHeight, T = treeWidth;
  // Every page-wide control shares this width. For example, W 1024 and T 136 give 1024 - 136 - 30
  // = 858.
  const int pageWidth = cut(W - T - 30);
  MainWindowLayout l;
  l.windowLeft = 0;
  l.windowTop = 0;
  l.windowWidth = cut(W);
  l.windowHeight = cut(H - 30);
  l.tabs1Width = pageWidth;
  l.tabs1Height = cut(H - 185);
  l.tabs2Height = cut(H - 185);
  l.movieListWidth = pageWidth;
  l.movieListHeight = cut(H - 275);
  l.waitingListWidth = pageWidth;
  l.waitingListHeight = cut(H - 209);
  l.downloadingListWidth = pageWidth;
  l.downloadingListHeight = cut(H - 209);
  l.recordBoxWidth = pageWidth;
  l.recordBoxHeight = cut(H - 207);
  l.treesHeight = cut(H - 209);
  l.group1Width = pageWidth;
  l.group1Top = cut(H - 250);
  l.userListWidth = pageWidth;
  l.userListHeight = cut(H - 209);
  l.logWidth = cut(W - 23);
  l.logTop = cut(H - 117);
  l.noticeLeft = cut(W - 350);
  l.localListWidth = pageWidth;
  l.localListHeight = cut(H - 263);
  l.group5Width = pageWidth;
  return l;
}

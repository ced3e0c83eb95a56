#pragma once
// The status bar of the main window shows, for each page of its main tabs, that page's
// own status or none: 0 影片信息 the resource lists', 1 等待下载 and 2 正在下载 global
// downloading's, 3 下载记录 none, 4 本地影片管理 and 5 用户管理 the library's.
#include <QString>

#include <array>

enum class StatusSource {
  Network,    // the resource lists and searches
  Downloads,  // global downloading; shown at once on any page, as it answers a button
  Library,    // the library's lists, written while the page they fill is shown
};

class TabStatus {
 public:
  static constexpr int kPages = 6;
  // Keeps the text for its pages; true when the page shown now shows it.
  bool write(StatusSource source, int currentPage, const QString& text);
  QString shownOn(int page) const;

 private:
  std::array<QString, kPages> texts_;
};

#pragma once
// Browsing the resource site from the main window: the tree 树型框1, the search row
// and the paging row under 超级列表框影片. Each handler sets the browsing state and
// starts one list or search thread; the threads fill the list and the status bar.
#include <cstdint>
#include <string>
#include <string_view>

class QComboBox;
class QLineEdit;
class QStatusBar;
class QTabWidget;
class QTreeWidget;

namespace catalogue {

// The controls the handlers use.
struct BrowseControls {
  QTreeWidget* tree = nullptr;         // 树型框1
  QTabWidget* mainTabs = nullptr;      // 高级选择夹1
  QLineEdit* searchBox = nullptr;      // 编辑框查询
  QComboBox* searchField = nullptr;    // 组合框查询
  QLineEdit* jumpBox = nullptr;        // 编辑框跳到
  QStatusBar* status = nullptr;        // 状态条1
  QTreeWidget* userList = nullptr;     // 超级列表框用户管理
};

// What an item of 树型框1 (by its index in the whole tree) does.
struct NetworkTreeAction {
  enum Kind { Nothing, ShowTab, ShowList } kind = Nothing;
  int tab = 0;     // ShowTab: main tab page 1, 2 or 3
  int listId = 0;  // ShowList: category 27..38 or region 100..106
};
NetworkTreeAction networkTreeAction(int index);

// "正在努力查询影片关键字为" (0), 主演 (1), 导演 (2); empty for any other field.
std::string searchStatusPrefix(int field);

enum class PagingButton { First, Previous, Next, Last, Jump };
// The page a paging button asks for.
std::int64_t pageForButton(PagingButton button, std::int64_t current, std::int64_t total,
                           std::string_view jumpText);
// The jump box's number: blanks removed, its leading integer, 0 for no number.
std::int64_t jumpBoxPage(std::string_view text);

// Handlers (user-interface thread); each returns at once.
void onNetworkTreeItemChanged(const BrowseControls& c);
void onNetworkSearchClicked(const BrowseControls& c);
void onNetworkSearchBoxKeyPressed(const BrowseControls& c, int keyCode);  // 13: search
// 立即搜索该影片 of the failed-search view: column 1 of the first selected row is searched.
void onSearchNowMenuSelected(const BrowseControls& c);
void onPagingClicked(const BrowseControls& c, PagingButton button);
void onJumpBoxKeyPressed(const BrowseControls& c, int keyCode);  // 13: jump

}  // namespace catalogue

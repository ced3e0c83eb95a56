/*
 * Turns user actions in the browse area of the main window into requests to the resource site: a
 * tree selection, a search, a paging button, or Enter in a box. Pure helpers do the mapping: a
 * tree index to an action, a field to a status prefix, and a button to a page number. The on…
 * handlers apply these results to the shared state searchMode, currentPage and listCode, then
 * start a list or search thread. Paging reads that state, so nothing is asked until a tree list
 * has been chosen or a search has been started.
 */
#include "catalogue/resource_browser.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "catalogue/list_threads.h"
#include "catalogue/resource_site.h"
#include "platform/core/text.h"
#include "config/list_view.h"

namespace catalogue {

namespace {

// Both Enter handlers compare keyCode against this value; any other key is ignored.
constexpr int kEnterKey = 13;

void showTab(QTabWidget* tabs, int page) {
  // The index is set only when it differs, so a page that is already shown gets no index change.
  if (tabs && tabs->currentIndex() != page) tabs->setCurrentIndex(page);
}

// The search field of 组合框查询, -1 when no item 0..2 is selected.
int selectedSearchField(const BrowseControls& c) {
  const int i = c.searchField ? c.searchField->currentIndex() : -1;
  // An index outside 0..2, including -1 for no selection, makes the search and the search paging
  // return without a request.
  return i >= 0 && i <= 2 ? i : -1;
}

}  // namespace

NetworkTreeAction networkTreeAction(int index) {
  // Items 5..16: the categories in the tree's order.
  static constexpr int categoryIds[] = {27, 35, 29, 28, 32, 30, 33, 31, 34, 36, 37, 38};
  NetworkTreeAction a;
  // Indexes 0, 4 and 17, and anything above 24, match no branch, so kind stays Nothing.
  if (index >= 1 && index <= 3) {
    a.kind = NetworkTreeAction::ShowTab;
    a.tab = index;
  } else if (index >= 5 && index <= 16) {
    a.kind = NetworkTreeAction::ShowList;
    a.listId = categoryIds[index - 5];
  } else if (index >= 18 && index <= 24) {
    a.kind = NetworkTreeAction::ShowList;
    // Example: index 19 gives 100 + (19 - 18) = 101.
    a.listId = kFirstRegionListId + (index - 18);
  }
  return a;
}

std::string searchStatusPrefix(int field) {
  switch (field) {
    case 0: return "正在努力查询影片关键字为";
    case 1: return "正在努力查询主演关键字为";
    case 2: return "正在努力查询导演关键字为";
    default: return {};
  }
}

std::int64_t jumpBoxPage(std::string_view text) { return platform::toInt(platform::removeBlanks(text)); }

std::int64_t pageForButton(PagingButton button, std::int64_t current, std::int64_t total, std::string_view jumpText) {
  switch (button) {
    case PagingButton::First: return 1;
    // Previous floors at 1, so a current page of 1 or 0 gives 1. Next is not capped at total, and
    // Jump passes whatever the box holds, including 0 or a negative number.
    case PagingButton::Previous: return current - 1 <= 0 ? 1 : current - 1;
    case PagingButton::Next: return current + 1;
    case PagingButton::Last: return total;
    case PagingButton::Jump: return jumpBoxPage(jumpText);
  }
  // Reached only for a value outside the five enumerators; the current page is kept.
  return current;
}

void onNetworkTreeItemChanged(const BrowseControls& c) {
  // Cleared before the item is examined, so even an item mapping to Nothing ends search mode.
  searchMode = false;
  const int index = c.tree ? treeItemIndex(c.tree->currentItem()) : -1;
  const NetworkTreeAction a = networkTreeAction(index);
  switch (a.kind) {
    case NetworkTreeAction::ShowTab:
      showTab(c.mainTabs, a.tab);
      break;
    case NetworkTreeAction::ShowList:
      showTab(c.mainTabs, 0);
      // The new list starts from page 1. listCode remembers the list so that later paging follows
      // it.
      currentPage = 1;
      listCode = a.listId;
      startListThread(a.listId);
      break;
    case NetworkTreeAction::Nothing:
      break;
  }
}

void onNetworkSearchClicked(const BrowseControls& c) {
  searchMode = true;
  currentPage = 1;
  const QString keyword = c.searchBox ? c.searchBox->text() : QString();
  // searchMode and currentPage are already set here, so an empty keyword or no field still leaves
  // search mode on at page 1.
  if (keyword.isEmpty()) return;
  const int field = selectedSearchField(c);
  if (field < 0) return;
  if (c.status)
    c.status->showMessage(QString::fromStdString(searchStatusPrefix(field) + keyword.toStdString() + "的影片"));
  startNetworkSearchThread(field);
}

void onNetworkSearchBoxKeyPressed(const BrowseControls& c, int keyCode) {
  if (keyCode == kEnterKey) onNetworkSearchClicked(c);
}

void onSearchNowMenuSelected(const BrowseControls& c) {
  if (!c.userList) return;
  QTreeWidgetItem* first = firstSelectedRow(c.userList);
  if (!first) return;
  // Column 1 of the first selected row becomes the keyword; the search field combo is left as it
  // is.
  if (c.searchBox) c.searchBox->setText(first->text(1));
  onNetworkSearchClicked(c);
  // Switches to tab 0 after the search has started, so the results page is shown.
  showTab(c.mainTabs, 0);
  if (c.mainTabs) c.mainTabs->update();
}

void onPagingClicked(const BrowseControls& c, PagingButton button) {
  const std::string jumpText = c.jumpBox ? c.jumpBox->text().toStdString() : std::string();
  if (searchMode) {
    const int field = selectedSearchField(c);
    // In search mode, no field means no request and no change of page.
    if (field < 0) return;
    currentPage = pageForButton(button, currentPage, totalPages, jumpText);
    startNetworkSearchThread(field);
  } else {
    const int code = listCode;
    // 0 means no list has been chosen yet, so paging changes nothing.
    if (code == 0) return;
    // Last uses totalPages, which the list threads set from a reply's total.
    currentPage = pageForButton(button, currentPage, totalPages, jumpText);
    startListThread(code);
  }
}

void onJumpBoxKeyPressed(const BrowseControls& c, int keyCode) {
  if (keyCode == kEnterKey) onPagingClicked(c, PagingButton::Jump);
}

}  // namespace catalogue

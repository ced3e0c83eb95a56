#include "config/list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeWidgetItemIterator>

#include <algorithm>

void setUpListView(QTreeWidget* list, const QStringList& headers, const std::vector<int>& widths) {
  list->setColumnCount(headers.size());
  list->setHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(widths.size()); ++i) list->setColumnWidth(i, widths[i]);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->header()->setStretchLastSection(false);
  // A click on a column header reaches the list's sort handler (sectionClicked).
  list->header()->setSectionsClickable(true);
}

// Read from the selection's ranges: asking each row whether it is selected searches
// every range each time, which grows with the square of the rows.
std::vector<int> selectedRowIndexes(const QTreeWidget* list) {
  std::vector<int> rows;
  if (!list || !list->selectionModel()) return rows;
  for (const QItemSelectionRange& range : list->selectionModel()->selection())
    if (!range.parent().isValid())
      for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<QTreeWidgetItem*> selectedRows(const QTreeWidget* list) {
  std::vector<QTreeWidgetItem*> rows;
  for (int r : selectedRowIndexes(list)) rows.push_back(list->topLevelItem(r));
  return rows;
}

QTreeWidgetItem* firstSelectedRow(const QTreeWidget* list) {
  if (!list) return nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) return list->topLevelItem(i);
  return nullptr;
}

void removeTopLevelRows(QTreeWidget* list, std::vector<int> rows) {
  if (!list) return;
  const int count = list->topLevelItemCount();
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [count](int r) { return r < 0 || r >= count; }), rows.end());
  if (rows.empty()) return;

  std::vector<bool> removed(static_cast<std::size_t>(count), false);
  for (int r : rows) removed[static_cast<std::size_t>(r)] = true;
  QTreeWidgetItem* next = nullptr;
  for (int r = rows.front(); r < count && !next; ++r)
    if (!removed[static_cast<std::size_t>(r)]) next = list->topLevelItem(r);
  for (int r = rows.front() - 1; r >= 0 && !next; --r) next = list->topLevelItem(r);

  // With a current row or a selection in place, every removal makes the selection model
  // move the current index and split its ranges again, a cost that grows with the rows.
  if (QItemSelectionModel* selection = list->selectionModel()) selection->clear();

  if (rows.size() <= 16) {
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) delete list->takeTopLevelItem(*r);
  } else {
    // Every row out in one change, the kept ones back in one.
    const QList<QTreeWidgetItem*> all = list->invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem*> kept;
    kept.reserve(all.size() - static_cast<qsizetype>(rows.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
      if (removed[static_cast<std::size_t>(i)])
        delete all[i];
      else
        kept.append(all[i]);
    }
    list->addTopLevelItems(kept);
  }
  if (next) {
    list->setCurrentItem(next, 0, QItemSelectionModel::NoUpdate);
    list->scrollToItem(next);
  }
}

int treeItemIndex(const QTreeWidgetItem* item) {
  if (!item || !item->treeWidget()) return -1;
  int i = 0;
  for (QTreeWidgetItemIterator it(item->treeWidget()); *it; ++it, ++i)
    if (*it == item) return i;
  return -1;
}

QTreeWidgetItem* treeItemAt(QTreeWidget* tree, int index) {
  if (!tree || index < 0) return nullptr;
  int i = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it, ++i)
    if (i == index) return *it;
  return nullptr;
}

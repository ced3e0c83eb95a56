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

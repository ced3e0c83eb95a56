/*
 * Gives report-style QTreeWidget lists one shared set-up and reads their selection. setUpListView
 * sets captions, leading widths and flat, multi-select, custom-menu behaviour; the two readers
 * scan only top-level rows in display order and return empty for a null list.
 */
#include "shell/list_view.h"

#include <QHeaderView>

void setUpListView(QTreeWidget* list, const QStringList& headers, const std::vector<int>& widths) {
  list->setColumnCount(headers.size());
  list->setHeaderLabels(headers);
  // Widths pair with columns by position, so a shorter widths vector leaves the remaining columns
  // at their default width.
  for (int i = 0; i < static_cast<int>(widths.size()); ++i) list->setColumnWidth(i, widths[i]);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->header()->setStretchLastSection(false);
}

std::vector<QTreeWidgetItem*> selectedRows(const QTreeWidget* list) {
  std::vector<QTreeWidgetItem*> rows;
  if (!list) return rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) rows.push_back(list->topLevelItem(i));
  return rows;
}

QTreeWidgetItem* firstSelectedRow(const QTreeWidget* list) {
  if (!list) return nullptr;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) return list->topLevelItem(i);
  return nullptr;
}

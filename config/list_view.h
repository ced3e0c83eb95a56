#pragma once
// The look every report-style list of the main window shares, and how trees address their items.
#include <QStringList>
#include <QTreeWidget>

#include <vector>

void setUpListView(QTreeWidget* list, const QStringList& headers, const std::vector<int>& widths);

// The selected rows in list order (not the order they were selected in); none for no list.
std::vector<QTreeWidgetItem*> selectedRows(const QTreeWidget* list);
// The same as indexes of the top-level rows, top to bottom.
std::vector<int> selectedRowIndexes(const QTreeWidget* list);
// The topmost selected row; nullptr when none is selected or there is no list.
QTreeWidgetItem* firstSelectedRow(const QTreeWidget* list);

// Deletes the top-level rows at the indexes (any order, repeats allowed) in one step:
// the selection and the current row are cleared first, then the rows go in one model
// change (the kept rows are put back), not one per row. The row that took the first
// removed row's place becomes current, unselected.
void removeTopLevelRows(QTreeWidget* list, std::vector<int> rows);

// Trees address their items by the place in the whole tree, headings included.
int treeItemIndex(const QTreeWidgetItem* item);
QTreeWidgetItem* treeItemAt(QTreeWidget* tree, int index);

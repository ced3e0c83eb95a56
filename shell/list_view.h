#pragma once
// The look every report-style list of the main window shares.
#include <QStringList>
#include <QTreeWidget>

#include <vector>

void setUpListView(QTreeWidget* list, const QStringList& headers, const std::vector<int>& widths);

#pragma once
// Download tasks: the start-downloads timer that fills the download slots from the
// waiting queue and launches each task's downloader copy, and the row check box (the
// launched mark) of the downloading list. User-interface thread only.
#include <chrono>
#include <string_view>

#include "intake/processes.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace intake {

// The launched mark: the row's check box in column 0.
bool isLaunched(const QTreeWidgetItem* row);
// Ticks or unticks a row without it counting as the administrator's toggle.
void setLaunchedMark(QTreeWidgetItem* row, bool ticked);

// One tick of 时钟1开启下载. A tick that would start while one runs does nothing. Each
// time events have run inside it, the tick ends when global downloading has stopped
// (downloadRunning) or exit has begun (downloaderStartsRefused). The copies are made and
// checked on a worker of their own while the window's events run; a row is ticked and
// started once its copy is there.
void onStartDownloadsTimer(QTreeWidget* waitingList, QTreeWidget* downloadingList);
// The administrator ticked (start the copy, made on that worker meanwhile, unless the
// row was unticked or removed by then) or unticked (end it) a downloading row.
void onDownloadingCheckToggled(QTreeWidget* downloadingList, int rowIndex, bool ticked);
// For the list's itemChanged signal: calls onDownloadingCheckToggled only when the
// row's check box changed other than through setLaunchedMark.
void onDownloadingItemChanged(QTreeWidget* downloadingList, QTreeWidgetItem* item, int column);

// Lets pending window events run; waits ms on the current clock while they keep running
// (with the system clock, in an event loop that runs each event as it comes).
void letEventsRun();
void waitWithEvents(int ms);

// Waits, at most `limit`, until the copies' worker has done every job asked of it (a copy
// cut short by a stop may still be written): at the exit, before the program's statics go.
bool waitForCopyWork(std::chrono::milliseconds limit);

}  // namespace intake

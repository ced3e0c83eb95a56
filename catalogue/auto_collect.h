#pragma once
// The automatic collection: the twelve categories in priority order, the first page of
// each category's collection list, the title and file filters, the info files, the
// duplicate checks against the library and both queues, and a waiting row (list and
// dengdai) for every file that remains. It runs on its own thread; what it shows goes
// through a CollectionSink, which the window's sink hands to the user-interface thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "intake/queue_lists.h"

class QPlainTextEdit;
class QTreeWidget;

namespace catalogue {

// One row of the priority list 超级列表框优先级: 类型, 优先级, 分类.
struct PriorityRow {
  std::string category;
  std::string priority;  // <cat>优先级 as read, default "1"
  std::string id;        // the resource-site id, e.g. "27"
  bool operator==(const PriorityRow&) const = default;
};

// The twelve rows in their fill order (动作片 27 ... 综艺片 35) with the priorities read now.
std::vector<PriorityRow> priorityRowsInFillOrder();
// The rows as the list sorts them: priority as a number, descending (equal priorities
// end in the reverse of their order before the sort).
std::vector<PriorityRow> sortPriorityRows(const std::vector<PriorityRow>& rows);
// Both: the order in which a collection takes the categories.
std::vector<PriorityRow> readPriorities();

// Replaces the rows of the priority list by these (user-interface thread).
void showPriorityRows(QTreeWidget* priorityList, const std::vector<PriorityRow>& rows);
// The hidden button 按钮读取优先级: deletes every row, appends the twelve in fill order
// and sorts the list on column 1 (numbers, descending).
void onReadPrioritiesClicked(QTreeWidget* priorityList);

// Where a run reports. Called on the collection's thread, in the order of the run.
class CollectionSink {
 public:
  virtual ~CollectionSink() = default;
  virtual void clearLog() = 0;
  // Text for 编辑框日志, ending in CR LF.
  virtual void appendLog(const std::string& text) = 0;
  // The priority list filled at the start, and its row 0 deleted after each turn.
  virtual void showPriorities(const std::vector<PriorityRow>& rows) = 0;
  virtual void removeFirstPriority() = 0;
  // A waiting row already stored in dengdai: add it at the end of the waiting list.
  virtual void appendWaitingRow(const QueueCells& cells) = 0;
};

// A sink that hands everything to the user-interface thread (queued calls). Widgets
// destroyed meanwhile are left alone.
std::shared_ptr<CollectionSink> widgetCollectionSink(QTreeWidget* waitingList, QTreeWidget* priorityList,
                                                     QPlainTextEdit* logBox);
// Appends text to a log box; CR LF and LF end a line.
void appendLogBoxText(QPlainTextEdit* logBox, const std::string& text);

// What one run did, for tests and the benchmark.
struct CollectionReport {
  bool databasesOpened = false;  // queue and library both open: the turns ran
  int turns = 0;                 // categories asked for
  int records = 0;               // records of thirteen fields read
  int titlesPassed = 0;          // titles that got their info files
  int filesQueued = 0;
  int countQueries = 0;
  bool stopped = false;          // left by a stop
  std::chrono::nanoseconds countTime{0};     // spent in the duplicate and 补 counts
  std::chrono::nanoseconds infoFileTime{0};  // writing the info files
  std::chrono::nanoseconds insertTime{0};    // inserting into dengdai
  std::chrono::nanoseconds totalTime{0};
};

// Timeout of one list request (default 30 s).
void setCollectionRequestTimeout(std::chrono::milliseconds timeout);

// `autoCollectIntoQueue`: one whole collection. The run ends early on stopRequested or
// on a stop of exitToken (the program exits).
CollectionReport autoCollectIntoQueue(CollectionSink& sink, std::stop_token exitToken = {});

// The thread entry: runs the collection.
void autoCollectThreadEntry(std::stop_token exitToken, std::shared_ptr<CollectionSink> sink);

// The hidden button 按钮1自动加队列 (also called by the start of global downloading and
// the collection timer): when no collection runs, posts the feedback of
// 标签2全自动采集线程辅助 without waiting. True when it posted.
bool onAutoQueueButtonClicked(const std::function<void()>& postFeedback);

// That feedback, on the user-interface thread: starts the collection thread and keeps it
// in autoCollectThread. Nothing when a collection runs already.
void onAutoCollectFeedback(std::shared_ptr<CollectionSink> sink);

}  // namespace catalogue

/*
 * Runs one automatic collection: it reads the category priorities, then in up to kMaxTurns turns
 * fetches the list of the category at the head of that order and passes each record through the
 * title filters (keyword, category switch, year, region). A record that passes gets its info files
 * written, and each of its play-list entries goes through the file filters (size, format, dub,
 * period, file name, duplicates in movlist, dengdai and zhengzaixiazai). Collection holds the two
 * connections, the filters read once and the current title's rows, which go into dengdai in one
 * transaction per title. Everything shown goes through a CollectionSink; WidgetSink posts each
 * call to the user-interface thread. The flags autoCollectRunning, moverBusy, queueLoading and
 * stopRequested are shared with the rest of the program: the button and the feedback start the
 * thread only while autoCollectRunning is clear.
 */
#include "catalogue/auto_collect.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTreeWidget>
#include <atomic>
#include <thread>
#include <utility>

#include "catalogue/info_files.h"
#include "catalogue/play_list.h"
#include "catalogue/resource_site.h"
#include "intake/titles.h"
#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/ui/qt_text.h"
#include "config/app_state.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"
#include "config/sorting.h"
#include "platform/ui/hand_off.h"

namespace catalogue {

namespace {

using platform::db::Connection;
using platform::db::Params;
using platform::db::Sql;
using SteadyClock = std::chrono::steady_clock;

// The order in which the priority list is filled before its sort.
constexpr const char* kFillOrder[] = {"动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片",
                                      "剧情片", "动画片", "连续剧", "音乐MV", "720P高清", "综艺片"};
// Column of the priority list that holds the priority text, sorted as numbers.
constexpr int kPriorityColumn = 1;
// At most one turn per row of the priority list.
constexpr int kMaxTurns = 12;
// The wait between checks of moverBusy before a run; each wait is given the exit token.
constexpr std::int64_t kMoverWaitMs = 10000;

// The one category to which periodRule_ applies.
constexpr std::string_view kVarietyShows = "综艺片";
// Prefixed with the local time; CR LF matches what the sink's log expects.
constexpr std::string_view kStartText = " 正在加载队列...\r\n";
constexpr std::string_view kEndText = " 队列加载完毕\r\n";

// Read once when a run starts its turns, so a new value applies from the next run on.
std::atomic<std::int64_t> requestTimeoutMs{30000};

using platform::q;

// An unknown or empty group gives false, which skips the record.
bool regionAllowed(const CategoryFilterFlags& f, std::string_view group) {
  if (group == "大陆") return f.mainland;
  if (group == "港台") return f.hongKongTaiwan;
  if (group == "欧美") return f.western;
  if (group == "日韩") return f.japanKorea;
  if (group == "其他") return f.otherRegions;
  return false;
}

// Only Mandarin and Cantonese are gated by flags; plain entries always pass.
bool dubAllowed(const CategoryFilterFlags& f, DubClass dub) {
  switch (dub) {
    case DubClass::Mandarin:
      return f.mandarin;
    case DubClass::Cantonese:
      return f.cantonese;
    case DubClass::Plain:
      break;
  }
  return true;
}

// Reading an entry got as far as its size in MB.
bool hasSize(EntryCheck c) {
  // BadSize counts as having no size here, but refusedForSize sees it first and logs it.
  return c != EntryCheck::NoDollar && c != EntryCheck::PieceCount && c != EntryCheck::AddressParts &&
         c != EntryCheck::SizePieces && c != EntryCheck::BadSize;
}

// The caller removes the priority row after Next and after Stop, but not after StopBeforeReading.
enum class TurnEnd {
  Next,               // the next turn follows
  Stop,               // a stop met while the reply was read: its row is deleted, then the end
  StopBeforeReading,  // a stop met once the reply was in: straight to the end
};

// One collection: the databases, the filters read once, and the sink.
class Collection {
 public:
  // The period rule and both filters are read once, so changes made during a run apply from the
  // next run.
  Collection(CollectionSink& sink, std::stop_token exitToken, Connection& queue, Connection& library,
             CollectionReport& report)
      : sink_(sink), exit_(std::move(exitToken)), queue_(queue), library_(library), report_(report) {
    periodRule_ = readNumber(keys::综艺片期数过滤规则);
    formatFilter_ = readSetting(keys::过滤影片格式);
    keywordFilter_ = readSetting(keys::过滤关键字);
  }

  // Sticky: once set in the report, it stays true even if the flags clear.
  bool stopped() {
    if (stopRequested.load() || exit_.stop_requested()) report_.stopped = true;
    return report_.stopped;
  }

  // One turn: the category's list, every record of it.
  TurnEnd turn(int listId, std::chrono::milliseconds timeout) {
    // Counted before the fetch, so a failed or empty fetch still counts as a turn.
    ++report_.turns;
    std::string reply = fetchResourceReply(
        listRequestFromSettings(keys::采集列表路径, listId, 1, platform::currentClock()), timeout, exit_);
    // Every 期 is removed from the whole reply, labels and titles included, before parsing.
    reply = platform::replaceAll(reply, "期", "");
    // A stop met during the fetch leaves the category's priority row in place.
    if (stopped()) return TurnEnd::StopBeforeReading;
    if (reply.empty()) return TurnEnd::Next;
    const ResourceListReply parsed = parseResourceListReply(reply);
    // A reply without records still uses up the category: the caller removes its row.
    if (!parsed.hasRecordSeparator || parsed.pieceCount == 0) return TurnEnd::Next;
    for (const ResourceRecord& r : parsed.records) {
      ++report_.records;
      // Rows of titles already handled stay committed when a stop ends the turn here.
      if (!readRecord(r) || stopped()) return TurnEnd::Stop;
    }
    return TurnEnd::Next;
  }

 private:
  // False when a stop ended the record.
  bool readRecord(const ResourceRecord& r) {
    // Returning true means go on to the next record; only a stop gives false.
    const std::string title = intake::normaliseTitle(r.title);
    if (platform::contains(keywordFilter_, title)) return true;
    const std::string& category = r.category;  // "MTV" already read as 音乐MV
    // Refused further down anyway; there is no folder to write the info file into.
    if (title.empty() || category.empty()) return true;
    const std::string flagsText = readSetting(keys::category(category));
    // The per-category setting must begin with kOn, or the whole category is skipped.
    if (!flagsText.starts_with(kOn)) return true;
    const CategoryFilterFlags flags = parseCategoryFilterFlags(flagsText);
    // Example: with a year filter of 2010, a record of 2008 is skipped.
    if (platform::toInt(r.year) < readNumber(keys::yearFilter(category))) return true;
    const std::string group = regionGroup(r.region);
    if (!regionAllowed(flags, group)) return true;
    const std::string synopsis = withoutLineFeeds(r.synopsis);

    // Info files are written before the name check below; refusals come back as log lines with CR
    // LF added.
    const auto writing = SteadyClock::now();
    writeMovieInfoFiles(title, category, r.actors, group, r.year, r.serialStatus, r.director, synopsis,
                        r.posterAddress, [this](const std::string& line) { sink_.appendLog(line + "\r\n"); });
    report_.infoFileTime += SteadyClock::now() - writing;
    // A name that no folder can take: the info file was refused with a log line.
    if (!platform::isSafeName(title) || !platform::isSafeName(category)) return true;
    // Counts every title that got this far, including those without an id.
    ++report_.titlesPassed;
    if (r.id.empty() || group.empty()) return true;

    const PlayList list = readPlayList(r.playList);
    // Title refers to locals of this call, so it must not outlive readRecord.
    Title t{title, category, group, r, flags};
    if (list.entries.empty()) return true;
    // The transaction is opened only when there are entries, so every beginTitle is paired with
    // storeQueuedRows. A stop still commits the rows queued before it.
    beginTitle();
    const bool finished = queueEntries(t, list);
    storeQueuedRows(t);
    return finished;
  }

  // References only; valid only during the readRecord call that built it.
  struct Title {
    const std::string& title;
    const std::string& category;
    const std::string& group;
    const ResourceRecord& record;
    const CategoryFilterFlags& flags;
  };

  // False when a stop ended the title. The list has at least one entry.
  bool queueEntries(const Title& t, const PlayList& list) {
    // A single-entry list uses only its first entry, and no stop check follows it.
    if (!list.multiEntry) {
      singleEntry(t, list.entries.front());
      return true;
    }
    for (const PlayListEntry& e : list.entries) {
      // A false return moves to the next entry without checking for a stop; every other outcome
      // checks.
      if (!multiEntry(t, e)) continue;  // passed over before its size was looked at
      if (stopped()) return false;
    }
    return true;
  }

  // Refusal order: bad size (logged), unusable entry, format, dub, period, file name, fill-only,
  // then duplicates by title and label in movlist, dengdai (a0, a8) and zhengzaixiazai (a0, a12).
  // No minimum size from sizeRule is applied here.
  void singleEntry(const Title& t, const PlayListEntry& e) {
    if (refusedForSize(t, e) || !e.usable()) return;
    if (platform::contains(formatFilter_, e.extension)) return;
    if (!dubAllowed(t.flags, e.dub)) return;
    const std::string label = episodeLabel(e, t.category, false);
    if (t.category == kVarietyShows && platform::toInt(label) < periodRule_) return;
    if (!storedNameSafe(t, label, e.extension)) return;
    if (fillOnlyRefuses(t.title, t.category)) return;
    // Any nonzero count, including -1 from a failed query, refuses the file.
    if (count(library_, "SELECT COUNT(*) FROM movlist WHERE movName = ? AND fileName = ?", {t.title, label}) != 0)
      return;
    if (count(queue_, "SELECT COUNT(*) FROM dengdai WHERE a0 = ? AND a8 = ?", {t.title, label}) != 0) return;
    if (count(queue_, "SELECT COUNT(*) FROM zhengzaixiazai WHERE a0 = ? AND a12 = ?", {t.title, label}) != 0)
      return;
    queueFile(t, e, label);
  }

  // False for an entry passed over without a look at the stop.
  bool multiEntry(const Title& t, const PlayListEntry& e) {
    // Returns false for a bad size, no size, a size under the rule or NoPointInName; every later
    // outcome, queued or refused, returns true.
    if (refusedForSize(t, e) || !hasSize(e.check)) return false;
    const std::int64_t smallest = readNumber(keys::sizeRule(t.category));
    // With a size rule of 300, an entry of "250" MB gives 250 < 300 and is passed over.
    if (platform::toInt(e.sizeMb) < smallest || e.check == EntryCheck::NoPointInName) return false;
    if (platform::contains(formatFilter_, e.extension)) return true;
    if (!dubAllowed(t.flags, e.dub) || !e.usable()) return true;
    const std::string label = episodeLabel(e, t.category, true);
    if (t.category == kVarietyShows && platform::toInt(label) < periodRule_) return true;
    if (!storedNameSafe(t, label, e.extension)) return true;
    // For movies any row for the title refuses the entry. Once the first file is inserted, the
    // dengdai count inside the open transaction sees it, so a movie title queues at most one file
    // per run.
    const bool movie = isMovieCategory(t.category);
    if (movie) {
      if (count(library_, "SELECT COUNT(*) FROM movlist WHERE movName = ?", {t.title}) != 0) return true;
      if (count(queue_, "SELECT COUNT(*) FROM dengdai WHERE a0 = ?", {t.title}) != 0) return true;
      if (count(queue_, "SELECT COUNT(*) FROM zhengzaixiazai WHERE a0 = ?", {t.title}) != 0) return true;
    } else if (fillOnlyRefuses(t.title, t.category)) {
      return true;
    }
    if (count(library_, "SELECT COUNT(*) FROM movlist WHERE movName = ? AND fileName = ?", {t.title, label}) != 0)
      return true;
    if (movie) {
      if (count(queue_, "SELECT COUNT(*) FROM dengdai WHERE a0 = ?", {t.title}) != 0) return true;
    } else if (count(queue_, "SELECT COUNT(*) FROM dengdai WHERE a0 = ? AND a8 = ?", {t.title, label}) != 0) {
      return true;
    }
    // Both kinds are refused by a zhengzaixiazai row with the same title and label.
    if (count(queue_, "SELECT COUNT(*) FROM zhengzaixiazai WHERE a0 = ? AND a12 = ?", {t.title, label}) != 0)
      return true;
    queueFile(t, e, label);
    return true;
  }

  // A size that no file has: the download could never be stored.
  bool refusedForSize(const Title& t, const PlayListEntry& e) {
    // Only BadSize is refused here, with the title, file name and size text in the log.
    if (e.check != EntryCheck::BadSize) return false;
    sink_.appendLog("文件大小不正确，已跳过：" + t.title + "\\" + platform::loggableText(e.fileName) + "（" +
                    platform::loggableText(e.sizeText) + "）\r\n");
    return true;
  }

  // 补<cat>: only titles the library already holds.
  bool fillOnlyRefuses(const std::string& title, const std::string& category) {
    if (!readSwitch(keys::fillOnly(category))) return false;
    // A failed count (-1) also gives <= 0, so the title is refused.
    return count(library_, "SELECT COUNT(*) FROM movlist WHERE movName = ?", {title}) <= 0;
  }

  // The episode becomes the file <label>.<ext> in the title folder.
  bool storedNameSafe(const Title& t, const std::string& label, const std::string& extension) {
    // An empty name from episodeFileName means label.ext cannot be stored as a file.
    if (!episodeFileName(label, extension).empty()) return true;
    sink_.appendLog("分集名称不能作为文件名，已跳过：" + t.title + "\\" + label + "." + extension + "\r\n");
    return false;
  }

  // A count of rows; -1 when the query cannot run (which refuses the file like a hit).
  std::int64_t count(Connection& c, Sql sql, const std::vector<std::string>& values) {
    // Time and query count are added even when the query fails; n stays -1 when there is no record
    // set or no row.
    const auto start = SteadyClock::now();
    Params params(values.begin(), values.end());
    std::int64_t n = -1;
    if (std::unique_ptr<platform::db::RecordSet> rs = c.query(sql, params); rs && !rs->eof()) n = rs->integer(0);
    report_.countTime += SteadyClock::now() - start;
    ++report_.countQueries;
    return n;
  }

  // Into dengdai first: a row that could not be stored is not shown either, so the
  // list and the table hold the same rows.
  void queueFile(const Title& t, const PlayListEntry& e, const std::string& label) {
    // Twelve cells in dengdai order; the label is cell 8, which the failure log reads.
    const QueueCells cells = {t.title,
                              e.baseName,
                              e.entryNumber,
                              t.category,
                              t.group,
                              t.record.serialStatus,
                              t.record.year,
                              e.sizeMb,
                              label,
                              e.downloaderCopyName(),
                              e.finishedFileName(),
                              e.extension};
    const auto inserting = SteadyClock::now();
    // After the first failed insert no more inserts run for this title, but the cells are still
    // kept so the failure log names every label.
    if (!failed_ && !insertWaitingTableRow(queue_, cells)) failed_ = true;
    report_.insertTime += SteadyClock::now() - inserting;
    pending_.push_back(cells);
  }

  // The rows of one title go in one transaction, begun before its first count: the
  // counts of the queue then run under the lock already held, and see the rows inserted.
  void beginTitle() {
    const auto inserting = SteadyClock::now();
    // If the transaction cannot begin, failed_ blocks every insert of the title and
    // storeQueuedRows rolls back.
    failed_ = !queue_.beginTransaction();
    report_.insertTime += SteadyClock::now() - inserting;
  }

  // Commits the title's rows, then shows them; a failure stores and shows none.
  void storeQueuedRows(const Title& t) {
    const auto inserting = SteadyClock::now();
    // Commit runs only when begin and every insert succeeded; any failure rolls back, including a
    // failed begin.
    if (!failed_ && !queue_.commitTransaction()) failed_ = true;
    if (failed_) queue_.rollbackTransaction();
    report_.insertTime += SteadyClock::now() - inserting;
    // A title whose entries were all refused shows nothing and only resets the flag.
    if (pending_.empty()) {
      failed_ = false;
      return;
    }
    if (failed_) {
      std::string labels;
      for (const QueueCells& c : pending_) labels += " " + c[8];
      sink_.appendLog("写入等待队列失败：" + t.title + labels + "\r\n");
    } else {
      // Rows reach the list only after the commit, in the order they were queued.
      for (const QueueCells& c : pending_) sink_.appendWaitingRow(c);
      report_.filesQueued += static_cast<int>(pending_.size());
    }
    pending_.clear();
    // Reset here so the next title's beginTitle starts from a clean state.
    failed_ = false;
  }

  CollectionSink& sink_;
  std::stop_token exit_;
  Connection& queue_;
  Connection& library_;
  CollectionReport& report_;
  // Minimum period for 综艺片 labels, compared after toInt.
  std::int64_t periodRule_ = 0;
  std::vector<QueueCells> pending_;  // the current title's rows, not yet committed
  // Set when the transaction could not begin, an insert failed or the commit failed.
  bool failed_ = false;
  std::string formatFilter_;
  std::string keywordFilter_;
};

// Hands calls to the user-interface thread.
class WidgetSink : public CollectionSink, public std::enable_shared_from_this<WidgetSink> {
 public:
  // The QPointer fields become null when their widget is destroyed; every posted call checks them.
  WidgetSink(QTreeWidget* waiting, QTreeWidget* priorities, QPlainTextEdit* log)
      : waiting_(waiting), priorities_(priorities), log_(log) {}

  void clearLog() override {
    post([](WidgetSink& s) {
      if (s.log_) s.log_->clear();
    });
  }
  void appendLog(const std::string& text) override {
    // text, rows and cells are captured by value, because the call returns before the
    // user-interface thread runs the lambda.
    post([text](WidgetSink& s) { appendLogBoxText(s.log_, text); });
  }
  void showPriorities(const std::vector<PriorityRow>& rows) override {
    post([rows](WidgetSink& s) { showPriorityRows(s.priorities_, rows); });
  }
  void removeFirstPriority() override {
    post([](WidgetSink& s) {
      // takeTopLevelItem hands over the item, which is then deleted; an empty list is left alone.
      if (s.priorities_ && s.priorities_->topLevelItemCount() > 0) delete s.priorities_->takeTopLevelItem(0);
    });
  }
  void appendWaitingRow(const QueueCells& cells) override {
    post([cells](WidgetSink& s) {
      if (s.waiting_) addWaitingRow(s.waiting_, cells);
    });
  }

 private:
  template <class F>
  void post(F f) {
    // Without an application object the call is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Capturing shared_from_this keeps the sink alive until the posted call has run; the sink must
    // therefore be owned by a shared_ptr, as widgetCollectionSink makes it.
    platform::postTo(
        app, [self = shared_from_this(), f = std::move(f)] { f(*self); });
  }

  // Read only on the user-interface thread.
  QPointer<QTreeWidget> waiting_;
  QPointer<QTreeWidget> priorities_;
  QPointer<QPlainTextEdit> log_;
};

}  // namespace

std::vector<PriorityRow> priorityRowsInFillOrder() {
  std::vector<PriorityRow> rows;
  rows.reserve(std::size(kFillOrder));
  for (const char* name : kFillOrder)
    rows.push_back({name, readSetting(keys::priority(name)), std::to_string(categoryIdOfName(name))});
  return rows;
}

std::vector<PriorityRow> sortPriorityRows(const std::vector<PriorityRow>& rows) {
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const PriorityRow& r : rows) keys.push_back(r.priority);
  std::vector<PriorityRow> sorted;
  sorted.reserve(rows.size());
  // Uses the same key kind and flags as onReadPrioritiesClicked, so the run's order matches the
  // widget's after that button.
  for (std::size_t i : sortedRowOrder(keys, SortKeyNumber, true, false)) sorted.push_back(rows[i]);
  return sorted;
}

std::vector<PriorityRow> readPriorities() { return sortPriorityRows(priorityRowsInFillOrder()); }

void showPriorityRows(QTreeWidget* priorityList, const std::vector<PriorityRow>& rows) {
  if (!priorityList) return;
  // addTopLevelItems passes the new items to the list, which owns them from then on.
  priorityList->clear();
  QList<QTreeWidgetItem*> items;
  for (const PriorityRow& r : rows) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, q(r.category));
    item->setText(1, q(r.priority));
    item->setText(2, q(r.id));
    items.append(item);
  }
  priorityList->addTopLevelItems(items);
}

void onReadPrioritiesClicked(QTreeWidget* priorityList) {
  if (!priorityList) return;
  showPriorityRows(priorityList, priorityRowsInFillOrder());
  // The widget sorts itself on the priority column, matching sortPriorityRows.
  sortListViewByColumn(*priorityList, kPriorityColumn, SortKeyNumber, true, false);
}

std::shared_ptr<CollectionSink> widgetCollectionSink(QTreeWidget* waitingList, QTreeWidget* priorityList,
                                                     QPlainTextEdit* logBox) {
  return std::make_shared<WidgetSink>(waitingList, priorityList, logBox);
}

void appendLogBoxText(QPlainTextEdit* logBox, const std::string& text) {
  if (!logBox) return;
  QString t = q(text);
  // Only CR LF pairs are changed; a lone LF stays a line end.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QTextCursor cursor(logBox->document());
  // Inserts at the end of the document, whatever the user's cursor shows.
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(t);
}

void setCollectionRequestTimeout(std::chrono::milliseconds timeout) { requestTimeoutMs.store(timeout.count()); }

CollectionReport autoCollectIntoQueue(CollectionSink& sink, std::stop_token exitToken) {
  const auto started = SteadyClock::now();
  CollectionReport report;
  platform::Clock& clock = platform::currentClock();

  // Set before the wait, so a second start is refused while this run waits for the mover.
  autoCollectRunning = true;
  while (moverBusy.load() && !exitToken.stop_requested()) clock.sleepFor(kMoverWaitMs, exitToken);
  // Set only after the wait has ended.
  queueLoading = true;
  sink.clearLog();
  sink.appendLog(platform::localTimeText() + std::string(kStartText));

  // The priorities are read and shown before the databases open, so the list fills even when
  // opening fails.
  std::vector<PriorityRow> priorities = readPriorities();
  sink.showPriorities(priorities);

  // openLibraryDatabase reads ACC或SQL: ACCESS is film/movie.dat, anything else SQL Server.
  std::unique_ptr<Connection> queue = openQueueDatabase();
  std::unique_ptr<Connection> library = openLibraryDatabase();
  // Both connections must be open, or no turn runs; the end line is still logged and both flags
  // are cleared.
  report.databasesOpened = queue && queue->isOpen() && library && library->isOpen();

  if (report.databasesOpened) {
    Collection run(sink, exitToken, *queue, *library, report);
    const std::chrono::milliseconds timeout(requestTimeoutMs.load());
    for (int turn = 0; turn < kMaxTurns && !priorities.empty(); ++turn) {
      if (run.stopped()) break;
      // The id text is read as a number, for example "27" gives 27.
      const TurnEnd end = run.turn(static_cast<int>(platform::toInt(priorities.front().id)), timeout);
      if (end == TurnEnd::StopBeforeReading) break;  // the row stays
      // The local list and the widget drop their head row together, so both keep the same order.
      priorities.erase(priorities.begin());
      sink.removeFirstPriority();
      if (end == TurnEnd::Stop || run.stopped()) break;
    }
  }

  // Both are closed whatever happened above, the library first.
  closeDatabase(library);
  closeDatabase(queue);
  sink.appendLog(platform::localTimeText() + std::string(kEndText));
  report.totalTime = SteadyClock::now() - started;
  queueLoading = false;
  // Cleared last, once nothing else of the run remains.
  autoCollectRunning = false;
  return report;
}

void autoCollectThreadEntry(std::stop_token exitToken, std::shared_ptr<CollectionSink> sink) {
  // With no sink nothing runs and no flag is touched.
  if (sink) autoCollectIntoQueue(*sink, std::move(exitToken));
}

bool onAutoQueueButtonClicked(const std::function<void()>& postFeedback) {
  // Only a check: the flag is set by onAutoCollectFeedback through its exchange.
  if (autoCollectRunning.load()) return false;
  if (postFeedback) postFeedback();
  return true;
}

void onAutoCollectFeedback(std::shared_ptr<CollectionSink> sink) {
  // A second feedback posted before the first run began finds the flag set here.
  if (autoCollectRunning.exchange(true)) return;
  // The previous run has cleared its flag: its thread is at its very end.
  if (autoCollectThread.joinable()) autoCollectThread.join();
  // std::jthread passes its own stop token as the first argument, so replacing or destroying
  // autoCollectThread requests a stop of the run.
  autoCollectThread = std::jthread(autoCollectThreadEntry, std::move(sink));
}

}  // namespace catalogue

/*
 * Tests the automatic collection run, which asks a resource site for each category's title list,
 * filters the titles and their entries, and writes the files that pass into the waiting table. A
 * CollectSite fixture builds a temporary run directory, a fake clock, a RecordingSink and an HTTP
 * test server. The server answers each category id with a scripted reply, or with a default reply
 * when none is scripted. Each test seeds settings and stores, calls collect(), then checks the
 * returned report, the waiting table read back through tableRows, and what the sink recorded; some
 * tests also check info files under the run's D drive. The flags stopRequested, moverBusy,
 * autoCollectRunning and queueLoading are process-wide, so the fixture resets them. The last tests
 * drive the same run through the button, feedback and thread entry points and the Qt widgets.
 */
#include "catalogue/auto_collect.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "catalogue/resource_site.h"
#include "intake/titles.h"
#include "catalogue/test_replies.h"
#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/http/http.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/run_directory.h"
#include "config/app_state.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"
#include "platform/testing/qt_app.h"

namespace fs = std::filesystem;

namespace catalogue {
namespace {

using namespace std::chrono_literals;
using platform::testing::HttpTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;
using testing::TitleFields;

using platform::testing::app;

// label$qvod://<bytes>|<hash>|<file name>$qvod
std::string entry(const std::string& label, const std::string& fileName, const std::string& hash = "H1",
                  const std::string& bytes = "655360") {
  return label + "$qvod://" + bytes + "|" + hash + "|" + fileName + "$qvod";
}

// Records what a run reports, in order.
class RecordingSink : public CollectionSink {
 public:
  // Every member locks m, because in the thread tests the run calls the sink from its own thread
  // while the test reads the fields. clears lets a test check that a run wipes the log exactly
  // once.
  void clearLog() override {
    std::lock_guard l(m);
    log.clear();
    ++clears;
  }
  void appendLog(const std::string& text) override {
    std::lock_guard l(m);
    log.push_back(text);
  }
  void showPriorities(const std::vector<PriorityRow>& r) override {
    std::lock_guard l(m);
    priorities = r;
  }
  void removeFirstPriority() override {
    std::lock_guard l(m);
    // Mirrors a finished turn taking the top row off the priority list; removed counts these calls
    // so a test can tell how many turns completed.
    priorities.erase(priorities.begin());
    ++removed;
  }
  void appendWaitingRow(const QueueCells& cells) override {
    {
      std::lock_guard l(m);
      rows.push_back(cells);
    }
    // onRow is called after the lock is released, so a hook that reads this sink does not block on
    // the non-recursive mutex.
    if (onRow) onRow(cells);
  }

  std::mutex m;
  std::vector<std::string> log;
  int clears = 0;
  std::vector<PriorityRow> priorities;
  int removed = 0;
  std::vector<QueueCells> rows;
  // Test hook that runs at the moment a row is shown, for example to set stopRequested partway
  // through a run.
  std::function<void(const QueueCells&)> onRow;
};

// Reads every field of every row as text through a fresh queue connection. It returns an empty
// vector when the database cannot be opened, and closes the connection before returning.
std::vector<QueueCells> tableRows(platform::db::Sql sql) {
  std::vector<QueueCells> rows;
  auto queue = openQueueDatabase();
  if (!queue) return rows;
  for (auto rs = queue->query(sql); rs && !rs->eof(); rs->next()) {
    QueueCells r;
    for (int i = 0; i < rs->fieldCount(); ++i) r.push_back(rs->text(i));
    rows.push_back(r);
  }
  closeDatabase(queue);
  return rows;
}

// Ordering by rowid gives insertion order, so tests can compare against the order in which the run
// queued files.
std::vector<QueueCells> waitingTable() { return tableRows("SELECT * FROM dengdai ORDER BY rowid"); }

// The ids in the collection requests, in the order they came.
std::vector<int> requestedIds(const HttpTestServer& site) {
  // Reads the number after "tid=" in each recorded target, or -1 when the target has none. This
  // yields the order in which categories were asked for.
  std::vector<int> ids;
  for (const RecordedRequest& r : site.requests()) {
    const auto at = r.target.find("tid=");
    ids.push_back(at == std::string::npos ? -1 : static_cast<int>(platform::toInt(r.target.substr(at + 4))));
  }
  return ids;
}

// A run directory, a resource site that answers the collection list per category id,
// and the settings that point at it.
class CollectSite {
 public:
  // Points the run's settings at this test server, with the collection list path ending in "tid="
  // so the category id is appended to it. ACCESS is the library type that works here; one test
  // switches it to SQL to break the database.
  CollectSite() {
    writeSetting(keys::资源站地址, site.url(""));
    writeSetting(keys::采集列表路径, "/collect.asp?tid=");
    writeSetting(keys::ACC或SQL, "ACCESS");
    // Runs on the server's thread. It copies the hook and reply for the id under the lock, then
    // runs the hook outside it. Categories with nothing scripted get a fixed GBK text reply.
    site.setHandler([this](const RecordedRequest& r) {
      const auto at = r.target.find("tid=");
      const int id = at == std::string::npos ? -1 : static_cast<int>(platform::toInt(r.target.substr(at + 4)));
      std::function<void()> hook;
      ScriptedReply reply;
      {
        std::lock_guard l(m);
        if (auto h = hooks.find(id); h != hooks.end()) hook = h->second;
        if (auto it = replies.find(id); it != replies.end()) reply = it->second;
        else reply = ScriptedReply::text(platform::utf8ToGbk("$$$$###0"));
      }
      // The hook runs before the reply is returned, so a stop it raises lands while the run is
      // still waiting for this category's list.
      if (hook) hook();
      return reply;
    });
    // These flags are globals shared by every test in the process, so a flag left set by an
    // earlier test would otherwise change this run.
    stopRequested = false;
    moverBusy = false;
    autoCollectRunning = false;
    queueLoading = false;
  }
  ~CollectSite() {
    // Clears the two flags a test may set, so they do not leak into the next fixture.
    stopRequested = false;
    moverBusy = false;
  }

  void reply(int id, const std::vector<TitleFields>& titles) {
    std::lock_guard l(m);
    // The count passed with the reply is always the number of titles given.
    replies[id] = ScriptedReply::text(testing::gbkReply(titles, std::to_string(titles.size())));
  }
  void replyRaw(int id, ScriptedReply r) {
    std::lock_guard l(m);
    replies[id] = std::move(r);
  }
  // Runs on the site's thread when the category's list is asked for.
  void onRequest(int id, std::function<void()> hook) {
    std::lock_guard l(m);
    hooks[id] = std::move(hook);
  }

  void libraryHolds(const std::string& title, const std::string& label) {
    // ASSERT in a void helper returns from the helper only; the calling test still records the
    // failure.
    auto lib = openLibraryDatabase();
    ASSERT_TRUE(lib && lib->isOpen());
    ASSERT_EQ(lib->exec("INSERT INTO movlist (movName, fileName) VALUES (?, ?)", {title, label}), 1);
    closeDatabase(lib);
  }
  void waitingHolds(const std::string& title, const std::string& label) {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue);
    // The label goes in cell 8, the same cell that holds the episode label of rows the run queues.
    ASSERT_TRUE(insertWaitingTableRow(*queue, {title, "old", "001", "", "", "", "", "1", label}));
    closeDatabase(queue);
  }
  void downloadingHolds(const std::string& title, const std::string& label) {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue);
    // Downloading rows have 16 cells, with the title in cell 0 and the label in cell 12.
    QueueCells cells(16);
    cells[0] = title;
    cells[1] = "old";
    cells[12] = label;
    ASSERT_TRUE(insertDownloadingTableRow(*queue, cells));
    closeDatabase(queue);
  }

  fs::path titleFolder(const std::string& category, const std::string& title) const {
    // Info files for a title are written under D:\Movie\<category>\<title> in the run directory.
    return run.drive('D') / "Movie" / platform::u8path(category) / platform::u8path(title);
  }
  bool hasInfoFile(const std::string& category, const std::string& title) const {
    return fs::exists(titleFolder(category, title) / "jyr.ini");
  }

  // A default stop_token can never be stopped, so only stopRequested can end this run early.
  CollectionReport collect(std::stop_token exit = {}) { return autoCollectIntoQueue(sink, exit); }

  TempRunDirectory run;
  platform::FakeClock clock;
  // Declared after clock so it is built from an already constructed clock. It makes the run read
  // the fake time for the fixture's whole life.
  platform::ScopedClock scopedClock{clock};
  RecordingSink sink;

 private:
  // Guards replies and hooks, which the test thread writes while the server's connection threads
  // read them.
  std::mutex m;
  std::map<int, ScriptedReply> replies;
  std::map<int, std::function<void()>> hooks;

 public:
  // Last: its connection threads, which read the maps above, are joined first.
  HttpTestServer site;
};

std::vector<std::string> column(const std::vector<QueueCells>& rows, int c) {
  std::vector<std::string> v;
  // A row shorter than the column yields an empty string, so rows of different widths can still be
  // compared.
  for (const auto& r : rows) v.push_back(c < static_cast<int>(r.size()) ? r[c] : std::string());
  return v;
}

// --- Priorities ---------------------------------------------------------------------

std::vector<std::string> categoriesOf(const std::vector<PriorityRow>& rows) {
  std::vector<std::string> v;
  for (const auto& r : rows) v.push_back(r.category);
  return v;
}

TEST(AutoCollectPriorities, OrderWithTiesAsTheListSortGivesIt) {
  TempRunDirectory run({.databases = false});
  // With no priority settings every category ties, and this is the order the list sort produces
  // for them.
  EXPECT_EQ(categoriesOf(readPriorities()),
            (std::vector<std::string>{"综艺片", "720P高清", "音乐MV", "连续剧", "动画片", "剧情片", "战争片",
                                      "科幻片", "恐怖片", "爱情片", "喜剧片", "动作片"}));
  writeSetting(keys::priority("动作片"), "5");
  writeSetting(keys::priority("连续剧"), "5");
  // Worked example: 喜剧片 at 12 leads, 连续剧 and 动作片 at 5 follow in that order, and the rest keep
  // their tie order.
  writeSetting(keys::priority("喜剧片"), "12");
  // Ties fall where the insertion search puts them: a 1 meeting a 1 at the front goes in
  // front of it, so after a higher key the 1s keep their fill order.
  EXPECT_EQ(categoriesOf(readPriorities()),
            (std::vector<std::string>{"喜剧片", "连续剧", "动作片", "爱情片", "恐怖片", "科幻片", "战争片",
                                      "剧情片", "动画片", "音乐MV", "720P高清", "综艺片"}));

  // The hidden list sorts its own rows the same way; every row carries its site id.
  app();
  // The stale row checks that reading priorities replaces what the list held rather than appending
  // to it.
  QTreeWidget list;
  list.setColumnCount(3);
  list.addTopLevelItem(new QTreeWidgetItem(QStringList{"stale", "99", "1"}));
  onReadPrioritiesClicked(&list);
  std::vector<PriorityRow> shown;
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = list.topLevelItem(i);
    shown.push_back({it->text(0).toStdString(), it->text(1).toStdString(), it->text(2).toStdString()});
  }
  EXPECT_EQ(shown, readPriorities());
  ASSERT_EQ(shown.size(), 12u);
  // The third cell is the site id: 喜剧片 is 28 and 综艺片 is 35.
  EXPECT_EQ(shown[0], (PriorityRow{"喜剧片", "12", "28"}));
  EXPECT_EQ(shown[11], (PriorityRow{"综艺片", "1", "35"}));
}

TEST(AutoCollectPriorities, TurnsAskTheSiteInPriorityOrderAndEmptyTheList) {
  // With 动作片 raised to 5 its id 27 is asked for first. The rest follow the tie order, which makes
  // 12 turns and 12 requests.
  CollectSite s;
  writeSetting(keys::priority("动作片"), "5");
  const CollectionReport r = s.collect();
  EXPECT_TRUE(r.databasesOpened);
  EXPECT_EQ(r.turns, 12);
  EXPECT_EQ(requestedIds(s.site), (std::vector<int>{27, 28, 30, 31, 32, 33, 34, 29, 36, 37, 38, 35}));
  // The list form of the request: path, id, digest of the time, page 1.
  const std::string target = s.site.requests()[0].target;
  // requestDigest(s.clock) is computed from the same fake time the run read, so the expected
  // target matches exactly.
  EXPECT_EQ(target, "/collect.asp?tid=27&id=" + requestDigest(s.clock) + "&page=1");
  EXPECT_TRUE(s.sink.priorities.empty());
  // Each finished turn removes one row, so 12 removals empty the sink's list.
  EXPECT_EQ(s.sink.removed, 12);
}

// --- Filters ------------------------------------------------------------------------

struct FilterCase {
  // queued is both the expected filesQueued and the expected number of table and shown rows.
  // infoFile says whether jyr.ini must exist for the normalised title. library seeds movlist
  // before the run.
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;
  TitleFields fields;
  int queued;
  bool infoFile;
  std::vector<std::pair<std::string, std::string>> library = {};  // title, label
};

TitleFields titled(std::function<void(TitleFields&)> change) {
  // Starts from the default fields (a single 动作片 title, per the comment on the first duplicates
  // test) and applies one change.
  TitleFields f;
  change(f);
  return f;
}

TEST(AutoCollectFilters, EachRuleAdmitsAndRefuses) {
  // Two entries of 2097152 bytes each, which is 2 MiB. A size rule of 3 refuses them and a rule of
  // 2 admits both.
  const std::string twoSmall = entry("1", "ep1.rmvb", "H1", "2097152") + "#" + entry("2", "ep2.rmvb", "H2", "2097152");
  // Cases refused by the keyword, category, year or region rules write no info file, while
  // entry-level refusals still write one. The title rules therefore decide before the info file is
  // written, and the entry rules after.
  const std::vector<FilterCase> cases = {
      {"keyword filter holds the title", {{"过滤关键字", "白昼|夜航|晨光"}}, {}, 0, false},
      {"keyword filter without it", {{"过滤关键字", "白昼|晨光"}}, {}, 1, true},
      {"title normalised before the keyword test",
       {{"过滤关键字", "白昼|夜航"}},
       titled([](auto& f) { f.title = "夜航/Night Flight"; }),
       0,
       false},
      {"category not collected", {{"动作片", "假|真|真|真|真|真|真|真"}}, {}, 0, false},
      {"category collected, flags value begins with 真", {{"动作片", "真|真|真|真|真|真|真|真"}}, {}, 1, true},
      {"year below the filter", {{"动作片年份过滤", "2012"}}, {}, 0, false},
      {"year at the filter", {{"动作片年份过滤", "2011"}}, {}, 1, true},
      {"region group off", {{"动作片", "真|真|假|真|真|真|真|真"}}, {}, 0, false},
      {"other region group on",
       {{"动作片", "真|真|假|真|真|真|真|真"}},
       titled([](auto& f) { f.region = "美国"; }),
       1,
       true},
      {"Mandarin file without its flag",
       {{"动作片", "真|真|真|真|真|真|假|真"}},
       titled([](auto& f) { f.playList = entry("1", "夜航国语.rmvb"); }),
       0,
       true},
      {"Mandarin file with its flag",
       {{"动作片", "真|真|真|真|真|真|真|假"}},
       titled([](auto& f) { f.playList = entry("1", "夜航国语.rmvb"); }),
       1,
       true},
      {"Cantonese file without its flag",
       {{"动作片", "真|真|真|真|真|真|真|假"}},
       titled([](auto& f) { f.playList = entry("1", "夜航粤语.rmvb"); }),
       0,
       true},
      {"Cantonese file with its flag",
       {{"动作片", "真|真|真|真|真|真|假|真"}},
       titled([](auto& f) { f.playList = entry("1", "夜航粤语.rmvb"); }),
       1,
       true},
      {"plain file needs no dub flag", {{"动作片", "真|真|真|真|真|真|假|假"}}, {}, 1, true},
      {"extension in the format filter", {{"过滤影片格式", "avi|rmvb"}}, {}, 0, true},
      {"extension not in the format filter", {{"过滤影片格式", "avi|mkv"}}, {}, 1, true},
      {"single entry has no size rule", {{"动作片大小屏蔽规则", "100"}}, titled([](auto& f) {
         f.playList = entry("1", "yh.rmvb", "H1", "2097152");
       }),
       1, true},
      {"entries of a multi-entry list below the size rule",
       {{"连续剧大小屏蔽规则", "3"}},
       titled([&](auto& f) {
         f.category = "连续剧";
         f.playList = twoSmall;
       }),
       0,
       true},
      {"entries at the size rule",
       {{"连续剧大小屏蔽规则", "2"}},
       titled([&](auto& f) {
         f.category = "连续剧";
         f.playList = twoSmall;
       }),
       2,
       true},
      {"fill-only title the library lacks",
       {{"补连续剧", "真"}},
       titled([](auto& f) { f.category = "连续剧"; }),
       0,
       true},
      {"fill-only title the library holds",
       {{"补连续剧", "真"}},
       titled([](auto& f) { f.category = "连续剧"; }),
       1,
       true,
       {{"夜航", "009"}}},
      {"variety period below the rule",
       {{"综艺片期数过滤规则", "20110918"}},
       titled([](auto& f) {
         f.category = "综艺片";
         f.playList = entry("20110917期", "zy.rmvb");
       }),
       0,
       true},
      {"variety period at the rule",
       {{"综艺片期数过滤规则", "20110918"}},
       titled([](auto& f) {
         f.category = "综艺片";
         f.playList = entry("20110918期", "zy.rmvb");
       }),
       1,
       true},
      {"empty id", {}, titled([](auto& f) { f.id = ""; }), 0, true},
      {"play list without # and $", {}, titled([](auto& f) { f.playList = "nothing"; }), 0, true},
      // The same rules on the entries of a multi-entry list: one entry passes, one is refused.
      {"Mandarin entry of a multi-entry list without its flag",
       {{"连续剧", "真|真|真|真|真|真|假|真"}},
       titled([](auto& f) {
         f.category = "连续剧";
         f.playList = entry("1", "ep1国语.rmvb", "H1") + "#" + entry("2", "ep2.rmvb", "H2");
       }),
       1,
       true},
      {"Cantonese entry of a multi-entry list without its flag",
       {{"连续剧", "真|真|真|真|真|真|真|假"}},
       titled([](auto& f) {
         f.category = "连续剧";
         f.playList = entry("1", "ep1粤语.rmvb", "H1") + "#" + entry("2", "ep2.rmvb", "H2");
       }),
       1,
       true},
      {"variety periods of a multi-entry list",
       {{"综艺片期数过滤规则", "20110918"}},
       titled([](auto& f) {
         f.category = "综艺片";
         f.playList = entry("20110917期", "a.rmvb", "H1") + "#" + entry("20110918期", "b.rmvb", "H2");
       }),
       1,
       true},
      {"fill-only series of several episodes the library lacks",
       {{"补连续剧", "真"}},
       titled([&](auto& f) {
         f.category = "连续剧";
         f.playList = twoSmall;
       }),
       0,
       true},
      {"fill-only series of several episodes the library holds",
       {{"补连续剧", "真"}},
       titled([&](auto& f) {
         f.category = "连续剧";
         f.playList = twoSmall;
       }),
       2,
       true,
       {{"夜航", "009"}}},
  };
  // A fresh CollectSite per case gives each case its own run directory, databases and settings, so
  // nothing from one case leaks into the next.
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollectSite s;
    for (const auto& [k, v] : c.settings) writeSetting(k, v);
    for (const auto& [t, l] : c.library) s.libraryHolds(t, l);
    // The reply is scripted under the id of the case's own category, so the turn for that category
    // sees the title.
    const int id = categoryIdOfName(c.fields.category);
    s.reply(id, {c.fields});
    const CollectionReport r = s.collect();
    EXPECT_EQ(r.filesQueued, c.queued);
    EXPECT_EQ(static_cast<int>(waitingTable().size()), c.queued);
    EXPECT_EQ(static_cast<int>(s.sink.rows.size()), c.queued);
    // The title is normalised before the folder is named; for example "夜航/Night Flight" is looked
    // for under 夜航.
    EXPECT_EQ(s.hasInfoFile(c.fields.category, intake::normaliseTitle(c.fields.title)), c.infoFile);
  }
}

TEST(AutoCollect, QueuedRowCarriesTheTwelveValuesInListAndTable) {
  // Cells in order: title, file stem, position, category, region group, serial state, year, size,
  // label, then two derived file names and the extension. In the second title MTV maps to 音乐MV, 内地
  // to 其他, and label 一 to 001.
  CollectSite s;
  s.reply(27, {titled([](auto& f) {
            f.title = "夜航/Night Flight";
            f.region = "香港";
            f.playList = entry("1", "yh01.rmvb", "H1", "655360");
          }),
          titled([](auto& f) {
            f.id = "1002";
            f.title = "MV集";
            f.category = "MTV";
            f.serial = "连载中";
            f.year = "2009";
            f.region = "内地";
            f.playList = entry("一", "a.b.mp4", "H2", "1572864");
          })});
  s.collect();
  const std::vector<QueueCells> expected = {
      {"夜航", "yh01", "001", "动作片", "港台", "完结", "2011", "0.63", "001", "H1.rmvb_H1.exe", "H1.rmvb", "rmvb"},
      {"MV集", "a.b", "001", "音乐MV", "其他", "连载中", "2009", "1.5", "001", "H2.mp4_H2.exe", "H2.mp4", "mp4"},
  };
  EXPECT_EQ(waitingTable(), expected);
  EXPECT_EQ(s.sink.rows, expected);
  EXPECT_TRUE(s.hasInfoFile("音乐MV", "MV集"));
}

// --- Duplicates ---------------------------------------------------------------------

TEST(AutoCollectDuplicates, FileHeldByLibraryOrEitherQueueIsSkipped) {
  // hold is a member pointer, so one loop can seed the library, the waiting table or the
  // downloading table.
  struct Case {
    const char* name;
    void (CollectSite::*hold)(const std::string&, const std::string&);
    const char* label;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"library, same label", &CollectSite::libraryHolds, "001", false},
      {"library, other label", &CollectSite::libraryHolds, "002", true},
      {"waiting, same label", &CollectSite::waitingHolds, "001", false},
      {"waiting, other label", &CollectSite::waitingHolds, "002", true},
      {"downloading, same label", &CollectSite::downloadingHolds, "001", false},
      {"downloading, other label", &CollectSite::downloadingHolds, "002", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectSite s;
    (s.*c.hold)("夜航", c.label);
    s.reply(27, {TitleFields{}});  // 动作片, one entry labelled 1: episode label 001
    // The file is skipped only when the held row carries the same title and label; the same title
    // under label 002 still lets 001 through.
    EXPECT_EQ(s.collect().filesQueued, c.queued ? 1 : 0);
  }
}

TEST(AutoCollectDuplicates, MovieCategoryQueuesOneFileOfSeveral) {
  const std::string list = entry("1", "夜航.avi", "H1") + "#" + entry("2", "夜航国语.rmvb", "H2") + "#" +
                           entry("3", "夜航粤语.rmvb", "H3") + "#" + entry("4", "夜航.rmvb", "H4");
  {
    // The avi filter refuses entry 1, so entry 2 (夜航国语) is the one queued. Its position and its
    // label are both 002.
    SCOPED_TRACE("the first entry that passes the filters");
    CollectSite s;
    writeSetting(keys::过滤影片格式, "avi");
    s.reply(27, {titled([&](auto& f) { f.playList = list; })});
    EXPECT_EQ(s.collect().filesQueued, 1);
    const auto rows = waitingTable();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "夜航国语");
    EXPECT_EQ(rows[0][2], "002");
    EXPECT_EQ(rows[0][8], "002");
  }
  struct Hold {
    const char* name;
    void (CollectSite::*hold)(const std::string&, const std::string&);
  };
  // With this four-entry list, 夜航 held in any store under the label 出自别处 keeps every entry out.
  for (const Hold& h : {Hold{"library", &CollectSite::libraryHolds}, Hold{"waiting", &CollectSite::waitingHolds},
                        Hold{"downloading", &CollectSite::downloadingHolds}}) {
    SCOPED_TRACE(std::string("title already in the ") + h.name + " under another label");
    CollectSite s;
    (s.*h.hold)("夜航", "出自别处");
    s.reply(27, {titled([&](auto& f) { f.playList = list; })});
    EXPECT_EQ(s.collect().filesQueued, 0);
  }
}

TEST(AutoCollectDuplicates, SeriesQueuesEveryEpisodeNotHeldYet) {
  // The library holds 002, so ch02 is skipped, and "broken" has no $ so it is skipped too. It
  // still takes a position: ch12 is at position 004 and ch05 at 005. Label 第五集 becomes 005. The
  // repeated title adds nothing because A1 was just queued.
  CollectSite s;
  s.libraryHolds("长河", "002");
  s.reply(36, {titled([](auto& f) {
                 f.title = "长河";
                 f.category = "连续剧";
                 f.playList = entry("1", "ch01.rmvb", "A1") + "#" + entry("2", "ch02.rmvb", "A2") + "#" +
                              "broken#" + entry("12", "ch12.rmvb", "A4") + "#" + entry("第五集", "ch05.rmvb", "A5");
               }),
               // The same title again in the same reply: nothing new.
               titled([](auto& f) {
                 f.id = "1003";
                 f.title = "长河";
                 f.category = "连续剧";
                 f.playList = entry("1", "ch01.rmvb", "A1");
               })});
  EXPECT_EQ(s.collect().filesQueued, 3);
  const auto rows = waitingTable();
  EXPECT_EQ(column(rows, 8), (std::vector<std::string>{"001", "012", "005"}));
  EXPECT_EQ(column(rows, 2), (std::vector<std::string>{"001", "004", "005"}));
}

// The rows of one title are stored together or not at all, and shown only once stored.
TEST(AutoCollectDuplicates, ATitleWhoseRowCannotBeStoredQueuesNoneOfIt) {
  CollectSite s;
  {
    auto queue = openQueueDatabase();
    ASSERT_TRUE(queue);
    // exec returns 0 because creating a trigger changes no rows. The trigger aborts any insert of
    // label 012, so 长河's 001 and 013 must be rolled back with it.
    ASSERT_EQ(queue->exec("CREATE TRIGGER refuse_twelve BEFORE INSERT ON dengdai WHEN NEW.a8 = '012' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0);
    closeDatabase(queue);
  }
  s.reply(36, {titled([](auto& f) {
                 f.title = "长河";
                 f.category = "连续剧";
                 f.playList = entry("1", "ch01.rmvb", "A1") + "#" + entry("12", "ch12.rmvb", "A4") + "#" +
                              entry("13", "ch13.rmvb", "A5");
               }),
               titled([](auto& f) {
                 f.id = "1003";
                 f.title = "远山";
                 f.category = "连续剧";
                 f.playList = entry("1", "ys01.rmvb", "B1") + "#" + entry("2", "ys02.rmvb", "B2");
               })});
  EXPECT_EQ(s.collect().filesQueued, 2);
  EXPECT_EQ(column(waitingTable(), 0), (std::vector<std::string>{"远山", "远山"}));
  EXPECT_EQ(column(s.sink.rows, 0), (std::vector<std::string>{"远山", "远山"}));
  bool said = false;
  // The failure line names the title followed by every label it tried to store.
  for (const std::string& line : s.sink.log) said = said || line == "写入等待队列失败：长河 001 012 013\r\n";
  EXPECT_TRUE(said) << ::testing::PrintToString(s.sink.log);
}

TEST(AutoCollectDuplicates, SecondRunOverTheSameRepliesQueuesNothingNew) {
  // The first run queues 4 files: 夜航 and 晨光 from 27, plus two 长河 episodes from 36. The second run
  // finds all four held and leaves the table unchanged.
  CollectSite s;
  s.reply(27, {TitleFields{}, titled([](auto& f) {
                 f.id = "1002";
                 f.title = "晨光";
                 f.playList = entry("1", "cg.rmvb", "C1");
               })});
  s.reply(36, {titled([](auto& f) {
            f.title = "长河";
            f.category = "连续剧";
            f.playList = entry("1", "ch01.rmvb", "A1") + "#" + entry("2", "ch02.rmvb", "A2");
          })});
  EXPECT_EQ(s.collect().filesQueued, 4);
  const auto first = waitingTable();
  EXPECT_EQ(s.collect().filesQueued, 0);
  EXPECT_EQ(waitingTable(), first);
}

// --- Run flow -----------------------------------------------------------------------

TEST(AutoCollectRun, LogLinesAndFlags) {
  CollectSite s;
  // The log lines are stamped with the fake clock's date and time, so they can be compared
  // exactly.
  s.clock.set({2024, 3, 5, 14, 7, 9, 2});
  s.reply(27, {TitleFields{}});
  // Both flags must be up while rows are shown, and both must be down once collect returns.
  s.sink.onRow = [](const QueueCells&) {
    EXPECT_TRUE(autoCollectRunning.load());
    EXPECT_TRUE(queueLoading.load());
  };
  s.collect();
  EXPECT_EQ(s.sink.clears, 1);
  EXPECT_EQ(s.sink.log, (std::vector<std::string>{"2024年3月5日14时7分9秒 正在加载队列...\r\n",
                                                  "2024年3月5日14时7分9秒 队列加载完毕\r\n"}));
  EXPECT_FALSE(autoCollectRunning.load());
  EXPECT_FALSE(queueLoading.load());
}

TEST(AutoCollectRun, WaitsForTheMoverInTenSecondSleeps) {
  // While moverBusy is set the run sleeps before asking the site anything. The hook clears the
  // flag on the third sleep, so 3 sleeps of 10000 ms give 30000 ms.
  CollectSite s;
  moverBusy = true;
  s.reply(27, {TitleFields{}});
  s.clock.onSleep([&](std::int64_t) {
    EXPECT_TRUE(autoCollectRunning.load());
    EXPECT_FALSE(queueLoading.load());
    EXPECT_EQ(s.site.requestCount(), 0u);
    if (s.clock.sleepCount() == 3) moverBusy = false;
  });
  EXPECT_EQ(s.collect().filesQueued, 1);
  EXPECT_EQ(s.clock.sleepCount(), 3);
  EXPECT_EQ(s.clock.sleptMs(), 30000);
}

TEST(AutoCollectRun, DatabaseUnavailableRunsNoTurn) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
  };
  const std::vector<Case> cases = {
      {"library on an unconfigured SQL Server", [] { writeSetting(keys::ACC或SQL, "SQL"); }},
      {"library file missing", [] { fs::remove(platform::runPath("film", "movie.dat")); }},
      {"queue keyed with another password", [] { writeProtectedSetting(keys::队列库密码, "wrong"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectSite s;
    s.reply(27, {TitleFields{}});
    c.breakIt();
    const CollectionReport r = s.collect();
    EXPECT_FALSE(r.databasesOpened);
    EXPECT_EQ(r.turns, 0);
    EXPECT_EQ(s.site.requestCount(), 0u);
    EXPECT_TRUE(s.sink.rows.empty());
    // Even without databases the run still writes its start and finish lines and clears both
    // flags.
    EXPECT_EQ(s.sink.log.size(), 2u);
    EXPECT_FALSE(autoCollectRunning.load());
    EXPECT_FALSE(queueLoading.load());
  }
}

TEST(AutoCollectRun, CategoryWhoseReplyBreaksOffIsPassedOver) {
  CollectSite s;
  // The cut reply at 35 stops partway through its body, and 38 answers 500. Neither turn queues
  // anything nor writes an info file, yet all 12 turns still run.
  const std::string whole = testing::gbkReply({titled([](auto& f) { f.category = "综艺片"; })}, "1");
  ScriptedReply cut = ScriptedReply::text(whole);
  cut.closeAfter = 120;  // head and part of the body
  s.replyRaw(35, cut);
  s.replyRaw(38, ScriptedReply::text("<html>error</html>", 500));
  s.reply(27, {TitleFields{}});
  const CollectionReport r = s.collect();
  EXPECT_EQ(r.turns, 12);
  EXPECT_EQ(r.filesQueued, 1);
  EXPECT_FALSE(s.hasInfoFile("综艺片", "夜航"));
  EXPECT_EQ(s.sink.log.back().find("队列加载完毕") != std::string::npos, true);
}

TEST(AutoCollectRun, CategoryWhoseReplyNeverEndsIsPassedOver) {
  CollectSite s;
  ScriptedReply flood = ScriptedReply::text(testing::gbkReply({titled([](auto& f) { f.category = "综艺片"; })}, "1"));
  // Without a content length and with an endless body, the client must stop at kHttpTextByteLimit.
  // The run reports that on stderr with the category's target.
  flood.contentLength = false;
  flood.endless = true;
  s.replyRaw(35, flood);
  s.reply(27, {TitleFields{}});
  ::testing::internal::CaptureStderr();
  const CollectionReport r = s.collect();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.turns, 12);
  EXPECT_EQ(r.filesQueued, 1);
  EXPECT_FALSE(s.hasInfoFile("综艺片", "夜航"));
  EXPECT_NE(log.find("tid=35"), std::string::npos) << log;
  EXPECT_NE(log.find(std::to_string(platform::kHttpTextByteLimit)), std::string::npos) << log;
}

TEST(AutoCollectRun, StopWhileAReplyIsAwaitedQueuesNothingOfIt) {
  struct Case {
    const char* name;
    bool exitToken;
  };
  // The stop arrives either through stopRequested or through the exit token, and both must end the
  // run the same way.
  for (const Case& c : {Case{"stopRequested", false}, Case{"program exit", true}}) {
    SCOPED_TRACE(c.name);
    CollectSite s;
    std::stop_source exit;
    s.reply(35, {titled([](auto& f) { f.category = "综艺片"; })});
    s.reply(36, {titled([](auto& f) { f.category = "连续剧"; })});
    s.reply(27, {TitleFields{}});
    s.onRequest(36, [&] {
      if (c.exitToken)
        exit.request_stop();
      else
        stopRequested = true;
    });
    // The hook fires while the run waits for 36, the fourth turn after 35, 38 and 37. The 连续剧
    // title in that reply is discarded, so only 综艺片 from 35 is in the table.
    const CollectionReport r = s.collect(exit.get_token());
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(requestedIds(s.site), (std::vector<int>{35, 38, 37, 36}));
    EXPECT_EQ(column(waitingTable(), 3), (std::vector<std::string>{"综艺片"}));
    EXPECT_FALSE(s.hasInfoFile("连续剧", "夜航"));
    // The turn that met the stop keeps its row.
    EXPECT_EQ(s.sink.removed, 3);
    ASSERT_FALSE(s.sink.priorities.empty());
    EXPECT_EQ(s.sink.priorities.front().category, "连续剧");
    EXPECT_NE(s.sink.log.back().find("队列加载完毕"), std::string::npos);
    EXPECT_FALSE(autoCollectRunning.load());
    EXPECT_FALSE(queueLoading.load());
  }
}

TEST(AutoCollectRun, StopWhileEntriesAreReadEndsTheTurn) {
  // The first 综艺片 title has two entries; the second title, 晨光, has the default single entry.
  CollectSite s;
  s.reply(35, {titled([](auto& f) {
                 f.category = "综艺片";
                 f.playList = entry("20110101", "a.rmvb", "V1") + "#" + entry("20110102", "b.rmvb", "V2");
               }),
               titled([](auto& f) {
                 f.id = "2";
                 f.title = "晨光";
                 f.category = "综艺片";
               })});
  s.reply(38, {TitleFields{}});
  // Rows are shown once their title is stored: the stop comes after the whole title.
  s.sink.onRow = [](const QueueCells&) { stopRequested = true; };
  const CollectionReport r = s.collect();
  EXPECT_TRUE(r.stopped);
  // Both entries of the first title are stored before the stop is seen, so 2 files are queued. 晨光
  // is never processed, and 38 is never asked for.
  EXPECT_EQ(r.filesQueued, 2);
  EXPECT_EQ(requestedIds(s.site), (std::vector<int>{35}));
  EXPECT_FALSE(s.hasInfoFile("综艺片", "晨光"));
  EXPECT_EQ(s.sink.removed, 1);  // the row of the stopped turn is deleted
}

TEST(AutoCollectRun, NamesNoFolderOrFileCanTakeAreSkippedWithALogLine) {
  // The ".." title and the entry labelled "20110101\\.." are each refused with one 已跳过 line. Only
  // label 20110102 reaches the table.
  CollectSite s;
  s.reply(35, {titled([](auto& f) {
                 f.title = "..";
                 f.category = "综艺片";
               }),
               titled([](auto& f) {
                 f.id = "2";
                 f.title = "晨光";
                 f.category = "综艺片";
                 f.playList = entry("20110101\\..", "a.rmvb", "V1") + "#" + entry("20110102", "b.rmvb", "V2");
               })});
  EXPECT_EQ(s.collect().filesQueued, 1);
  EXPECT_EQ(column(waitingTable(), 8), (std::vector<std::string>{"20110102"}));
  // Checks that no info file landed in D:\Movie itself.
  EXPECT_FALSE(fs::exists(s.run.drive('D') / "Movie" / "jyr.ini"));
  int refused = 0;
  for (const std::string& line : s.sink.log)
    if (line.find("已跳过") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 2);
}

// A size no file can have would be downloaded and then wait for ever as 大小不符.
TEST(AutoCollectRun, EntriesWhoseSizeIsNoFileSizeAreSkippedWithALogLine) {
  // A value too large for 64 bits, zero, a negative number and "12x" are all refused, and so is
  // the other title's oversized entry. That makes five lines, each naming title\file and the raw
  // size text. Only 晨光's fifth entry, label 005, is queued.
  CollectSite s;
  s.reply(35, {titled([](auto& f) {
                 f.title = "晨光";
                 f.category = "连续剧";
                 f.playList = entry("1", "a.rmvb", "V1", "99999999999999999999") + "#" +
                              entry("2", "b.rmvb", "V2", "0") + "#" + entry("3", "c.rmvb", "V3", "-7") + "#" +
                              entry("4", "d.rmvb", "V4", "12x") + "#" + entry("5", "e.rmvb", "V5");
               }),
               titled([](auto& f) {
                 f.id = "2";
                 f.title = "夜航";
                 f.playList = entry("1", "yh.rmvb", "V6", "99999999999999999999");
               })});
  EXPECT_EQ(s.collect().filesQueued, 1);
  EXPECT_EQ(column(waitingTable(), 8), (std::vector<std::string>{"005"}));
  std::vector<std::string> refused;
  for (const std::string& line : s.sink.log)
    if (line.find("文件大小不正确") != std::string::npos) refused.push_back(line);
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_NE(refused[0].find("晨光\\a.rmvb"), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("99999999999999999999"), std::string::npos) << refused[0];
  EXPECT_NE(refused[4].find("夜航\\yh.rmvb"), std::string::npos) << refused[4];
}

// --- Thread and window --------------------------------------------------------------

TEST(AutoCollectThread, ButtonFeedbackRunsTheCollectionIntoTheWidgets) {
  // post stands in for posting feedback to the window. It counts the calls and runs the feedback
  // with a sink bound to the widgets.
  app();
  CollectSite s;
  s.reply(27, {TitleFields{}, titled([](auto& f) {
                 f.id = "1002";
                 f.title = "晨光";
                 f.playList = entry("1", "cg.rmvb", "C1");
               })});
  QTreeWidget waiting, priorities;
  QPlainTextEdit log;
  setUpWaitingList(&waiting);
  priorities.setColumnCount(3);
  log.setPlainText("old text");

  int posted = 0;
  auto post = [&] {
    ++posted;
    onAutoCollectFeedback(widgetCollectionSink(&waiting, &priorities, &log));
  };
  // The first click starts a run and calls post once. A click while it runs returns false without
  // calling post.
  EXPECT_TRUE(onAutoQueueButtonClicked(post));
  EXPECT_FALSE(onAutoQueueButtonClicked(post));  // runs already
  // A second feedback while it runs starts nothing.
  onAutoCollectFeedback(widgetCollectionSink(&waiting, &priorities, &log));
  EXPECT_EQ(posted, 1);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Events are pumped so the widget updates posted by the worker thread are applied, for up to 20
  // seconds.
  while (autoCollectRunning.load() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(autoCollectRunning.load());
  // The thread is joined, then events are pumped once more so the last queued updates reach the
  // widgets.
  autoCollectThread.join();
  QCoreApplication::processEvents();

  ASSERT_EQ(waiting.topLevelItemCount(), 2);
  const auto table = waitingTable();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rowCells(waiting.topLevelItem(i)), table[i]);
    EXPECT_FALSE(waiting.topLevelItem(i)->icon(0).isNull());
  }
  EXPECT_EQ(priorities.topLevelItemCount(), 0);
  // "old text" is gone because the run clears the log first, leaving only the start and finish
  // lines.
  const QStringList lines = log.toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(" 正在加载队列...")));
  EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8(" 队列加载完毕")));
}

TEST(AutoCollectThread, HiddenButtonOfTheMainWindowFillsItsWaitingList) {
  app();
  CollectSite s;
  s.reply(27, {TitleFields{}});
  MainWindow w;
  w.按钮1自动加队列->click();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  while ((s.site.requestCount() < 12 || autoCollectRunning.load()) && std::chrono::steady_clock::now() < deadline);
  stopAutoCollectThread();
  QCoreApplication::processEvents();
  ASSERT_EQ(w.超级列表框等待下载->topLevelItemCount(), 1);
  EXPECT_EQ(rowCells(w.超级列表框等待下载->topLevelItem(0)), waitingTable().at(0));
  EXPECT_EQ(w.超级列表框优先级->topLevelItemCount(), 0);
  EXPECT_TRUE(w.编辑框日志->toPlainText().contains(QString::fromUtf8("队列加载完毕")));

  // The priority list was emptied by the run; reading it again refills the 12 default rows, led by
  // 综艺片.
  w.按钮读取优先级->click();
  EXPECT_EQ(w.超级列表框优先级->topLevelItemCount(), 12);
  EXPECT_EQ(w.超级列表框优先级->topLevelItem(0)->text(0), QString::fromUtf8("综艺片"));
}

TEST(AutoCollectThread, ExitEndsARunningCollection) {
  app();
  CollectSite s;
  // Every category answers after 200 ms, so a stop right after the first request lands while that
  // turn is still in progress.
  for (const PriorityRow& row : readPriorities()) {
    ScriptedReply slow = ScriptedReply::text(testing::gbkReply({titled([&](auto& f) {
                                                                 f.category = row.category;
                                                               })},
                                                               "1"));
    slow.delay = 200ms;
    s.replyRaw(static_cast<int>(platform::toInt(row.id)), slow);
  }
  auto sink = std::make_shared<RecordingSink>();
  onAutoCollectFeedback(sink);
  ASSERT_TRUE(s.site.waitForRequests(1));
  stopAutoCollectThread();
  // After stopAutoCollectThread the thread has been joined: it is no longer joinable and the
  // running flag is down. At most 2 requests and 1 row got through.
  EXPECT_FALSE(autoCollectThread.joinable());
  EXPECT_FALSE(autoCollectRunning.load());
  EXPECT_LE(s.site.requestCount(), 2u);
  EXPECT_LE(waitingTable().size(), 1u);
  EXPECT_NE(sink->log.back().find("队列加载完毕"), std::string::npos);
}

TEST(AutoCollectThread, ExitDoesNotWaitForASiteThatNeverAnswers) {
  app();
  CollectSite s;
  ScriptedReply mute;
  mute.noAnswer = true;
  s.replyRaw(35, mute);  // the first turn
  // With a 60 s timeout the stop must not wait for the request to time out; returning in under 20
  // s shows the stop cuts the wait short.
  setCollectionRequestTimeout(60s);
  auto sink = std::make_shared<RecordingSink>();
  onAutoCollectFeedback(sink);
  ASSERT_TRUE(s.site.waitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  stopAutoCollectThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // The timeout is set back to 30 s so later tests are not affected by the 60 s value.
  setCollectionRequestTimeout(30s);
  EXPECT_EQ(s.site.requestCount(), 1u);
  EXPECT_TRUE(waitingTable().empty());
  EXPECT_NE(sink->log.back().find("队列加载完毕"), std::string::npos);
}

}  // namespace
}  // namespace catalogue

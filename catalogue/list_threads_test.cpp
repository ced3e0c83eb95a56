/*
 * Drives the network list threads against a local scripted HTTP server and checks what reaches the
 * tree widget, the status bar and the shared page counters. Before each test the fixture does four
 * things: it points the site settings at the server, attaches a fresh list, status bar and keyword
 * box as the threads' target, and resets the shared page state. TearDown joins any thread still
 * running. Each test scripts replies per path, starts a category, region or search thread, then
 * calls finish(), which waits for the threads to end and delivers what they posted to the GUI
 * thread. The last test compares the main window's list with one built by setUpNetworkList.
 */
#include "catalogue/list_threads.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "catalogue/test_replies.h"
#include "shell/main_window.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "config/settings.h"
#include "platform/testing/qt_app.h"

namespace catalogue {
namespace {

using namespace std::chrono_literals;
using platform::testing::HttpTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;
using testing::TitleFields;

using platform::testing::app;

// Reads the text of every network list column of one row, so a whole row can be compared with a
// single expected vector.
std::vector<std::string> cells(const QTreeWidgetItem* item) {
  std::vector<std::string> v;
  for (int c = 0; c < kNetworkListColumnCount; ++c) v.push_back(item->text(c).toStdString());
  return v;
}

class ListThreads : public ::testing::Test {
 protected:
  // Calls app() once for the whole suite, before any test builds widgets.
  static void SetUpTestSuite() { app(); }
  void SetUp() override {
    // The site address is the test server's base URL, so the category, region and search paths
    // below all reach the scripted server.
    writeSetting(keys::资源站地址, server.url(""));
    writeSetting(keys::分类列表路径, "/list.asp?lb=");
    writeSetting(keys::地区列表路径, "/area.asp?dq=");
    writeSetting(keys::搜索路径, "/so.asp?key=");
    list = std::make_unique<QTreeWidget>();
    setUpNetworkList(list.get());
    setNetworkListTarget(list.get(), &status, &keyword);
    // Twenty seconds matches the wait in finish(); tests that expect an unanswered request set a
    // shorter or longer timeout themselves.
    setListRequestTimeout(20s);
    // The page state is shared with the threads and outlives a test, so each test starts from page
    // 1, no known page count and list code 0.
    searchMode = false;
    currentPage = 1;
    totalPages = 0;
    listCode = 0;
  }
  // Joins any thread a test left running, so none outlives the fixture's widgets.
  void TearDown() override { joinListThreads(); }

  // Waits until every list thread has ended, then delivers what they handed over.
  void finish() {
    // Gives up after twenty seconds; the assertion below then reports threads still running
    // instead of hanging the suite.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (runningListThreads() > 0 && std::chrono::steady_clock::now() < end) {
      // Events are processed while waiting, so what the threads post to the GUI thread meanwhile
      // is handled in turn.
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(runningListThreads(), 0u);
    // Results posted just before the last thread ended may still be queued; sending and then
    // processing them delivers them before the test reads the widgets.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  void addRow(const char* id) {
    auto* item = new QTreeWidgetItem(list.get());
    item->setText(0, id);
  }
  std::string statusText() const { return status.currentMessage().toStdString(); }

  // Each test gets its own temporary run directory with drive D and no databases.
  TempRunDirectory run{{.drives = "D", .databases = false}};
  HttpTestServer server;
  std::unique_ptr<QTreeWidget> list;
  QStatusBar status;
  QLineEdit keyword;
};

TEST_F(ListThreads, CategoryPageFillsTheListAndTheStatusBar) {
  TitleFields a;
  a.synopsis = "第一行\n第二行";
  a.region = "美国";
  TitleFields emptyId;
  emptyId.id = "";
  emptyId.category = "剧情片";
  TitleFields mtv;
  mtv.id = "7";
  mtv.title = "歌/Song";
  mtv.category = "MTV";
  // A copy of a's fields with the last one dropped has twelve fields; together with the empty-id
  // record it shows that only thirteen-field records with an id become rows, so two of the four
  // records are shown.
  std::vector<std::string> twelve = a.fields();
  twelve.pop_back();
  std::vector<std::vector<std::string>> records = {a.fields(), twelve, mtv.fields(), emptyId.fields()};
  // The total of 85 comes with the records; at 40 a page it rounds up to 3 pages.
  server.on("/list.asp", ScriptedReply::text(testing::gbkReply(records, "85")));
  currentPage = 2;
  startListThread(27);
  finish();

  ASSERT_EQ(server.requestCount(), 1u);
  // The request carries the list code after lb=, a 32-digit hex id and the current page.
  EXPECT_TRUE(std::regex_match(server.requests()[0].target, std::regex("/list\\.asp\\?lb=27&id=[0-9a-f]{32}&page=2")))
      << server.requests()[0].target;
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Line breaks in the synopsis are removed and the region 美国 is shown as 欧美; the other fields
  // arrive in column order.
  EXPECT_EQ(cells(list->topLevelItem(0)),
            (std::vector<std::string>{"1001", "夜航", "动作片", "完结", "张三", "李四", "2011", "欧美", "高清",
                                      "第一行第二行", "/pic/1001.jpg", "2011-9-18 13:05:07",
                                      "1$qvod://655360|H1|yh01.rmvb$qvod"}));
  EXPECT_EQ(cells(list->topLevelItem(1))[1], "歌/Song");  // shown as received
  EXPECT_EQ(cells(list->topLevelItem(1))[2], "音乐MV");
  EXPECT_EQ(cells(list->topLevelItem(1))[7], "港台");
  // The label is the category of the last record with thirteen fields, shown or not.
  EXPECT_EQ(statusText(), "[剧情片]共有85部，每页显示40部，共分3页，当前第2页");
  // The page count is stored in the shared counter as well as shown in the status text.
  EXPECT_EQ(totalPages.load(), 3);
}

TEST_F(ListThreads, ReplyWithoutRecordsClearsTheList) {
  addRow("old");
  // A body with no records before the separators still carries the total, so the old row is
  // cleared, the category label is empty and 85 still gives 3 pages.
  server.on("/list.asp", ScriptedReply::text("$$$$###85"));
  startCategoryPageThread(30);
  finish();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(statusText(), "[]共有85部，每页显示40部，共分3页，当前第1页");
  EXPECT_EQ(totalPages.load(), 3);
}

TEST_F(ListThreads, TotalThatIsNoNumberGivesNoPages) {
  // A nonzero count beforehand shows that a total which is no number resets the pages to 0 rather
  // than leaving them.
  totalPages = 9;
  server.on("/list.asp", ScriptedReply::text(testing::gbkReply({TitleFields{}}, "很多")));
  startCategoryPageThread(27);
  finish();
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(statusText(), "[动作片]共有很多部，每页显示40部，共分0页，当前第1页");
  EXPECT_EQ(totalPages.load(), 0);
}

TEST_F(ListThreads, FailedRepliesLeaveListAndPagesAsTheyWere) {
  // Each case pairs a list kind with a failed reply and the status text that must remain; in every
  // case the row and the page count must stay as they were.
  enum class Reply { EmptyBody, NotFoundPage, NoAnswer };
  struct Case {
    ListKind kind;
    Reply reply;
    std::string_view status;
  } cases[] = {
      {ListKind::Category, Reply::EmptyBody, kEndOfQueryText},
      {ListKind::Category, Reply::NotFoundPage, kEndOfQueryText},
      {ListKind::Category, Reply::NoAnswer, kEndOfQueryText},
      {ListKind::Region, Reply::EmptyBody, kEndOfQueryText},
      {ListKind::Region, Reply::NotFoundPage, kFetchingText},  // nothing changes
      {ListKind::Region, Reply::NoAnswer, kEndOfQueryText},
      {ListKind::Search, Reply::EmptyBody, kEndOfQueryText},
      {ListKind::Search, Reply::NotFoundPage, kNothingFoundText},
      {ListKind::Search, Reply::NoAnswer, kEndOfQueryText},
  };
  // A short timeout lets the unanswered cases end quickly.
  setListRequestTimeout(400ms);
  keyword.setText("夜航");
  for (const auto& c : cases) {
    ScriptedReply reply;
    if (c.reply == Reply::EmptyBody) reply = ScriptedReply::text("");
    if (c.reply == Reply::NotFoundPage)
      reply = ScriptedReply::text("<html><head><title>404 Not Found</title></head></html>", 404);
    if (c.reply == Reply::NoAnswer) reply.noAnswer = true;
    // The same reply is served on all three paths, so whichever kind of list the case starts meets
    // it.
    for (const char* path : {"/list.asp", "/area.asp", "/so.asp"}) server.on(path, reply);
    // Every case starts from one kept row, five pages, list code 101 and a marker status text, so
    // any change the failed reply makes would show.
    list->clear();
    addRow("kept");
    totalPages = 5;
    status.showMessage("before");
    listCode = 101;
    if (c.kind == ListKind::Category) startCategoryPageThread(27);
    if (c.kind == ListKind::Region) startRegionPageThread(101);
    if (c.kind == ListKind::Search) startNetworkSearchThread(0);
    finish();
    // Labels a failing expectation with the case's kind and reply as numbers.
    const std::string what = std::to_string(static_cast<int>(c.kind)) + "/" + std::to_string(static_cast<int>(c.reply));
    EXPECT_EQ(statusText(), c.status) << what;
    ASSERT_EQ(list->topLevelItemCount(), 1) << what;
    EXPECT_EQ(list->topLevelItem(0)->text(0), "kept") << what;
    EXPECT_EQ(totalPages.load(), 5) << what;
  }
}

TEST_F(ListThreads, RegionStatusFollowsTheListCode) {
  // Two records and a total of 41 give 2 pages in every case.
  server.on("/area.asp", ScriptedReply::text(testing::gbkReply({TitleFields{}, TitleFields{}}, "41")));
  const std::pair<int, const char*> cases[] = {
      {100, "[大陆地区]共有"}, {101, "[香港地区]共有"}, {102, "[台湾地区]共有"}, {103, "[日本地区]共有"},
      {104, "[韩国地区]共有"}, {105, "[欧美地区]共有"}, {106, "[其他地区]共有"},
  };
  // For each region code 100 to 106 the status label names that region and the request goes to the
  // region path with the code after dq=.
  for (const auto& [code, prefix] : cases) {
    listCode = code;
    startRegionPageThread(code);
    finish();
    EXPECT_EQ(statusText(), std::string(prefix) + "41部，每页显示40部，共分2页，当前第1页");
    EXPECT_EQ(server.requests().back().path, "/area.asp");
    // "/area.asp?dq=" has 13 characters, so the first 16 end with the three-digit code.
    EXPECT_EQ(server.requests().back().target.substr(0, 16), "/area.asp?dq=" + std::to_string(code));
  }
  // Any other list code: rows and pages change, the status bar keeps its text.
  listCode = 27;
  // Pages are reset to 0 so that the 2 checked below can only come from this reply.
  totalPages = 0;
  startRegionPageThread(100);
  finish();
  EXPECT_EQ(statusText(), kFetchingText);
  EXPECT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(totalPages.load(), 2);
}

TEST_F(ListThreads, SearchSendsTheKeywordAsTypedAndShowsTheResults) {
  server.on("/so.asp", ScriptedReply::text(testing::gbkReply({TitleFields{}}, "1")));
  keyword.setText("a b#c&d中文");
  currentPage = 2;
  startNetworkSearchThread(2);
  finish();
  ASSERT_EQ(server.requestCount(), 1u);
  // Space and # are percent-escaped, & is left as typed, and the non-ASCII characters go out as
  // raw bytes; the search code follows as flcx and then the page.
  EXPECT_EQ(server.requests()[0].target, "/so.asp?key=a%20b%23c&d\xD6\xD0\xCE\xC4&flcx=2&page=2");
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(statusText(), "[搜索的影片]共有1部，每页显示40部，共分1页，当前第2页");
}

TEST_F(ListThreads, LatestRequestWinsWhicheverReplyComesFirst) {
  // page 1 answers late, page 2 at once
  server.setHandler([](const RecordedRequest& r) {
    TitleFields t;
    const bool first = r.target.find("page=1") != std::string::npos;
    t.id = first ? "slow" : "fast";
    // The totals differ as well: 120 gives 3 pages for the page-1 reply, 3 gives 1 page for page
    // 2, so the page count tells which reply was shown.
    ScriptedReply reply = ScriptedReply::text(testing::gbkReply({t, t, t}, first ? "120" : "3"));
    if (first) reply.delay = 800ms;
    return reply;
  });
  // One round sends the slow request first, the other the fast one first, so the latest request
  // must win whether its reply arrives first or last.
  for (bool slowFirst : {true, false}) {
    currentPage = slowFirst ? 1 : 2;
    startCategoryPageThread(27);
    // Waits until the first request of the round has reached the server, counting the two from the
    // earlier round (hence 3), so the two requests are made in a known order.
    ASSERT_TRUE(server.waitForRequests(slowFirst ? 1 : 3));
    currentPage = slowFirst ? 2 : 1;
    startCategoryPageThread(27);
    finish();
    const std::string latest = slowFirst ? "fast" : "slow";
    ASSERT_EQ(list->topLevelItemCount(), 3) << slowFirst;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), latest) << slowFirst;
    EXPECT_EQ(totalPages.load(), slowFirst ? 1 : 3) << slowFirst;
    // The status text must name the page of the latest request.
    EXPECT_EQ(statusText().find(slowFirst ? "当前第2页" : "当前第1页") != std::string::npos, true) << statusText();
  }
}

TEST_F(ListThreads, ResultForADestroyedListIsDropped) {
  ScriptedReply late = ScriptedReply::text(testing::gbkReply({TitleFields{}}, "1"));
  late.delay = 200ms;
  server.on("/list.asp", late);
  startCategoryPageThread(27);
  // The list widget is destroyed while the delayed reply is pending; the status bar still exists
  // and gets its text.
  list.reset();
  finish();
  EXPECT_EQ(statusText(), "[动作片]共有1部，每页显示40部，共分1页，当前第1页");
}

TEST_F(ListThreads, ExitJoinsARequestThatGetsNoAnswer) {
  ScriptedReply mute;
  mute.noAnswer = true;
  server.on("/list.asp", mute);
  // A sixty-second timeout, far above the ten-second bound checked below.
  setListRequestTimeout(60s);
  status.showMessage("before");
  startCategoryPageThread(27);
  // Waits until the request has reached the server, so the join has to break off a wait already
  // under way.
  ASSERT_TRUE(server.waitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  joinListThreads();
  // The stop ends the wait on the site; exit does not sit out the request timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(runningListThreads(), 0u);
  QCoreApplication::sendPostedEvents();
  // Handed over nothing after the stop but the first status text.
  EXPECT_EQ(statusText(), kFetchingText);
}

// The main window's network list is set up from the one column definition.
TEST(NetworkList, MainWindowListHasTheDefinedColumns) {
  app();
  TempRunDirectory run{{.drives = "D"}};
  MainWindow main;
  // The list that the main window shows, compared with one freshly set up by setUpNetworkList.
  QTreeWidget* shown = main.超级列表框影片;
  QTreeWidget fresh;
  setUpNetworkList(&fresh);
  const auto& columns = networkListColumns();
  ASSERT_EQ(shown->columnCount(), kNetworkListColumnCount);
  for (int c = 0; c < kNetworkListColumnCount; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(shown->headerItem()->text(c), QString::fromUtf8(columns[c].heading));
    EXPECT_EQ(fresh.headerItem()->text(c), QString::fromUtf8(columns[c].heading));
    // A hidden column's section reports size 0, so only visible columns must show the defined
    // width.
    EXPECT_EQ(shown->header()->sectionSize(c), shown->isColumnHidden(c) ? 0 : columns[c].width);
    EXPECT_EQ(fresh.columnWidth(c), columns[c].width);
  }
  // Beyond headings and widths, the view options that setUpNetworkList sets must match too.
  EXPECT_EQ(shown->rootIsDecorated(), fresh.rootIsDecorated());
  EXPECT_EQ(shown->uniformRowHeights(), fresh.uniformRowHeights());
  EXPECT_EQ(shown->allColumnsShowFocus(), fresh.allColumnsShowFocus());
  EXPECT_EQ(shown->header()->minimumSectionSize(), fresh.header()->minimumSectionSize());
}

}  // namespace
}  // namespace catalogue

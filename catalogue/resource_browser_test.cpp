/*
 * Drives the browse handlers of a real MainWindow against a loopback HTTP test server and checks
 * both the shared browsing state and the exact request targets. SetUp points the site settings at
 * the server and resets the shared globals. It also installs a handler that answers every request
 * with one title named after the page asked for, so the list contents show which reply was
 * applied. finish() waits for the list threads and then delivers what they posted, so any
 * assertion on the list or status bar must come after it.
 */
#include "catalogue/resource_browser.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "catalogue/list_threads.h"
#include "catalogue/test_replies.h"
#include "config/list_view.h"
#include "platform/core/text.h"
#include "platform/testing/http_test_server.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "config/settings.h"

namespace catalogue {
namespace {

using namespace std::chrono_literals;
using platform::testing::HttpTestServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedReply;
using platform::testing::TempRunDirectory;
using testing::TitleFields;

QString q(const char* s) { return QString::fromUtf8(s); }

// The page number a request asked for ("&page=N" at its end).
std::string pageOf(const RecordedRequest& r) {
  // rfind searches from the end, where both address forms put the page; "?" marks a target without
  // one.
  const auto at = r.target.rfind("&page=");
  return at == std::string::npos ? "?" : r.target.substr(at + 6);
}

class ResourceBrowsing : public ::testing::Test {
 protected:
  // Creates the Qt application once for the whole suite, before any widget is made.
  static void SetUpTestSuite() { platform::testing::app(); }
  void SetUp() override {
    writeSetting(keys::资源站地址, server.url(""));
    writeSetting(keys::分类列表路径, "/list.asp?lb=");
    writeSetting(keys::地区列表路径, "/area.asp?dq=");
    writeSetting(keys::搜索路径, "/so.asp?key=");
    // These globals outlive each test, so every test starts with no search, page 0, no pages and
    // no list.
    searchMode = false;
    currentPage = 0;
    totalPages = 0;
    listCode = 0;
    // Every list answers with one title named after the page it was asked for.
    server.setHandler([](const RecordedRequest& r) {
      TitleFields t;
      t.title = "第" + pageOf(r) + "页";
      // "85" is the total: 85 titles at 40 per page give the 3 pages the status texts expect.
      return ScriptedReply::text(testing::gbkReply({t}, "85"));
    });
    window = std::make_unique<MainWindow>();
  }
  void TearDown() override {
    // The threads are joined before the window is destroyed, so none is still running when it
    // goes.
    joinListThreads();
    window.reset();
  }

  // Waits for every list thread, then delivers what they handed over.
  void finish() {
    // The 20-second cap keeps a hung thread from blocking forever; the ASSERT below then fails the
    // test.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (runningListThreads() > 0 && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(runningListThreads(), 0u);
    // Results handed over as posted events reach the widgets only here, after every thread has
    // finished.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  // The index counts items across the whole tree, the same way networkTreeAction counts them.
  void selectTreeItem(int index) { window->树型框1->setCurrentItem(treeItemAt(window->树型框1, index)); }
  std::string status() const { return window->状态条1->currentMessage().toStdString(); }
  std::string firstTitle() const {
    // Column 1 holds the title.
    auto* item = window->超级列表框影片->topLevelItem(0);
    return item ? item->text(1).toStdString() : std::string();
  }
  std::vector<std::string> pagesAsked() const {
    std::vector<std::string> pages;
    for (const auto& r : server.requests()) pages.push_back(pageOf(r));
    return pages;
  }

  // A temporary run directory with drive D and no databases, where the settings written in SetUp
  // are kept.
  TempRunDirectory run{{.drives = "D", .databases = false}};
  HttpTestServer server;
  std::unique_ptr<MainWindow> window;
};

TEST_F(ResourceBrowsing, TreeListItemsAskForPageOneOfTheirList) {
  struct Case {
    int index;
    const char* target;  // before "&id=" (region and category lists alike)
    int code;
    const char* status;
  } cases[] = {
      {5, "/list.asp?lb=27", 27, "[动作片]共有85部，每页显示40部，共分3页，当前第1页"},
      {6, "/list.asp?lb=35", 35, nullptr},
      {12, "/list.asp?lb=31", 31, nullptr},
      {16, "/list.asp?lb=38", 38, nullptr},
      {18, "/area.asp?dq=100", 100, "[大陆地区]共有85部，每页显示40部，共分3页，当前第1页"},
      {19, "/area.asp?dq=101", 101, "[香港地区]共有85部，每页显示40部，共分3页，当前第1页"},
      {24, "/area.asp?dq=106", 106, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    server.clearRequests();
    // Search mode and page 7 are set first, so the test can show that a list item resets both.
    searchMode = true;
    currentPage = 7;
    // Tab 4 is shown first, so the switch to tab 0 can be observed.
    window->高级选择夹1->setCurrentIndex(4);
    selectTreeItem(c.index);
    EXPECT_FALSE(searchMode.load());
    EXPECT_EQ(currentPage.load(), 1);
    EXPECT_EQ(listCode.load(), c.code);
    EXPECT_EQ(window->高级选择夹1->currentIndex(), 0);
    finish();
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string target = server.requests()[0].target;
    ASSERT_TRUE(target.starts_with(c.target)) << target;
    // The digest changes with the clock, so it is matched as 32 lowercase hex digits rather than
    // by value.
    EXPECT_TRUE(std::regex_match(target.substr(std::string_view(c.target).size()),
                                 std::regex("&id=[0-9a-f]{32}&page=1")))
        << target;
    EXPECT_EQ(firstTitle(), "第1页");
    if (c.status) {
      EXPECT_EQ(status(), c.status);
    }
    // Set from the reply's total of 85: 85 / 40 rounded up gives 3.
    EXPECT_EQ(totalPages.load(), 3);
  }
}

TEST_F(ResourceBrowsing, DownloadStateItemsOnlySwitchTheTabAndHeadersDoNothing) {
  selectTreeItem(5);
  finish();
  ASSERT_EQ(firstTitle(), "第1页");
  server.clearRequests();
  struct Case {
    int index;
    int tab;  // shown afterwards; the tab shown before is 4
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 4}, {4, 4}, {17, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    window->高级选择夹1->setCurrentIndex(4);
    searchMode = true;
    currentPage = 5;
    selectTreeItem(c.index);
    finish();
    EXPECT_FALSE(searchMode.load());
    EXPECT_EQ(window->高级选择夹1->currentIndex(), c.tab);
    // Neither the page nor the remembered list 27 changes, and no request is made.
    EXPECT_EQ(currentPage.load(), 5);
    EXPECT_EQ(listCode.load(), 27);
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(firstTitle(), "第1页");  // the network list keeps its contents
}

TEST_F(ResourceBrowsing, SearchShowsItsStatusAndAsksWithTheChosenField) {
  struct Case {
    int field;
    const char* status;
  } cases[] = {
      {0, "正在努力查询影片关键字为ab的影片"},
      {1, "正在努力查询主演关键字为ab的影片"},
      {2, "正在努力查询导演关键字为ab的影片"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    server.clearRequests();
    currentPage = 9;
    window->编辑框查询->setText("ab");
    window->组合框查询->setCurrentIndex(c.field);
    window->按钮查询->click();
    EXPECT_TRUE(searchMode.load());
    EXPECT_EQ(currentPage.load(), 1);
    EXPECT_EQ(status(), c.status);
    finish();
    ASSERT_EQ(server.requestCount(), 1u);
    // flcx carries the combo index 0..2 unchanged.
    EXPECT_EQ(server.requests()[0].target, "/so.asp?key=ab&flcx=" + std::to_string(c.field) + "&page=1");
    // Once the reply arrives, the searching message is replaced by the page summary.
    EXPECT_EQ(status(), "[搜索的影片]共有85部，每页显示40部，共分3页，当前第1页");
  }
}

TEST_F(ResourceBrowsing, EnterInTheSearchBoxSearchesOtherKeysDoNot) {
  window->编辑框查询->setText(q("夜航"));
  // 65 is not the Enter code 13, so no search starts.
  window->onNetworkSearchBoxKeyPressed(65);
  finish();
  EXPECT_EQ(server.requestCount(), 0u);
  window->onNetworkSearchBoxKeyPressed(13);
  finish();
  ASSERT_EQ(server.requestCount(), 1u);
  // The keyword goes out as its GBK bytes.
  EXPECT_EQ(server.requests()[0].target, "/so.asp?key=" + platform::utf8ToGbk("夜航") + "&flcx=0&page=1");
}

TEST_F(ResourceBrowsing, SearchWithoutKeywordOrFieldAsksNothingButEntersSearchMode) {
  window->编辑框查询->setText("");
  currentPage = 4;
  window->按钮查询->click();
  finish();
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(searchMode.load());
  EXPECT_EQ(currentPage.load(), 1);
  // The early return also skips the status message.
  EXPECT_EQ(status(), "");

  // The next page then searches with the empty keyword.
  window->按钮下一页->click();
  finish();
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/so.asp?key=&flcx=0&page=2");

  // No field selected: neither the search nor the paging asks.
  server.clearRequests();
  window->编辑框查询->setText("ab");
  // -1 clears the combo selection, which both the search and the search paging check first.
  window->组合框查询->setCurrentIndex(-1);
  window->按钮查询->click();
  window->按钮下一页->click();
  finish();
  EXPECT_EQ(server.requestCount(), 0u);
  // The page stays at the 1 set by the search click, because the paging returned before changing
  // it.
  EXPECT_EQ(currentPage.load(), 1);
}

TEST_F(ResourceBrowsing, PagingButtonsAskForTheirPages) {
  selectTreeItem(5);  // page 1 of 动作片: 85 titles, 3 pages
  finish();
  server.clearRequests();
  struct Step {
    // A pointer to member picks each step's button on the current window.
    QPushButton* MainWindow::*button;
    const char* jump;  // text of 编辑框跳到 for 跳转
    const char* page;
  } steps[] = {
      {&MainWindow::按钮下一页, nullptr, "2"}, {&MainWindow::按钮下一页, nullptr, "3"},
      {&MainWindow::按钮下一页, nullptr, "4"},  // no upper bound
      {&MainWindow::按钮上一页, nullptr, "3"}, {&MainWindow::按钮首页, nullptr, "1"},
      {&MainWindow::按钮上一页, nullptr, "1"},  // never below 1
      {&MainWindow::按钮尾页, nullptr, "3"},   {&MainWindow::按钮跳到, "1 2", "12"},
      {&MainWindow::按钮跳到, "abc", "0"},     {&MainWindow::按钮上一页, nullptr, "1"},
      {&MainWindow::按钮跳到, "-3", "-3"},     {&MainWindow::按钮下一页, nullptr, "-2"},
      {&MainWindow::按钮跳到, "\xE3\x80\x80" "5", "5"},  // an ideographic blank too
  };
  std::vector<std::string> expected;
  // Each step waits for its reply, so the requests arrive in step order. For example, "1 2" loses
  // its blank and gives 12. "abc" gives 0, and Previous from 0 floors at 1. Jumping to -3 and then
  // pressing Next gives -2.
  for (const Step& s : steps) {
    if (s.jump) window->编辑框跳到->setText(q(s.jump));
    (window.get()->*s.button)->click();
    finish();
    expected.push_back(s.page);
  }
  EXPECT_EQ(pagesAsked(), expected);
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/list.asp");
  // The last step jumped to 5, so the list shows the page-5 reply.
  EXPECT_EQ(firstTitle(), "第5页");
  EXPECT_EQ(status(), "[动作片]共有85部，每页显示40部，共分3页，当前第5页");
}

TEST_F(ResourceBrowsing, EnterInTheJumpBoxJumps) {
  selectTreeItem(20);
  finish();
  server.clearRequests();
  window->编辑框跳到->setText("7");
  // 32 is not the Enter code, so nothing is asked.
  window->onJumpBoxKeyPressed(32);
  finish();
  EXPECT_EQ(server.requestCount(), 0u);
  window->onJumpBoxKeyPressed(13);
  finish();
  ASSERT_EQ(server.requestCount(), 1u);
  // Item 20 is a region list, and paging keeps using the region path.
  EXPECT_EQ(server.requests()[0].path, "/area.asp");
  EXPECT_EQ(pageOf(server.requests()[0]), "7");
}

TEST_F(ResourceBrowsing, PagingWithoutAListDoesNothingAndLastPageBeforeRecordsIsZero) {
  currentPage = 3;
  // With no list chosen and search mode off, every button returns before touching currentPage.
  for (QPushButton* b : {window->按钮首页, window->按钮上一页, window->按钮下一页, window->按钮尾页, window->按钮跳到})
    b->click();
  finish();
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(currentPage.load(), 3);

  // A list chosen but no reply with records yet: 尾页 asks for page 0.
  server.setHandler([](const RecordedRequest&) { return ScriptedReply::text(""); });
  selectTreeItem(7);
  finish();
  window->按钮尾页->click();
  finish();
  EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "0"}));
}

TEST_F(ResourceBrowsing, SearchPagingSendsWhatTheBoxHoldsNow) {
  // Item 19 chooses region list 101 first, and listCode keeps it through the search.
  selectTreeItem(19);
  finish();
  window->编辑框查询->setText("old");
  window->组合框查询->setCurrentIndex(2);
  window->按钮查询->click();
  finish();
  window->编辑框查询->setText("new");
  window->按钮下一页->click();
  finish();
  // The three requests are the region list, the search for "old", and the next page searched with
  // "new".
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(server.requests()[1].target, "/so.asp?key=old&flcx=2&page=1");
  EXPECT_EQ(server.requests()[2].target, "/so.asp?key=new&flcx=2&page=2");

  // A tree header ends search mode: the paging buttons then follow the list last
  // chosen, from the page reached.
  selectTreeItem(17);
  window->按钮下一页->click();
  finish();
  ASSERT_EQ(server.requestCount(), 4u);
  // Page 3 because the search paging had moved currentPage to 2, and Next on the list adds 1.
  EXPECT_TRUE(std::regex_match(server.requests()[3].target, std::regex("/area\\.asp\\?dq=101&id=[0-9a-f]{32}&page=3")))
      << server.requests()[3].target;
}

TEST_F(ResourceBrowsing, AnOlderReplyArrivingLastIsNotShown) {
  // Page 1 answers late, page 2 at once.
  server.setHandler([](const RecordedRequest& r) {
    TitleFields t;
    t.title = "第" + pageOf(r) + "页";
    // Page 1 claims 40 titles (one page) and page 2 claims 85 (three pages), so totalPages shows
    // which reply was applied last.
    ScriptedReply reply = ScriptedReply::text(testing::gbkReply({t}, pageOf(r) == "1" ? "40" : "85"));
    if (pageOf(r) == "1") reply.delay = 800ms;
    return reply;
  });
  selectTreeItem(5);
  // Waits until page 1 is in flight before asking for page 2, so the older reply arrives last.
  ASSERT_TRUE(server.waitForRequests(1));
  window->按钮下一页->click();
  finish();
  ASSERT_EQ(server.requestCount(), 2u);
  // Still one row: the late page-1 reply neither added nor replaced rows.
  EXPECT_EQ(window->超级列表框影片->topLevelItemCount(), 1);
  EXPECT_EQ(firstTitle(), "第2页");
  EXPECT_EQ(status(), "[动作片]共有85部，每页显示40部，共分3页，当前第2页");
  EXPECT_EQ(totalPages.load(), 3);
}

TEST_F(ResourceBrowsing, SearchNowTakesTheTitleOfTheFirstSelectedFailedSearch) {
  QTreeWidget* users = window->超级列表框用户管理;
  // Multi selection lets two rows be selected at once.
  users->setSelectionMode(QAbstractItemView::MultiSelection);
  for (const char* title : {"one", "two", "three"}) {
    auto* item = new QTreeWidgetItem(users);
    item->setText(0, "1");
    item->setText(1, title);
  }
  window->高级选择夹1->setCurrentIndex(5);
  // No row is selected, so the handler returns before searching or switching tabs.
  window->onSearchNowMenuSelected();  // nothing selected
  finish();
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(window->高级选择夹1->currentIndex(), 5);

  // Row 2 is selected before row 1, yet "two", the first selected row in list order, is the one
  // searched.
  users->topLevelItem(2)->setSelected(true);
  users->topLevelItem(1)->setSelected(true);
  window->组合框查询->setCurrentIndex(1);
  window->onSearchNowMenuSelected();
  finish();
  EXPECT_EQ(window->编辑框查询->text(), "two");
  EXPECT_EQ(window->高级选择夹1->currentIndex(), 0);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/so.asp?key=two&flcx=1&page=1");
}

}  // namespace
}  // namespace catalogue

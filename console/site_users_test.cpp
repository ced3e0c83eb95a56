/*
 * Drives the site-account code through a real MainWindow, over a library database seeded with six
 * movuser rows, a fixed clock and scripted message boxes. Each test picks a tree item with choose
 * and list rows with select, then calls the window's menu handlers or the console functions. It
 * checks the list's cells, the rows read back through readUser and userCount, and the boxes that
 * ScriptedMessageBoxes recorded. runWindow answers the modal UserEditWindow with a callback that
 * fills and submits it, so a test judges a submission by what was stored and which boxes it
 * raised; hints, warnings and plain sort those boxes by kind and title.
 */
#include "console/site_users.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <map>

#include "config/list_view.h"
#include "console/library_views.h"
#include "platform/core/clock.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "config/database.h"
#include "config/keys.h"
#include "shell/main_window.h"
#include "shell/main_window_controls.h"
#include "config/settings.h"

namespace fs = std::filesystem;
using platform::BoxKind;
using platform::db::Params;

namespace {

using platform::testing::app;

// Every literal compared with a widget's text goes through this, so the Chinese text in the source
// is read as UTF-8.
QString q(const char* s) { return QString::fromUtf8(s); }

// Every seeded row stores this digest, so a modify that leaves the password alone must read
// exactly this value back.
constexpr const char* kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";  // MD5 of "abc"

// level is stored in userdj, cafe in wbuser and addresses in userip; the other columns are the
// same for all six rows.
struct User {
  const char* name;
  std::int64_t level;
  std::int64_t cafe;
  const char* addresses;
};

// ids 1..6 in this order.
const User kUsers[] = {
    {"alice", 1, 0, ""},          {"bob", 0, 0, ""},   {"carol", 1, 1, "10.0.0.1-255"},
    {"dave", 4, 0, "192.168.1.9"}, {"erin", 3, 1, "10.2.2.2"}, {"frank", 2, 0, ""},
};

// A movuser row as the console reads it back.
using Row = std::map<std::string, std::string>;

class SiteUsersTest : public ::testing::Test {
 protected:
  // Each insert must affect exactly one row, so a failed seed stops the test before any view is
  // loaded; Online is 1 and logincount is 7 for every account.
  void SetUp() override {
    // The setting is written before the first open, so openLibraryDatabase opens the database it
    // names.
    writeSetting(keys::ACC或SQL, "ACCESS");
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    for (const auto& u : kUsers)
      ASSERT_EQ(db->exec("INSERT INTO movuser (username, password, userdj, startdate, enddate, Online, Onlineip, "
                         "Onlinetime, logincount, userwt, userhd, qq, wbuser, userip) "
                         "VALUES (?, ?, ?, ?, ?, 1, ?, ?, 7, ?, ?, ?, ?, ?)",
                         Params{u.name, kAbcDigest, u.level, "2025-01-02 03:04:05", "2026-01-02 03:04:05",
                                "10.9.9.9", "2025-06-07 08:09:10", "配偶姓名", "answer", "12345", u.cafe,
                                u.addresses}),
                1)
          << db->lastError();
    // The seed closes its handle at once, because every handler under test opens and closes the
    // database on its own.
    closeDatabase(db);
  }

  // Making the item current is what loads its view into 超级列表框用户管理; a missing index fails the test
  // here, not later in a list check.
  void choose(int index) {
    QTreeWidgetItem* item = treeItemAt(window.树型框2, index);
    ASSERT_TRUE(item);
    window.树型框2->setCurrentItem(item);
  }

  // Reads one column of every top-level row in list order; for example, column(1) after choose(23)
  // gives carol, erin.
  QStringList column(int c) const {
    QStringList out;
    for (int r = 0; r < users()->topLevelItemCount(); ++r) out << users()->topLevelItem(r)->text(c);
    return out;
  }

  QTreeWidget* users() const { return window.超级列表框用户管理; }

  // The selection is cleared first so that exactly one row is selected, since the delete and
  // modify handlers act on the first selected row.
  void select(int row) {
    users()->clearSelection();
    users()->topLevelItem(row)->setSelected(true);
  }

  // Returns nullopt both when the database cannot be opened and when no row has that name. Every
  // field is kept as text, so a level compares as "2", and two reads can be compared whole to show
  // that a row did not change.
  std::optional<Row> readUser(const char* name) {
    auto db = openLibraryDatabase();
    if (!db) return std::nullopt;
    auto rs = db->query(
        "SELECT id, username, password, userdj, startdate, enddate, userwt, userhd, qq, wbuser, userip, "
        "logincount FROM movuser WHERE username = ?",
        Params{name});
    std::optional<Row> row;
    if (rs && !rs->eof()) {
      row.emplace();
      for (int f = 0; f < rs->fieldCount(); ++f) (*row)[rs->fieldName(f)] = rs->text(f);
    }
    closeDatabase(db);
    return row;
  }

  // Gives -1 when the database or the query fails, so a missing database never reads as zero
  // accounts.
  std::int64_t userCount() {
    auto db = openLibraryDatabase();
    auto rs = db ? db->query("SELECT COUNT(*) FROM movuser") : nullptr;
    const std::int64_t n = rs ? rs->integer(0) : -1;
    closeDatabase(db);
    return n;
  }

  // Runs the window through the add or modify menu item; fill sets it up and submits.
  void runWindow(bool add, std::function<void(console::UserEditWindow&)> fill) {
    // The answer runs while the modal window is up, after it has filled itself; returning Rejected
    // means the dialog's result carries nothing, and only the submit's writes and boxes count.
    boxes.answerModal([fill](QDialog& d) {
      auto* w = dynamic_cast<console::UserEditWindow*>(&d);
      EXPECT_TRUE(w);
      if (w) fill(*w);
      return int(QDialog::Rejected);
    });
    // The two menu handlers differ in the mode they set before the window is built, which decides
    // its caption and whether it loads the selected account.
    if (add)
      window.onAddUserMenuSelected();
    else
      window.onModifyUserMenuSelected();
  }

  // The hints: refusals and writes that stored nothing.
  std::vector<std::string> hints() const {
    // Information boxes under kHintTitle are the ones a refused or failed write raises.
    std::vector<std::string> out;
    for (const auto& c : boxes.calls())
      if (c.kind == BoxKind::Information && c.title == platform::kHintTitle) out.push_back(c.text);
    return out;
  }

  // Every warning regardless of title; the GBK checks raise exactly one.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& c : boxes.calls())
      if (c.kind == BoxKind::Warning) out.push_back(c.text);
    return out;
  }

  // The submission's own boxes: plain, without a title.
  std::vector<std::string> plain() const {
    std::vector<std::string> out;
    for (const auto& c : boxes.calls())
      if (c.kind == BoxKind::Information && c.title.empty()) out.push_back(c.text);
    return out;
  }

  // Members are built in declaration order, so the run directory, the fake clock and the box
  // script are all in place before MainWindow is constructed, and they outlive it.
  QApplication& application = app();
  platform::testing::TempRunDirectory run;
  // The add window's dates come from this clock: 日期框1 shows 2026-03-05 14:07:09 and 日期框2 the same
  // moment a year later.
  platform::FakeClock clock{{2026, 3, 5, 14, 7, 9, 4}};
  platform::ScopedClock scopedClock{clock};
  // Records every box and modal run; scopedBoxes routes the platform's boxes here for the
  // fixture's lifetime.
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scopedBoxes{boxes};
  MainWindow window;
};

// Views 18 to 22 split accounts by userdj 0 to 4, view 23 takes the cafe accounts and view 24
// takes all of them, each in id order with its count in the status bar. carol is listed under both
// 19 (level 1) and 23 (cafe).
TEST_F(SiteUsersTest, EachUserViewListsItsAccountsWithNineCells) {
  struct Case {
    int item;
    QStringList names;
    const char* status;
  };
  const Case cases[] = {
      {18, {"bob"}, "等待审核用户：1人"},
      {19, {"alice", "carol"}, "普通用户：2人"},
      {20, {"frank"}, "会员用户：1人"},
      {21, {"erin"}, "黄金用户：1人"},
      {22, {"dave"}, "管理用户：1人"},
      {23, {"carol", "erin"}, "网吧用户：2人"},
      {24, {"alice", "bob", "carol", "dave", "erin", "frank"}, "所有用户：6人"},
  };
  for (const auto& c : cases) {
    // The tab is reset to page 0 first, so each case shows that loading the view itself switches
    // to page 5.
    window.高级选择夹1->setCurrentIndex(0);
    choose(c.item);
    EXPECT_EQ(window.高级选择夹1->currentIndex(), 5) << c.item;
    EXPECT_EQ(column(1), c.names) << c.item;
    EXPECT_EQ(window.状态条1->currentMessage(), q(c.status)) << c.item;
  }

  const QStringList titles{"ID", "用户名", "等级", "注册时间", "到期时间", "在线状态", "最后登录IP", "最后登录时间",
                           "登陆次数"};
  const int widths[] = {60, 100, 60, 120, 120, 60, 120, 120, 60};
  ASSERT_EQ(users()->columnCount(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(users()->headerItem()->text(i), titles[i]);
    EXPECT_EQ(users()->columnWidth(i), widths[i]);
  }
  // Row 3 of view 24 is dave; the stored "2025-01-02 03:04:05" is shown without leading zeros in
  // month, day and hour.
  QStringList dave;
  for (int i = 0; i < 9; ++i) dave << users()->topLevelItem(3)->text(i);
  EXPECT_EQ(dave, (QStringList{"4", "dave", "4", "2025-1-2 3:04:05", "2026-1-2 3:04:05", "1", "10.9.9.9",
                               "2025-6-7 8:09:10", "7"}));
}

TEST_F(SiteUsersTest, RightClickPicksTheViewsMenuOrOpensTheAddWindow) {
  struct Case {
    int item;
    QMenu* MainWindow::*menu;  // nullptr: no menu
    bool addsWithoutSelection;
  };
  const Case cases[] = {
      {18, &MainWindow::用户管理, true},       {22, &MainWindow::用户管理, true},
      {24, &MainWindow::用户管理, true},       {26, nullptr, false},
      {27, &MainWindow::用户评论管理, false},  {28, &MainWindow::搜索失败管理, false},
      {29, &MainWindow::用户留言管理, false},  {30, &MainWindow::点播记录管理, false},
      {31, &MainWindow::删除影片管理, false},
  };
  for (const auto& c : cases) {
    // The list is refilled with one row of the test's own after choosing, so views 26 to 31 also
    // have a row to select.
    choose(c.item);
    // A row of its own, so that every view has one to select.
    users()->clear();
    users()->addTopLevelItem(new QTreeWidgetItem(QStringList{"1", "alice"}));
    boxes.clear();
    users()->clearSelection();
    // With no row selected nothing pops up; only the user views 18 to 24 open the add window
    // instead.
    EXPECT_EQ(console::onUserListRightClicked(communityControls(window), QPoint(5, 5)), nullptr);
    if (c.addsWithoutSelection) {
      ASSERT_EQ(boxes.count(BoxKind::Modal), 1u) << c.item;
      EXPECT_EQ(boxes.calls()[0].title, "添加用户");
      EXPECT_EQ(boxes.calls()[0].text, "UserEditWindow");
    } else {
      EXPECT_TRUE(boxes.calls().empty()) << c.item;
    }

    select(0);
    boxes.clear();
    // The member pointer picks the menu this window owns for the view, or none for 26.
    QMenu* expected = c.menu ? window.*(c.menu) : nullptr;
    QMenu* popped = console::onUserListRightClicked(communityControls(window), QPoint(5, 5));
    EXPECT_EQ(popped, expected) << c.item;
    if (popped) {
      EXPECT_TRUE(popped->isVisible());
      // The popped menu is hidden so the next case starts with no menu open.
      popped->hide();
    }
    EXPECT_TRUE(boxes.calls().empty()) << c.item;
  }

  choose(17);  // a heading: no menu, no window
  select(0);
  EXPECT_EQ(console::onUserListRightClicked(communityControls(window), QPoint(5, 5)), nullptr);
  users()->clearSelection();
  console::onUserListRightClicked(communityControls(window), QPoint(5, 5));
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(SiteUsersTest, AddingStoresEveryFieldWithTheDigestOfTheBlanklessPassword) {
  runWindow(true, [](console::UserEditWindow& w) {
    EXPECT_EQ(w.windowTitle(), q("添加用户"));
    EXPECT_TRUE(w.编辑框添加用户用户名->isEnabled());
    EXPECT_TRUE(w.选择框需要修改密码->isHidden());
    EXPECT_EQ(w.日期框1->dateTime(), QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(w.日期框2->dateTime(), QDateTime(QDate(2027, 3, 5), QTime(14, 7, 9))) << "a year from now";
    w.编辑框添加用户用户名->setText(q("张三"));
    w.编辑框添加用户密码->setText(q(" a b\u3000c "));
    w.组合框用户等级->setCurrentIndex(2);
    w.日期框1->setDateTime(QDateTime(QDate(2026, 1, 5), QTime(9, 3, 1)));
    w.组合框提示问题->setCurrentIndex(3);
    w.编辑框添加用户提示答案->setText(q("李四"));
    w.编辑框添加用户联系QQ->setText(q("88888"));
    w.选择框网吧用户->setChecked(true);
    w.编辑框网吧用户IP段->setText(q("10.1.2.1-255|10.1.3.4"));
    w.按钮添加用户提交->click();
  });
  EXPECT_EQ(plain(), std::vector<std::string>{"注册完成"});
  const auto row = readUser("张三");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("password"), kAbcDigest);
  EXPECT_EQ(row->at("userdj"), "2");
  EXPECT_EQ(row->at("startdate"), "2026-1-5 9:03:01");
  EXPECT_EQ(row->at("enddate"), "2027-3-5 14:07:09");
  EXPECT_EQ(row->at("userwt"), "母亲姓名");
  EXPECT_EQ(row->at("userhd"), "李四");
  EXPECT_EQ(row->at("qq"), "88888");
  EXPECT_EQ(row->at("wbuser"), "1");
  EXPECT_EQ(row->at("userip"), "10.1.2.1-255|10.1.3.4");
  EXPECT_EQ(userCount(), 7);
}

// The first case has both the name and the cafe range empty and gets only the name message, so the
// name is checked first. No refused case may add a row, and alice's row must read back unchanged.
TEST_F(SiteUsersTest, SubmissionsThatAreRefusedSaveNothing) {
  struct Case {
    const char* name;
    bool cafe;
    const char* addresses;
    const char* message;
  };
  const Case cases[] = {
      {"", true, "", "用户名不能为空"},
      {"", false, "10.0.0.1", "用户名不能为空"},
      {"newcomer", true, "", "网吧用户IP段不能为空"},
      {"alice", false, "", "此用户已经被注册，请换一个吧！"},
      {"ALICE", false, "", "此用户已经被注册，请换一个吧！"},  // names compare without case
  };
  const auto aliceBefore = readUser("alice");
  for (const auto& c : cases) {
    boxes.clear();
    runWindow(true, [&c](console::UserEditWindow& w) {
      w.编辑框添加用户用户名->setText(q(c.name));
      w.编辑框添加用户密码->setText(q("other"));
      w.组合框用户等级->setCurrentIndex(3);
      w.选择框网吧用户->setChecked(c.cafe);
      w.编辑框网吧用户IP段->setText(q(c.addresses));
      w.按钮添加用户提交->click();
    });
    EXPECT_EQ(plain(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(userCount(), 6) << c.name;
  }
  EXPECT_EQ(readUser("alice"), aliceBefore);
}

// "pass😀", "pass😃" and "pass?" would give one digest over their GBK bytes: a password
// or field that GBK cannot hold is refused and nothing is stored.
TEST_F(SiteUsersTest, TextThatGbkCannotHoldIsNamedAndNothingIsStored) {
  // Each case must raise one warning that names every field GBK cannot hold; the third case names
  // both 用户名 and 提示答案 in that single warning.
  struct Case {
    const char* user;
    const char* password;
    const char* answer;
    std::vector<const char*> named;
  };
  const Case cases[] = {
      {"dave", "pass😀", "x", {"密码"}},
      {"dave", "가나", "x", {"密码"}},
      {"dave😃", "pass", "李四가", {"用户名", "提示答案"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    boxes.clear();
    runWindow(true, [&c](console::UserEditWindow& w) {
      w.编辑框添加用户用户名->setText(q(c.user));
      w.编辑框添加用户密码->setText(q(c.password));
      w.编辑框添加用户提示答案->setText(q(c.answer));
      w.按钮添加用户提交->click();
    });
    ASSERT_EQ(warnings().size(), 1u);
    const std::string text = warnings()[0];
    for (const char* field : c.named) EXPECT_NE(text.find(field), std::string::npos) << text;
    EXPECT_TRUE(plain().empty()) << "no 注册完成";
    EXPECT_EQ(userCount(), 6);
  }
  // Modifying with a new password outside GBK keeps the old digest.
  choose(23);
  // Row 1 of view 23 is erin, whose old digest must survive the refused change.
  select(1);
  const auto before = readUser("erin");
  boxes.clear();
  runWindow(false, [](console::UserEditWindow& w) {
    w.选择框需要修改密码->setChecked(true);
    w.编辑框添加用户密码->setText(q("pass😀"));
    w.按钮添加用户提交->click();
  });
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("密码"), std::string::npos);
  EXPECT_EQ(readUser("erin"), before);
}

// Leaving 网吧用户 unticked stores wbuser 0 but still stores the typed range; untouched level and
// password give userdj 0 and the digest of no bytes.
TEST_F(SiteUsersTest, AnAccountThatIsNoCafeUserKeepsItsAddressText) {
  runWindow(true, [](console::UserEditWindow& w) {
    w.编辑框添加用户用户名->setText(q("gina"));
    w.编辑框网吧用户IP段->setText(q("1.2.3.4"));
    w.按钮添加用户提交->click();
  });
  const auto row = readUser("gina");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("wbuser"), "0");
  EXPECT_EQ(row->at("userip"), "1.2.3.4");
  EXPECT_EQ(row->at("userdj"), "0");
  EXPECT_EQ(row->at("password"), "d47674ac2c7e54972b55dccb0338e717") << "an empty password digests no bytes";
}

TEST_F(SiteUsersTest, ModifyingFillsTheWindowAndKeepsTheDigestUnlessAskedTo) {
  choose(23);  // carol, erin
  select(1);
  runWindow(false, [](console::UserEditWindow& w) {
    EXPECT_EQ(w.windowTitle(), q("修改用户"));
    EXPECT_FALSE(w.编辑框添加用户用户名->isEnabled());
    EXPECT_FALSE(w.选择框需要修改密码->isHidden());
    EXPECT_FALSE(w.选择框需要修改密码->isChecked());
    EXPECT_EQ(w.编辑框添加用户用户名->text(), q("erin"));
    EXPECT_EQ(w.编辑框添加用户密码->text(), QString()) << "the digest is never shown";
    EXPECT_EQ(w.组合框用户等级->currentText(), q("3"));
    EXPECT_EQ(w.日期框1->dateTime(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(w.日期框2->dateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(w.组合框提示问题->currentText(), q("配偶姓名"));
    EXPECT_EQ(w.编辑框添加用户提示答案->text(), q("answer"));
    EXPECT_EQ(w.编辑框添加用户联系QQ->text(), q("12345"));
    EXPECT_TRUE(w.选择框网吧用户->isChecked());
    EXPECT_EQ(w.编辑框网吧用户IP段->text(), q("10.2.2.2"));

    // Text in the password box is ignored unless 选择框需要修改密码 is ticked.
    w.编辑框添加用户密码->setText(q("ignored"));
    w.组合框用户等级->setCurrentIndex(1);
    w.选择框网吧用户->setChecked(false);
    w.按钮添加用户提交->click();
  });
  EXPECT_EQ(plain(), std::vector<std::string>{"修改完成"});
  auto row = readUser("erin");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("password"), kAbcDigest) << "not ticked: the digest stays";
  EXPECT_EQ(row->at("userdj"), "1");
  EXPECT_EQ(row->at("wbuser"), "0");
  EXPECT_EQ(row->at("userip"), "10.2.2.2");
  // Fields the window does not show, such as logincount, are left as the seed wrote them.
  EXPECT_EQ(row->at("logincount"), "7") << "the site's fields stay";
  EXPECT_EQ(userCount(), 6);

  runWindow(false, [](console::UserEditWindow& w) {
    w.选择框需要修改密码->setChecked(true);
    // The blank is dropped before digesting, so this stores the digest of "newpass".
    w.编辑框添加用户密码->setText(q("new pass"));
    w.按钮添加用户提交->click();
  });
  row = readUser("erin");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("password"), "e68902d475f36c79d5ef695f80af1b9a") << "MD5 of newpass";
}

// dave has level 4 and a question outside the seeded text; the window must show both, and a submit
// with no edits must store them back as they were.
TEST_F(SiteUsersTest, ModifyingAnAdministratorKeepsLevelFourAndAQuestionOfItsOwn) {
  auto db = openLibraryDatabase();
  ASSERT_TRUE(db);
  ASSERT_EQ(db->exec("UPDATE movuser SET userwt = ? WHERE username = ?", Params{"最喜欢的电影", "dave"}), 1);
  closeDatabase(db);
  choose(22);
  select(0);
  runWindow(false, [](console::UserEditWindow& w) {
    EXPECT_EQ(w.组合框用户等级->currentText(), q("4"));
    EXPECT_EQ(w.组合框提示问题->currentText(), q("最喜欢的电影"));
    w.按钮添加用户提交->click();
  });
  const auto row = readUser("dave");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("userdj"), "4");
  EXPECT_EQ(row->at("userwt"), "最喜欢的电影");
}

// alice is deleted after the window has loaded her and before submit, so the update finds no row:
// no 修改完成, one hint and five accounts left.
TEST_F(SiteUsersTest, ModifyingAnAccountThatWentMeanwhileReportsNoSuccess) {
  choose(19);
  select(0);  // alice
  runWindow(false, [this](console::UserEditWindow& w) {
    auto db = openLibraryDatabase();
    ASSERT_TRUE(db);
    ASSERT_EQ(db->exec("DELETE FROM movuser WHERE username = ?", Params{"alice"}), 1);
    closeDatabase(db);
    w.按钮添加用户提交->click();
  });
  EXPECT_TRUE(plain().empty());
  EXPECT_EQ(hints(), std::vector<std::string>{"这个用户已经不在数据库里，修改没有保存"});
  EXPECT_FALSE(readUser("alice"));
  EXPECT_EQ(userCount(), 5);
}

TEST_F(SiteUsersTest, PasswordDigestDropsBlanksOnly) {
  struct Case {
    const char* typed;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", kAbcDigest},
      {"  a b c  ", kAbcDigest},
      {"a\u3000b\u3000c", kAbcDigest},
      {"", "d47674ac2c7e54972b55dccb0338e717"},
      {"ABC", "902fbdd2b1df0c4f70b4a5d23525e932"},  // letter case counts
  };
  // Spaces and the ideographic space are dropped and nothing else, so "ABC" keeps its own digest.
  for (const auto& c : cases) EXPECT_EQ(console::userPasswordDigest(c.typed), c.digest) << c.typed;
}

TEST_F(SiteUsersTest, GetButtonWritesTheAddressRangeOfThisComputer) {
  struct Case {
    const char* address;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"10.1.2.3", "old", "10.1.2.1-255"},
      {"192.168.0.200", "", "192.168.0.1-255"},
      {"", "old", "old"},  // no address: nothing changes
      {"nodots", "old", "old"},
  };
  // The mode is set before each window is built, because the constructor reads userEditMode.
  for (const auto& c : cases) {
    console::userEditMode = q("添加用户");
    console::UserEditWindow w(users());
    // A fixed address replaces hostIpv4Address; "" and "nodots" give an empty segment, so the
    // field keeps "old".
    w.hostAddress = [&c] { return std::string(c.address); };
    w.编辑框网吧用户IP段->setText(q(c.before));
    w.按钮获取ip段->click();
    EXPECT_EQ(w.编辑框网吧用户IP段->text(), q(c.after)) << c.address;
  }
  const std::string real = console::hostIpv4Address();
  // The real address is either absent or not loopback; size above 6 only rules out an empty
  // segment, since any "a.b.c.1-255" is longer.
  EXPECT_TRUE(real.empty() || (real.rfind("127.", 0) != 0 && console::cafeIpSegment(real).size() > 6)) << real;
}

TEST_F(SiteUsersTest, LeftPressInThePasswordBoxEmptiesIt) {
  console::userEditMode = q("添加用户");
  console::UserEditWindow w(users());
  w.编辑框添加用户密码->setText(q("secret"));
  // A device of the test's own: the application's default one outlives the test binary's teardown badly.
  const QPointingDevice mouse(QStringLiteral("test mouse"), 1, QInputDevice::DeviceType::Mouse,
                              QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
  // A right press must leave the text, showing that only a left press empties the box.
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier, &mouse);
  QApplication::sendEvent(w.编辑框添加用户密码, &right);
  EXPECT_EQ(w.编辑框添加用户密码->text(), q("secret"));
  QMouseEvent left(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier, &mouse);
  QApplication::sendEvent(w.编辑框添加用户密码, &left);
  EXPECT_EQ(w.编辑框添加用户密码->text(), QString());
}

TEST_F(SiteUsersTest, DeletingOneOrAllAccounts) {
  choose(24);
  // Two rows are selected to show that only the first selected one is deleted.
  users()->topLevelItem(1)->setSelected(true);
  users()->topLevelItem(3)->setSelected(true);
  window.onDeleteUserMenuSelected();  // the first selected row only: bob
  EXPECT_EQ(column(1), (QStringList{"alice", "carol", "dave", "erin", "frank"}));
  EXPECT_FALSE(readUser("bob"));
  EXPECT_TRUE(readUser("dave"));

  // The next yes/no box is answered no, so the count and the list must both stay at five.
  boxes.answer(false);
  window.onDeleteAllUsersMenuSelected();
  ASSERT_EQ(boxes.count(BoxKind::YesNo), 1u);
  EXPECT_EQ(boxes.calls().back().title, "删除全部用户");
  EXPECT_EQ(boxes.calls().back().text, "您确定删除全部用户吗");
  EXPECT_EQ(userCount(), 5);
  EXPECT_EQ(users()->topLevelItemCount(), 5);

  // On yes, both the database and the list are emptied.
  boxes.answer(true);
  window.onDeleteAllUsersMenuSelected();
  EXPECT_EQ(userCount(), 0);
  EXPECT_EQ(users()->topLevelItemCount(), 0);
  EXPECT_EQ(users()->columnCount(), 9) << "the columns stay";
}

TEST_F(SiteUsersTest, WithoutTheDatabaseNothingChangesAndEachActionSaysSo) {
  choose(24);
  select(0);
  const fs::path library = run.file("film/movie.dat");
  const fs::path aside = run.file("film/aside.dat");
  // With the library file moved aside every open fails, so all four actions below must change
  // nothing.
  fs::rename(library, aside);

  window.onDeleteUserMenuSelected();
  boxes.answer(true);
  window.onDeleteAllUsersMenuSelected();
  EXPECT_EQ(users()->topLevelItemCount(), 6);

  runWindow(true, [](console::UserEditWindow& w) {
    w.编辑框添加用户用户名->setText(q("henry"));
    w.按钮添加用户提交->click();
  });
  // With the database gone the modify window cannot load the account and stays as designed, with
  // an empty, enabled name box.
  runWindow(false, [](console::UserEditWindow& w) {
    EXPECT_EQ(w.编辑框添加用户用户名->text(), QString()) << "design state";
    EXPECT_TRUE(w.编辑框添加用户用户名->isEnabled());
    w.编辑框添加用户用户名->setText(q("alice"));
    w.按钮添加用户提交->click();
  });
  EXPECT_TRUE(plain().empty());
  // One hint per action, in the order delete, delete all, add, modify, and no success box from
  // either submission.
  EXPECT_EQ(hints(), std::vector<std::string>(4, console::kNotReachedNothingStored))
      << "删除用户, 删除全部用户, 添加用户, 修改用户";

  // After the file is restored, six accounts and no henry show that nothing was written.
  fs::rename(aside, library);
  EXPECT_EQ(userCount(), 6);
  EXPECT_FALSE(readUser("henry"));
}

// The database refuses the writes (as it does while another program holds the write
// lock): the rows stay, the window keeps what was typed, and each action says so.
TEST_F(SiteUsersTest, WritesTheDatabaseRefusesSaySoAndKeepTheRows) {
  {
    auto db = openLibraryDatabase();
    // The triggers abort deletes and inserts only; the database still opens, so the refusal comes
    // from the write itself.
    ASSERT_GE(db->exec("CREATE TRIGGER r1 BEFORE DELETE ON movuser BEGIN SELECT RAISE(ABORT, 'locked'); END"), 0);
    ASSERT_GE(db->exec("CREATE TRIGGER r2 BEFORE INSERT ON movuser BEGIN SELECT RAISE(ABORT, 'locked'); END"), 0);
    closeDatabase(db);
  }
  choose(24);
  select(0);
  window.onDeleteUserMenuSelected();
  EXPECT_EQ(users()->topLevelItemCount(), 6);
  QString typed;
  runWindow(true, [&typed](console::UserEditWindow& w) {
    w.编辑框添加用户用户名->setText(q("henry"));
    w.按钮添加用户提交->click();
    // Read after the click, while the window is still up, to show that a refused add keeps what
    // was typed.
    typed = w.编辑框添加用户用户名->text();
  });
  EXPECT_EQ(typed, q("henry"));
  EXPECT_TRUE(plain().empty()) << "no 注册完成";
  // Two hints, one for the delete and one for the add; the insert stored nothing.
  EXPECT_EQ(hints(), std::vector<std::string>(2, console::kWriteRefusedNothingStored));
  EXPECT_EQ(userCount(), 6);
  EXPECT_FALSE(readUser("henry"));
}

}  // namespace

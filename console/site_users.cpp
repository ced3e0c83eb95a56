/*
 * Holds the console's site-user screens: it registers seven account list views over the movuser
 * table and handles the right-click and menu actions on those lists. It also runs a modal dialog
 * that adds or modifies one account. The file-wide userEditMode carries the requested mode into
 * that dialog, because the dialog's constructor already fills itself in add or modify form.
 * Submitting checks the input, stores the password only as a digest, and then inserts or updates
 * the row. Every write opens its own connection and closes it before reporting success or failure.
 */
#include "console/site_users.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "console/library_views.h"
#include "platform/core/clock.h"
#include "platform/core/network_adapters.h"
#include "platform/core/text.h"
#include "platform/db/datetime.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/wheel_guard.h"
#include "config/database.h"
#include "config/list_view.h"

namespace console {

// Read by each UserEditWindow during construction, so runUserEditWindow must set it before
// building the window; until a menu sets it, it holds the add mode.
QString userEditMode = QString::fromUtf8(kAddUserMode.data(), static_cast<qsizetype>(kAddUserMode.size()));

namespace {

using platform::db::Connection;
using platform::db::Params;
using platform::db::RecordSet;

using platform::q;
using platform::u;

// Display format only, without zero padding; dateBoxValue writes the same moment zero-padded.
constexpr const char* kDateFormat = "yyyy-M-d H:mm:ss";
constexpr const char* kAccountGone = "这个用户已经不在数据库里，修改没有保存";

QDateTime toQDateTime(const platform::LocalDateTime& t) {
  return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

// A date field as read ("2026-1-5 9:03:01"); invalid when it is no date.
QDateTime fromDateText(std::string_view text) {
  const auto p = platform::db::parseDateTime(text);
  if (!p) return {};
  return QDateTime(QDate(p->year, p->month, p->day), QTime(p->hour, p->minute, p->second));
}

platform::db::Value dateBoxValue(const QDateTimeEdit* box) {
  return platform::db::dateValue(u(box->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
}

// The query is chosen with all first, then cafeOnly, then level; view 23 passes level 0 with
// cafeOnly set, so it filters on wbuser = 1 and ignores the level.
CommunityView userView(const char* label, int level, bool cafeOnly, bool all) {
  CommunityView view;
  view.columns = {{q("ID"), 60},          {q("用户名"), 100},     {q("等级"), 60},
                  {q("注册时间"), 120},   {q("到期时间"), 120},   {q("在线状态"), 60},
                  {q("最后登录IP"), 120}, {q("最后登录时间"), 120}, {q("登陆次数"), 60}};
  view.statusLabel = q(label);
  if (all) {
    view.query = [](Connection& db) {
      return db.query(
          "SELECT id, username, userdj, startdate, enddate, Online, Onlineip, Onlinetime, logincount FROM movuser "
          "ORDER BY id");
    };
  } else if (cafeOnly) {
    view.query = [](Connection& db) {
      return db.query(
          "SELECT id, username, userdj, startdate, enddate, Online, Onlineip, Onlinetime, logincount FROM movuser "
          "WHERE wbuser = 1 ORDER BY id");
    };
  } else {
    view.query = [level](Connection& db) {
      return db.query(
          "SELECT id, username, userdj, startdate, enddate, Online, Onlineip, Onlinetime, logincount FROM movuser "
          "WHERE userdj = ? ORDER BY id",
          Params{std::int64_t{level}});
    };
  }
  // Field 0 is read as an integer and fields 1 to 8 as text, giving nine cells for the nine
  // columns above.
  view.cells = [](RecordSet& rs) {
    QStringList cells{QString::number(rs.integer(0))};
    for (int f = 1; f < 9; ++f) cells << q(rs.text(f));
    return cells;
  };
  return view;
}

// Matches the ids 18 to 24 registered in registerSiteUserViews; the menu handlers use it to act
// only on account lists.
bool isUserView(int item) { return item >= 18 && item <= 24; }

void runUserEditWindow(std::string_view mode, QTreeWidget* userList, QWidget* parent) {
  userEditMode = q(mode);
  UserEditWindow window(userList, parent);
  platform::messageBoxes().runModal(window);
}

}  // namespace

// A null tree gives -1, which no view id matches.
int selectedTreeItem(QTreeWidget* tree) { return tree ? treeItemIndex(tree->currentItem()) : -1; }

void registerSiteUserViews() {
  registerCommunityView(18, userView("等待审核用户：", 0, false, false));
  registerCommunityView(19, userView("普通用户：", 1, false, false));
  registerCommunityView(20, userView("会员用户：", 2, false, false));
  registerCommunityView(21, userView("黄金用户：", 3, false, false));
  registerCommunityView(22, userView("管理用户：", 4, false, false));
  registerCommunityView(23, userView("网吧用户：", 0, true, false));
  registerCommunityView(24, userView("所有用户：", 0, false, true));
}

// Blanks are removed before hashing, so "a b" and "ab" give the same digest; an empty password is
// still hashed.
std::string userPasswordDigest(std::string_view password) {
  return platform::md5HexGbk(platform::removeBlanks(password));
}

std::string cafeIpSegment(std::string_view address) {
  if (address.find('.') == std::string_view::npos) return {};
  auto parts = platform::split(address, ".");
  // Padding to three parts lets parts[2] be indexed even when the address has fewer dots.
  parts.resize(std::max<std::size_t>(parts.size(), 3));
  return parts[0] + "." + parts[1] + "." + parts[2] + ".1-255";
}

std::string hostIpv4Address() {
  // What the host name stands for on the system: its adapters' addresses. Read from
  // the adapters themselves, so no resolver (and no network) is asked.
  const auto adapters = platform::machineIpv4Addresses();
  // Only the first adapter's address is used; with no adapters the result is empty.
  return adapters.empty() ? std::string() : adapters.front();
}

// With no row selected, a right-click in an account list opens the add dialog directly and no menu
// is shown.
QMenu* onUserListRightClicked(const CommunityControls& c, const QPoint& globalPos) {
  const int item = selectedTreeItem(c.tree);
  if (!firstSelectedRow(c.userList)) {
    if (isUserView(item)) onAddUserMenuSelected(c.userList, c.parent);
    return nullptr;
  }
  // The menu acts on the rows: only those of the chosen view (a failed fill leaves none).
  if (communityListView(c.userList) != item) return nullptr;
  // Views 27 to 31 each have their own menu; any other view gets none, and the function returns
  // null.
  QMenu* menu = nullptr;
  if (isUserView(item))
    menu = c.users;
  else if (item == 27)
    menu = c.comments;
  else if (item == 28)
    menu = c.searches;
  else if (item == 29)
    menu = c.messages;
  else if (item == 30)
    menu = c.plays;
  else if (item == 31)
    menu = c.bans;
  if (menu) menu->popup(globalPos);
  return menu;
}

void onAddUserMenuSelected(QTreeWidget* userList, QWidget* parent) { runUserEditWindow(kAddUserMode, userList, parent); }

// Rows shown by other views are not accounts, so modifying is refused for them.
void onModifyUserMenuSelected(QTreeWidget* userList, QWidget* parent) {
  if (!isUserView(communityListView(userList))) return;
  runUserEditWindow(kModifyUserMode, userList, parent);
}

void onDeleteUserMenuSelected(QTreeWidget* userList) {
  // The id comes from column 0 and is read as a number.
  QTreeWidgetItem* row = firstSelectedRow(userList);
  if (!row || !isUserView(communityListView(userList))) return;
  auto db = openLibraryDatabase();
  if (!db) return tellNothingStored(kNotReachedNothingStored);
  const std::int64_t id = platform::toInt(u(row->text(0)));
  const bool deleted = db->exec("DELETE FROM movuser WHERE id = ?", Params{id}) >= 0;
  closeDatabase(db);
  if (!deleted) return tellNothingStored(kWriteRefusedNothingStored);
  // Deleting the item removes it from the tree, and this happens only after the database accepted
  // the delete.
  delete row;
}

// Deletes every row in movuser after a yes/no question, then empties the on-screen list only if
// the statement succeeded.
void onDeleteAllUsersMenuSelected(QTreeWidget* userList, QWidget* parent) {
  if (!isUserView(communityListView(userList))) return;
  if (!platform::messageBoxes().askYesNo(q("删除全部用户"), q("您确定删除全部用户吗"), parent)) return;
  auto db = openLibraryDatabase();
  if (!db) return tellNothingStored(kNotReachedNothingStored, parent);
  const bool deleted = db->exec("DELETE FROM movuser") >= 0;
  closeDatabase(db);
  if (!deleted) return tellNothingStored(kWriteRefusedNothingStored, parent);
  if (userList) userList->clear();
}

// Builds every control first and calls onUserEditWindowCreated last, since that step fills the
// controls it needs in modify mode.
UserEditWindow::UserEditWindow(QTreeWidget* userList, QWidget* parent) : QDialog(parent), userList_(userList) {
  setObjectName(QStringLiteral("UserEditWindow"));
  setModal(true);
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Each call puts the label in column 0 and the control across columns 1 and 2, then moves to the
  // next grid row.
  auto labelled = [&](const char* label, QWidget* control) {
    grid->addWidget(new QLabel(q(label), this), row, 0);
    grid->addWidget(control, row, 1, 1, 2);
    ++row;
  };
  auto named = [](auto* control, const char* name) {
    control->setObjectName(q(name));
    return control;
  };

  编辑框添加用户用户名 = named(new QLineEdit(this), "编辑框添加用户用户名");
  labelled("用户名：", 编辑框添加用户用户名);
  编辑框添加用户密码 = named(new QLineEdit(this), "编辑框添加用户密码");
  // The filter lets a left click on the password box clear it; see eventFilter.
  编辑框添加用户密码->installEventFilter(this);
  labelled("密  码：", 编辑框添加用户密码);
  选择框需要修改密码 = named(new QCheckBox(q("修改密码"), this), "选择框需要修改密码");
  // The change-password box appears only in modify mode, where a blank password box would
  // otherwise overwrite the stored digest.
  选择框需要修改密码->setVisible(false);
  grid->addWidget(选择框需要修改密码, row++, 1);
  组合框用户等级 = named(new QComboBox(this), "组合框用户等级");
  // Levels 0 to 3 are offered; a stored level outside these gets its own item when an account is
  // loaded.
  组合框用户等级->addItems({q("0"), q("1"), q("2"), q("3")});
  labelled("等级：", 组合框用户等级);

  const QDateTime now = toQDateTime(platform::currentClock().now());
  日期框1 = named(new QDateTimeEdit(now, this), "日期框1");
  日期框1->setDisplayFormat(q(kDateFormat));
  日期框1->setCalendarPopup(true);
  labelled("开始日期：", 日期框1);
  日期框2 = named(new QDateTimeEdit(now, this), "日期框2");
  日期框2->setDisplayFormat(q(kDateFormat));
  日期框2->setCalendarPopup(true);
  labelled("结束日期：", 日期框2);

  // Editable, so that a question the site stored in other words is shown and kept.
  组合框提示问题 = named(new QComboBox(this), "组合框提示问题");
  组合框提示问题->setEditable(true);
  组合框提示问题->setInsertPolicy(QComboBox::NoInsert);
  组合框提示问题->addItems({q("你的姓名"), q("配偶姓名"), q("父亲姓名"), q("母亲姓名")});
  组合框提示问题->setCurrentIndex(-1);
  labelled("提示问题：", 组合框提示问题);
  编辑框添加用户提示答案 = named(new QLineEdit(this), "编辑框添加用户提示答案");
  labelled("提示答案：", 编辑框添加用户提示答案);
  编辑框添加用户联系QQ = named(new QLineEdit(this), "编辑框添加用户联系QQ");
  labelled("联系QQ：", 编辑框添加用户联系QQ);
  选择框网吧用户 = named(new QCheckBox(q("网吧用户"), this), "选择框网吧用户");
  grid->addWidget(选择框网吧用户, row++, 1);
  标签9 = named(new QLabel(q("网吧用户多IP段限制设置。设置格式：\n"
                             "192.168.1.1-255|192.168.2.1-255|10.0.0.8"),
                           this),
                "标签9");
  grid->addWidget(标签9, row++, 0, 1, 3);
  编辑框网吧用户IP段 = named(new QLineEdit(this), "编辑框网吧用户IP段");
  grid->addWidget(编辑框网吧用户IP段, row, 0, 1, 2);
  按钮获取ip段 = named(new QPushButton(q("获取"), this), "按钮获取ip段");
  grid->addWidget(按钮获取ip段, row++, 2);
  按钮添加用户提交 = named(new QPushButton(q("提交"), this), "按钮添加用户提交");
  // Neither button becomes the dialog's default, so pressing Return in a field submits nothing.
  按钮添加用户提交->setAutoDefault(false);
  按钮获取ip段->setAutoDefault(false);
  grid->addWidget(按钮添加用户提交, row++, 1);

  connect(按钮获取ip段, &QPushButton::clicked, this, &UserEditWindow::onGetIpSegmentClicked);
  connect(按钮添加用户提交, &QPushButton::clicked, this, &UserEditWindow::onAddUserSubmitClicked);
  platform::wheelOnlyWhenFocused(this);
  onUserEditWindowCreated();
}

bool UserEditWindow::isAddMode() const { return userEditMode == q(kAddUserMode); }

bool UserEditWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == 编辑框添加用户密码 && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    onUserPasswordBoxPressed();
  // The base result is returned, so the press still reaches the box after it is cleared.
  return QDialog::eventFilter(watched, event);
}

void UserEditWindow::onUserEditWindowCreated() {
  setWindowTitle(userEditMode);
  if (isAddMode()) {
    // A new account runs from now until one year later.
    日期框2->setDateTime(toQDateTime(platform::currentClock().now()).addYears(1));
    return;
  }
  auto db = openLibraryDatabase();
  // If the database cannot be opened, the window stays in its default state and the user name
  // stays editable.
  if (!db) return;
  编辑框添加用户用户名->setEnabled(false);
  选择框需要修改密码->setVisible(true);
  选择框需要修改密码->setChecked(false);
  QTreeWidgetItem* row = firstSelectedRow(userList_);
  // The account is looked up by the name in column 1 of the selected row; with no selection the
  // name is empty.
  const std::string name = row ? u(row->text(1)) : std::string();
  auto rs = db->query(
      "SELECT username, userdj, startdate, enddate, userwt, userhd, wbuser, userip, qq AS QQ FROM movuser "
      "WHERE username = ? ORDER BY id",
      Params{name});
  if (rs && !rs->eof()) {
    编辑框添加用户用户名->setText(q(rs->text("username")));
    // A level without an item (管理用户, 4) gets one, so that saving keeps it.
    const QString level = QString::number(rs->integer("userdj"));
    int index = 组合框用户等级->findText(level);
    if (index < 0) {
      组合框用户等级->addItem(level);
      index = 组合框用户等级->count() - 1;
    }
    组合框用户等级->setCurrentIndex(index);
    // A date that does not parse leaves the box at the current time instead of blanking it.
    if (const QDateTime start = fromDateText(rs->text("startdate")); start.isValid()) 日期框1->setDateTime(start);
    if (const QDateTime end = fromDateText(rs->text("enddate")); end.isValid()) 日期框2->setDateTime(end);
    组合框提示问题->setEditText(q(rs->text("userwt")));
    编辑框添加用户提示答案->setText(q(rs->text("userhd")));
    选择框网吧用户->setChecked(rs->integer("wbuser") == 1);
    编辑框网吧用户IP段->setText(q(rs->text("userip")));
    编辑框添加用户联系QQ->setText(q(rs->text("QQ")));
  }
  closeDatabase(db);
}

void UserEditWindow::onUserPasswordBoxPressed() { 编辑框添加用户密码->clear(); }

void UserEditWindow::onGetIpSegmentClicked() {
  // With no hostAddress set, or an address without a dot, the segment is empty and the field is
  // left as typed.
  const std::string segment = cafeIpSegment(hostAddress ? hostAddress() : std::string());
  if (!segment.empty()) 编辑框网吧用户IP段->setText(q(segment));
}

void UserEditWindow::onAddUserSubmitClicked() {
  auto& boxes = platform::messageBoxes();
  const std::string name = u(编辑框添加用户用户名->text());
  if (name.empty()) {
    boxes.information(QString(), q("用户名不能为空"), this);
    return;
  }
  // A café account must have an address range; an unticked box allows an empty one.
  if (选择框网吧用户->isChecked() && 编辑框网吧用户IP段->text().isEmpty()) {
    boxes.information(QString(), q("网吧用户IP段不能为空"), this);
    return;
  }
  // The digest is taken over the password's GBK bytes, and the site's columns may be GBK:
  // a character GBK cannot hold would be stored as "?" (and "pass😀" match "pass?").
  const bool passwordUsed = isAddMode() || 选择框需要修改密码->isChecked();
  const std::string password = u(编辑框添加用户密码->text());
  const std::vector<std::string> notGbk = platform::fieldsGbkCannotHold({
      {"用户名", name},
      {"密码", passwordUsed ? std::string_view(password) : std::string_view()},
      {"提示问题", u(组合框提示问题->currentText())},
      {"提示答案", u(编辑框添加用户提示答案->text())},
      {"联系QQ", u(编辑框添加用户联系QQ->text())},
      {"网吧用户IP段", u(编辑框网吧用户IP段->text())},
  });
  if (!notGbk.empty()) {
    boxes.warning(q(platform::kHintTitle), q(platform::gbkRefusalText(notGbk) + "，用户未保存"), this);
    return;
  }
  // Whatever is not stored is said, and the window keeps what was typed.
  auto db = openLibraryDatabase();
  if (!db) return tellNothingStored(kNotReachedNothingStored, this);
  const std::string digest = userPasswordDigest(password);

  // Both modes need to know whether the name is taken: add mode refuses it, and modify mode
  // updates the row by this id.
  auto rs = db->query("SELECT id FROM movuser WHERE username = ? ORDER BY id", Params{name});
  if (!rs) {
    closeDatabase(db);
    return tellNothingStored(kWriteRefusedNothingStored, this);
  }
  const bool exists = !rs->eof();
  const std::int64_t id = exists ? rs->integer(0) : 0;
  rs->close();

  // The level comes from the combo text, so an added item such as "4" is saved as 4.
  const std::int64_t level = platform::toInt(u(组合框用户等级->currentText()));
  const std::int64_t cafe = 选择框网吧用户->isChecked() ? 1 : 0;
  const std::string question = u(组合框提示问题->currentText()), answer = u(编辑框添加用户提示答案->text()),
                    contact = u(编辑框添加用户联系QQ->text()), addresses = u(编辑框网吧用户IP段->text());
  const auto start = dateBoxValue(日期框1), end = dateBoxValue(日期框2);

  // Stays -1 when the account has gone in modify mode, which sends the report to the account-gone
  // branch.
  std::int64_t changed = -1;
  const char* message = nullptr;
  if (!isAddMode()) {
    // The account may have gone meanwhile: nothing to modify, and no success to report.
    if (exists) {
      if (选择框需要修改密码->isChecked())
        changed = db->exec(
            "UPDATE movuser SET password = ?, userdj = ?, startdate = ?, enddate = ?, userwt = ?, userhd = ?, "
            "qq = ?, wbuser = ?, userip = ? WHERE id = ?",
            Params{digest, level, start, end, question, answer, contact, cafe, addresses, id});
      else
        changed = db->exec(
            "UPDATE movuser SET userdj = ?, startdate = ?, enddate = ?, userwt = ?, userhd = ?, qq = ?, wbuser = ?, "
            "userip = ? WHERE id = ?",
            Params{level, start, end, question, answer, contact, cafe, addresses, id});
    }
    // The message is set even when nothing was updated; it is shown only when exactly one row
    // changed.
    message = "修改完成";
  } else {
    if (exists) {
      boxes.information(QString(), q("此用户已经被注册，请换一个吧！"), this);
      closeDatabase(db);
      return;
    }
    changed = db->exec(
        "INSERT INTO movuser (username, password, userdj, startdate, enddate, userwt, userhd, qq, wbuser, userip) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        Params{name, digest, level, start, end, question, answer, contact, cafe, addresses});
    message = "注册完成";
  }
  closeDatabase(db);
  // Only a single changed row counts as success; any other count, including 0, is reported as not
  // stored.
  if (changed == 1)
    boxes.information(QString(), q(message), this);
  else if (!isAddMode() && !exists)
    boxes.information(q(kNotStoredTitle), q(kAccountGone), this);
  else
    tellNothingStored(kWriteRefusedNothingStored, this);
}

}  // namespace console

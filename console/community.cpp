/*
 * Builds the list views 26 to 31 over the site's guest records from fixed queries and handles the
 * writes behind their menus. Each write goes through storeOrSay, which opens a connection of its
 * own, runs one statement and closes it. A list row changes only after that write returned a count
 * of zero or more. Every menu handler first checks with holdsView that the list currently shows
 * its own view, and takes the record key from the row's column 0. The online timer deletes stale
 * online rows in one transaction, and ReplyWindow hands its text to writeReply.
 */
#include "console/community.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "console/library_views.h"
#include "console/site_users.h"
#include "platform/core/text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/list_view.h"

namespace console {

namespace {

using platform::db::Connection;
using platform::db::Params;
using platform::db::RecordSet;

using platform::q;
using platform::u;

// Written to huifu and shown in column 4 by the quick reply of view 28.
constexpr const char* kHandledMark = "已经受理";

// Column 0 holds each view's record key (commentid or id), which the delete and reply statements
// bind.
std::int64_t rowKey(QTreeWidgetItem* row) { return platform::toInt(u(row->text(0))); }

using Columns = std::vector<std::pair<QString, int>>;

// Every field's text, the fields at the given places as decimal integers.
std::function<QStringList(RecordSet&)> cellsWithIntegers(std::set<int> integers) {
  // The set is moved into the lambda, so each call reads the same field places. For example, view
  // 27 passes {0, 2}, so commentid and commentparentid come out as decimal numbers and the other
  // fields as text.
  return [integers = std::move(integers)](RecordSet& rs) {
    QStringList cells;
    for (int f = 0; f < rs.fieldCount(); ++f)
      cells << (integers.count(f) ? QString::number(rs.integer(f)) : q(rs.text(f)));
    return cells;
  };
}

// Bundles the columns with their widths, the status label, the query and the cell builder into one
// registry entry.
CommunityView view(Columns columns, const char* label,
                   std::function<std::unique_ptr<RecordSet>(Connection&)> query,
                   std::function<QStringList(RecordSet&)> cells) {
  CommunityView v;
  v.columns = std::move(columns);
  v.statusLabel = q(label);
  v.query = std::move(query);
  v.cells = std::move(cells);
  return v;
}

// The list holds the records of this view (not those of a view shown before).
bool holdsView(QTreeWidget* list, int item) { return list && communityListView(list) == item; }

// Runs one write of the action on its own connection: true when it went through; a
// failure says so in a box and changes nothing.
template <class Write>
bool storeOrSay(Write write, QWidget* parent = nullptr) {
  auto db = openLibraryDatabase();
  // Without an open connection the write is never run and the box reports nothing stored.
  if (!db || !db->isOpen()) {
    tellNothingStored(kNotReachedNothingStored, parent);
    return false;
  }
  // A negative count from the write means the statement was refused. The connection is closed
  // before any box is shown.
  const bool stored = write(*db) >= 0;
  closeDatabase(db);
  if (!stored) tellNothingStored(kWriteRefusedNothingStored, parent);
  return stored;
}

// Deletes the first selected row's record by the statement and removes the row.
void deleteSelected(QTreeWidget* list, int item, platform::db::Sql sql) {
  // Only the first selected row is acted on, even when several are selected.
  QTreeWidgetItem* row = firstSelectedRow(list);
  if (!row || !holdsView(list, item)) return;
  // The row is deleted from the list only after the database delete went through.
  if (storeOrSay([&](Connection& db) { return db.exec(sql, Params{rowKey(row)}); })) delete row;
}

void deleteAll(QTreeWidget* list, int item, platform::db::Sql sql) {
  if (!holdsView(list, item)) return;
  // The list is emptied only when the delete statement went through.
  if (storeOrSay([&](Connection& db) { return db.exec(sql); }) && list) list->clear();
}

void runReplyWindow(const CommunityControls& c) {
  // The window is modal, so this returns only after the reply was written or the window was
  // closed.
  ReplyWindow window(c.tree, c.userList, c.parent);
  platform::messageBoxes().runModal(window);
}

}  // namespace

void registerCommunityViews() {
  // Only rows with zaixian 1 are listed, and that flag is shown as an integer.
  registerCommunityView(
      26, view({{q("在线"), 50}, {q("电影名称"), 200}, {q("集数"), 60}, {q("IP"), 120}, {q("服务器"), 60},
                {q("开始时间"), 160}, {q("用户名"), 120}},
               "当前在线用户数：",
               [](Connection& db) {
                 return db.query(
                     "SELECT zaixian, movname, movno, userip, movser, starttime, username FROM online "
                     "WHERE zaixian = 1");
               },
               cellsWithIntegers({0})));
  // The inner join drops comments whose commentparentid matches no movlist row, so those never
  // appear in this view.
  registerCommunityView(
      27, view({{q("ID"), 50}, {q("影片名称"), 100}, {q("影片编号"), 80}, {q("用户名"), 80}, {q("留言内容"), 200},
                {q("回复内容"), 200}, {q("留言日期"), 140}, {q("IP"), 100}},
               "评论管理：",
               [](Connection& db) {
                 return db.query(
                     "SELECT c.commentid, m.movName, c.commentparentid, c.commentuser, c.commenttext, "
                     "c.commentreply, c.commentdate, c.commentip FROM comment c INNER JOIN movlist m "
                     "ON m.MovId = c.commentparentid ORDER BY c.commentid");
               },
               cellsWithIntegers({0, 2})));
  // Views 28 and 29 share the gbook table, split by sex 0 and 1. Newest come first, with id
  // breaking ties of the same time.
  registerCommunityView(
      28, view({{q("ID"), 50}, {q("搜索名称"), 200}, {q("提交时间"), 150}, {q("提交次数"), 80}, {q("回复内容"), 150},
                {q("IP"), 100}},
               "搜索失败：",
               [](Connection& db) {
                 return db.query(
                     "SELECT id, title, time, cishu, huifu, ip FROM gbook WHERE sex = 0 ORDER BY time DESC, id DESC");
               },
               cellsWithIntegers({0})));
  registerCommunityView(
      29, view({{q("ID"), 50}, {q("用户名"), 100}, {q("留言内容"), 150}, {q("回复内容"), 150}, {q("留言时间"), 150},
                {q("IP"), 100}},
               "用户留言：",
               [](Connection& db) {
                 return db.query(
                     "SELECT id, bookname, book, huifu, time, ip FROM gbook WHERE sex = 1 ORDER BY time DESC, id DESC");
               },
               cellsWithIntegers({0})));
  registerCommunityView(
      30, view({{q("ID"), 50}, {q("电影编号"), 100}, {q("电影名称"), 150}, {q("集数"), 80}, {q("用户名"), 100},
                {q("IP"), 130}, {q("开始时间"), 140}},
               "点播记录：",
               [](Connection& db) {
                 return db.query(
                     "SELECT id, movid, movname, movno, username, userip, usertime FROM userclick "
                     "ORDER BY usertime DESC, id DESC");
               },
               cellsWithIntegers({0, 1})));
  // The query yields four fields, and the fifth column, the remark, is a fixed text appended for
  // every row.
  registerCommunityView(
      31, view({{q("ID"), 60}, {q("电影名称"), 200}, {q("首集路径"), 400}, {q("服务器"), 80}, {q("备注"), 150}},
               "禁删影片：",
               [](Connection& db) {
                 return db.query(
                     "SELECT MovId, movName, filePath, movServer FROM movlist WHERE movNo = 1 AND notAotoDel = 1 "
                     "ORDER BY MovId");
               },
               [](RecordSet& rs) {
                 QStringList cells;
                 for (int f = 0; f < 4; ++f) cells << q(rs.text(f));
                 cells << q("本部影片已设置禁删");
                 return cells;
               }));
}

void onReplyCommentMenuSelected(const CommunityControls& c) { runReplyWindow(c); }
void onReplyMessageMenuSelected(const CommunityControls& c) { runReplyWindow(c); }

ReplyOutcome writeReply(int treeItem, QTreeWidget* userList, const QString& reply, QWidget* boxParent) {
  // Only the comment view 27 and the message view 29 take replies; other items return before the
  // list is touched.
  if (treeItem != 27 && treeItem != 29) return ReplyOutcome::NoRow;
  QTreeWidgetItem* row = firstSelectedRow(userList);
  if (!row || !holdsView(userList, treeItem)) return ReplyOutcome::NoRow;
  // The reply comes first and the key second, matching the order of the placeholders in both
  // statements.
  const Params params{u(reply), rowKey(row)};
  const bool written = storeOrSay(
      [&](Connection& db) {
        return treeItem == 27 ? db.exec("UPDATE comment SET commentreply = ? WHERE commentid = ?", params)
                              : db.exec("UPDATE gbook SET huifu = ? WHERE id = ?", params);
      },
      boxParent);
  if (!written) return ReplyOutcome::NotStored;
  // Column 5 in view 27 and column 3 in view 29 are the reply columns; they change only after the
  // update was stored.
  row->setText(treeItem == 27 ? 5 : 3, reply);
  return ReplyOutcome::Written;
}

void onQuickReplyMenuSelected(QTreeWidget* userList) {
  QTreeWidgetItem* row = firstSelectedRow(userList);
  // Acts only while the list shows view 28, the failed searches.
  if (!row || !holdsView(userList, 28)) return;
  if (storeOrSay([&](Connection& db) {
        return db.exec("UPDATE gbook SET huifu = ? WHERE id = ?", Params{std::string(kHandledMark), rowKey(row)});
      }))
    row->setText(4, q(kHandledMark));
}

void onDeleteCommentMenuSelected(QTreeWidget* userList) {
  deleteSelected(userList, 27, "DELETE FROM comment WHERE commentid = ?");
}
void onDeleteSearchRecordMenuSelected(QTreeWidget* userList) {
  // Searches and messages share gbook, so deleting one row needs only its id.
  deleteSelected(userList, 28, "DELETE FROM gbook WHERE id = ?");
}
void onDeleteMessageMenuSelected(QTreeWidget* userList) {
  deleteSelected(userList, 29, "DELETE FROM gbook WHERE id = ?");
}

void onDeleteAllCommentsMenuSelected(QTreeWidget* userList) { deleteAll(userList, 27, "DELETE FROM comment"); }
void onDeleteAllSearchRecordsMenuSelected(QTreeWidget* userList) {
  // The sex condition keeps the other kind of gbook records when one kind is cleared.
  deleteAll(userList, 28, "DELETE FROM gbook WHERE sex = 0");
}
void onDeleteAllMessagesMenuSelected(QTreeWidget* userList) {
  deleteAll(userList, 29, "DELETE FROM gbook WHERE sex = 1");
}
void onDeleteAllPlayRecordsMenuSelected(QTreeWidget* userList) { deleteAll(userList, 30, "DELETE FROM userclick"); }

std::int64_t secondsSinceMidnight(const platform::LocalDateTime& t) {
  // Each field is widened before multiplying; for example, 9:03:01 gives 32400 + 180 + 1 = 32581.
  return std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
}

std::int64_t clearStaleOnlineUsers(Connection& db, std::int64_t now) {
  // Read first, delete after: the site's rows of one address go together.
  std::vector<std::string> stale;
  {
    // A null record set means the read failed, and nothing has been deleted yet.
    auto rs = db.query("SELECT userip, starttimeint FROM online");
    if (!rs) return -1;
    for (; !rs->eof(); rs->next()) {
      // Entries are compared by time of day. With now 100, a starttimeint of 50 (diff 50) or 86390
      // (diff -86290) is stale, while 80 is not.
      const std::int64_t diff = now - rs->integer(1);
      if (diff > kOnlineStaleSeconds || diff < -kOnlineStaleSeconds) {
        std::string ip = rs->text(0);
        // Each address is kept once, so each gets one delete statement however many stale rows it
        // has.
        if (std::find(stale.begin(), stale.end(), ip) == stale.end()) stale.push_back(std::move(ip));
      }
    }
    // A read that stopped partway reports failure before any delete runs.
    if (rs->failed()) return -1;
  }
  // Without stale rows no transaction is opened, and the result is 0.
  if (stale.empty()) return 0;
  // One transaction: a write lock held elsewhere is met once, not once per address.
  platform::db::Transaction transaction(db);
  if (!transaction.open()) return -1;
  std::int64_t deleted = 0;
  for (const auto& ip : stale) {
    const std::int64_t n = db.exec("DELETE FROM online WHERE userip = ?", Params{ip});
    // The first refused delete returns -1 without committing.
    if (n < 0) return -1;
    deleted += n;
  }
  // The total counts every row of the listed addresses, fresh ones included.
  return transaction.commit() ? deleted : -1;
}

void onOnlineUsersTimer() {
  const std::int64_t now = secondsSinceMidnight(platform::currentClock().now());
  // LockWait::Tick opens the database with only a brief wait for a lock held elsewhere.
  auto db = openLibraryDatabase(LockWait::Tick);
  // Without a connection the tick ends silently, and the next tick tries again.
  if (!db) return;
  if (clearStaleOnlineUsers(*db, now) < 0)
    std::cerr << "vodmanager: 过期的在线用户没有清除，下次定时再试: " << db->lastError() << std::endl;
  closeDatabase(db);
}

// The widgets are children of the dialog and are freed with it. Object names let the widgets be
// looked up by name.
ReplyWindow::ReplyWindow(QTreeWidget* tree, QTreeWidget* userList, QWidget* parent)
    : QDialog(parent), tree_(tree), userList_(userList) {
  setObjectName(QStringLiteral("ReplyWindow"));
  setWindowTitle(q("回复"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  标签回复内容 = new QLabel(q("回复内容"), this);
  编辑框回复留言 = new QPlainTextEdit(this);
  编辑框回复留言->setObjectName(q("编辑框回复留言"));
  按钮回复留言 = new QPushButton(q("回复"), this);
  按钮回复留言->setObjectName(q("按钮回复留言"));
  // With autoDefault off, the button does not become the dialog's default button when it gets
  // focus.
  按钮回复留言->setAutoDefault(false);
  layout->addWidget(标签回复内容);
  layout->addWidget(编辑框回复留言);
  layout->addWidget(按钮回复留言);
  connect(按钮回复留言, &QPushButton::clicked, this, &ReplyWindow::onReplySubmitClicked);
}

// selectedTreeItem decides between comment and message. NoRow and Written both close the window;
// only NotStored keeps it open with the text.
void ReplyWindow::onReplySubmitClicked() {
  // A reply that was not stored stays in the box for another try.
  if (writeReply(selectedTreeItem(tree_), userList_, 编辑框回复留言->toPlainText(), this) == ReplyOutcome::NotStored)
    return;
  accept();
}

}  // namespace console

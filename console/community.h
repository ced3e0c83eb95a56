#pragma once
// What the site's guests leave in the library: who is playing now (online), comments
// (comment), failed searches and guest-book messages (gbook) and play records
// (userclick). The views 26 to 31 of 树型框2, their menus' actions, the reply window
// ReplyWindow and the cleanup of stale online entries.
//
// Every handler opens the library database and closes it before it returns. A write
// that fails (no database, or a lock held elsewhere) changes no row, in the database
// or in the list, and a box says so (tellNothingStored). A menu's handler acts only on
// a list that its own view filled (communityListView).
#include <cstdint>

#include <QDialog>
#include <QString>

#include "platform/core/clock.h"
#include "platform/db/connection.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace console {

struct CommunityControls;

// The views 26 to 31 go into the community list's registry.
void registerCommunityViews();

// Reply window over the parent; its box starts empty. The reply goes to the first
// selected row of the list, by the selected tree item (27 comments, 29 messages).
void onReplyCommentMenuSelected(const CommunityControls& c);
void onReplyMessageMenuSelected(const CommunityControls& c);
// Writes the reply of the first selected row by the tree item: 27 sets commentreply and
// column 5, 29 sets huifu and column 3; any other item, or no row of that view,
// changes nothing (NoRow). A write that fails says so in a box over boxParent.
enum class ReplyOutcome { Written, NoRow, NotStored };
ReplyOutcome writeReply(int treeItem, QTreeWidget* userList, const QString& reply, QWidget* boxParent = nullptr);

// Failed search of the first selected row: huifu := "已经受理", and column 4 too.
void onQuickReplyMenuSelected(QTreeWidget* userList);
// The first selected row's record (key in column 0) is deleted and the row removed.
void onDeleteCommentMenuSelected(QTreeWidget* userList);
void onDeleteSearchRecordMenuSelected(QTreeWidget* userList);
void onDeleteMessageMenuSelected(QTreeWidget* userList);
// Every record of the view's table or kind is deleted and the list emptied; no question.
void onDeleteAllCommentsMenuSelected(QTreeWidget* userList);
void onDeleteAllSearchRecordsMenuSelected(QTreeWidget* userList);
void onDeleteAllMessagesMenuSelected(QTreeWidget* userList);
void onDeleteAllPlayRecordsMenuSelected(QTreeWidget* userList);

// Period of 时钟1在线用户数, and how far from now an entry's time of day may lie.
inline constexpr int kOnlineUsersTimerMs = 25000;
inline constexpr std::int64_t kOnlineStaleSeconds = 30;

// hour * 3600 + minute * 60 + second.
std::int64_t secondsSinceMidnight(const platform::LocalDateTime& t);
// Every online row of an address that has a row whose starttimeint lies more than 30 s
// from now (plain difference, so an entry from before midnight is stale just after it)
// is deleted, all in one transaction (taken only when there is something to delete).
// The number of rows deleted, -1 when the rows could not be read or the deletes not
// stored (nothing is deleted then).
std::int64_t clearStaleOnlineUsers(platform::db::Connection& db, std::int64_t now);
// The tick: the current clock's time of day, on a library database of its own that
// waits for a lock held elsewhere only briefly; a failure is one log line and the next
// tick tries again.
void onOnlineUsersTimer();

class ReplyWindow : public QDialog {
  Q_OBJECT

 public:
  ReplyWindow(QTreeWidget* tree, QTreeWidget* userList, QWidget* parent = nullptr);

  QLabel* 标签回复内容 = nullptr;
  QPlainTextEdit* 编辑框回复留言 = nullptr;
  QPushButton* 按钮回复留言 = nullptr;

 public slots:
  // Writes the reply and closes the window; a reply that could not be stored keeps the
  // window open with its text (the box says why).
  void onReplySubmitClicked();

 private:
  QTreeWidget* tree_;
  QTreeWidget* userList_;
};

}  // namespace console

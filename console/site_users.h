#pragma once
// The site's accounts (table movuser): the user views of 树型框2, the community list's
// right-click dispatch, the menu 用户管理 and the account window UserEditWindow.
//
// Every handler opens the library database and closes it before it returns. A write
// that fails (no database, a lock held elsewhere) saves nothing, leaves the list as it
// was and says so in a box; the account window then stays open with what was typed. Passwords are kept
// as the site reads them: the lower-case hex MD5 of the GBK bytes, blanks removed; the
// stored digest is never shown.
#include <functional>
#include <string>
#include <string_view>

#include <QDialog>
#include <QPoint>
#include <QString>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace console {

// The controls of the main window that the community list's handlers use.
struct CommunityControls {
  QTreeWidget* tree = nullptr;      // 树型框2
  QTreeWidget* userList = nullptr;  // 超级列表框用户管理
  QWidget* parent = nullptr;        // the main window, owner of the modal windows
  QMenu* users = nullptr;           // 用户管理 (items 18-24)
  QMenu* comments = nullptr;        // 用户评论管理 (27)
  QMenu* searches = nullptr;        // 搜索失败管理 (28)
  QMenu* messages = nullptr;        // 用户留言管理 (29)
  QMenu* plays = nullptr;           // 点播记录管理 (30)
  QMenu* bans = nullptr;            // 删除影片管理 (31)
};

// The index of the selected item of 树型框2, -1 when none.
int selectedTreeItem(QTreeWidget* tree);

// The user views 18 to 24 of 树型框2 go into the community list's registry.
void registerSiteUserViews();

// userEditMode: the caption of UserEditWindow and its mode; any text but 添加用户 modifies.
inline constexpr std::string_view kAddUserMode = "添加用户";
inline constexpr std::string_view kModifyUserMode = "修改用户";
extern QString userEditMode;

// The stored form of a password: MD5 of the GBK bytes of the text with every blank
// removed, as 32 lower-case hex digits.
std::string userPasswordDigest(std::string_view password);

// "a.b.c.d" -> "a.b.c.1-255"; empty when the text holds no ".".
std::string cafeIpSegment(std::string_view address);
// This computer's first IPv4 address: that of its first adapter, loopback left out;
// empty when there is none.
std::string hostIpv4Address();

// Right click on the community list, by the selected tree item: with a row selected the
// view's menu pops up at the point (none for 26 and the headings); with none, a user
// view opens UserEditWindow to add an account. Returns the menu that popped up.
QMenu* onUserListRightClicked(const CommunityControls& c, const QPoint& globalPos);

// Set userEditMode and run UserEditWindow modally over the parent.
void onAddUserMenuSelected(QTreeWidget* userList, QWidget* parent);
void onModifyUserMenuSelected(QTreeWidget* userList, QWidget* parent);
// Deletes the account of the first selected row's id (column 0) and removes that row.
void onDeleteUserMenuSelected(QTreeWidget* userList);
// Asks "您确定删除全部用户吗"; on yes deletes every account and empties the list.
void onDeleteAllUsersMenuSelected(QTreeWidget* userList, QWidget* parent);

class UserEditWindow : public QDialog {
  Q_OBJECT

 public:
  // userList: the community list whose first selected row names the account to modify.
  explicit UserEditWindow(QTreeWidget* userList, QWidget* parent = nullptr);

  QLineEdit* 编辑框添加用户用户名 = nullptr;
  QLineEdit* 编辑框添加用户密码 = nullptr;
  QCheckBox* 选择框需要修改密码 = nullptr;
  QComboBox* 组合框用户等级 = nullptr;
  QDateTimeEdit* 日期框1 = nullptr;
  QDateTimeEdit* 日期框2 = nullptr;
  QComboBox* 组合框提示问题 = nullptr;
  QLineEdit* 编辑框添加用户提示答案 = nullptr;
  QLineEdit* 编辑框添加用户联系QQ = nullptr;
  QCheckBox* 选择框网吧用户 = nullptr;
  QLabel* 标签9 = nullptr;
  QLineEdit* 编辑框网吧用户IP段 = nullptr;
  QPushButton* 按钮获取ip段 = nullptr;
  QPushButton* 按钮添加用户提交 = nullptr;

  // Where 获取 takes the address from (tests put a fixed one here).
  std::function<std::string()> hostAddress = hostIpv4Address;

  bool isAddMode() const;

 public slots:
  // The creation event: caption, mode, and in modify mode the account's fields.
  void onUserEditWindowCreated();
  void onUserPasswordBoxPressed();
  void onGetIpSegmentClicked();
  void onAddUserSubmitClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidget* userList_;
};

}  // namespace console

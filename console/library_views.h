#pragma once
// The local management tree 树型框2 and the lists it fills: the library list
// 超级列表框本地影片管理 (all movies, by type, search) and the community list
// 超级列表框用户管理 (its views plug in through registerCommunityView).
//
// Every event opens the library database and closes it before it returns. A failed
// open empties the list it would have filled (the community list loses its columns
// too) and the status bar says "没连上数据库"; a failed query leaves the emptied list
// empty and counts 0.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPoint>
#include <QString>
#include <QStringList>

#include "platform/db/connection.h"

class QLineEdit;
class QMenu;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace console {

// Pages of 高级选择夹1 that the tree shows.
inline constexpr int kLocalMoviePage = 4;  // 本地影片管理
inline constexpr int kUserPage = 5;        // 用户管理

// The status text of a fill whose library database did not open.
inline constexpr std::string_view kLibraryNotReachedStatus = "没连上数据库";

// What a view shows when its read of the library broke off at a damaged page of the
// file: no rows and no count, but this status text and a warning box.
inline constexpr std::string_view kLibraryDamagedStatus =
    "影片库文件已损坏，没有列出影片，请在设置窗口的“备份与修复”里还原数据库";
inline constexpr const char* kLibraryDamagedTitle = "影片库已损坏";
inline constexpr const char* kLibraryDamagedText =
    "影片库文件 film\\movie.dat 已经损坏，读到一半就读不下去，列出来的只会是一部分，所以一部也没有列出。"
    "请打开设置窗口的“备份与修复”页，在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”。";
// A library file that does not open at all for what it holds (no database header, a
// first page that does not read, another key): the status text and the box's text.
inline constexpr std::string_view kLibraryUnopenableStatus =
    "影片库文件已损坏，打不开，没有列出影片，请在设置窗口的“备份与修复”里还原数据库";
inline constexpr const char* kLibraryUnopenableText =
    "影片库文件 film\\movie.dat 已经损坏，打不开。"
    "请打开设置窗口的“备份与修复”页，在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”。";
// The same for a read that broke off for another reason (an I/O error); the box adds
// the database's message.
inline constexpr std::string_view kLibraryReadBrokenStatus = "读取影片库中途出错，没有列出影片，请稍后再试";
inline constexpr const char* kLibraryReadBrokenTitle = "读取影片库出错";

// The label of the tree item 其他: every type id above 14.
inline constexpr std::string_view kDefaultTypeLabel = "缺省分类";

enum class LocalTreeKind { Heading, LibraryAll, LibraryType, Community };

struct LocalTreeItem {
  const char* text;
  LocalTreeKind kind;
  int typeId;         // LibraryType: the movType shown (0 for 其他)
  const char* label;  // LibraryType: the status label
};

// The 32 items of 树型框2 by index; nullptr outside 0..31.
const LocalTreeItem* localTreeItem(int index);

// The controls of the main window that the local management handlers use.
struct LocalViewControls {
  QTreeWidget* tree = nullptr;       // 树型框2
  QTabWidget* pages = nullptr;       // 高级选择夹1
  QTreeWidget* movieList = nullptr;  // 超级列表框本地影片管理
  QTreeWidget* userList = nullptr;   // 超级列表框用户管理
  QStatusBar* status = nullptr;      // 状态条1
  QRadioButton* byTitle = nullptr;   // 单选框片名1
  QRadioButton* byActor = nullptr;   // 单选框主演1
  QLineEdit* searchBox = nullptr;    // 编辑框查询本地影片
  QMenu* movieMenu = nullptr;        // 本地影片管理右键菜单
};

// Cell texts of the library list.
QString movieIdCell(std::string_view idText);  // zero-padded to 6 digits
QString regionCell(std::int64_t movWhere);
QString qualityCell(std::string_view movqxd);
QString recommendCell(std::int64_t movtj);

// "%" + text with every blank (space or ideographic space) turned into "%" + "%".
std::string makeLikePattern(std::string_view text);

// Handlers.
void onLocalTreeItemChanged(const LocalViewControls& c);
void onLocalSearchClicked(const LocalViewControls& c);
void onLocalSearchBoxKeyPressed(const LocalViewControls& c, int keyCode);  // 13 searches
// Pops the menu up at the point when a row is selected; true when it did.
bool onLocalMovieListRightClicked(QTreeWidget* list, QMenu* menu, const QPoint& globalPos);
// Descending, letter case ignored; columns 0 (ID) and 5 (点击) as numbers, column 7
// (更新时间) as date and time, the others as text.
void onLocalMovieListColumnClicked(QTreeWidget* list, int column);

// The status text of the list's last fill with the rows it holds now (after rows were
// deleted); nothing when no fill of a library view wrote one.
void writeMovieCount(QTreeWidget* list, QStatusBar* status);

// A read of the library that broke off midway (RecordSet::failed) or met a damaged file
// (Connection::damaged): empties the list, writes the status text and shows the box
// above, and writes a log line with the database's message.
void showLibraryReadBroken(const platform::db::Connection& db, QTreeWidget* list, QStatusBar* status);

// Fillers on an open library database; they append rows and write the status text.
// False when a query failed. The list is not emptied here, but a read that broke off
// adds no row (showLibraryReadBroken).
bool listAllLocalMovies(platform::db::Connection& db, QTreeWidget* list, QStatusBar* status);
// typeId as decimal text; the label 缺省分类 lists every type id above 14 instead.
bool listLocalMoviesByType(platform::db::Connection& db, QTreeWidget* list, QStatusBar* status,
                           std::string_view typeId, std::string_view label);
bool searchLocalByTitle(platform::db::Connection& db, QTreeWidget* list, QStatusBar* status,
                        std::string_view text);
bool searchLocalByActor(platform::db::Connection& db, QTreeWidget* list, QStatusBar* status,
                        std::string_view text);

// A community view of the tree (items 18-24, 26-31).
struct CommunityView {
  std::vector<std::pair<QString, int>> columns;  // title, width
  QString statusLabel;                           // "普通用户："
  // The view's records; nullptr when the query fails.
  std::function<std::unique_ptr<platform::db::RecordSet>(platform::db::Connection&)> query;
  // One row's cells in column order; unset: every field's text in record order.
  std::function<QStringList(platform::db::RecordSet&)> cells;
};
// The views' own code registers them (UI thread, before the tree is used).
void registerCommunityView(int item, CommunityView view);
bool hasCommunityView(int item);
// "人" for items 18-24 and 26, "条" for 27-31.
QString communityUnit(int item);
// Opens the library database; on success empties the list, sets the view's columns,
// writes the status text (label + n + unit) and appends the records. When the database
// does not open the list is emptied, its columns and the status text removed, and the
// status bar says kLibraryNotReachedStatus. False then, and when the item has no view
// (the list is then unchanged).
bool listUserCommunityView(int item, QTreeWidget* list, QStatusBar* status);
// After a failed open: the damaged library's box (kLibraryDamagedTitle,
// kLibraryUnopenableText) and true when film/movie.dat is damaged; false, and nothing
// shown, when it is merely out of reach.
bool tellLibraryUnopenable(QWidget* parent);

// The box of a community or account write that stored nothing, titled "温馨提示：":
// the database did not open, or it refused the write (a lock held elsewhere).
inline constexpr const char* kNotStoredTitle = "温馨提示：";
inline constexpr const char* kNotReachedNothingStored = "没连上数据库，本次操作没有保存";
inline constexpr const char* kWriteRefusedNothingStored = "数据库没有写入（可能正被其他程序占用），本次操作没有保存";
void tellNothingStored(const char* text, QWidget* parent = nullptr);

// The view whose records the community list holds: the item that filled it last, -1
// when none did or the last fill found no database. The views' menus act only on a
// list of their own view.
int communityListView(const QTreeWidget* list);

}  // namespace console

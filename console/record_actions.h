#pragma once
// The actions of the library list's menu 本地影片管理右键菜单 (recommendation levels,
// the ban from automatic deletion, deleting a movie's records with or without its
// files) and the ban view's 解除影片禁删.
//
// Each handler works on the rows selected in its list and opens the library database
// once, closing it before it returns. Nothing is asked. All the changes of one action go
// in one transaction: when the database does not open, a statement fails or the commit
// does not go through (a write lock held elsewhere), nothing changes, in the database,
// in the list or on disk, and a box says so. Levels and the ban go to the movNo 1 row of
// a movie; deletions remove every movlist row of the title.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <QString>

#include "platform/core/paths.h"

class QStatusBar;
class QTreeWidget;

namespace console {

// RecommendLevel values (movTJ) of the menu items.
inline constexpr std::int64_t kRecommendNone = 0;
inline constexpr std::int64_t kRecommendHome = 1;
inline constexpr std::int64_t kRecommendColumn = 2;
inline constexpr std::int64_t kRecommendBigPicture = 3;
inline constexpr std::int64_t kRecommendToday = 4;

// The boxes of a failed action, titled kRecordActionTitle.
inline constexpr const char* kRecordActionTitle = "温馨提示：";
inline constexpr const char* kLibraryNotReachedText = "没连上数据库，本次操作没有改动任何影片";
inline constexpr const char* kRecordActionFailedText = "数据库没有写入（可能正被其他程序占用），本次操作没有改动任何影片";
inline constexpr const char* kRecordActionDamagedText =
    "影片库文件已损坏，本次操作没有改动任何影片。请打开设置窗口的“备份与修复”页，在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”";

// The tree item of the ban view 禁删影片, whose rows 解除影片禁删 acts on.
inline constexpr int kBanViewItem = 31;

// The column of the library list that shows the level (是否推荐).
inline constexpr int kRecommendColumnIndex = 9;

// For the selected rows of the library list: movTJ := level for the movie of column 0's
// id, and column 9 := its text (empty for kRecommendNone).
void setSelectedRecommendLevel(QTreeWidget* movieList, std::int64_t level);
void onRecommendHomeMenuSelected(QTreeWidget* movieList);
void onRecommendColumnMenuSelected(QTreeWidget* movieList);
void onRecommendBigPictureMenuSelected(QTreeWidget* movieList);
void onRecommendTodayMenuSelected(QTreeWidget* movieList);
void onCancelRecommendMenuSelected(QTreeWidget* movieList);

// notaotodel := 1 (set) or 0 (lift) for the selected movies by column 0's id; the list
// does not change.
void onSetBanDeleteMenuSelected(QTreeWidget* movieList);
void onLiftBanDeleteMenuSelected(QTreeWidget* movieList);

// The ban view of 超级列表框用户管理: notaotodel := 0 for the movies of the selected
// rows (column 0's id), the lifted rows removed from the list. Only a list that the ban
// view filled.
void onLiftMovieBanDeleteMenuSelected(QTreeWidget* userList);

// For the selected rows: every movlist row of the title of column 0's id is deleted (the
// rows holding exactly that row's movName: a name differing only in letter case is
// another title), and the list rows of the deleted records removed; the status bar then
// counts the rows left as the list's fill did. Files stay.
void onDeleteRecordMenuSelected(QTreeWidget* movieList, QStatusBar* status = nullptr);
// As above, and the files named by the titles' filepath values are deleted once the
// records are gone, on a worker while the window goes on; the status bar shows
// kRemovingFilesStatus meanwhile. Folders, jyr.ini and jyr.jpg stay; a file that cannot
// be deleted is passed over.
inline constexpr const char* kRemovingFilesStatus = "物理删除：正在删除影片文件 %1/%2";
void onPhysicalDeleteMenuSelected(QTreeWidget* movieList, QStatusBar* status = nullptr);
// True while files of 物理删除 wait for the worker. The wait processes the window's
// events until none is left or the time is up; true when none is left.
bool movieFileRemovalsPending();
bool waitForMovieFileRemovals(int timeoutMs);

// Where a stored movie path (L:\Movie\..., "/" a separator too, "Movie" in any letter
// case) lies: <run dir>/drives/L/Movie/... Empty for any other form or when a name is
// not safe ("..", empty, control characters).
std::optional<std::filesystem::path> movieFileLocation(std::string_view filePath);

// Deletes the regular file that a stored movie path names inside its drive's Movie
// folder. Links below the Movie folder are never followed, so nothing outside it is
// touched; a link itself is not deleted either.
// Refused too when it is no Movie path or a name is not safe.
using platform::FileRemoval;
using MovieFileRemoval = platform::FileRemovalResult;
MovieFileRemoval removeMovieFile(std::string_view filePath);
// True when a file was deleted.
bool deleteMovieFile(std::string_view filePath);

}  // namespace console

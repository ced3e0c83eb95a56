#pragma once
// The actions of the library list's menu 本地影片管理右键菜单 (recommendation levels,
// the ban from automatic deletion, deleting a movie's records with or without its
// files) and the ban view's 解除影片禁删.
//
// Each handler works on the rows selected in its list and opens the library database
// itself, closing it before it returns. Nothing is asked and nothing is reported: a row
// whose database cannot be opened stays as it was, and so does a row whose statement
// fails. Levels and the ban go to the movNo 1 row of a movie; deletions remove every
// movlist row of the title.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <QString>

class QTreeWidget;

namespace console {

// RecommendLevel values (movTJ) of the menu items.
inline constexpr std::int64_t kRecommendNone = 0;
inline constexpr std::int64_t kRecommendHome = 1;
inline constexpr std::int64_t kRecommendColumn = 2;
inline constexpr std::int64_t kRecommendBigPicture = 3;
inline constexpr std::int64_t kRecommendToday = 4;

// The column of the library list that shows the level (是否推荐).
inline constexpr int kRecommendColumnIndex = 9;

// For each selected row of the library list, in list order, with a database open of
// its own: movTJ := level for the movie of column 0's id, and column 9 := its text
// (empty for kRecommendNone).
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

// The ban view of 超级列表框用户管理: notaotodel := 0 for the selected titles (column 1),
// bottom-most row first, each lifted row removed from the list.
void onLiftMovieBanDeleteMenuSelected(QTreeWidget* userList);

// One open for all selected rows, bottom-most first: every movlist row of the title
// (column 1) is deleted and the list row removed. Files stay.
void onDeleteRecordMenuSelected(QTreeWidget* movieList);
// As above, and the files named by the title's filepath values are deleted once its
// rows are gone. Folders, jyr.ini and jyr.jpg stay; a file that cannot be deleted is
// passed over.
void onPhysicalDeleteMenuSelected(QTreeWidget* movieList);

// Where a stored movie path (L:\Movie\..., "/" a separator too, "Movie" in any letter
// case) lies: <run dir>/drives/L/Movie/... Empty for any other form or when a name is
// not safe ("..", empty, control characters).
std::optional<std::filesystem::path> movieFileLocation(std::string_view filePath);

// Deletes the regular file that a stored movie path names inside its drive's Movie
// folder. Links below the Movie folder are never followed, so nothing outside it is
// touched; a link itself is not deleted either. True when a file was deleted.
bool deleteMovieFile(std::string_view filePath);

}  // namespace console

#pragma once
// "编辑影片": a title's details, poster and episode rows, opened by a double click in
// the library list; "编辑单集影片集数" edits the number of one episode row.
//
// Details and episode numbers reach the library only with "确定"; deleting an episode
// and changing the poster are stored at once. Each action opens the library database
// itself and closes it before it returns. A save or an episode deletion that cannot
// be stored changes nothing and says so; so does a poster change whose row cannot be
// written (the poster file is copied all the same).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/core/paths.h"

namespace platform::db {
class Connection;
}

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace console {

// The title that the last double click chose; the window loads it.
extern QString editedMovieTitle;
// The episode row that EpisodeNumberWindow edits.
extern int episodeNumberRow;

// Columns of the episode list 超级列表框本地信息显示.
enum EpisodeColumn { kEpisodeId = 0, kEpisodeNumber, kEpisodeFileName, kEpisodePath, kEpisodeType, kEpisodeServer };

// Items of the region list (RegionCode 1..5) and the recommendation list (movTJ 1..5).
QStringList regionItems();
QStringList recommendItems();

// One movlist row of the title as the episode list shows it.
struct EpisodeRow {
  std::int64_t id = 0;
  std::int64_t movNo = 0;
  QString number;  // 集数: movNo in three digits
  QString fileName;
  QString path;
  QString type;
  QString server;
};

// The details of the title's first row (lowest movNo) and its episode rows.
struct MovieDetails {
  QString actors;    // movZY
  QString released;  // movSY
  QString synopsis;  // movJJ
  std::int64_t type = 0;       // movType (list index + 1)
  std::int64_t region = 0;     // movWhere
  std::int64_t recommend = 0;  // movTJ; 0 selects nothing
  bool serial = false;         // movLzai "1"
  bool byTitle = false;        // movTvb "1"
  QString poster;              // movJpg
};
struct LoadedMovie {
  QStringList typeNames;  // movtype by id
  std::optional<MovieDetails> details;  // unset: the title has no rows
  std::vector<EpisodeRow> episodes;     // by movNo
};
// Reads the types and the title's rows. Unset when a query fails.
std::optional<LoadedMovie> loadMovieForEditing(platform::db::Connection& library, const QString& title);

// movNo as the list shows it: "00" before one character, "0" before two.
QString episodeNumberText(const QString& movNo);
// The 1-based position as 修正全部集数 writes it: 001 .. 099, then the plain number.
QString renumberedEpisodeText(int position);

// What saving stores. Indexes are those of the lists (-1: none selected).
struct MovieEdits {
  QString loadedTitle;  // the title the window loaded: the rows that saving addresses
  QString title;        // the title box: a new name for those rows when it differs
  QString actors;
  QString released;
  QString synopsis;
  int typeIndex = -1;
  int regionIndex = -1;
  int recommendIndex = -1;
  bool serial = false;
  bool byTitle = false;
};
struct EpisodeNumber {
  std::int64_t id = 0;      // ID: the row's MovId
  std::int64_t stored = 0;  // its movNo as loaded (or as a deletion renumbered it)
  QString path;             // 路径, named when the row is gone
  QString number;           // 集数 as shown
};
// Everything in one transaction, or nothing: each episode whose 集数 (its integer value)
// differs from its stored number gets it as movNo, on the row of its id within the
// loaded title; then the details to the loaded title's row that is movNo 1 once the
// numbers are stored; then, when the title box holds another name, every row of the
// loaded title takes it. Whatever cannot be stored (a row gone, no episode 1, a name in
// use by another title or not a safe name, a statement or the commit refused) keeps
// nothing and says which. The title's rows are those holding exactly its name: one that
// differs only in letter case is another title, and, as the column and the site compare
// names without case, a name that such a title holds counts as in use.
enum class SaveOutcome { Saved, Refused, EpisodeGone, NoFirstEpisode, TitleTaken, TitleInvalid };
struct SaveResult {
  SaveOutcome outcome = SaveOutcome::Saved;
  QString detail;  // the episode's 集数 and path, or the title in the way (or refused)
  platform::NameFault nameFault = platform::NameFault::None;  // TitleInvalid: the rule broken
};
SaveResult saveMovieEdits(platform::db::Connection& library, const MovieEdits& edits,
                          const std::vector<EpisodeNumber>& episodes);
// The text of the warning box of a save that kept nothing.
QString saveFailureText(const SaveResult& result);

// The boxes of a save or an episode deletion that changed nothing (warning icon).
inline constexpr const char* kSaveFailedTitle = "温馨提示：";
inline constexpr const char* kSaveNotReachedText = "没连上数据库，修改没有保存，窗口里的内容还在，可以稍后再点确定";
inline constexpr const char* kSaveFailedText =
    "数据库没有写入（可能正被其他程序占用），修改没有保存，窗口里的内容还在，可以稍后再点确定";
inline constexpr const char* kSaveDamagedText =
    "影片库文件已损坏，修改没有保存，窗口里的内容还在。请打开设置窗口的“备份与修复”页，"
    "在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”";
inline constexpr const char* kPosterNotStoredTitle = "温馨提示：";
inline constexpr const char* kPosterNotStoredText =
    "图片已经复制到网站目录，但数据库没有写入（没连上或正被其他程序占用），影片的图片名没有保存，可以稍后再换一次";
inline constexpr const char* kDeleteFailedTitle = "温馨提示：";
inline constexpr const char* kDeleteNotReachedText = "没连上数据库，记录和视频都没有删除";
inline constexpr const char* kDeleteFailedText = "数据库没有写入（可能正被其他程序占用），记录和视频都没有删除";
inline constexpr const char* kDeleteDamagedText =
    "影片库文件已损坏，记录和视频都没有删除。请打开设置窗口的“备份与修复”页，"
    "在“压缩备份还原本地电影数据库”里选一份备份，点“还原数据库”";

// The title folder of a stored path: its first four "\"-parts (drive, Movie, category,
// title) joined again; empty for fewer parts.
QString videoFolderText(const QString& filePath);
// Where that folder lies on this system; unset when it is no safe Movie path.
std::optional<std::filesystem::path> videoFolderLocation(const QString& filePath);

// The image search for a title; unset for an item that is neither 搜百度图片 nor 搜百度大图.
inline constexpr const char* kImageSearchBase = "https://image.baidu.com";
std::optional<std::string> imageSearchAddress(const QString& title, const QString& typeText, const QString& item);

// Copies a picked regular file over the title's poster <run dir>/网站目录/movjpg/<title>.jpg
// (through a temporary file beside it). False when the source is no regular file, the
// title no safe file name, or the copy fails.
bool copyPosterFile(const std::filesystem::path& source, const QString& title);

// The file or address that the shell is asked to open (xdg-open, no shell between). Tests
// put a recorder in its place; an empty function restores xdg-open.
using ShellOpener = std::function<void(const std::string& target)>;
void setShellOpener(ShellOpener opener);
void shellOpen(const std::string& target);

class EditMovieWindow : public QWidget {
  Q_OBJECT
 public:
  explicit EditMovieWindow(QWidget* parent = nullptr);

  QLineEdit* 编辑框影片名称 = nullptr;
  QLineEdit* 编辑框影片演员 = nullptr;
  QLineEdit* 编辑框上映日期 = nullptr;
  QPlainTextEdit* 编辑框简介 = nullptr;
  QComboBox* 组合框影片类型 = nullptr;
  QComboBox* 组合框影片地区 = nullptr;
  QComboBox* 组合框推荐选项 = nullptr;
  QRadioButton* 单选框1连载 = nullptr;
  QRadioButton* 单选框1不连载 = nullptr;
  QRadioButton* 单选框1按名称 = nullptr;
  QRadioButton* 单选框1按集数 = nullptr;
  QLabel* 图片框1 = nullptr;
  QPushButton* 按钮1 = nullptr;
  QComboBox* 组合框百度搜图片 = nullptr;
  QTreeWidget* 超级列表框本地信息显示 = nullptr;
  QPushButton* 按钮1保存修改 = nullptr;
  QPushButton* 按钮1取消 = nullptr;
  QPushButton* 按钮读取信息 = nullptr;
  QMenu* 菜单修正集数 = nullptr;

  // The picture file 图片框1 shows last (empty: none).
  QString shownPicture() const { return shownPicture_; }

 public slots:
  void onEditMovieWindowCreated();
  void onReadMovieInfoClicked();
  void onSaveMovieEditsClicked();
  void onEditMovieCancelClicked();
  // Pops 菜单修正集数 up at the point when a row is selected; true when it did.
  bool onEpisodeListRightClicked(const QPoint& globalPos);
  void onEpisodeListColumnClicked(int column);
  void onEditEpisodeMenuSelected();
  void onEpisodeRowDoubleClicked();
  void onRenumberAllEpisodesMenuSelected();
  void onDeleteEpisodeRecordMenuSelected();
  void onDeleteEpisodeAndFileMenuSelected();
  void onOpenVideoFolderMenuSelected();
  void onChangePosterClicked();
  void onImageSearchSelected(int index);

 private:
  void deleteSelectedEpisode(bool withFile);
  void showPicture(const QString& file);
  QString shownPicture_;
  QString loadedTitle_;  // the title whose rows saving addresses
  std::map<std::int64_t, std::int64_t> storedNumbers_;  // MovId -> movNo as the library holds it
};

class EpisodeNumberWindow : public QDialog {
  Q_OBJECT
 public:
  // Edits row episodeNumberRow of the list.
  explicit EpisodeNumberWindow(QTreeWidget* episodes, QWidget* parent = nullptr);

  QLabel* 标签1id = nullptr;
  QLineEdit* 编辑框1集数 = nullptr;
  QLineEdit* 编辑框2文件名 = nullptr;
  QLineEdit* 编辑框3路径 = nullptr;
  QPushButton* 按钮1确定修改单集 = nullptr;
  QPushButton* 按钮2取消修改单集 = nullptr;

 public slots:
  void onEpisodeNumberWindowCreated();
  void onEpisodeNumberOkClicked();
  void onEpisodeNumberCancelClicked();

 private:
  QTreeWidget* episodes_;
};

// The double click in the library list: the title of the first selected row (column 1)
// into editedMovieTitle and, when it is not empty, a new EditMovieWindow shown beside
// `parent` (deleted on close). nullptr when nothing was opened.
EditMovieWindow* onLocalMovieDoubleClicked(QTreeWidget* movieList, QWidget* parent);

}  // namespace console

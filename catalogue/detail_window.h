#pragma once
// The detail window of a network title (自定义影片窗口): its details in editable boxes,
// the poster on demand, one ticked row per file of its play list, and adding the ticked
// files to the waiting queue with the title's folders, info file and poster.
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "intake/poster.h"
#include "intake/queue_lists.h"
#include "platform/ui/window_placement.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
namespace platform::db {
class Connection;
}

namespace catalogue {

// Columns of 超级列表框网上信息.
enum OnlineInfoColumn {
  kInfoFileBaseColumn = 0,  // 文件名
  kInfoAddressColumn = 1,   // 资源 (zero width)
  kInfoEntryColumn = 2,     // 集数
  kInfoLabelColumn = 3,     // 别名
  kInfoSizeColumn = 4,      // 大小(M)
  kInfoExtensionColumn = 5, // 扩展名
  kInfoStockColumn = 6,     // 有无库存
  kInfoHashColumn = 7,      // HASH
  kOnlineInfoColumnCount = 8,
};

// One file of the play list as the window lists it.
struct OnlineInfoRow {
  std::string baseName;
  std::string address;
  std::string entryNumber;  // place among the rows shown, three digits
  std::string label;        // the episode label
  std::string sizeMb;
  std::string extension;
  std::string hash;
  bool inLibrary = false;
};

// The window's episode label: unlike the collection's, a label with a leading number
// keeps that number, and 综艺片 labels always stay.
std::string detailEpisodeLabel(std::string_view label, std::string_view category, bool multiEntry,
                               std::string_view entryNumber);

// The rows of a play list (without the library test): valid entries only, numbered
// by their place among the rows.
std::vector<OnlineInfoRow> onlineInfoRows(std::string_view playList, std::string_view category);

// Marks the rows whose episode the library holds (movlist by title and episode label).
// A null or failing connection marks nothing.
void markLibraryRows(platform::db::Connection* library, std::string_view title, std::vector<OnlineInfoRow>& rows);

// The loader's work off the user-interface thread: the rows of the play list, marked
// against the library opened for the pass (a failed open marks nothing).
std::vector<OnlineInfoRow> loadPlayAddressRows(std::string_view title, std::string_view category,
                                               std::string_view playList);

// The details as the window's boxes hold them.
struct DetailFields {
  std::string title;
  std::string actors;
  std::string director;
  std::string category;
  std::string region;
  std::string year;
  std::string serialStatus;
  std::string synopsis;
};

// Why the details cannot be stored: the title or the category cannot name the title folder
// (empty, or no safe name), or a box holds text that the info file (GBK) cannot hold;
// empty when they can.
std::string detailFieldsProblem(const DetailFields& f);

// The waiting row of a file: title, base name, entry number, category, region, status,
// year, MB, label, downloader copy, finished file, extension.
QueueCells detailWaitingCells(const DetailFields& f, std::string_view baseName, std::string_view entryNumber,
                              std::string_view sizeMb, std::string_view label, std::string_view hash,
                              std::string_view extension);

// How a waiting row is stored in dengdai and shown in the waiting list. The main window
// hands over the queue lists' functions (insertWaitingTableRow, addWaitingRow).
struct WaitingQueueWriter {
  bool (*insertRow)(platform::db::Connection& queue, const QueueCells& cells) = nullptr;
  QTreeWidgetItem* (*showRow)(QTreeWidget* waitingList, const QueueCells& cells, int index) = nullptr;
};

// What the add pass did.
struct QueueAddResult {
  bool queueOpened = false;
  bool stored = true;  // false: a row could not be stored, so none was
  int added = 0;
};
// Adds each of these rows unless its base name is waiting or downloading already
// (rows added earlier in the pass count), all in one transaction. Rows are shown only
// once stored; when one cannot be stored, none is.
QueueAddResult addRowsToWaitingQueue(platform::db::Connection& queue, QTreeWidget* waitingList,
                                     const std::vector<QueueCells>& rows, const WaitingQueueWriter& writer);

// The info file keys of the window, in the order written (图片地址 always, before 简介).
std::vector<std::pair<std::string, std::string>> detailInfoKeys(const DetailFields& f, std::string_view posterAddress);
// For every drive of 电影存储盘符: Movie (a failure ends the loop), the category and title
// folders, jyr.ini, and jyr.jpg with exactly posterBytes when a picture is shown.
void writeDetailFolders(const DetailFields& f, std::string_view posterAddress, const std::string* posterBytes);

// The bytes a poster reply shows: the picture, or those of 无图.jpg for an error page.
std::string posterPictureBytes(const PosterBody& body);

class AliasEpisodeWindow;

using platform::placeOverOwner;

// 自定义影片窗口. Not modal; one object per title shown.
class CustomMovieWindow : public QWidget {
  Q_OBJECT

 public:
  // The cells of the double-clicked row of 超级列表框影片 (13 columns); rows added go to
  // waitingList. The loader starts at once.
  CustomMovieWindow(const std::array<std::string, 13>& row, QTreeWidget* waitingList, WaitingQueueWriter writer,
                    QWidget* parent = nullptr);
  ~CustomMovieWindow() override;

  QLineEdit* 编辑框影片名称 = nullptr;
  QLineEdit* 编辑框影片演员 = nullptr;
  QLineEdit* 编辑框影片导演 = nullptr;
  QComboBox* 组合框影片类型 = nullptr;
  QComboBox* 组合框影片地区 = nullptr;
  QLineEdit* 编辑框上映日期 = nullptr;
  QLineEdit* 编辑框状态 = nullptr;
  QPlainTextEdit* 编辑框简介 = nullptr;
  QLineEdit* 编辑框地址 = nullptr;
  QLabel* 图片框1 = nullptr;
  QPushButton* 按钮显示图片 = nullptr;
  QTreeWidget* 超级列表框网上信息 = nullptr;
  QPushButton* 按钮全选 = nullptr;
  QPushButton* 按钮反选 = nullptr;
  QPushButton* 按钮加入影片 = nullptr;
  QLabel* 标签循环完成标记 = nullptr;
  QStatusBar* 状态条1 = nullptr;
  QMenu* 修改别名 = nullptr;

  // The poster address in use (completed at creation).
  const std::string& posterAddress() const { return posterAddress_; }
  // The bytes shown in 图片框1, empty while no picture is shown.
  const std::string& posterBytes() const { return posterBytes_; }
  bool isLoaded() const;
  bool isPosterLoading() const { return posterThread_.joinable() && !posterDone_; }
  // Rows selected when the alias window opened.
  const std::vector<QTreeWidgetItem*>& aliasEpisodeSelection() const { return aliasSelection_; }

  DetailFields fields() const;

 public slots:
  void onOnlineInfoListRightClicked();
  void onEditAliasEpisodeMenuSelected();
  void onShowPosterClicked();
  void onCheckAllRowsClicked();
  void onUncheckAllRowsClicked();
  void onAddMoviesToQueueClicked();
  void createMovieFolders();
  bool onCustomMovieWindowCloseQuery();

 signals:
  void loaded();
  void posterShown();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes as the close box does (refused while loading).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void onCustomMovieWindowCreated();
  // The loader thread: loadPlayAddressRows, then the rows to the user-interface thread.
  void playAddressLoaderThreadEntry(std::string title, std::string category, std::string playList);
  void showLoadedRows(const std::vector<OnlineInfoRow>& rows);
  void showPoster(const std::string& bytes);

  QTreeWidget* waitingList_;
  QPointer<QTreeWidget> waitingListGuard_;
  WaitingQueueWriter writer_;
  std::string posterAddress_;
  std::string posterBytes_;
  std::vector<QTreeWidgetItem*> aliasSelection_;
  std::jthread loader_;
  std::jthread posterThread_;
  std::atomic<bool> posterDone_{false};
};

// 临时修改别名和集数, modal over the detail window; edits one row's entry number and label.
class AliasEpisodeWindow : public QDialog {
  Q_OBJECT

 public:
  AliasEpisodeWindow(QTreeWidgetItem* row, QWidget* parent = nullptr);

  QLabel* 标签电影标题 = nullptr;
  QLineEdit* 编辑框集数 = nullptr;
  QLineEdit* 编辑框别名 = nullptr;
  QPushButton* 按钮1 = nullptr;

 public slots:
  // Fills the three boxes from the row.
  void onAliasEpisodeWindowCreated();
  // A left press in 编辑框集数 / 编辑框别名 empties that box.
  void onEpisodeBoxPressed();
  void onAliasBoxPressed();
  void onAliasEpisodeOkClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidgetItem* row_;
};

// Whether a row of 超级列表框网上信息 was found in the library (its 有无库存 marker).
bool rowInLibrary(const QTreeWidgetItem* row);

// The double click on 超级列表框影片: opens the detail window of the first selected row
// (none, or one without ID: nothing). A window still loading is raised instead; a loaded
// one gives way to the new title. Returns the window shown, or null.
CustomMovieWindow* onNetworkMovieDoubleClicked(QTreeWidget* networkList, QTreeWidget* waitingList,
                                               const WaitingQueueWriter& writer, QWidget* parent);
// The detail window open now, or null.
CustomMovieWindow* openDetailWindow();

}  // namespace catalogue

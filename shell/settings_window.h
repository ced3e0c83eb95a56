#pragma once
// The settings window: every setting of Config.ini, the site's lists and settings,
// and the backups of both databases. Every control is a public member named as the
// control, with the same objectName. The window stays thin: reading the settings
// and the library, and mapping controls to keys, are plain functions below.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "deploy/database_backup.h"  // BackupEntry

class QCheckBox;
class QKeyEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform::db {
class Connection;
}

// The fixed item lists of the window's combo boxes.
QStringList concurrentDownloadItems();  // "0" .. "10"
QStringList cacheFolderItems();         // "C:\TmpMedia" .. "Z:\TmpMedia"
QStringList hourItems();                // "0" .. "23"
QStringList minuteItems();              // "00" .. "59"
QStringList queuePeriodItems();         // "25", "55", "105", "305"
QStringList serverNumberItems();        // "1" .. "4"
QStringList deleteAgeItems();           // 影片更新时间大于天
QStringList playCountItems();           // 影片点播次数少于
QStringList yearItems(int currentYear);  // thirty years, newest first

// Runs `chosen` when an item of the box's list is chosen (from the list, by the arrow keys
// or the wheel). Text typed into an editable box is never taken by Enter or by leaving the
// box, nor added to the list: only the save paths read it.
void connectItemChosen(QComboBox* box, QObject* context, std::function<void()> chosen);

// What the loader takes from Config.ini and the machine, in the controls' terms.
struct LoadedSettings {
  int concurrentDownloads = 3;  // item index of 组合框同时下载数; -1 for none
  std::string cacheFolder;
  std::string storageDrives;
  std::string filterFormats;
  std::string varietyEpisodeRule;
  std::string reserveSpace;
  bool fillSeries = false, fillVariety = false, fillAnimation = false, fillMusicVideo = false;
  int currentYear = 2011;
  std::string deleteAgeDays;
  std::string deletePlayCount;
  bool autoDelete = false;
  bool deleteSeriesFirst = true;
  bool splitStorageByType = false;
  bool autoStart = false;
  bool sqlServer = false;  // ACC或SQL exactly "SQL"
  std::string serverName, databaseName, userName, password;
  bool fullAutomatic = false;
  bool autoQueue = false;
  int queuePeriodIndex = -1;  // -1: the box keeps its state
  // One per row of the filter table, in keys::categoryNames order.
  std::array<CategoryFilterFlags, 12> filterRows{};
  bool timeControl = false;
  TimeWindow downloadWindow;
  std::string keywords;
  std::vector<std::string> lanAddresses;
  std::string serverId;
  bool midnightTheatre = false;  // 启用午夜剧场, shown on the site page
};
// Reads every value; a 同时下载数 above 10 is first written back as "10".
LoadedSettings readLoadedSettings();

// The movset row as the site page shows it.
struct SiteSettingsView {
  bool outsideViewing = false;
  std::string announcement;
  bool customerDownload = false;
  std::string logoLink;
  std::string title;
  bool playRecords = false;
  int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
  bool userOnDemand = false;
  bool customTypes = false;
  int playerIndex = 1;  // 0 宝丽通播放器 (bfqid 2), 1 远古播放器
  bool lanDomain = false;
  std::string lanDomainUrl;
};

// What the loader takes from the library; nothing when it did not open.
struct LibraryContents {
  bool opened = false;
  std::vector<std::array<std::string, 3>> virtualDirectories;
  std::vector<std::array<std::string, 6>> servers;
  std::optional<SiteSettingsView> site;
  std::array<std::optional<std::string>, 4> customTypeNames;  // movtype 15 .. 18
  std::vector<std::array<std::string, 3>> templates;          // modname, folder, modvalue
};
LibraryContents readLibraryContents(platform::db::Connection& db);
LibraryContents readLibraryContents();  // openLibraryDatabase, read, close

// The "*.jyr" files of a folder of the run directory, by name.
std::vector<BackupEntry> listBackups(std::string_view folder);

// The cache folder of 临时下载目录: true when it exists, after making its last level.
bool prepareCacheFolder(std::string_view folderText);
// What the window says of a cache folder that does not exist: the folder and, when its
// drive is missing, the drive and its folder; without a folder, that none is set.
std::string missingCacheFolderText(std::string_view folderText);

// Everything the loader fills, gathered off the user-interface thread.
struct SettingsWindowContents {
  LoadedSettings settings;
  LibraryContents library;
  std::vector<BackupEntry> libraryBackups;
  std::vector<BackupEntry> queueBackups;
};
SettingsWindowContents readSettingsWindowContents();

// What "保存配置" stores, taken from the controls.
struct SavedSettings {
  std::string cacheFolder;
  std::string storageDrives;  // blanks removed
  std::string reserveSpace;
  std::optional<std::string> accOrSql;  // none when neither radio button is selected
  std::string serverName, databaseName, userName, password;
  std::string queuePeriod;
  std::string downloadWindow;  // "h-mm-h-mm" as the boxes read
  bool timeControl = false;
  std::string keywords;
  std::string serverId;
};
// The values the save refuses, one line each naming the field: a storage drive list that
// is empty or not the letters A-Z each once, a reserve that is not a number, a server number that
// is neither empty nor a number, and texts that GBK cannot hold (the password excepted:
// it is stored sealed). Nothing is written while any is refused.
std::vector<std::string> refusedSavedSettings(const SavedSettings& s);
// Why a save did not store everything: Config.ini could not be written (nothing was
// saved), or only the password could not be sealed (the rest was saved).
struct SaveProblem {
  bool nothingSaved = false;
  std::string why;
};
// Writes in the window's order; nothing when everything was stored.
std::optional<SaveProblem> writeSavedSettings(const SavedSettings& s);

// Where the window goes on a screen: its frame's top-left and its size without the frame.
// The designed size where it fits the available area with its frame, else as much as
// fits; the left edge at half the screen's width minus 290 and the top as it was, both
// kept inside the available area. Pages that need more room scroll.
struct WindowPlacement {
  QPoint framePos;
  QSize size;
};
WindowPlacement settingsWindowPlacement(const QRect& screen, const QRect& available, const QMargins& frame,
                                        QPoint framePos, QSize designed);

// No Q_OBJECT: the window has no signals of its own, and staying out of the folder's
// moc unit keeps tests that link the shell without the window's users linkable.
class SettingsWindow : public QWidget {
 public:
  static constexpr int kDesignWidth = 581, kDesignHeight = 719;
  static constexpr QMargins kAssumedFrame{4, 30, 4, 4};

  explicit SettingsWindow(QWidget* parent = nullptr);
  ~SettingsWindow() override;

  // The creation event: place, prepare the cache folder, start the loader.
  void onSettingsWindowCreated();
  // The loader's thread body: reads, then hands the contents to the window.
  void settingsLoaderThreadEntry();
  // Fills every control from what was read (user-interface thread).
  void loadSettingsIntoWindow(const SettingsWindowContents& contents);
  // Waits for a running loader and delivers its contents (tests, close).
  void waitForLoader();

  SavedSettings savedSettingsFromControls() const;

  // The tick or cross of a filter table cell (1 to 8).
  static bool filterCellTicked(const QTreeWidgetItem* row, int column);
  static void setFilterCell(QTreeWidgetItem* row, int column, bool ticked);

  QTabWidget* 选择夹1 = nullptr;
  QPushButton* 按钮2 = nullptr;

  // Page 基本配置.
  QGroupBox* 分组框12 = nullptr;
  QLineEdit* 编辑框电影存储盘符 = nullptr;
  QPushButton* 按钮1 = nullptr;
  QComboBox* 组合框同时下载数 = nullptr;
  QComboBox* 组合框缓存盘 = nullptr;
  QLineEdit* 编辑框保留空间 = nullptr;
  QCheckBox* 选择框启用开机自动运行 = nullptr;
  QGroupBox* 分组框4 = nullptr;
  QRadioButton* 单选框1ACCESS = nullptr;
  QRadioButton* 单选框2MSSQL = nullptr;
  QGroupBox* 分组框2 = nullptr;
  QLineEdit* 编辑框1服务器名 = nullptr;
  QLineEdit* 编辑框1数据库名 = nullptr;
  QLineEdit* 编辑框1用户名 = nullptr;
  QLineEdit* 编辑框1密码 = nullptr;
  QPushButton* 按钮测试连接SQL数据库并安装 = nullptr;
  QGroupBox* 分组框7开通网站 = nullptr;
  QComboBox* 组合框几号服务器 = nullptr;
  QComboBox* 组合框内网ip = nullptr;
  QLineEdit* 编辑框内网端口 = nullptr;
  QLineEdit* 编辑框外网ip地址 = nullptr;
  QLineEdit* 编辑框外网端口 = nullptr;
  QPushButton* 按钮3 = nullptr;
  QPushButton* 按钮添加IP和端口 = nullptr;
  QPushButton* 按钮删除IP和端口 = nullptr;
  QTreeWidget* 超级列表框1服务器IP和端口 = nullptr;
  QPushButton* 按钮3自动添加全部虚拟目录 = nullptr;
  QPushButton* 按钮3删除全部虚拟目录 = nullptr;
  QTreeWidget* 超级列表框1虚拟目录 = nullptr;
  QPushButton* 按钮3自动修改IP和端口 = nullptr;  // IIS 6
  QLabel* 标签1正在设置网站 = nullptr;
  QPushButton* 按钮无iis建网站 = nullptr;       // Netbox
  QPushButton* 按钮停止NETBOX网站 = nullptr;
  QPushButton* 按钮win2008iis = nullptr;        // IIS 7

  // Page 下载设置.
  QGroupBox* 分组框是否启用全自动模式 = nullptr;
  QCheckBox* 选择框启用自动下载和入库 = nullptr;
  QLabel* 标签41 = nullptr;
  QCheckBox* 选择框自动加队列任务 = nullptr;
  QComboBox* 组合框自动加队列任务周期 = nullptr;
  QTreeWidget* 超级列表框过滤表 = nullptr;
  QLineEdit* 编辑框读取类型 = nullptr;
  QCheckBox* 选择框下载 = nullptr;
  QCheckBox* 选择框大陆 = nullptr;
  QCheckBox* 选择框港台 = nullptr;
  QCheckBox* 选择框欧美 = nullptr;
  QCheckBox* 选择框日韩 = nullptr;
  QCheckBox* 选择框其他 = nullptr;
  QCheckBox* 选择框国语 = nullptr;
  QCheckBox* 选择框粤语 = nullptr;
  QPushButton* 按钮修改过滤类型 = nullptr;
  QGroupBox* 分组框6 = nullptr;
  QCheckBox* 选择框补片连续剧 = nullptr;
  QCheckBox* 选择框补片综艺片 = nullptr;
  QCheckBox* 选择框补片动画片 = nullptr;
  QCheckBox* 选择框补片音乐MV = nullptr;
  QGroupBox* 分组框14 = nullptr;
  QComboBox* 组合框优先级类型 = nullptr;
  QComboBox* 组合框优先级级别 = nullptr;
  QPushButton* 按钮查看优先级 = nullptr;
  QGroupBox* 分组框1 = nullptr;
  QCheckBox* 选择框时间控制 = nullptr;
  QComboBox* 组合框点1 = nullptr;
  QComboBox* 组合框分1 = nullptr;
  QComboBox* 组合框点2 = nullptr;
  QComboBox* 组合框分2 = nullptr;
  QLineEdit* 编辑框过滤关键字 = nullptr;
  QLineEdit* 编辑框过滤影片格式 = nullptr;
  QGroupBox* 分组框19 = nullptr;
  QLineEdit* 编辑框综艺片期数 = nullptr;
  QGroupBox* 分组框9 = nullptr;
  QCheckBox* 选择框启用自动删片 = nullptr;
  QGroupBox* 分组框启用自动删片 = nullptr;
  QRadioButton* 单选框优先删除连续剧 = nullptr;
  QRadioButton* 单选框优先删除综艺片 = nullptr;
  QComboBox* 组合框影片更新时间大于天 = nullptr;
  QComboBox* 组合框影片点播次数少于 = nullptr;
  QGroupBox* 分组框10 = nullptr;
  QComboBox* 组合框更改类型获得年份 = nullptr;
  QComboBox* 组合框影片年份 = nullptr;
  QPushButton* 按钮修改年份 = nullptr;
  QGroupBox* 分组框17 = nullptr;
  QComboBox* 组合框影片大小屏蔽规则 = nullptr;
  QLineEdit* 编辑框影片大小屏蔽规则 = nullptr;
  QPushButton* 按钮影片大小屏蔽规则 = nullptr;
  QGroupBox* 分组框11 = nullptr;
  QCheckBox* 选择框启用下载类型分盘存储 = nullptr;
  QTreeWidget* 超级列表框下载类型 = nullptr;
  std::array<QCheckBox*, 12> driveCategoryBoxes{};  // 选择框动作片 .. 选择框720P高清
  QLabel* 透明标签下载类型显示 = nullptr;
  QPushButton* 按钮修改下载类型 = nullptr;

  // Page 网页播放.
  QGroupBox* 分组框7 = nullptr;
  QLineEdit* 编辑框1公告 = nullptr;
  QLineEdit* 编辑框2网站标题 = nullptr;
  QLineEdit* 编辑框3网站logo = nullptr;
  QComboBox* 组合框1 = nullptr;
  QComboBox* 组合框2 = nullptr;
  QComboBox* 组合框3 = nullptr;
  QComboBox* 组合框4 = nullptr;
  QCheckBox* 选择框3启用外网观看 = nullptr;
  QCheckBox* 选择框3启用顾客下载影片 = nullptr;
  QCheckBox* 选择框3启用用户播放记录 = nullptr;
  QCheckBox* 选择框3启用午夜剧场 = nullptr;
  QCheckBox* 选择框3启用用户点播模式 = nullptr;
  QCheckBox* 选择框3启用自定义类型 = nullptr;
  QComboBox* 组合框播放器 = nullptr;
  QCheckBox* 选择框启用内网域名 = nullptr;
  QLineEdit* 编辑框内网域名 = nullptr;
  std::array<QLineEdit*, 4> customTypeBoxes{};  // 编辑框自定义类型1 .. 4
  QPushButton* 按钮4保存公告标题logo = nullptr;
  QTreeWidget* 超级列表框1模板 = nullptr;
  QPushButton* 按钮4添加新模板 = nullptr;
  QPushButton* 按钮4设置默认模板 = nullptr;
  QPushButton* 按钮4删除模板 = nullptr;

  // Page 备份与修复.
  QTreeWidget* 超级列表框备份与修复数据库 = nullptr;
  QPushButton* 按钮压缩备份数据库 = nullptr;
  QPushButton* 按钮还原数据库 = nullptr;
  QPushButton* 按钮删除数据库 = nullptr;
  QTreeWidget* 超级列表框备份与修复数据库1 = nullptr;
  QPushButton* 按钮压缩备份数据库1 = nullptr;
  QPushButton* 按钮还原数据库1 = nullptr;
  QPushButton* 按钮删除网络数据库1 = nullptr;

  void onSaveSettingsClicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 public:

  // Backups of the library file and of the queue database.
  void onBackupLibraryDbClicked();
  void onRestoreLibraryDbClicked();
  void onDeleteLibraryBackupClicked();
  void onBackupQueueDbClicked();
  void onRestoreQueueDbClicked();
  void onDeleteQueueBackupClicked();

  // Automatic deletion: each control writes its key at once.
  void onAutoDeleteCheckClicked();
  void onDeleteSeriesFirstRadioClicked();
  void onDeleteVarietyFirstRadioClicked();
  void onDeleteAgeDaysSelected();
  void onDeletePlayCountSelected();

 private:
  void buildBasicPage(QWidget* page);
  void buildDownloadPage(QWidget* page);
  void buildSitePage(QWidget* page);
  void buildBackupPage(QWidget* page);
  void deliverLoadedContents();
  // The frame's margins as the window manager gave them; none while it has not.
  QMargins knownFrame() const;
  // Places and sizes the window by its frame; false when the frame had to be guessed.
  bool placeOnScreen();

  std::optional<std::string> cacheFolderHint_;  // shown after the loaded values

  std::thread loader_;
  std::mutex pendingMutex_;
  std::optional<SettingsWindowContents> pending_;  // the loader's result, not yet shown
};

// Opens a fresh settings window, not modally; it deletes itself when closed. While one
// of the parent's is open, raises that one instead.
SettingsWindow* openSettingsWindow(QWidget* parent = nullptr);

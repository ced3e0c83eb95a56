/*
 * Builds the settings window in code. There are four tabs, each in a scroll area, with the save
 * button below them, and most controls carry their member's name as their object name. The
 * constructor builds every page first, then adds validators and calls the connect… functions of
 * other modules, which need those controls to exist. openSettingsWindow keeps one visible window
 * per parent and then calls onSettingsWindowCreated. That method places the window within the
 * screen, again once the frame is known, checks the cache folder and starts a loader thread. The
 * thread hands its results to the interface thread through pending_ under pendingMutex_, and
 * deliverLoadedContents applies them.
 */
#include "shell/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "deploy/database_backup.h"
#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/wheel_guard.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/validators.h"
#include "config/database.h"
#include "deploy/database_kind.h"
#include "deploy/iis7_window.h"
#include "deploy/site_deploy.h"
#include "deploy/standalone.h"
#include "config/keys.h"
#include "config/list_view.h"
#include "config/program_info.h"
#include "shell/settings_automatic.h"
#include "shell/settings_filters.h"
#include "shell/settings_pages.h"
#include "shell/settings_storage.h"
#include "shell/settings_window_controls.h"
#include "platform/ui/hand_off.h"

namespace {

using platform::q;
using platform::u;

// Counts from from to to inclusive; twoDigits pads to two places, so minutes read 00..59.
QStringList numberItems(int from, int to, bool twoDigits = false) {
  QStringList items;
  for (int i = from; i <= to; ++i) items << (twoDigits ? QString::asprintf("%02d", i) : QString::number(i));
  return items;
}

QStringList textItems(std::initializer_list<const char*> texts) {
  QStringList items;
  for (const char* t : texts) items << QString::fromUtf8(t);
  return items;
}

// Categories of the filter table rows (keys::categoryNames order) and of the other boxes.
constexpr std::array<const char*, 12> kYearRuleCategories = {
    "动作片", "喜剧片", "爱情片", "动画片", "恐怖片", "科幻片", "战争片", "综艺片", "剧情片", "连续剧", "音乐MV", "720P高清"};
constexpr std::array<const char*, 8> kSizeRuleCategories = {
    "动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片", "剧情片", "720P高清"};
// Same order as kDriveCategories.
constexpr std::array<const char*, 12> kPriorityCategories = {
    "动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片", "剧情片", "动画片", "综艺片", "连续剧", "音乐MV", "720P高清"};
// This order fixes the order of driveCategoryBoxes and their object names "选择框" plus category. The
// index-based handlers in settings_storage.cpp rely on it.
constexpr std::array<const char*, 12> kDriveCategories = {
    "动作片", "喜剧片", "爱情片", "恐怖片", "科幻片", "战争片", "剧情片", "动画片", "综艺片", "连续剧", "音乐MV", "720P高清"};

// A filter cell's state is kept under this role. The icon only shows it, and filterCellTicked
// reads the role, never the icon.
constexpr int kTickRole = Qt::UserRole + 1;

using platform::kHintTitle;

// Draws a new 16×16 transparent pixmap on each call: a green tick when tick is set, a red cross
// otherwise, antialiased.
QIcon markIcon(bool tick) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(tick ? QColor(0, 150, 0) : QColor(200, 0, 0), 2));
  if (tick) {
    p.drawLine(3, 8, 7, 12);
    p.drawLine(7, 12, 13, 3);
  } else {
    p.drawLine(4, 4, 12, 12);
    p.drawLine(12, 4, 4, 12);
  }
  return QIcon(pixmap);
}

// Gives every widget its object name. Text goes to a group box's title or to setText where the
// type has one. It is dropped for types without setText, such as QComboBox and QTreeWidget.
template <class T>
T* make(QWidget* parent, const char* name, const char* text = nullptr) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromUtf8(name));
  if constexpr (std::is_same_v<T, QGroupBox>) {
    if (text) w->setTitle(QString::fromUtf8(text));
  } else if constexpr (requires { w->setText(QString()); }) {
    if (text) w->setText(QString::fromUtf8(text));
  }
  return w;
}

QComboBox* makeCombo(QWidget* parent, const char* name, const QStringList& items, bool editable) {
  auto* box = make<QComboBox>(parent, name);
  box->setEditable(editable);
  // Enter takes the typed text as the box's text; it never joins the list.
  if (editable) box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(items);
  return box;
}

QLabel* label(QWidget* parent, const char* text) { return new QLabel(QString::fromUtf8(text), parent); }

// setUpListView applies the given headers and column widths to the new list.
QTreeWidget* makeList(QWidget* parent, const char* name, std::initializer_list<const char*> headers, std::vector<int> widths) {
  auto* list = make<QTreeWidget>(parent, name);
  setUpListView(list, textItems(headers), widths);
  return list;
}

// While an editable box handles Enter or the loss of focus, its activation comes from the
// typed text (a matching item or the completion taken), not from a choice in its list.
class TypedTextGuard : public QObject {
 public:
  // The guard is parented to the box, so it is deleted along with the box.
  explicit TypedTextGuard(QComboBox* box) : QObject(box) { box->installEventFilter(this); }
  bool typing() const { return typing_; }

  bool eventFilter(QObject* watched, QEvent* e) override {
    // While one event is being handled, nested events pass straight through, so the box's own
    // handling is not filtered a second time.
    if (typing_) return false;
    const bool enter = e->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return ||
                                                         static_cast<QKeyEvent*>(e)->key() == Qt::Key_Enter);
    if (!enter && e->type() != QEvent::FocusOut) return false;
    // Handled here, inside the guard; the window has no default button to pass Enter on to.
    typing_ = true;
    // The box handles the event itself while typing_ is true, so any activated signal it emits is
    // seen as typed. Returning true keeps the event from being delivered again.
    watched->event(e);
    typing_ = false;
    return true;
  }

 private:
  bool typing_ = false;
};

}  // namespace

void connectItemChosen(QComboBox* box, QObject* context, std::function<void()> chosen) {
  // A non-editable box gets no guard, so every activation counts as a choice. The guard belongs to
  // the box, and the lambda only reads typing().
  const TypedTextGuard* guard = nullptr;
  if (box->isEditable()) {
    box->setInsertPolicy(QComboBox::NoInsert);
    guard = new TypedTextGuard(box);
  }
  QObject::connect(box, &QComboBox::activated, context, [guard, chosen = std::move(chosen)] {
    // Activations during a typed Enter or a loss of focus are ignored; only a choice from the list
    // runs chosen.
    if (!guard || !guard->typing()) chosen();
  });
}

// The counts 0 to 10.
QStringList concurrentDownloadItems() { return numberItems(0, 10); }

QStringList cacheFolderItems() {
  QStringList items;
  // One item per letter from C to Z, each "<letter>:\TmpMedia", 24 in all.
  for (char l = 'C'; l <= 'Z'; ++l) items << QString(QChar(l)) + QStringLiteral(":\\TmpMedia");
  return items;
}

QStringList hourItems() { return numberItems(0, 23); }
QStringList minuteItems() { return numberItems(0, 59, true); }
QStringList queuePeriodItems() { return textItems({"25", "55", "105", "305"}); }
QStringList serverNumberItems() { return numberItems(1, 4); }

// 1 to 10, then wider steps up to 365.
QStringList deleteAgeItems() {
  QStringList items = numberItems(1, 10);
  for (int d : {15, 20, 25, 30, 35, 40, 50, 60, 70, 80, 90, 100, 120, 150, 180, 200, 250, 300, 365}) items << QString::number(d);
  return items;
}

QStringList playCountItems() {
  QStringList items;
  for (int n : {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 60, 70, 80, 90, 100, 150, 200, 250, 300, 400, 500, 600, 700, 800,
                900, 1000, 1500, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000})
    items << QString::number(n);
  return items;
}

QStringList yearItems(int currentYear) {
  QStringList items;
  // Thirty years counting down from currentYear: Y, Y-1, …, Y-29.
  for (int y = currentYear; y > currentYear - 30; --y) items << QString::number(y);
  return items;
}

bool prepareCacheFolder(std::string_view folderText) {
  // A text that nativePath cannot turn into a path counts as no folder.
  const auto native = platform::nativePath(folderText);
  if (!native) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(*native, ec)) return true;
  // One level only, as on the system: a missing drive or parent is not made.
  std::filesystem::create_directory(*native, ec);
  // Success is judged by the folder being there afterwards. A failed create is false, and a folder
  // made in the meantime counts.
  return std::filesystem::is_directory(*native, ec);
}

std::string missingCacheFolderText(std::string_view folderText) {
  if (folderText.empty()) return "未设置缓存位置，请设置缓存盘";
  std::string text = std::string(folderText) + "目录不存在";
  // The drive letter is the first character only when the second is ':'. For "e:\x" with no E
  // drive, "（没有E盘：" and that drive's path are added, the letter upper-cased.
  const char letter = folderText.size() >= 2 && folderText[1] == ':' ? folderText[0] : '\0';
  if (std::isalpha(static_cast<unsigned char>(letter)) && !platform::driveExists(letter)) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    text += "（没有" + std::string(1, upper) + "盘：" + platform::pathText(platform::drivePath(upper)) + "）";
  }
  return text + "，请设置缓存盘";
}

WindowPlacement settingsWindowPlacement(const QRect& screen, const QRect& available, const QMargins& frame,
                                        QPoint framePos, QSize designed) {
  const int frameWidth = frame.left() + frame.right();
  const int frameHeight = frame.top() + frame.bottom();
  // The size is the designed size cut down to the available area less the frame, and never less
  // than 1×1.
  const QSize size(std::max(1, std::min(designed.width(), available.width() - frameWidth)),
                   std::max(1, std::min(designed.height(), available.height() - frameHeight)));
  // Clamps a start so that start plus extent stays within first..first+length. When the extent is
  // longer than the length, first wins.
  const auto inside = [](int wanted, int first, int length, int extent) {
    return std::max(first, std::min(wanted, first + length - extent));
  };
  // Horizontally the frame goes 290 left of the screen's centre; vertically its current top is
  // kept; both are then pulled inside the available area. Example: screen and available area at x
  // 0, 1920 wide, window 900 wide with a 10-pixel frame: wanted 670, limit 1920-910 = 1010, so 670
  // stands.
  const int left = screen.x() + screen.width() / 2 - 290;
  return {QPoint(inside(left, available.x(), available.width(), size.width() + frameWidth),
                 inside(framePos.y(), available.y(), available.height(), size.height() + frameHeight)),
          size};
}

// ---------------------------------------------------------------------------------------
// The window.

SettingsWindow::SettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // openSettingsWindow finds an open window by this object name.
  setObjectName(QStringLiteral("SettingsWindow"));
  setWindowTitle(q(std::string(kProductTitle) + " - 系统配置"));
  // Starts at the design size; placeOnScreen later cuts it to fit the screen.
  resize(kDesignWidth, kDesignHeight);

  auto* layout = new QVBoxLayout(this);
  选择夹1 = make<QTabWidget>(this, "选择夹1");
  layout->addWidget(选择夹1, 1);
  // The tab order fixes the page indexes; kDownloadSettingsPage (1) relies on 下载设置 being second.
  const char* pages[] = {"基本配置", "下载设置", "网页播放", "备份与修复"};
  QWidget* page[4];
  // The pages are built without a parent and are taken over by their scroll areas.
  for (QWidget*& p : page) p = new QWidget;
  buildBasicPage(page[0]);
  buildDownloadPage(page[1]);
  buildSitePage(page[2]);
  buildBackupPage(page[3]);
  // Each page scrolls where the window is smaller than the page needs.
  for (int i = 0; i < 4; ++i) {
    auto* scroll = new QScrollArea(选择夹1);
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable, so each page stretches with the window and scrolls only when the window is
    // smaller than the page.
    scroll->setWidgetResizable(true);
    scroll->setWidget(page[i]);
    选择夹1->addTab(scroll, QString::fromUtf8(pages[i]));
  }

  按钮2 = make<QPushButton>(this, "按钮2", "保存配置");
  layout->addWidget(按钮2, 0, Qt::AlignHCenter);
  connect(按钮2, &QPushButton::clicked, this, &SettingsWindow::onSaveSettingsClicked);
  // Number fields take digits only, the storage drives the letters A-Z each once.
  for (QLineEdit* box : {编辑框保留空间, 编辑框综艺片期数, 编辑框影片大小屏蔽规则, 编辑框内网端口, 编辑框外网端口})
    box->setValidator(platform::newDigitsValidator(box));
  // Editable combo boxes holding numbers get the same digits validator.
  for (QComboBox* box : {组合框影片更新时间大于天, 组合框影片点播次数少于, 组合框几号服务器, 组合框影片年份})
    box->setValidator(platform::newDigitsValidator(box));
  编辑框电影存储盘符->setValidator(platform::newDriveLettersValidator(编辑框电影存储盘符));
  // These run after every page is built, because they use the controls made there.
  connectSiteControls(*this);
  connectStorageSettings(*this);
  connectFilterSettings(*this);
  connectAutomaticSettings(*this);
  platform::wheelOnlyWhenFocused(this);
  // At each click, the deploy handlers get the controls gathered by siteSetupControls or
  // databaseKindControls.
  connect(按钮3自动修改IP和端口, &QPushButton::clicked, this, [this] { deploy::onCreateIis6SiteClicked(siteSetupControls(*this)); });
  connect(单选框1ACCESS, &QRadioButton::clicked, this, [this] { deploy::onAccessRadioClicked(databaseKindControls(*this)); });
  connect(单选框2MSSQL, &QRadioButton::clicked, this, [this] { deploy::onMsSqlRadioClicked(databaseKindControls(*this)); });
  connect(按钮测试连接SQL数据库并安装, &QPushButton::clicked, this,
          [this] { deploy::onTestAndInstallSqlClicked(databaseKindControls(*this)); });
  connect(按钮win2008iis, &QPushButton::clicked, this, [this] { deploy::onOpenIis7WindowClicked(siteSetupControls(*this)); });
  connect(按钮无iis建网站, &QPushButton::clicked, this, [this] { deploy::onCreateNetboxSiteClicked(siteSetupControls(*this)); });
  connect(按钮停止NETBOX网站, &QPushButton::clicked, this, [this] { deploy::onStopNetboxSiteClicked(siteSetupControls(*this)); });
}

SettingsWindow::~SettingsWindow() {
  // The loader thread writes pending_ through this window, so destruction waits for the thread to
  // end.
  if (loader_.joinable()) loader_.join();
}

void SettingsWindow::buildBasicPage(QWidget* page) {
  auto* v = new QVBoxLayout(page);

  分组框12 = make<QGroupBox>(page, "分组框12");
  auto* g12 = new QGridLayout(分组框12);
  编辑框电影存储盘符 = make<QLineEdit>(分组框12, "编辑框电影存储盘符");
  按钮1 = make<QPushButton>(分组框12, "按钮1", "获取");
  组合框同时下载数 = makeCombo(分组框12, "组合框同时下载数", concurrentDownloadItems(), false);
  组合框缓存盘 = makeCombo(分组框12, "组合框缓存盘", cacheFolderItems(), true);
  编辑框保留空间 = make<QLineEdit>(分组框12, "编辑框保留空间");
  g12->addWidget(label(分组框12, "存储盘符："), 0, 0);
  g12->addWidget(编辑框电影存储盘符, 0, 1);
  g12->addWidget(按钮1, 0, 2);
  g12->addWidget(label(分组框12, "下载数："), 0, 3);
  g12->addWidget(组合框同时下载数, 0, 4);
  g12->addWidget(label(分组框12, "缓存位置："), 1, 0);
  g12->addWidget(组合框缓存盘, 1, 1, 1, 2);
  g12->addWidget(label(分组框12, "保留空间："), 1, 3);
  g12->addWidget(编辑框保留空间, 1, 4);
  g12->addWidget(label(分组框12, "GB"), 1, 5);
  v->addWidget(分组框12);

  选择框启用开机自动运行 = make<QCheckBox>(page, "选择框启用开机自动运行", "启用开机自动运行");
  v->addWidget(选择框启用开机自动运行);

  auto* dbRow = new QHBoxLayout;
  分组框4 = make<QGroupBox>(page, "分组框4", "切换数据库后需要重新创建网站");
  auto* g4 = new QVBoxLayout(分组框4);
  单选框1ACCESS = make<QRadioButton>(分组框4, "单选框1ACCESS", "ACCESS");
  单选框2MSSQL = make<QRadioButton>(分组框4, "单选框2MSSQL", "MS-SQL");
  g4->addWidget(单选框1ACCESS);
  g4->addWidget(单选框2MSSQL);
  g4->addWidget(label(分组框4, "强烈推荐使用MS-SQL数据库"));
  dbRow->addWidget(分组框4);

  分组框2 = make<QGroupBox>(page, "分组框2", "选择MS-SQL数据库后填写");
  auto* g2 = new QGridLayout(分组框2);
  编辑框1服务器名 = make<QLineEdit>(分组框2, "编辑框1服务器名");
  编辑框1数据库名 = make<QLineEdit>(分组框2, "编辑框1数据库名");
  编辑框1用户名 = make<QLineEdit>(分组框2, "编辑框1用户名");
  编辑框1密码 = make<QLineEdit>(分组框2, "编辑框1密码");
  // The password is shown masked.
  编辑框1密码->setEchoMode(QLineEdit::Password);
  按钮测试连接SQL数据库并安装 = make<QPushButton>(分组框2, "按钮测试连接SQL数据库并安装", "测试连接SQL并安装数据库");
  g2->addWidget(label(分组框2, "服务器名："), 0, 0);
  g2->addWidget(编辑框1服务器名, 0, 1);
  g2->addWidget(label(分组框2, "数据库名："), 0, 2);
  g2->addWidget(编辑框1数据库名, 0, 3);
  g2->addWidget(label(分组框2, "用户名："), 1, 0);
  g2->addWidget(编辑框1用户名, 1, 1);
  g2->addWidget(label(分组框2, "密码："), 1, 2);
  g2->addWidget(编辑框1密码, 1, 3);
  g2->addWidget(按钮测试连接SQL数据库并安装, 2, 0, 1, 4);
  dbRow->addWidget(分组框2, 1);
  v->addLayout(dbRow);

  分组框7开通网站 = make<QGroupBox>(page, "分组框7开通网站", "开通网站");
  auto* g7 = new QGridLayout(分组框7开通网站);
  组合框几号服务器 = makeCombo(分组框7开通网站, "组合框几号服务器", serverNumberItems(), true);
  // 组合框内网ip starts with no items.
  组合框内网ip = makeCombo(分组框7开通网站, "组合框内网ip", {}, true);
  // Wide enough for any IPv4 address, "255.255.255.255".
  组合框内网ip->setMinimumContentsLength(15);
  组合框内网ip->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Both ports start at "80".
  编辑框内网端口 = make<QLineEdit>(分组框7开通网站, "编辑框内网端口", "80");
  编辑框外网ip地址 = make<QLineEdit>(分组框7开通网站, "编辑框外网ip地址");
  编辑框外网端口 = make<QLineEdit>(分组框7开通网站, "编辑框外网端口", "80");
  按钮3 = make<QPushButton>(分组框7开通网站, "按钮3", "获取");
  按钮添加IP和端口 = make<QPushButton>(分组框7开通网站, "按钮添加IP和端口", "添加服务器");
  按钮删除IP和端口 = make<QPushButton>(分组框7开通网站, "按钮删除IP和端口", "删除服务器");
  超级列表框1服务器IP和端口 = makeList(分组框7开通网站, "超级列表框1服务器IP和端口",
                                       {"服务器号", "内网IP", "内网端口", "外网IP", "外网端口", "外网观看"},
                                       {50, 100, 60, 100, 60, 60});
  按钮3自动添加全部虚拟目录 = make<QPushButton>(分组框7开通网站, "按钮3自动添加全部虚拟目录", "添加虚拟目录");
  按钮3删除全部虚拟目录 = make<QPushButton>(分组框7开通网站, "按钮3删除全部虚拟目录", "删除虚拟目录");
  超级列表框1虚拟目录 = makeList(分组框7开通网站, "超级列表框1虚拟目录", {"盘符", "目录", "服务器号"}, {50, 120, 60});
  g7->addWidget(label(分组框7开通网站, "服务器号："), 0, 0);
  g7->addWidget(组合框几号服务器, 0, 1);
  g7->addWidget(label(分组框7开通网站, "内网IP："), 0, 2);
  g7->addWidget(组合框内网ip, 0, 3);
  g7->addWidget(label(分组框7开通网站, "端口："), 0, 4);
  g7->addWidget(编辑框内网端口, 0, 5);
  g7->addWidget(label(分组框7开通网站, "外网IP："), 1, 0);
  g7->addWidget(编辑框外网ip地址, 1, 1, 1, 2);
  g7->addWidget(按钮3, 1, 3);
  g7->addWidget(label(分组框7开通网站, "端口："), 1, 4);
  g7->addWidget(编辑框外网端口, 1, 5);
  g7->addWidget(超级列表框1服务器IP和端口, 2, 0, 1, 4);
  auto* serverButtons = new QVBoxLayout;
  serverButtons->addWidget(按钮添加IP和端口);
  serverButtons->addWidget(按钮删除IP和端口);
  g7->addLayout(serverButtons, 2, 4, 1, 2);
  g7->addWidget(超级列表框1虚拟目录, 3, 0, 1, 4);
  auto* dirButtons = new QVBoxLayout;
  dirButtons->addWidget(按钮3自动添加全部虚拟目录);
  dirButtons->addWidget(按钮3删除全部虚拟目录);
  g7->addLayout(dirButtons, 3, 4, 1, 2);
  v->addWidget(分组框7开通网站, 1);

  auto* siteRow = new QHBoxLayout;
  auto* iis6 = make<QGroupBox>(page, "Win2003 IIS6.0模式", "Win2003 IIS6.0模式");
  auto* l6 = new QVBoxLayout(iis6);
  按钮3自动修改IP和端口 = make<QPushButton>(iis6, "按钮3自动修改IP和端口", "一键创建网站");
  标签1正在设置网站 = make<QLabel>(iis6, "标签1正在设置网站", "正在检查网站");
  // Hidden at first.
  标签1正在设置网站->setVisible(false);
  标签1正在设置网站->setTextFormat(Qt::PlainText);  // it names the sites iisweb lists
  l6->addWidget(按钮3自动修改IP和端口);
  l6->addWidget(标签1正在设置网站);
  auto* netbox = make<QGroupBox>(page, "Netbox模式", "Netbox模式");
  auto* ln = new QVBoxLayout(netbox);
  按钮无iis建网站 = make<QPushButton>(netbox, "按钮无iis建网站", "一键创建网站");
  按钮停止NETBOX网站 = make<QPushButton>(netbox, "按钮停止NETBOX网站", "一键停止网站");
  ln->addWidget(按钮无iis建网站);
  ln->addWidget(按钮停止NETBOX网站);
  auto* iis7 = make<QGroupBox>(page, "Win7/Win2008 IIS7.0模式", "Win7/Win2008 IIS7.0模式");
  auto* l7 = new QVBoxLayout(iis7);
  按钮win2008iis = make<QPushButton>(iis7, "按钮win2008iis", "进入配置");
  l7->addWidget(按钮win2008iis);
  siteRow->addWidget(iis6);
  siteRow->addWidget(netbox);
  siteRow->addWidget(iis7);
  v->addLayout(siteRow);
}

void SettingsWindow::buildDownloadPage(QWidget* page) {
  auto* grid = new QGridLayout(page);

  分组框是否启用全自动模式 = make<QGroupBox>(page, "分组框是否启用全自动模式");
  auto* ga = new QGridLayout(分组框是否启用全自动模式);
  选择框启用自动下载和入库 = make<QCheckBox>(分组框是否启用全自动模式, "选择框启用自动下载和入库");
  标签41 = make<QLabel>(分组框是否启用全自动模式, "标签41", "启用全自动模式总开关\n(全部配置好后再启用)");
  选择框自动加队列任务 = make<QCheckBox>(分组框是否启用全自动模式, "选择框自动加队列任务", "启用自动加队列任务");
  组合框自动加队列任务周期 = makeCombo(分组框是否启用全自动模式, "组合框自动加队列任务周期", queuePeriodItems(), false);
  超级列表框过滤表 = makeList(分组框是否启用全自动模式, "超级列表框过滤表",
                              {"类型", "下载", "大陆", "港台", "欧美", "日韩", "其他", "国语", "粤语"},
                              {70, 36, 36, 36, 36, 36, 36, 36, 36});
  // One filter row is selected at a time.
  超级列表框过滤表->setSelectionMode(QAbstractItemView::SingleSelection);
  // One row per keys::categoryNames entry, in that order, with the name in column 0.
  for (std::string_view cat : keys::categoryNames) {
    auto* row = new QTreeWidgetItem(超级列表框过滤表);
    row->setText(0, q(cat));
    // Every filter row starts with all eight flags ticked, in both the stored data and the icons.
    for (int c = 1; c <= 8; ++c) setFilterCell(row, c, true);
  }
  编辑框读取类型 = make<QLineEdit>(分组框是否启用全自动模式, "编辑框读取类型");
  auto* flags = new QGridLayout;  // the category, then the eight flags in two rows of four
  flags->addWidget(编辑框读取类型, 0, 0);
  QCheckBox** flagBoxes[] = {&选择框下载, &选择框大陆, &选择框港台, &选择框欧美, &选择框日韩, &选择框其他, &选择框国语, &选择框粤语};
  const char* flagNames[][2] = {{"选择框下载", "下载"}, {"选择框大陆", "大陆"}, {"选择框港台", "港台"}, {"选择框欧美", "欧美"},
                                {"选择框日韩", "日韩"}, {"选择框其他", "其他"}, {"选择框国语", "国语"}, {"选择框粤语", "粤语"}};
  for (int i = 0; i < 8; ++i) {
    *flagBoxes[i] = make<QCheckBox>(分组框是否启用全自动模式, flagNames[i][0], flagNames[i][1]);
    // Flag i goes to row i/4, column 1+i%4: flags 0–3 on the first row and 4–7 on the second,
    // beside the category box in column 0.
    flags->addWidget(*flagBoxes[i], i / 4, 1 + i % 4);
  }
  按钮修改过滤类型 = make<QPushButton>(分组框是否启用全自动模式, "按钮修改过滤类型", "修改");
  flags->addWidget(按钮修改过滤类型, 1, 5);
  // Two rows above the table, so that the page fits the designed width.
  auto* automatic = new QHBoxLayout;
  automatic->addWidget(选择框启用自动下载和入库);
  automatic->addWidget(标签41);
  automatic->addSpacing(12);
  automatic->addWidget(选择框自动加队列任务);
  automatic->addStretch(1);
  auto* period = new QHBoxLayout;
  period->addWidget(label(分组框是否启用全自动模式, "自动加队列任务周期（分钟）"));
  period->addWidget(组合框自动加队列任务周期);
  period->addStretch(1);
  ga->addLayout(automatic, 0, 0);
  ga->addLayout(period, 1, 0);
  auto* note = label(分组框是否启用全自动模式, "（单击以下过滤类型表可修改是否下载，打√可下载，包含自动补片和下载新片）");
  note->setWordWrap(true);
  ga->addWidget(note, 2, 0);
  ga->addWidget(超级列表框过滤表, 3, 0);
  ga->addLayout(flags, 4, 0);
  grid->addWidget(分组框是否启用全自动模式, 0, 0, 1, 2);

  分组框6 = make<QGroupBox>(page, "分组框6", "选中后屏蔽对应类型的新片下载只补片");
  auto* g6 = new QHBoxLayout(分组框6);
  选择框补片连续剧 = make<QCheckBox>(分组框6, "选择框补片连续剧", "连续剧");
  选择框补片综艺片 = make<QCheckBox>(分组框6, "选择框补片综艺片", "综艺片");
  选择框补片动画片 = make<QCheckBox>(分组框6, "选择框补片动画片", "动画片");
  选择框补片音乐MV = make<QCheckBox>(分组框6, "选择框补片音乐MV", "音乐MV");
  for (QWidget* w : {static_cast<QWidget*>(选择框补片连续剧), static_cast<QWidget*>(选择框补片综艺片),
                     static_cast<QWidget*>(选择框补片动画片), static_cast<QWidget*>(选择框补片音乐MV)})
    g6->addWidget(w);
  grid->addWidget(分组框6, 1, 0, 1, 2);

  分组框14 = make<QGroupBox>(page, "分组框14", "下载优先级设置(自动保存优先级)");
  auto* g14 = new QHBoxLayout(分组框14);
  QStringList priorityCats;
  for (const char* c : kPriorityCategories) priorityCats << QString::fromUtf8(c);
  组合框优先级类型 = makeCombo(分组框14, "组合框优先级类型", priorityCats, false);
  // No item is selected at first, so the box stays blank until a category is chosen.
  组合框优先级类型->setCurrentIndex(-1);
  组合框优先级级别 = makeCombo(分组框14, "组合框优先级级别", numberItems(1, 12), false);
  组合框优先级级别->setCurrentIndex(-1);
  按钮查看优先级 = make<QPushButton>(分组框14, "按钮查看优先级", "查看");
  g14->addWidget(组合框优先级类型);
  g14->addWidget(组合框优先级级别);
  g14->addWidget(按钮查看优先级);
  grid->addWidget(分组框14, 2, 0);

  分组框1 = make<QGroupBox>(page, "分组框1", "下载时间段管理和关键字过滤");
  auto* g1 = new QGridLayout(分组框1);
  选择框时间控制 = make<QCheckBox>(分组框1, "选择框时间控制", "启用时间段控制");
  组合框点1 = makeCombo(分组框1, "组合框点1", hourItems(), false);
  组合框分1 = makeCombo(分组框1, "组合框分1", minuteItems(), false);
  组合框点2 = makeCombo(分组框1, "组合框点2", hourItems(), false);
  组合框分2 = makeCombo(分组框1, "组合框分2", minuteItems(), false);
  编辑框过滤关键字 = make<QLineEdit>(分组框1, "编辑框过滤关键字");
  编辑框过滤影片格式 = make<QLineEdit>(分组框1, "编辑框过滤影片格式");
  auto* times = new QHBoxLayout;
  times->addWidget(选择框时间控制);
  times->addWidget(label(分组框1, "从"));
  times->addWidget(组合框点1);
  times->addWidget(组合框分1);
  times->addWidget(label(分组框1, "到"));
  times->addWidget(组合框点2);
  times->addWidget(组合框分2);
  times->addWidget(label(分组框1, "可下载"));
  g1->addLayout(times, 0, 0, 1, 2);
  g1->addWidget(label(分组框1, "过滤片名关键字"), 1, 0);
  g1->addWidget(编辑框过滤关键字, 1, 1);
  g1->addWidget(label(分组框1, "过滤影片格式"), 2, 0);
  g1->addWidget(编辑框过滤影片格式, 2, 1);
  grid->addWidget(分组框1, 3, 0, 1, 2);

  分组框19 = make<QGroupBox>(page, "分组框19", "综艺片期数过滤规则");
  auto* g19 = new QHBoxLayout(分组框19);
  编辑框综艺片期数 = make<QLineEdit>(分组框19, "编辑框综艺片期数");
  g19->addWidget(label(分组框19, "期数≥"));
  g19->addWidget(编辑框综艺片期数);
  g19->addWidget(label(分组框19, "可下载"));
  grid->addWidget(分组框19, 2, 1);

  分组框9 = make<QGroupBox>(page, "分组框9", "磁盘空间不足时自动删片规则");
  auto* g9 = new QVBoxLayout(分组框9);
  选择框启用自动删片 = make<QCheckBox>(分组框9, "选择框启用自动删片", "启用自动删片");
  分组框启用自动删片 = make<QGroupBox>(分组框9, "分组框启用自动删片");
  auto* gd = new QGridLayout(分组框启用自动删片);
  单选框优先删除连续剧 = make<QRadioButton>(分组框启用自动删片, "单选框优先删除连续剧", "优先删除连续剧");
  单选框优先删除综艺片 = make<QRadioButton>(分组框启用自动删片, "单选框优先删除综艺片", "优先删除综艺片");
  组合框影片更新时间大于天 = makeCombo(分组框启用自动删片, "组合框影片更新时间大于天", deleteAgeItems(), true);
  组合框影片点播次数少于 = makeCombo(分组框启用自动删片, "组合框影片点播次数少于", playCountItems(), true);
  gd->addWidget(单选框优先删除连续剧, 0, 0);
  gd->addWidget(单选框优先删除综艺片, 0, 1);
  gd->addWidget(label(分组框启用自动删片, "影片更新时间大于(天)"), 1, 0);
  gd->addWidget(组合框影片更新时间大于天, 1, 1);
  gd->addWidget(label(分组框启用自动删片, "点播次数少于(次)"), 2, 0);
  gd->addWidget(组合框影片点播次数少于, 2, 1);
  g9->addWidget(选择框启用自动删片);
  g9->addWidget(分组框启用自动删片);
  // Only the auto-delete controls are wired here; the rest of the page is wired by the connect…
  // functions.
  connect(选择框启用自动删片, &QCheckBox::clicked, this, [this] { onAutoDeleteCheckClicked(); });
  connect(单选框优先删除连续剧, &QRadioButton::clicked, this, [this] { onDeleteSeriesFirstRadioClicked(); });
  connect(单选框优先删除综艺片, &QRadioButton::clicked, this, [this] { onDeleteVarietyFirstRadioClicked(); });
  // Both boxes are editable, so typed text is written only once an item is chosen.
  connectItemChosen(组合框影片更新时间大于天, this, [this] { onDeleteAgeDaysSelected(); });
  connectItemChosen(组合框影片点播次数少于, this, [this] { onDeletePlayCountSelected(); });
  grid->addWidget(分组框9, 4, 0, 1, 2);

  分组框10 = make<QGroupBox>(page, "分组框10", "影片年份屏蔽规则");
  auto* g10 = new QHBoxLayout(分组框10);
  QStringList yearCats;
  for (const char* c : kYearRuleCategories) yearCats << QString::fromUtf8(c);
  组合框更改类型获得年份 = makeCombo(分组框10, "组合框更改类型获得年份", yearCats, false);
  组合框更改类型获得年份->setCurrentIndex(-1);
  // Starts with no items; it is editable and takes digits only, through the validator set in the
  // constructor.
  组合框影片年份 = makeCombo(分组框10, "组合框影片年份", {}, true);
  按钮修改年份 = make<QPushButton>(分组框10, "按钮修改年份", "修改");
  g10->addWidget(组合框更改类型获得年份);
  g10->addWidget(label(分组框10, "年份≥"));
  g10->addWidget(组合框影片年份);
  g10->addWidget(label(分组框10, "可下载"));
  g10->addWidget(按钮修改年份);
  grid->addWidget(分组框10, 5, 0, 1, 2);

  分组框17 = make<QGroupBox>(page, "分组框17", "影片大小屏蔽规则(针对重复的影片)");
  auto* g17 = new QHBoxLayout(分组框17);
  QStringList sizeCats;
  for (const char* c : kSizeRuleCategories) sizeCats << QString::fromUtf8(c);
  组合框影片大小屏蔽规则 = makeCombo(分组框17, "组合框影片大小屏蔽规则", sizeCats, false);
  组合框影片大小屏蔽规则->setCurrentIndex(-1);
  编辑框影片大小屏蔽规则 = make<QLineEdit>(分组框17, "编辑框影片大小屏蔽规则");
  按钮影片大小屏蔽规则 = make<QPushButton>(分组框17, "按钮影片大小屏蔽规则", "修改");
  g17->addWidget(组合框影片大小屏蔽规则);
  g17->addWidget(label(分组框17, "大小≥"));
  g17->addWidget(编辑框影片大小屏蔽规则);
  g17->addWidget(label(分组框17, "MB可下载"));
  g17->addWidget(按钮影片大小屏蔽规则);
  grid->addWidget(分组框17, 6, 0, 1, 2);

  分组框11 = make<QGroupBox>(page, "分组框11");
  auto* g11 = new QGridLayout(分组框11);
  选择框启用下载类型分盘存储 = make<QCheckBox>(分组框11, "选择框启用下载类型分盘存储", "启用下载类型分盘存储");
  超级列表框下载类型 = makeList(分组框11, "超级列表框下载类型",
                                {"盘符", "总空间", "剩余空间", "保留空间", "下载类型（分盘存储）"}, {40, 70, 70, 60, 200});
  // Single selection, which selectedDriveRow in settings_storage.cpp relies on.
  超级列表框下载类型->setSelectionMode(QAbstractItemView::SingleSelection);
  透明标签下载类型显示 = make<QLabel>(分组框11, "透明标签下载类型显示");
  // Plain text, since the label shows text taken from a list cell.
  透明标签下载类型显示->setTextFormat(Qt::PlainText);
  按钮修改下载类型 = make<QPushButton>(分组框11, "按钮修改下载类型", "修改");
  auto* driveNote = label(分组框11, "(单击列表选择存储类型，针对多盘分类型存储的用户，一般不要启用)");
  driveNote->setWordWrap(true);
  g11->addWidget(选择框启用下载类型分盘存储, 0, 0, 1, 5);
  g11->addWidget(driveNote, 1, 0, 1, 5);
  g11->addWidget(超级列表框下载类型, 2, 0, 1, 5);
  g11->addWidget(透明标签下载类型显示, 3, 0);
  // Box i goes to row 3+i/4, column 1+i%4, beside the label in column 0: three rows of four, with
  // the button below them on row 6.
  for (std::size_t i = 0; i < kDriveCategories.size(); ++i) {  // four to a row
    const std::string name = std::string("选择框") + kDriveCategories[i];
    driveCategoryBoxes[i] = make<QCheckBox>(分组框11, name.c_str(), kDriveCategories[i]);
    g11->addWidget(driveCategoryBoxes[i], 3 + static_cast<int>(i) / 4, 1 + static_cast<int>(i) % 4);
  }
  g11->addWidget(按钮修改下载类型, 6, 4);
  grid->addWidget(分组框11, 7, 0, 1, 2);
}

void SettingsWindow::buildSitePage(QWidget* page) {
  auto* v = new QVBoxLayout(page);
  分组框7 = make<QGroupBox>(page, "分组框7");
  auto* g = new QGridLayout(分组框7);
  编辑框1公告 = make<QLineEdit>(分组框7, "编辑框1公告");
  编辑框2网站标题 = make<QLineEdit>(分组框7, "编辑框2网站标题");
  编辑框3网站logo = make<QLineEdit>(分组框7, "编辑框3网站logo");
  g->addWidget(label(分组框7, "网站公告："), 0, 0);
  g->addWidget(编辑框1公告, 0, 1, 1, 5);
  g->addWidget(label(分组框7, "网站标题："), 1, 0);
  g->addWidget(编辑框2网站标题, 1, 1, 1, 5);
  g->addWidget(label(分组框7, "LOGO连接："), 2, 0);
  g->addWidget(编辑框3网站logo, 2, 1, 1, 5);

  选择框3启用外网观看 = make<QCheckBox>(分组框7, "选择框3启用外网观看", "启用外网观看");
  选择框3启用顾客下载影片 = make<QCheckBox>(分组框7, "选择框3启用顾客下载影片", "启用顾客下载影片");
  选择框3启用用户播放记录 = make<QCheckBox>(分组框7, "选择框3启用用户播放记录", "启用用户播放记录");
  选择框3启用用户点播模式 = make<QCheckBox>(分组框7, "选择框3启用用户点播模式", "启用用户点播模式");
  选择框3启用自定义类型 = make<QCheckBox>(分组框7, "选择框3启用自定义类型", "启用自定义类型");
  选择框3启用午夜剧场 = make<QCheckBox>(分组框7, "选择框3启用午夜剧场", "启用午夜剧场");
  g->addWidget(选择框3启用外网观看, 3, 0, 1, 2);
  g->addWidget(选择框3启用顾客下载影片, 3, 2, 1, 2);
  g->addWidget(选择框3启用用户播放记录, 3, 4, 1, 2);
  g->addWidget(选择框3启用用户点播模式, 4, 0, 1, 2);
  g->addWidget(选择框3启用自定义类型, 4, 2, 1, 2);

  组合框1 = makeCombo(分组框7, "组合框1", hourItems(), false);
  组合框2 = makeCombo(分组框7, "组合框2", minuteItems(), false);
  组合框3 = makeCombo(分组框7, "组合框3", hourItems(), false);
  组合框4 = makeCombo(分组框7, "组合框4", minuteItems(), false);
  auto* midnight = new QHBoxLayout;
  midnight->addWidget(选择框3启用午夜剧场);
  midnight->addWidget(label(分组框7, "从"));
  midnight->addWidget(组合框1);
  midnight->addWidget(组合框2);
  midnight->addWidget(label(分组框7, "到"));
  midnight->addWidget(组合框3);
  midnight->addWidget(组合框4);
  g->addLayout(midnight, 5, 0, 1, 6);

  组合框播放器 = makeCombo(分组框7, "组合框播放器", textItems({"宝丽通播放器", "远古播放器"}), false);
  g->addWidget(组合框播放器, 6, 0, 1, 2);
  g->addWidget(label(分组框7, "客户机需要安装对应的播放器才可以调用播放"), 6, 2, 1, 4);
  选择框启用内网域名 = make<QCheckBox>(分组框7, "选择框启用内网域名", "启用内网域名");
  编辑框内网域名 = make<QLineEdit>(分组框7, "编辑框内网域名");
  g->addWidget(选择框启用内网域名, 7, 0, 1, 2);
  g->addWidget(编辑框内网域名, 7, 2, 1, 4);
  for (int i = 0; i < 4; ++i) {
    const std::string name = "编辑框自定义类型" + std::to_string(i + 1);
    const std::string caption = std::to_string(15 + i) + "：";
    // The four boxes start with "缺省分类", and their captions run from 15 to 18.
    customTypeBoxes[static_cast<std::size_t>(i)] = make<QLineEdit>(分组框7, name.c_str(), "缺省分类");
    // Box i goes on row 8+i/2, two to a row. Captions sit in columns 0 and 3, each box spanning
    // the next two columns.
    g->addWidget(label(分组框7, caption.c_str()), 8 + i / 2, (i % 2) * 3);
    g->addWidget(customTypeBoxes[static_cast<std::size_t>(i)], 8 + i / 2, (i % 2) * 3 + 1, 1, 2);
  }
  按钮4保存公告标题logo = make<QPushButton>(分组框7, "按钮4保存公告标题logo", "保存");
  g->addWidget(按钮4保存公告标题logo, 10, 5);
  v->addWidget(分组框7);

  // Built directly rather than through make, so this group has no object name.
  auto* templates = new QGroupBox(QString::fromUtf8("网站模板"), page);
  auto* gt = new QGridLayout(templates);
  超级列表框1模板 = makeList(templates, "超级列表框1模板", {"模板名称", "模板目录", "默认"}, {100, 260, 50});
  按钮4添加新模板 = make<QPushButton>(templates, "按钮4添加新模板", "添加新模板");
  按钮4设置默认模板 = make<QPushButton>(templates, "按钮4设置默认模板", "设置默认模板");
  按钮4删除模板 = make<QPushButton>(templates, "按钮4删除模板", "删除模板");
  gt->addWidget(超级列表框1模板, 0, 0, 3, 1);
  gt->addWidget(按钮4添加新模板, 0, 1);
  gt->addWidget(按钮4设置默认模板, 1, 1);
  gt->addWidget(按钮4删除模板, 2, 1);
  v->addWidget(templates, 1);
}

void SettingsWindow::buildBackupPage(QWidget* page) {
  auto* v = new QVBoxLayout(page);
  // listMember and buttonMembers point at the window's own members, so the loop below fills them.
  struct Group {
    const char* caption;
    const char* list;
    const char* buttons[3];
    QTreeWidget** listMember;
    QPushButton** buttonMembers[3];
  };
  // Each group names its list, its three buttons and the members they go into, so one loop builds
  // both groups.
  const Group groups[] = {
      {"压缩备份还原本地电影数据库", "超级列表框备份与修复数据库", {"按钮压缩备份数据库", "按钮还原数据库", "按钮删除数据库"},
       &超级列表框备份与修复数据库, {&按钮压缩备份数据库, &按钮还原数据库, &按钮删除数据库}},
      {"压缩备份还原临时数据库", "超级列表框备份与修复数据库1", {"按钮压缩备份数据库1", "按钮还原数据库1", "按钮删除网络数据库1"},
       &超级列表框备份与修复数据库1, {&按钮压缩备份数据库1, &按钮还原数据库1, &按钮删除网络数据库1}},
  };
  // Both groups share these captions; only the object names differ.
  const char* captions[] = {"压缩备份数据库", "还原数据库", "删除数据库"};
  for (const Group& gr : groups) {
    auto* box = make<QGroupBox>(page, gr.caption, gr.caption);
    auto* g = new QGridLayout(box);
    *gr.listMember = makeList(box, gr.list, {"备份时间", "数据库文件名"}, {180, 220});
    g->addWidget(*gr.listMember, 0, 0, 3, 1);
    for (int i = 0; i < 3; ++i) {
      *gr.buttonMembers[i] = make<QPushButton>(box, gr.buttons[i], captions[i]);
      g->addWidget(*gr.buttonMembers[i], i, 1);
    }
    v->addWidget(box);
  }
  // The first group's buttons act on the Library target with its list, the second group's on the
  // Queue target with its own.
  connect(按钮压缩备份数据库, &QPushButton::clicked, this, &SettingsWindow::onBackupLibraryDbClicked);
  connect(按钮还原数据库, &QPushButton::clicked, this, &SettingsWindow::onRestoreLibraryDbClicked);
  connect(按钮删除数据库, &QPushButton::clicked, this, &SettingsWindow::onDeleteLibraryBackupClicked);
  connect(按钮压缩备份数据库1, &QPushButton::clicked, this, &SettingsWindow::onBackupQueueDbClicked);
  connect(按钮还原数据库1, &QPushButton::clicked, this, &SettingsWindow::onRestoreQueueDbClicked);
  connect(按钮删除网络数据库1, &QPushButton::clicked, this, &SettingsWindow::onDeleteQueueBackupClicked);
}

bool SettingsWindow::filterCellTicked(const QTreeWidgetItem* row, int column) {
  // False for a null row or for a cell never set.
  return row && row->data(column, kTickRole).toBool();
}

void SettingsWindow::setFilterCell(QTreeWidgetItem* row, int column, bool ticked) {
  // Data and icon are kept together, so cells should be set only through here.
  row->setData(column, kTickRole, ticked);
  row->setIcon(column, markIcon(ticked));
}

QMargins SettingsWindow::knownFrame() const {
  // The frame is the difference between frameGeometry and geometry; it is null until the window
  // manager reports one.
  const QRect frameRect = frameGeometry(), inner = geometry();
  return QMargins(inner.left() - frameRect.left(), inner.top() - frameRect.top(), frameRect.right() - inner.right(),
                  frameRect.bottom() - inner.bottom());
}

bool SettingsWindow::placeOnScreen() {
  // Falls back to the primary screen while the window has no screen yet.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // With no screen at all there is nothing to place, and true means no retry is scheduled.
  if (!screen) return true;
  QMargins frame = knownFrame();
  // A window manager may not have told its frame yet: allow for a usual title bar now,
  // and place the window again once the frame is known.
  const bool assumed = frame.isNull() && !(windowFlags() & Qt::FramelessWindowHint) &&
                       QGuiApplication::platformName() != QLatin1String("offscreen");
  if (assumed) frame = kAssumedFrame;
  // The frame's top-left is the client area's top-left less the frame, whether known or assumed.
  const QPoint frameTop = geometry().topLeft() - QPoint(frame.left(), frame.top());
  const WindowPlacement place = settingsWindowPlacement(screen->geometry(), screen->availableGeometry(), frame,
                                                        frameTop, QSize(kDesignWidth, kDesignHeight));
  // The client area's place: the frame's top-left plus the frame, whether Qt knows it or not.
  setGeometry(QRect(place.framePos + QPoint(frame.left(), frame.top()), place.size));
  // False tells the caller that the frame was guessed and the window should be placed again.
  return !assumed;
}

void SettingsWindow::onSettingsWindowCreated() {
  if (!placeOnScreen()) {
    auto* waitForFrame = new QTimer(this);
    waitForFrame->setInterval(50);
    // Polls every 50 ms. Once the frame is known, the window is placed again and the timer ends.
    connect(waitForFrame, &QTimer::timeout, this, [this, waitForFrame, tries = 0]() mutable {
      const bool known = !knownFrame().isNull();
      if (known) placeOnScreen();
      if (known || ++tries >= 100) waitForFrame->deleteLater();  // no frame after 5 s: keep the guess
    });
    waitForFrame->start();
  }

  const std::string cacheFolder = readSetting(keys::临时下载目录);
  // The stored cache folder is shown at once, before the loader finishes.
  settings_pages::setComboText(组合框缓存盘, cacheFolder);
  // Told once the window shows its loaded values, so the box stands over a filled window.
  cacheFolderHint_.reset();
  if (!prepareCacheFolder(cacheFolder)) cacheFolderHint_ = missingCacheFolderText(cacheFolder);

  // Any earlier loader is joined before loader_ is reused, since assigning to a joinable
  // std::thread terminates the program.
  if (loader_.joinable()) loader_.join();
  loader_ = std::thread([this] { settingsLoaderThreadEntry(); });
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window as its close box does: nothing is stored.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsWindow::settingsLoaderThreadEntry() {
  // Runs on the loader thread. Only pending_ is touched here, under the mutex, and all interface
  // work is posted to the window.
  SettingsWindowContents contents = readSettingsWindowContents();
  {
    const std::lock_guard lock(pendingMutex_);
    pending_ = std::move(contents);
  }
  // Dropped by Qt when the window is gone before the call is delivered.
  platform::postTo(this, [this] { deliverLoadedContents(); });
}

void SettingsWindow::deliverLoadedContents() {
  std::optional<SettingsWindowContents> contents;
  {
    const std::lock_guard lock(pendingMutex_);
    // Swapping leaves pending_ empty. When both waitForLoader and the posted call deliver, the
    // second finds nothing and returns.
    contents.swap(pending_);
  }
  if (!contents) return;
  loadSettingsIntoWindow(*contents);
  if (cacheFolderHint_) {
    // The hint is taken and cleared, so it is shown once, after the loaded values.
    const std::string hint = *std::exchange(cacheFolderHint_, std::nullopt);
    platform::messageBoxes().information(q(kHintTitle), q(hint), this);
  }
}

void SettingsWindow::waitForLoader() {
  // Finishes loading synchronously: join, then deliver now. The posted call that follows finds
  // nothing.
  if (loader_.joinable()) loader_.join();
  deliverLoadedContents();
}

void SettingsWindow::onSaveSettingsClicked() {
  const SavedSettings saved = savedSettingsFromControls();
  // Refused values stop the save before anything is written, and every reason is listed.
  if (const std::vector<std::string> refused = refusedSavedSettings(saved); !refused.empty()) {
    platform::messageBoxes().warning(q(kHintTitle), q("配置未保存，请改正后重新保存：\n" + platform::join(refused, "\n")), this);
    return;
  }
  if (const std::optional<SaveProblem> problem = writeSavedSettings(saved)) {
    // Never reported complete; "the rest was saved" only when it was.
    const std::string text = problem->nothingSaved
                                 ? "配置未保存：" + problem->why + "。请排除问题后重新保存。"
                                 : "密码未能保存：" + problem->why + "。其余配置已保存，请排除问题后重新保存。";
    platform::messageBoxes().warning(q(kHintTitle), q(text), this);
    return;
  }
  // Reached only when writeSavedSettings reported no problem.
  platform::messageBoxes().information(q(platform::kDoneTitle), q("配置保存完成"), this);
}

void SettingsWindow::onAutoDeleteCheckClicked() {
  const bool on = 选择框启用自动删片->isChecked();
  writeSetting(keys::启用自动删片, switchText(on));
  // The rule group can be used only while auto-delete is on.
  分组框启用自动删片->setEnabled(on);
}

void SettingsWindow::onDeleteSeriesFirstRadioClicked() {
  // A click that leaves the button unchecked writes nothing.
  if (单选框优先删除连续剧->isChecked()) writeSetting(keys::优先删除, "连续剧");
}

void SettingsWindow::onDeleteVarietyFirstRadioClicked() {
  if (单选框优先删除综艺片->isChecked()) writeSetting(keys::优先删除, "综艺片");
}

void SettingsWindow::onDeleteAgeDaysSelected() {
  // connectItemChosen calls this only for an item chosen from the list, not for typed text.
  writeSetting(keys::影片更新时间大于天, u(组合框影片更新时间大于天->currentText()));
}

void SettingsWindow::onDeletePlayCountSelected() {
  writeSetting(keys::影片点播次数少于, u(组合框影片点播次数少于->currentText()));
}

void SettingsWindow::onBackupLibraryDbClicked() {
  // Backup, restore and delete each pair a target with its own list.
  deploy::onBackupClicked(deploy::BackupTarget::Library, 超级列表框备份与修复数据库, this);
}

void SettingsWindow::onRestoreLibraryDbClicked() {
  deploy::onRestoreClicked(deploy::BackupTarget::Library, 超级列表框备份与修复数据库, this);
}

void SettingsWindow::onDeleteLibraryBackupClicked() {
  deploy::onDeleteBackupClicked(deploy::BackupTarget::Library, 超级列表框备份与修复数据库, this);
}

void SettingsWindow::onBackupQueueDbClicked() {
  deploy::onBackupClicked(deploy::BackupTarget::Queue, 超级列表框备份与修复数据库1, this);
}

void SettingsWindow::onRestoreQueueDbClicked() {
  deploy::onRestoreClicked(deploy::BackupTarget::Queue, 超级列表框备份与修复数据库1, this);
}

void SettingsWindow::onDeleteQueueBackupClicked() {
  deploy::onDeleteBackupClicked(deploy::BackupTarget::Queue, 超级列表框备份与修复数据库1, this);
}

SettingsWindow* openSettingsWindow(QWidget* parent) {
  // One window at a time: an older window's save would undo a newer one's.
  if (parent) {
    // Only direct children named SettingsWindow are searched. With no parent, every call opens a
    // new window.
    for (QWidget* open : parent->findChildren<QWidget*>(QStringLiteral("SettingsWindow"), Qt::FindDirectChildrenOnly)) {
      auto* window = dynamic_cast<SettingsWindow*>(open);
      if (!window || !window->isVisible()) continue;  // closed, not deleted yet
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      window->show();
      window->raise();
      window->activateWindow();
      return window;
    }
  }
  auto* window = new SettingsWindow(parent);
  // Deleted after it closes, so a closed window is only skipped until it goes.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  // Called after show, so placement works on the window as shown, with whatever frame it has.
  window->onSettingsWindowCreated();
  return window;
}

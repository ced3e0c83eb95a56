/*
 * Shows one network title for editing and queues its files for download. The constructor fills the
 * boxes from the double-clicked row and starts a loader thread. That thread parses the play list
 * into rows, checks each row against the library, and posts the rows back to the window, which
 * lists them with ticks. The poster is fetched on a second thread, and only when asked for. Adding
 * validates the boxes, stores the ticked rows in the waiting queue in one transaction, and then
 * writes the title's folders, info file and poster on each storage drive. A single static QPointer
 * tracks the open window, and closing is refused until the rows have been shown.
 */
#include "catalogue/detail_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "catalogue/info_files.h"
#include "catalogue/play_list.h"
#include "catalogue/resource_site.h"
#include "intake/titles.h"
#include "intake/storage_drives.h"
#include "platform/core/ini.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/wheel_guard.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/list_view.h"
#include "config/settings.h"
#include "platform/ui/hand_off.h"

namespace fs = std::filesystem;

namespace catalogue {

namespace {

using platform::q;
using platform::u;

// showLoadedRows puts this text on 标签循环完成标记 and isLoaded compares against it, so the hidden
// label's text serves as the loaded flag.
constexpr std::string_view kLoadedMark = "数据加载完毕";
// A data role on the 有无库存 cell that holds the row's library result as a bool, so rowInLibrary can
// read the result without looking at the drawn icon.
constexpr int kInLibraryRole = Qt::UserRole + 1;

// The two marker pictures of 有无库存: red 未下载, green 已下载, 48 x 16, drawn at the
// screen's pixel ratio.
constexpr QSize kStockMarkerSize{48, 16};

// The pixmap is allocated in device pixels, for example 96 x 32 at a ratio of 2, and is tagged
// with that ratio so it paints at the 48 x 16 logical size without blur.
QIcon stockMarker(bool inLibrary, qreal pixelRatio) {
  QPixmap pm(kStockMarkerSize * pixelRatio);
  pm.setDevicePixelRatio(pixelRatio);
  pm.fill(Qt::white);
  QPainter p(&pm);
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  p.setPen(inLibrary ? QColor(0, 150, 0) : QColor(210, 0, 0));
  p.drawText(QRect(QPoint(0, 0), kStockMarkerSize), Qt::AlignCenter, q(inLibrary ? "已下载" : "未下载"));
  p.end();
  return QIcon(pm);
}

// Reads the first column of the first record as a count and closes the set. A missing or empty
// record set gives -1, so callers can tell an unreadable count from a real zero.
std::int64_t countOf(std::unique_ptr<platform::db::RecordSet> rs) {
  if (!rs || rs->eof()) return -1;
  const std::int64_t n = rs->integer(0);
  rs->close();
  return n;
}

// The creation error is ignored on purpose, because success is judged by whether a directory
// exists afterwards. An existing folder therefore counts as success.
bool ensureFolder(const fs::path& p) {
  std::error_code ec;
  fs::create_directory(p, ec);
  return fs::is_directory(p, ec);
}

// Returns the whole file as raw bytes. A file that cannot be opened yields an empty string.
std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A QPointer becomes null by itself when its window is destroyed, so callers can test it without
// holding a dangling pointer.
QPointer<CustomMovieWindow>& currentDetailWindow() {
  static QPointer<CustomMovieWindow> w;
  return w;
}

}  // namespace

// For 综艺片 the label is returned as it is. With a single entry, a non-canonical label becomes "001"
// and a canonical one becomes paddedEntryNumber of its value. With several entries, the result
// depends on the label's value and the category.
std::string detailEpisodeLabel(std::string_view label, std::string_view category, bool multiEntry,
                               std::string_view entryNumber) {
  if (category == "综艺片") return std::string(label);
  const bool canonical = isCanonicalNumber(label);
  const std::int64_t v = platform::toInt(label);
  if (!multiEntry) {
    if (!canonical) return "001";
    return paddedEntryNumber(v);  // the plain number above 99
  }
  // A non-canonical label whose value reads as 0 has no number of its own to use, so it takes the
  // row's place number, for example "003".
  if (!canonical && v == 0) return std::string(entryNumber);
  if (v <= 99) return paddedEntryNumber(v);
  // Above 99, movie categories fall back to the place number, while other categories keep the
  // value as plain decimal, for example 120 gives "120".
  return isMovieCategory(category) ? std::string(entryNumber) : std::to_string(v);
}

// Every "期" is stripped first. Any '#' splits the text into several entries; otherwise a '$' makes
// the whole text one entry; a text with neither gives no rows.
std::vector<OnlineInfoRow> onlineInfoRows(std::string_view playList, std::string_view category) {
  const std::string text = platform::replaceAll(playList, "期", "");
  std::vector<std::string> entries;
  bool multi = false;
  if (text.find('#') != std::string::npos) {
    entries = platform::split(text, "#");
    multi = true;
  } else if (text.find('$') != std::string::npos) {
    entries.push_back(text);
  }
  std::vector<OnlineInfoRow> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlayListEntry e = readPlayListEntry(entries[i], static_cast<int>(i) + 1, multi);
    // An entry is skipped when it is not usable or lacks a label, an address or a base name. It
    // then takes no place number.
    if (!e.usable() || e.label.empty() || e.address.empty() || e.baseName.empty()) continue;
    OnlineInfoRow r;
    r.baseName = e.baseName;
    r.address = e.address;
    // The number comes from rows.size(), not from the entry index, so skipped entries leave no
    // gaps. If only entries 1 and 3 are valid, they become "001" and "002".
    r.entryNumber = multi ? paddedEntryNumber(static_cast<std::int64_t>(rows.size()) + 1) : "001";
    r.label = detailEpisodeLabel(e.label, category, multi, r.entryNumber);
    r.sizeMb = e.sizeMb;
    r.extension = e.extension;
    r.hash = e.hash;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Runs one COUNT per row on movlist, keyed by the title and the row's label rather than its base
// name. An unreadable count (-1) leaves the row marked as not in the library.
void markLibraryRows(platform::db::Connection* library, std::string_view title, std::vector<OnlineInfoRow>& rows) {
  if (!library || !library->isOpen()) return;
  for (OnlineInfoRow& r : rows) {
    const std::int64_t n = countOf(library->query("SELECT COUNT(*) FROM movlist WHERE movName = ? AND fileName = ?",
                                                            {std::string(title), r.label}));
    r.inLibrary = n > 0;
  }
}

// Runs on the loader thread and touches no widgets. The library is opened only when there are
// rows, and is closed before the rows are returned.
std::vector<OnlineInfoRow> loadPlayAddressRows(std::string_view title, std::string_view category,
                                               std::string_view playList) {
  std::vector<OnlineInfoRow> rows = onlineInfoRows(playList, category);
  if (rows.empty()) return rows;
  std::unique_ptr<platform::db::Connection> library = openLibraryDatabase();
  markLibraryRows(library.get(), title, rows);
  closeDatabase(library);
  return rows;
}

// The title is checked before the category, and the first message found is returned. The GBK check
// of all eight boxes runs only once both names pass.
std::string detailFieldsProblem(const DetailFields& f) {
  const auto problem = [](std::string_view what, const std::string& name) -> std::string {
    if (name.empty()) return std::string(what) + "不能为空，没有影片加入队列！";
    if (!platform::isSafeName(name))
      return std::string(what) +
             "不能作为文件夹名（不能为 . 或 ..，不能含 / \\ 或控制字符，不能超过255字节），没有影片加入队列！";
    return {};
  };
  std::string text = problem("影片名称", f.title);
  if (text.empty()) text = problem("影片类型", f.category);
  if (!text.empty()) return text;
  const std::vector<std::string> notGbk = platform::fieldsGbkCannotHold({
      {"影片名称", f.title},   {"影片演员", f.actors},     {"影片导演", f.director}, {"影片类型", f.category},
      {"影片地区", f.region},  {"年份", f.year},           {"连载集数", f.serialStatus}, {"影片简介", f.synopsis},
  });
  // The refusal text from gbkRefusalText names the fields GBK cannot hold.
  return notGbk.empty() ? std::string() : platform::gbkRefusalText(notGbk) + "，没有影片加入队列！";
}

// Builds the twelve cells in the order the header lists. The downloader copy and the finished file
// both come from the hash and extension: hash "ab" with "mp4" gives "ab.mp4_ab.exe" and "ab.mp4".
// Cell 1, the base name, is the key addRowsToWaitingQueue checks.
QueueCells detailWaitingCells(const DetailFields& f, std::string_view baseName, std::string_view entryNumber,
                              std::string_view sizeMb, std::string_view label, std::string_view hash,
                              std::string_view extension) {
  const std::string finished = std::string(hash) + "." + std::string(extension);
  return {f.title,
          std::string(baseName),
          std::string(entryNumber),
          f.category,
          f.region,
          f.serialStatus,
          f.year,
          std::string(sizeMb),
          std::string(label),
          finished + "_" + std::string(hash) + ".exe",
          finished,
          std::string(extension)};
}

// A closed queue returns with queueOpened false. A failed transaction open, or a failed insert,
// sets stored to false and skips the commit. Rows are shown in the list only after the commit
// succeeds.
QueueAddResult addRowsToWaitingQueue(platform::db::Connection& queue, QTreeWidget* waitingList,
                                     const std::vector<QueueCells>& rows, const WaitingQueueWriter& writer) {
  QueueAddResult result;
  result.queueOpened = queue.isOpen();
  if (!result.queueOpened || !writer.insertRow) return result;
  platform::db::Transaction transaction(queue);
  if (!transaction.open()) {
    result.stored = false;
    return result;
  }
  // These pointers point into rows, which the caller keeps alive for the whole call.
  std::vector<const QueueCells*> added;
  for (const QueueCells& cells : rows) {
    const std::string& key = cells.at(1);
    // Both tables are searched by a1, the base name, on the same connection as the inserts, so
    // rows added earlier in this pass are found too.
    const std::int64_t waiting = countOf(queue.query("SELECT COUNT(*) FROM dengdai WHERE a1 = ?", {key}));
    const std::int64_t downloading =
        countOf(queue.query("SELECT COUNT(*) FROM zhengzaixiazai WHERE a1 = ?", {key}));
    // A count that cannot be read refuses the row like a hit.
    if (waiting != 0 || downloading != 0) continue;
    if (!writer.insertRow(queue, cells)) {
      result.stored = false;
      break;
    }
    added.push_back(&cells);
  }
  // When stored is already false, the commit is not attempted and nothing is shown.
  if (!result.stored || !transaction.commit()) {
    result.stored = false;
    return result;
  }
  for (const QueueCells* cells : added)
    if (waitingList && writer.showRow) writer.showRow(waitingList, *cells, -1);
  result.added = static_cast<int>(added.size());
  return result;
}

// 类型 goes through infoTypeName, and 上映 is cut by gbkLeft to 4. TVB is "1" only for 综艺片 and 动画片. 连载
// is "0" only for the exact text 完结; anything else, including empty, gives "1".
std::vector<std::pair<std::string, std::string>> detailInfoKeys(const DetailFields& f, std::string_view posterAddress) {
  std::vector<std::pair<std::string, std::string>> k;
  k.emplace_back("主演", f.actors);
  k.emplace_back("地区", f.region);
  k.emplace_back("类型", infoTypeName(f.category));
  k.emplace_back("上映", platform::gbkLeft(f.year, 4));
  k.emplace_back("TVB", f.category == "综艺片" || f.category == "动画片" ? "1" : "0");
  k.emplace_back("连载", f.serialStatus == "完结" ? "0" : "1");
  k.emplace_back("导演", f.director);
  k.emplace_back("图片地址", std::string(posterAddress));
  k.emplace_back("简介", f.synopsis);
  return k;
}

// Runs once per configured drive letter. A zero letter or a failed Movie folder ends the whole
// loop, while a gone disk skips only that drive. The category and title folder results are not
// checked before the info file is written.
void writeDetailFolders(const DetailFields& f, std::string_view posterAddress, const std::string* posterBytes) {
  // Category and title become folder names: a name that could leave its folder writes nothing.
  if (!platform::isSafeName(f.category) || !platform::isSafeName(f.title)) return;
  const auto values = detailInfoKeys(f, posterAddress);
  for (char letter : storageDriveLetters(readSetting(keys::电影存储盘符))) {
    if (letter == 0) return;
    if (::storageDiskGone(letter)) continue;  // nothing is written on a gone disk
    const fs::path movie = platform::drivePath(letter) / "Movie";
    if (!ensureFolder(movie)) return;
    const fs::path category = movie / platform::u8path(f.category);
    const fs::path folder = category / platform::u8path(f.title);
    ensureFolder(category);
    ensureFolder(folder);
    writeInfoFileKeys(folder, values);
    // The poster file is replaced only when bytes were given and are non-empty, so a missing
    // picture leaves any existing poster in place.
    if (posterBytes && !posterBytes->empty()) platform::replaceFile(folder / kPosterFileName, *posterBytes);
  }
}

// An error page is replaced by the bytes of the placeholder poster read from the run path. Any
// other reply keeps its own bytes.
std::string posterPictureBytes(const PosterBody& body) {
  return body.kind == PosterReply::ErrorPage ? readBytes(platform::runPath(kPlaceholderPoster)) : body.bytes;
}

// A null row counts as not in the library.
bool rowInLibrary(const QTreeWidgetItem* row) { return row && row->data(kInfoStockColumn, kInLibraryRole).toBool(); }


// --- CustomMovieWindow -----------------------------------------------------------------

CustomMovieWindow::CustomMovieWindow(const std::array<std::string, 13>& row, QTreeWidget* waitingList,
                                     WaitingQueueWriter writer, QWidget* parent)
    : QWidget(parent, Qt::Window), waitingList_(waitingList), waitingListGuard_(waitingList), writer_(writer) {
  setObjectName(QStringLiteral("CustomMovieWindow"));
  setWindowTitle(q("自定义影片窗口"));
  // Closing only hides the window. onNetworkMovieDoubleClicked deletes it explicitly when a new
  // title replaces it.
  setAttribute(Qt::WA_DeleteOnClose, false);

  // Returns the widget it names, so each creation and its object name fit on one line.
  auto named = [](auto* w, const char* name) {
    w->setObjectName(QString::fromUtf8(name));
    return w;
  };
  编辑框影片名称 = named(new QLineEdit(this), "编辑框影片名称");
  编辑框影片演员 = named(new QLineEdit(this), "编辑框影片演员");
  编辑框影片导演 = named(new QLineEdit(this), "编辑框影片导演");
  组合框影片类型 = named(new QComboBox(this), "组合框影片类型");
  组合框影片类型->setEditable(true);
  组合框影片类型->setInsertPolicy(QComboBox::NoInsert);  // typed text stays out of the list
  for (const char* c : {"动作片", "喜剧片", "爱情片", "动画片", "恐怖片", "科幻片", "战争片", "剧情片", "连续剧", "综艺片",
                        "音乐MV", "720P高清"})
    组合框影片类型->addItem(q(c));
  组合框影片地区 = named(new QComboBox(this), "组合框影片地区");
  组合框影片地区->setEditable(true);
  组合框影片地区->setInsertPolicy(QComboBox::NoInsert);
  for (const char* r : {"大陆", "欧美", "港台", "日韩", "其他"}) 组合框影片地区->addItem(q(r));
  编辑框上映日期 = named(new QLineEdit(this), "编辑框上映日期");
  编辑框状态 = named(new QLineEdit(this), "编辑框状态");
  编辑框简介 = named(new QPlainTextEdit(this), "编辑框简介");
  编辑框地址 = named(new QLineEdit(this), "编辑框地址");
  // This hidden box holds the play list text, row[12], which the loader reads.
  编辑框地址->setVisible(false);

  图片框1 = named(new QLabel(this), "图片框1");
  图片框1->setFixedSize(150, 200);
  图片框1->setFrameShape(QFrame::Box);
  图片框1->setAlignment(Qt::AlignCenter);
  // This button sits inside 图片框1, and its 80 px width leaves 35 px on each side of the 150 px box.
  按钮显示图片 = named(new QPushButton(q("显示图片"), 图片框1), "按钮显示图片");
  按钮显示图片->setGeometry(35, 85, 80, 28);

  超级列表框网上信息 = named(new QTreeWidget(this), "超级列表框网上信息");
  超级列表框网上信息->setRootIsDecorated(false);
  超级列表框网上信息->setSelectionMode(QAbstractItemView::ExtendedSelection);
  超级列表框网上信息->setContextMenuPolicy(Qt::CustomContextMenu);
  超级列表框网上信息->setIconSize(kStockMarkerSize);  // the stock markers at their own size
  超级列表框网上信息->setHeaderLabels({q("文件名"), q("资源"), q("集数"), q("别名"), q("大小(M)"), q("扩展名"),
                                      q("有无库存"), q("HASH")});
  // A minimum section size of 0 lets the address column take width 0.
  超级列表框网上信息->header()->setMinimumSectionSize(0);
  // The array must hold exactly kOnlineInfoColumnCount (8) widths, in the order of
  // OnlineInfoColumn.
  const int widths[kOnlineInfoColumnCount] = {220, 0, 50, 80, 70, 60, 70, 200};
  for (int c = 0; c < kOnlineInfoColumnCount; ++c) 超级列表框网上信息->setColumnWidth(c, widths[c]);
  超级列表框网上信息->setColumnHidden(kInfoAddressColumn, true);

  按钮全选 = named(new QPushButton(q("全选"), this), "按钮全选");
  按钮反选 = named(new QPushButton(q("反选"), this), "按钮反选");
  按钮加入影片 = named(new QPushButton(q("加入下载队列"), this), "按钮加入影片");
  标签循环完成标记 = named(new QLabel(q("正在加载数据..."), this), "标签循环完成标记");
  状态条1 = named(new QStatusBar(this), "状态条1");
  修改别名 = named(new QMenu(this), "修改别名");
  QAction* edit = 修改别名->addAction(q("临时修改本集别名或集数"));
  edit->setObjectName(q("临时修改本集别名或集数"));

  auto* form = new QFormLayout;
  form->addRow(q("影片名称："), 编辑框影片名称);
  form->addRow(q("影片演员："), 编辑框影片演员);
  form->addRow(q("影片导演："), 编辑框影片导演);
  form->addRow(q("影片类型："), 组合框影片类型);
  form->addRow(q("影片地区："), 组合框影片地区);
  form->addRow(q("年份："), 编辑框上映日期);
  form->addRow(q("连载集数："), 编辑框状态);
  form->addRow(q("影片简介："), 编辑框简介);
  auto* top = new QHBoxLayout;
  top->addLayout(form, 1);
  top->addWidget(图片框1, 0, Qt::AlignTop);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(标签循环完成标记);
  buttons->addStretch(1);
  buttons->addWidget(按钮全选);
  buttons->addWidget(按钮反选);
  buttons->addWidget(按钮加入影片);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(超级列表框网上信息, 1);
  layout->addLayout(buttons);
  layout->addWidget(状态条1);
  resize(760, 620);

  connect(超级列表框网上信息, &QWidget::customContextMenuRequested, this, &CustomMovieWindow::onOnlineInfoListRightClicked);
  connect(edit, &QAction::triggered, this, &CustomMovieWindow::onEditAliasEpisodeMenuSelected);
  connect(按钮显示图片, &QPushButton::clicked, this, &CustomMovieWindow::onShowPosterClicked);
  connect(按钮全选, &QPushButton::clicked, this, &CustomMovieWindow::onCheckAllRowsClicked);
  connect(按钮反选, &QPushButton::clicked, this, &CustomMovieWindow::onUncheckAllRowsClicked);
  connect(按钮加入影片, &QPushButton::clicked, this, &CustomMovieWindow::onAddMoviesToQueueClicked);

  // row[10] is the raw poster address; onCustomMovieWindowCreated completes it.
  posterAddress_ = row[10];
  // The boxes are filled before the loader starts: it reads title, category and play list.
  编辑框影片名称->setText(q(intake::normaliseTitle(row[1])));
  组合框影片类型->setCurrentText(q(row[2]));
  编辑框影片演员->setText(q(row[4]));
  编辑框影片导演->setText(q(row[5]));
  组合框影片地区->setCurrentText(q(row[7]));
  编辑框简介->setPlainText(q(row[9]));
  编辑框上映日期->setText(q(row[6]));
  编辑框状态->setText(q(row[3]));
  编辑框地址->setText(q(row[12]));
  platform::wheelOnlyWhenFocused(this);
  // Must come last, because the loader reads the boxes filled above.
  onCustomMovieWindowCreated();
}

// The joins run here, not in member destruction, because the poster thread writes posterDone_,
// which is destroyed before posterThread_. A stop is requested before the join so fetchPosterBody
// can end early. Joining the loader waits for its pass to finish.
CustomMovieWindow::~CustomMovieWindow() {
  if (loader_.joinable()) loader_.join();
  posterThread_.request_stop();
  if (posterThread_.joinable()) posterThread_.join();
}

void CustomMovieWindow::onCustomMovieWindowCreated() {
  // The add button stays hidden until the rows are shown, so nothing can be queued mid-load.
  按钮加入影片->setVisible(false);
  posterAddress_ = completePosterAddress(posterAddress_);
  // The loader's first step touches widgets, so it is done here; the worker gets the
  // three values it reads.
  按钮显示图片->setVisible(false);
  状态条1->showMessage(q("正在加载影片信息，请稍候..."));
  // The values are copied as std::string arguments, so the worker never reads a widget.
  loader_ = std::jthread(&CustomMovieWindow::playAddressLoaderThreadEntry, this, u(编辑框影片名称->text()),
                         u(组合框影片类型->currentText()), u(编辑框地址->text()));
}

void CustomMovieWindow::playAddressLoaderThreadEntry(std::string title, std::string category, std::string playList) {
  std::vector<OnlineInfoRow> rows = loadPlayAddressRows(title, category, playList);
  // The rows are moved into the posted call, and showLoadedRows then handles them back on the
  // user-interface thread.
  platform::postTo(this, [this, rows = std::move(rows)] { showLoadedRows(rows); });
}

void CustomMovieWindow::showLoadedRows(const std::vector<OnlineInfoRow>& rows) {
  QList<QTreeWidgetItem*> items;
  for (const OnlineInfoRow& r : rows) {
    auto* item = new QTreeWidgetItem;
    item->setText(kInfoFileBaseColumn, q(r.baseName));
    item->setText(kInfoAddressColumn, q(r.address));
    item->setText(kInfoEntryColumn, q(r.entryNumber));
    item->setText(kInfoLabelColumn, q(r.label));
    item->setText(kInfoSizeColumn, q(r.sizeMb));
    item->setText(kInfoExtensionColumn, q(r.extension));
    item->setIcon(kInfoStockColumn, stockMarker(r.inLibrary, devicePixelRatioF()));
    item->setToolTip(kInfoStockColumn, q(r.inLibrary ? "已下载" : "未下载"));
    item->setData(kInfoStockColumn, kInLibraryRole, r.inLibrary);
    item->setText(kInfoHashColumn, q(r.hash));
    // Rows the library already holds start unticked, and all others start ticked. The tick lives
    // on column 0, where the adding pass reads it.
    item->setCheckState(kInfoFileBaseColumn, r.inLibrary ? Qt::Unchecked : Qt::Checked);
    items.append(item);
  }
  超级列表框网上信息->addTopLevelItems(items);
  状态条1->showMessage(q("完成"));
  标签循环完成标记->setText(q(kLoadedMark));
  // The label is hidden, but its text still marks the window as loaded for isLoaded and closing.
  标签循环完成标记->setVisible(false);
  按钮加入影片->setVisible(true);
  按钮显示图片->setVisible(true);
  // The loader posted this call as its last step, so this join waits at most for that thread to
  // return.
  if (loader_.joinable()) loader_.join();
  emit loaded();
}

bool CustomMovieWindow::isLoaded() const { return 标签循环完成标记->text() == q(kLoadedMark); }

DetailFields CustomMovieWindow::fields() const {
  return {u(编辑框影片名称->text()),     u(编辑框影片演员->text()), u(编辑框影片导演->text()),
          u(组合框影片类型->currentText()), u(组合框影片地区->currentText()), u(编辑框上映日期->text()),
          u(编辑框状态->text()),         u(编辑框简介->toPlainText())};
}

// Pops up at the cursor even over empty space; the menu action then works on the selection.
void CustomMovieWindow::onOnlineInfoListRightClicked() { 修改别名->popup(QCursor::pos()); }

void CustomMovieWindow::onEditAliasEpisodeMenuSelected() {
  const QList<QTreeWidgetItem*> selected = 超级列表框网上信息->selectedItems();
  if (selected.isEmpty()) return;
  // In list order: the first remembered row is the topmost selected one.
  aliasSelection_ = selectedRows(超级列表框网上信息);
  AliasEpisodeWindow dialog(aliasSelection_.front(), this);
  platform::messageBoxes().runModal(dialog);
}

void CustomMovieWindow::onShowPosterClicked() {
  // A click while a fetch runs is ignored. A finished thread is joined before a new one replaces
  // it.
  if (isPosterLoading()) return;
  if (posterThread_.joinable()) posterThread_.join();
  按钮显示图片->setText(q("正在加载"));
  posterDone_ = false;
  // Like every request to the site, the address goes out as GBK bytes.
  const std::string address = platform::utf8ToGbk(posterAddress_);
  posterThread_ = std::jthread([this, address](std::stop_token stop) {
    const std::optional<PosterBody> body = fetchPosterBody(address, kPosterFetchTimeout, stop);
    // No reply gives empty bytes, which showPoster treats as no picture.
    std::string bytes = body ? posterPictureBytes(*body) : std::string();
    // posterDone_ is set before the stop check, so isPosterLoading turns false even for a stopped
    // fetch. A stopped fetch posts nothing to a window being destroyed.
    posterDone_ = true;
    if (stop.stop_requested()) return;
    platform::postTo(this, [this, bytes = std::move(bytes)] { showPoster(bytes); });
  });
}

// Bytes that fail to decode clear both the box and posterBytes_, so createMovieFolders writes no
// poster. The button is hidden in both cases.
void CustomMovieWindow::showPoster(const std::string& bytes) {
  QPixmap picture;
  if (!bytes.empty() && picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                             static_cast<uint>(bytes.size()))) {
    图片框1->setPixmap(picture.scaled(图片框1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The fetched bytes are stored, not the scaled picture, so the poster file gets the file
    // exactly as fetched.
    posterBytes_ = bytes;
  } else {
    图片框1->clear();
    posterBytes_.clear();
  }
  按钮显示图片->setVisible(false);
  emit posterShown();
}

void CustomMovieWindow::onCheckAllRowsClicked() {
  for (int i = 0; i < 超级列表框网上信息->topLevelItemCount(); ++i)
    超级列表框网上信息->topLevelItem(i)->setCheckState(kInfoFileBaseColumn, Qt::Checked);
}

void CustomMovieWindow::onUncheckAllRowsClicked() {
  // Clears the tick of every row.
  for (int i = 0; i < 超级列表框网上信息->topLevelItemCount(); ++i)
    超级列表框网上信息->topLevelItem(i)->setCheckState(kInfoFileBaseColumn, Qt::Unchecked);
}

// The boxes are checked first, then the ticked rows are collected, then the queue is written, and
// the folders are written only after a successful store.
void CustomMovieWindow::onAddMoviesToQueueClicked() {
  const DetailFields f = fields();
  // The title and the category name the folders of the stored files.
  if (const std::string problem = detailFieldsProblem(f); !problem.empty()) {
    platform::messageBoxes().warning(q(platform::kHintTitle), q(problem), this);
    return;
  }
  // The button is enabled again only on failure paths; on success it stays disabled and the window
  // closes.
  按钮加入影片->setEnabled(false);
  按钮加入影片->setText(q("添加中..."));
  std::vector<QueueCells> rows;
  for (int i = 0; i < 超级列表框网上信息->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = 超级列表框网上信息->topLevelItem(i);
    if (item->checkState(kInfoFileBaseColumn) != Qt::Checked) continue;
    const std::string label = u(item->text(kInfoLabelColumn));
    const std::string extension = u(item->text(kInfoExtensionColumn));
    // The label becomes the stored file's name: one that could leave the title folder is not queued.
    if (episodeFileName(label, extension).empty()) continue;
    rows.push_back(detailWaitingCells(f, u(item->text(kInfoFileBaseColumn)), u(item->text(kInfoEntryColumn)),
                                      u(item->text(kInfoSizeColumn)), label, u(item->text(kInfoHashColumn)),
                                      extension));
  }
  // With no ticked rows, rows is empty: the pass stores nothing, added is 0, the folders are still
  // written, and the 队列已经存在！ message is shown.
  std::unique_ptr<platform::db::Connection> queue = openQueueDatabase();
  if (!queue || !queue->isOpen()) {
    // Nothing may reach the waiting list without its table row.
    按钮加入影片->setText(q("加入下载队列"));
    按钮加入影片->setEnabled(true);
    platform::messageBoxes().warning(q(platform::kHintTitle), q("打开队列数据库失败，没有影片加入队列！"), this);
    return;
  }
  // The guard gives null once the waiting list is destroyed; rows are then stored but not shown.
  const QueueAddResult result = addRowsToWaitingQueue(*queue, waitingListGuard_.data(), rows, writer_);
  closeDatabase(queue);
  if (!result.stored) {
    按钮加入影片->setText(q("加入下载队列"));
    按钮加入影片->setEnabled(true);
    platform::messageBoxes().warning(q(platform::kHintTitle), q("写入等待队列失败，没有影片加入队列！"), this);
    return;
  }
  createMovieFolders();
  按钮加入影片->setText(q("添加完成"));
  if (result.added > 0)
    platform::messageBoxes().information(q("加入完成"), q("成功加入[  " + std::to_string(result.added) + "  ]集影片!"), this);
  else
    platform::messageBoxes().information(q("温馨提示"), q("队列已经存在！"), this);
  // This close is accepted because rows were loaded before the add button became visible.
  close();
}

void CustomMovieWindow::createMovieFolders() {
  // A null pointer tells writeDetailFolders that no poster is shown.
  writeDetailFolders(fields(), posterAddress_, posterBytes_.empty() ? nullptr : &posterBytes_);
}

// The window may close only after its rows have been shown.
bool CustomMovieWindow::onCustomMovieWindowCloseQuery() { return isLoaded(); }

void CustomMovieWindow::closeEvent(QCloseEvent* event) {
  if (onCustomMovieWindowCloseQuery())
    event->accept();
  else
    event->ignore();
}

void CustomMovieWindow::keyPressEvent(QKeyEvent* event) {
  // Escape goes through close(), so closeEvent refuses it during loading just as it refuses the
  // close box.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- AliasEpisodeWindow -------------------------------------------------------------------

AliasEpisodeWindow::AliasEpisodeWindow(QTreeWidgetItem* row, QWidget* parent) : QDialog(parent), row_(row) {
  setObjectName(QStringLiteral("AliasEpisodeWindow"));
  setWindowTitle(q("临时修改别名和集数"));
  标签电影标题 = new QLabel(this);
  标签电影标题->setObjectName(q("标签电影标题"));
  标签电影标题->setTextFormat(Qt::PlainText);  // the site's file name, never markup
  编辑框集数 = new QLineEdit(this);
  编辑框集数->setObjectName(q("编辑框集数"));
  编辑框别名 = new QLineEdit(this);
  编辑框别名->setObjectName(q("编辑框别名"));
  按钮1 = new QPushButton(q("修改"), this);
  按钮1->setObjectName(q("按钮1"));
  auto* form = new QFormLayout(this);
  form->addRow(q("文件名："), 标签电影标题);
  form->addRow(q("集数改为："), 编辑框集数);
  form->addRow(q("别名改为："), 编辑框别名);
  form->addRow(按钮1);
  // Both boxes route their events through eventFilter, where a left press empties them.
  编辑框集数->installEventFilter(this);
  编辑框别名->installEventFilter(this);
  connect(按钮1, &QPushButton::clicked, this, &AliasEpisodeWindow::onAliasEpisodeOkClicked);
  onAliasEpisodeWindowCreated();
}

void AliasEpisodeWindow::onAliasEpisodeWindowCreated() {
  // A null row leaves all three boxes empty.
  if (!row_) return;
  标签电影标题->setText(row_->text(kInfoFileBaseColumn));
  编辑框集数->setText(row_->text(kInfoEntryColumn));
  编辑框别名->setText(row_->text(kInfoLabelColumn));
}

void AliasEpisodeWindow::onEpisodeBoxPressed() { 编辑框集数->clear(); }

void AliasEpisodeWindow::onAliasBoxPressed() { 编辑框别名->clear(); }

bool AliasEpisodeWindow::eventFilter(QObject* watched, QEvent* event) {
  // A left press in either box empties it.
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == 编辑框集数) onEpisodeBoxPressed();
    if (watched == 编辑框别名) onAliasBoxPressed();
  }
  // The base filter's answer is returned, so the press still reaches the box and gives it focus.
  return QDialog::eventFilter(watched, event);
}

// Both columns are overwritten with the text as typed, including empty text. The dialog is
// accepted even when there is no row.
void AliasEpisodeWindow::onAliasEpisodeOkClicked() {
  if (row_) {
    row_->setText(kInfoLabelColumn, 编辑框别名->text());
    row_->setText(kInfoEntryColumn, 编辑框集数->text());
  }
  accept();
}

// --- Opening ----------------------------------------------------------------------------

CustomMovieWindow* onNetworkMovieDoubleClicked(QTreeWidget* networkList, QTreeWidget* waitingList,
                                               const WaitingQueueWriter& writer, QWidget* parent) {
  if (!networkList) return nullptr;
  QTreeWidgetItem* first = firstSelectedRow(networkList);
  // An empty first column means no ID, so no window is opened.
  if (!first || first->text(0).isEmpty()) return nullptr;
  QPointer<CustomMovieWindow>& open = currentDetailWindow();
  if (open) {
    // A window that is still loading cannot close, so it is brought forward and returned instead
    // of being replaced.
    if (!open->isLoaded()) {
      open->raise();
      open->activateWindow();
      return open;
    }
    open->close();
    // Needed because WA_DeleteOnClose is off. Deleting the window also nulls the static QPointer.
    delete open.data();
  }
  std::array<std::string, 13> row;
  // All 13 columns are copied; QTreeWidgetItem::text gives an empty string for a column the row
  // lacks.
  for (int c = 0; c < 13; ++c) row[c] = u(first->text(c));
  auto* w = new CustomMovieWindow(row, waitingList, writer, parent);
  open = w;
  platform::placeOverOwnerWindow(w, parent);
  w->show();
  return w;
}

// Null when no window was opened or the last one has been deleted.
CustomMovieWindow* openDetailWindow() { return currentDetailWindow().data(); }

}  // namespace catalogue

/*
 * Edits one movie title's rows in movlist: a window loads every row holding exactly that title,
 * shows the shared details of its lowest episode and one list line per episode, and saves through
 * saveMovieEdits in one transaction. Saving renumbers the episodes, writes the details to each
 * episode-1 row, then renames the title. The global editedMovieTitle must be set before an
 * EditMovieWindow is built, as onLocalMovieDoubleClicked does, and episodeNumberRow carries the
 * selected row from an EpisodeNumberWindow's creation to its 确定. storedNumbers_ keeps each row's
 * movNo as read, so a save writes only the numbers that changed. Episode deletion, poster copying,
 * opening the video folder and image search act on the library, the disk or an external opener
 * directly.
 */
#include "console/movie_editing.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "console/library_views.h"
#include "console/record_actions.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/process/process.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/sorting.h"

namespace fs = std::filesystem;
using platform::db::Params;

namespace console {

// The title the next EditMovieWindow loads; its constructor reads it through
// onReadMovieInfoClicked, so it must be set first.
QString editedMovieTitle;
// The list row an EpisodeNumberWindow edits: set to the first selected row (or -1) when the dialog
// is created, and read again by its 确定.
int episodeNumberRow = 0;

namespace {

using platform::q;
// UTF-8 text for the database and the file system, as QString::toStdString yields.
std::string u8(const QString& s) { return s.toStdString(); }

// A connection that came back but is not open goes to closeDatabase; callers treat only a null
// result as a library that was not reached.
std::unique_ptr<platform::db::Connection> openLibrary() {
  auto db = openLibraryDatabase();
  if (db && !db->isOpen()) closeDatabase(db);
  return db;
}

// The first selected top-level row, -1 when none.
int firstSelectedRow(QTreeWidget* list) {
  // Scans the top-level rows in display order, so after a column sort "first" means first as
  // shown.
  for (int r = 0; r < list->topLevelItemCount(); ++r)
    if (list->topLevelItem(r)->isSelected()) return r;
  return -1;
}

// The opener lives in a function-local static, so it is built on first use; setShellOpener
// replaces it, and while it is empty shellOpen falls back to xdg-open.
ShellOpener& shellOpenerSlot() {
  static ShellOpener opener;
  return opener;
}

void spawnXdgOpen(const std::string& target) {
  // When no xdg-open is found on the search path, the request is dropped without any message.
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (program.isEmpty()) return;
  platform::SpawnOptions options;
  options.args = {target};
  platform::spawnProcess(platform::u8path(u8(program)), options);
}

// The ids of the rows of a title, lowest episode first: the rows holding exactly that
// name. The column compares without letter case, so a name differing only in case (a
// title of its own in the lists) is passed over here. Unset when the read failed.
std::optional<std::vector<std::int64_t>> titleRowIds(platform::db::Connection& library, const QString& title,
                                                     bool firstEpisodeOnly = false) {
  const std::string name = u8(title);
  // The episode-1 query has no ORDER BY; only the full list is ordered by movNo, then MovId.
  auto rs = firstEpisodeOnly
                ? library.query("SELECT MovId, movName FROM movlist WHERE movNo = 1 AND movName = ?", Params{name})
                : library.query("SELECT MovId, movName FROM movlist WHERE movName = ? ORDER BY movNo, MovId",
                                Params{name});
  if (!rs) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (; !rs->eof(); rs->next())
    if (rs->text(1) == name) ids.push_back(rs->integer(0));
  // A read that fails part way yields unset rather than a shorter list, so callers never act on a
  // partial set of rows.
  if (rs->failed()) return std::nullopt;
  return ids;
}

}  // namespace

// A region's position plus 1 is its movWhere code: saveMovieEdits writes index + 1 and the window
// selects code - 1, so 港台 is stored as 2.
QStringList regionItems() { return {q("大陆"), q("港台"), q("日韩"), q("欧美"), q("其他")}; }
// Like the regions, position plus 1 is the movTJ code, e.g. 取消推荐 is stored as 5.
QStringList recommendItems() { return {q("首页推荐"), q("栏目推荐"), q("大图推荐"), q("今日推荐"), q("取消推荐")}; }

// Pads by text length to three characters: "7" gives "007" and "12" gives "012"; "123", longer
// text and the empty text come back unchanged.
QString episodeNumberText(const QString& movNo) {
  if (movNo.size() == 1) return QStringLiteral("00") + movNo;
  if (movNo.size() == 2) return QStringLiteral("0") + movNo;
  return movNo;
}

// 5 gives "005", 42 gives "042", 100 gives "100"; from 1000 up the number keeps all its digits.
QString renumberedEpisodeText(int position) {
  if (position < 10) return QStringLiteral("00") + QString::number(position);
  if (position < 100) return QStringLiteral("0") + QString::number(position);
  return QString::number(position);
}

// Reads the type names first, in movtype order, so combo index i stands for type code i + 1. Any
// failed read yields unset. A title with no matching row still comes back, with no details and no
// episodes.
std::optional<LoadedMovie> loadMovieForEditing(platform::db::Connection& library, const QString& title) {
  LoadedMovie movie;
  auto types = library.query("SELECT typename FROM movtype ORDER BY movtype");
  if (!types) return std::nullopt;
  for (; !types->eof(); types->next()) movie.typeNames << q(types->text(0));
  if (types->failed()) return std::nullopt;
  // Closed before the second query is opened on the same connection.
  types->close();

  auto rs = library.query(
      "SELECT MovId, movNo, movType, movJJ, movZY, movJpg, movSY, movWhere, movTvb, movLzai, movServer, "
      "filePath, fileName, fileType, movTJ, movName FROM movlist WHERE movName = ? ORDER BY movNo, MovId",
      Params{u8(title)});
  if (!rs) return std::nullopt;
  for (; !rs->eof(); rs->next()) {
    if (rs->text("movName") != u8(title)) continue;  // another title, in other letter case
    // Details come only from the first matching row, which under ORDER BY movNo is the lowest
    // episode, the row saveMovieEdits writes the details to.
    if (!movie.details) {
      MovieDetails d;
      d.actors = q(rs->text("movZY"));
      d.synopsis = q(rs->text("movJJ"));
      d.released = q(rs->text("movSY"));
      d.type = rs->integer("movType");
      d.region = rs->integer("movWhere");
      d.recommend = rs->integer("movTJ");
      // Only the text "1" counts as serial or as shown by title; any other value selects the other
      // button.
      d.serial = rs->text("movLzai") == "1";
      d.byTitle = rs->text("movTvb") == "1";
      d.poster = q(rs->text("movJpg"));
      movie.details = d;
    }
    EpisodeRow e;
    e.id = rs->integer("MovId");
    e.movNo = rs->integer("movNo");
    e.number = episodeNumberText(q(rs->text("movNo")));
    e.fileName = q(rs->text("fileName"));
    e.path = q(rs->text("filePath"));
    e.type = q(rs->text("fileType"));
    e.server = q(rs->text("movServer"));
    movie.episodes.push_back(std::move(e));
  }
  if (rs->failed()) return std::nullopt;
  rs->close();
  return movie;
}

// Steps, in this order: check a changed name, open the transaction, write changed episode numbers,
// write the details to every episode-1 row, then rename every row of the title and commit. Every
// early return happens before commit, so nothing from this call is committed on any failure. An
// unchanged title is not checked against the name rules at all.
SaveResult saveMovieEdits(platform::db::Connection& library, const MovieEdits& e,
                          const std::vector<EpisodeNumber>& episodes) {
  // Titles compare and are stored composed (NFC): "café" typed either way is one title.
  const std::string title = platform::composedText(u8(e.title));
  const bool renamed = title != platform::composedText(u8(e.loadedTitle));
  if (renamed) {
    if (const platform::NameFault fault = platform::nameFault(title); fault != platform::NameFault::None)
      return {SaveOutcome::TitleInvalid, e.title, fault};
  }
  platform::db::Transaction transaction(library);
  if (!transaction.open()) return {SaveOutcome::Refused, {}};
  // Numbers first, so that the details go to the row that is episode 1 afterwards.
  for (const EpisodeNumber& episode : episodes) {
    // The list text is read as a number, e.g. "007" gives 7; a row with no stored number (-1) is
    // written unless its text also reads as -1.
    const std::int64_t number = platform::toInt(u8(episode.number));
    if (number == episode.stored) continue;
    // Matching on the loaded title as well as the id means a row renamed or deleted elsewhere
    // changes nothing, and that is reported as EpisodeGone with "number path" as the detail.
    const std::int64_t changed = library.exec("UPDATE movlist SET movNo = ? WHERE MovId = ? AND movName = ?",
                                              Params{number, episode.id, u8(e.loadedTitle)});
    if (changed < 0) return {SaveOutcome::Refused, {}};
    if (changed == 0) return {SaveOutcome::EpisodeGone, episode.number + QLatin1Char(' ') + episode.path};
  }
  // Read after the renumbering and inside the same transaction, so a row just moved to 1 receives
  // the details; several episode-1 rows all receive them.
  const auto firstEpisodes = titleRowIds(library, e.loadedTitle, true);
  if (!firstEpisodes) return {SaveOutcome::Refused, {}};
  if (firstEpisodes->empty()) return {SaveOutcome::NoFirstEpisode, {}};
  for (const std::int64_t id : *firstEpisodes) {
    // Each combo's index + 1 is stored, so a combo with nothing selected (-1) stores 0, which
    // selects nothing when the title is loaded again.
    if (library.exec("UPDATE movlist SET movZY = ?, movSY = ?, movType = ?, movWhere = ?, movTJ = ?, movLzai = ?, "
                     "movTvb = ?, movJJ = ? WHERE MovId = ?",
                     Params{u8(e.actors), u8(e.released), std::int64_t{e.typeIndex + 1}, std::int64_t{e.regionIndex + 1},
                            std::int64_t{e.recommendIndex + 1}, std::int64_t{e.serial ? 1 : 0},
                            std::int64_t{e.byTitle ? 1 : 0}, u8(e.synopsis), id}) < 0)
      return {SaveOutcome::Refused, {}};
  }
  if (renamed) {
    // The column compares without letter case, and so does the site: a name that meets
    // any row but the title's own (a case twin included) is taken. A change of letter
    // case alone meets only the title's own rows.
    auto rs = library.query("SELECT movName FROM movlist WHERE movName = ?", Params{title});
    if (!rs) return {SaveOutcome::Refused, {}};
    bool taken = false;
    // Stops at the first row that is not written exactly as the loaded title. Example: renaming
    // "Abc" to "ABC" meets only the "Abc" rows, so it is free; if an "abc" row also exists, that
    // row makes the name taken.
    for (; !rs->eof() && !taken; rs->next()) taken = rs->text(0) != u8(e.loadedTitle);
    if (rs->failed()) return {SaveOutcome::Refused, {}};
    rs->close();
    if (taken) return {SaveOutcome::TitleTaken, e.title};
    const auto rows = titleRowIds(library, e.loadedTitle);
    // No row left under the loaded title counts as a refused save rather than a successful rename
    // of nothing.
    if (!rows || rows->empty()) return {SaveOutcome::Refused, {}};
    for (const std::int64_t id : *rows)
      if (library.exec("UPDATE movlist SET movName = ? WHERE MovId = ?", Params{title, id}) < 0)
        return {SaveOutcome::Refused, {}};
  }
  if (!transaction.commit()) return {SaveOutcome::Refused, {}};
  return {};
}

namespace {

// The rule that a refused title breaks.
QString titleRuleText(const SaveResult& r) {
  using platform::NameFault;
  // None shares the empty-title text, and so does any value not listed here, through the return
  // after the switch.
  switch (r.nameFault) {
    case NameFault::Empty:
    case NameFault::None:
      return q("影片名称不能为空");
    case NameFault::DotName:
      return q("影片名称不能是“.”或“..”");
    case NameFault::TooLong:
      // Counts the UTF-8 bytes of the refused title, e.g. 86 Chinese characters give 258 bytes.
      return q("影片名称太长：最多255个字节（一个汉字占3个字节），现在是") + QString::number(r.detail.toUtf8().size()) +
             q("个字节");
    case NameFault::Separator:
      return q("影片名称不能含有 \\ 或 /");
    case NameFault::Control:
      return q("影片名称不能含有控制字符（如换行、制表符）");
    case NameFault::Semicolon:
      return q("影片名称不能含有英文分号“;”");
    case NameFault::Invisible:
      return q("影片名称不能含有看不见的字符（零宽字符或文字方向控制符）");
    case NameFault::EdgeBlank:
      return q("影片名称的开头和结尾不能是空格");
    case NameFault::Baseless:
      return q("影片名称不能只由附加符号组成");
  }
  return q("影片名称不能为空");
}

}  // namespace

QString saveFailureText(const SaveResult& r) {
  // Appended to each specific refusal, so the user knows the window still holds the unsaved edits.
  const QString kept = q("修改没有保存，窗口里的内容还在");
  switch (r.outcome) {
    case SaveOutcome::Saved:
      // Saved yields empty text; the window shows no failure box in that case.
      return {};
    case SaveOutcome::Refused:
      return q(kSaveFailedText);
    case SaveOutcome::EpisodeGone:
      // The detail here is the episode's number and path joined by a space, as saveMovieEdits
      // builds it.
      return q("这一集已经不在数据库里（") + r.detail + q("），") + kept + q("，请关闭窗口后重新打开");
    case SaveOutcome::NoFirstEpisode:
      return q("没有集数为1的一集，影片资料没有地方保存，") + kept + q("（请先把一集的集数改为1，或点修正全部集数）");
    case SaveOutcome::TitleTaken:
      return q("已经有一部影片叫“") + r.detail + q("”，影片名称不能改成它，") + kept;
    case SaveOutcome::TitleInvalid:
      return titleRuleText(r) + q("，") + kept;
  }
  return q(kSaveFailedText);
}

namespace {

// What the box of an episode deletion says was done: the row, and the file or why not.
QString episodeDeletionText(bool withFile, std::optional<MovieFileRemoval> file) {
  // Appended to every outcome, whether or not the file went with the row.
  static const char* const kNote =
      "（说明：假如您删除了本部影片的第一集，图片将不显示，请自己添加或更换图片，删除其它集数图片不受影响）";
  if (!withFile) return q("单条记录已经从数据库删除") + q(kNote);
  if (file && file->outcome == FileRemoval::Deleted) return q("单条记录已经从数据库删除并物理删除磁盘上的对应视频") + q(kNote);
  QString why;
  // No removal result at all is reported the same way as a refusal.
  if (!file || file->outcome == FileRemoval::Refused)
    why = q("路径不在影片盘的Movie文件夹内或不是普通文件，不予删除");
  else if (file->outcome == FileRemoval::Missing)
    why = q("磁盘上已经没有这个文件");
  else
    why = q("文件无法删除：") + QString::fromLocal8Bit(std::strerror(file->error));
  return q("单条记录已经从数据库删除，磁盘上的对应视频没有删除（") + why + q("）") + q(kNote);
}

}  // namespace

QString videoFolderText(const QString& filePath) {
  // Keeps the first four backslash-separated parts: "D:\Movie\Name\ep1.mp4" gives "D:\Movie\Name".
  // A path with fewer than four parts yields the empty text.
  const QStringList parts = filePath.split(QLatin1Char('\\'));
  if (parts.size() < 4) return {};
  return parts.mid(0, 4).join(QLatin1Char('\\'));
}

std::optional<fs::path> videoFolderLocation(const QString& filePath) {
  const QString folder = videoFolderText(filePath);
  if (folder.isEmpty()) return std::nullopt;
  // The Windows-style folder text is mapped to a local path by movieFileLocation; an empty folder
  // text never reaches it.
  return movieFileLocation(u8(folder));
}

std::optional<std::string> imageSearchAddress(const QString& title, const QString& typeText, const QString& item) {
  // The chosen item picks the kind of search; any other item text yields unset, and then nothing
  // is opened.
  const bool large = item == q("搜百度大图");
  if (!large && item != q("搜百度图片")) return std::nullopt;
  // A 连续剧 is searched as the title plus " 电视剧"; any other type follows the title after a space, so
  // an empty type leaves a trailing space.
  const QString words = typeText == q("连续剧") ? title + q(" 电视剧") : title + QLatin1Char(' ') + typeText;
  std::string address = std::string(kImageSearchBase) + "/i?tn=baiduimage&ct=201326592&lm=-1&cl=2&word=" + u8(words);
  if (large) address += "#z=3&width=&height=&pn=0";
  return address;
}

bool copyPosterFile(const fs::path& source, const QString& title) {
  std::error_code ec;
  // Only a regular file is copied; a missing path or a directory returns false and the caller
  // shows nothing.
  if (!fs::is_regular_file(source, ec)) return false;
  // webPosterPath's rule: the title must make one safe file name.
  const std::string name = u8(title) + ".jpg";
  if (title.isEmpty() || !platform::isSafeName(name)) return false;
  // The poster is named after the title text passed in, e.g. "ABC" becomes ABC.jpg in the run
  // directory's 网站目录/movjpg folder.
  const fs::path target = platform::runPath("网站目录", "movjpg", name);
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  // Reads the whole picture into memory; in.bad() then separates a failed read from an ordinary
  // end of file.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // A failure to create the folder is kept in ec and not checked here; replaceFile then decides
  // the result.
  fs::create_directory(target.parent_path(), ec);
  // Written beside and renamed over, so a link in the poster's place is replaced, not followed.
  return platform::replaceFile(target, bytes);
}

void setShellOpener(ShellOpener opener) { shellOpenerSlot() = std::move(opener); }

void shellOpen(const std::string& target) {
  // A set opener takes every request; only an empty one leads to xdg-open.
  if (shellOpenerSlot())
    shellOpenerSlot()(target);
  else
    spawnXdgOpen(target);
}

// ---------------------------------------------------------------------------
// EditMovieWindow

EditMovieWindow::EditMovieWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("EditMovieWindow"));
  setWindowTitle(q("编辑影片"));
  // Gives a widget the object name passed in, the same text as its member name.
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(q(name));
    return w;
  };

  编辑框影片名称 = new QLineEdit(this);
  编辑框影片演员 = new QLineEdit(this);
  编辑框上映日期 = new QLineEdit(this);
  编辑框简介 = new QPlainTextEdit(this);
  组合框影片类型 = new QComboBox(this);
  组合框影片地区 = new QComboBox(this);
  组合框影片地区->addItems(regionItems());
  组合框推荐选项 = new QComboBox(this);
  组合框推荐选项->addItems(recommendItems());
  // Set after the items are added, so neither combo shows a choice until a loaded title selects
  // one.
  组合框影片地区->setCurrentIndex(-1);
  组合框推荐选项->setCurrentIndex(-1);
  named(编辑框影片名称, "编辑框影片名称");
  named(编辑框影片演员, "编辑框影片演员");
  named(编辑框上映日期, "编辑框上映日期");
  named(编辑框简介, "编辑框简介");
  named(组合框影片类型, "组合框影片类型");
  named(组合框影片地区, "组合框影片地区");
  named(组合框推荐选项, "组合框推荐选项");

  auto* serialBox = new QGroupBox(q("是否连载："), this);
  单选框1连载 = new QRadioButton(q("连载"), serialBox);
  单选框1不连载 = new QRadioButton(q("完结"), serialBox);
  named(单选框1连载, "单选框1连载");
  named(单选框1不连载, "单选框1不连载");
  auto* serialLayout = new QHBoxLayout(serialBox);
  serialLayout->addWidget(单选框1连载);
  serialLayout->addWidget(单选框1不连载);

  auto* showBox = new QGroupBox(q("显示方式："), this);
  单选框1按名称 = new QRadioButton(q("片名"), showBox);
  单选框1按集数 = new QRadioButton(q("集数"), showBox);
  named(单选框1按名称, "单选框1按名称");
  named(单选框1按集数, "单选框1按集数");
  auto* showLayout = new QHBoxLayout(showBox);
  showLayout->addWidget(单选框1按名称);
  showLayout->addWidget(单选框1按集数);

  图片框1 = new QLabel(this);
  named(图片框1, "图片框1");
  图片框1->setFixedSize(150, 200);
  图片框1->setFrameShape(QFrame::Box);
  按钮1 = new QPushButton(q("更换图片"), this);
  named(按钮1, "按钮1");
  组合框百度搜图片 = new QComboBox(this);
  named(组合框百度搜图片, "组合框百度搜图片");
  组合框百度搜图片->addItems({q("搜百度图片"), q("搜百度大图")});
  组合框百度搜图片->setCurrentIndex(0);

  超级列表框本地信息显示 = new QTreeWidget(this);
  named(超级列表框本地信息显示, "超级列表框本地信息显示");
  超级列表框本地信息显示->setRootIsDecorated(false);
  超级列表框本地信息显示->setSelectionMode(QAbstractItemView::ExtendedSelection);
  超级列表框本地信息显示->setContextMenuPolicy(Qt::CustomContextMenu);
  超级列表框本地信息显示->setHeaderLabels({q("ID"), q("集数"), q("文件名"), q("路径"), q("类型"), q("服务器ID号")});
  超级列表框本地信息显示->header()->setSectionsClickable(true);

  按钮1保存修改 = new QPushButton(q("确定"), this);
  按钮1取消 = new QPushButton(q("取消"), this);
  按钮读取信息 = new QPushButton(this);
  named(按钮1保存修改, "按钮1保存修改");
  named(按钮1取消, "按钮1取消");
  named(按钮读取信息, "按钮读取信息");
  // Kept hidden: its click reloads the title, which the constructor also does once.
  按钮读取信息->hide();

  菜单修正集数 = new QMenu(this);
  菜单修正集数->setObjectName(q("菜单修正集数"));
  // Adds one menu entry wired to a member slot; the separators come between entries.
  auto item = [this](const char* text, void (EditMovieWindow::*slot)()) {
    connect(菜单修正集数->addAction(q(text)), &QAction::triggered, this, slot);
  };
  item("修正选中集数", &EditMovieWindow::onEditEpisodeMenuSelected);
  菜单修正集数->addSeparator();
  item("修正全部集数", &EditMovieWindow::onRenumberAllEpisodesMenuSelected);
  菜单修正集数->addSeparator();
  item("删除选中记录", &EditMovieWindow::onDeleteEpisodeRecordMenuSelected);
  菜单修正集数->addSeparator();
  item("物理删除选中", &EditMovieWindow::onDeleteEpisodeAndFileMenuSelected);
  菜单修正集数->addSeparator();
  item("进入视频目录", &EditMovieWindow::onOpenVideoFolderMenuSelected);

  auto* form = new QFormLayout;
  form->addRow(q("影片名称："), 编辑框影片名称);
  form->addRow(q("影片演员："), 编辑框影片演员);
  form->addRow(q("上映日期："), 编辑框上映日期);
  form->addRow(q("影片类型："), 组合框影片类型);
  form->addRow(q("影片地区："), 组合框影片地区);
  form->addRow(q("推荐选项："), 组合框推荐选项);
  form->addRow(serialBox);
  form->addRow(showBox);
  form->addRow(q("影片简介："), 编辑框简介);
  auto* poster = new QVBoxLayout;
  poster->addWidget(图片框1);
  poster->addWidget(按钮1);
  poster->addWidget(组合框百度搜图片);
  poster->addStretch();
  auto* top = new QHBoxLayout;
  top->addLayout(form, 1);
  top->addLayout(poster);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(按钮1保存修改);
  buttons->addWidget(按钮1取消);
  buttons->addWidget(按钮读取信息);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(超级列表框本地信息显示, 1);
  all->addLayout(buttons);
  resize(760, 620);

  // The keyboard: Tab follows the layout (the synopsis box passes Tab on instead of typing
  // it), Escape closes without saving, Enter in a one-line box saves as 确定 does.
  编辑框简介->setTabChangesFocus(true);
  QWidget* tabOrder[] = {编辑框影片名称, 编辑框影片演员, 编辑框上映日期, 组合框影片类型, 组合框影片地区, 组合框推荐选项,
                         单选框1连载,   单选框1不连载,   单选框1按名称,   单选框1按集数,   编辑框简介,     按钮1,
                         组合框百度搜图片, 超级列表框本地信息显示, 按钮1保存修改, 按钮1取消};
  // Chains each widget to the next in the array, so Tab runs from the title box to 取消 in this
  // order.
  for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) setTabOrder(tabOrder[i], tabOrder[i + 1]);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // The shortcut fires while focus is anywhere inside this window, not only on the window itself.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &EditMovieWindow::onEditMovieCancelClicked);
  for (QLineEdit* box : {编辑框影片名称, 编辑框影片演员, 编辑框上映日期})
    connect(box, &QLineEdit::returnPressed, this, &EditMovieWindow::onSaveMovieEditsClicked);

  connect(按钮读取信息, &QPushButton::clicked, this, &EditMovieWindow::onReadMovieInfoClicked);
  connect(按钮1保存修改, &QPushButton::clicked, this, &EditMovieWindow::onSaveMovieEditsClicked);
  connect(按钮1取消, &QPushButton::clicked, this, &EditMovieWindow::onEditMovieCancelClicked);
  connect(按钮1, &QPushButton::clicked, this, &EditMovieWindow::onChangePosterClicked);
  connect(组合框百度搜图片, &QComboBox::activated, this, &EditMovieWindow::onImageSearchSelected);
  connect(超级列表框本地信息显示, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // The request gives a point relative to the list's viewport; the menu needs screen
    // coordinates.
    onEpisodeListRightClicked(超级列表框本地信息显示->viewport()->mapToGlobal(p));
  });
  connect(超级列表框本地信息显示->header(), &QHeaderView::sectionClicked, this,
          &EditMovieWindow::onEpisodeListColumnClicked);
  connect(超级列表框本地信息显示, &QTreeWidget::itemDoubleClicked, this, &EditMovieWindow::onEpisodeRowDoubleClicked);

  // Runs last, after every widget exists and is connected, so loading can fill and disable them.
  onEditMovieWindowCreated();
}

void EditMovieWindow::onEditMovieWindowCreated() { onReadMovieInfoClicked(); }

void EditMovieWindow::showPicture(const QString& file) {
  // Remembers the file even when it cannot be shown.
  shownPicture_ = file;
  QPixmap picture(file);
  // An empty or unreadable file clears the frame; a readable one is scaled into the 150 by 200
  // frame, keeping its proportions.
  if (picture.isNull())
    图片框1->clear();
  else
    图片框1->setPixmap(picture.scaled(图片框1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void EditMovieWindow::onReadMovieInfoClicked() {
  // The title is captured when it is loaded, so later saves and deletions work on it even if
  // editedMovieTitle is changed for another window.
  loadedTitle_ = editedMovieTitle;
  编辑框影片名称->setText(editedMovieTitle);
  auto db = openLibrary();
  if (!db) {
    // Nothing loaded: 确定 would store the empty boxes over the title's details.
    按钮1保存修改->setEnabled(false);
    tellLibraryUnopenable(this);
    return;
  }
  const auto movie = loadMovieForEditing(*db, editedMovieTitle);
  // Read before the connection is closed.
  const bool damaged = db->damaged();
  closeDatabase(db);
  // A failed read on an undamaged library returns quietly, leaving the title box filled and 确定
  // enabled.
  if (!movie) {
    if (damaged) {
      // What was read is not the title: nothing of it is shown, and nothing can be saved.
      按钮1保存修改->setEnabled(false);
      platform::messageBoxes().warning(q(kLibraryDamagedTitle), q(kLibraryDamagedText), this);
    }
    return;
  }

  组合框影片类型->clear();
  组合框影片类型->addItems(movie->typeNames);
  组合框影片类型->setCurrentIndex(-1);
  if (const auto& d = movie->details) {
    编辑框影片演员->setText(d->actors);
    编辑框简介->setPlainText(d->synopsis);
    auto select = [](QComboBox* box, std::int64_t code) {
      // A code in range selects code - 1: type 3 of 5 selects index 2. A code of 0 or above the
      // count selects nothing.
      box->setCurrentIndex(code >= 1 && code <= box->count() ? static_cast<int>(code - 1) : -1);
    };
    select(组合框影片类型, d->type);
    select(组合框影片地区, d->region);
    select(组合框推荐选项, d->recommend);
    编辑框上映日期->setText(d->released);
    (d->serial ? 单选框1连载 : 单选框1不连载)->setChecked(true);
    (d->byTitle ? 单选框1按名称 : 单选框1按集数)->setChecked(true);
    // movJpg is a file name of the poster folder; anything else shows nothing.
    if (platform::isSafeExistingName(u8(d->poster)))
      showPicture(q(platform::pathText(platform::runPath("网站目录", "movjpg", u8(d->poster)))));
    else
      showPicture({});
  }
  超级列表框本地信息显示->clear();
  // Rebuilt with the list, so every shown row has the number the library held when it was read.
  storedNumbers_.clear();
  for (const auto& e : movie->episodes) {
    超级列表框本地信息显示->addTopLevelItem(new QTreeWidgetItem(
        QStringList{QString::number(e.id), e.number, e.fileName, e.path, e.type, e.server}));
    storedNumbers_[e.id] = e.movNo;
  }
}

void EditMovieWindow::onSaveMovieEditsClicked() {
  auto db = openLibrary();
  if (!db) {
    platform::messageBoxes().warning(q(kSaveFailedTitle), q(libraryFileDamaged() ? kSaveDamagedText : kSaveNotReachedText),
                                     this);
    return;
  }
  MovieEdits edits;
  edits.loadedTitle = loadedTitle_;
  edits.title = 编辑框影片名称->text();
  edits.actors = 编辑框影片演员->text();
  edits.released = 编辑框上映日期->text();
  edits.synopsis = 编辑框简介->toPlainText();
  edits.typeIndex = 组合框影片类型->currentIndex();
  edits.regionIndex = 组合框影片地区->currentIndex();
  edits.recommendIndex = 组合框推荐选项->currentIndex();
  edits.serial = 单选框1连载->isChecked();
  edits.byTitle = 单选框1按名称->isChecked();
  std::vector<EpisodeNumber> episodes;
  for (int r = 0; r < 超级列表框本地信息显示->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = 超级列表框本地信息显示->topLevelItem(r);
    // The ID column's text; a non-number reads as 0.
    const std::int64_t id = row->text(kEpisodeId).toLongLong();
    const auto stored = storedNumbers_.find(id);
    // A row without a stored number is written whatever it shows.
    episodes.push_back({id, stored == storedNumbers_.end() ? -1 : stored->second, row->text(kEpisodePath),
                        row->text(kEpisodeNumber)});
  }
  const SaveResult result = saveMovieEdits(*db, edits, episodes);
  const bool damaged = db->damaged();
  closeDatabase(db);
  if (result.outcome != SaveOutcome::Saved) {
    // The edits stay in the window for another try.
    const bool refusedByDamage = result.outcome == SaveOutcome::Refused && damaged;
    platform::messageBoxes().warning(q(kSaveFailedTitle), refusedByDamage ? q(kSaveDamagedText) : saveFailureText(result),
                                     this);
    return;
  }
  platform::messageBoxes().information(q(platform::kDoneTitle), q("修改完成"), this);
  // Closing after success; a window opened by onLocalMovieDoubleClicked is then deleted.
  close();
}

void EditMovieWindow::onEditMovieCancelClicked() { close(); }

bool EditMovieWindow::onEpisodeListRightClicked(const QPoint& globalPos) {
  // With nothing selected no menu appears, and false tells the caller so.
  if (firstSelectedRow(超级列表框本地信息显示) < 0) return false;
  菜单修正集数->popup(globalPos);
  return true;
}

void EditMovieWindow::onEpisodeListColumnClicked(int column) {
  sortListViewByColumn(*超级列表框本地信息显示, column, SortKeyText, false, true);
}

void EditMovieWindow::onEditEpisodeMenuSelected() {
  if (firstSelectedRow(超级列表框本地信息显示) < 0) return;
  // The dialog changes only the list's text; the library is written at 确定.
  EpisodeNumberWindow window(超级列表框本地信息显示, this);
  platform::messageBoxes().runModal(window);
}

void EditMovieWindow::onEpisodeRowDoubleClicked() { onEditEpisodeMenuSelected(); }

void EditMovieWindow::onRenumberAllEpisodesMenuSelected() {
  // Numbers follow the current display order, so sorting by a column first changes the result;
  // only the text changes until 确定.
  for (int r = 0; r < 超级列表框本地信息显示->topLevelItemCount(); ++r)
    超级列表框本地信息显示->topLevelItem(r)->setText(kEpisodeNumber, renumberedEpisodeText(r + 1));
}

void EditMovieWindow::onDeleteEpisodeRecordMenuSelected() { deleteSelectedEpisode(false); }
void EditMovieWindow::onDeleteEpisodeAndFileMenuSelected() { deleteSelectedEpisode(true); }

void EditMovieWindow::deleteSelectedEpisode(bool withFile) {
  QTreeWidget* list = 超级列表框本地信息显示;
  // Only the first selected row is deleted, even when several are selected.
  const int row = firstSelectedRow(list);
  if (row < 0) return;
  auto db = openLibrary();
  if (!db) {
    platform::messageBoxes().warning(q(kDeleteFailedTitle),
                                     q(libraryFileDamaged() ? kDeleteDamagedText : kDeleteNotReachedText), this);
    return;
  }
  QTreeWidgetItem* item = list->topLevelItem(row);
  const std::int64_t id = item->text(kEpisodeId).toLongLong();
  // The record and the renumbering together, or neither; the file only once they are kept.
  // Only episode 1 is replaced, by the lowest episode left in the library's order.
  std::optional<std::int64_t> newFirst;
  bool ok = false;
  {
    platform::db::Transaction transaction(*db);
    ok = transaction.open();
    bool wasFirst = false;
    if (ok) {
      auto rs = db->query("SELECT movNo FROM movlist WHERE MovId = ?", Params{id});
      ok = rs != nullptr;
      // A row that is already gone counts as not episode 1; deleting it changes nothing and the
      // step still succeeds.
      wasFirst = ok && !rs->eof() && rs->integer(0) == 1;
      if (rs) rs->close();
    }
    ok = ok && db->exec("DELETE FROM movlist WHERE MovId = ?", Params{id}) >= 0;
    if (ok && wasFirst) {
      const auto left = titleRowIds(*db, loadedTitle_);
      ok = left.has_value();
      // The lowest row left in movNo, MovId order becomes episode 1: deleting episode 1 of 1, 2, 3
      // turns the 2 into 1, leaving 1, 3.
      if (ok && !left->empty()) newFirst = left->front();
    }
    if (ok && newFirst) ok = db->exec("UPDATE movlist SET movNo = 1 WHERE MovId = ?", Params{*newFirst}) >= 0;
    // The transaction ends with this block, before damage is read and the connection is closed.
    ok = ok && transaction.commit();
  }
  const bool damaged = db->damaged();
  closeDatabase(db);
  if (!ok) {
    platform::messageBoxes().warning(q(kDeleteFailedTitle), q(damaged ? kDeleteDamagedText : kDeleteFailedText), this);
    return;
  }
  std::optional<MovieFileRemoval> file;
  // The path is taken from the list row before that row is deleted on the next line.
  if (withFile) file = removeMovieFile(u8(item->text(kEpisodePath)));
  delete list->takeTopLevelItem(row);
  if (newFirst) {
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
      QTreeWidgetItem* other = list->topLevelItem(r);
      if (other->text(kEpisodeId).toLongLong() != *newFirst) continue;
      other->setText(kEpisodeNumber, QStringLiteral("001"));
    }
    // Keeps the stored number equal to what the library now holds, so a later save sees no change
    // for this row.
    storedNumbers_[*newFirst] = 1;
  }
  storedNumbers_.erase(id);
  // With no episode left, 确定 is disabled.
  if (list->topLevelItemCount() == 0) 按钮1保存修改->setEnabled(false);
  platform::messageBoxes().information(q(platform::kDoneTitle), episodeDeletionText(withFile, file), this);
}

void EditMovieWindow::onOpenVideoFolderMenuSelected() {
  const int row = firstSelectedRow(超级列表框本地信息显示);
  if (row < 0) return;
  const auto folder = videoFolderLocation(超级列表框本地信息显示->topLevelItem(row)->text(kEpisodePath));
  std::error_code ec;
  // A folder that cannot be derived or is not a directory opens nothing, with no message.
  if (!folder || !fs::is_directory(*folder, ec)) return;
  shellOpen(platform::pathText(*folder));
}

void EditMovieWindow::onChangePosterClicked() {
  QFileDialog dialog(this, QString(), QString(), q("图片文件（*.jpg） (*.jpg)"));
  dialog.setObjectName(q("通用对话框1"));
  dialog.setDefaultSuffix(QStringLiteral("jpg"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  platform::showFilesInChinese(dialog);
  // The title's folder where it is there, else the run directory: never the process's.
  std::optional<fs::path> start;
  // Starts in the folder of the first listed episode when that folder exists.
  if (超级列表框本地信息显示->topLevelItemCount() > 0)
    start = videoFolderLocation(超级列表框本地信息显示->topLevelItem(0)->text(kEpisodePath));
  std::error_code ec;
  if (!start || !fs::is_directory(*start, ec)) start = platform::runDirectory();
  dialog.setDirectory(q(platform::pathText(*start)));
  if (platform::messageBoxes().runModal(dialog) != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return;
  const fs::path source = platform::u8path(u8(chosen.first()));
  const QString title = 编辑框影片名称->text();
  // The copy is named after the title box's current text, which may differ from the loaded title;
  // on failure the picture and the library stay as they were.
  if (!copyPosterFile(source, title)) return;
  showPicture(chosen.first());
  auto db = openLibrary();
  bool stored = false;
  if (db) {
    // Episode-1 rows are found by that same box text, and each one's movJpg is set to the copied
    // file's name.
    const auto firstEpisodes = titleRowIds(*db, title, true);
    stored = firstEpisodes.has_value();
    for (std::size_t i = 0; stored && i < firstEpisodes->size(); ++i)
      stored = db->exec("UPDATE movlist SET movJpg = ? WHERE MovId = ?", Params{u8(title) + ".jpg", (*firstEpisodes)[i]}) >= 0;
  }
  closeDatabase(db);
  // Shown when the library was not reached or a read or write failed; the copied picture stays on
  // disk either way.
  if (!stored) platform::messageBoxes().warning(q(kPosterNotStoredTitle), q(kPosterNotStoredText), this);
}

void EditMovieWindow::onImageSearchSelected(int index) {
  // The activated item, not the combo's current text, picks between the two searches.
  const auto address =
      imageSearchAddress(编辑框影片名称->text(), 组合框影片类型->currentText(), 组合框百度搜图片->itemText(index));
  if (address) shellOpen(*address);
}

// ---------------------------------------------------------------------------
// EpisodeNumberWindow

EpisodeNumberWindow::EpisodeNumberWindow(QTreeWidget* episodes, QWidget* parent) : QDialog(parent), episodes_(episodes) {
  setObjectName(QStringLiteral("EpisodeNumberWindow"));
  setWindowTitle(q("编辑单集影片集数"));
  setModal(true);
  标签1id = new QLabel(this);
  标签1id->setObjectName(q("标签1id"));
  // Plain text, so the row's ID is shown as written and never read as markup.
  标签1id->setTextFormat(Qt::PlainText);
  编辑框1集数 = new QLineEdit(this);
  编辑框1集数->setObjectName(q("编辑框1集数"));
  编辑框2文件名 = new QLineEdit(this);
  编辑框2文件名->setObjectName(q("编辑框2文件名"));
  编辑框3路径 = new QLineEdit(this);
  编辑框3路径->setObjectName(q("编辑框3路径"));
  按钮1确定修改单集 = new QPushButton(q("确定"), this);
  按钮1确定修改单集->setObjectName(q("按钮1确定修改单集"));
  按钮2取消修改单集 = new QPushButton(q("取消"), this);
  按钮2取消修改单集->setObjectName(q("按钮2取消修改单集"));

  auto* form = new QFormLayout(this);
  form->addRow(标签1id);
  form->addRow(q("集数："), 编辑框1集数);
  form->addRow(q("文件名："), 编辑框2文件名);
  form->addRow(q("路径："), 编辑框3路径);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(按钮1确定修改单集);
  buttons->addWidget(按钮2取消修改单集);
  form->addRow(buttons);
  resize(460, 180);

  connect(按钮1确定修改单集, &QPushButton::clicked, this, &EpisodeNumberWindow::onEpisodeNumberOkClicked);
  connect(按钮2取消修改单集, &QPushButton::clicked, this, &EpisodeNumberWindow::onEpisodeNumberCancelClicked);
  onEpisodeNumberWindowCreated();
}

void EpisodeNumberWindow::onEpisodeNumberWindowCreated() {
  // Stored in the global so that 确定 edits the same row that was shown.
  episodeNumberRow = firstSelectedRow(episodes_);
  const QTreeWidgetItem* row = episodeNumberRow >= 0 ? episodes_->topLevelItem(episodeNumberRow) : nullptr;
  // With nothing selected the fields stay empty.
  if (!row) return;
  标签1id->setText(QStringLiteral("ID=") + row->text(kEpisodeId));
  编辑框1集数->setText(row->text(kEpisodeNumber));
  编辑框2文件名->setText(row->text(kEpisodeFileName));
  编辑框3路径->setText(row->text(kEpisodePath));
}

void EpisodeNumberWindow::onEpisodeNumberOkClicked() {
  if (QTreeWidgetItem* row = episodeNumberRow >= 0 ? episodes_->topLevelItem(episodeNumberRow) : nullptr)
    row->setText(kEpisodeNumber, 编辑框1集数->text());
  accept();
}

void EpisodeNumberWindow::onEpisodeNumberCancelClicked() { reject(); }

// ---------------------------------------------------------------------------

EditMovieWindow* onLocalMovieDoubleClicked(QTreeWidget* movieList, QWidget* parent) {
  const int row = firstSelectedRow(movieList);
  if (row < 0) return nullptr;
  // The title is taken from column 1 of the first selected row; a row with an empty title opens no
  // window.
  editedMovieTitle = movieList->topLevelItem(row)->text(1);
  if (editedMovieTitle.isEmpty()) return nullptr;
  auto* window = new EditMovieWindow(parent);
  // The window deletes itself when closed, so the returned pointer is valid only until then.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  return window;
}

}  // namespace console

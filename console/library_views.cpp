/*
 * Fills the console's local-library pages. A fixed table of tree entries picks either a movlist
 * query or a registered community view, and each handler opens the library, clears its list, runs
 * one query, builds every row before adding any, writes a count to the status bar and closes the
 * library. A failed open goes through showNotReached and a read that breaks off through
 * showLibraryReadBroken; both empty the list. The library list keeps its count text as a property
 * so writeMovieCount can rewrite the status later. The user list keeps the tree index of the view
 * that filled it, which communityListView reads back.
 */
#include "console/library_views.h"

#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "config/list_view.h"
#include "platform/core/text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/sorting.h"

namespace console {

namespace {

using platform::db::Connection;
using platform::db::RecordSet;

using platform::q;

// An entry's position is its tree index: localTreeItem returns kTree[index], and community views
// are registered under the same index. So 18–24 are the user groups and 26 is 在线用户, the indices
// communityUnit counts in people. An entry whose label equals kDefaultTypeLabel is listed by
// movType > 14, and its typeId is not used.
constexpr LocalTreeItem kTree[] = {
    {"影片分类", LocalTreeKind::Heading, 0, ""},
    {"全部影片", LocalTreeKind::LibraryAll, 0, ""},
    {"动作片", LocalTreeKind::LibraryType, 1, "动作片"},
    {"喜剧片", LocalTreeKind::LibraryType, 2, "喜剧片"},
    {"爱情片", LocalTreeKind::LibraryType, 7, "爱情片"},
    {"动画片", LocalTreeKind::LibraryType, 6, "动画片"},
    {"恐怖片", LocalTreeKind::LibraryType, 3, "恐怖片"},
    {"科幻片", LocalTreeKind::LibraryType, 4, "科幻片"},
    {"战争片", LocalTreeKind::LibraryType, 5, "战争片"},
    {"纪录片", LocalTreeKind::LibraryType, 13, "纪录片"},
    {"剧情片", LocalTreeKind::LibraryType, 9, "剧情片"},
    {"综艺片", LocalTreeKind::LibraryType, 8, "综艺片"},
    {"连续剧", LocalTreeKind::LibraryType, 10, "连续剧"},
    {"MTV", LocalTreeKind::LibraryType, 12, "MTV"},
    {"720P高清", LocalTreeKind::LibraryType, 14, "720P高清"},
    {"午夜剧场", LocalTreeKind::LibraryType, 11, "午夜剧场"},
    {"其他", LocalTreeKind::LibraryType, 0, "缺省分类"},
    {"用户管理", LocalTreeKind::Heading, 0, ""},
    {"等待审核(等级0)", LocalTreeKind::Community, 0, ""},
    {"普通用户(等级1)", LocalTreeKind::Community, 0, ""},
    {"会员用户(等级2)", LocalTreeKind::Community, 0, ""},
    {"黄金用户(等级3)", LocalTreeKind::Community, 0, ""},
    {"管理用户(等级4)", LocalTreeKind::Community, 0, ""},
    {"网吧用户(等级X)", LocalTreeKind::Community, 0, ""},
    {"所有用户(等级X)", LocalTreeKind::Community, 0, ""},
    {"交互信息", LocalTreeKind::Heading, 0, ""},
    {"在线用户", LocalTreeKind::Community, 0, ""},
    {"评论管理", LocalTreeKind::Community, 0, ""},
    {"搜索失败", LocalTreeKind::Community, 0, ""},
    {"用户留言", LocalTreeKind::Community, 0, ""},
    {"点播记录", LocalTreeKind::Community, 0, ""},
    {"禁删影片", LocalTreeKind::Community, 0, ""},
};

// A function-local static, so the map exists on first use whatever order registrations come in.
// Its keys are tree indices.
std::map<int, CommunityView>& communityViews() {
  static std::map<int, CommunityView> views;
  return views;
}

void showPage(QTabWidget* pages, int page) {
  if (pages && pages->currentIndex() != page) pages->setCurrentIndex(page);
}

void writeStatus(QStatusBar* status, const QString& text) {
  if (status) status->showMessage(text);
}

// The status text of the library list's last fill, its count as %1.
constexpr const char* kCountTextProperty = "vodMovieCountText";

// What a fill shows when the library did not open: no rows, and why.
void showNotReached(QTreeWidget* list, QStatusBar* status) {
  // Dropping the count text makes a later writeMovieCount write nothing for the empty list.
  if (list) list->setProperty(kCountTextProperty, QVariant());
  if (list) list->clear();
  // Only a damaged file gets a warning box; an open that failed for another reason only sets the
  // status.
  if (libraryFileDamaged()) {
    writeStatus(status, q(kLibraryUnopenableStatus));
    platform::messageBoxes().warning(q(kLibraryDamagedTitle), q(kLibraryUnopenableText), list ? list->window() : nullptr);
    return;
  }
  writeStatus(status, q(kLibraryNotReachedStatus));
}

constexpr const char* kFilledViewProperty = "vodCommunityView";

// -1 marks a list that no view filled.
void setCommunityListView(QTreeWidget* list, int item) { list->setProperty(kFilledViewProperty, item); }

// movtype -> typename, read once per fill; unset when the read broke off.
std::optional<std::map<std::int64_t, QString>> readTypeNames(Connection& db) {
  std::map<std::int64_t, QString> names;
  auto rs = db.query("SELECT movtype, typename FROM movtype");
  if (!rs) {
    if (db.damaged()) return std::nullopt;
    return names;
  }
  for (; !rs->eof(); rs->next()) names.emplace(rs->integer(0), q(rs->text(1)));
  if (rs->failed()) return std::nullopt;
  return names;
}

// A row of the library list that keeps its cell texts in one list: an item of the tree
// keeps each cell as a variant of its own, which for 200,000 rows of ten cells costs
// more than reading them from the library. Other roles, and the model's notices of a
// changed text, are the item's own.
class MovieRow : public QTreeWidgetItem {
 public:
  explicit MovieRow(QStringList cells) : cells_(std::move(cells)) {}
  QVariant data(int column, int role) const override {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < cells_.size())
      return cells_[column];
    return QTreeWidgetItem::data(column, role);
  }
  void setData(int column, int role, const QVariant& value) override {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < cells_.size())
      cells_[column] = value.toString();
    QTreeWidgetItem::setData(column, role, value);
  }

 private:
  QStringList cells_;
};

// Appends one row per record; cells 8 and 9 only when the records carry them. Unset,
// and no row added, when a read broke off.
std::optional<int> appendMovieRows(Connection& db, RecordSet& rs, QTreeWidget* list, bool withQualityAndRecommend) {
  const auto typeNames = readTypeNames(db);
  if (!typeNames) return std::nullopt;
  const auto& types = *typeNames;
  const int id = rs.fieldIndex("MovId"), name = rs.fieldIndex("movName"), type = rs.fieldIndex("movType"),
            where = rs.fieldIndex("movWhere"), path = rs.fieldIndex("filePath"), server = rs.fieldIndex("movServer"),
            time = rs.fieldIndex("updateTime"), click = rs.fieldIndex("click"), qxd = rs.fieldIndex("movqxd"),
            tj = rs.fieldIndex("movTJ");
  QList<QTreeWidgetItem*> rows;
  for (; !rs.eof(); rs.next()) {
    const auto t = types.find(rs.integer(type));
    QStringList cells;
    cells.reserve(10);
    // A movType that movtype does not name gets an empty type cell.
    cells << movieIdCell(rs.text(id)) << q(rs.text(name)) << (t == types.end() ? QString() : t->second)
          << regionCell(rs.integer(where)) << q(rs.text(path)) << q(rs.text(click)) << q(rs.text(server))
          << q(rs.text(time));
    if (withQualityAndRecommend)
      cells << qualityCell(rs.text(qxd)) << recommendCell(rs.integer(tj));
    else
      cells << QString() << QString();
    rows.append(new MovieRow(std::move(cells)));
  }
  if (rs.failed()) {
    qDeleteAll(rows);
    return std::nullopt;
  }
  if (list) {
    list->addTopLevelItems(rows);
  } else {
    qDeleteAll(rows);
  }
  return static_cast<int>(rows.size());
}

// The rows of a library view and its count; a query that could not run counts 0, a read
// that broke off lists and counts nothing and says why.
bool fillMovies(Connection& db, RecordSet* rs, QTreeWidget* list, QStatusBar* status, bool withQualityAndRecommend,
                const std::function<QString(const QString& count)>& countText) {
  if (list) list->setProperty(kCountTextProperty, countText(QStringLiteral("%1")));
  if (!rs && !db.damaged()) {
    writeStatus(status, countText(QStringLiteral("0")));
    return false;
  }
  const std::optional<int> n = rs ? appendMovieRows(db, *rs, list, withQualityAndRecommend) : std::nullopt;
  if (!n) {
    showLibraryReadBroken(db, list, status);
    return false;
  }
  writeStatus(status, countText(QString::number(*n)));
  return true;
}

// Only rows numbered 1 are found, one per title: a title whose lowest row is not 1 does not show,
// which is the case the hidden-title check repairs. The actor search matches movZY, the title
// search movName.
bool searchLocal(Connection& db, QTreeWidget* list, QStatusBar* status, std::string_view text, bool byActor) {
  const platform::db::Params params{makeLikePattern(text)};
  auto rs = byActor ? db.query("SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click "
                               "FROM movlist WHERE movNo = 1 AND movZY LIKE ? ORDER BY updateTime DESC, MovId DESC",
                               params)
                    : db.query("SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click "
                               "FROM movlist WHERE movNo = 1 AND movName LIKE ? ORDER BY updateTime DESC, MovId DESC",
                               params);
  return fillMovies(db, rs.get(), list, status, false, [byActor](const QString& count) {
    return byActor ? q("本服务器共有") + count + q("部影片") : q("本服共有") + count + q("部");
  });
}

}  // namespace

// Any index outside the table, -1 included, gives nullptr.
const LocalTreeItem* localTreeItem(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kTree))) return nullptr;
  return &kTree[index];
}

// Shorter ids are left-padded with zeros, so "42" becomes "000042"; "1234567" stays as it is.
QString movieIdCell(std::string_view idText) {
  QString id = q(idText);
  return id.size() >= 6 ? id : id.rightJustified(6, QLatin1Char('0'));
}

// The fixed cell texts are made once: a list fills them into every row.
QString regionCell(std::int64_t movWhere) {
  static const QString names[] = {q("其他"), q("大陆"), q("港台"), q("日韩"), q("欧美")};
  // 1–4 pick a name; 0, 5 or a negative value all show names[0].
  return movWhere >= 1 && movWhere <= 4 ? names[movWhere] : names[0];
}

QString qualityCell(std::string_view movqxd) {
  static const std::pair<std::string_view, QString> names[] = {{"mh", q("250P模糊")},
                                                                {"bq", q("400P标清")},
                                                                {"gq", q("480P高清")},
                                                                {"cq", q("720P超清")},
                                                                {"lg", q("1080P蓝光")}};
  // An unknown or empty code gives an empty cell.
  for (const auto& [code, name] : names)
    if (movqxd == code) return name;
  return {};
}

QString recommendCell(std::int64_t movtj) {
  static const QString names[] = {QString(), q("首页推荐"), q("栏目推荐"), q("大图推荐"), q("今日推荐")};
  // 0 and any value outside 1–4 give an empty cell.
  return movtj >= 1 && movtj <= 4 ? names[movtj] : QString();
}

std::string makeLikePattern(std::string_view text) {
  // Blanks as platform::isBlank counts them: the space and the ideographic space.
  return "%" + platform::replaceAll(platform::replaceAll(text, " ", "%"), "\u3000", "%") + "%";
}

// Lists every title by its row numbered 1, newest updateTime first, with MovId breaking ties.
bool listAllLocalMovies(Connection& db, QTreeWidget* list, QStatusBar* status) {
  keepPagesInMemory(db);
  auto rs = db.query(
      "SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click, movqxd, movTJ "
      "FROM movlist WHERE movNo = 1 ORDER BY updateTime DESC, MovId DESC");
  return fillMovies(db, rs.get(), list, status, true,
                    [](const QString& count) { return q("本服务器共有") + count + q("部影片"); });
}

bool listLocalMoviesByType(Connection& db, QTreeWidget* list, QStatusBar* status, std::string_view typeId,
                           std::string_view label) {
  keepPagesInMemory(db);
  std::unique_ptr<RecordSet> rs;
  // The default label lists the types above 14; any other label lists its own movType, taken from
  // typeId as a number.
  if (label == kDefaultTypeLabel)
    rs = db.query(
        "SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click, movqxd, movTJ "
        "FROM movlist WHERE movNo = 1 AND movType > 14 ORDER BY updateTime DESC, MovId DESC");
  else
    rs = db.query(
        "SELECT MovId, movName, movType, movWhere, filePath, movServer, updateTime, click, movqxd, movTJ "
        "FROM movlist WHERE movNo = 1 AND movType = ? ORDER BY updateTime DESC, MovId DESC",
        {platform::toInt(typeId)});
  return fillMovies(db, rs.get(), list, status, true,
                    [label](const QString& count) { return q("[") + q(label) + q("] 共有") + count + q("部"); });
}

bool searchLocalByTitle(Connection& db, QTreeWidget* list, QStatusBar* status, std::string_view text) {
  return searchLocal(db, list, status, text, false);
}

bool searchLocalByActor(Connection& db, QTreeWidget* list, QStatusBar* status, std::string_view text) {
  return searchLocal(db, list, status, text, true);
}

// Headings do nothing. A community entry switches to the user page and its view; any other entry
// switches to the movie page and opens the library for this one fill.
void onLocalTreeItemChanged(const LocalViewControls& c) {
  if (!c.tree) return;
  const int index = treeItemIndex(c.tree->currentItem());
  const LocalTreeItem* item = localTreeItem(index);
  if (!item || item->kind == LocalTreeKind::Heading) return;

  if (item->kind == LocalTreeKind::Community) {
    showPage(c.pages, kUserPage);
    listUserCommunityView(index, c.userList, c.status);
    return;
  }

  showPage(c.pages, kLocalMoviePage);
  auto db = openLibraryDatabase();
  // The rows of the category shown before must not stay under this one.
  if (!db) return showNotReached(c.movieList, c.status);
  if (c.movieList) c.movieList->clear();
  if (item->kind == LocalTreeKind::LibraryAll)
    listAllLocalMovies(*db, c.movieList, c.status);
  else
    listLocalMoviesByType(*db, c.movieList, c.status, std::to_string(item->typeId), item->label);
  closeDatabase(db);
}

// When both buttons are checked the title search wins. Empty text returns before the list is
// cleared, so the rows shown stay.
void onLocalSearchClicked(const LocalViewControls& c) {
  const bool title = c.byTitle && c.byTitle->isChecked();
  const bool actor = !title && c.byActor && c.byActor->isChecked();
  if (!title && !actor) return;
  const std::string text = c.searchBox ? c.searchBox->text().toStdString() : std::string();
  if (text.empty()) return;
  auto db = openLibraryDatabase();
  if (!db) return showNotReached(c.movieList, c.status);
  if (c.movieList) c.movieList->clear();
  if (title)
    searchLocalByTitle(*db, c.movieList, c.status, text);
  else
    searchLocalByActor(*db, c.movieList, c.status, text);
  closeDatabase(db);
}

void onLocalSearchBoxKeyPressed(const LocalViewControls& c, int keyCode) {
  if (keyCode == 13) onLocalSearchClicked(c);
}

// Returns whether the menu was shown; with nothing selected it is not.
bool onLocalMovieListRightClicked(QTreeWidget* list, QMenu* menu, const QPoint& globalPos) {
  // The selection model answers at once; selectedItems() would build every selected row.
  if (!list || !menu || !list->selectionModel() || !list->selectionModel()->hasSelection()) return false;
  menu->popup(globalPos);
  return true;
}

void onLocalMovieListColumnClicked(QTreeWidget* list, int column) {
  if (!list || column < 0 || column >= list->columnCount()) return;
  // Columns follow appendMovieRows: 0 is the id and 5 the click count, both sorted as numbers; 7
  // is updateTime, sorted as a date and time; the rest sort as text.
  const int key = column == 0 || column == 5 ? SortKeyNumber : column == 7 ? SortKeyDateTime : SortKeyText;
  sortListViewByColumn(*list, column, key, false, false);
}

// Registering an index twice replaces its view.
void registerCommunityView(int item, CommunityView view) { communityViews()[item] = std::move(view); }

bool hasCommunityView(int item) { return communityViews().count(item) != 0; }

QString communityUnit(int item) { return (item >= 18 && item <= 24) || item == 26 ? q("人") : q("条"); }

// Returns false for an index with no view, a null list, a failed open or a read that broke off. On
// a failed open the columns go too, and the list is marked filled by no view.
bool listUserCommunityView(int item, QTreeWidget* list, QStatusBar* status) {
  const auto found = communityViews().find(item);
  if (found == communityViews().end() || !list) return false;
  const CommunityView& view = found->second;
  auto db = openLibraryDatabase();
  if (!db) {
    // No rows, no columns: a menu must find nothing of the view shown before.
    setCommunityListView(list, -1);
    showNotReached(list, status);
    list->setColumnCount(0);
    return false;
  }

  list->clear();
  setCommunityListView(list, item);
  QStringList titles;
  for (const auto& col : view.columns) titles << col.first;
  list->setColumnCount(static_cast<int>(titles.size()));
  list->setHeaderLabels(titles);
  for (int i = 0; i < static_cast<int>(view.columns.size()); ++i) list->setColumnWidth(i, view.columns[i].second);

  // The count goes up before the rows do; a record set's rows are read once to count them.
  auto rs = view.query ? view.query(*db) : nullptr;
  std::vector<QStringList> rows;
  if (rs) {
    for (; !rs->eof(); rs->next()) {
      // With no cells function, each field of the record set becomes one text cell.
      if (view.cells) {
        rows.push_back(view.cells(*rs));
      } else {
        QStringList cells;
        for (int f = 0; f < rs->fieldCount(); ++f) cells << q(rs->text(f));
        rows.push_back(cells);
      }
    }
  }
  if ((rs && rs->failed()) || (!rs && db->damaged())) {
    // Rows of a read that broke off belong to no view.
    setCommunityListView(list, -1);
    showLibraryReadBroken(*db, list, status);
    closeDatabase(db);
    return false;
  }
  writeStatus(status, view.statusLabel + QString::number(rows.size()) + communityUnit(item));
  QList<QTreeWidgetItem*> items;
  for (const auto& cells : rows) items.append(new QTreeWidgetItem(cells));
  list->addTopLevelItems(items);
  closeDatabase(db);
  return true;
}

// Fills "%1" with the present number of top-level rows, so a status stays right after rows are
// added or removed. Nothing is written after a failed fill, which drops the text.
void writeMovieCount(QTreeWidget* list, QStatusBar* status) {
  if (!list) return;
  const QString text = list->property(kCountTextProperty).toString();
  if (!text.isEmpty()) writeStatus(status, text.arg(list->topLevelItemCount()));
}

// Empties the list and its count text, logs the error to standard error, then warns: with the
// damaged-file text when the library is damaged, otherwise with the read-broken text and the
// database's own error.
void showLibraryReadBroken(const Connection& db, QTreeWidget* list, QStatusBar* status) {
  if (list) list->setProperty(kCountTextProperty, QVariant());
  if (list) list->clear();
  std::cerr << "vodmanager: 读取影片库中途出错: " << db.lastError() << std::endl;
  QWidget* parent = list ? list->window() : nullptr;
  if (db.damaged()) {
    writeStatus(status, q(kLibraryDamagedStatus));
    platform::messageBoxes().warning(q(kLibraryDamagedTitle), q(kLibraryDamagedText), parent);
  } else {
    writeStatus(status, q(kLibraryReadBrokenStatus));
    platform::messageBoxes().warning(q(kLibraryReadBrokenTitle),
                                     q(kLibraryReadBrokenStatus) + q("（") + q(db.lastError()) + q("）"), parent);
  }
}

// A list whose property was never set fails toInt's check and gives -1.
int communityListView(const QTreeWidget* list) {
  if (!list) return -1;
  bool ok = false;
  const int item = list->property(kFilledViewProperty).toInt(&ok);
  return ok ? item : -1;
}

// Returns true only when it showed the warning, so a caller can stop there.
bool tellLibraryUnopenable(QWidget* parent) {
  if (!libraryFileDamaged()) return false;
  platform::messageBoxes().warning(q(kLibraryDamagedTitle), q(kLibraryUnopenableText), parent);
  return true;
}

void tellNothingStored(const char* text, QWidget* parent) {
  platform::messageBoxes().information(q(kNotStoredTitle), q(text), parent);
}

}  // namespace console

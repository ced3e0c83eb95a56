/*
 * Orders list rows by one column's text, taken as collated text, as a number, as a date-time or as
 * a 真/假 flag. sortedRowOrder places each row in turn by binary insertion among the rows placed so
 * far, kept in a PositionList. It then reads out, for each new position, the former row index.
 * findSortedInsertPosition runs the same search for one key against an already sorted list.
 * sortListViewByColumn feeds a QTreeWidget column through sortedRowOrder; when the order changed,
 * it moves the top-level items themselves and then restores the selection, the current item and
 * the scroll offset.
 */
#include "config/sorting.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QString>
#include <QVariant>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace {

// Values closer than 1e-7 compare equal, so rounding noise in parsed numbers does not decide an
// order.
constexpr double kTolerance = 0.0000001;
// Only this exact text sorts as an off flag; every other value, empty included, counts as on.
const std::string kFalse = "假";

int compareNumbers(double x, double k) {
  const double diff = x - k;
  if (diff > kTolerance) return 1;
  if (diff < -kTolerance) return -1;
  return 0;
}

// The binary insertion search over keys 1..count. cmp(p) is the sign of (x - key p).
template <class Cmp>
int insertPosition(int count, Cmp cmp) {
  // Returns a 1-based position, where count + 1 means after the last key. The loop keeps x above
  // key d and below key c. With keys 10, 20, 30, 40 and x = 25: d=1 and c=4; m=2 gives d=2; m=3
  // gives c=3; the loop ends and 3 is returned, between 20 and 30.
  if (count == 0) return 1;
  if (cmp(count) >= 0) return count + 1;
  if (cmp(1) <= 0) return 1;
  int d = 1;
  int c = count;
  while (d < c - 1) {
    const int m = (d + c) / 2;
    const int r = cmp(m);
    // An equal key ends the search, and the new key goes just after that one.
    if (r == 0) {
      d = m;
      break;
    }
    if (r < 0) {
      c = m;
    } else {
      d = m;
    }
  }
  return d + 1;
}

// Lets a unique_ptr close the collator on every return path.
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

Collator openCollator(bool caseSensitive) {
  UErrorCode status = U_ZERO_ERROR;
  // Chinese ordering first, then the root locale. If both fail, nullptr makes compareWith and
  // sortKey fall back to UTF-8 byte order.
  UCollator* c = ucol_open("zh", &status);
  if (U_FAILURE(status) || !c) {
    if (c) ucol_close(c);
    status = U_ZERO_ERROR;
    c = ucol_open("", &status);
    if (U_FAILURE(status)) return nullptr;
  }
  // Tertiary strength tells upper from lower case; secondary ignores case but still tells accents
  // apart.
  ucol_setStrength(c, caseSensitive ? UCOL_TERTIARY : UCOL_SECONDARY);
  return Collator(c);
}

std::u16string toUtf16(std::string_view s) {
  // No UTF-8 sequence yields more UTF-16 units than it has bytes, so this size is always enough.
  // Malformed bytes become U+FFFD.
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                       s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  // On failure the text collates as empty.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

int compareWith(const UCollator* coll, std::string_view a, std::string_view b) {
  if (!coll) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// A collation key: two texts compare as their keys compare bytewise.
std::string sortKey(const UCollator* coll, std::string_view text) {
  if (!coll) return std::string(text);
  const std::u16string u = toUtf16(text);
  const auto* src = reinterpret_cast<const UChar*>(u.data());
  const auto srcLen = static_cast<int32_t>(u.size());
  // 64 bytes is a first guess. ucol_getSortKey returns the full length needed, including a
  // terminating zero, and a longer key is fetched again at that size.
  std::string key(64, '\0');
  int32_t need = ucol_getSortKey(coll, src, srcLen, reinterpret_cast<uint8_t*>(key.data()),
                                 static_cast<int32_t>(key.size()));
  if (need > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(need));
    need = ucol_getSortKey(coll, src, srcLen, reinterpret_cast<uint8_t*>(key.data()), need);
  }
  // Without the final zero, std::string::compare orders keys exactly as the collator orders their
  // texts.
  key.resize(need > 0 ? static_cast<std::size_t>(need - 1) : 0);  // drop the terminating 0
  return key;
}

// Reads 1 to maxDigits digits. It fails when no digit is there or when a further digit follows the
// last one read: "12345" with maxDigits 4 fails, so an overlong field is not split.
bool parseUInt(std::string_view s, std::size_t& pos, int maxDigits, int& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < std::size_t(maxDigits)) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  return pos > start && (pos >= s.size() || s[pos] < '0' || s[pos] > '9');
}

bool eat(std::string_view s, std::size_t& pos, std::string_view token) {
  if (s.substr(pos, token.size()) != token) return false;
  pos += token.size();
  return true;
}

// A proleptic Gregorian day count, with the year shifted to start in March so the leap day falls
// last. Only differences between two counts are used, so the origin does not matter.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. dateTimeValue checks the month before calling, and || stops the check
  // there.
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A sequence of row indexes that takes insertions at any position in about the square
// root of its length: runs of at most 2 * kRun values, with the position each run starts at.
class PositionList {
 public:
  std::uint32_t at(std::size_t position) const {
    // position must be below the size.
    const std::size_t r = runAt(position);
    return runs_[r][position - starts_[r]];
  }

  void insert(std::size_t position, std::uint32_t value) {
    if (runs_.empty()) {
      runs_.push_back({value});
      starts_.push_back(0);
      return;
    }
    const std::size_t r = runAt(position);
    std::vector<std::uint32_t>& run = runs_[r];
    run.insert(run.begin() + static_cast<std::ptrdiff_t>(position - starts_[r]), value);
    // Each later run now starts one place further on.
    for (std::size_t k = r + 1; k < starts_.size(); ++k) ++starts_[k];
    // A run longer than 1024 values is split: the first 512 stay, and the rest become a new run
    // starting 512 places after this one's start.
    if (run.size() > 2 * kRun) {
      std::vector<std::uint32_t> tail(run.begin() + kRun, run.end());
      run.resize(kRun);
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(tail));
      starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(r + 1), starts_[r] + kRun);
    }
  }

  std::vector<std::uint32_t> values() const {
    std::vector<std::uint32_t> all;
    for (const auto& run : runs_) all.insert(all.end(), run.begin(), run.end());
    return all;
  }

 private:
  static constexpr std::size_t kRun = 512;

  // The run holding the position; a position just past the end falls in the last run.
  std::size_t runAt(std::size_t position) const {
    // upper_bound finds the first run starting after the position, and the run before it holds the
    // position. A position equal to the size lands in the last run, so insert can append.
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) -
           1;
  }

  std::vector<std::vector<std::uint32_t>> runs_;
  std::vector<std::size_t> starts_;
};

}  // namespace

int normaliseSortKeyType(int keyType) {
  // Any value outside SortKeyNumber to SortKeyFlag sorts as text.
  return keyType >= SortKeyNumber && keyType <= SortKeyFlag ? keyType : SortKeyText;
}

double dateTimeValue(std::string_view text) {
  // Accepts "Y年M月D日", optionally followed by "H时", then "M分", then "S秒" in that order. It also
  // accepts Y-M-D or Y/M/D, optionally followed by blanks and H:M or H:M:S. The result counts days
  // from 1899-12-30, with the time of day as a fraction: two days later at 18:00 gives 2.75. Any
  // other form, a year below 100 or an impossible date or time gives 0, which sorts with
  // 1899-12-30 00:00.
  const std::string trimmed = platform::trimBlanks(text);
  const std::string_view s = trimmed;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!parseUInt(s, pos, 4, y)) return 0;
  // "年" is three bytes in UTF-8, hence the 3.
  const bool chinese = s.substr(pos, 3) == "年";
  if (chinese) {
    pos += 3;
    if (!parseUInt(s, pos, 2, mo) || !eat(s, pos, "月") || !parseUInt(s, pos, 2, d) ||
        !eat(s, pos, "日"))
      return 0;
    if (pos < s.size()) {
      if (!parseUInt(s, pos, 2, h) || !eat(s, pos, "时")) return 0;
      if (pos < s.size() && (!parseUInt(s, pos, 2, mi) || !eat(s, pos, "分"))) return 0;
      if (pos < s.size() && (!parseUInt(s, pos, 2, se) || !eat(s, pos, "秒"))) return 0;
    }
  } else {
    if (pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return 0;
    const char sep = s[pos++];
    // The second separator must match the first, so "Y-M/D" gives 0.
    if (!parseUInt(s, pos, 2, mo) || !eat(s, pos, std::string_view(&sep, 1)) ||
        !parseUInt(s, pos, 2, d))
      return 0;
    if (pos < s.size()) {
      // Blanks between date and time: ASCII spaces or U+3000.
      const std::size_t before = pos;
      while (eat(s, pos, " ") || eat(s, pos, "\xE3\x80\x80")) {
      }
      if (pos == before) return 0;
      if (!parseUInt(s, pos, 2, h) || !eat(s, pos, ":") || !parseUInt(s, pos, 2, mi)) return 0;
      if (pos < s.size() && (!eat(s, pos, ":") || !parseUInt(s, pos, 2, se))) return 0;
      if (pos < s.size()) return 0;
    }
  }
  // Catches text after 日 or 秒 in the Chinese form.
  if (pos < s.size()) return 0;
  // Hours, minutes and seconds need only upper bounds because parseUInt never yields a negative
  // value. February 29 passes only in leap years.
  if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 ||
      se > 59)
    return 0;
  const double days = static_cast<double>(daysFromCivil(y, mo, d) - daysFromCivil(1899, 12, 30));
  return days + (h * 3600 + mi * 60 + se) / 86400.0;
}

int compareListTexts(std::string_view a, std::string_view b, bool caseSensitive) {
  // A new collator is opened on each call.
  const Collator coll = openCollator(caseSensitive);
  return compareWith(coll.get(), a, b);
}

int findSortedInsertPosition(const std::vector<std::string>& sortedKeys, std::string_view key,
                             int keyType, bool caseSensitive) {
  // sortedKeys must already be ascending under the same key type. Each probe parses or collates
  // one stored key, so about log2(count) are examined.
  const int count = static_cast<int>(sortedKeys.size());
  switch (normaliseSortKeyType(keyType)) {
    case SortKeyNumber: {
      const double x = platform::toNumber(key);
      return insertPosition(count, [&](int p) {
        return compareNumbers(x, platform::toNumber(sortedKeys[p - 1]));
      });
    }
    case SortKeyDateTime: {
      const double x = dateTimeValue(key);
      return insertPosition(
          count, [&](int p) { return compareNumbers(x, dateTimeValue(sortedKeys[p - 1])); });
    }
    default: {
      const Collator coll = openCollator(caseSensitive);
      return insertPosition(
          count, [&](int p) { return compareWith(coll.get(), key, sortedKeys[p - 1]); });
    }
  }
}

std::vector<std::size_t> sortedRowOrder(const std::vector<std::string>& keys, int keyType,
                                        bool caseSensitive, bool ascending) {
  const int type = normaliseSortKeyType(keyType);
  const std::size_t n = keys.size();
  // The positions of the rows in key order; the key at a position is that row's key.
  PositionList index;
  auto place = [&](std::size_t row, int position) {
    index.insert(static_cast<std::size_t>(position - 1), static_cast<std::uint32_t>(row));
  };

  if (type == SortKeyFlag) {
    // A 假 row is appended after the rows placed so far, and any other row goes to the front. For
    // flags 真, 假, 真 the placements give [0], then [0,1], then [2,0,1], so on-rows come first in
    // reverse input order and 假 rows follow in input order.
    for (std::size_t i = 0; i < n; ++i) place(i, keys[i] == kFalse ? static_cast<int>(i) + 1 : 1);
  } else if (type == SortKeyText) {
    const Collator coll = openCollator(caseSensitive);
    std::vector<std::string> collated(n);
    // Each text's collation key is built once, so the insertion searches make only byte
    // comparisons.
    for (std::size_t i = 0; i < n; ++i) collated[i] = sortKey(coll.get(), keys[i]);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& x = collated[i];
      // index already holds the first i rows in key order, and index.at(p - 1) is the row at
      // 1-based position p.
      place(i, insertPosition(static_cast<int>(i), [&](int p) {
              const int r = x.compare(collated[index.at(p - 1)]);
              return r < 0 ? -1 : (r > 0 ? 1 : 0);
            }));
    }
  } else {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i)
      values[i] = type == SortKeyNumber ? platform::toNumber(keys[i]) : dateTimeValue(keys[i]);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = values[i];
      place(i, insertPosition(static_cast<int>(i),
                              [&](int p) { return compareNumbers(x, values[index.at(p - 1)]); }));
    }
  }

  const std::vector<std::uint32_t> sorted = index.values();
  std::vector<std::size_t> order(n);
  // Descending is the ascending result read backwards, so rows with equal keys come out reversed.
  // order[r] is the former index of the row that goes to position r.
  for (std::size_t r = 0; r < n; ++r) order[r] = ascending ? sorted[r] : sorted[n - 1 - r];
  return order;
}

std::vector<std::size_t> sortedRowOrder(const std::vector<std::vector<std::string>>& rows,
                                        int column, int keyType, bool caseSensitive,
                                        bool ascending) {
  std::vector<std::string> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A negative column or a short row sorts by empty text.
    if (column >= 0 && static_cast<std::size_t>(column) < rows[i].size()) keys[i] = rows[i][column];
  }
  return sortedRowOrder(keys, keyType, caseSensitive, ascending);
}

int sortListViewByColumn(QTreeWidget& list, int column, int keyType, bool caseSensitive,
                         bool ascending) {
  platform::Clock& clock = platform::currentClock();
  // The result is the elapsed milliseconds on the monotonic clock, on both the early and the full
  // path.
  const std::int64_t start = clock.monotonicMs();
  const int n = list.topLevelItemCount();
  std::vector<std::string> keys(static_cast<std::size_t>(n));
  // An out-of-range column gives every row an empty key.
  if (column >= 0 && column < list.columnCount())
    for (int r = 0; r < n; ++r) keys[r] = list.topLevelItem(r)->text(column).toStdString();
  const std::vector<std::size_t> order = sortedRowOrder(keys, keyType, caseSensitive, ascending);
  bool changed = false;
  for (std::size_t r = 0; r < order.size() && !changed; ++r) changed = order[r] != r;
  // Rows already in order are left untouched, along with their selection and scroll position.
  if (!changed) return static_cast<int>(clock.monotonicMs() - start);

  // The rows themselves move, so that what the user chose goes with its title: the
  // selection, the current row and every row's own state. The view forgets the first two
  // while the rows are out, so they are noted by row and put back at the new places.
  QItemSelectionModel* selection = list.selectionModel();
  std::vector<bool> selected(static_cast<std::size_t>(n), false);
  // Only top-level ranges count, marked by former row index.
  if (selection)
    for (const QItemSelectionRange& range : selection->selection())
      if (!range.parent().isValid())
        for (int r = range.top(); r <= range.bottom(); ++r) selected[static_cast<std::size_t>(r)] = true;
  QTreeWidgetItem* current = list.currentItem();
  // No current column (-1) becomes column 0.
  const int currentColumn = std::max(list.currentColumn(), 0);
  QScrollBar* vertical = list.verticalScrollBar();
  const int scrolled = vertical ? vertical->value() : 0;

  // Repainting is held off while the rows are out and back in.
  list.setUpdatesEnabled(false);
  if (selection) selection->clear();
  // takeChildren detaches every top-level item in one step, and addTopLevelItems hands them back
  // to the tree in the new order, each with its children.
  const QList<QTreeWidgetItem*> rows = list.invisibleRootItem()->takeChildren();
  QList<QTreeWidgetItem*> sorted;
  sorted.reserve(rows.size());
  for (std::size_t former : order) sorted.append(rows[static_cast<qsizetype>(former)]);
  list.addTopLevelItems(sorted);

  // Restored only when the item is in this list again. NoUpdate stops it from changing the
  // selection, which is rebuilt below.
  if (current && current->treeWidget() == &list)
    list.setCurrentItem(current, currentColumn, QItemSelectionModel::NoUpdate);
  if (selection) {
    // One range per run of selected rows in the new order, given to the model at once.
    QItemSelection chosen;
    QAbstractItemModel* model = list.model();
    const int lastColumn = std::max(list.columnCount() - 1, 0);
    // For example, selected former rows 0 and 2 with order 2, 0, 1 sit at new positions 0 and 1,
    // giving one range across all columns.
    for (int r = 0; r < n;) {
      if (!selected[order[static_cast<std::size_t>(r)]]) {
        ++r;
        continue;
      }
      int last = r;
      while (last + 1 < n && selected[order[static_cast<std::size_t>(last + 1)]]) ++last;
      chosen.append(QItemSelectionRange(model->index(r, 0), model->index(last, lastColumn)));
      r = last + 1;
    }
    if (!chosen.isEmpty()) selection->select(chosen, QItemSelectionModel::Select);
  }
  // The same scroll offset is restored, not the same rows in view.
  if (vertical) vertical->setValue(scrolled);
  list.setUpdatesEnabled(true);
  return static_cast<int>(clock.monotonicMs() - start);
}

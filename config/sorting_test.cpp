/*
 * Tests for sortedRowOrder, findSortedInsertPosition, dateTimeValue and sortListViewByColumn,
 * written with GoogleTest. Table cases fix exact orders and insert positions, including where
 * equal keys land. Randomized and long tests compare sortedRowOrder against referenceOrder, which
 * is a literal insertion loop over findSortedInsertPosition, so the two must agree on every tie.
 * The ListAdapter fixture fills a real QTreeWidget. It checks that sortListViewByColumn moves
 * whole rows, so texts, check state, data, icon, selection and the current row stay together.
 */
#include "config/sorting.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Order = std::vector<std::size_t>;

// One case of the sortedRowOrder table. name becomes the test's suffix and its printed form.
// expected is compared whole, so it holds one entry for each key.
struct SortCase {
  const char* name;
  std::vector<std::string> keys;
  int keyType;
  bool caseSensitive;
  bool ascending;
  Order expected;  // former row index at each new place
};

// Lets GoogleTest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortTable : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortTable, GivesTheInsertionOrder) {
  const SortCase& c = GetParam();
  EXPECT_EQ(sortedRowOrder(c.keys, c.keyType, c.caseSensitive, c.ascending), c.expected);
}

// Ties traced through the insertion, using LaterEqualFirstGoesInFront: the key 2 gives [0]; the
// first 1 goes in front, giving [1,0]; the second 1 equals the first sorted key and goes in front
// again, giving [2,1,0]. A descending case is the ascending order reversed, so
// DescendingPriorities is the ascending [2,0,1] read backwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortTable,
    ::testing::Values(
        SortCase{"EqualNumbersKeepOrder", {"1", "1", "1"}, 0, true, true, {0, 1, 2}},
        SortCase{"EqualNumbersDescendingReverse", {"1", "1", "1"}, 0, true, false, {2, 1, 0}},
        SortCase{"LaterEqualFirstGoesInFront", {"2", "1", "1"}, 0, true, true, {2, 1, 0}},
        SortCase{"WithinToleranceIsEqual", {"0.10000001", "0.1"}, 0, true, true, {0, 1}},
        SortCase{"BeyondToleranceIsLess", {"0.1000002", "0.1"}, 0, true, true, {1, 0}},
        SortCase{"NumbersNotTexts", {"10", "9", "100", "-1"}, 0, true, true, {3, 1, 0, 2}},
        SortCase{"NoNumberIsZero", {"abc", "-1", "0"}, 0, true, true, {1, 0, 2}},
        SortCase{"FlagsTrueFirstLaterInFront", {"真", "假", "", "真"}, 3, true, true, {3, 2, 0, 1}},
        SortCase{"FlagsDescending", {"真", "假", "", "真"}, 3, true, false, {1, 0, 2, 3}},
        SortCase{"UnknownKeyTypeIsText", {"b", "a", "c"}, 7, true, true, {1, 0, 2}},
        SortCase{"NegativeKeyTypeIsText", {"10", "9"}, -1, true, true, {0, 1}},
        SortCase{"DescendingPriorities", {"1", "2", "1"}, 0, true, false, {1, 0, 2}},
        SortCase{"CaseCounts", {"A", "a"}, 1, true, true, {1, 0}},
        SortCase{"CaseIgnored", {"A", "a"}, 1, false, true, {0, 1}},
        SortCase{"HanByPinyin", {"张", "李", "王"}, 1, true, true, {1, 2, 0}},
        SortCase{"PathsOfOneTreeGrouped",
                 {"D:\\Movie\\动作片\\B\\2.mp4", "D:\\Movie\\动作片\\A B\\1.mp4",
                  "D:\\Movie\\动作片\\B\\1.mp4", "D:\\Movie\\动作片\\A\\1.mp4"},
                 1, true, true, {1, 3, 2, 0}},
        SortCase{"DateTimesInBothForms",
                 {"2026-1-5 9:03:01", "2025-12-31 23:59:59", "2026-01-05 09:03:00", "垃圾"},
                 2, true, true, {3, 1, 2, 0}},
        SortCase{"SameMomentInTwoFormsIsEqual", {"2026-1-5 9:03:01", "2026-01-05 09:03:01"}, 2,
                 true, true, {0, 1}},
        SortCase{"Empty", {}, 0, true, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One findSortedInsertPosition case. expected is 1-based, so keys.size() + 1 means behind every
// key.
struct InsertCase {
  const char* name;
  std::vector<std::string> keys;
  std::string key;
  int keyType;
  int expected;
};

void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class InsertTable : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertTable, GivesThePosition) {
  const InsertCase& c = GetParam();
  EXPECT_EQ(findSortedInsertPosition(c.keys, c.key, c.keyType, true), c.expected);
}

// In EqualInMiddleGoesBehindTheOneMet the answer 4 puts the new 2 behind the second of the three
// equal keys, not at either end of their run. The reference and long-list tests rely on exactly
// this placement.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertTable,
    ::testing::Values(InsertCase{"NoKeys", {}, "5", 0, 1},
                      InsertCase{"EqualToLastGoesBehind", {"1", "2", "3"}, "3", 0, 4},
                      InsertCase{"EqualToFirstGoesInFront", {"1", "2", "3"}, "1", 0, 1},
                      InsertCase{"EqualInMiddleGoesBehindTheOneMet", {"1", "2", "2", "2", "3"},
                                 "2", 0, 4},
                      InsertCase{"BetweenTwo", {"1", "3"}, "2", 0, 2},
                      InsertCase{"BelowAll", {"1", "3"}, "0", 0, 1},
                      InsertCase{"TextInMiddle", {"a", "c", "e", "g"}, "f", 1, 4},
                      InsertCase{"DateTime", {"2020-1-1 0:00:01", "2026-1-5 9:03:01"},
                                 "2024-06-01 12:00:00", 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The routine literally as described: two arrays grown by findSortedInsertPosition.
Order referenceOrder(const std::vector<std::string>& keys, int keyType, bool caseSensitive,
                     bool ascending) {
  // sorted and index grow in step, so index[k] always names the former row whose key is sorted[k].
  std::vector<std::string> sorted;
  Order index;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // p is 1-based, hence the p - 1 in both inserts.
    const int p = findSortedInsertPosition(sorted, keys[i], keyType, caseSensitive);
    sorted.insert(sorted.begin() + (p - 1), keys[i]);
    index.insert(index.begin() + (p - 1), i);
  }
  // Descending is a full reversal, so equal keys come out in the reverse of their ascending order
  // too.
  if (!ascending) std::reverse(index.begin(), index.end());
  return index;
}

TEST(SortedRowOrder, MatchesTheReferenceRoutineOnManyTies) {
  // A fixed seed keeps every round reproducible, and the failure message names the round and key
  // type.
  std::mt19937 rng(12345);
  const std::vector<std::string> texts = {"a", "A", "b", "B", "张三", "李四", "", "a b", "ab"};
  for (int round = 0; round < 40; ++round) {
    // keyType cycles 0, 1, 2, so each kind gets a third of the 40 rounds.
    const int keyType = round % 3;
    std::vector<std::string> keys;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      switch (keyType) {
        case 0:
          // Seven integers, each with or without .5, give only fourteen distinct numbers for up to
          // 60 keys, so ties are frequent.
          keys.push_back(std::to_string(static_cast<int>(rng() % 7)) + (rng() % 2 ? ".5" : ""));
          break;
        case 1:
          // Case pairs, Han names, the empty text and texts differing only by a space make
          // collation ties whose outcome changes with caseSensitive.
          keys.push_back(texts[rng() % texts.size()]);
          break;
        default:
          // Three days times three minutes give nine distinct moments.
          keys.push_back("2026-1-" + std::to_string(1 + rng() % 3) + " 9:0" +
                         std::to_string(rng() % 3) + ":01");
      }
    }
    // Every key list is checked under all four combinations of case sensitivity and direction.
    for (bool caseSensitive : {true, false}) {
      for (bool ascending : {true, false}) {
        EXPECT_EQ(sortedRowOrder(keys, keyType, caseSensitive, ascending),
                  referenceOrder(keys, keyType, caseSensitive, ascending))
            << "round " << round << " type " << keyType;
      }
    }
  }
}

// Long enough for the positions to span many runs, with ties throughout.
TEST(SortedRowOrder, LongListsMatchTheReferenceRoutine) {
  std::mt19937 rng(99);
  for (int keyType : {0, 1}) {
    std::vector<std::string> keys;
    // 6000 keys drawn from 40 numbers or 26 letters, so each value repeats over a hundred times
    // across the list.
    for (int i = 0; i < 6000; ++i)
      keys.push_back(keyType == 0 ? std::to_string(rng() % 40) : std::string(1, static_cast<char>('a' + rng() % 26)));
    for (bool ascending : {true, false})
      EXPECT_EQ(sortedRowOrder(keys, keyType, false, ascending), referenceOrder(keys, keyType, false, ascending))
          << "type " << keyType;
  }
  std::vector<std::string> descending;
  // Each falling number is smaller than all before it, so each lands at position 1 and the order
  // comes out as 4999 down to 0.
  for (int i = 5000; i > 0; --i) descending.push_back(std::to_string(i));
  EXPECT_EQ(sortedRowOrder(descending, 0), referenceOrder(descending, 0, true, true));
}

TEST(SortedRowOrder, RowsAreKeyedByTheirColumn) {
  const std::vector<std::vector<std::string>> rows = {{"x", "3"}, {"y"}, {"z", "1"}};
  // The second row has no cell 1: its key is empty, which is the number 0.
  EXPECT_EQ(sortedRowOrder(rows, 1, 0), (Order{1, 2, 0}));
  // The texts x, y, z are already ascending, so descending gives 2, 1, 0.
  EXPECT_EQ(sortedRowOrder(rows, 0, 1, true, false), (Order{2, 1, 0}));
}

struct DateCase {
  const char* text;
  // The expected calendar fields of one text; year 0 means the text must be rejected.
  int year, month, day, hour, minute, second;  // year 0: not a date
};

TEST(DateTimeValue, ReadsTheSystemsDateTexts) {
  // base anchors the same-day cases: each one's offset from it, in seconds, must equal its time
  // fields.
  const double base = dateTimeValue("2026-01-05 00:00:00");
  ASSERT_GT(base, 0);
  // Rejected: 29 February of a non-leap year, month 13, hour 24, trailing garbage, a T between
  // date and time, the empty text and plain letters. Leading and trailing spaces are accepted.
  const std::vector<DateCase> cases = {
      {"2026-1-5 9:03:01", 2026, 1, 5, 9, 3, 1},
      {"2026-01-05 09:03:01", 2026, 1, 5, 9, 3, 1},
      {"2026/1/5 9:03:01", 2026, 1, 5, 9, 3, 1},
      {" 2026-1-5 9:03 ", 2026, 1, 5, 9, 3, 0},
      {"2026-1-5", 2026, 1, 5, 0, 0, 0},
      {"2026年1月5日9时3分1秒", 2026, 1, 5, 9, 3, 1},
      {"2026年1月5日9时", 2026, 1, 5, 9, 0, 0},
      {"2026年1月5日", 2026, 1, 5, 0, 0, 0},
      {"2026-1-6 0:00:00", 2026, 1, 6, 0, 0, 0},
      {"2024-2-29 0:00:00", 2024, 2, 29, 0, 0, 0},
      {"2026-2-29 0:00:00", 0, 0, 0, 0, 0, 0},
      {"2026-13-1", 0, 0, 0, 0, 0, 0},
      {"2026-1-5 24:00:00", 0, 0, 0, 0, 0, 0},
      {"2026-1-5 9:03:01x", 0, 0, 0, 0, 0, 0},
      {"2026-1-5T9:03:01", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
      {"abc", 0, 0, 0, 0, 0, 0},
  };
  for (const DateCase& c : cases) {
    const double v = dateTimeValue(c.text);
    if (c.year == 0) {
      // An exact comparison: a rejected text must give exactly 0.
      EXPECT_EQ(v, 0) << c.text;
      continue;
    }
    const double expectedSeconds = c.hour * 3600 + c.minute * 60 + c.second;
    if (c.year == 2026 && c.month == 1 && c.day == 5) {
      // The day number's fraction times 86400 gives seconds; for example, 9:03:01 must lie 32581 s
      // after base. The 1 ms slack absorbs floating-point rounding.
      EXPECT_NEAR((v - base) * 86400, expectedSeconds, 1e-3) << c.text;
    } else {
      // Other days only have to be read as a date at all.
      EXPECT_GT(v, 0) << c.text;
    }
  }
  EXPECT_NEAR(dateTimeValue("2026-1-6") - base, 1.0, 1e-9);
  // Day numbers count from 1899-12-30, so the day after it is 1.
  EXPECT_NEAR(dateTimeValue("1899-12-31"), 1.0, 1e-9);
}

class ListAdapter : public ::testing::Test {
 protected:
  // Widgets need one QApplication per process. argc and argv are static because QApplication keeps
  // referring to them. The instance is created once and serves every later test.
  static void SetUpTestSuite() {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "sorting_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }

  // Rows: name, priority, flag; row 0 and 2 ticked, row 1 with an icon.
  void fill(const std::vector<std::vector<QString>>& rows) {
    // Row i is ticked when i is even, carries i as UserRole data in column 1, and only row 1 gets
    // an icon. Together these let a test recognise each item's former row after a sort.
    list.setColumnCount(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto* item = new QTreeWidgetItem(&list);
      for (int c = 0; c < 3; ++c) item->setText(c, rows[i][c]);
      item->setCheckState(0, i % 2 == 0 ? Qt::Checked : Qt::Unchecked);
      item->setData(1, Qt::UserRole, static_cast<int>(i));
      if (i == 1) {
        QPixmap pixmap(4, 4);
        pixmap.fill(Qt::red);
        item->setIcon(0, QIcon(pixmap));
      }
    }
  }

  std::vector<QString> column(int c) const {
    std::vector<QString> out;
    // The texts of column c, top to bottom.
    for (int r = 0; r < list.topLevelItemCount(); ++r) out.push_back(list.topLevelItem(r)->text(c));
    return out;
  }

  QTreeWidget list;
};

TEST_F(ListAdapter, RowsMoveWithTheirStateSelectionAndCurrentRow) {
  // Ascending by priority, 甲 comes first, 乙 goes behind it, 丙 goes in front of the equal 甲, and 丁
  // goes last: [2,0,1,3]. Descending reverses that into formerRow.
  fill({{"甲", "1", "真"}, {"乙", "2", "假"}, {"丙", "1", ""}, {"丁", "3", "真"}});
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list.topLevelItem(0)->setSelected(true);  // 甲
  list.topLevelItem(1)->setSelected(true);  // 乙
  // NoUpdate makes 丙 current without selecting it, so the current row and the selection are
  // checked apart.
  list.setCurrentItem(list.topLevelItem(2), 0, QItemSelectionModel::NoUpdate);  // 丙
  EXPECT_GE(sortListViewByColumn(list, 1, 0, true, false), 0);

  // Descending priorities: 3, 2, then the two 1 rows in reverse ascending order.
  EXPECT_EQ(column(0), (std::vector<QString>{"丁", "乙", "甲", "丙"}));
  EXPECT_EQ(column(1), (std::vector<QString>{"3", "2", "1", "1"}));
  EXPECT_EQ(column(2), (std::vector<QString>{"真", "假", "真", ""}));
  const int formerRow[] = {3, 1, 0, 2};
  for (int r = 0; r < 4; ++r) {
    const QTreeWidgetItem* item = list.topLevelItem(r);
    const int former = formerRow[r];
    // Each attribute must match the former row, which proves the item moved whole rather than only
    // its texts.
    EXPECT_EQ(item->checkState(0), former % 2 == 0 ? Qt::Checked : Qt::Unchecked) << r;
    EXPECT_EQ(item->data(1, Qt::UserRole).toInt(), former) << r;
    EXPECT_EQ(!item->icon(0).isNull(), former == 1) << r;
    EXPECT_EQ(item->isSelected(), former == 0 || former == 1) << r;
  }
  ASSERT_NE(list.currentItem(), nullptr);
  EXPECT_EQ(list.currentItem()->text(0), QStringLiteral("丙"));
  // Only the two rows selected before the sort are still selected.
  EXPECT_EQ(list.selectionModel()->selectedRows().size(), 2);
}

TEST_F(ListAdapter, ALongListKeepsEveryRowsTextsAndStateTogether) {
  std::mt19937 rng(4);
  std::vector<std::vector<QString>> rows;
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    keys.push_back(std::to_string(rng() % 500));
    rows.push_back({QStringLiteral("行%1").arg(i), QString::fromStdString(keys.back()), QStringLiteral("真")});
  }
  fill(rows);
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Every seventh row is selected, so selection is spread across the whole sorted range.
  for (int i = 0; i < 3000; i += 7) list.topLevelItem(i)->setSelected(true);
  sortListViewByColumn(list, 1, 0, false, false);
  // The expected order comes from sortedRowOrder with the same arguments, so this checks the list
  // adapter, not the order itself.
  const auto order = sortedRowOrder(keys, 0, false, false);
  for (int r = 0; r < 3000; ++r) {
    const QTreeWidgetItem* item = list.topLevelItem(r);
    const int former = static_cast<int>(order[r]);
    // ASSERT stops at the first mismatched row instead of reporting thousands.
    ASSERT_EQ(item->text(0), rows[former][0]) << r;
    ASSERT_EQ(item->text(1), rows[former][1]) << r;
    ASSERT_EQ(item->data(1, Qt::UserRole).toInt(), former) << r;
    ASSERT_EQ(item->checkState(0), former % 2 == 0 ? Qt::Checked : Qt::Unchecked) << r;
    ASSERT_EQ(item->isSelected(), former % 7 == 0) << r;
  }
}

TEST_F(ListAdapter, FlagColumnAndEmptyList) {
  // An empty list sorts without error and stays empty.
  EXPECT_GE(sortListViewByColumn(list, 0, 3), 0);  // nothing to do
  EXPECT_EQ(list.topLevelItemCount(), 0);

  fill({{"a", "1", "真"}, {"b", "2", "假"}, {"c", "3", ""}, {"d", "4", "真"}});
  // The defaults are case-sensitive and ascending. The flags true, false, empty, true give 3, 2,
  // 0, 1, as in FlagsTrueFirstLaterInFront, hence d, c, a, b.
  sortListViewByColumn(list, 2, 3);
  EXPECT_EQ(column(0), (std::vector<QString>{"d", "c", "a", "b"}));
}

}  // namespace

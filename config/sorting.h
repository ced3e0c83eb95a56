#pragma once
// Sorting a list view by the text of one column.
//
// Key types: 0 number, 1 text, 2 date-time, 3 true/false ("假" is false, anything else
// true); any other value sorts as text. Rows are placed one by one with a binary insertion
// search, so ties land where that search puts them (see findSortedInsertPosition), and a
// descending sort is the ascending order reversed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class QTreeWidget;

enum SortKeyType : int {
  SortKeyNumber = 0,
  SortKeyText = 1,
  SortKeyDateTime = 2,
  SortKeyFlag = 3,
};

// Outside 0..3: text.
int normaliseSortKeyType(int keyType);

// The 1-based position (1 .. keys.size() + 1) at which key goes into the sorted keys.
int findSortedInsertPosition(const std::vector<std::string>& sortedKeys, std::string_view key,
                             int keyType, bool caseSensitive = true);

// The new order of the rows: element r is the former index of the row that goes to place r.
std::vector<std::size_t> sortedRowOrder(const std::vector<std::string>& keys, int keyType,
                                        bool caseSensitive = true, bool ascending = true);
// The same over rows of cell texts, keyed by one 0-based column (a missing cell is empty).
std::vector<std::size_t> sortedRowOrder(const std::vector<std::vector<std::string>>& rows,
                                        int column, int keyType, bool caseSensitive = true,
                                        bool ascending = true);

// Sorts all top-level rows of the list by one column. The rows move whole: check state,
// icons, data, the selection and the current row go with their texts; the view keeps its
// scroll position. Returns the milliseconds taken.
int sortListViewByColumn(QTreeWidget& list, int column, int keyType, bool caseSensitive = true,
                         bool ascending = true);

// Helpers of the comparisons, exposed for the callers and tests.
// A date-time text as a day number (days since 1899-12-30, the time as the fraction);
// 0 when the text is no date. Accepts "2026-1-5 9:03:01", "2026-01-05 09:03:01", "/" as
// the date separator, a date without time or seconds, and "2026年1月5日9时3分1秒".
double dateTimeValue(std::string_view text);
// The text comparison of the list: <0, 0, >0. Collation of the Chinese locale (pinyin
// order for Han characters); without case sensitivity letter case is ignored.
int compareListTexts(std::string_view a, std::string_view b, bool caseSensitive);

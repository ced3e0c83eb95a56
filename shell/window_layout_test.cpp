/*
 * Checks computeMainWindowLayout against a table of screen sizes and tree widths, one
 * parameterised case per row. Each field is compared with its expected value, and every page-wide
 * width is compared with the tabs width.
 */
#include "shell/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Rows are aggregate-initialised by position, so field order matters. queueH covers the waiting,
// downloading and user list heights.
struct Expected {
  int W, H, T;
  int winW, winH, tabs1W, tabs1H, tabs2H, movieW, movieH, queueH, recordH, treesH, group1Top, logW, logTop,
      noticeLeft, localH;
};

// Gives gtest a short label for a failing row instead of a byte dump.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.W << "x" << e.H << " tree " << e.T; }

class LayoutTable : public ::testing::TestWithParam<Expected> {};

TEST_P(LayoutTable, ComputedFromScreenSize) {
  const Expected e = GetParam();
  const MainWindowLayout l = computeMainWindowLayout(e.W, e.H, e.T);
  EXPECT_EQ(l.windowLeft, 0);
  EXPECT_EQ(l.windowTop, 0);
  EXPECT_EQ(l.windowWidth, e.winW);
  EXPECT_EQ(l.windowHeight, e.winH);
  EXPECT_EQ(l.tabs1Width, e.tabs1W);
  EXPECT_EQ(l.tabs1Height, e.tabs1H);
  EXPECT_EQ(l.tabs2Height, e.tabs2H);
  EXPECT_EQ(l.movieListWidth, e.movieW);
  EXPECT_EQ(l.movieListHeight, e.movieH);
  // Every page-wide control takes the main tab control's width.
  for (int w : {l.waitingListWidth, l.downloadingListWidth, l.recordBoxWidth, l.group1Width, l.userListWidth,
                l.localListWidth, l.group5Width})
    EXPECT_EQ(w, e.tabs1W);
  EXPECT_EQ(l.waitingListHeight, e.queueH);
  EXPECT_EQ(l.downloadingListHeight, e.queueH);
  EXPECT_EQ(l.userListHeight, e.queueH);
  EXPECT_EQ(l.recordBoxHeight, e.recordH);
  EXPECT_EQ(l.treesHeight, e.treesH);
  EXPECT_EQ(l.group1Top, e.group1Top);
  EXPECT_EQ(l.logWidth, e.logW);
  EXPECT_EQ(l.logTop, e.logTop);
  EXPECT_EQ(l.noticeLeft, e.noticeLeft);
  EXPECT_EQ(l.localListHeight, e.localH);
}

// For the first row, H 768 gives window 768 - 30 = 738, movie list 768 - 275 = 493 and log top 768
// - 117 = 651.
INSTANTIATE_TEST_SUITE_P(
    Screens, LayoutTable,
    ::testing::Values(
        // 1024 x 768 with the tree at its designed 136.
        Expected{1024, 768, 136, 1024, 738, 858, 583, 583, 858, 493, 559, 561, 559, 518, 1001, 651, 674, 505},
        Expected{1920, 1080, 136, 1920, 1050, 1754, 895, 895, 1754, 805, 871, 873, 871, 830, 1897, 963, 1570, 817},
        // A wider tree narrows the right-hand pages only.
        Expected{1280, 1024, 200, 1280, 994, 1050, 839, 839, 1050, 749, 815, 817, 815, 774, 1257, 907, 930, 761}),
    [](const ::testing::TestParamInfo<Expected>& i) {
      // Names each case like 1024x768_tree136, so a failure points at its row.
      return std::to_string(i.param.W) + "x" + std::to_string(i.param.H) + "_tree" + std::to_string(i.param.T);
    });

}  // namespace

// The plot's arithmetic: round ticks on both axes from a table of ranges, the
// count axis' top and bar heights, the gray levels filling the width, and
// labels that never meet each other or the plot area.
#include "imgstat_axes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tools {
namespace {

TEST(ImgstatAxes, GrayLevelTicksAreRoundValues) {
  struct Row {
    int line;
    std::int64_t lo, hi;
    std::vector<std::int64_t> ticks;
  };
  const Row rows[] = {
      {__LINE__, 0, 255, {0, 50, 100, 150, 200, 250}},
      {__LINE__, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {__LINE__, 0, 10000, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}},
      {__LINE__, -1000, 9200, {0, 2000, 4000, 6000, 8000}},
      {__LINE__, 20, 180, {20, 40, 60, 80, 100, 120, 140, 160, 180}},
      {__LINE__, -32768, 10000, {-30000, -25000, -20000, -15000, -10000, -5000, 0, 5000, 10000}},
      {__LINE__, 64, 64, {64}},
      {__LINE__, 3, 17, {4, 6, 8, 10, 12, 14, 16}},
      {__LINE__, -4, 5, {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5}},
      {__LINE__, 5, 3, {}},  // reversed bounds: no ticks
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("row at line " + std::to_string(r.line));
    EXPECT_EQ(round_ticks(r.lo, r.hi, 10), r.ticks);
  }
}

TEST(ImgstatAxes, CountAxisEndsAtTheFirstRoundTickAboveTheLargestCount) {
  struct Row {
    int line;
    std::int64_t largest, top, step;
  };
  const Row rows[] = {
      {__LINE__, 1, 1, 1},
      {__LINE__, 7, 8, 2},
      {__LINE__, 200, 200, 50},
      {__LINE__, 25600, 30000, 5000},
      {__LINE__, 213200, 250000, 50000},
      {__LINE__, 574399, 600000, 100000},
      {__LINE__, 134217728, 150000000, 50000000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("row at line " + std::to_string(r.line));
    const CountAxis a = count_axis(r.largest, false);
    EXPECT_EQ(a.top, r.top);
    EXPECT_EQ(a.step, r.step);
    EXPECT_EQ(a.pixels(r.top), kPlotHeight);
    EXPECT_EQ(a.pixels(0), 0);
    EXPECT_EQ(a.ticks().front(), 0);
    EXPECT_EQ(a.ticks().back(), r.top);
  }
  // Heights are round(count x 440 / top): 25 of 200 is 55 pixels, 1 of 200 is 2.2, so 2.
  EXPECT_EQ(count_axis(200, false).pixels(25), 55);
  EXPECT_EQ(count_axis(200, false).pixels(1), 2);
}

TEST(ImgstatAxes, LogarithmicCountsStandOnDecades) {
  const CountAxis a = count_axis(25600, true);
  EXPECT_EQ(a.decades, 5);
  EXPECT_EQ(a.ticks(), (std::vector<std::int64_t>{1, 10, 100, 1000, 10000, 100000}));
  EXPECT_EQ(a.pixels(100000), kPlotHeight);
  EXPECT_GT(a.pixels(1), 0);  // a single pixel still shows
  // Each decade the same height.
  EXPECT_NEAR(a.pixels(1000) - a.pixels(100), a.pixels(100) - a.pixels(10), 1);
  EXPECT_EQ(count_axis(10, true).decades, 1);
  EXPECT_EQ(count_axis(11, true).decades, 2);
}

TEST(ImgstatAxes, GrayLevelsFillTheWidth) {
  const GrayAxis a{0, 9};
  for (int g = 0; g <= 10; ++g) EXPECT_EQ(a.left_of(g), kPlotLeft + 90 * g);
  EXPECT_EQ(a.centre_of(0), kPlotLeft + 45);
  const GrayAxis wide{-1000, 9200};
  EXPECT_EQ(wide.left_of(-1000), kPlotLeft);
  EXPECT_EQ(wide.left_of(9201), kPlotLeft + kPlotAreaWidth);
}

TEST(ImgstatAxes, LabelsNeverMeetEachOtherOrThePlotArea) {
  const Box area{kPlotLeft, kPlotTop, kPlotLeft + kPlotAreaWidth, kBaseline};
  const Box title{0, 0, kPlotWidth, 30};
  struct Row {
    int line;
    int mode_x, mode_w, mean_x, mean_w;
    bool stacked;  // the mean's label on the second row
  };
  const Row rows[] = {
      {__LINE__, 100, 120, 600, 80, false}, {__LINE__, 600, 120, 100, 80, false}, {__LINE__, 500, 120, 520, 80, true},
      {__LINE__, 520, 120, 500, 80, true},  {__LINE__, 1000, 150, 990, 80, true},  // both at the right edge: moved in
      {__LINE__, 0, 150, 0, 80, true},                                             // both at the left edge
      {__LINE__, 100, 120, 228, 80, false},                                        // eight pixels apart
      {__LINE__, 100, 120, 227, 80, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("row at line " + std::to_string(r.line));
    const auto [mode, mean] = place_labels(r.mode_x, r.mode_w, r.mean_x, r.mean_w);
    EXPECT_FALSE(mode.overlaps(mean));
    for (const Box& b : {mode, mean}) {
      EXPECT_FALSE(b.overlaps(area));
      EXPECT_FALSE(b.overlaps(title));
      EXPECT_GE(b.x0, kPlotLeft);
      EXPECT_LE(b.x1, kPlotWidth);
    }
    EXPECT_EQ(mode.x1 - mode.x0, r.mode_w);
    EXPECT_EQ(mean.y0 > mode.y0, r.stacked);
  }
}

}  // namespace
}  // namespace tools

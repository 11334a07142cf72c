// The geometry of imgstat's plot: round tick values on both axes, the place of
// a gray level and the height of a count, and where the labels go so that
// they never cover a bar or each other. Pure arithmetic, no drawing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tools {

/// The picture and its plot area, in pixels. Bars stand on the baseline (row
/// kPlotTop + kPlotHeight is the first row below the area); a count equal to
/// the count axis' top is kPlotHeight pixels high.
inline constexpr int kPlotWidth = 1024;
inline constexpr int kPlotHeightPx = 620;
inline constexpr int kPlotLeft = 90;
inline constexpr int kPlotTop = 100;
inline constexpr int kPlotAreaWidth = 900;
inline constexpr int kPlotHeight = 440;
inline constexpr int kBaseline = kPlotTop + kPlotHeight;
/// The band above the plot area that holds the labels of the mode and the
/// mean (or the legend): two rows of text, their baselines here.
inline constexpr std::array<int, 2> kLabelRows = {52, 76};
inline constexpr int kTextHeight = 16;  // rows kLabelRows[k] - 12 to kLabelRows[k] + 4 hold a label

/// The step of round ticks over `span` units: the smallest of 1, 2 and 5 times
/// a power of ten that gives at most `most` steps (at least 1).
std::int64_t tick_step(std::int64_t span, int most);
/// The multiples of tick_step(hi - lo, most) from lo to hi.
std::vector<std::int64_t> round_ticks(std::int64_t lo, std::int64_t hi, int most);

/// The count axis: linear from 0 to `top`, the first round tick at or above
/// the largest count; or logarithmic, decades from 1 to 10^decades, with the
/// baseline at 0.5 so that a count of 1 still shows.
struct CountAxis {
  bool log = false;
  std::int64_t top = 1;   // linear: the top tick
  std::int64_t step = 1;  // linear: between ticks
  int decades = 1;        // logarithmic: the top is 10^decades
  /// The height in pixels of a bar of `count` (0 for none), at most kPlotHeight.
  int pixels(std::int64_t count) const;
  /// The tick values, from the bottom.
  std::vector<std::int64_t> ticks() const;
};
CountAxis count_axis(std::int64_t largest, bool log);

/// The gray-level axis over the gray levels lower to upper: each gray level
/// has an equal share of the area's width, so that the bars fill it.
struct GrayAxis {
  std::int64_t lower = 0, upper = 0;
  /// The column of the left edge of gray level g's share (g may be upper + 1: the right edge).
  int left_of(double g) const;
  /// The column at the middle of gray level g's share.
  int centre_of(double g) const;
};

/// A label's rectangle: columns [x0, x1), rows [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool overlaps(const Box& other) const { return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1; }
};
/// The boxes of the mode's and the mean's labels, `mode_width` and
/// `mean_width` pixels wide, each as near its column as the picture allows:
/// both on the first row of the band when they do not meet, else the mean on
/// the second. Never over the plot area, never over each other.
std::array<Box, 2> place_labels(int mode_x, int mode_width, int mean_x, int mean_width);

}  // namespace tools

/*
 * Turns counts and gray levels into pixel positions and picks round tick values for a plot.
 * count_axis fixes the scale from the largest count, and the axis it returns then converts counts
 * to heights and lists its ticks. tick_step underlies the linear count axis and round_ticks alike.
 */
#include "imgstat_axes.hpp"

#include <algorithm>
#include <cmath>

namespace tools {

std::int64_t tick_step(std::int64_t span, int most) {
  most = std::max(most, 1);
  span = std::max<std::int64_t>(span, 1);
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t m : {1, 2, 5}) {
      const std::int64_t step = m * power;
      // The division is rounded up, so a partial last step counts. For span 255 and most 6, step
      // 20 needs 13 steps and step 50 needs 6, so 50 is returned.
      if (span / step + (span % step != 0 ? 1 : 0) <= most) return step;
    }
    if (power > span) return power * 10;
  }
}

std::vector<std::int64_t> round_ticks(std::int64_t lo, std::int64_t hi, int most) {
  std::vector<std::int64_t> out;
  if (hi < lo) return out;
  const std::int64_t step = tick_step(hi - lo, most);
  // The first multiple of the step at or above lo (division truncates toward zero).
  std::int64_t t = lo / step * step;
  // For lo = 7 and step 5 the division gives 5, which is moved up to 10; for lo = -7 it gives -5,
  // already inside.
  if (t < lo) t += step;
  for (; t <= hi; t += step) out.push_back(t);
  return out;
}

CountAxis count_axis(std::int64_t largest, bool log) {
  CountAxis a;
  a.log = log;
  largest = std::max<std::int64_t>(largest, 1);
  if (log) {
    a.decades = 1;
    // A largest count of 1000 gives 3 decades, 1001 gives 4.
    for (std::int64_t top = 10; top < largest; top *= 10) ++a.decades;
    return a;
  }
  a.step = tick_step(largest, 6);
  // Rounds up to a whole step: 255 with step 50 gives 300.
  a.top = (largest + a.step - 1) / a.step * a.step;
  return a;
}

int CountAxis::pixels(std::int64_t count) const {
  if (count <= 0) return 0;
  if (log) {
    // With 3 decades, a count of 1 is 40 pixels high.
    const double bottom = std::log10(0.5);
    const double h = (std::log10(static_cast<double>(count)) - bottom) / (decades - bottom) * kPlotHeight;
    return std::clamp(static_cast<int>(std::lround(h)), 0, kPlotHeight);
  }
  // round(count x kPlotHeight / top), in integers.
  const std::int64_t h = (count * kPlotHeight * 2 + top) / (2 * top);
  return static_cast<int>(std::min<std::int64_t>(h, kPlotHeight));
}

std::vector<std::int64_t> CountAxis::ticks() const {
  std::vector<std::int64_t> out;
  if (log) {
    for (std::int64_t t = 1, k = 0; k <= decades; ++k, t *= 10) out.push_back(t);
    return out;
  }
  for (std::int64_t t = 0; t <= top; t += step) out.push_back(t);
  return out;
}

int GrayAxis::left_of(double g) const {
  const double levels = static_cast<double>(std::max<std::int64_t>(upper - lower + 1, 1));
  // Each edge is computed from lower, so rounding errors do not add up along the axis.
  return kPlotLeft + static_cast<int>(std::lround((g - static_cast<double>(lower)) * kPlotAreaWidth / levels));
}

int GrayAxis::centre_of(double g) const { return (left_of(g) + left_of(g + 1)) / 2; }

std::array<Box, 2> place_labels(int mode_x, int mode_width, int mean_x, int mean_width) {
  // A label starts at its column (moved left where it would pass the picture's right edge).
  const auto box = [](int x, int width, int row) {
    const int x0 = std::clamp(x, kPlotLeft, std::max(kPlotLeft, kPlotWidth - 4 - width));
    return Box{x0, kLabelRows[static_cast<std::size_t>(row)] - 12, x0 + width,
               kLabelRows[static_cast<std::size_t>(row)] + 4};
  };
  const Box mode = box(mode_x, mode_width, 0);
  Box mean = box(mean_x, mean_width, 0);
  // Labels closer than 8 pixels count as meeting.
  if (mean.x0 < mode.x1 + 8 && mode.x0 < mean.x1 + 8) mean = box(mean_x, mean_width, 1);
  return {mode, mean};
}

}  // namespace tools

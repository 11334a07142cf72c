// imgstat --plot: the histogram of one image as a PNG picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imgstat_job.hpp"

namespace tools {

/// The picture's fixed geometry, in pixels. Bars stand on the baseline
/// (row kPlotTop + kPlotHeight is the first row below the tallest bar's
/// top); the tallest bar is kPlotHeight pixels high.
inline constexpr int kPlotWidth = 1024;
inline constexpr int kPlotHeightPx = 600;
inline constexpr int kPlotLeft = 90;
inline constexpr int kPlotTop = 60;
inline constexpr int kPlotAreaWidth = 900;
inline constexpr int kPlotHeight = 440;

/// Colours (RGB) of the parts, so tests can read the picture back.
inline constexpr std::uint32_t kBarColour = 0x3a6ea5;
inline constexpr std::uint32_t kModeColour = 0xd04030;  // the mode's bar
inline constexpr std::uint32_t kMeanColour = 0x20a040;  // the mean's vertical line
inline constexpr std::uint32_t kBackground = 0xffffff;
inline constexpr std::uint32_t kAxisColour = 0x000000;

/// How the groups map to pixel columns: `bar_width` columns per group from
/// column kPlotLeft on when there are at most kPlotAreaWidth groups; else one
/// column per kPlotAreaWidth-th of the groups, showing the largest of them.
struct PlotColumns {
  int bar_width = 1;
  std::size_t groups = 0;
  /// The groups [first, last) shown by the column `x` - kPlotLeft.
  void range(int column, std::size_t& first, std::size_t& last) const;
  int columns() const;
};
PlotColumns plot_columns(std::size_t groups);

/// The bar height in pixels of a count against the largest count:
/// round(count x kPlotHeight / largest), 0 for an empty group.
int bar_pixels(std::int64_t count, std::int64_t largest);

/// How the plot is drawn.
struct PlotStyle {
  bool log = false;  // the count axis logarithmic
};
/// The most images one plot overlays (one colour each).
inline constexpr std::size_t kOverlayMax = 8;

/// Draws the histogram (bars, gray-level and count axes with labels, the mean
/// and the mode marked, the title: the image's short name and window) and
/// writes it as an RGB PNG to `path` (an Output: never over a file unless
/// `force`). False after the message.
[[nodiscard]] bool write_plot(std::span<const ImageStats> images, const std::string& path, bool force,
                              const PlotStyle& style);

}  // namespace tools

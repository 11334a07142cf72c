// imgstat --plot: the histogram of one image as a PNG picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imgstat_axes.hpp"
#include "imgstat_job.hpp"

namespace tools {

/// Colours (RGB) of the parts, so tests can read the picture back.
inline constexpr std::uint32_t kBarColour = 0x3a6ea5;
inline constexpr std::uint32_t kModeColour = 0xd04030;  // the mode's bar and label
inline constexpr std::uint32_t kMeanColour = 0x20a040;  // the mean's mark and label
inline constexpr std::uint32_t kBackground = 0xffffff;
inline constexpr std::uint32_t kAxisColour = 0x000000;
/// The colours of overlaid images, in the order of the names.
inline constexpr std::array<std::uint32_t, 8> kOverlayColours = {0x1f5fa8, 0xd04030, 0x20a040, 0x8a3ab9,
                                                                 0xe08000, 0x00a0a0, 0x805020, 0xd040a0};

/// How the plot is drawn.
struct PlotStyle {
  bool log = false;  // the count axis logarithmic
};
/// The most images one plot overlays (one colour each).
inline constexpr std::size_t kOverlayMax = kOverlayColours.size();

/// Draws the histogram of one image (bars, the mode's in red, the mean marked
/// below the gray-level axis, both labelled above the plot area, round ticks
/// on both axes, the title: the image's short name and window), or of several
/// overlaid (each an outline in a colour of its own, with a legend), and
/// writes it as an RGB PNG to `path` (an Output: never over a file unless
/// `force`). False after the message.
[[nodiscard]] bool write_plot(std::span<const ImageStats> images, const std::string& path, bool force,
                              const PlotStyle& style);

/// Whether this imgstat draws plots: false where it was built without libpng or FreeType (write_plot then draws
/// nothing and fails).
bool plot_available();

}  // namespace tools

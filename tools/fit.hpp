// Pictures scaled to fit a screen: the area-averaging resampler of png2img --fit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tools {

/// One channel of a picture, row by row.
struct Plane {
  std::uint32_t width = 0, height = 0;
  std::vector<float> values;
};

/// Where the scaled picture lies inside the box.
struct Placement {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

/// The largest size of `width` x `height` scaled by one factor that fits in
/// `box_width` x `box_height` (each side at least 1 pixel, rounded to the
/// nearest), centred in the box.
Placement fit_placement(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height);

/// Fetches row `y` of a picture into `row` (its width of values).
using RowSource = std::function<void(std::uint32_t y, std::span<float> row)>;

/// The picture of `width` x `height` whose rows `source` gives, scaled into
/// the box by fit_placement, every other pixel of the box 0 (black). Each
/// target pixel is the mean of the source area it covers, weighted by the
/// covered fraction of each source pixel (area averaging); when enlarging, a
/// target pixel covers part of one or two source pixels. Holds two rows of
/// the source at most, whatever its size.
Plane fit_inside(std::uint32_t width, std::uint32_t height, const RowSource& source, std::uint32_t box_width,
                 std::uint32_t box_height);

}  // namespace tools

// Pictures scaled to fit a screen: the area-averaging resampler of png2img --fit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tools {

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
/// the box by fit_placement, every other pixel of the box 0 (black), made one
/// box row at a time. Each target pixel is the mean of the source area it
/// covers, weighted by the covered fraction of each source pixel (area
/// averaging); when enlarging, a target pixel covers part of one or two source
/// pixels. Holds one source row and one row of the placed width, whatever the
/// box's size; rows asked for in increasing order fetch each source row once
/// or twice.
class FitRows {
 public:
  FitRows(std::uint32_t width, std::uint32_t height, RowSource source, std::uint32_t box_width,
          std::uint32_t box_height);

  /// Box row `y` (0 to box_height - 1) into `out`, box_width values.
  void row(std::uint32_t y, std::span<float> out);
  const Placement& placement() const { return place_; }

 private:
  std::uint32_t width_, height_;
  RowSource source_;
  Placement place_;
  // Across: target column x covers source pixels first_[x] on, weighted by
  // weights_[offset_[x]] to weights_[offset_[x + 1] - 1], which add up to span_[x].
  std::vector<std::uint32_t> first_, offset_;
  std::vector<double> weights_, span_, sums_;
  std::vector<float> src_;
  std::uint32_t fetched_;  // the source row now in src_ (height_: none)
};

}  // namespace tools

/*
 * Scales a picture to sit centred in a box, one box row per call. The constructor settles the
 * placement and works out the horizontal weights of the placed columns once; row() then finds the
 * vertical weights for the row asked for, gets source rows through the callback and sums both
 * directions into one accumulator. The last source row fetched stays in memory, so rising row
 * numbers avoid repeated fetches.
 */
#include "fit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tools {

namespace {

/// The source pixels [first, last) that target pixel t of `n` covers along one
/// axis of `m` source pixels, from `a` to `b` in source units.
struct Cover {
  double a = 0, b = 0;
  std::uint32_t first = 0, last = 0;
  /// The covered length of source pixel s.
  double weight(std::uint32_t s) const { return std::min(b, s + 1.0) - std::max(a, static_cast<double>(s)); }
};

// With m = 5 and n = 2 the step is 2.5: target 0 covers 0 to 2.5, source pixels 0, 1 and 2 with
// weights 1, 1 and 0.5; target 1 begins with the other half of pixel 2.
Cover cover(std::uint32_t t, std::uint32_t m, std::uint32_t n) {
  const double step = static_cast<double>(m) / n;
  Cover c{t * step, (t + 1) * step, 0, 0};
  c.first = static_cast<std::uint32_t>(std::floor(c.a));
  c.last = std::min(static_cast<std::uint32_t>(std::ceil(c.b)), m);
  if (c.last <= c.first) c.last = c.first + 1;
  return c;
}

}  // namespace

Placement fit_placement(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height) {
  const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  Placement p;
  // A very thin picture can round to 0: 10000 x 1 in 640 x 480 scales by 0.064, so its height is
  // raised to 1.
  p.width = std::clamp(static_cast<std::uint32_t>(std::lround(width * scale)), 1u, box_width);
  p.height = std::clamp(static_cast<std::uint32_t>(std::lround(height * scale)), 1u, box_height);
  p.left = (box_width - p.width) / 2;
  p.top = (box_height - p.height) / 2;
  return p;
}

FitRows::FitRows(std::uint32_t width, std::uint32_t height, RowSource source, std::uint32_t box_width,
                 std::uint32_t box_height)
    : width_(width),
      height_(height),
      source_(std::move(source)),
      place_(fit_placement(width, height, box_width, box_height)),
      sums_(place_.width),
      src_(width),
      fetched_(height) {
  first_.reserve(place_.width);
  offset_.reserve(std::size_t{place_.width} + 1);
  span_.reserve(place_.width);
  for (std::uint32_t x = 0; x < place_.width; ++x) {
    const Cover c = cover(x, width_, place_.width);
    first_.push_back(c.first);
    offset_.push_back(static_cast<std::uint32_t>(weights_.size()));
    double span = 0;
    for (std::uint32_t s = c.first; s < c.last; ++s) {
      weights_.push_back(c.weight(s));
      span += weights_.back();
    }
    span_.push_back(span);
  }
  // One extra entry closes the last column, since row() reads offset_[x + 1].
  offset_.push_back(static_cast<std::uint32_t>(weights_.size()));
}

void FitRows::row(std::uint32_t y, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  if (y < place_.top || y - place_.top >= place_.height) return;
  std::fill(sums_.begin(), sums_.end(), 0.0);
  const Cover down = cover(y - place_.top, height_, place_.height);
  double covered = 0;
  for (std::uint32_t v = down.first; v < down.last; ++v) {
    const double wy = down.weight(v);
    if (v != fetched_) source_(fetched_ = v, src_);
    for (std::uint32_t x = 0; x < place_.width; ++x) {
      double sum = 0;
      for (std::uint32_t i = offset_[x]; i < offset_[x + 1]; ++i)
        sum += weights_[i] * static_cast<double>(src_[first_[x] + (i - offset_[x])]);
      sums_[x] += wy * sum;
    }
    covered += wy;
  }
  float* dest = out.data() + place_.left;
  // Dividing by both weight sums turns the total into a mean, so brightness does not change with
  // scale.
  for (std::uint32_t x = 0; x < place_.width; ++x) dest[x] = static_cast<float>(sums_[x] / (span_[x] * covered));
}

}  // namespace tools

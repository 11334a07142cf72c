/*
 * Shrinks or enlarges a picture by averaging areas, treating the two axes separately.
 * fit_placement chooses the size and position in the box, spans works out which source pixels each
 * target column and row covers, and fit_inside combines both sets of weights while it pulls source
 * rows in ascending order.
 */
#include "fit.hpp"

#include <algorithm>
#include <cmath>

namespace tools {

namespace {

/// The source pixels that target pixel t of `n` covers along one axis of
/// `m` source pixels, with the covered lengths.
struct Span {
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Going from 3 source pixels to 2, the step is 1.5: target 0 gets first 0 with weights 1 and 0.5,
// target 1 gets first 1 with weights 0.5 and 1.
std::vector<Span> spans(std::uint32_t m, std::uint32_t n) {
  std::vector<Span> out(n);
  const double step = static_cast<double>(m) / n;
  for (std::uint32_t t = 0; t < n; ++t) {
    const double a = t * step, b = (t + 1) * step;
    auto first = static_cast<std::uint32_t>(std::floor(a));
    auto last = std::min(static_cast<std::uint32_t>(std::ceil(b)), m);  // one past
    if (last <= first) last = first + 1;
    out[t].first = first;
    for (std::uint32_t s = first; s < last; ++s)
      out[t].weights.push_back(std::min(b, s + 1.0) - std::max(a, static_cast<double>(s)));
  }
  return out;
}

}  // namespace

Placement fit_placement(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height) {
  // The tighter side decides: 640 x 480 in 1920 x 1080 gives min(3, 2.25), so 1440 x 1080 with
  // left 240 and top 0.
  const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  Placement p;
  p.width = std::clamp(static_cast<std::uint32_t>(std::lround(width * scale)), 1u, box_width);
  p.height = std::clamp(static_cast<std::uint32_t>(std::lround(height * scale)), 1u, box_height);
  p.left = (box_width - p.width) / 2;
  p.top = (box_height - p.height) / 2;
  return p;
}

Plane fit_inside(std::uint32_t width, std::uint32_t height, const RowSource& source, std::uint32_t box_width,
                 std::uint32_t box_height) {
  Plane out{box_width, box_height, std::vector<float>(std::size_t{box_width} * box_height, 0.0f)};
  const Placement p = fit_placement(width, height, box_width, box_height);
  const std::vector<Span> across = spans(width, p.width);
  const std::vector<Span> down = spans(height, p.height);
  std::vector<double> row(p.width);
  std::vector<float> src(width);
  // A row number that cannot occur, so the first comparison fetches. Later, a target row that
  // starts inside the source row its predecessor ended in reuses src.
  std::uint32_t fetched = height;  // the source row now in src (none yet)
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::fill(row.begin(), row.end(), 0.0);
    double covered = 0;
    for (std::size_t j = 0; j < down[y].weights.size(); ++j) {
      const double wy = down[y].weights[j];
      const std::uint32_t v = down[y].first + static_cast<std::uint32_t>(j);
      if (v != fetched) source(fetched = v, src);
      for (std::uint32_t x = 0; x < p.width; ++x) {
        double sum = 0;
        for (std::size_t i = 0; i < across[x].weights.size(); ++i)
          sum += across[x].weights[i] * static_cast<double>(src[across[x].first + i]);
        row[x] += wy * sum;
      }
      covered += wy;
    }
    float* dest = out.values.data() + std::size_t{p.top + y} * box_width + p.left;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      double span = 0;
      for (const double w : across[x].weights) span += w;
      // Dividing by the covered area makes the sum a mean; at double size each span is only 0.5,
      // and the undivided sum would be a quarter of the value.
      dest[x] = static_cast<float>(row[x] / (span * covered));
    }
  }
  return out;
}

}  // namespace tools

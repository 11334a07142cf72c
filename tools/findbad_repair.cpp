/*
 * Repairs a group of bad scanlines in place, one line at a time. Each line first gets its
 * interpolation between the two good scanlines in a shared buffer, and the chosen fix then takes
 * all of its pixels from there or only those the line itself can't supply. No line depends on
 * another's repair, only on its own pixels and the two good scanlines.
 */
#include "findbad_repair.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "repair.hpp"

namespace findbad {

namespace {

/// rerow's m-th of g interpolated scanlines into `out`.
void interpolated(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                  std::int32_t g, std::span<std::int16_t> out) {
  rerow::interpolate_line(upper.first(out.size()), lower.first(out.size()), m, g, out);
}

// Rounds to nearest, halves away from zero, and limits the result before narrowing to 16 bits, so
// an overshoot can't wrap.
std::int16_t clamped(double v, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int16_t>(std::clamp(static_cast<std::int32_t>(std::lround(v)), lo, hi));
}

}  // namespace

namespace {

/// The m-th line of a level fit back: (x - offset) / gain, pixels at either
/// end of the range (which lost their value) interpolated.
void fit_back(const BandDamage& damage, std::int32_t m, std::span<std::int16_t> x, std::span<const std::int16_t> interp,
              std::int32_t lo, std::int32_t hi) {
  // m counts from 1, the vectors from 0; a line without its own entry falls back to the group's
  // single offset or gain. With offset 10 and gain 2, a pixel of 110 becomes 50.
  const auto k = static_cast<std::size_t>(m - 1);
  const double offset = k < damage.offsets.size() ? damage.offsets[k] : damage.offset;
  const double gain = k < damage.gains.size() ? damage.gains[k] : damage.gain;
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = x[i] <= lo || x[i] >= hi ? interp[i] : clamped((x[i] - offset) / gain, lo, hi);
}

/// A line moved back by the shift, the pixels shifted out interpolated.
void shift_back(int shift, std::span<std::int16_t> x, std::span<const std::int16_t> interp) {
  // The copy is needed because x is overwritten while its old pixels are still being read.
  const std::vector<std::int16_t> read(x.begin(), x.end());
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // With shift 3, pixel 0 takes old pixel 3 and the last three are interpolated; with -3, the
    // first three are.
    const std::ptrdiff_t from = i + shift;
    x[static_cast<std::size_t>(i)] =
        from >= 0 && from < n ? read[static_cast<std::size_t>(from)] : interp[static_cast<std::size_t>(i)];
  }
}

}  // namespace

void repair_lines(const BandDamage& damage, std::span<const std::int16_t> upper, std::span<const std::int16_t> lower,
                  std::span<const std::span<std::int16_t>> lines, std::int32_t min_value, std::int32_t max_value) {
  const auto g = static_cast<std::int32_t>(lines.size());
  if (g == 0) return;
  // The first line's length sizes the buffer, so every line must have that length.
  const std::size_t n = lines.front().size();
  std::vector<std::int16_t> interp(n);
  for (std::int32_t m = 1; m <= g; ++m) {
    std::span<std::int16_t> x = lines[static_cast<std::size_t>(m - 1)];
    interpolated(upper, lower, m, g, interp);
    switch (damage.fix) {
      case Fix::Interpolate:
      case Fix::Neighbour:
        std::copy(interp.begin(), interp.end(), x.begin());
        break;
      case Fix::Fill: {
        const std::size_t to = std::min(n, static_cast<std::size_t>(damage.to));
        for (auto i = static_cast<std::size_t>(damage.from); i < to; ++i) x[i] = interp[i];
        break;
      }
      case Fix::Fit:
        fit_back(damage, m, x, interp, min_value, max_value);
        break;
      case Fix::ShiftBack:
        shift_back(damage.shift, x, interp);
        break;
    }
  }
}

}  // namespace findbad

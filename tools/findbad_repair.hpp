// The repair of one band's group of bad scanlines, by the fix its damage
// allows: rerow's interpolation (the same arithmetic, so the same pixels), a
// stretch filled, the level fitted back, a shift undone, or the one
// neighbour of a group at the first or last scanline.
#pragma once

#include <cstdint>
#include <span>

#include "findbad_detect.hpp"

namespace findbad {

/// The repaired scanlines of a group of g = lines.size() scanlines, in place:
/// lines[m - 1] holds the m-th bad scanline as read and is replaced by its
/// repair. `upper` is the good scanline above the group and `lower` the one
/// below; for a group at the first or last scanline, both are its one
/// neighbour. Values stay within [min_value, max_value].
void repair_lines(const BandDamage& damage, std::span<const std::int16_t> upper, std::span<const std::int16_t> lower,
                  std::span<const std::span<std::int16_t>> lines, std::int32_t min_value, std::int32_t max_value);

}  // namespace findbad

// The counts of one window (or of a range of its scanlines) as imgstat keeps
// them: 8-bit pixels in 256 counters of their own, 16-bit pixels in the
// histogram program's tally of every 16-bit value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "histnum.hpp"

namespace tools {

/// Exact counts of the byte values of 8-bit lines. The histogram program's
/// ValueTally counts bytes the same way but clears and folds its 65536-value
/// tables with them, which costs more than counting a small image: over an
/// archive of small 8-bit images that, not the counting, would set the pace.
class ByteTally {
 public:
  void clear();
  /// Counts every byte of `pixels`.
  void add(std::span<const std::byte> pixels);
  /// Moves the lanes into the totals; count() is valid afterwards.
  void fold();
  /// Adds the (folded) totals of another part of the same window.
  void merge(const ByteTally& other);
  /// How many pixels had the value v (0 to 255), after fold().
  std::uint64_t count(int v) const { return total_[static_cast<std::size_t>(v)]; }

 private:
  // Four lanes, so that runs of one value do not serialise on one counter.
  alignas(64) std::array<std::array<std::uint32_t, 256>, 4> lane_{};
  std::array<std::uint64_t, 256> total_{};
  std::uint64_t pending_ = 0;  // pixels counted into the lanes since the last fold
};

/// The counts of a window of either pixel size. The 16-bit tables are made on
/// the first 16-bit window, so that a run over 8-bit images never has them.
struct WindowTally {
  bool wide = false;  // the last clear() was for 16-bit pixels
  ByteTally bytes;
  std::unique_ptr<histogram::HistTables> words;  // the tally of 16-bit values, and its class table

  /// Empties the counts for pixels of the given size (makes the 16-bit tables when needed).
  void clear(bool wide_pixels);
  void fold();
  /// Adds the (folded) counts of another part of the same window.
  void merge(const WindowTally& other);
};

/// histogram's classify() over the counts of 8-bit pixels: below, above,
/// the sum of the in-range values and their classes.
histogram::Counts classify_bytes(const ByteTally& tally, std::int32_t lower, std::int32_t upper,
                                 const histogram::Mapping& map, histogram::ClassTable& classes);

}  // namespace tools

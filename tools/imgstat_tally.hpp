// The counts of one window (or of a range of its scanlines) as imgstat keeps
// them: 8-bit pixels in 256 counters, 16-bit pixels in 65536, each made only
// when a window of that pixel size comes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "histnum.hpp"

namespace tools {

// The histogram program's ValueTally counts the same way, but a thread of
// imgstat needs less: ValueTally clears and folds 65536-value tables for
// every 8-bit line set and keeps 768 KiB a tally, which costs more than
// counting a small image, and the making of 15 of them (zeroed, page by page)
// held up the start of the counting of a large 16-bit image by milliseconds.

/// Exact counts of the byte values of 8-bit lines.
class ByteTally {
 public:
  void clear();
  /// Counts every byte of `pixels`.
  void add(std::span<const std::byte> pixels);
  /// Moves the lanes into the totals; count() is valid afterwards.
  void fold();
  /// Adds the (folded) totals of another part of the same window: of the
  /// values in slice `slice` of `slices` equal slices (all of them by default).
  void merge(const ByteTally& other, std::size_t slice = 0, std::size_t slices = 1);
  /// How many pixels had the value v (0 to 255), after fold().
  std::uint64_t count(int v) const { return total_[static_cast<std::size_t>(v)]; }

 private:
  // Four lanes, so that runs of one value do not serialise on one counter.
  alignas(64) histogram::ByteLanes lane_{};
  std::array<std::uint64_t, 256> total_{};
  std::uint64_t pending_ = 0;  // pixels counted into the lanes since the last fold
};

/// Exact counts of signed 16-bit pixels: one lane of 32-bit counters (256
/// KiB, the only table a counting thread touches), moved into 64-bit totals
/// (made when first needed) before a counter could wrap and when parts of a
/// window are added up.
class WordTally {
 public:
  /// Empties the counts (makes the lane on first use).
  void clear();
  /// Counts signed 16-bit pixels, given as their little-endian bytes (at any address).
  void add(std::span<const std::byte> pixels);
  /// Adds the counts of another part of the same window: of the values in
  /// slice `slice` of `slices` equal slices (all of them by default). Calls
  /// for different slices may run at once on threads of their own once
  /// prepare_merge() has been called.
  void merge(const WordTally& other, std::size_t slice = 0, std::size_t slices = 1);
  /// Makes the tables merge() fills (std::bad_alloc).
  void prepare_merge();
  /// How many pixels had the value v (-32768 to 32767).
  std::uint64_t count(int v) const {
    const auto k = static_cast<std::uint16_t>(v);
    return lane_[k] + (total_ ? total_[k] : 0);
  }

 private:
  void fold();
  std::unique_ptr<std::uint32_t[]> lane_;
  std::unique_ptr<std::uint64_t[]> total_;
  std::uint64_t pending_ = 0;  // pixels counted into the lane since it was last empty
};

/// The counts of a window of either pixel size.
struct WindowTally {
  bool wide = false;  // the last clear() was for 16-bit pixels
  ByteTally bytes;
  WordTally words;

  /// Empties the counts for pixels of the given size.
  void clear(bool wide_pixels);
  /// Readies the counts for count() (8-bit lanes folded).
  void fold();
  /// Adds the (folded) counts of another part of the same window, of the
  /// values in one slice of them (as ByteTally::merge and WordTally::merge).
  void merge(const WindowTally& other, std::size_t slice = 0, std::size_t slices = 1);
  /// The values a window of this pixel size can hold, and the pixels of value v.
  int first() const { return wide ? -32768 : 0; }
  int last() const { return wide ? 32767 : 255; }
  std::uint64_t count(int v) const { return wide ? words.count(v) : bytes.count(v); }
};

/// histogram's classify() over the counts of a window: below, above, the sum
/// of the in-range values and their classes.
histogram::Counts classify_window(const WindowTally& tally, std::int32_t lower, std::int32_t upper,
                                  const histogram::Mapping& map, histogram::ClassTable& classes);

}  // namespace tools

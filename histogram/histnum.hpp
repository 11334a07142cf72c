// The numerics of one histogram job: the tally of raw pixel values, the two
// mappings from values to classes, the statistics, the class frequency
// grouping, the mode and the lines of the bar chart. Pure functions over
// caller-owned tables; no I/O.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace histogram {

/// Classes of the count table. Class 10001 (gray level 10000) exists so
/// that an upper bound of 10000 under the direct mapping loses no pixel.
inline constexpr int kClasses = 10000;
inline constexpr int kTableClasses = kClasses + 1;
/// Range sizes from this one on take the rescaled mapping.
inline constexpr std::int64_t kRescaledFrom = 10000;
/// The longest bar and the width of the chart's bar line.
inline constexpr int kBarWidth = 51;

/// Four lanes of 256 counters: a run of one byte value counts into all four in
/// turn, so that it does not wait on one counter.
using ByteLanes = std::array<std::array<std::uint32_t, 256>, 4>;

/// Adds each byte of `pixels` (8-bit values 0 to 255) to its counter, the
/// bytes in turn into the four lanes. The caller keeps the counters from
/// overflowing.
inline void count_bytes(std::span<const std::byte> pixels, ByteLanes& lanes) {
  std::uint32_t* l0 = lanes[0].data();
  std::uint32_t* l1 = lanes[1].data();
  std::uint32_t* l2 = lanes[2].data();
  std::uint32_t* l3 = lanes[3].data();
  const std::byte* p = pixels.data();
  const std::size_t n = pixels.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++l0[std::to_integer<std::uint8_t>(p[i])];
    ++l1[std::to_integer<std::uint8_t>(p[i + 1])];
    ++l2[std::to_integer<std::uint8_t>(p[i + 2])];
    ++l3[std::to_integer<std::uint8_t>(p[i + 3])];
  }
  for (; i < n; ++i) ++l0[std::to_integer<std::uint8_t>(p[i])];
}

/// Adds each 16-bit pixel of `pixels` (two bytes, least significant first) to
/// its counter in `lane`, 65536 counters indexed by the raw 16-bit word. The
/// caller keeps the counters from overflowing.
inline void count_words(std::span<const std::byte> pixels, std::uint32_t* lane) {
  // The pixel at byte q: a load the compiler makes whatever q's alignment.
  const auto word_at = [](const std::byte* q) {
    std::uint16_t w = 0;
    std::memcpy(&w, q, sizeof w);
    return w;
  };
  const std::byte* p = pixels.data();
  const std::size_t n = pixels.size() / 2;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++lane[word_at(p + 2 * i)];
    ++lane[word_at(p + 2 * i + 2)];
    ++lane[word_at(p + 2 * i + 4)];
    ++lane[word_at(p + 2 * i + 6)];
  }
  for (; i < n; ++i) ++lane[word_at(p + 2 * i)];
}

/// Exact counts of every raw 16-bit value met in the window. The hot path:
/// whole lines are counted into 32-bit lanes (several, so that runs of one
/// value do not serialise on one counter), folded into 64-bit totals before
/// any lane could overflow and at the end of the pass.
class ValueTally {
 public:
  static constexpr std::size_t kValues = 65536;

  void clear();
  // The two counting loops stay functions of their own under link-time
  // optimisation (one call a line), so that a profile or an instruction
  // count tells the tally from the reading around it.
  /// Counts the bytes of an 8-bit line as the values 0 to 255.
  [[gnu::noinline]] void add_line8(std::span<const std::byte> pixels);
  /// Counts signed 16-bit pixels, given as their little-endian bytes (at any
  /// address).
  [[gnu::noinline]] void add_line16(std::span<const std::byte> pixels);
  void add_line16(std::span<const std::int16_t> pixels) { add_line16(std::as_bytes(pixels)); }
  /// Moves the lanes into the totals; count() is valid afterwards.
  void fold();
  /// How many pixels had the value v (-32768 to 32767), after fold().
  std::uint64_t count(int v) const { return total_[static_cast<std::uint16_t>(v)]; }
  /// Adds the totals of `other` (folded) to this tally's: the tallies of
  /// disjoint parts of one window, counted apart, merged.
  void merge(const ValueTally& other) {
    for (std::size_t v = 0; v < kValues; ++v) total_[v] += other.total_[v];
    counted_ = true;
  }

 private:
  void make_room(std::size_t n);
  // Four small lanes for bytes; one lane for 16-bit values, so that the
  // lane, the read-ahead block and the scanline buffer stay in the
  // second-level cache together.
  alignas(64) ByteLanes byte_lane_{};
  alignas(64) std::array<std::uint32_t, kValues> word_lane_{};
  alignas(64) std::array<std::uint64_t, kValues> total_{};
  std::uint64_t pending_ = 0;  // pixels counted into the lanes since the last fold
  bool counted_ = false;       // anything counted or merged since the last clear
};

/// The count table: exact counts n(c) for the classes 1 to 10001.
class ClassTable {
 public:
  std::int64_t& operator()(int c) {
    assert(c >= 1 && c <= kTableClasses);
    return n_[static_cast<std::size_t>(c - 1)];
  }
  std::int64_t operator()(int c) const {
    assert(c >= 1 && c <= kTableClasses);
    return n_[static_cast<std::size_t>(c - 1)];
  }
  void clear() { n_.fill(0); }

 private:
  std::array<std::int64_t, kTableClasses> n_{};
};

/// Everything a run of the program keeps for its jobs, allocated once.
struct HistTables {
  ValueTally tally;
  ClassTable classes;
};

/// The range size: |upper - lower| + 1, in 64 bits (a lower bound has no
/// limit of its own, so the difference can pass 32 bits).
std::int64_t range_size(std::int32_t lower, std::int32_t upper);

enum class BoundsCheck : std::uint8_t { Accepted, Negative, AboveMax };
/// The driver's test of the entered bounds: none negative, upper <= 10000.
[[nodiscard]] BoundsCheck check_bounds(std::int32_t lower, std::int32_t upper);

struct WorkingBounds {
  std::int32_t lower;
  std::int32_t upper;
};
/// The entered bounds below a range size of 10000; 1 and 10000 from there on.
WorkingBounds working_bounds(std::int32_t lower, std::int32_t upper);

/// The mapping of values to classes for one job.
struct Mapping {
  bool rescaled = false;
  // Rescaled mapping: class scale S, class offset O, label step T and label
  // offset U, each rounded to single precision when stored.
  float s = 0, o = 0, t = 0, u = 0;
  // Direct mapping: the class of the lower bound minus one (class = v + 1).
  int first = 1;  // F, the first class of the range
  int last = 0;   // L, the last; F > L is an empty range

  /// Class of an in-range value v, within 1 to 10001.
  int class_of(int v) const;
  /// Gray level shown for class c.
  int label(int c) const;
};
/// The mapping for a range size, given the working bounds (which each grow
/// by one under the direct mapping, as the class range does) and the lower
/// bound as entered.
Mapping make_mapping(std::int32_t& work_lower, std::int32_t& work_upper, std::int64_t range, std::int32_t lower);

struct Counts {
  std::int64_t below = 0;
  std::int64_t above = 0;
  std::int64_t value_sum = 0;  // of the in-range values
};
/// Sorts the values `first` to `last` of `tally` (anything with count(v))
/// into below, above and in range (a value can be both below and above with
/// reversed bounds) and adds the in-range ones to their classes.
template <typename Tally>
Counts classify_range(const Tally& tally, int first, int last, std::int32_t lower, std::int32_t upper,
                      const Mapping& map, ClassTable& classes) {
  Counts k;
  for (int v = first; v <= last; ++v) {
    const auto n = static_cast<std::int64_t>(tally.count(v));
    if (n == 0) continue;
    const bool low = v < lower;
    const bool high = v > upper;
    if (low) k.below += n;
    if (high) k.above += n;
    if (!low && !high) {
      k.value_sum += static_cast<std::int64_t>(v) * n;
      classes(map.class_of(v)) += n;
    }
  }
  return k;
}
/// classify_range over every 16-bit value the tally holds.
Counts classify(const ValueTally& tally, std::int32_t lower, std::int32_t upper, const Mapping& map,
                ClassTable& classes);

struct Stats {
  std::int64_t tested = 0;
  std::int64_t used = 0;  // N
  float mean = 0;
  float class_sum = 0;
  float class_square_sum = 0;
  float variance = 0;
  float deviation = 0;
};
/// Pixels tested and used, mean (from the values), and the spread from the
/// ungrouped classes F to L: single-precision sums rounded after every
/// addition, each term formed in double. N = 0 gives 0 for the mean and the
/// spread, N = 1 gives 0 for the spread; a variance that rounding makes
/// negative is 0.
Stats statistics(std::int64_t tested, const Counts& counts, std::int32_t lower, std::int32_t upper,
                 const ClassTable& classes, const Mapping& map);

/// The variance formula in single precision: (N sq - s s) / ((N - 1) N).
float sample_variance(std::int64_t n, float class_sum, float class_square_sum);

/// Merges the classes F to L into groups of k (k below 1 counts as 1): the
/// total of each group goes to its last class. Returns F', the first class
/// of interest (the first group's last class; F when k is 1 or the range is
/// empty).
int group_classes(ClassTable& classes, int first, int last, std::int32_t k);
/// The class that holds group j's count: the group's last class.
int group_end(int group_start, std::int32_t k, int last);
/// A class frequency below 1 is taken as 1.
std::int32_t effective_frequency(std::int32_t k);

struct Mode {
  int cls = 1;
  std::int64_t count = 0;
};
/// The first class from F' to L holding the greatest count; an empty range
/// gives F' with count 0, without touching the table.
Mode find_mode(const ClassTable& classes, int first_of_interest, int last);

/// Bar length of a group count n against the mode count m: the integer part
/// of (n / m * 100 + 1.5) / 2 formed in double from n and the single-precision
/// m; 0 when m is 0, never more than the bar line.
int bar_length(std::int64_t n, std::int64_t mode_count);

/// The chart axis: '+' at positions 1, 11, ..., 51.
inline constexpr std::array<char, kBarWidth> kAxis = [] {
  std::array<char, kBarWidth> a{};
  for (int i = 0; i < kBarWidth; ++i) a[static_cast<std::size_t>(i)] = (i % 10 == 0) ? '+' : ' ';
  return a;
}();
/// Rewrites all 51 characters of the bar line: '*' up to `length`, the axis after.
void fill_bar(std::array<char, kBarWidth>& bar, int length);

/// Adds a group's share to the cumulative percentage: cum + n / N * 100
/// formed in double from the count and the single-precision N and cum, the
/// result rounded to single precision.
float add_percentage(float cum, std::int64_t n, std::int64_t used);
/// Whether a chart line is written for this cumulative percentage.
bool chart_shows(float cum);

/// A value as printed with `decimals` decimals, with a negative value that
/// would print as zero made +0, so that "-0.0" never appears.
float without_negative_zero(float v, int decimals);

}  // namespace histogram

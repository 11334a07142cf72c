// Built with -ffp-contract=off and without fast-math (see CMakeLists.txt):
// every single-precision rounding below is meant, and a fused multiply-add
// or a reassociated sum would change the printed statistics.
#include "histnum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace histogram {

// ---- The tally.

void ValueTally::clear() {
  if (!counted_) return;  // still all zero
  for (auto& lane : byte_lane_) lane.fill(0);
  word_lane_.fill(0);
  total_.fill(0);
  pending_ = 0;
  counted_ = false;
}

void ValueTally::make_room(std::size_t n) {
  // A lane entry can gain at most every pixel counted since the last fold.
  if (pending_ + n > std::numeric_limits<std::uint32_t>::max()) fold();
  pending_ += n;
  counted_ = true;
}

void ValueTally::add_line8(std::span<const std::byte> pixels) {
  make_room(pixels.size());
  count_bytes(pixels, byte_lane_);
}

void ValueTally::add_line16(std::span<const std::byte> pixels) {
  make_room(pixels.size() / 2);
  count_words(pixels, word_lane_.data());
}

void ValueTally::fold() {
  for (auto& lane : byte_lane_) {
    for (std::size_t v = 0; v < lane.size(); ++v) total_[v] += lane[v];
    lane.fill(0);
  }
  for (std::size_t v = 0; v < kValues; ++v) total_[v] += word_lane_[v];
  word_lane_.fill(0);
  pending_ = 0;
}

// ---- Bounds and mappings.

std::int64_t range_size(std::int32_t lower, std::int32_t upper) {
  return std::llabs(static_cast<std::int64_t>(upper) - lower) + 1;
}

BoundsCheck check_bounds(std::int32_t lower, std::int32_t upper) {
  if (lower < 0 || upper < 0) return BoundsCheck::Negative;
  if (upper > kClasses) return BoundsCheck::AboveMax;
  return BoundsCheck::Accepted;
}

WorkingBounds working_bounds(std::int32_t lower, std::int32_t upper) {
  if (range_size(lower, upper) >= kRescaledFrom) return {1, kClasses};
  return {lower, upper};
}

Mapping make_mapping(std::int32_t& work_lower, std::int32_t& work_upper, std::int64_t range, std::int32_t lower) {
  Mapping m;
  if (range >= kRescaledFrom) {
    m.rescaled = true;
    const float r = static_cast<float>(range);
    m.s = 10000.0f / r;
    m.o = static_cast<float>(1.0 - static_cast<double>(m.s) * lower);
    m.t = r / 10000.0f;
    m.u = static_cast<float>(static_cast<double>(lower) - static_cast<double>(m.t));
    m.first = work_lower;
    m.last = work_upper;
  } else {
    work_lower += 1;
    work_upper += 1;
    m.first = work_lower;
    m.last = work_upper;
  }
  return m;
}

int Mapping::class_of(int v) const {
  if (!rescaled) return v + 1;
  // Formed in double from the stored constants; only the result is truncated.
  const double x = static_cast<double>(v) * static_cast<double>(s) + static_cast<double>(o);
  const double c = std::trunc(x);
  return static_cast<int>(std::clamp(c, 1.0, static_cast<double>(kClasses)));
}

int Mapping::label(int c) const {
  if (!rescaled) return c - 1;
  return static_cast<int>(std::trunc(static_cast<double>(c) * static_cast<double>(t) + static_cast<double>(u)));
}

// ---- Counting.

Counts classify(const ValueTally& tally, std::int32_t lower, std::int32_t upper, const Mapping& map,
                ClassTable& classes) {
  return classify_range(tally, -32768, 32767, lower, upper, map, classes);
}

// ---- Statistics.

float sample_variance(std::int64_t n, float class_sum, float class_square_sum) {
  if (n < 2) return 0.0f;
  const float fn = static_cast<float>(n);
  const float numerator = fn * class_square_sum - class_sum * class_sum;
  const float variance = numerator / ((fn - 1.0f) * fn);
  // Rounding can make it negative (or, from huge sums, not a number): 0 then.
  return variance > 0.0f ? variance : 0.0f;
}

Stats statistics(std::int64_t tested, const Counts& counts, std::int32_t lower, std::int32_t upper,
                 const ClassTable& classes, const Mapping& map) {
  Stats st;
  st.tested = tested;
  // With reversed bounds every pixel is below or above (or both): none is used.
  st.used = lower <= upper ? tested - counts.below - counts.above : 0;
  if (st.used <= 0) {
    st.used = 0;
    return st;
  }
  st.mean = static_cast<float>(counts.value_sum) / static_cast<float>(st.used);
  float sq = 0.0f;
  float s = 0.0f;
  for (int c = map.first; c <= map.last; ++c) {
    const double n = static_cast<double>(classes(c));
    const double cd = c;
    sq = static_cast<float>(static_cast<double>(sq) + cd * cd * n);
    s = static_cast<float>(static_cast<double>(s) + cd * n);
  }
  st.class_sum = s;
  st.class_square_sum = sq;
  st.variance = sample_variance(st.used, s, sq);
  st.deviation = std::sqrt(st.variance);
  return st;
}

// ---- Grouping, mode and chart.

std::int32_t effective_frequency(std::int32_t k) { return k < 1 ? 1 : k; }

int group_end(int group_start, std::int32_t k, int last) {
  const std::int64_t end = static_cast<std::int64_t>(group_start) + effective_frequency(k) - 1;
  return end < last ? static_cast<int>(end) : last;
}

int group_classes(ClassTable& classes, int first, int last, std::int32_t k) {
  k = effective_frequency(k);
  if (k == 1 || first > last) return first;
  for (std::int64_t g = first; g <= last; g += k) {
    const int end = group_end(static_cast<int>(g), k, last);
    std::int64_t total = 0;
    for (int c = static_cast<int>(g); c <= end; ++c) total += classes(c);
    classes(end) = total;
  }
  return group_end(first, k, last);
}

Mode find_mode(const ClassTable& classes, int first_of_interest, int last) {
  Mode m{first_of_interest, 0};
  if (first_of_interest > last) return m;
  m.count = classes(first_of_interest);
  for (int c = first_of_interest; c <= last; ++c) {
    if (classes(c) > m.count) {
      m.cls = c;
      m.count = classes(c);
    }
  }
  return m;
}

int bar_length(std::int64_t n, std::int64_t mode_count) {
  if (mode_count <= 0 || n <= 0) return 0;
  // (n / m * 100 + 1.5) / 2 in double, n the class's count and m the mode
  // count as stored in single precision, then truncated. Where the double
  // falls just below an integer the bar is one shorter than the exact value
  // (29 of 200: 7.999999999999999, a bar of 7).
  const auto m = static_cast<double>(static_cast<float>(mode_count));
  const double len = (static_cast<double>(n) / m * 100.0 + 1.5) / 2.0;
  return len >= kBarWidth ? kBarWidth : static_cast<int>(len);
}

void fill_bar(std::array<char, kBarWidth>& bar, int length) {
  bar = kAxis;
  std::fill_n(bar.begin(), std::clamp(length, 0, kBarWidth), '*');
}

float add_percentage(float cum, std::int64_t n, std::int64_t used) {
  // Formed in double (the count, and N and the total widened from their
  // single-precision values); only the stored total is rounded to single.
  const auto pixels_used = static_cast<double>(static_cast<float>(used));
  const double total = static_cast<double>(cum) + static_cast<double>(n) / pixels_used * 100.0;
  return static_cast<float>(total);
}

bool chart_shows(float cum) { return cum >= 0.1f && cum <= 99.9f; }

float without_negative_zero(float v, int decimals) {
  if (v == 0.0f) return 0.0f;
  if (!(v < 0.0f)) return v;
  const double scaled = static_cast<double>(v) * std::pow(10.0, decimals);
  return scaled > -0.5 ? 0.0f : v;
}

}  // namespace histogram

#include "findbad_detect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>

namespace findbad {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Dropped:
      return "dropped";
    case Kind::Saturated:
      return "saturated";
    case Kind::Constant:
      return "constant";
    case Kind::Partial:
      return "partial";
    case Kind::Noisy:
      return "noisy";
    case Kind::Bias:
      return "bias";
    case Kind::Gain:
      return "gain";
    case Kind::Shifted:
      return "shifted";
    case Kind::Other:
      break;
  }
  return "other";
}

std::string_view fix_name(Fix fix) {
  switch (fix) {
    case Fix::Fill:
      return "fill";
    case Fix::Fit:
      return "fit";
    case Fix::ShiftBack:
      return "shift-back";
    case Fix::Neighbour:
      return "neighbour";
    case Fix::Interpolate:
      break;
  }
  return "interpolate";
}

namespace {

// Scanlines of neighbour differences on each side of a run that make the
// picture's own statistics there.
constexpr std::int32_t kWindow = 8;
// The widest sideways shift looked for.
constexpr int kMaxShift = 24;
// Width of the blocks of columns the level test checks one by one.
constexpr std::size_t kBlock = 32;

/// Mean |x(i + k) - y(i)| for each shift k from -kMaxShift to kMaxShift,
/// over every third pixel a shift keeps inside the line.
using ShiftErrors = std::array<double, 2 * static_cast<std::size_t>(kMaxShift) + 1>;

/// The entry of shift k (from -kMaxShift to kMaxShift) in a ShiftErrors.
std::size_t shift_index(int k) { return static_cast<std::size_t>(k) + static_cast<std::size_t>(kMaxShift); }

ShiftErrors shift_errors(std::span<const std::int32_t> x, std::span<const std::int32_t> y) {
  constexpr std::size_t kStep = 3;
  constexpr auto kMargin = static_cast<std::size_t>(kMaxShift);
  ShiftErrors err{};
  const std::size_t n = x.size();
  const std::size_t sampled = (n - 2 * kMargin + kStep - 1) / kStep;
  const auto samples = static_cast<double>(sampled);
  for (int k = -kMaxShift; k <= kMaxShift; ++k) {
    std::int64_t e = 0;
    const std::int32_t* moved = x.data() + k;
    for (std::size_t i = kMaxShift; i + kMaxShift < n; i += kStep) e += std::abs(moved[i] - y[i]);
    err[shift_index(k)] = static_cast<double>(e) / samples;
  }
  return err;
}

// The pixels of a scanline the shift search of each neighbour pair looks at,
// at most, spread over the line: enough to show a shift where the picture's
// own lines agree unmoved, at a cost that does not grow with the width.
constexpr std::size_t kShiftSamples = 200;

/// ShiftErrors of x against y over at most kShiftSamples pixels spread
/// evenly over those a shift keeps inside the line (every third at the
/// closest); all 0 for a line too short to shift.
ShiftErrors sampled_shift_errors(std::span<const std::int32_t> x, std::span<const std::int32_t> y) {
  constexpr auto kMargin = static_cast<std::size_t>(kMaxShift);
  ShiftErrors err{};
  const std::size_t n = x.size();
  if (n < 4 * kMargin) return err;
  const std::size_t step = std::max<std::size_t>(3, (n - 2 * kMargin + kShiftSamples - 1) / kShiftSamples);
  // 32-bit sums: at most kShiftSamples differences of at most 65535.
  std::array<std::int32_t, err.size()> sums{};
  std::size_t count = 0;
  for (std::size_t i = kMargin; i + kMargin < n; i += step, ++count) {
    // x(i - kMaxShift) .. x(i + kMaxShift) against y(i): contiguous, so that
    // it vectorises; all but the last in a loop of a count of 8 (even at -O2).
    const std::int32_t* moved = x.data() + (i - kMargin);
    const std::int32_t yi = y[i];
    constexpr std::size_t kEven = sums.size() / 8 * 8;
    for (std::size_t j = 0; j < kEven; ++j) sums[j] += std::abs(moved[j] - yi);
    for (std::size_t j = kEven; j < sums.size(); ++j) sums[j] += std::abs(moved[j] - yi);
  }
  for (std::size_t j = 0; j < sums.size(); ++j) err[j] = static_cast<double>(sums[j]) / static_cast<double>(count);
  return err;
}

/// The least error of a shift by 2 pixels or more over the error unmoved
/// (1 when the unmoved error is 0).
double shift_dip(const ShiftErrors& e) {
  const double e0 = e[shift_index(0)];
  if (e0 <= 0) return 1.0;
  double least = std::numeric_limits<double>::infinity();
  for (int k = 2; k <= kMaxShift; ++k) least = std::min({least, e[shift_index(k)], e[shift_index(-k)]});
  return least / e0;
}

/// Pixels a line's sums take in one block (see Band::load).
constexpr std::size_t kSumBlock = 64;

/// What is kept of each scanline and each neighbour pair as it is read.
struct LineStats {
  double rough = 0.0;         // mean |x(i + 1) - x(i)|
  double pair_abs = 0.0;      // pair (s, s + 1): mean |x(s + 1) - x(s)|
  double pair_signed = 0.0;   // mean (x(s + 1) - x(s))
  std::int64_t pair_sum = 0;  // sum |x(s + 1) - x(s)|
  std::int32_t stretch = 0;   // at least the shortest partial stretch when the line has one, below it otherwise
  ShiftErrors pair_shift{};   // x(s + 1) moved by k against x(s), sampled
  double shift_dip = 1.0;     // shift_dip(pair_shift)
};

double median_of(std::vector<double>& v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

/// The lines of one band kept in a ring, with their statistics.
class Band {
 public:
  Band(LineSource& source, std::size_t pixels, std::size_t depth)
      : source_(source), n_(pixels), depth_(depth), ring_(pixels * depth), stats_(depth) {}

  bool load(std::int32_t s) {
    std::span<std::int32_t> line = slot(s);
    if (!source_.load(s, line)) return false;
    LineStats& st = stats_[static_cast<std::size_t>(s) % depth_];
    st = LineStats{};
    // Sums without a carried dependency, so that they vectorise; the longest
    // stretch of one value only where enough pixels equal their neighbour.
    // 32-bit sums: 8192 pixels of differences of at most 65535 stay below 2^31.
    // All but the last few pixels in blocks of a known count, which the
    // compiler vectorises even at -O2.
    std::int32_t rough = 0, equal = 0;
    const std::int32_t* x = line.data();
    std::size_t i = 1;
    for (; i + kSumBlock <= n_; i += kSumBlock) {
      std::int32_t block_rough = 0, block_equal = 0;
      const std::int32_t* at = x + i;
      for (std::size_t k = 0; k < kSumBlock; ++k) {
        block_rough += std::abs(at[k] - at[k - 1]);
        block_equal += at[k] == at[k - 1] ? 1 : 0;
      }
      rough += block_rough;
      equal += block_equal;
    }
    for (; i < n_; ++i) {
      rough += std::abs(x[i] - x[i - 1]);
      equal += x[i] == x[i - 1] ? 1 : 0;
    }
    st.rough = n_ > 1 ? static_cast<double>(rough) / static_cast<double>(n_ - 1) : 0.0;
    st.stretch = equal + 1;  // an upper bound of the longest stretch
    if (st.stretch >= min_stretch()) st.stretch = long_stretch(line, min_stretch());
    if (s > 1) pair_with_previous(s);
    return true;
  }

  /// The shortest stretch of one value a partial line is made of.
  std::int32_t min_stretch() const { return static_cast<std::int32_t>(std::max<std::size_t>(8, n_ / 20)); }

  std::span<const std::int32_t> line(std::int32_t s) const {
    return {ring_.data() + (static_cast<std::size_t>(s) % depth_) * n_, n_};
  }
  const LineStats& stats(std::int32_t s) const { return stats_[static_cast<std::size_t>(s) % depth_]; }
  std::size_t pixels() const { return n_; }

 private:
  std::span<std::int32_t> slot(std::int32_t s) {
    return {ring_.data() + (static_cast<std::size_t>(s) % depth_) * n_, n_};
  }

  /// The length of a stretch of one value of `len` pixels or more in `line`,
  /// or 0 when it has none. Any such stretch holds one of the pixels probed
  /// every len / 2: each probe is grown to its stretch, and probes inside a
  /// stretch already grown are passed over.
  static std::int32_t long_stretch(std::span<const std::int32_t> line, std::int32_t len) {
    const std::size_t n = line.size();
    const auto step = static_cast<std::size_t>(std::max(1, len / 2));
    for (std::size_t p = 0; p < n; p += step) {
      std::size_t from = p, to = p + 1;
      while (from > 0 && line[from - 1] == line[p]) --from;
      while (to < n && line[to] == line[p]) ++to;
      if (to - from >= static_cast<std::size_t>(len)) return static_cast<std::int32_t>(to - from);
      if (to > p + step) p = to - 1 - (to - 1 - p) % step;  // the next probe lies past `to`
    }
    return 0;
  }

  void pair_with_previous(std::int32_t s) {
    const std::span<const std::int32_t> a = line(s - 1), b = line(s);
    std::int32_t sum = 0, signed_sum = 0;  // below 2^31, as the line's sums
    const std::int32_t* x = a.data();
    const std::int32_t* y = b.data();
    std::size_t i = 0;
    for (; i + kSumBlock <= n_; i += kSumBlock) {  // as in load()
      std::int32_t block_sum = 0, block_signed = 0;
      const std::int32_t* above = x + i;
      const std::int32_t* below = y + i;
      for (std::size_t k = 0; k < kSumBlock; ++k) {
        const std::int32_t d = below[k] - above[k];
        block_sum += std::abs(d);
        block_signed += d;
      }
      sum += block_sum;
      signed_sum += block_signed;
    }
    for (; i < n_; ++i) {
      const std::int32_t d = y[i] - x[i];
      sum += std::abs(d);
      signed_sum += d;
    }
    LineStats& prev = stats_[static_cast<std::size_t>(s - 1) % depth_];
    prev.pair_sum = sum;
    prev.pair_abs = n_ > 0 ? static_cast<double>(sum) / static_cast<double>(n_) : 0.0;
    prev.pair_signed = n_ > 0 ? static_cast<double>(signed_sum) / static_cast<double>(n_) : 0.0;
    prev.pair_shift = sampled_shift_errors(b, a);
    prev.shift_dip = shift_dip(prev.pair_shift);
  }

  LineSource& source_;
  std::size_t n_, depth_;
  std::vector<std::int32_t> ring_;
  std::vector<LineStats> stats_;
};

/// The picture's own neighbour differences around a run: medians over the
/// pairs of the window above U and below L.
struct Natural {
  double abs = 0.0, signed_abs = 0.0, prev_abs = 0.0;
};

struct LevelFit;

/// One run under test in one band: its lines, the good lines around it and
/// the interpolation between them.
class RunTest {
 public:
  RunTest(const Band& band, const DetectSettings& set, std::int32_t a, std::int32_t b, bool relaxed)
      : band_(band),
        set_(set),
        a_(a),
        b_(b),
        g_(b - a + 1),
        has_u_(a > 1),
        has_l_(b < set.lines),
        floor_(relaxed ? set.floor / 2 : set.floor),
        relax_(relaxed ? 0.6 : 1.0) {}

  /// The damage the run shows, if any: true with `out` filled.
  bool examine(BandDamage& out);
  /// Whether the run shows the level change `found` in another band of the
  /// scene: the same way by half as much at least, its fit taking part of
  /// the difference from the interpolation away. True with `out` filled from
  /// this band's own lines.
  bool confirms(const BandDamage& found, BandDamage& out) const;
  /// Whether the run shows a sideways shift by its edges alone (for runs
  /// whose edges stand out from the picture's own differences too little
  /// for the other tests): true with `out` filled.
  bool shifted_at_edges(BandDamage& out) const;

 private:
  std::span<const std::int32_t> up() const { return band_.line(has_u_ ? a_ - 1 : b_ + 1); }
  std::span<const std::int32_t> low() const { return band_.line(has_l_ ? b_ + 1 : a_ - 1); }
  // The interpolation for the m-th line (from 1) of the run at pixel i.
  double interp(std::int32_t m, std::size_t i) const {
    const double u = up()[i], l = low()[i];
    return u + (l - u) * m / (g_ + 1);
  }
  Natural natural() const;
  double top_abs() const { return has_u_ ? band_.stats(a_ - 1).pair_abs : band_.stats(b_).pair_abs; }
  double bottom_abs() const { return has_l_ ? band_.stats(b_).pair_abs : band_.stats(a_ - 1).pair_abs; }
  // Signed means x(A) - x(U) and x(B) - x(L).
  double top_signed() const { return has_u_ ? band_.stats(a_ - 1).pair_signed : -band_.stats(b_).pair_signed; }
  double bottom_signed() const { return has_l_ ? -band_.stats(b_).pair_signed : band_.stats(a_ - 1).pair_signed; }
  // Mean |U - L| over pixels [from, to): for a run at an edge of the image,
  // its one neighbour against the next line beyond it.
  double good_difference(std::size_t from, std::size_t to) const;
  double off_extrapolation(std::int32_t c, std::size_t from, std::size_t to) const;

  // A run of one value at the first or last scanline: off the trend of the lines beyond.
  bool edge_constant_holds(std::int32_t c, double du) const;
  bool constant(BandDamage& out) const;
  // The stretches of one value of at least min_len pixels in line A that every line of the run shares.
  std::vector<std::pair<std::size_t, std::size_t>> common_stretches(std::size_t min_len) const;
  // Whether the run outside pixels [from, to) is as near the interpolation as the good lines are to each other.
  bool rest_agrees(std::size_t from, std::size_t to) const;
  bool partial(BandDamage& out) const;
  bool shifted(BandDamage& out, const Natural& nat) const;
  bool shifted_against_neighbours(BandDamage& out, const Natural& nat) const;
  // Whether the picture's own pairs next to the run's edges and inside it
  // match moved by about k (either way), or -k.
  bool pairs_match_moved(int k, int slant, double worst) const;
  // The picture's own sideways slant per line around the run: the shift by
  // which the pairs next to it match, when both match clearly by one.
  int slant() const;
  // Whether line s shows a level change of `kind` near `want` (a gain, or
  // an offset); its own offset and gain.
  bool line_confirms(std::int32_t s, Kind kind, double want, double& offset, double& gain) const;
  bool noisy(BandDamage& out) const;
  bool clipped(std::int32_t v) const;
  // Whether line s of the run shows a level change; its mean residual and
  // the sums of I and x over the pixels not clipped.
  bool level_shows(std::int32_t s, const Natural& nat, double& mean, double& sum_i, double& sum_x, double& count) const;
  bool level_line(std::int32_t s, const Natural& nat, LevelFit& fit) const;
  bool level(BandDamage& out, const Natural& nat) const;
  bool level_edges(BandDamage& out, const Natural& nat) const;
  bool other(BandDamage& out, const Natural& nat) const;

  const Band& band_;
  const DetectSettings& set_;
  std::int32_t a_, b_, g_;
  bool has_u_, has_l_;
  double floor_, relax_;
};

double RunTest::good_difference(std::size_t from, std::size_t to) const {
  if (to <= from) return 0.0;
  std::span<const std::int32_t> u = up(), l = low();
  if (!has_u_ || !has_l_) {
    // One neighbour: how it differs from the next line beyond it.
    const std::int32_t near = has_u_ ? a_ - 1 : b_ + 1;
    const std::int32_t far = has_u_ ? a_ - 2 : b_ + 2;
    if (far < 1 || far > set_.lines) return 0.0;
    u = band_.line(near);
    l = band_.line(far);
  }
  std::int64_t sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += std::abs(u[i] - l[i]);
  return static_cast<double>(sum) / static_cast<double>(to - from);
}

Natural RunTest::natural() const {
  std::vector<double> abs_d, signed_d;
  const std::int32_t u = a_ - 1, l = b_ + 1;
  for (std::int32_t p = u - kWindow; p <= u - 1; ++p) {
    if (p < 1) continue;
    abs_d.push_back(band_.stats(p).pair_abs);
    signed_d.push_back(std::abs(band_.stats(p).pair_signed));
  }
  for (std::int32_t p = l; p <= l + kWindow - 1 && p + 1 <= set_.lines; ++p) {
    abs_d.push_back(band_.stats(p).pair_abs);
    signed_d.push_back(std::abs(band_.stats(p).pair_signed));
  }
  Natural nat;
  nat.abs = std::max(median_of(abs_d), 0.5);
  nat.signed_abs = std::max(median_of(signed_d), 0.25);
  return nat;
}

double RunTest::off_extrapolation(std::int32_t c, std::size_t from, std::size_t to) const {
  // A run at the first or last scanline: how far its value lies from the
  // neighbour line carried on by the trend of the two lines beyond it.
  const std::int32_t near = has_u_ ? a_ - 1 : b_ + 1;
  const std::int32_t far = has_u_ ? a_ - 2 : b_ + 2;
  if (far < 1 || far > set_.lines || to <= from) return 0.0;
  std::span<const std::int32_t> x = band_.line(near), y = band_.line(far);
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += std::abs(2 * x[i] - y[i] - c);
  return sum / static_cast<double>(to - from);
}

/// Mean |x(i) - c| over pixels [from, to).
double mean_off(std::span<const std::int32_t> x, std::int32_t c, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += std::abs(x[i] - c);
  return to > from ? sum / static_cast<double>(to - from) : 0.0;
}

bool RunTest::edge_constant_holds(std::int32_t c, double du) const {
  const std::size_t n = band_.pixels();
  if (off_extrapolation(c, 0, n) < floor_ || du < 2 * good_difference(0, n)) return false;
  // The one neighbour must be a line of the picture, not itself a line of
  // one value (which may be the damage).
  std::span<const std::int32_t> near = up();
  return !std::all_of(near.begin(), near.end(), [&](std::int32_t v) { return v == near[0]; });
}

bool RunTest::constant(BandDamage& out) const {
  const std::size_t n = band_.pixels();
  const std::int32_t c = band_.line(a_)[0];
  for (std::int32_t s = a_; s <= b_; ++s)
    if (static_cast<std::size_t>(band_.stats(s).stretch) < n || band_.line(s)[0] != c) return false;
  // The good lines around differ from the value, each of them (the run is
  // not a line that goes on from one of them), and the value lies off what
  // they make across the run (one row of a smooth gradient is of one value
  // too).
  const double du = mean_off(up(), c, 0, n), dl = mean_off(low(), c, 0, n);
  const double good = good_difference(0, n);
  if (std::min(du, dl) < std::max(floor_, 0.25 * good)) return false;
  double off = 0.0;
  for (std::int32_t s = a_; s <= b_; ++s)
    for (std::size_t i = 0; i < n; ++i) off += std::abs(interp(s - a_ + 1, i) - c);
  off /= static_cast<double>(n) * g_;
  if (off < floor_ || off < 0.5 * good) return false;
  if ((!has_u_ || !has_l_) && !edge_constant_holds(c, du)) return false;
  out.kind = c == set_.max_value ? Kind::Saturated : c == 0 ? Kind::Dropped : Kind::Constant;
  out.fix = Fix::Interpolate;
  return true;
}

std::vector<std::pair<std::size_t, std::size_t>> RunTest::common_stretches(std::size_t min_len) const {
  const std::size_t n = band_.pixels();
  std::span<const std::int32_t> first = band_.line(a_);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && first[j] == first[i]) ++j;
    // The part of this stretch that every later line of the run holds too.
    std::size_t from = i, to = j;
    for (std::int32_t s = a_ + 1; s <= b_ && from < to; ++s) {
      std::span<const std::int32_t> x = band_.line(s);
      while (from < to && x[from] != first[i]) ++from;
      std::size_t k = from;
      while (k < to && x[k] == first[i]) ++k;
      to = k;
    }
    if (to - from >= min_len) out.emplace_back(from, to);
    i = j;
  }
  return out;
}

bool RunTest::rest_agrees(std::size_t from, std::size_t to) const {
  const std::size_t n = band_.pixels();
  double rest = 0.0, rest_good = 0.0;
  std::size_t count = 0;
  for (std::int32_t s = a_; s <= b_; ++s) {
    std::span<const std::int32_t> x = band_.line(s);
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= from && i < to) continue;
      rest += std::abs(x[i] - interp(s - a_ + 1, i));
      rest_good += std::abs(up()[i] - low()[i]);
      ++count;
    }
  }
  return count == 0 || rest <= rest_good + floor_ * static_cast<double>(count);
}

bool RunTest::partial(BandDamage& out) const {
  const std::int32_t min_len = band_.min_stretch();
  for (std::int32_t s = a_; s <= b_; ++s)
    if (band_.stats(s).stretch < min_len) return false;
  // The first stretch that the good lines around differ from, agreeing with
  // each other there (a stretch of black sky is no damage, a dropout next to
  // it is), the rest of each line agreeing with them as they agree with each
  // other: only the stretch is damaged.
  for (const auto& [from, to] : common_stretches(static_cast<std::size_t>(min_len))) {
    const std::int32_t c = band_.line(a_)[from];
    if (c != set_.min_value && c != 0 && c != set_.max_value) continue;  // a dropout reads 0 or the largest value
    const double du = mean_off(up(), c, from, to), dl = mean_off(low(), c, from, to);
    if (du < floor_ || dl < floor_ || good_difference(from, to) > 1.5 * std::min(du, dl)) continue;
    if (!rest_agrees(from, to)) continue;
    out.kind = Kind::Partial;
    out.fix = Fix::Fill;
    out.from = static_cast<int>(from);
    out.to = static_cast<int>(to);
    return true;
  }
  return false;
}

bool RunTest::shifted(BandDamage& out, const Natural& nat) const {
  const std::size_t n = band_.pixels();
  constexpr auto kMargin = static_cast<std::size_t>(kMaxShift);
  if (n < 4 * kMargin) return false;
  // A shift shows as edges well above the picture's neighbour differences.
  const double gate = std::max(floor_, 1.2 * relax_ * nat.abs);
  if ((has_u_ && top_abs() < gate) || (has_l_ && bottom_abs() < gate)) return false;
  constexpr std::size_t kStep = 3;
  // The pixels sampled on each line: every kStep-th of those a shift keeps inside the line.
  const std::size_t per_line = (n - 2 * kMargin + kStep - 1) / kStep;
  const auto sampled = static_cast<double>(per_line);
  // Unmoved, a shifted run lies far from the interpolation, further than the
  // good lines lie from each other (a quick look before the search).
  const double around = good_difference(0, n);
  double unmoved = 0.0;
  for (std::int32_t s = a_; s <= b_; ++s) {
    std::span<const std::int32_t> x = band_.line(s);
    for (std::size_t i = kMaxShift; i + kMaxShift < n; i += kStep) unmoved += std::abs(x[i] - interp(s - a_ + 1, i));
  }
  unmoved /= static_cast<double>(g_) * sampled;
  if (unmoved < std::max(2 * floor_, 0.75 * around)) return false;
  std::array<double, 2 * kMargin + 1> err{};
  std::vector<float> ip(n);
  for (std::int32_t s = a_; s <= b_; ++s) {
    std::span<const std::int32_t> x = band_.line(s);
    const std::int32_t m = s - a_ + 1;
    for (std::size_t i = 0; i < n; ++i) ip[i] = static_cast<float>(interp(m, i));
    for (int k = -kMaxShift; k <= kMaxShift; ++k) {
      float e = 0.0F;
      const std::int32_t* shifted = x.data() + k;
      for (std::size_t i = kMaxShift; i + kMaxShift < n; i += kStep)
        e += std::abs(static_cast<float>(shifted[i]) - ip[i]);
      err[static_cast<std::size_t>(k) + kMargin] += static_cast<double>(e);
    }
  }
  const double samples = static_cast<double>(g_) * sampled;
  const auto best = std::min_element(err.begin(), err.end());
  const int k = static_cast<int>(best - err.begin()) - kMaxShift;
  const double e0 = err[kMargin] / samples, ek = *best / samples;
  if (std::abs(k) < 2 || ek > 0.6 * e0 || e0 - ek < floor_) return false;
  // Moved back, the run agrees with the good lines about as well as they agree with each other.
  if (ek > 1.5 * around + floor_) return false;
  out.kind = Kind::Shifted;
  out.fix = Fix::ShiftBack;
  out.shift = k;
  return true;
}

/// The shift of least error; ties to the one nearest 0.
int best_shift(const ShiftErrors& err) {
  int best = 0;
  for (int k = -kMaxShift; k <= kMaxShift; ++k) {
    const double e = err[shift_index(k)];
    const double b = err[shift_index(best)];
    if (e < b || (e == b && std::abs(k) < std::abs(best))) best = k;
  }
  return best;
}

bool RunTest::shifted_against_neighbours(BandDamage& out, const Natural& nat) const {
  const std::size_t n = band_.pixels();
  if (n < 4 * static_cast<std::size_t>(kMaxShift) || top_abs() < 2 * floor_ || bottom_abs() < 2 * floor_) return false;
  // A shifted run matches each of its good neighbours moved back by the same
  // shift (its first line the one above, its last the one below), far better
  // than unmoved. A sheared or slanting picture matches them too, but by
  // opposite shifts, and its good lines match each other by a shift.
  const auto eu = shift_errors(band_.line(a_), up());
  const auto el = shift_errors(band_.line(b_), low());
  ShiftErrors both{};
  for (std::size_t j = 0; j < both.size(); ++j) both[j] = eu[j] + el[j];
  const int k = best_shift(both);
  if (std::abs(k) < 2 || std::abs(best_shift(eu) - k) > 3 || std::abs(best_shift(el) - k) > 3) return false;
  const auto at = [](const ShiftErrors& e, int j) { return e[shift_index(j)]; };
  if (at(eu, k) > 0.85 * at(eu, 0) || at(el, k) > 0.85 * at(el, 0)) return false;
  if (at(both, k) > relax_ * 0.7 * at(both, 0)) return false;
  if (at(eu, 0) - at(eu, k) < floor_ || at(el, 0) - at(el, k) < floor_) return false;
  if (std::max(at(eu, k), at(el, k)) > 2 * nat.abs + floor_) return false;
  const auto eul = shift_errors(up(), low());
  const int j = best_shift(eul);
  if (std::abs(j) >= 2 && at(eul, j) < 0.6 * at(eul, 0)) return false;
  out.kind = Kind::Shifted;
  out.fix = Fix::ShiftBack;
  out.shift = k;
  return true;
}

/// e(j) for a shift j from -kMaxShift to kMaxShift, infinity beyond.
double error_at(const ShiftErrors& e, int j) {
  return std::abs(j) <= kMaxShift ? e[shift_index(j)] : std::numeric_limits<double>::infinity();
}

/// The least of e(j) / e(slant) over the shifts j within 1 of slant + k
/// or of slant - k (1 when e(slant) is 0 or out of reach).
double dip_near(const ShiftErrors& e, int k, int slant) {
  double least = std::numeric_limits<double>::infinity();
  for (int j = -1; j <= 1; ++j) least = std::min({least, error_at(e, slant + k + j), error_at(e, slant - k + j)});
  const double base = error_at(e, slant);
  return base > 0 && std::isfinite(base) ? least / base : 1.0;
}

/// The shift d by which both edges of a run match their good neighbour,
/// clearly better than the picture's own slant does (eu: the run's first
/// line against the line above, matching at d + slant; el: its last
/// against the line below, at d - slant), or 0; `worst` the larger ratio
/// of the two. `slack` loosens the ratios, for a first look on sampled
/// errors.
int edge_shift(const ShiftErrors& eu, const ShiftErrors& el, int slant, double floor, double slack, double& worst) {
  double best = std::numeric_limits<double>::infinity();
  int d = 0;
  for (int j = -kMaxShift; j <= kMaxShift; ++j) {
    const double e = error_at(eu, j + slant) + error_at(el, j - slant);
    if (e < best || (e == best && std::abs(j) < std::abs(d))) {
      best = e;
      d = j;
    }
  }
  // Each edge matches at its own best shift, within 1, or nearly as well
  // (print repeats along a line, and may match a little better elsewhere).
  const auto matches = [](const ShiftErrors& e, int j) {
    const int b = best_shift(e);
    const double eb = e[shift_index(b)], ej = error_at(e, j);
    return std::abs(b - j) <= 1 || (eb > 0 ? ej <= 1.1 * eb : ej <= 0);
  };
  if (std::abs(d) < 2 || !matches(eu, d + slant) || !matches(el, d - slant)) return 0;
  const double u0 = error_at(eu, slant), l0 = error_at(el, -slant);
  const double uk = error_at(eu, d + slant), lk = error_at(el, d - slant);
  const double each = 0.92 + slack, together = 0.88 + slack;
  if (!std::isfinite(u0 + l0) || uk > each * u0 || lk > each * l0 || best > together * (u0 + l0)) return 0;
  worst = std::max(uk / u0, lk / l0);
  return u0 + l0 - best >= floor ? d : 0;
}

/// Whether x moved by `to` matches y clearly better than moved by `from`
/// (x(i + to) against y(i), a fifth less difference) in at least 40 % of the
/// blocks of columns: a shifted line does so wherever the picture has detail,
/// a chance dip of the shift search over print does not. False for a move
/// past the margin of the shift search.
bool matches_moved_in_blocks(std::span<const std::int32_t> x, std::span<const std::int32_t> y, int to, int from) {
  if (std::abs(to) > kMaxShift || std::abs(from) > kMaxShift) return false;
  const auto m = static_cast<std::size_t>(kMaxShift);
  const std::size_t n = std::min(x.size(), y.size());
  std::size_t better = 0, blocks = 0;
  for (std::size_t j = m; j + m < n; j += kBlock) {
    const std::size_t end = std::min(n - m, j + kBlock);
    std::int64_t e_to = 0, e_from = 0;
    for (std::size_t i = j; i < end; ++i) {
      const auto at = static_cast<std::ptrdiff_t>(i);
      e_to += std::abs(x[static_cast<std::size_t>(at + to)] - y[i]);
      e_from += std::abs(x[static_cast<std::size_t>(at + from)] - y[i]);
    }
    ++blocks;
    if (5 * e_to < 4 * e_from) ++better;
  }
  return 5 * better >= 2 * blocks && better > 0;
}

int RunTest::slant() const {
  if (a_ - 2 < 1 || b_ + 2 > set_.lines) return 0;
  const ShiftErrors& above = band_.stats(a_ - 2).pair_shift;
  const ShiftErrors& below = band_.stats(b_ + 1).pair_shift;
  const int s1 = best_shift(above), s2 = best_shift(below);
  if (std::abs(s1 - s2) > 1) return 0;
  if (error_at(above, s1) > 0.9 * error_at(above, 0) || error_at(below, s2) > 0.9 * error_at(below, 0)) return 0;
  return static_cast<int>(std::lround((s1 + s2) / 2.0));
}

bool RunTest::pairs_match_moved(int k, int slant, double worst) const {
  // A pair of the picture's own that matches moved nearly as well as the
  // run's edges do (or clearly, at all) tells a pattern, not a shift; inside
  // a shifted run the lines are moved alike, and their pairs match unmoved.
  const double bar = std::min(0.97, std::max(worst + 0.1, 0.9));
  for (std::int32_t p = a_ - 2; p <= b_ + 1; ++p) {
    if (p == a_ - 1 || p == b_ || p < 1 || p + 1 > set_.lines) continue;
    const bool inside = p >= a_ && p < b_;
    if (dip_near(band_.stats(p).pair_shift, k, slant) < (inside ? 0.99 : bar)) return true;
  }
  return false;
}

bool RunTest::shifted_at_edges(BandDamage& out) const {
  if (!has_u_ || !has_l_ || band_.pixels() < 4 * static_cast<std::size_t>(kMaxShift)) return false;
  // In dense texture a shifted run differs from its good neighbours no more
  // than they differ from each other, but its first line matches the line
  // above moved back, and its last the line below, by one shift; the
  // picture's own pairs around and inside the run, and the good lines
  // around it, do not match by that shift. A first look on the pairs'
  // sampled errors (the pair below the run read the other way round).
  ShiftErrors below{};
  for (int j = -kMaxShift; j <= kMaxShift; ++j) below[shift_index(j)] = band_.stats(b_).pair_shift[shift_index(-j)];
  double worst = 1.0;
  const int sl = slant();
  const int quick = edge_shift(band_.stats(a_ - 1).pair_shift, below, sl, floor_, 0.03, worst);
  if (quick == 0 || pairs_match_moved(quick, sl, worst)) return false;
  const int k =
      edge_shift(shift_errors(band_.line(a_), up()), shift_errors(band_.line(b_), low()), sl, floor_, 0.0, worst);
  if (k == 0 || pairs_match_moved(k, sl, worst)) return false;
  if (dip_near(shift_errors(low(), up()), k, (g_ + 1) * sl) < 0.8) return false;
  // A shift moves the whole line: its edges match moved clearly better in
  // many blocks of columns, where a chance dip of the search (print, blots)
  // does not.
  if (!matches_moved_in_blocks(band_.line(a_), up(), k + sl, sl) ||
      !matches_moved_in_blocks(band_.line(b_), low(), k - sl, -sl))
    return false;
  out.kind = Kind::Shifted;
  out.fix = Fix::ShiftBack;
  out.shift = k;
  return true;
}

bool RunTest::noisy(BandDamage& out) const {
  const double ru = band_.stats(has_u_ ? a_ - 1 : b_ + 1).rough;
  const double rl = band_.stats(has_l_ ? b_ + 1 : a_ - 1).rough;
  const double around = std::max(ru, rl);
  for (std::int32_t s = a_; s <= b_; ++s) {
    const double r = band_.stats(s).rough;
    if (r - around < std::max(floor_, relax_ * 0.35 * around)) return false;
  }
  if (top_abs() < floor_ || bottom_abs() < floor_) return false;
  // Noise is new in every line: the lines of the run differ from each other
  // as much as from the good lines around, and their residual from pixel to
  // pixel as much as it is large (white).
  const double edge = std::min(top_abs(), bottom_abs());
  for (std::int32_t s = a_; s < b_; ++s)
    if (band_.stats(s).pair_abs < 0.7 * edge) return false;
  const std::size_t n = band_.pixels();
  for (std::int32_t s = a_; s <= b_; ++s) {
    std::span<const std::int32_t> x = band_.line(s);
    const std::int32_t m = s - a_ + 1;
    double mag = 0.0, step = 0.0, prev = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = x[i] - interp(m, i);
      mag += std::abs(r);
      if (i > 0) step += std::abs(r - prev);
      prev = r;
    }
    if (step < 0.8 * mag) return false;
  }
  out.kind = Kind::Noisy;
  out.fix = Fix::Interpolate;
  return true;
}

/// One scanline of a run against the interpolation I: its mean residual and
/// the level model that puts it back.
struct LevelFit {
  double mean = 0.0;    // mean of x - I over every pixel
  double offset = 0.0;  // x = I + offset, or
  double gain = 1.0;    // x = gain x I
  bool is_gain = false;
};

bool RunTest::clipped(std::int32_t v) const { return v <= set_.min_value || v >= set_.max_value; }

bool RunTest::level_shows(std::int32_t s, const Natural& nat, double& mean, double& sum_i, double& sum_x,
                          double& count) const {
  std::span<const std::int32_t> x = band_.line(s);
  const std::int32_t m = s - a_ + 1;
  const std::size_t n = band_.pixels();
  // The residual's mean over the line and over each block of columns.
  std::size_t agree = 0, blocks = 0;
  std::vector<double> block_sums((n + kBlock - 1) / kBlock);
  double total = 0.0;
  sum_i = sum_x = count = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = interp(m, i);
    total += x[i] - p;
    block_sums[i / kBlock] += x[i] - p;
    if (clipped(x[i])) continue;
    sum_i += p;
    sum_x += x[i];
    count += 1;
  }
  mean = total / static_cast<double>(n);
  for (const double bs : block_sums) {
    ++blocks;
    if ((bs > 0) == (mean > 0)) ++agree;
  }
  // A level moved shows in (nearly) every block, and far above the
  // picture's own signed differences; pixels at the ends of the range
  // (clipped) may be most but not all.
  return std::abs(mean) >= std::max(floor_, relax_ * 4.0 * nat.signed_abs) &&
         static_cast<double>(agree) >= 0.75 * static_cast<double>(blocks) && count >= 0.2 * static_cast<double>(n);
}

bool RunTest::level_line(std::int32_t s, const Natural& nat, LevelFit& fit) const {
  double sum_i = 0.0, sum_x = 0.0, count = 0.0;
  if (!level_shows(s, nat, fit.mean, sum_i, sum_x, count)) return false;
  std::span<const std::int32_t> x = band_.line(s);
  const std::int32_t m = s - a_ + 1;
  const std::size_t n = band_.pixels();
  // A level moved shows the same offset in most pixels (its median near
  // its mean); picture content such as a row of text does not.
  std::vector<double> res;
  res.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!clipped(x[i])) res.push_back(x[i] - interp(m, i));
  const double med = median_of(res);
  if (med * fit.mean <= 0 || std::abs(med) < 0.5 * std::abs(fit.mean)) return false;
  // Two models: x = I + offset, or x = gain x I; the one nearer the line.
  const double gain = sum_i > 0 ? sum_x / sum_i : 1.0;
  double sse_gain = 0.0, sse_bias = 0.0, off_gain = 0.0, off_bias = 0.0, unfitted = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (clipped(x[i])) continue;
    const double p = interp(m, i), v = x[i];
    unfitted += std::abs(v - p);
    sse_gain += (v - gain * p) * (v - gain * p);
    sse_bias += (v - med - p) * (v - med - p);
    off_gain += std::abs(v - gain * p);
    off_bias += std::abs(v - med - p);
  }
  fit.is_gain = sse_gain < sse_bias && gain > 0.2;
  fit.offset = fit.is_gain ? 0.0 : med;
  fit.gain = fit.is_gain ? gain : 1.0;
  // Once the level is put back, what is left is no larger than the
  // picture's own change across the run, and smaller than the level change
  // itself (a row of print is not).
  const double spread = std::min(off_gain, off_bias) / count;
  // A level change in texture: what is left is the picture's own change,
  // larger than the level change (for a gain, where the line is dark), but
  // the fit still takes some of the difference away (print fits no level).
  const bool fitted = spread <= 0.9 * unfitted / count;
  return spread <= 1.5 * good_difference(0, n) + floor_ && (spread <= 1.5 * std::abs(med) || fitted);
}

/// How line x steps from its neighbour y, pixel by pixel over the pixels of
/// x not clipped: the two level models fitted (x = y + offset, x = gain x y)
/// and what each leaves.
struct Step {
  double offset = 0.0, gain = 1.0;
  double mean_y = 0.0;                      // mean of y
  double left_bias = 0.0, left_gain = 0.0;  // mean |x - y - offset|, mean |x - gain x y|
  double unfitted = 0.0;                    // mean |x - y|
  double typical_left_bias = 0.0, typical_left_gain = 0.0, typical_unfitted = 0.0;  // their medians
  double agree_bias = 0.0, agree_gain = 0.0;  // share of the blocks of columns that step as the whole does
  double count = 0.0;                         // pixels measured
  /// The mean change in DN under the model.
  double moved(bool is_gain) const { return is_gain ? (gain - 1) * mean_y : offset; }
  double left(bool is_gain) const { return is_gain ? left_gain : left_bias; }
  double typical_left(bool is_gain) const { return is_gain ? typical_left_gain : typical_left_bias; }
  double agree(bool is_gain) const { return is_gain ? agree_gain : agree_bias; }
};

/// The median of x - y and of x / y (where y is bright enough for a ratio)
/// over the pixels [from, to) of x not clipped; false when too few pixels.
bool median_step(std::span<const std::int32_t> x, std::span<const std::int32_t> y, std::size_t from, std::size_t to,
                 const std::array<std::int32_t, 2>& range, double& offset, double& ratio) {
  constexpr std::int32_t kDark = 16;
  std::vector<double> d, r;
  d.reserve(to - from);
  r.reserve(to - from);
  double sx = 0.0, sy = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    if (x[i] <= range[0] || x[i] >= range[1]) continue;
    d.push_back(x[i] - y[i]);
    sx += x[i];
    sy += y[i];
    if (y[i] >= kDark) r.push_back(static_cast<double>(x[i]) / y[i]);
  }
  if (5 * d.size() < to - from || d.empty()) return false;
  offset = median_of(d);
  // Where the line is mostly dark, the ratio of its sums.
  ratio = 8 * r.size() >= d.size() && r.size() >= 8 ? median_of(r) : sy > 0 ? sx / sy : 1.0;
  return true;
}

/// The share of the blocks of columns of x and y that step the way `step`
/// does, by half as much at least, under each model: their median
/// difference and median ratio (a stroke of print or an edge of the picture
/// in a block moves neither much).
void step_blocks(std::span<const std::int32_t> x, std::span<const std::int32_t> y,
                 const std::array<std::int32_t, 2>& range, Step& step) {
  double shown = 0.0, bias = 0.0, gain = 0.0;
  for (std::size_t j = 0; j < x.size(); j += kBlock) {
    double off = 0.0, ratio = 1.0;
    if (!median_step(x, y, j, std::min(x.size(), j + kBlock), range, off, ratio)) continue;
    shown += 1;
    const double want = step.gain - 1;
    if (off * step.offset > 0 && std::abs(off) >= 0.5 * std::abs(step.offset)) bias += 1;
    if ((ratio - 1) * want > 0 && std::abs(ratio - 1) >= 0.5 * std::abs(want)) gain += 1;
  }
  step.agree_bias = shown > 0 ? bias / shown : 0.0;
  step.agree_gain = shown > 0 ? gain / shown : 0.0;
}

Step measure_step(std::span<const std::int32_t> x, std::span<const std::int32_t> y, std::int32_t lo, std::int32_t hi) {
  Step step;
  const std::size_t n = x.size();
  const std::array<std::int32_t, 2> range{lo, hi};
  if (!median_step(x, y, 0, n, range, step.offset, step.gain)) return step;
  double sy = 0.0;
  std::array<std::vector<double>, 3> off;  // |x - y|, |x - y - offset|, |x - gain x y|
  for (auto& v : off) v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] <= lo || x[i] >= hi) continue;
    sy += y[i];
    off[0].push_back(std::abs(x[i] - y[i]));
    off[1].push_back(std::abs(x[i] - y[i] - step.offset));
    off[2].push_back(std::abs(x[i] - step.gain * y[i]));
  }
  step.count = static_cast<double>(off[0].size());
  for (std::size_t i = 0; i < off[0].size(); ++i) {
    step.unfitted += off[0][i];
    step.left_bias += off[1][i];
    step.left_gain += off[2][i];
  }
  step.typical_unfitted = median_of(off[0]);
  step.typical_left_bias = median_of(off[1]);
  step.typical_left_gain = median_of(off[2]);
  step.mean_y = sy / step.count;
  step.unfitted /= step.count;
  step.left_bias /= step.count;
  step.left_gain /= step.count;
  step_blocks(x, y, range, step);
  return step;
}

/// `out` repaired by a fit per scanline (at least one).
void set_fit(BandDamage& out, Kind kind, std::vector<double> offsets, std::vector<double> gains) {
  out.kind = kind;
  out.fix = Fix::Fit;
  out.offset = offsets.front();
  out.gain = gains.front();
  out.offsets = std::move(offsets);
  out.gains = std::move(gains);
}

bool RunTest::level(BandDamage& out, const Natural& nat) const {
  std::vector<double> offsets, gains;
  double mean_all = 0.0;
  bool gain_kind = true;
  for (std::int32_t s = a_; s <= b_; ++s) {
    LevelFit fit;
    if (!level_line(s, nat, fit)) return false;
    gain_kind = gain_kind && fit.is_gain;
    offsets.push_back(fit.offset);
    gains.push_back(fit.gain);
    mean_all += fit.mean;
  }
  mean_all /= g_;
  // Each edge on its own: both step the same way as the run, by half its
  // level at least, and the good lines around agree within three quarters
  // of it (the picture's own slope across the run).
  const double t = top_signed(), b = bottom_signed();
  if ((has_u_ && (t * mean_all <= 0 || std::abs(t) < 0.5 * std::abs(mean_all))) ||
      (has_l_ && (b * mean_all <= 0 || std::abs(b) < 0.5 * std::abs(mean_all))))
    return false;
  const std::size_t n = band_.pixels();
  double ul = 0.0;
  if (has_u_ && has_l_) {
    std::span<const std::int32_t> u = up(), l = low();
    for (std::size_t i = 0; i < n; ++i) ul += l[i] - u[i];
    ul /= static_cast<double>(n);
  }
  if (std::abs(ul) > 0.75 * std::abs(mean_all)) return false;
  // So do most pixels of each edge: a row of print or an edge of the picture
  // next to the run moves the mean step only.
  for (const std::int32_t s : {a_, b_}) {
    const double e =
        measure_step(band_.line(s), s == a_ ? up() : low(), set_.min_value, set_.max_value).moved(gain_kind);
    if (e * mean_all <= 0 || std::abs(e) < 0.5 * std::abs(mean_all)) return false;
  }
  set_fit(out, gain_kind ? Kind::Gain : Kind::Bias, std::move(offsets), std::move(gains));
  return true;
}

/// Whether edge e of a run (a run's line against the good line beside it)
/// shows the level change under the model: in (nearly) every block of
/// columns; what the level leaves is the picture's own difference (that of
/// the good line against the line beyond it, `beside`, or the median one
/// around, `usual`; in the mean, or in the median where strokes of print
/// make the mean large), and the level takes part of the step away (the
/// edge of a new object across the line keeps it); a weak fit only where
/// every block shows the step.
bool edge_shows(const Step& e, const Step& beside, bool is_gain, double usual, double floor, std::size_t pixels) {
  const double left = e.left(is_gain), agree = e.agree(is_gain);
  const bool natural = left <= 1.5 * std::max(usual, beside.unfitted) + floor ||
                       (beside.count > 0 && e.typical_left(is_gain) <= 1.5 * beside.typical_unfitted + floor);
  return e.count >= 0.2 * static_cast<double>(pixels) && agree >= 0.75 && natural && left <= 0.85 * e.unfitted &&
         (agree >= 0.9 || left <= 0.7 * e.unfitted);
}

bool RunTest::level_edges(BandDamage& out, const Natural& nat) const {
  const auto step = [&](std::int32_t s, std::int32_t from) {
    return measure_step(band_.line(s), band_.line(from), set_.min_value, set_.max_value);
  };
  const Step top = step(a_, a_ - 1), bottom = step(b_, b_ + 1);
  const Step above = a_ > 2 ? step(a_ - 1, a_ - 2) : Step{},
             below = b_ + 2 <= set_.lines ? step(b_ + 1, b_ + 2) : Step{};
  const bool is_gain = top.left_gain + bottom.left_gain < top.left_bias + bottom.left_bias;
  const double t = top.moved(is_gain), b = bottom.moved(is_gain);
  const double least = std::min(std::abs(t), std::abs(b));
  // Both edges step the same way by about as much, each a level change.
  if (t * b <= 0 || least < 0.5 * std::max(std::abs(t), std::abs(b)) || least < floor_) return false;
  const std::size_t n = band_.pixels();
  if (!edge_shows(top, above, is_gain, nat.abs, floor_, n) || !edge_shows(bottom, below, is_gain, nat.abs, floor_, n))
    return false;
  // The good lines step from the lines beyond them by far less, and inside
  // the run the lines step as the picture does (a level moved alike on
  // every line of the run moves no step between them).
  const double natural = std::max(std::abs(above.moved(is_gain)), std::abs(below.moved(is_gain)));
  if (least < 3 * relax_ * natural) return false;
  for (std::int32_t s = a_; s < b_; ++s)
    if (std::abs(step(s + 1, s).moved(is_gain)) > 0.5 * least) return false;
  const double offset = is_gain ? 0.0 : (top.offset + bottom.offset) / 2;
  const double gain = is_gain ? (top.gain + bottom.gain) / 2 : 1.0;
  set_fit(out, is_gain ? Kind::Gain : Kind::Bias, std::vector<double>(static_cast<std::size_t>(g_), offset),
          std::vector<double>(static_cast<std::size_t>(g_), gain));
  return true;
}

bool RunTest::other(BandDamage& out, const Natural& nat) const {
  const double limit = std::max(floor_, relax_ * set_.k_factor * nat.abs);
  const double t = top_abs(), b = bottom_abs();
  if ((has_u_ && t <= limit) || (has_l_ && b <= limit)) return false;
  if (good_difference(0, band_.pixels()) > 0.25 * std::min(has_u_ ? t : b, has_l_ ? b : t)) return false;
  // Damage of no known form spans the line: both edges over the limit in
  // nearly every block of columns (a printed rule over part of the width
  // does not).
  const std::size_t n = band_.pixels();
  std::span<const std::int32_t> u = up(), l = low(), first = band_.line(a_), last = band_.line(b_);
  std::size_t blocks = 0, over = 0;
  for (std::size_t j = 0; j < n; j += kBlock) {
    const std::size_t end = std::min(n, j + kBlock);
    double top = 0.0, bottom = 0.0;
    for (std::size_t i = j; i < end; ++i) {
      top += std::abs(first[i] - u[i]);
      bottom += std::abs(last[i] - l[i]);
    }
    const auto w = static_cast<double>(end - j);
    ++blocks;
    if (top / w > limit && bottom / w > limit) ++over;
  }
  if (static_cast<double>(over) < 0.8 * static_cast<double>(blocks)) return false;
  out.kind = Kind::Other;
  out.fix = Fix::Interpolate;
  return true;
}

bool RunTest::examine(BandDamage& out) {
  if (!has_u_ && !has_l_) return false;
  const Natural nat = natural();
  // At the first or last scanline only the one edge can be tested: only
  // whole lines of one value are taken there.
  if (!has_u_ || !has_l_) {
    const bool edge_found = constant(out);
    if (edge_found) out.fix = Fix::Neighbour;
    return edge_found;
  }
  const bool found = constant(out) || partial(out) || level(out, nat) || level_edges(out, nat) || noisy(out) ||
                     shifted(out, nat) || shifted_against_neighbours(out, nat) || shifted_at_edges(out) ||
                     other(out, nat);
  return found;
}

bool RunTest::line_confirms(std::int32_t s, Kind kind, double want, double& offset, double& gain) const {
  const std::size_t n = band_.pixels();
  std::span<const std::int32_t> x = band_.line(s);
  const std::int32_t m = s - a_ + 1;
  double sum_x = 0.0, sum_i = 0.0, count = 0.0;
  std::vector<double> res;
  res.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (clipped(x[i])) continue;
    const double p = interp(m, i);
    sum_x += x[i];
    sum_i += p;
    count += 1;
    res.push_back(x[i] - p);
  }
  if (count < 0.5 * static_cast<double>(n) || sum_i <= 0) return false;
  const bool is_gain = kind == Kind::Gain;
  const double g = sum_x / sum_i, med = median_of(res);
  double unfitted = 0.0, fitted = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (clipped(x[i])) continue;
    const double p = interp(m, i);
    unfitted += std::abs(x[i] - p);
    fitted += is_gain ? std::abs(x[i] - g * p) : std::abs(x[i] - med - p);
  }
  // The level moved the same way by half as much at least (a bias by the
  // floor at least), the fit nearer the line than the interpolation.
  const double moved = is_gain ? g - 1 : med, wanted = is_gain ? want - 1 : want;
  if (fitted > 0.9 * unfitted || moved * wanted <= 0 || std::abs(moved) < 0.5 * std::abs(wanted)) return false;
  if (!is_gain && std::abs(med) < floor_) return false;
  offset = is_gain ? 0.0 : med;
  gain = is_gain ? g : 1.0;
  return true;
}

bool RunTest::confirms(const BandDamage& found, BandDamage& out) const {
  if (!has_u_ || !has_l_ || found.fix != Fix::Fit) return false;
  std::vector<double> offsets, gains;
  for (std::int32_t s = a_; s <= b_; ++s) {
    const auto j = static_cast<std::size_t>(s - a_);
    const bool is_gain = found.kind == Kind::Gain;
    const std::vector<double>& wanted = is_gain ? found.gains : found.offsets;
    const double want = j < wanted.size() ? wanted[j] : is_gain ? found.gain : found.offset;
    double offset = 0.0, gain = 1.0;
    if (!line_confirms(s, found.kind, want, offset, gain)) return false;
    offsets.push_back(offset);
    gains.push_back(gain);
  }
  set_fit(out, found.kind, std::move(offsets), std::move(gains));
  return true;
}

/// Whether the pair (s, s + 1) could be an edge of a run: a cheap first look
/// before the tests of a run.
bool could_be_edge(const Band& band, std::int32_t s, std::int32_t inner, std::int32_t lines, double floor) {
  const LineStats& p = band.stats(s);
  if (p.pair_abs < floor) return false;
  // The previous pairs' differences, on the side away from the run.
  std::array<double, kWindow> before{};
  std::size_t count = 0;
  const std::int32_t step = inner > s ? -1 : 1;
  for (std::int32_t q = s + step; count < kWindow && q >= 1 && q + 1 <= lines; q += step)
    before[count++] = band.stats(q).pair_abs;
  std::vector<double> v(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(count));
  const double usual = count > 0 ? median_of(v) : 0.0;
  if (p.pair_abs > 1.3 * usual) return true;
  // A level step: the signed mean far above the usual ones.
  std::size_t k = 0;
  for (std::int32_t q = s + step; k < kWindow && q >= 1 && q + 1 <= lines; q += step)
    v[k++] = std::abs(band.stats(q).pair_signed);
  const double usual_signed = k > 0 ? median_of(v) : 0.0;
  if (std::abs(p.pair_signed) >= floor && std::abs(p.pair_signed) > 2.5 * usual_signed) return true;
  const double r_in = band.stats(inner).rough, r_out = band.stats(inner > s ? s : s + 1).rough;
  if (r_in > 1.2 * r_out + floor / 2) return true;
  return band.stats(inner).stretch >= band.min_stretch();
}

/// Whether the pair (s, s + 1) could be an edge of a shifted run: the lower
/// line matches the upper one moved sideways better than unmoved, and more
/// so than the picture's own pairs on the side away from the run do.
bool could_be_shift(const Band& band, std::int32_t s, std::int32_t inner, std::int32_t lines, double floor) {
  const LineStats& p = band.stats(s);
  if (p.pair_shift[shift_index(0)] < floor || p.shift_dip > 0.93) return false;
  std::array<double, kWindow> before{};
  std::size_t count = 0;
  const std::int32_t step = inner > s ? -1 : 1;
  for (std::int32_t q = s + step; count < kWindow && q >= 1 && q + 1 <= lines; q += step)
    before[count++] = band.stats(q).shift_dip;
  if (count == 0) return true;
  const auto mid = before.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(before.begin(), mid, before.begin() + static_cast<std::ptrdiff_t>(count));
  return p.shift_dip < 0.95 * *mid;
}

/// The detection over all bands.
class Detector {
 public:
  Detector(std::span<LineSource* const> sources, const DetectSettings& set) : set_(set) {
    const std::size_t depth = static_cast<std::size_t>(set.max_run) + 2 * static_cast<std::size_t>(kWindow) + 8;
    for (LineSource* s : sources) bands_.emplace_back(*s, static_cast<std::size_t>(set.pixels), depth);
    next_.assign(bands_.size(), set.edges ? 1 : 2);
  }

  bool run(std::vector<Finding>& found, DetectStats& stats);

 private:
  // Every band's runs from top scanline a, once the lines they need are read.
  void look_at(std::int32_t a, std::vector<Finding>& found);
  bool run_from(std::size_t b, std::int32_t a, BandDamage& dmg, std::int32_t& last) const;

  DetectSettings set_;
  std::vector<Band> bands_;
  std::vector<std::int32_t> next_;  // per band, the first scanline a new group may start at
  std::vector<std::uint32_t> sums_;
  bool keep_sums_ = true;
};

bool Detector::run_from(std::size_t b, std::int32_t a, BandDamage& dmg, std::int32_t& last) const {
  const Band& band = bands_[b];
  const std::int32_t n = set_.lines;
  // Every test where both edges could be edges of damage; the shift alone
  // where they could be edges of a shifted run.
  const bool top = a == 1 || could_be_edge(band, a - 1, a, n, set_.floor);
  const bool top_shift = a > 1 && (top || could_be_shift(band, a - 1, a, n, set_.floor));
  if (!top && !top_shift) return false;
  for (std::int32_t z = a; z <= n && z - a + 1 <= set_.max_run; ++z) {
    if (a == 1 && z == n) break;
    const bool full = top && (z == n || could_be_edge(band, z, z, n, set_.floor));
    if (!full && !(top_shift && z < n && could_be_shift(band, z, z, n, set_.floor))) continue;
    RunTest test(band, set_, a, z, false);
    if (full ? test.examine(dmg) : test.shifted_at_edges(dmg)) {
      // The scanline below may be bad too (its damage akin to the run's):
      // the run is the longest that passes.
      last = z;
      BandDamage longer;
      while (last < n - 1 && last - a + 2 <= set_.max_run && could_be_edge(band, last + 1, last + 1, n, set_.floor) &&
             RunTest(band, set_, a, last + 1, false).examine(longer)) {
        ++last;
        dmg = longer;
      }
      return true;
    }
  }
  return false;
}

void Detector::look_at(std::int32_t a, std::vector<Finding>& found) {
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    if (a < next_[b]) continue;
    BandDamage dmg;
    std::int32_t last = 0;
    if (!run_from(b, a, dmg, last)) continue;
    dmg.band = static_cast<int>(b);
    Finding f;
    f.first = a;
    f.last = last;
    f.bands.push_back(dmg);
    // The other bands at the same scanlines, with a lower bar.
    for (std::size_t c = 0; c < bands_.size(); ++c) {
      if (c == b || a < next_[c]) continue;
      BandDamage other;
      RunTest test(bands_[c], set_, a, last, true);
      if (test.examine(other) || test.confirms(f.bands.front(), other)) {
        other.band = static_cast<int>(c);
        f.bands.push_back(other);
        next_[c] = last + 2;
      }
    }
    std::sort(f.bands.begin(), f.bands.end(), [](const BandDamage& x, const BandDamage& y) { return x.band < y.band; });
    const Band& first_band = bands_[static_cast<std::size_t>(f.bands.front().band)];
    const double top = a > 1 ? first_band.stats(a - 1).pair_abs : first_band.stats(last).pair_abs;
    const double bottom = last < set_.lines ? first_band.stats(last).pair_abs : top;
    f.score = std::min(top, bottom);
    next_[b] = last + 2;
    found.push_back(f);
  }
}

bool Detector::run(std::vector<Finding>& found, DetectStats& stats) {
  const std::int32_t n = set_.lines;
  const std::int32_t ahead = set_.max_run + kWindow + 2;
  std::int32_t a = 1;
  for (std::int32_t s = 1; s <= n; ++s) {
    for (Band& band : bands_)
      if (!band.load(s)) return false;
    if (s > 1 && keep_sums_) {
      if (sums_.size() < (std::size_t{1} << 20)) {
        sums_.push_back(static_cast<std::uint32_t>(bands_.front().stats(s - 1).pair_sum));
      } else {
        keep_sums_ = false;
        std::vector<std::uint32_t>().swap(sums_);
      }
    }
    for (; a + ahead <= s; ++a) look_at(a, found);
  }
  for (; a <= n; ++a) look_at(a, found);
  std::sort(found.begin(), found.end(), [](const Finding& x, const Finding& y) { return x.first < y.first; });
  stats.median = std::numeric_limits<double>::quiet_NaN();
  if (keep_sums_) {
    std::vector<double> d;
    d.reserve(sums_.size());
    for (const std::uint32_t v : sums_) d.push_back(static_cast<double>(v) / static_cast<double>(set_.pixels));
    std::sort(d.begin(), d.end());
    stats.median = d.empty() ? 0.0 : d.size() % 2 ? d[d.size() / 2] : (d[d.size() / 2] + d[d.size() / 2 - 1]) / 2.0;
  }
  return true;
}

}  // namespace

bool detect(std::span<LineSource* const> bands, const DetectSettings& settings, std::vector<Finding>& found,
            DetectStats& stats) {
  found.clear();
  if (bands.empty() || settings.lines < 1 || settings.pixels < 1) return true;
  Detector detector(bands, settings);
  return detector.run(found, stats);
}

}  // namespace findbad

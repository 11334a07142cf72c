// findbad's scan of an image: the differences of neighbouring scanlines,
// their median and the runs of bad scanlines, in a memory that does not grow
// with the image.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "imgio/imagefile.hpp"
#include "imgio/pixels.hpp"

namespace findbad {

/// A run of bad scanlines, first to last, and its score (the smaller of its
/// edges' differences over the median).
struct Group {
  std::int32_t first, last;
  double score;
  std::int32_t size() const { return last - first + 1; }
};

/// Scanlines of an image read as signed values, and their differences.
class Scanner {
 public:
  explicit Scanner(imgio::ImageFile& image)
      : image_(image), a_(static_cast<std::size_t>(image.pixels())), b_(static_cast<std::size_t>(image.pixels())) {}

  /// Reads scanline `s` into `line` as signed values; false after the message.
  bool load(std::int64_t s, std::vector<std::int32_t>& line) {
    if (image_.read_scanline(s, buffer_) != imgio::IoStatus::Ok) {
      tools::complain("cannot read scanline " + std::to_string(s) + " (file cut short?)");
      return false;
    }
    (void)imgio::decode_pixels(buffer_, image_.bits(), std::span<std::int32_t>(line));
    return true;
  }

  /// The sum of |x(i) - y(i)|: below 2^30 (8192 pixels, differences of at
  /// most 65535).
  static std::int64_t sum_of_differences(const std::vector<std::int32_t>& x, const std::vector<std::int32_t>& y) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += std::abs(x[i] - y[i]);
    return sum;
  }
  /// The difference of two scanlines: the mean of |x(i) - y(i)|.
  double mean_difference(std::int64_t sum) const {
    return a_.empty() ? 0.0 : static_cast<double>(sum) / static_cast<double>(a_.size());
  }

  /// Calls visit(sum) for the scanline pairs (1, 2), (2, 3), ... in order
  /// with their sum_of_differences; false after a read failure.
  template <typename Visit>
  bool each_neighbour_sum(Visit visit) {
    const std::int32_t n = image_.lines();
    if (n < 1 || !load(1, a_)) return n < 1;
    for (std::int32_t s = 1; s < n; ++s) {
      if (!load(s + 1, b_)) return false;
      visit(sum_of_differences(a_, b_));
      std::swap(a_, b_);
    }
    return true;
  }

  /// Difference of two scanlines anywhere in the image; negative after a
  /// read failure.
  double between(std::int64_t s, std::int64_t t) {
    if (!load(s, a_) || !load(t, b_)) return -1.0;
    return mean_difference(sum_of_differences(a_, b_));
  }

  std::size_t pixels() const { return a_.size(); }

 private:
  imgio::ImageFile& image_;
  alignas(16) std::array<std::byte, imgio::kBufferBytes> buffer_{};
  std::vector<std::int32_t> a_, b_;
};

/// The sums of differences of the neighbour pairs, (1, 2), (2, 3), ...: kept
/// from the first pass over the image while there are at most kKept of them
/// (4 MB), so that an image of up to a million scanlines is read once; a
/// taller one is read again for each later pass, in the same fixed memory.
class NeighbourSums {
 public:
  static constexpr std::size_t kKept = std::size_t{1} << 20;

  /// `keep`: at most this many sums are kept (kKept unless a test asks for fewer).
  explicit NeighbourSums(Scanner& scan, std::size_t keep = kKept) : scan_(scan), keep_(keep) {}

  /// Calls visit(sum) for every pair in order; false after a read failure.
  template <typename Visit>
  bool each(Visit visit) {
    if (!read_) {
      read_ = true;
      kept_all_ = true;
      return scan_.each_neighbour_sum([&](std::int64_t sum) {
        if (kept_all_ && kept_.size() < keep_) {
          kept_.push_back(static_cast<std::uint32_t>(sum));  // below 2^30
        } else if (kept_all_) {
          kept_all_ = false;
          std::vector<std::uint32_t>().swap(kept_);
        }
        visit(sum);
      });
    }
    if (!kept_all_) return scan_.each_neighbour_sum(visit);
    for (const std::uint32_t sum : kept_) visit(std::int64_t{sum});
    return true;
  }
  /// The sum of pair k (from 1) when every sum is kept; -1 otherwise.
  std::int64_t kept(std::int64_t k) const {
    return kept_all_ && read_ ? std::int64_t{kept_[static_cast<std::size_t>(k - 1)]} : -1;
  }

 private:
  Scanner& scan_;
  std::size_t keep_;
  std::vector<std::uint32_t> kept_;
  bool read_ = false;
  bool kept_all_ = false;
};

/// The neighbour differences d(k) (of scanlines k and k + 1): the kept sums,
/// or worked out again in order as they are asked for, the last `keep` of
/// them kept (the memory of a window of the image, whatever its number of
/// scanlines).
class DiffWindow {
 public:
  DiffWindow(Scanner& scan, const NeighbourSums& sums, std::size_t keep)
      : scan_(scan), sums_(sums), kept_(keep), x_(scan.pixels()), y_(scan.pixels()) {}

  /// d(k) in `d`, for k from 1, never below the largest k asked before minus
  /// `keep` + 1; false after a read failure.
  bool at(std::int64_t k, double& d) {
    if (const std::int64_t sum = sums_.kept(k); sum >= 0) {
      d = scan_.mean_difference(sum);
      return true;
    }
    while (next_ <= k) {
      if (next_ == 1 && !scan_.load(1, x_)) return false;
      if (!scan_.load(next_ + 1, y_)) return false;
      kept_[static_cast<std::size_t>(next_) % kept_.size()] =
          scan_.mean_difference(Scanner::sum_of_differences(x_, y_));
      std::swap(x_, y_);
      ++next_;
    }
    d = kept_[static_cast<std::size_t>(k) % kept_.size()];
    return true;
  }

 private:
  Scanner& scan_;
  const NeighbourSums& sums_;
  std::vector<double> kept_;
  std::vector<std::int32_t> x_, y_;  // scanlines next_ and next_ + 1
  std::int64_t next_ = 1;
};

/// The median of the neighbour differences (the mean of the two middle ones
/// for an even count; 0 when there are none), in two passes over the sums
/// with counters of a fixed size: the sums of differences (below 2^30) by
/// their high bits, then the low bits of those in the one or two buckets that
/// hold the middle ranks. False after a read failure.
[[nodiscard]] bool median_difference(Scanner& scan, NeighbourSums& sums, double& median);

/// The runs of bad scanlines, top to bottom, of an image of `n` scanlines:
/// d(s - 1) is the difference across the top edge of scanline s, d(b) across
/// the bottom edge of scanline b. False after a read failure.
[[nodiscard]] bool find_groups(Scanner& scan, DiffWindow& d, std::int32_t n, double limit, double m,
                               std::int64_t max_run, std::vector<Group>& groups);

}  // namespace findbad

#include "findbad_scan.hpp"

namespace findbad {

bool median_difference(Scanner& scan, NeighbourSums& sums, double& median) {
  constexpr int kLowBits = 14;
  constexpr std::size_t kBuckets = std::size_t{1} << (30 - kLowBits);
  constexpr std::int64_t kLowMask = (std::int64_t{1} << kLowBits) - 1;
  std::vector<std::uint64_t> high(kBuckets);
  std::uint64_t count = 0;
  auto bucket = [&](std::int64_t sum) { return std::min(static_cast<std::size_t>(sum >> kLowBits), kBuckets - 1); };
  if (!sums.each([&](std::int64_t sum) {
        ++high[bucket(sum)];
        ++count;
      }))
    return false;
  median = 0.0;
  if (count == 0) return true;
  // Ranks from 0 in ascending order: `upper` the middle one (odd count) or
  // the upper of the two middle ones, `lower` the other one.
  const std::uint64_t upper = count / 2;
  const std::uint64_t lower = count % 2 != 0 ? upper : upper - 1;
  // The bucket holding rank r, and r's place among the bucket's sums.
  auto locate = [&](std::uint64_t r, std::size_t& b, std::uint64_t& within) {
    std::uint64_t below = 0;
    for (b = 0; below + high[b] <= r; ++b) below += high[b];
    within = r - below;
  };
  std::size_t lower_bucket = 0, upper_bucket = 0;
  std::uint64_t lower_within = 0, upper_within = 0;
  locate(lower, lower_bucket, lower_within);
  locate(upper, upper_bucket, upper_within);
  std::vector<std::uint64_t> low_of_lower(std::size_t{1} << kLowBits), low_of_upper(std::size_t{1} << kLowBits);
  if (!sums.each([&](std::int64_t sum) {
        const std::size_t b = bucket(sum);
        const auto low = static_cast<std::size_t>(sum & kLowMask);
        if (b == lower_bucket) ++low_of_lower[low];
        if (b == upper_bucket) ++low_of_upper[low];
      }))
    return false;
  auto value = [&](const std::vector<std::uint64_t>& low, std::size_t b, std::uint64_t within) {
    std::size_t v = 0;
    for (std::uint64_t seen = 0; seen + low[v] <= within; ++v) seen += low[v];
    return scan.mean_difference(static_cast<std::int64_t>((b << kLowBits) | v));
  };
  median = value(low_of_upper, upper_bucket, upper_within);
  if (count % 2 == 0) median = (median + value(low_of_lower, lower_bucket, lower_within)) / 2.0;
  return true;
}

namespace {

// The run of bad scanlines from scanline s whose top edge (difference `top`)
// is over the limit: its last scanline in `last`, 0 when no run of at most
// max_run scanlines ends there with agreeing scanlines around it. False after
// a read failure.
bool run_from(Scanner& scan, DiffWindow& d, std::int32_t s, std::int32_t n, double limit, std::int64_t max_run,
              std::int32_t& last, double& bottom) {
  last = 0;
  for (std::int32_t b = s; b <= n - 1 && b - s + 1 <= max_run; ++b) {
    if (!d.at(b, bottom)) return false;
    if (bottom <= limit) continue;
    // The scanlines around the run must agree, or this is an edge of the picture.
    const double around = scan.between(s - 1, b + 1);
    if (around < 0) return false;
    if (around <= limit) {
      last = b;
      return true;
    }
  }
  return true;
}

}  // namespace

bool find_groups(Scanner& scan, DiffWindow& d, std::int32_t n, double limit, double m, std::int64_t max_run,
                 std::vector<Group>& groups) {
  for (std::int32_t s = 2; s <= n - 1;) {
    double top = 0.0;
    if (!d.at(s - 1, top)) return false;
    std::int32_t last = 0;
    double bottom = 0.0;
    if (top > limit && !run_from(scan, d, s, n, limit, max_run, last, bottom)) return false;
    if (last == 0) {
      ++s;
      continue;
    }
    groups.push_back({s, last, std::min(top, bottom) / m});
    s = last + 2;  // scanline last + 1 is good
  }
  return true;
}

}  // namespace findbad

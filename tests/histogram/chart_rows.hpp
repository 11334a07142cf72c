// Border rows of the chart arithmetic, worked out by hand: the bar length
// (n / m * 100 + 1.5) / 2 formed in double and truncated, and the cumulative
// percentage cum + n / N * 100 formed in double and stored in single. Shared
// by the unit test and the test that compiles the numerics at full
// optimisation with fused multiply-adds on offer.
#pragma once

#include <cstdint>

namespace histogram {

struct BarRow {
  int line;
  std::int64_t n, mode;
  int length;
};
inline constexpr BarRow kBarRows[] = {
    {__LINE__, 29, 200, 7},    // 7.999999999999999 (exactly 8)
    {__LINE__, 57, 200, 14},   // 14.999999999999998 (exactly 15)
    {__LINE__, 113, 200, 28},  // 28.999999999999996 (exactly 29)
    {__LINE__, 1, 8, 7},       // 7 exactly, in double too
    {__LINE__, 5, 8, 32},      // 32 exactly
    {__LINE__, 1, 40, 2},      // 2 exactly
    {__LINE__, 37, 40, 47},    // 47 exactly
    {__LINE__, 1, 3, 17},      // 17.41...
    {__LINE__, 2, 3, 34},      // 34.08...
    {__LINE__, 1, 7, 7},       // 7.89...
    {__LINE__, 49, 50, 49},    // 49.75
    {__LINE__, 200, 200, 50},  // the mode itself
    {__LINE__, 0, 200, 0},     // an empty class
    {__LINE__, 1, 0, 0},       // no mode count: no bar
    // The mode count as stored in single precision: 16777217 is held as
    // 16777216, so the mode's own bar is (100.0000059604645 + 1.5) / 2.
    {__LINE__, 16777217, 16777217, 50},
    {__LINE__, 16777216, 16777217, 50},
};

struct CumulativeRow {
  int line;
  float before;
  std::int64_t n, used;
  float after;
  bool shown;  // 0.1 <= after <= 99.9, both thresholds in single
};
inline constexpr CumulativeRow kCumulativeRows[] = {
    // Three pixels of 1 in 3000: 0.1 exactly as the threshold holds it;
    // rounded at every step the third total would be 0.099999994.
    {__LINE__, 0.0f, 1, 3000, 0.0333333351f, false},
    {__LINE__, 0.0333333351f, 1, 3000, 0.0666666701f, false},
    {__LINE__, 0.0666666701f, 1, 3000, 0.1f, true},
    {__LINE__, 0.0333333351f, 2, 3000, 0.1f, true},
    // The reverse at 0.1: in double just below (a single chain: 0.1).
    {__LINE__, 0.000990096596069634f, 1, 1010, 0.0999999940f, false},
    // On 99.9 in double (a single chain: 99.9000092, not shown).
    {__LINE__, 33.2333336f, 2, 3, 99.9f, true},
    // The reverse at 99.9: in double just above (a single chain: 99.9).
    {__LINE__, 16.5666733f, 5, 6, 99.9000092f, false},
    {__LINE__, 0.0f, 999, 1000, 99.9f, true},
    {__LINE__, 0.0f, 1, 1000, 0.1f, true},
    // Ties at one decimal kept exact (in single 47 / 80 gives 58.7499962).
    {__LINE__, 0.0f, 47, 80, 58.75f, true},
    {__LINE__, 0.0f, 3, 80, 3.75f, true},
    {__LINE__, 0.0f, 61, 80, 76.25f, true},
    {__LINE__, 0.0f, 1, 8, 12.5f, true},
    {__LINE__, 58.75f, 33, 80, 100.0f, false},
};

}  // namespace histogram

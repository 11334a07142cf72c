// The statistics do not change when the machine offers fused multiply-adds
// and the optimiser is free to use them: this target compiles the numerics
// again with -O3 -mfma, under the same floating-point flags as the program.
#include <gtest/gtest.h>

#include <cmath>

#include "chart_rows.hpp"
#include "histnum.hpp"

namespace histogram {
namespace {

bool cpu_has_fma() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("fma");
#else
  return true;
#endif
}

TEST(Contraction, VarianceOfAConstantWindowIsZero) {
  if (!cpu_has_fma()) GTEST_SKIP() << "no fused multiply-add on this machine";
  // Three pixels of 1500: class 1501, class sum 4503, class square sum
  // 6759003, both exact. N * sq and s * s are both 20277009, which single
  // precision cannot hold; each rounds the same way, so the difference is 0.
  const float s = 4503.0f;
  const float sq = 6759003.0f;
  // Fused, N * sq is not rounded before s * s is taken from it: not zero.
  const float s2 = s * s;
  const float fused = std::fma(3.0f, sq, -s2);
  ASSERT_NE(fused, 0.0f);
  EXPECT_EQ(sample_variance(3, s, sq), 0.0f);
}

TEST(Contraction, ChartRowsAtFullOptimisation) {
  // The border rows of the chart arithmetic, literal expected values, with
  // the numerics compiled at -O3 -mfma.
  for (const BarRow& r : kBarRows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(bar_length(r.n, r.mode), r.length);
  }
  for (const CumulativeRow& r : kCumulativeRows) {
    SCOPED_TRACE(r.line);
    const float after = add_percentage(r.before, r.n, r.used);
    EXPECT_EQ(after, r.after);
    EXPECT_EQ(chart_shows(after), r.shown);
  }
}

TEST(Contraction, WorkedSpreadAtFullOptimisation) {
  // The same values as a class table would give for 0, 0, 1, 3.
  EXPECT_EQ(sample_variance(4, 8.0f, 22.0f), 2.0f);
  EXPECT_EQ(sample_variance(10, 55.0f, 385.0f), 9.16666698f);  // 825 / 90 in single
}

}  // namespace
}  // namespace histogram

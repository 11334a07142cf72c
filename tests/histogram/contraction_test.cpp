// The statistics do not change when the machine offers fused multiply-adds
// and the optimiser is free to use them: this target compiles the numerics
// again with -O3 -mfma, under the same floating-point flags as the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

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

TEST(Contraction, CumulativePercentageRoundsTheShareFirst) {
  if (!cpu_has_fma()) GTEST_SKIP() << "no fused multiply-add on this machine";
  // The share n / N * 100 is rounded before it is added; fused, it would
  // not be (3 of 5 pixels, then 1 more: 80 exactly, fused 80.0000076).
  struct Row {
    int line;
    std::int64_t before, n, used;
  };
  const Row rows[] = {{__LINE__, 3, 1, 5}, {__LINE__, 3, 1, 6}, {__LINE__, 2, 1, 7}};
  int differing = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const float cum = add_percentage(0.0f, r.before, r.used);
    const float share = static_cast<float>(r.n) / static_cast<float>(r.used);
    const float separate = cum + share * 100.0f;
    const float fused = std::fma(share, 100.0f, cum);
    if (fused != separate) ++differing;
    EXPECT_EQ(add_percentage(cum, r.n, r.used), separate);
  }
  EXPECT_EQ(differing, 3) << "a row where fusing would not matter";
}

TEST(Contraction, WorkedSpreadAtFullOptimisation) {
  // The same values as a class table would give for 0, 0, 1, 3.
  EXPECT_EQ(sample_variance(4, 8.0f, 22.0f), 2.0f);
  EXPECT_EQ(sample_variance(10, 55.0f, 385.0f), 825.0f / 90.0f);
}

}  // namespace
}  // namespace histogram

// The repair's interpolation without a division per pixel, against its
// definition: upper + ((lower - upper) x m) / (g + 1) with the step truncated
// toward zero. Every pixel difference a pair of 16-bit (or 8-bit) pixels can
// have, for the steps m / (g + 1) that can occur: exhaustively for the small
// groups, at every g of the 32-bit multiplier for the differences where an
// error would show first, and for large and random groups of the wide one.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "repair.hpp"

namespace {

constexpr std::int32_t kMaxDifference = 65535;  // 32767 - (-32768)

// The definition: 64-bit, C++ division truncating toward zero.
std::int32_t defined_step(std::int32_t d, std::int32_t m, std::int32_t g) {
  return static_cast<std::int32_t>(std::int64_t{d} * m / (std::int64_t{g} + 1));
}

// Pixel pairs with every difference from -65535 to 65535: lower - upper = d.
struct AllDifferences {
  std::vector<std::int16_t> upper, lower;
  AllDifferences() {
    for (std::int32_t d = -kMaxDifference; d <= kMaxDifference; ++d) {
      const std::int32_t u = d >= 0 ? -32768 : 32767;
      upper.push_back(static_cast<std::int16_t>(u));
      lower.push_back(static_cast<std::int16_t>(u + d));
    }
  }
};
const AllDifferences& all_differences() {
  static const AllDifferences pairs;
  return pairs;
}

// Every difference for one step, through LineStep::of and through a line;
// returns the first difference that fails, or 0 when none does (the step
// of 0 is 0 in both).
std::int32_t first_wrong_difference(std::int32_t m, std::int32_t g) {
  const rerow::LineStep step(m, g);
  const AllDifferences& pairs = all_differences();
  std::vector<std::int16_t> out(pairs.upper.size());
  rerow::interpolate_line(pairs.upper, pairs.lower, m, g, out);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int32_t d = pairs.lower[i] - pairs.upper[i];
    if (step.of(d) != defined_step(d, m, g) || out[i] != pairs.upper[i] + defined_step(d, m, g)) return d;
  }
  return 0;
}

TEST(RerowLineStep, EveryDifferenceForEveryStepOfSmallGroups) {
  for (std::int32_t g = 1; g <= 12; ++g) {
    for (std::int32_t m = 1; m <= g; ++m) {
      ASSERT_EQ(first_wrong_difference(m, g), 0) << "m = " << m << ", g = " << g;
    }
  }
}

TEST(RerowLineStep, EveryDifferenceForLargeGroups) {
  // Both sides of the change from the 32-bit to the 47-bit multiplier, and
  // the largest group a 32-bit G can give.
  const std::int32_t groups[] = {255, 256, 65534, 65535, 65536, 65537, 99999, 1 << 24, 1000003, 2147483646, 2147483647};
  for (const std::int32_t g : groups) {
    const std::int32_t steps[] = {1, 2, g / 3 + 1, g / 2 + 1, g - 1, g};
    for (const std::int32_t m : steps) {
      ASSERT_EQ(first_wrong_difference(m, g), 0) << "m = " << m << ", g = " << g;
    }
  }
  EXPECT_EQ(rerow::LineStep(1, 65535).shift(), 32);
  EXPECT_EQ(rerow::LineStep(1, 65536).shift(), 47);
  EXPECT_EQ(rerow::LineStep(1, 256, rerow::LineStep::kEightBitLimit).shift(), 16);
  EXPECT_EQ(rerow::LineStep(1, 257, rerow::LineStep::kEightBitLimit).shift(), 32);
}

TEST(RerowLineStep, RandomStepsOfRandomGroups) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::int32_t> group(1, 2147483647);
  for (int k = 0; k < 60; ++k) {
    const std::int32_t g = k % 2 == 0 ? group(random) % 70000 + 1 : group(random);
    const std::int32_t m = std::uniform_int_distribution<std::int32_t>(1, g)(random);
    ASSERT_EQ(first_wrong_difference(m, g), 0) << "m = " << m << ", g = " << g;
  }
}

TEST(RerowLineStep, EveryGroupOfTheNarrowMultiplierWhereAnErrorShowsFirst) {
  // The multiplier rounds up: its error grows with |d| and shows first where
  // the exact quotient lies just below an integer. For every g up to 70000
  // (every group of the 32-bit multiplier and the first of the wide one),
  // the largest differences and those making d m one below a multiple of
  // g + 1.
  std::vector<std::int32_t> diffs;
  std::vector<std::int16_t> upper;
  std::vector<std::int16_t> lower;
  std::vector<std::int16_t> out;
  for (std::int32_t g = 1; g <= 70000; ++g) {
    const std::int64_t d_plus_1 = std::int64_t{g} + 1;
    const std::int32_t steps[] = {1, g, g / 2 + 1};
    for (const std::int32_t m : steps) {
      const rerow::LineStep step(m, g);
      diffs.assign({kMaxDifference, kMaxDifference - 1, kMaxDifference - 2, 32767, 32768});
      // d = k (g + 1) - 1 for m = 1: d / (g + 1) just below k.
      for (std::int64_t d = kMaxDifference / d_plus_1 * d_plus_1 - 1; d > 0 && diffs.size() < 8; d -= d_plus_1) {
        diffs.push_back(static_cast<std::int32_t>(d));
      }
      // Through LineStep::of, and through a line from both ends of the range.
      upper.clear();
      lower.clear();
      for (const std::int32_t d : diffs) {
        ASSERT_EQ(step.of(d), defined_step(d, m, g)) << "d = " << d << ", m = " << m << ", g = " << g;
        ASSERT_EQ(step.of(-d), defined_step(-d, m, g)) << "d = " << -d << ", m = " << m << ", g = " << g;
        upper.insert(upper.end(), {-32768, 32767});
        lower.insert(lower.end(), {static_cast<std::int16_t>(-32768 + d), static_cast<std::int16_t>(32767 - d)});
      }
      out.resize(upper.size());
      rerow::interpolate_line(upper, lower, m, g, out);
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], upper[i] + defined_step(lower[i] - upper[i], m, g))
            << upper[i] << " to " << lower[i] << ", m = " << m << ", g = " << g;
      }
    }
  }
}

TEST(RerowInterpolateLine, EveryEightBitDifferenceForEveryStepOfTheSixteenBitMultiplier) {
  // Every group with g + 1 <= 257 (the 16-bit multiplier) and the first two
  // past it, every m, every difference of two 8-bit pixels.
  std::vector<std::int16_t> upper;
  std::vector<std::int16_t> lower;
  for (std::int32_t d = -255; d <= 255; ++d) {
    const std::int32_t u = d >= 0 ? 0 : 255;
    upper.push_back(static_cast<std::int16_t>(u));
    lower.push_back(static_cast<std::int16_t>(u + d));
  }
  std::vector<std::byte> out(upper.size());
  for (std::int32_t g = 1; g <= 258; ++g) {
    for (std::int32_t m = 1; m <= g; ++m) {
      rerow::interpolate_line8(upper, lower, m, g, out);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int32_t v = upper[i] + defined_step(lower[i] - upper[i], m, g);
        ASSERT_EQ(std::to_integer<std::int32_t>(out[i]), v)
            << upper[i] << " to " << lower[i] << ", m = " << m << ", g = " << g;
      }
    }
  }
}

TEST(RerowInterpolateLine, SixteenBitExtremesAndEveryPairOfEightBitPixels) {
  // 16 bits: the extreme values and their neighbours against each other.
  const std::array<std::int16_t, 6> extremes{-32768, -32767, -1, 0, 32766, 32767};
  std::vector<std::int16_t> upper;
  std::vector<std::int16_t> lower;
  for (const std::int16_t a : extremes) {
    for (const std::int16_t b : extremes) {
      upper.push_back(a);
      lower.push_back(b);
    }
  }
  for (const std::int32_t g : {1, 2, 3, 7, 100, 65535, 65536, 2147483647}) {
    for (const std::int32_t m : {1, g / 2 + 1, g}) {
      std::vector<std::int16_t> out(upper.size());
      rerow::interpolate_line(upper, lower, m, g, out);
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], upper[i] + defined_step(lower[i] - upper[i], m, g))
            << upper[i] << " to " << lower[i] << ", m = " << m << ", g = " << g;
        ASSERT_EQ(out[i], rerow::interpolate(upper[i], lower[i], m, g));
      }
    }
  }
  // 8 bits: all 65536 pairs of values 0 to 255, one byte a pixel.
  upper.clear();
  lower.clear();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      upper.push_back(static_cast<std::int16_t>(a));
      lower.push_back(static_cast<std::int16_t>(b));
    }
  }
  // Every step of the small groups, and steps of the groups on both sides
  // of the change from the 16-bit to the 32-bit multiplier (g + 1 = 257).
  std::vector<std::pair<std::int32_t, std::int32_t>> steps;  // m, g
  for (std::int32_t g = 1; g <= 6; ++g) {
    for (std::int32_t m = 1; m <= g; ++m) steps.emplace_back(m, g);
  }
  for (const std::int32_t g : {100, 255, 256, 257, 258, 65535, 65536}) {
    for (const std::int32_t m : {1, 2, g / 3 + 1, g / 2 + 1, g - 1, g}) steps.emplace_back(m, g);
  }
  for (const auto& [m, g] : steps) {
    std::vector<std::byte> out(upper.size());
    rerow::interpolate_line8(upper, lower, m, g, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::int32_t v = upper[i] + defined_step(lower[i] - upper[i], m, g);
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 255);
      ASSERT_EQ(std::to_integer<std::int32_t>(out[i]), v)
          << upper[i] << " to " << lower[i] << ", m = " << m << ", g = " << g;
    }
  }
}

TEST(RerowInterpolateLine, WritesOnlyTheGivenWidth) {
  const std::array<std::int16_t, 3> upper{0, 255, 10};
  const std::array<std::int16_t, 3> lower{255, 0, 20};
  std::array<std::byte, 4> out{std::byte{99}, std::byte{99}, std::byte{99}, std::byte{99}};
  rerow::interpolate_line8(upper, lower, 1, 2, std::span(out.data(), 3));
  EXPECT_EQ(out, (std::array<std::byte, 4>{std::byte{85}, std::byte{170}, std::byte{13}, std::byte{99}}));
}

}  // namespace

// The repair arithmetic and the output FCB of rerow. The scanline flow (what
// is copied, dropped and replaced) is checked on real files by the golden
// transcripts.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "imgio/fcb.hpp"
#include "repair.hpp"

namespace {

// One case: a pixel pair and the g values expected between them, where step m adds (lower - upper)
// x m / (g + 1) to upper.
struct InterpolationRow {
  int line;
  std::int16_t upper;
  std::int16_t lower;
  std::int32_t g;
  std::vector<std::int16_t> replaced;  // m = 1 to g
};

// Rounding down would differ from truncation only when the difference is negative: from 20 to 10
// with g = 3, m = 1 the step is -10/4 = -2.5, cut to -2, giving 18 and not 17.
TEST(RerowInterpolate, StepIsTruncatedTowardZeroInEitherDirection) {
  const std::vector<InterpolationRow> rows = {
      {__LINE__, 10, 20, 3, {12, 15, 17}},
      {__LINE__, 20, 10, 3, {18, 15, 13}},
      {__LINE__, -1, 1, 1, {0}},
      {__LINE__, 1, -1, 1, {0}},
      {__LINE__, 7, 7, 4, {7, 7, 7, 7}},
      {__LINE__, 0, 255, 2, {85, 170}},
      {__LINE__, 255, 0, 2, {170, 85}},
      {__LINE__, 3, 6, 2, {4, 5}},
      {__LINE__, 6, 3, 4, {6, 5, 5, 4}},  // -3/5, -6/5, -9/5, -12/5
      // The difference does not fit 16 bits: the arithmetic is wider.
      {__LINE__, -30000, 30000, 1, {0}},
      {__LINE__, -32768, 32767, 2, {-10923, 10922}},
      {__LINE__, 32767, -32768, 2, {10922, -10923}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    // Must stop the test on a mismatch, since the loop below indexes replaced up to g - 1.
    ASSERT_EQ(row.replaced.size(), static_cast<std::size_t>(row.g));
    for (std::int32_t m = 1; m <= row.g; ++m) {
      SCOPED_TRACE(testing::Message() << "m = " << m);
      EXPECT_EQ(rerow::interpolate(row.upper, row.lower, m, row.g), row.replaced[static_cast<std::size_t>(m - 1)]);
    }
  }
}

TEST(RerowInterpolate, LineWorksPixelByPixelOverTheGivenWidthOnly) {
  const std::array<std::int16_t, 4> upper{10, 20, -1, 300};
  const std::array<std::int16_t, 4> lower{20, 10, 1, -300};
  std::array<std::int16_t, 5> out{99, 99, 99, 99, 99};
  rerow::interpolate_line(upper, lower, 1, 3, std::span(out.data(), 4));
  // The last pixel falls from 300 by 600/4 = 150; the fifth element, outside the span, keeps its
  // 99.
  EXPECT_EQ(out, (std::array<std::int16_t, 5>{12, 18, -1, 150, 99}));
  rerow::interpolate_line(upper, lower, 3, 3, std::span(out.data(), 4));
  EXPECT_EQ(out, (std::array<std::int16_t, 5>{17, 13, 0, -150, 99}));
}

TEST(RerowOutputFcb, TakesPixelSizeAndWindowFromTheInputAndClearsTheRest) {
  imgio::Fcb in;
  imgio::Fcb out;
  for (int n = 1; n <= imgio::kFcbEntries; ++n) {
    // Nonzero values on both sides, so an entry wrongly copied from the input and one left
    // untouched in the output both show against the expected 0.
    in(n) = 1000 + n;
    out(n) = -n;  // whatever the storage held before
  }
  in(1) = 16;
  in(2) = 51;
  in(3) = 9;
  rerow::prepare_output(in, out);
  EXPECT_EQ(out(1), 16);
  EXPECT_EQ(out(2), 51);
  EXPECT_EQ(out(3), 9);
  for (int n = 4; n <= imgio::kFcbEntries; ++n) {
    SCOPED_TRACE(testing::Message() << "FCB(" << n << ")");
    EXPECT_EQ(out(n), 0);
  }
}

TEST(RerowLinePixels, WindowWidthClampedToALine) {
  imgio::Fcb in;
  // Pairs of FCB(2) and the expected pixel count: negative widths give 0, and 9000 is cut to 8192.
  const std::array<std::array<std::int32_t, 2>, 5> rows{{{51, 51}, {0, 0}, {-3, 0}, {8192, 8192}, {9000, 8192}}};
  for (const auto& [fcb2, n] : rows) {
    SCOPED_TRACE(testing::Message() << "FCB(2) = " << fcb2);
    in(2) = fcb2;
    EXPECT_EQ(rerow::line_pixels(in), n);
  }
}

}  // namespace

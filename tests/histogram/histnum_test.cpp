// The histogram job's numerics on small windows whose results are worked out
// by hand: classes, totals, spread, grouping, mode and chart lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chart_rows.hpp"
#include "histnum.hpp"
#include "histpass.hpp"

namespace histogram {
namespace {

// An owned copy of one ChartLine. The bar is held as a string so that tests can compare it after
// chart_lines has returned.
struct Line {
  int gray;
  std::int64_t count;
  float cum;
  std::string bar;
};

// Holds the results and the chart lines in the order they were emitted. The class counts stay in
// the HistTables passed to run, so check those before the next run on the same tables.
struct Job {
  JobResult r;
  std::vector<Line> chart;
};

// Builds an expected bar by writing stars over the axis from its left end, so axis marks to the
// right of the last star remain. The index is not checked: `stars` must not exceed the length of
// kAxis.
std::string stars_then_axis(int stars) {
  std::string s(kAxis.begin(), kAxis.end());
  for (int i = 0; i < stars; ++i) s[static_cast<std::size_t>(i)] = '*';
  return s;
}

// One job over `values` (16-bit pixels, one line), as HISTPASS runs it after the reads.
Job run(HistTables& t, const std::vector<std::int16_t>& values, std::int32_t lower, std::int32_t upper,
        std::int32_t k = 1) {
  // Some tests call run several times on the same tables; without both clears, counts of the
  // earlier job would be added to this one.
  t.tally.clear();
  t.classes.clear();
  t.tally.add_line16(values);
  auto [wl, wu] = working_bounds(lower, upper);
  Job job;
  // The order matters: evaluate takes the spread from single classes, and group_and_find_mode then
  // overwrites the count at each group's end. The chart comes last because it needs those grouped
  // counts and the mode count.
  job.r = evaluate(wl, wu, t, range_size(lower, upper), lower, upper, static_cast<std::int64_t>(values.size()));
  group_and_find_mode(job.r, t.classes, k);
  chart_lines(job.r, t.classes, [&](const ChartLine& l) {
    job.chart.push_back({l.gray_level, l.count, l.cumulative, std::string(l.bar.begin(), l.bar.end())});
  });
  return job;
}

class HistNum : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, so tables are shared between the runs of one
  // test but not between tests.
  std::unique_ptr<HistTables> t = std::make_unique<HistTables>();
};

// Under the direct mapping a class is the gray level plus 1, so the pixels fall in classes 1, 1,
// 2, 4: sum 8, square sum 1 + 1 + 4 + 16 = 22, variance (4 * 22 - 8 * 8) / (4 * 3) = 2.
TEST_F(HistNum, WorkedExample) {
  Job j = run(*t, {0, 0, 1, 3}, 0, 3);
  EXPECT_EQ(j.r.map.first, 1);
  EXPECT_EQ(j.r.map.last, 4);
  EXPECT_EQ(t->classes(1), 2);
  EXPECT_EQ(t->classes(2), 1);
  EXPECT_EQ(t->classes(3), 0);
  EXPECT_EQ(t->classes(4), 1);
  EXPECT_EQ(j.r.stats.tested, 4);
  EXPECT_EQ(j.r.stats.used, 4);
  EXPECT_EQ(j.r.stats.mean, 1.0f);
  EXPECT_EQ(j.r.stats.class_sum, 8.0f);
  EXPECT_EQ(j.r.stats.class_square_sum, 22.0f);
  EXPECT_EQ(j.r.stats.variance, 2.0f);
  EXPECT_EQ(j.r.stats.deviation, std::sqrt(2.0f));
  EXPECT_EQ(j.r.map.label(j.r.mode.cls), 0);
  EXPECT_EQ(j.r.mode.count, 2);
  // Four classes give three lines: gray level 3 brings the total to 100 percent, above the 99.9
  // limit. Gray level 2 is empty but still gets a line, since its running total of 75 is within
  // the limits.
  ASSERT_EQ(j.chart.size(), 3u);
  EXPECT_EQ(j.chart[0].gray, 0);
  EXPECT_EQ(j.chart[0].count, 2);
  EXPECT_EQ(j.chart[0].cum, 50.0f);
  EXPECT_EQ(j.chart[0].bar, stars_then_axis(50));
  EXPECT_EQ(j.chart[1].gray, 1);
  EXPECT_EQ(j.chart[1].cum, 75.0f);
  // (1 / 2 * 100 + 1.5) / 2 = 25.75, truncated to 25.
  EXPECT_EQ(j.chart[1].bar, stars_then_axis(25));
  EXPECT_EQ(j.chart[2].gray, 2);
  EXPECT_EQ(j.chart[2].count, 0);
  EXPECT_EQ(j.chart[2].cum, 75.0f);
  EXPECT_EQ(j.chart[2].bar, std::string(kAxis.begin(), kAxis.end()));
}

TEST_F(HistNum, GroupingByFour) {
  Job j = run(*t, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 9, 4);
  EXPECT_EQ(j.r.stats.mean, 4.5f);
  // From the ungrouped classes 1 to 10: (10 * 385 - 55 * 55) / (9 * 10).
  EXPECT_EQ(j.r.stats.variance, 9.16666698f);  // 825 / 90 in single
  // Groups run over classes 1-4, 5-8 and the short rest 9-10. Each group's total replaces the
  // count of its highest class, so class 4 goes from 1 to 4.
  EXPECT_EQ(t->classes(4), 4);
  EXPECT_EQ(t->classes(8), 4);
  EXPECT_EQ(t->classes(10), 2);
  EXPECT_EQ(t->classes(5), 1);  // the other classes of a group keep their own counts
  EXPECT_EQ(j.r.first_of_interest, 4);
  EXPECT_EQ(j.r.map.label(j.r.mode.cls), 3);  // class 8 only ties class 4
  EXPECT_EQ(j.r.mode.count, 4);
  ASSERT_EQ(j.chart.size(), 2u);
  EXPECT_EQ(j.chart[0].gray, 3);
  EXPECT_EQ(j.chart[0].cum, 40.0f);
  EXPECT_EQ(j.chart[0].bar, stars_then_axis(50));
  EXPECT_EQ(j.chart[1].gray, 7);
  EXPECT_EQ(j.chart[1].cum, 80.0f);
}

TEST_F(HistNum, ClassFrequencyRows) {
  struct Row {
    int line;
    std::int32_t k;
    int first_of_interest;
    std::vector<int> labels;  // chart lines
  };
  // The first class of interest is the end of the first group, held to the last class, 10. With k
  // = 3 the groups end at classes 3, 6, 9 and 10, labelled 2, 5, 8 and 9. The largest 32-bit k
  // must give 10 as well, although adding 1 to it would overflow an int.
  const Row rows[] = {
      {__LINE__, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // below 1 counts as 1
      {__LINE__, -3, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {__LINE__, 3, 3, {2, 5, 8}},  // 30, 60, 90 percent; 9 completes 100
      {__LINE__, 10, 10, {}},       // one group of all classes: 100 percent at once
      {__LINE__, 2147483647, 10, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Job j = run(*t, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 9, row.k);
    EXPECT_EQ(j.r.first_of_interest, row.first_of_interest);
    std::vector<int> labels;
    for (const Line& l : j.chart) labels.push_back(l.gray);
    EXPECT_EQ(labels, row.labels);
  }
}

TEST_F(HistNum, RescaledMappingZeroTo10000) {
  // The range size is 10001, one more than the 10000 classes, so the scale is just under 1 and the
  // values 0 and 1 share class 1.
  Job j = run(*t, {0, 1, 2, 5000, 9998, 9999, 10000}, 0, 10000);
  ASSERT_TRUE(j.r.map.rescaled);
  EXPECT_LT(j.r.map.s, 10000.0f / 10001.0f + 1e-7f);
  EXPECT_EQ(j.r.map.first, 1);
  EXPECT_EQ(j.r.map.last, 10000);
  EXPECT_EQ(t->classes(1), 2);  // 0 and 1
  EXPECT_EQ(t->classes(2), 1);
  EXPECT_EQ(t->classes(5000), 1);
  EXPECT_EQ(t->classes(9998), 2);  // 9998 and 9999
  EXPECT_EQ(t->classes(9999), 1);  // 10000
  EXPECT_EQ(t->classes(10000), 0);
  for (int v = 2; v <= 9998; ++v) ASSERT_EQ(j.r.map.class_of(v), v) << v;
  EXPECT_EQ(j.r.map.label(1), 0);
  // Labels are still class plus lower bound minus 1, so value 5000, which lies in class 5000, is
  // charted as 4999.
  EXPECT_EQ(j.r.map.label(5000), 4999);
  EXPECT_EQ(j.r.stats.mean, 5000.0f);  // 35000 / 7  // from the values themselves
}

TEST_F(HistNum, MappingAtTheBorderRows) {
  // A range size of 10000 takes the rescaled mapping with S = 1; the direct
  // mapping gives gray level 10000 a class of its own.
  struct Row {
    int line;
    std::int32_t lower, upper;
    bool rescaled;
    int first, last;
    int value, cls, label_of_cls;
  };
  // Range size 9999 is the last to map directly: 2 to 10000 puts gray level 10000 in class 10001.
  // Reversed bounds 300 and 100 have size 201 and give first 301 above last 101, a run of classes
  // with nothing in it.
  const Row rows[] = {
      {__LINE__, 0, 9999, true, 1, 10000, 9999, 10000, 9999},     {__LINE__, 0, 9999, true, 1, 10000, 0, 1, 0},
      {__LINE__, 1, 10000, true, 1, 10000, 10000, 10000, 10000},  {__LINE__, 1, 10000, true, 1, 10000, 1, 1, 1},
      {__LINE__, 2, 10000, false, 3, 10001, 10000, 10001, 10000}, {__LINE__, 0, 9998, false, 1, 9999, 9998, 9999, 9998},
      {__LINE__, 300, 100, false, 301, 101, 200, 201, 200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto [wl, wu] = working_bounds(r.lower, r.upper);
    const Mapping m = make_mapping(wl, wu, range_size(r.lower, r.upper), r.lower);
    EXPECT_EQ(m.rescaled, r.rescaled);
    EXPECT_EQ(m.first, r.first);
    EXPECT_EQ(m.last, r.last);
    EXPECT_EQ(m.class_of(r.value), r.cls);
    EXPECT_EQ(m.label(r.cls), r.label_of_cls);
  }
}

TEST(HistBounds, CheckAndRangeRows) {
  struct Row {
    int line;
    std::int32_t lower, upper;
    BoundsCheck check;
    std::int64_t range;
  };
  // The size is the distance between the bounds plus 1, whichever is larger, and needs 64 bits:
  // 2147483647 to 0 gives 2147483648. A negative bound is reported ahead of an upper bound over
  // the maximum. A large lower bound is accepted, as the last row shows.
  const Row rows[] = {
      {__LINE__, -1, 5, BoundsCheck::Negative, 7},
      {__LINE__, 5, -1, BoundsCheck::Negative, 7},
      {__LINE__, 5, 10001, BoundsCheck::AboveMax, 9997},
      {__LINE__, -5, 10001, BoundsCheck::Negative, 10007},
      {__LINE__, 0, 10000, BoundsCheck::Accepted, 10001},
      {__LINE__, 300, 100, BoundsCheck::Accepted, 201},
      {__LINE__, 2147483647, 0, BoundsCheck::Accepted, 2147483648},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(check_bounds(r.lower, r.upper), r.check);
    EXPECT_EQ(range_size(r.lower, r.upper), r.range);
  }
}

TEST_F(HistNum, BoundsAreInclusiveAndSixteenBitIsSigned) {
  // Only 10 and 20 are used, so both bounds belong to the range. The value sum covers used pixels
  // alone: 10 + 20 = 30, mean 15.
  Job j = run(*t, {-5, 9, 10, 20, 21, 300, -32768, 32767}, 10, 20);
  EXPECT_EQ(j.r.counts.below, 3);  // -5, 9, -32768
  EXPECT_EQ(j.r.counts.above, 3);  // 21, 300, 32767
  EXPECT_EQ(j.r.stats.used, 2);
  EXPECT_EQ(j.r.stats.mean, 15.0f);
  EXPECT_EQ(j.r.counts.value_sum, 30);
}

TEST_F(HistNum, ReversedBoundsUseNoPixel) {
  for (std::int32_t k : {1, 4}) {
    SCOPED_TRACE(k);
    // 150 lies below 300 and above 100: counted as both.
    Job j = run(*t, {50, 150, 350}, 300, 100, k);
    EXPECT_EQ(j.r.counts.below, 2);
    EXPECT_EQ(j.r.counts.above, 2);
    // Since 150 is counted twice, tested less below less above would be 3 - 2 - 2 = -1; the number
    // used must still be 0.
    EXPECT_EQ(j.r.stats.used, 0);
    EXPECT_EQ(j.r.stats.mean, 0.0f);
    EXPECT_EQ(j.r.stats.variance, 0.0f);
    // With no counts to compare, the mode stays at the first class, 301, whose label is the lower
    // bound.
    EXPECT_EQ(j.r.map.label(j.r.mode.cls), 300);
    EXPECT_EQ(j.r.mode.count, 0);
    EXPECT_TRUE(j.chart.empty());
  }
  // Far beyond the table: the class of interest is never looked up.
  Job far = run(*t, {50}, 19998, 10000, 7);
  // 19998 down to 10000 is a range size of 9999, still directly mapped, so the first class is
  // 19998 + 1.
  ASSERT_FALSE(far.r.map.rescaled);
  EXPECT_EQ(far.r.map.first, 19999);
  EXPECT_EQ(far.r.mode.count, 0);
  EXPECT_TRUE(far.chart.empty());
  // Reversed under the rescaled mapping: every class empty, mode count 0.
  Job wide = run(*t, {0, 5000, 10000}, 10000, 0);
  ASSERT_TRUE(wide.r.map.rescaled);
  EXPECT_EQ(wide.r.stats.used, 0);
  EXPECT_EQ(wide.r.mode.count, 0);
  EXPECT_TRUE(wide.chart.empty());
}

TEST_F(HistNum, NoneOrOnePixelInRange) {
  Job none = run(*t, {500, 600}, 0, 10);
  EXPECT_EQ(none.r.stats.used, 0);
  EXPECT_EQ(none.r.stats.mean, 0.0f);
  EXPECT_EQ(none.r.stats.variance, 0.0f);
  EXPECT_EQ(none.r.stats.deviation, 0.0f);
  // -0.0f compares equal to 0.0f, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(none.r.stats.mean));
  EXPECT_EQ(none.r.mode.count, 0);
  EXPECT_TRUE(none.chart.empty());

  Job one = run(*t, {7, 600}, 0, 10);
  EXPECT_EQ(one.r.stats.used, 1);
  EXPECT_EQ(one.r.stats.mean, 7.0f);
  // For one pixel the divisor (N - 1) * N is 0; the result must be 0, not a NaN from 0 / 0.
  EXPECT_EQ(one.r.stats.variance, 0.0f);
  EXPECT_EQ(one.r.stats.deviation, 0.0f);
}

TEST(HistChart, BarLengthRows) {
  struct Row {
    int line;
    std::int64_t n, mode;
    int length;
  };
  // 1 of 201 falls just short of one star: (0.4975 + 1.5) / 2 = 0.9988, truncated to 0. The last
  // row has counts beyond 32 bits.
  const Row rows[] = {
      {__LINE__, 2, 2, 50},
      {__LINE__, 1, 2, 25},
      {__LINE__, 0, 2, 0},
      {__LINE__, 0, 0, 0},
      {__LINE__, 1, 8, 7},    // (12.5 + 1.5) / 2 = 7 exactly
      {__LINE__, 1, 40, 2},   // (2.5 + 1.5) / 2 = 2 exactly
      {__LINE__, 1, 200, 1},  // (0.5 + 1.5) / 2 = 1 exactly
      {__LINE__, 1, 201, 0},
      {__LINE__, 1, 3, 17},                    // 33.33 + 1.5 = 34.83 / 2
      {__LINE__, 3000000000, 4000000000, 38},  // 75 + 1.5 = 76.5 / 2
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(bar_length(r.n, r.mode), r.length);
  }
}

TEST(HistChart, BarLengthIsTheDoubleExpressionTruncated) {
  for (const BarRow& r : kBarRows) {
    // The number traced is a line of chart_rows.hpp, where __LINE__ was expanded, not of this
    // file.
    SCOPED_TRACE(r.line);
    EXPECT_EQ(bar_length(r.n, r.mode), r.length);
  }
}

TEST(HistChart, CumulativePercentageFormedInDouble) {
  for (const CumulativeRow& r : kCumulativeRows) {
    SCOPED_TRACE(r.line);
    // Each row starts from a literal total, so an error in one row does not carry into the next.
    // The comparison is exact because one step in the last place decides whether a line is shown.
    const float after = add_percentage(r.before, r.n, r.used);
    EXPECT_EQ(after, r.after);
    EXPECT_EQ(chart_shows(after), r.shown);
  }
}

TEST(HistChart, ThresholdsAreSinglePrecision) {
  // One pixel in 1000: 0.001 * 100 rounds to exactly 0.1f, which is shown.
  const float tenth = add_percentage(0.0f, 1, 1000);
  EXPECT_EQ(tenth, 0.1f);
  EXPECT_TRUE(chart_shows(tenth));
  EXPECT_FALSE(chart_shows(std::nextafter(0.1f, 0.0f)));
  // Both limits are inclusive. 99.9f is about 99.9000015, so compared with a double 99.9 it would
  // count as above the limit and its line would be lost.
  EXPECT_TRUE(chart_shows(99.9f));
  EXPECT_FALSE(chart_shows(std::nextafter(99.9f, 100.0f)));
  EXPECT_FALSE(chart_shows(100.0f));
}

TEST(HistFormat, NegativeZeroNeverShown) {
  struct Row {
    int line;
    float v;
    float shown;
  };
  // The second argument is the number of decimals printed. At one decimal -0.04 would print as
  // -0.0 and loses its sign, while -0.05f lies just beyond -0.05, rounds to -0.1 and keeps it.
  const Row rows[] = {
      {__LINE__, -0.04f, 0.0f}, {__LINE__, -0.0f, 0.0f},  {__LINE__, -0.05f, -0.05f},
      {__LINE__, -3.5f, -3.5f}, {__LINE__, 0.04f, 0.04f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const float s = without_negative_zero(r.v, 1);
    EXPECT_EQ(s, r.shown);
    EXPECT_EQ(std::signbit(s), std::signbit(r.shown));
  }
}

TEST_F(HistNum, ValueSumPast2To24StaysExact) {
  // 512 x 400 pixels of 255: the value sum 52224000 is far past 2^24, where
  // a single-precision running sum stops growing by 255.
  t->tally.clear();
  t->classes.clear();
  std::vector<std::byte> line(512, std::byte{255});
  for (int i = 0; i < 400; ++i) t->tally.add_line8(line);
  std::int32_t wl = 0, wu = 255;
  JobResult r = evaluate(wl, wu, *t, range_size(0, 255), 0, 255, 512 * 400);
  group_and_find_mode(r, t->classes, 1);
  EXPECT_EQ(r.counts.value_sum, 52224000);
  EXPECT_EQ(r.stats.mean, 255.0f);
  EXPECT_EQ(r.stats.used, 204800);
  EXPECT_EQ(r.mode.count, 204800);
  EXPECT_EQ(r.map.label(r.mode.cls), 255);
  // All pixels are in class 256. The sums 204800 * 256 and 204800 * 256 * 256 are small multiples
  // of powers of two, exact in single precision, as are both products of the variance, so they
  // cancel to 0.
  EXPECT_EQ(r.stats.variance, 0.0f);
}

TEST(HistTally, LanesFoldIntoExactTotals) {
  auto tally = std::make_unique<ValueTally>();
  tally->clear();
  std::vector<std::int16_t> line(8191);  // odd: the tail of the unrolled loop counts too
  // Multiples of 7 from 0 to 8190 number 1171 per line. The last index, 8190, is one of them, so a
  // dropped tail would show as 1170.
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::int16_t>(i % 7 == 0 ? -1 : 255);
  for (int i = 0; i < 3; ++i) tally->add_line16(line);
  // 8-bit and 16-bit lines add to the same tally, hence the 2 added to the count of 255 below.
  tally->add_line8(std::vector<std::byte>{std::byte{255}, std::byte{0}, std::byte{255}});
  tally->fold();
  EXPECT_EQ(tally->count(-1), 3u * 1171);
  EXPECT_EQ(tally->count(255), 3u * (8191 - 1171) + 2);
  EXPECT_EQ(tally->count(0), 1u);
  EXPECT_EQ(tally->count(65535 - 65536), 3u * 1171);
  tally->fold();  // folding twice adds nothing
  EXPECT_EQ(tally->count(255), 3u * (8191 - 1171) + 2);
}

TEST(HistAnswer, EndsRunRows) {
  struct Row {
    int line;
    std::array<char, 4> answer;
    bool ends;
  };
  // The answer is four characters, padded with blanks. N ends the run in either case; a blank
  // answer goes on, as Y does.
  const Row rows[] = {
      {__LINE__, {'N', ' ', ' ', ' '}, true},
      {__LINE__, {'n', ' ', ' ', ' '}, true},
      {__LINE__, {'Y', ' ', ' ', ' '}, false},
      {__LINE__, {' ', ' ', ' ', ' '}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ends_run(r.answer), r.ends);
  }
}

}  // namespace
}  // namespace histogram

// findbad's detection rules on small pictures made in memory: one textured
// picture with each kind of damage injected (the group and its kind found,
// nothing else), and the false-alarm traps (a printed rule, a horizon, the
// sharp edges of an object) that hold no damage at all. And the repairs:
// a bias and a gain line fitted back, a shifted line moved back.
#include "findbad_detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "findbad_repair.hpp"

namespace {

constexpr int kWidth = 240, kLines = 64;

using Picture = std::vector<std::vector<std::int32_t>>;  // [line - 1][pixel]

class Memory : public findbad::LineSource {
 public:
  explicit Memory(const Picture& p) : p_(p) {}
  bool load(std::int32_t s, std::span<std::int32_t> line) override {
    std::copy(p_[static_cast<std::size_t>(s - 1)].begin(), p_[static_cast<std::size_t>(s - 1)].end(), line.begin());
    return true;
  }

 private:
  const Picture& p_;
};

Picture make(const std::function<double(int, int)>& value) {
  Picture p(kLines, std::vector<std::int32_t>(kWidth));
  for (int y = 0; y < kLines; ++y)
    for (int x = 0; x < kWidth; ++x)
      p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          std::clamp(static_cast<int>(std::lround(value(x, y))), 0, 255);
  return p;
}

// A fixed pseudo-random texture in [-1, 1].
double grain(int x, int y) {
  const unsigned h = (static_cast<unsigned>(x) * 73856093U) ^ (static_cast<unsigned>(y) * 19349663U);
  return static_cast<double>((h * 2654435761U) >> 16 & 0xFFFF) / 32767.5 - 1.0;
}

// Textured content: slow waves and fine grain.
double texture(int x, int y) {
  return 120 + 50 * std::sin(x / 9.0 + y / 13.0) + 25 * std::cos(x / 4.0 - y / 6.0) + 8 * grain(x, y);
}

// The groups findbad finds in the bands of one scene.
std::vector<findbad::Finding> find_in(std::span<findbad::LineSource* const> bands) {
  findbad::DetectSettings set;
  set.lines = kLines;
  set.pixels = kWidth;
  std::vector<findbad::Finding> found;
  findbad::DetectStats stats;
  EXPECT_TRUE(findbad::detect(bands, set, found, stats));
  return found;
}

std::vector<findbad::Finding> find(const Picture& p) {
  Memory m(p);
  findbad::LineSource* bands[] = {&m};
  return find_in(bands);
}

TEST(FindbadDetect, EachKindOfDamageIsFoundWithItsKind) {
  struct Row {
    int line;
    int first, last;
    const char* kind;
    std::function<int(int x, int v)> damage;
  };
  const Row rows[] = {
      {__LINE__, 30, 30, "dropped", [](int, int) { return 0; }},
      {__LINE__, 20, 21, "saturated", [](int, int) { return 255; }},
      {__LINE__, 30, 32, "noisy",
       [](int x, int v) { return std::clamp(v + static_cast<int>(40 * grain(x, v + 999)), 0, 255); }},
      {__LINE__, 40, 41, "bias", [](int, int v) { return std::clamp(v + 25, 0, 255); }},
      {__LINE__, 25, 25, "gain", [](int, int v) { return static_cast<int>(std::lround(v * 0.75)); }},
      {__LINE__, 30, 34, "partial", [](int x, int v) { return x >= 60 && x < 130 ? 0 : v; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    Picture p = make(texture);
    for (int s = r.first; s <= r.last; ++s)
      for (int x = 0; x < kWidth; ++x) {
        auto& v = p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(x)];
        v = r.damage(x, v);
      }
    const auto found = find(p);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].first, r.first);
    EXPECT_EQ(found[0].last, r.last);
    EXPECT_EQ(findbad::kind_name(found[0].bands[0].kind), r.kind);
  }
}

TEST(FindbadDetect, AShiftedLineIsFoundAndMovedBack) {
  const Picture clean = make(texture);
  Picture p = clean;
  const int k = 7;
  for (int x = 0; x < kWidth; ++x)
    p[29][static_cast<std::size_t>(x)] = clean[29][static_cast<std::size_t>(std::max(x - k, 0))];
  const auto found = find(p);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].first, 30);
  EXPECT_EQ(found[0].last, 30);
  ASSERT_EQ(found[0].bands[0].kind, findbad::Kind::Shifted);
  EXPECT_EQ(found[0].bands[0].shift, k);
  std::vector<std::int16_t> up(clean[28].begin(), clean[28].end()), low(clean[30].begin(), clean[30].end()),
      line(p[29].begin(), p[29].end());
  std::span<std::int16_t> lines[] = {line};
  findbad::repair_lines(found[0].bands[0], up, low, lines, 0, 255);
  for (int x = 0; x + k < kWidth; ++x)
    EXPECT_EQ(line[static_cast<std::size_t>(x)], clean[29][static_cast<std::size_t>(x)]) << x;
}

// Dense texture whose neighbouring lines differ by about as much as a shifted
// line differs from them: knots of grain a few pixels wide, new every line.
double dense(int x, int y) { return 128 + 40 * grain(x / 3, 0) + 35 * grain(x, y); }

TEST(FindbadDetect, AShiftedLineInDenseTextureMatchesBothNeighboursMovedBack) {
  const Picture clean = make(dense);
  for (const int k : {-12, 5}) {
    SCOPED_TRACE(k);
    Picture p = clean;
    for (int s = 30; s <= 32; ++s)
      for (int x = 0; x < kWidth; ++x)
        p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(x)] =
            clean[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(std::clamp(x - k, 0, kWidth - 1))];
    const auto found = find(p);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].first, 30);
    EXPECT_EQ(found[0].last, 32);
    ASSERT_EQ(found[0].bands[0].kind, findbad::Kind::Shifted);
    EXPECT_EQ(found[0].bands[0].shift, k);
  }
}

// Grain new in every line over knots 4 pixels wide: neighbouring lines
// differ by about as much as a shifted line differs from them, and only the
// knots match across lines.
// A pseudo-random value in [-1, 1] with no lattice along a line (a mixed hash).
double mixed(int x, int y) {
  unsigned h = static_cast<unsigned>(x) * 0x9E3779B1U + static_cast<unsigned>(y) * 0x85EBCA77U;
  h ^= h >> 15;
  h *= 0x2C1B3C6DU;
  h ^= h >> 12;
  return static_cast<double>(h & 0xFFFF) / 32767.5 - 1.0;
}
double grainy(int x, int y) { return 128 + 40 * mixed(x / 4, 0) + 30 * mixed(x, y + 1); }

// Knots slanting 3 pixels a line under fine grain: every line matches the
// one above moved, and a shifted run's edges match by its shift on top.
double slanting(int x, int y) { return 128 + 40 * mixed((x + 3 * y) / 4, 0) + 12 * mixed(x, y + 1); }

TEST(FindbadDetect, AShiftedRunInGrainOrSlantingTextureIsFoundByItsEdgesMatchingMovedBack) {
  struct Row {
    int line;
    double (*picture)(int, int);
    int first, last, k;
  };
  const Row rows[] = {
      {__LINE__, grainy, 25, 26, -10}, {__LINE__, grainy, 40, 44, 14},    {__LINE__, grainy, 30, 30, 7},
      {__LINE__, slanting, 30, 31, 9}, {__LINE__, slanting, 20, 22, -13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const Picture clean = make(r.picture);
    Picture p = clean;
    for (int s = r.first; s <= r.last; ++s)
      for (int x = 0; x < kWidth; ++x)
        p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(x)] =
            clean[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(std::clamp(x - r.k, 0, kWidth - 1))];
    const auto found = find(p);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].first, r.first);
    EXPECT_EQ(found[0].last, r.last);
    ASSERT_EQ(found[0].bands[0].kind, findbad::Kind::Shifted);
    EXPECT_EQ(found[0].bands[0].shift, r.k);
  }
}

TEST(FindbadDetect, ALevelChangeInDenseTextureIsFoundByItsFit) {
  // The line's own change from its neighbours is larger than what the level
  // change moves, but the level fitted takes part of the difference away.
  struct Row {
    double gain, offset;
    findbad::Kind kind;
  };
  for (const Row& r :
       {Row{0.85, 0, findbad::Kind::Gain}, Row{0.9, 0, findbad::Kind::Gain}, Row{1, 14, findbad::Kind::Bias}}) {
    SCOPED_TRACE(r.gain + r.offset);
    Picture p = make(dense);
    for (auto& v : p[29]) v = std::clamp(static_cast<int>(std::lround(v * r.gain + r.offset)), 0, 255);
    const auto found = find(p);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].first, 30);
    EXPECT_EQ(found[0].last, 30);
    EXPECT_EQ(found[0].bands[0].kind, r.kind);
  }
}

// Print: paper with grain and blots of ink a few pixels wide and three lines
// high, new every three lines. Neighbouring lines mostly agree; lines a few
// apart do not, so the interpolation across a run of lines misses the print.
double print(int x, int y) {
  const bool ink = grain(x / 3, y / 3 + 500) > 0.4;
  return (ink ? 45 : 200) + 6 * grain(x, y);
}

TEST(FindbadDetect, ALevelChangeOverSeveralLinesOfPrintIsFoundAtItsEdges) {
  // Each run crosses from one row of blots to the next, its edges inside a
  // row: each edge steps by the same level in (nearly) every block of
  // columns, the print kept, where the interpolation across the run leaves
  // the print's own difference.
  struct Row {
    int first, last;
    double gain, offset;
    findbad::Kind kind;
  };
  for (const Row& r : {Row{29, 32, 1, 25, findbad::Kind::Bias}, Row{30, 31, 1, -30, findbad::Kind::Bias},
                       Row{38, 41, 0.85, 0, findbad::Kind::Gain}}) {
    SCOPED_TRACE(r.first);
    const Picture clean = make(print);
    Picture p = clean;
    for (int s = r.first; s <= r.last; ++s)
      for (auto& v : p[static_cast<std::size_t>(s - 1)])
        v = std::clamp(static_cast<int>(std::lround(v * r.gain + r.offset)), 0, 255);
    const auto found = find(p);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].first, r.first);
    EXPECT_EQ(found[0].last, r.last);
    EXPECT_EQ(found[0].bands[0].kind, r.kind);
    ASSERT_EQ(found[0].bands[0].fix, findbad::Fix::Fit);
  }
  // The print as it is holds no level change.
  EXPECT_TRUE(find(make(print)).empty());
}

TEST(FindbadDetect, AGainFoundInOneBandIsConfirmedInAnotherByItsFit) {
  // A gain on two bands of a scene: plain in the first; in the second, across
  // a steep slope from dark to bright, the good lines around differ by more
  // than the gain moves the line, and only the fit against them shows it.
  // The third band, untouched, is not taken.
  const auto slope = [](int x, int y) { return 128 + 90 * std::sin((y - 29) / 6.0) + 4 * grain(x, y); };
  Picture r = make(texture), g = make(slope);
  const Picture b = make(texture);
  for (auto& v : r[29]) v = static_cast<int>(std::lround(v * 0.75));
  for (auto& v : g[29]) v = static_cast<int>(std::lround(v * 0.85));
  Memory mr(r), mg(g), mb(b);
  findbad::LineSource* bands[] = {&mr, &mg, &mb};
  const auto found = find_in(bands);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].first, 30);
  EXPECT_EQ(found[0].last, 30);
  ASSERT_EQ(found[0].bands.size(), 2U);
  EXPECT_EQ(found[0].bands[1].band, 1);
  EXPECT_EQ(found[0].bands[1].kind, findbad::Kind::Gain);
  EXPECT_NEAR(found[0].bands[1].gain, 0.85, 0.03);
}

TEST(FindbadDetect, BiasAndGainLinesAreFittedBackCloserThanInterpolation) {
  for (const bool gain : {false, true}) {
    SCOPED_TRACE(gain);
    const Picture clean = make(texture);
    Picture p = clean;
    for (auto& v : p[39]) v = gain ? static_cast<int>(std::lround(v * 1.2)) : v - 20;
    for (auto& v : p[39]) v = std::clamp(v, 0, 255);
    const auto found = find(p);
    ASSERT_EQ(found.size(), 1U);
    ASSERT_EQ(found[0].bands[0].fix, findbad::Fix::Fit);
    std::vector<std::int16_t> up(clean[38].begin(), clean[38].end()), low(clean[40].begin(), clean[40].end()),
        line(p[39].begin(), p[39].end()), interp(line);
    std::span<std::int16_t> lines[] = {line};
    findbad::repair_lines(found[0].bands[0], up, low, lines, 0, 255);
    findbad::BandDamage plain;
    std::span<std::int16_t> ilines[] = {interp};
    findbad::repair_lines(plain, up, low, ilines, 0, 255);
    double fit = 0, lin = 0;
    for (int x = 0; x < kWidth; ++x) {
      const double t = clean[39][static_cast<std::size_t>(x)];
      fit += (line[static_cast<std::size_t>(x)] - t) * (line[static_cast<std::size_t>(x)] - t);
      lin += (interp[static_cast<std::size_t>(x)] - t) * (interp[static_cast<std::size_t>(x)] - t);
    }
    EXPECT_LT(fit, 0.36 * lin);
  }
}

TEST(FindbadDetect, PicturesWithoutDamageGiveNoAlarm) {
  struct Row {
    int line;
    const char* what;
    std::function<double(int, int)> value;
  };
  const Row rows[] = {
      {__LINE__, "texture", texture},
      // A printed page: paper with grain and a dark rule two lines thick over
      // part of the width, its ink uneven.
      {__LINE__, "printed rule",
       [](int x, int y) {
         const bool rule = (y == 30 || y == 31) && x >= 40 && x < 160;
         return rule ? 40 + 15 * grain(x, y) : 225 + 6 * grain(x, y);
       }},
      // A horizon: smooth sky over textured ground, a sharp step between.
      {__LINE__, "horizon",
       [](int x, int y) {
         return y < 30 ? 200 - y + 3 * grain(x, y) : 70 + 30 * std::sin(x / 5.0) + 12 * grain(x, y);
       }},
      // An object's sharp edges: a bright box on a dark textured field.
      {__LINE__, "sharp edge",
       [](int x, int y) {
         const bool box = y >= 20 && y < 41 && x >= 60 && x < 180;
         return (box ? 220 : 50) + 10 * grain(x, y);
       }},
      // Slanting stripes: each line the one above moved sideways, the same
      // way every line (its neighbours match it by opposite shifts).
      {__LINE__, "slanting stripes",
       [](int x, int y) { return 128 + 45 * grain((x + 4 * y) / 4, 0) + 20 * std::sin((x + 4 * y) / 7.0); }},
      {__LINE__, "dense texture", dense},
      {__LINE__, "grain", grainy},
      {__LINE__, "slanting knots", slanting},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto found = find(make(r.value));
    EXPECT_TRUE(found.empty()) << found.size() << " group(s), the first " << found.front().first << "-"
                               << found.front().last << " " << findbad::kind_name(found.front().bands[0].kind);
  }
}

}  // namespace

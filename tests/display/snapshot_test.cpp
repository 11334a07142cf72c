// rgbshow and grayshow run with TELMIR_DISPLAY=snapshot:PATH; the PNG they
// leave is read back and matched pixel for pixel.

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace display_test;

// The path is relative: run_program starts the program inside the test's own TempDir, so the
// picture lands there as out.png, where snapshot_of looks for it.
const std::vector<std::string> kSnapshot = {"TELMIR_DISPLAY=snapshot:out.png"};

// Each ramp spans the full sample range over the picture: column 639 gives 1278 / 5 = 255 and row
// 399 gives 6384 / 25 = 255. blue_mix instead wraps modulo 256, so blue varies along both axes.
std::uint8_t red_ramp(int column, int) { return static_cast<std::uint8_t>(column * 2 / 5); }
std::uint8_t green_ramp(int, int row) { return static_cast<std::uint8_t>(row * 16 / 25); }
std::uint8_t blue_mix(int column, int row) { return static_cast<std::uint8_t>(3 * column + 7 * row); }

// Needs a folder without out.png, because a run does not replace an existing one; a test calling
// this twice moves or removes the first picture. The checks here are EXPECT, since a function
// returning a value cannot use ASSERT, so callers assert png.ok before calling at(), which does
// not check its index.
Png snapshot_of(const TempDir& dir, const std::string& program, const std::string& input) {
  const RunResult run = run_program(program, dir.path(), input, kSnapshot);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Png png = read_png(dir / "out.png");
  EXPECT_TRUE(png.ok);
  EXPECT_EQ(png.width, 640u);
  EXPECT_EQ(png.height, 400u);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, 3) << "8-bit palette: the screen's indexes and its 256 registers";
  return png;
}

TEST(RgbSnapshot, RampsMatchedExactly) {
  TempDir dir;
  write_band(dir / "r.img", 0xFF, kH, red_ramp);
  write_band(dir / "g.img", 0xFF, kH, green_ramp);
  write_band(dir / "b.img", 0xFF, kH, blue_mix);
  const Png png = snapshot_of(dir, "rgbshow", "r.img\ng.img\nb.img\n");
  ASSERT_TRUE(png.ok);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Red and green keep their top three bits and blue its top two. At x 639, y 0 the samples
      // are 255, 0 and 1917 mod 256 = 125, giving levels 7, 0 and 1, shown as 255, 0, 85.
      const Rgb want{kLevel8[red_ramp(x, y) / 32], kLevel8[green_ramp(x, y) / 32], kBlue8[blue_mix(x, y) / 64]};
      ASSERT_EQ(png.at(x, y), want) << "x " << x << " y " << y;
    }
  }
}

TEST(RgbSnapshot, IndexExamplesAndTheHeaderHasNoInfluence) {
  // Row 0 holds the examples; the header bytes hold other samples.
  const int samples[5][3] = {{0, 0, 0}, {255, 255, 255}, {31, 32, 63}, {32, 0, 64}, {200, 100, 150}};
  // The last example: 200 / 32 = 6, 100 / 32 = 3 and 150 / 64 = 2 select 219, 109 and 170. The
  // third and fourth sit on either side of a level boundary, 31 against 32 and 63 against 64.
  const Rgb shown[5] = {{0, 0, 0}, {255, 255, 255}, {0, 36, 0}, {36, 0, 85}, {219, 109, 170}};
  TempDir dir;
  for (int band = 0; band < 3; ++band) {
    const auto sample = [&](int x, int y) { return static_cast<std::uint8_t>(y == 0 && x < 5 ? samples[x][band] : 0); };
    // Headers are filled with 0x55, 0xAA and 0xFF, all nonzero, so a header taken for samples
    // would colour pixels expected to be black.
    write_band(dir / ("band" + std::to_string(band)), static_cast<std::uint8_t>(0x55 * (band + 1)), kH, sample);
  }
  const Png png = snapshot_of(dir, "rgbshow", "band0\nband1\nband2\n");
  ASSERT_TRUE(png.ok);
  for (int x = 0; x < 5; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(png.at(x, 0), shown[x]);
  }
  EXPECT_EQ(png.at(5, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(png.at(0, 1), (Rgb{0, 0, 0})) << "the header must not spill into row 1";
}

TEST(RgbSnapshot, LongerFilesShowTheSamePictureAndShortFilesGiveZero) {
  TempDir dir;
  write_band(dir / "r", 0, kH, red_ramp);
  write_band(dir / "g", 0, kH, green_ramp);
  write_band(dir / "b", 0, kH, blue_mix);
  // The surplus differs per band: ten scanlines, a single byte and one scanline, so neither whole
  // nor partial extra rows may shift or alter the picture.
  write_band(dir / "r+", 0x11, kH, red_ramp, 6400);
  write_band(dir / "g+", 0x22, kH, green_ramp, 1);
  write_band(dir / "b+", 0x33, kH, blue_mix, 640);
  write_band(dir / "g10", 0, 10, [](int, int) { return 0xFF; });
  // 600 bytes end inside the 640-byte header, so red has no samples at all; the 0xFF filling would
  // show up as full red if it were read as picture data.
  write_bytes(dir / "tiny", std::string(600, '\xff'));
  const Png exact = snapshot_of(dir, "rgbshow", "r\ng\nb\n");
  // Moves the picture aside so that the next run finds the name out.png free.
  std::filesystem::rename(dir / "out.png", dir / "exact.png");
  const Png longer = snapshot_of(dir, "rgbshow", "r+\ng+\nb+\n");
  std::filesystem::rename(dir / "out.png", dir / "longer.png");
  EXPECT_EQ(exact.rgb, longer.rgb);
  EXPECT_EQ(std::filesystem::file_size(dir / "r"), std::uintmax_t{640 + 400 * 640});

  // Red shorter than its header, green 10 rows, blue complete.
  const Png shortened = snapshot_of(dir, "rgbshow", "tiny\ng10\nb\n");
  ASSERT_TRUE(shortened.ok);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Each band runs out on its own: red is 0 everywhere, green drops to 0 from row 10, and blue
      // goes on unaffected to the last row.
      const Rgb want{0, y < 10 ? 255 : 0, kBlue8[blue_mix(x, y) / 64]};
      ASSERT_EQ(shortened.at(x, y), want) << "x " << x << " y " << y;
    }
  }
}

TEST(GraySnapshot, RampRowsAndIndex255AfterTheEnd) {
  TempDir dir;
  // Ten rows: a ramp over the row with the row number added, then the end.
  write_band(dir / "g.img", 0x00, 10, [](int x, int y) { return static_cast<std::uint8_t>(x * 2 / 5 + y); });
  const Png png = snapshot_of(dir, "grayshow", "g.img\n");
  ASSERT_TRUE(png.ok);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int sample = y < 10 ? (x * 2 / 5 + y) % 256 : 255;
      // A gray sample loses its low two bits, and the remaining 0 to 63 is scaled to 0 to 255 with
      // rounding. Sample 128 gives 32, then (8160 + 31) / 63 = 130.
      const int v = (sample / 4 * 255 + 31) / 63;
      ASSERT_EQ(png.at(x, y), (Rgb{v, v, v})) << "x " << x << " y " << y;
    }
  }
}

TEST(Snapshot, EveryIndexDecodesToItsRegister) {
  // Pixel k of row 0 has colour index k, for each of the 256 indexes.
  TempDir dir;
  // Builds the smallest sample that yields each part of index k: three bits red, three green, two
  // blue. For k = 182 the parts are 5, 5 and 2, so the samples are 160, 160 and 128.
  const auto level = [](int x, int band) {
    const int k = x % 256;
    return static_cast<std::uint8_t>(band == 0 ? 32 * (k >> 5) : band == 1 ? 32 * ((k >> 2) & 7) : 64 * (k & 3));
  };
  write_band(dir / "r", 0, 1, [&](int x, int) { return level(x, 0); });
  write_band(dir / "g", 0, 1, [&](int x, int) { return level(x, 1); });
  write_band(dir / "b", 0, 1, [&](int x, int) { return level(x, 2); });
  write_band(dir / "gray", 0, 1, [](int x, int) { return static_cast<std::uint8_t>(x); });
  const Png rgb = snapshot_of(dir, "rgbshow", "r\ng\nb\n");
  std::filesystem::remove(dir / "out.png");
  const Png gray = snapshot_of(dir, "grayshow", "gray\n");
  ASSERT_TRUE(rgb.ok && gray.ok);
  for (int k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rgb.at(k, 0),
              (Rgb{kLevel8[static_cast<std::size_t>(k >> 5)], kLevel8[static_cast<std::size_t>((k >> 2) & 7)],
                   kBlue8[static_cast<std::size_t>(k & 3)]}));
    const int v = (k / 4 * 255 + 31) / 63;
    EXPECT_EQ(gray.at(k, 0), (Rgb{v, v, v}));
  }
  EXPECT_EQ(rgb.at(0, 1), (Rgb{0, 0, 0})) << "rgbshow: 0 after the end";
  EXPECT_EQ(gray.at(0, 1), (Rgb{255, 255, 255})) << "grayshow: index 255 after the end";
}

TEST(GraySnapshot, GrayLevelsOfSampleIndexes) {
  TempDir dir;
  // Samples 0 to 3 share level 0, and 4 is the first to reach level 1.
  const std::uint8_t row0[] = {0, 1, 2, 3, 4, 128, 255};
  write_band(dir / "g", 0x77, 1, [&](int x, int) { return x < 7 ? row0[x] : 0; });
  // Shorter than the header and filled with zeros, so the all-white result below can only come
  // from the fill after the end, not from these bytes.
  write_bytes(dir / "tiny", std::string(100, '\0'));
  const Png png = snapshot_of(dir, "grayshow", "g\n");
  ASSERT_TRUE(png.ok);
  const int shown[] = {0, 0, 0, 0, 4, 130, 255};
  for (int x = 0; x < 7; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(png.at(x, 0), (Rgb{shown[x], shown[x], shown[x]}));
  }
  EXPECT_EQ(png.at(0, 1), (Rgb{255, 255, 255}));

  std::filesystem::remove(dir / "out.png");
  const Png white = snapshot_of(dir, "grayshow", "tiny\n");
  ASSERT_TRUE(white.ok);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) ASSERT_EQ(white.at(x, y), (Rgb{255, 255, 255})) << x << "," << y;
  }
}

TEST(Snapshot, AnExistingFileIsNeverReplaced) {
  TempDir dir;
  write_band(dir / "g", 0, kH, green_ramp);
  write_bytes(dir / "out.png", "keep me");
  // Calls run_program directly because snapshot_of expects status 0 and an empty error output.
  const RunResult run = run_program("grayshow", dir.path(), "g\n", kSnapshot);
  EXPECT_EQ(run.status, 1) << "a picture that could not be delivered is a failure";
  EXPECT_NE(run.err.find("out.png"), std::string::npos) << run.err;
  EXPECT_EQ(read_all(dir / "out.png"), "keep me");
}

}  // namespace

namespace {

TEST(ScreenChoice, WithoutAnyScreenTheRunStillCompletes) {
  TempDir dir;
  write_band(dir / "g", 0, kH, green_ramp);
  // run_program drops any inherited TELMIR_DISPLAY, so the first row runs with it unset. The empty
  // DISPLAY and WAYLAND_DISPLAY replace inherited values and count as not set.
  struct Row {
    int line;
    std::vector<std::string> env;
    std::string notice;
  } rows[] = {
      {__LINE__,
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       "grayshow: no screen for the picture; set TELMIR_DISPLAY to window, terminal or snapshot:PATH\n"},
      {__LINE__,
       {"DISPLAY=", "WAYLAND_DISPLAY=", "TELMIR_DISPLAY=snapshot"},
       "grayshow: TELMIR_DISPLAY=snapshot is not understood; set TELMIR_DISPLAY to window, terminal or "
       "snapshot:PATH\n"},
      {__LINE__,
       {"DISPLAY=", "WAYLAND_DISPLAY=", "TELMIR_DISPLAY=window"},
       "grayshow: no window (no display server: neither DISPLAY nor WAYLAND_DISPLAY is set); no picture shown\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Standard output is a file here, so no terminal is chosen either.
    const RunResult run = run_program("grayshow", dir.path(), "g\nx\n", row.env);
    EXPECT_EQ(run.status, 0);
    // One prompt only: the run ends after the first picture even though a second input line is
    // waiting.
    EXPECT_EQ(run.out, "Image Filename = ");
    EXPECT_EQ(run.err, row.notice);
  }
  // The same environment produced a notice in the first row, so its absence here shows that the
  // screen is chosen only once there is a picture to show.
  const RunResult missing = run_program("grayshow", dir.path(), "none\n", rows[0].env);
  EXPECT_EQ(missing.err, "\"none\": Can't Read\n") << "no notice before any picture is drawn";
}

}  // namespace

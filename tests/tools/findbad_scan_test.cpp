// findbad's scan with every sum kept against the same scan with only a few
// kept (so that each later pass reads the image again and the differences
// come from the window of the last ones): the median and the groups must be
// the same, on pictures with bad scanlines in runs of every length up to
// --max-run and past it, for 8 and 16 bits and odd and even numbers of pairs.
#include "findbad_scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_image.hpp"

namespace {

namespace fs = std::filesystem;

struct Scan {
  double median = 0.0;
  std::vector<findbad::Group> groups;
};

Scan scan_image(const std::string& path, std::size_t keep, std::int64_t max_run) {
  Scan out;
  imgio::ImageFile image;
  EXPECT_EQ(image.open(path), imgio::ImageOpen::Ok);
  findbad::Scanner scanner(image);
  findbad::NeighbourSums sums(scanner, keep);
  EXPECT_TRUE(findbad::median_difference(scanner, sums, out.median));
  const double m = std::max(out.median, 1.0);
  findbad::DiffWindow d(scanner, sums, static_cast<std::size_t>(max_run) + 2);
  EXPECT_TRUE(findbad::find_groups(scanner, d, image.lines(), 8 * m, m, max_run, out.groups));
  return out;
}

TEST(FindbadScan, SumsKeptOrReadAgainGiveTheSameMedianAndGroups) {
  struct Row {
    int line;
    int bits;
    std::int64_t lines;
    std::int64_t max_run;
  };
  const Row rows[] = {
      {__LINE__, 8, 200, 16}, {__LINE__, 8, 201, 4}, {__LINE__, 16, 150, 16},
      {__LINE__, 16, 151, 2}, {__LINE__, 8, 3, 16},  {__LINE__, 8, 1, 16},
  };
  const fs::path dir = fs::temp_directory_path() / ("findbad_scan_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    telmir_test::FixtureImage im;
    im.bits = r.bits;
    im.pixels = 100;
    im.lines = r.lines;
    im.name = "SCAN.IMG";
    // A smooth picture with bad runs of 1 to 6 scanlines every 20 (each run
    // far from its neighbours, both edges of it sharp).
    im.pixel = [&](std::int64_t s, std::int64_t p) -> std::int64_t {
      const std::int64_t run = (s / 20) % 6 + 1;
      const bool bad = s % 20 >= 5 && s % 20 < 5 + run;
      const std::int64_t smooth = (s + 3 * p) % 97;
      if (r.bits == 8) return bad ? 255 - smooth : smooth;
      return bad ? -30000 + 11 * p : 40 * smooth - 2000;
    };
    const std::string path = (dir / "SCAN.IMG").string();
    ASSERT_TRUE(telmir_test::write_fixture(path, im));
    const Scan kept = scan_image(path, std::size_t{1} << 20, r.max_run);
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(keep);
      const Scan again = scan_image(path, keep, r.max_run);
      EXPECT_EQ(again.median, kept.median);
      ASSERT_EQ(again.groups.size(), kept.groups.size());
      for (std::size_t k = 0; k < kept.groups.size(); ++k) {
        EXPECT_EQ(again.groups[k].first, kept.groups[k].first) << k;
        EXPECT_EQ(again.groups[k].last, kept.groups[k].last) << k;
        EXPECT_EQ(again.groups[k].score, kept.groups[k].score) << k;
      }
    }
    if (r.lines >= 200) {
      EXPECT_GE(kept.groups.size(), 8u);  // the picture has its runs found
    }
    fs::remove(path);
  }
  fs::remove_all(dir);
}

}  // namespace

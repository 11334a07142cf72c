// The real program against a reference computation written for this test:
// randomized 8- and 16-bit images (written by the suite's fixture writer, not
// through the library), windows with skips, and the mean, variance, mode and chart
// lines of GRAYTABL.OUT compared with what the single-precision formulas give.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_image.hpp"

namespace {
namespace fs = std::filesystem;

struct Image {
  int bits = 8;
  int pixels = 0;
  int lines = 0;
  std::vector<int> v;  // line by line
  int at(int line, int pixel) const { return v[static_cast<std::size_t>((line - 1) * pixels + pixel - 1)]; }
};

// Record length max(512, pixels x bits / 8): the header block in record 1, then one record per line. The stored
// name is the file name's first 12 characters.
void write_image(const fs::path& path, const Image& im) {
  telmir_test::FixtureImage f;
  f.bits = im.bits;
  f.pixels = im.pixels;
  f.lines = im.lines;
  f.reclen = std::max(512, im.pixels * im.bits / 8);
  f.name = path.filename().string().substr(0, 12);
  f.pixel = [&im](std::int64_t s, std::int64_t p) {
    return std::int64_t{im.at(static_cast<int>(s), static_cast<int>(p))};
  };
  EXPECT_TRUE(telmir_test::write_fixture(path.string(), f)) << path;
}

struct Job {
  int first_line, nlines, line_skip;
  int first_pixel, npixels, pixel_skip;
  int lower, upper, k;
};

std::string fixed(double v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  std::string s = buf;
  if (d == 0) s = s.substr(1) + ".";  // Fw.0 ends with the point
  return static_cast<int>(s.size()) > w ? std::string(static_cast<std::size_t>(w), '*') : s;
}
std::string integer(long long v, int w) {
  std::string s = std::to_string(v);
  return static_cast<int>(s.size()) > w ? std::string(static_cast<std::size_t>(w), '*')
                                        : std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// The lines of the report this job must give (statistics and chart), worked
// out directly: direct mapping only (range sizes below 10000).
std::vector<std::string> reference(const Image& im, const Job& j) {
  std::vector<int> vals;
  for (int s = j.first_line; s <= j.first_line + j.nlines - 1; s += j.line_skip + 1)
    for (int p = j.first_pixel; p <= j.first_pixel + j.npixels - 1; p += j.pixel_skip + 1) vals.push_back(im.at(s, p));
  std::map<int, long long> n;  // gray level -> count
  long long low = 0, high = 0, sum = 0, used = 0;
  for (int x : vals) {
    if (x < j.lower)
      ++low;
    else if (x > j.upper)
      ++high;
    else {
      ++n[x];
      sum += x;
      ++used;
    }
  }
  const float mean = used ? static_cast<float>(sum) / static_cast<float>(used) : 0.0f;
  float s1 = 0, s2 = 0;
  for (int c = j.lower + 1; c <= j.upper + 1; ++c) {
    const double cnt = static_cast<double>(n.count(c - 1) ? n[c - 1] : 0);
    s2 = static_cast<float>(static_cast<double>(s2) + static_cast<double>(c) * c * cnt);
    s1 = static_cast<float>(static_cast<double>(s1) + static_cast<double>(c) * cnt);
  }
  float var = 0;
  if (used > 1) {
    const float fn = static_cast<float>(used);
    volatile float a = fn * s2;  // each product rounded on its own
    volatile float b = s1 * s1;
    volatile float num = a - b;
    volatile float den = (fn - 1.0f) * fn;
    var = std::max(0.0f, num / den);
  }
  const float sd = std::sqrt(var);
  // Groups of k gray levels from the lower bound; a group's count sits at its highest level.
  std::vector<std::pair<int, long long>> groups;
  for (int g = j.lower; g <= j.upper; g += j.k) {
    const int end = std::min(g + j.k - 1, j.upper);
    long long t = 0;
    for (int x = g; x <= end; ++x) t += n.count(x) ? n[x] : 0;
    groups.push_back({end, t});
  }
  // Mode: visit every level from the first group's end; single counts stand
  // where no group ends.
  auto count_at = [&](int x) {
    for (auto& [e, t] : groups)
      if (e == x) return t;
    return n.count(x) ? n[x] : 0LL;
  };
  int mode = groups.front().first;
  long long mode_n = count_at(mode);
  for (int x = mode; x <= j.upper; ++x)
    if (count_at(x) > mode_n) {
      mode = x;
      mode_n = count_at(x);
    }

  std::vector<std::string> out;
  out.push_back(" MIN GRAY LEVEL" + integer(j.lower, 6) + "; MAX GRAY LEVEL" + integer(j.upper, 6) +
                "; MEAN GRAY LEVEL" + fixed(static_cast<double>(mean), 8, 1));
  out.push_back(" MODE:  GRAY LEVEL" + integer(mode, 6) + " OCCURS" + fixed(static_cast<double>(mode_n), 13, 0) +
                " TIMES");
  out.push_back(" TOTAL PIXELS TESTED     " + fixed(static_cast<double>(vals.size()), 15, 0));
  out.push_back(" LOW PIXELS" + integer(low, 7) + "; HIGH PIXELS" + integer(high, 7));
  out.push_back(" PIXELS USED IN HISTOGRAM" + fixed(static_cast<double>(used), 15, 0));
  out.push_back(" VARIANCE " + fixed(static_cast<double>(var), 10, 3) + " STANDARD DEVIATION " +
                fixed(static_cast<double>(sd), 10, 3));
  volatile float cum = 0;
  for (auto& [level, t] : groups) {
    // In double: the count, with N, the total and the mode count widened from
    // their single-precision values; the total stored in single again.
    volatile double widened_used = static_cast<double>(static_cast<float>(used));
    volatile double widened_mode = static_cast<double>(static_cast<float>(mode_n));
    volatile double total = static_cast<double>(cum) + static_cast<double>(t) / widened_used * 100.0;
    cum = static_cast<float>(total);
    volatile double half = (static_cast<double>(t) / widened_mode * 100.0 + 1.5) / 2.0;
    const int bar = static_cast<int>(half);
    if (cum >= 0.1f && cum <= 99.9f) {
      std::string axis(51, ' ');
      for (int i = 0; i < 51; i += 10) axis[static_cast<std::size_t>(i)] = '+';
      for (int i = 0; i < bar; ++i) axis[static_cast<std::size_t>(i)] = '*';
      out.push_back("*" + integer(level, 7) + fixed(static_cast<double>(t), 7, 0) +
                    fixed(static_cast<double>(cum), 6, 1) + axis);
    }
  }
  return out;
}

// The report lines from the MIN GRAY LEVEL line on, without the headings.
std::vector<std::string> report_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  bool on = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(" MIN GRAY LEVEL", 0) == 0) on = true;
    if (!on) continue;
    if (line.rfind(" MIN", 0) == 0 || line.rfind(" MODE", 0) == 0 || line.rfind(" TOTAL", 0) == 0 ||
        line.rfind(" LOW", 0) == 0 || line.rfind(" PIXELS", 0) == 0 || line.rfind(" VARIANCE", 0) == 0 ||
        line.rfind("*", 0) == 0)
      out.push_back(line);
  }
  return out;
}

std::vector<std::string> run_program(const Image& im, const Job& j) {
  const fs::path dir = fs::temp_directory_path() / ("histogram_ref_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_image(dir / "RAND.IMG", im);
  std::ofstream(dir / "answers") << "RAND.IMG\n"
                                 << j.first_line << "," << j.nlines << "," << j.line_skip << "\n"
                                 << j.first_pixel << "," << j.npixels << "," << j.pixel_skip << "\n"
                                 << "RANDOMIZED\n"
                                 << j.lower << " " << j.upper << "\n"
                                 << j.k << "\nN\n";
  const char* bin = std::getenv("TELMIR_BIN");
  const std::string cmd =
      "cd '" + dir.string() + "' && '" + std::string(bin ? bin : TELMIR_BIN) + "/histogram' < answers > screen 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
  auto lines = report_lines(dir / "GRAYTABL.OUT");
  fs::remove_all(dir);
  return lines;
}

Image random_image(std::uint32_t seed, int bits, int pixels, int lines, int lo, int hi) {
  std::mt19937 rng(seed);
  // A hump with tails, so that the chart has both full and empty groups.
  std::normal_distribution<double> hump((lo + hi) / 2.0, (hi - lo) / 6.0);
  Image im{bits, pixels, lines, {}};
  for (int i = 0; i < pixels * lines; ++i) im.v.push_back(std::clamp(static_cast<int>(std::lround(hump(rng))), lo, hi));
  return im;
}

TEST(HistogramReference, RandomizedImages) {
  struct Row {
    int line;
    Image im;
    Job job;
  };
  const Row rows[] = {
      {__LINE__, random_image(1, 8, 37, 23, 0, 255), {1, 0, 0, 1, 0, 0, 40, 200, 1}},
      {__LINE__, random_image(2, 8, 601, 45, 0, 255), {3, 40, 2, 5, 500, 3, 0, 255, 3}},
      {__LINE__, random_image(3, 16, 29, 17, -300, 1500), {1, 0, 0, 1, 0, 0, 0, 1200, 5}},
      {__LINE__, random_image(4, 16, 333, 31, -2000, 9000), {2, 25, 1, 1, 333, 0, 100, 8000, 40}},
      {__LINE__, random_image(5, 16, 64, 64, 250, 260), {1, 0, 0, 1, 0, 0, 0, 600, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    Job j = r.job;
    if (j.nlines == 0) j.nlines = r.im.lines;
    if (j.npixels == 0) j.npixels = r.im.pixels;
    EXPECT_EQ(run_program(r.im, j), reference(r.im, j));
  }
}

TEST(HistogramReference, CumulativePercentagesOnTheThresholds) {
  // 1000 pixels: 1 of 20, 998 of 21, 1 of 22. The cumulative percentage is
  // exactly 0.1f after 20 and exactly 99.9f after 21: both lines are shown.
  Image im{16, 40, 25, {}};
  im.v.assign(1000, 21);
  im.v[17] = 20;
  im.v[613] = 22;
  std::shuffle(im.v.begin(), im.v.end(), std::mt19937(7));
  const Job j{1, 25, 0, 1, 40, 0, 19, 23, 1};
  const auto got = run_program(im, j);
  EXPECT_EQ(got, reference(im, j));
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(got[6].substr(0, 21), "*     20     1.   0.1");
  EXPECT_EQ(got[7].substr(0, 21), "*     21   998.  99.9");
}

}  // namespace

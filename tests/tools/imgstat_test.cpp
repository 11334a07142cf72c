// imgstat against the histogram program: randomized 8- and 16-bit images and
// windows, every figure of GRAYTABL.OUT compared with imgstat's JSON (read
// with Python's json module); the plot's bars read back from its pixels.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_image.hpp"

namespace fs = std::filesystem;

namespace {

std::string bin(const std::string& program) {
  const char* env = std::getenv("TELMIR_BIN");
  return std::string(env != nullptr ? env : TELMIR_BIN) + "/" + program;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Runs `command` through the shell in `dir`; the exit status.
int sh(const fs::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command;
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

/// An image file from the suite's fixture writer: record length max(512, pixels x bits / 8), the header block in
/// record 1, then one record per scanline of `v`.
void write_image(const fs::path& path, int bits, int pixels, int lines, const std::vector<int>& v) {
  telmir_test::FixtureImage f;
  f.bits = bits;
  f.pixels = pixels;
  f.lines = lines;
  f.reclen = std::max(512, pixels * bits / 8);
  f.name = path.filename().string();
  f.pixel = [&v, pixels](std::int64_t s, std::int64_t p) {
    return std::int64_t{v[static_cast<std::size_t>((s - 1) * pixels + p - 1)]};
  };
  EXPECT_TRUE(telmir_test::write_fixture(path.string(), f)) << path;
}

/// The figures of one job's block in GRAYTABL.OUT, as printed.
struct Block {
  std::string start_line, start_pixel, lines, pixels, line_skip, pixel_skip;
  std::string mean, mode_level, mode_count, tested, low, high, used, variance, deviation;
  std::vector<std::string> chart;  // "gray count cum" per chart line
};

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

/// The text between `label` and the next ';' (or the end of the line).
std::string field(const std::string& line, const std::string& label) {
  const auto at = line.find(label);
  if (at == std::string::npos) return "?";
  const auto from = at + label.size();
  return trim(line.substr(from, line.find(';', from) - from));
}

Block parse_report(const std::string& text) {
  Block b;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" START LINE") == 0) {
      b.start_line = field(line, "START LINE");
      b.start_pixel = field(line, "START PIXEL");
      b.lines = field(line, "NO. LINES");
      b.pixels = field(line, "NO. PIXEL");
    } else if (line.find(" LINE SKIP") == 0) {
      b.line_skip = field(line, "LINE SKIP");
      b.pixel_skip = field(line, "PIXEL SKIP");
    } else if (line.find(" MIN GRAY LEVEL") == 0) {
      b.mean = field(line, "MEAN GRAY LEVEL");
    } else if (line.find(" MODE:") == 0) {
      b.mode_level = trim(line.substr(18, 6));
      b.mode_count = trim(line.substr(31, 13));
    } else if (line.find(" TOTAL PIXELS TESTED") == 0) {
      b.tested = trim(line.substr(25));
    } else if (line.find(" LOW PIXELS") == 0) {
      b.low = field(line, "LOW PIXELS");
      b.high = field(line, "HIGH PIXELS");
    } else if (line.find(" PIXELS USED IN HISTOGRAM") == 0) {
      b.used = trim(line.substr(25));
    } else if (line.find(" VARIANCE") == 0) {
      b.variance = trim(line.substr(10, 10));
      b.deviation = trim(line.substr(40, 10));
    } else if (line.size() >= 21 && line[0] == '*') {
      b.chart.push_back(trim(line.substr(1, 7)) + " " + trim(line.substr(8, 7)) + " " + trim(line.substr(15, 6)));
    }
  }
  return b;
}

/// imgstat's JSON, read by Python and printed in the report's forms.
Block from_json(const fs::path& dir, const std::string& json_file) {
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "w=d['window']\n"
      "f=lambda x,p: ('%.*f' % (p, x)) + ('.' if p == 0 else '')\n"
      "print(w['first_line'],w['first_pixel'],w['lines'],w['pixels'],w['line_skip'],w['pixel_skip'])\n"
      "print(f(d['mean'],1),d['mode']['gray_level'],f(d['mode']['count'],0),f(d['tested'],0),d['below'],d['above'],"
      "f(d['used'],0),f(d['variance'],3),f(d['deviation'],3))\n"
      "for c in d['classes']:\n"
      "  if c['shown']: print(c['gray_level'],f(c['count'],0),f(c['cumulative'],1))\n";
  std::ofstream(dir / "flat.py") << script;
  EXPECT_EQ(sh(dir, "python3 flat.py " + json_file + " > flat.txt"), 0) << slurp(dir / json_file);
  std::istringstream in(slurp(dir / "flat.txt"));
  Block b;
  in >> b.start_line >> b.start_pixel >> b.lines >> b.pixels >> b.line_skip >> b.pixel_skip;
  in >> b.mean >> b.mode_level >> b.mode_count >> b.tested >> b.low >> b.high >> b.used >> b.variance >> b.deviation;
  std::string g, n, c;
  while (in >> g >> n >> c) b.chart.push_back(g + " " + n + " " + c);
  return b;
}

class ImgstatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/imgstat_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!HasFailure())
      fs::remove_all(dir_);
    else
      std::printf("kept %s\n", dir_.c_str());
  }
  fs::path dir_;
};

struct Case {
  int line;
  int bits, pixels, lines;
  int lo, hi;           // the random values' range
  std::string window;   // imgstat --window; histogram gets the same six answers
  int lower, upper, k;  // bounds and class frequency
  std::string threads;  // imgstat --threads ("" for the default)
};

TEST_F(ImgstatTest, EveryFigureEqualsHistogramsReport) {
  const Case cases[] = {
      {__LINE__, 8, 300, 1100, 0, 255, "0,0,0,0,0,0", 0, 255, 1, ""},
      {__LINE__, 8, 317, 900, 30, 200, "5,700,2,10,200,3", 20, 180, 4, "3"},
      {__LINE__, 8, 200, 600, 0, 255, "1,600,0,1,200,0", 0, 255, 16, "7"},
      {__LINE__, 8, 120, 300, 0, 99, "0,0,0,0,0,0", 150, 250, 1, ""},            // bounds above the data: all low
      {__LINE__, 8, 640, 400, 0, 255, "-3,99999,1,-5,99999,2", 64, 64, 1, "2"},  // corrected window, one level
      {__LINE__, 16, 250, 1300, -500, 3000, "0,0,0,0,0,0", 0, 2000, 1, ""},      // negative values: low
      {__LINE__, 16, 301, 700, 0, 10000, "0,0,0,0,0,0", 0, 10000, 1, "4"},       // rescaled mapping
      {__LINE__, 16, 180, 520, 0, 12000, "3,400,1,7,150,1", 0, 10000, 16, ""},   // rescaled, grouped
      {__LINE__, 16, 410, 800, 900, 6000, "10,600,3,20,300,4", 1000, 5000, 4, "5"},
      {__LINE__, 16, 90, 1000, -50, 40, "0,0,0,0,0,0", 10, 20, 4, ""},    // many low and high
      {__LINE__, 8, 500, 1, 0, 255, "1,1,0,1,500,0", 0, 255, 1, ""},      // one scanline
      {__LINE__, 16, 77, 2000, 0, 255, "0,0,0,0,0,0", 300, 100, 1, "8"},  // reversed bounds
  };
  std::mt19937 rng(20261222);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case at line " + std::to_string(c.line));
    const fs::path d = dir_ / std::to_string(++n);
    fs::create_directories(d);
    std::uniform_int_distribution<int> value(c.lo, c.hi);
    std::vector<int> v(static_cast<std::size_t>(c.pixels) * static_cast<std::size_t>(c.lines));
    for (int& x : v) x = value(rng);
    write_image(d / "RAND.IMG", c.bits, c.pixels, c.lines, v);

    std::string w = c.window;
    for (char& ch : w)
      if (ch == ',') ch = ' ';
    std::istringstream ws(w);
    std::string a[6];
    for (auto& x : a) ws >> x;
    std::ofstream(d / "answers") << "RAND.IMG\n"
                                 << a[0] << "," << a[1] << "," << a[2] << "\n"
                                 << a[3] << "," << a[4] << "," << a[5] << "\n"
                                 << "RANDOM\n"
                                 << c.lower << " " << c.upper << "\n"
                                 << c.k << "\nN\n";
    ASSERT_EQ(sh(d, "'" + bin("histogram") + "' < answers > screen 2>&1"), 0) << slurp(d / "screen");
    const Block want = parse_report(slurp(d / "GRAYTABL.OUT"));
    ASSERT_FALSE(want.mean.empty()) << slurp(d / "GRAYTABL.OUT") << slurp(d / "screen");

    const std::string args = "--json --window " + c.window + " --bounds " + std::to_string(c.lower) + "," +
                             std::to_string(c.upper) + " --class-frequency " + std::to_string(c.k) +
                             (c.threads.empty() ? "" : " --threads " + c.threads);
    fs::create_directories(d / "s");
    fs::copy_file(d / "RAND.IMG", d / "s" / "RAND.IMG");
    ASSERT_EQ(sh(d / "s", "'" + bin("imgstat") + "' " + args + " RAND.IMG > stat.json"), 0);
    const Block got = from_json(d / "s", "stat.json");
    // imgstat writes no file of the dialogue programs.
    EXPECT_FALSE(fs::exists(d / "s" / "GRAYTABL.OUT"));
    EXPECT_FALSE(fs::exists(d / "s" / "TELMIR.LOG"));

    EXPECT_EQ(got.start_line, want.start_line);
    EXPECT_EQ(got.start_pixel, want.start_pixel);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.pixels, want.pixels);
    EXPECT_EQ(got.line_skip, want.line_skip);
    EXPECT_EQ(got.pixel_skip, want.pixel_skip);
    EXPECT_EQ(got.mean, want.mean);
    EXPECT_EQ(got.mode_level, want.mode_level);
    EXPECT_EQ(got.mode_count, want.mode_count);
    EXPECT_EQ(got.tested, want.tested);
    EXPECT_EQ(got.low, want.low);
    EXPECT_EQ(got.high, want.high);
    EXPECT_EQ(got.used, want.used);
    // F10.3 fills its ten columns with '*' for a value that needs more.
    for (auto [g, printed] : {std::pair{got.variance, want.variance}, {got.deviation, want.deviation}}) {
      if (printed == std::string(10, '*'))
        EXPECT_GT(g.size(), 10u) << g;
      else
        EXPECT_EQ(g, printed);
    }
    EXPECT_EQ(got.chart, want.chart);
  }
}

// Several images in one call: one JSON object per line, each the same as a call of its own.
TEST_F(ImgstatTest, SeveralImagesOneObjectEach) {
  std::vector<int> a(100 * 30), b(100 * 30);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<int>(i % 7);
    b[i] = static_cast<int>(i % 11) * 3;
  }
  write_image(dir_ / "a.img", 8, 100, 30, a);
  write_image(dir_ / "b.img", 8, 100, 30, b);
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --json a.img b.img > both.json"), 0);
  ASSERT_EQ(
      sh(dir_, "'" + bin("imgstat") + "' --json a.img > a.json && '" + bin("imgstat") + "' --json b.img > b.json"), 0);
  EXPECT_EQ(slurp(dir_ / "both.json"), slurp(dir_ / "a.json") + slurp(dir_ / "b.json"));
  // A missing image among them: the others are measured, the status is 1.
  EXPECT_EQ(sh(dir_, "'" + bin("imgstat") + "' --csv a.img missing b.img > c.csv 2> c.err"), 1);
  const std::string csv = slurp(dir_ / "c.csv");
  EXPECT_EQ(csv.rfind("file,gray_level,count,cumulative_percent\n\"a.img\",0,429,14.3", 0), 0u) << csv;
  EXPECT_NE(csv.find("\"b.img\",0,273,"), std::string::npos) << csv;
  EXPECT_NE(slurp(dir_ / "c.err").find("imgstat: missing: cannot open: "), std::string::npos);
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> px;
  std::uint32_t at(int x, int y) const {
    const auto* p =
        &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
};

bool read_rgb(const std::string& path, Rgb& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.px.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr) != 0;
}

// The plot: 1024 x 600; bars stand on the axis row 500 from column 90 on, the
// tallest 440 pixels high, each group 900 / groups columns wide; a bar is blue
// (0x3a6ea5), the mode's red (0xd04030); its height is the count x 440 / the
// largest count, rounded to the nearest.
TEST_F(ImgstatTest, PlotBarsMatchTheCounts) {
  // Ten levels 0..9 with the counts 0, 1, 2, ..., 9 (times 10) and level 4 the mode with 200.
  std::vector<int> v;
  const int counts[] = {0, 10, 20, 30, 200, 50, 60, 70, 80, 90};
  for (int level = 0; level < 10; ++level)
    for (int k = 0; k < counts[level]; ++k) v.push_back(level);
  const int lines = static_cast<int>(v.size()) / 100;  // 610 values: 6 lines of 100, the rest dropped
  v.resize(static_cast<std::size_t>(lines) * 100);
  std::vector<int> tally(10, 0);
  for (int x : v) ++tally[static_cast<std::size_t>(x)];
  write_image(dir_ / "p.img", 8, 100, lines, v);
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --bounds 0,9 --plot p.png p.img > /dev/null"), 0);
  Rgb png;
  ASSERT_TRUE(read_rgb((dir_ / "p.png").string(), png));
  ASSERT_EQ(png.width, 1024);
  ASSERT_EQ(png.height, 600);
  const int largest = *std::max_element(tally.begin(), tally.end());
  const int bar = 900 / 10;
  for (int level = 0; level < 10; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const int want = (tally[static_cast<std::size_t>(level)] * 880 + largest) / (2 * largest);
    const std::uint32_t colour = tally[static_cast<std::size_t>(level)] == largest ? 0xd04030u : 0x3a6ea5u;
    for (int x = 90 + level * bar; x < 90 + (level + 1) * bar; x += bar / 3) {
      int h = 0;
      while (h < 500 && png.at(x, 499 - h) == colour) ++h;
      EXPECT_EQ(h, want) << "column " << x;
    }
  }
  // The axis row is black under the bars; above the tallest bar is background.
  EXPECT_EQ(png.at(95, 500), 0u);
  EXPECT_EQ(png.at(95, 499 - 441), 0xffffffu);
  // An existing plot is not replaced without --force.
  EXPECT_EQ(sh(dir_, "'" + bin("imgstat") + "' --bounds 0,9 --plot p.png p.img > /dev/null 2>&1"), 1);
}

}  // namespace

// An image cut short: the first scanline missing is named, whichever thread met it, and nothing is printed.
TEST_F(ImgstatTest, CutShortImageNamesTheFirstMissingScanline) {
  std::vector<int> v(640 * 1000, 7);
  write_image(dir_ / "t.img", 8, 640, 1000, v);
  fs::resize_file(dir_ / "t.img", 640 * 625);  // the header record and scanlines 1 to 624
  for (const char* threads : {"1", "3", "16"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(sh(dir_, "'" + bin("imgstat") + "' --json --threads " + std::string(threads) + " t.img > out 2> err"), 1);
    EXPECT_EQ(slurp(dir_ / "out"), "");
    EXPECT_EQ(slurp(dir_ / "err"), "imgstat: t.img: cannot read scanline 625 (file cut short?)\n");
  }
}

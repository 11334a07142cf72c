// imgstat against the histogram program: randomized 8- and 16-bit images and
// windows, every figure of GRAYTABL.OUT compared with imgstat's JSON (read
// with Python's json module); the plot's bars read back from its pixels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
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
  EXPECT_EQ(csv.rfind("file,gray_level,count,cumulative_percent,min,max\n\"a.img\",0,429,14.300000190734863,0,6\n", 0),
            0u)
      << csv;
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

// The plot: 1024 x 620; bars stand on the axis row 540 from column 90 on and
// fill the 900 columns (each of 10 groups 90 wide); the count axis ends at the
// first round tick at or above the largest count (190: 200), and a bar is
// round(count x 440 / 200) pixels high; blue (0x3a6ea5), the mode's red (0xd04030).
TEST_F(ImgstatTest, PlotBarsMatchTheCounts) {
  std::vector<int> v;
  const int counts[] = {0, 10, 20, 30, 190, 50, 60, 70, 80, 90};  // 600 values: 6 lines of 100
  for (int level = 0; level < 10; ++level)
    for (int k = 0; k < counts[level]; ++k) v.push_back(level);
  write_image(dir_ / "p.img", 8, 100, 6, v);
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --bounds 0,9 --plot p.png p.img > /dev/null"), 0);
  Rgb png;
  ASSERT_TRUE(read_rgb((dir_ / "p.png").string(), png));
  ASSERT_EQ(png.width, 1024);
  ASSERT_EQ(png.height, 620);
  for (int level = 0; level < 10; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const int want = (counts[level] * 880 + 200) / 400;
    const std::uint32_t colour = level == 4 ? 0xd04030u : 0x3a6ea5u;
    for (const int x : {90 + level * 90, 90 + level * 90 + 45, 90 + level * 90 + 89}) {
      int h = 0;
      while (h < 540 && png.at(x, 539 - h) == colour) ++h;
      EXPECT_EQ(h, want) << "column " << x;
    }
  }
  // The axis row is black under the bars; above the tallest bar is background.
  EXPECT_EQ(png.at(95, 540), 0u);
  EXPECT_EQ(png.at(90 + 4 * 90 + 45, 539 - 418), 0xffffffu);
  // An existing plot is not replaced without --force.
  EXPECT_EQ(sh(dir_, "'" + bin("imgstat") + "' --bounds 0,9 --plot p.png p.img > /dev/null 2>&1"), 1);

  // --log: a bar of 10 reaches the tick of 10, one of 190 stands higher, the level without pixels has none.
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --log --bounds 0,9 --plot l.png p.img > /dev/null"), 0);
  ASSERT_TRUE(read_rgb((dir_ / "l.png").string(), png));
  const auto height = [&png](int x, std::uint32_t colour) {
    int h = 0;
    while (h < 540 && png.at(x, 539 - h) == colour) ++h;
    return h;
  };
  EXPECT_EQ(height(90 + 45, 0x3a6ea5u), 0);
  EXPECT_GT(height(90 + 4 * 90 + 45, 0xd04030u), height(90 + 90 + 45, 0x3a6ea5u));
  EXPECT_EQ(png.at(90 - 6, 539 - height(90 + 90 + 45, 0x3a6ea5u) + 1), 0u);  // the tick mark of 10

  // --overlay: each image an outline in its own colour, a swatch of each in the legend.
  write_image(dir_ / "q.img", 8, 100, 6, std::vector<int>(600, 2));
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --overlay --bounds 0,9 --plot o.png p.img q.img > /dev/null 2>&1"), 0);
  ASSERT_TRUE(read_rgb((dir_ / "o.png").string(), png));
  EXPECT_EQ(png.at(95, 47), 0x1f5fa8u);  // the first swatch
  bool second_swatch = false;
  for (int x = 100; x < 1000; ++x) second_swatch = second_swatch || png.at(x, 47) == 0xd04030u;
  EXPECT_TRUE(second_swatch);
  // q.img's 600 pixels of level 2 are the top of the axis (600): its outline runs along row 540 - 440 - 1.
  EXPECT_EQ(png.at(90 + 2 * 90 + 45, 539 - 440), 0xd04030u);
  EXPECT_EQ(png.at(90 + 4 * 90 + 45, 539 - (190 * 880 + 600) / 1200), 0x1f5fa8u);
}

}  // namespace

// An image cut short: the first scanline missing is named, whichever thread met it, and no figure is printed.
TEST_F(ImgstatTest, CutShortImageNamesTheFirstMissingScanline) {
  std::vector<int> v(640 * 1000, 7);
  write_image(dir_ / "t.img", 8, 640, 1000, v);
  fs::resize_file(dir_ / "t.img", 640 * 625);  // the header record and scanlines 1 to 624
  for (const char* threads : {"1", "3", "16"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(sh(dir_, "'" + bin("imgstat") + "' --json --threads " + std::string(threads) + " t.img > out 2> err"), 1);
    EXPECT_EQ(slurp(dir_ / "out"), "{\"file\":\"t.img\",\"error\":\"cannot read scanline 625 (file cut short?)\"}\n");
    EXPECT_EQ(slurp(dir_ / "err"), "imgstat: t.img: cannot read scanline 625 (file cut short?)\n");
  }
}

// ---- Many images: the order of the results, a failing image among good ones, the list of names, progress.

namespace {

/// A child process with its standard streams on the given descriptors (-1: /dev/null); the
/// caller's other descriptors are close-on-exec, so the child holds no end of a pipe it should not.
struct Child {
  pid_t pid = -1;
  /// Waits for the end: the exit status, or 128 + the signal.
  int wait() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

Child spawn(const std::vector<std::string>& args, const fs::path& cwd, int in, int out, int err) {
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(err >= 0 ? err : null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return c;
}

/// Reads from `fd` until `text` has arrived (or the other end is closed); everything read.
std::string read_until(int fd, const std::string& text, std::string got = "") {
  char buf[4096];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

/// Writes `text` to a pipe; a reader that has gone is a failure of the test, not its end (SIGPIPE ignored).
void write_text(int fd, const std::string& text) {
  std::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}
/// Images of very different sizes: value = (line x 7 + pixel x 3 + seed) % 251, 8-bit, or 16-bit with negative values.
void write_pattern(const fs::path& path, int bits, int pixels, int lines, int seed) {
  std::vector<int> v(static_cast<std::size_t>(pixels) * static_cast<std::size_t>(lines));
  for (int s = 0; s < lines; ++s)
    for (int p = 0; p < pixels; ++p)
      v[static_cast<std::size_t>(s) * static_cast<std::size_t>(pixels) + static_cast<std::size_t>(p)] =
          bits == 8 ? (s * 7 + p * 3 + seed) % 251 : (s * 7 + p * 3 + seed) % 3001 - 500;
  write_image(path, bits, pixels, lines, v);
}

}  // namespace

// Large images split over every thread and small ones counted whole, a missing
// file, a file that is not an image and one cut short among them: each result
// in the order of the names and the same as a run over that image alone, each
// failure its own line (and under --json its own object), the counts last on
// standard error, status 1.
TEST_F(ImgstatTest, ManyImagesInTheOrderOfTheNamesOneFailureNeverStopsTheRest) {
  write_pattern(dir_ / "big.img", 8, 4000, 3000, 1);     // 12 MB: many shares
  write_pattern(dir_ / "wide16.img", 16, 3000, 700, 2);  // 4 MB of 16-bit pixels
  write_pattern(dir_ / "tiny.img", 8, 3, 2, 3);
  write_pattern(dir_ / "mid.img", 8, 700, 500, 4);
  write_pattern(dir_ / "cut.img", 8, 640, 1000, 5);
  fs::resize_file(dir_ / "cut.img", 640 * 400);  // the header record and scanlines 1 to 399
  std::ofstream(dir_ / "text.img") << "not an image";
  const std::vector<std::string> order = {"tiny.img",   "big.img", "missing.img", "mid.img", "text.img",
                                          "wide16.img", "cut.img", "tiny.img",    "big.img"};
  const std::string why[] = {"",
                             "",
                             "cannot open: No such file or directory",
                             "",
                             "shorter than the 512-byte header block: not an image",
                             "",
                             "cannot read scanline 400 (file cut short?)",
                             "",
                             ""};
  std::string names;
  for (const std::string& n : order) names += " " + n;
  for (const char* format : {"", "--json", "--csv"}) {
    SCOPED_TRACE(format);
    const std::string stat = "'" + bin("imgstat") + "' " + format + " ";
    ASSERT_EQ(sh(dir_, stat + "--threads 5" + names + " > all.out 2> all.err"), 1);
    std::string want_out, want_err;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (!why[k].empty()) {
        want_err += "imgstat: " + order[k] + ": " + why[k] + "\n";
        if (std::string(format) == "--json")
          want_out += "{\"file\":\"" + order[k] + "\",\"error\":\"" + why[k] + "\"}\n";
        continue;
      }
      ASSERT_EQ(sh(dir_, stat + "--threads 1 " + order[k] + " > one.out 2> one.err"), 0);
      const std::string one = slurp(dir_ / "one.out");
      // CSV: the heading once, at the top.
      want_out += std::string(format) == "--csv" && k > 0 ? one.substr(one.find('\n') + 1) : one;
    }
    want_err += "imgstat: 9 images: 6 measured, 3 failed\n";
    EXPECT_EQ(slurp(dir_ / "all.out"), want_out);
    EXPECT_EQ(slurp(dir_ / "all.err"), want_err);
  }
}

// Results are written as soon as the images before them are done: the first
// image's result arrives while the list of names is still open.
TEST_F(ImgstatTest, ResultsAreStreamedWhileTheListIsStillOpen) {
  write_pattern(dir_ / "a.img", 8, 100, 10, 1);
  write_pattern(dir_ / "b.img", 8, 100, 10, 2);
  int names[2], out[2];
  ASSERT_EQ(::pipe2(names, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  Child c = spawn({bin("imgstat"), "--json", "--files-from=-"}, dir_, names[0], out[1], -1);
  ::close(names[0]);
  ::close(out[1]);
  write_text(names[1], "a.img\n");
  const std::string first = read_until(out[0], "\n");
  EXPECT_EQ(first.rfind("{\"file\":\"a.img\",", 0), 0u) << first;
  write_text(names[1], "b.img\n");
  ::close(names[1]);
  const std::string rest = read_until(out[0], "\x04", first);  // to the end
  ::close(out[0]);
  EXPECT_EQ(c.wait(), 0);
  EXPECT_NE(rest.find("\n{\"file\":\"b.img\","), std::string::npos) << rest;
}

// --files-from: names that hold spaces and newlines, NUL-separated (-0, as
// find -print0 writes them) from a file, newline-separated from standard
// input; the operands come first.
TEST_F(ImgstatTest, FilesFromTakesEveryNameAsWritten) {
  const std::string odd[] = {"with space.img", "new\nline.img", " lead.img"};
  std::string nul;
  for (int k = 0; k < 3; ++k) {
    write_pattern(dir_ / odd[k], 8, 50, 4, k);
    nul += odd[k] + std::string(1, '\0');
  }
  write_pattern(dir_ / "first.img", 8, 50, 4, 9);
  std::ofstream(dir_ / "list0", std::ios::binary) << nul;
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --json --null --files-from=list0 first.img > got.json 2> got.err"), 0);
  const std::string got = slurp(dir_ / "got.json");
  std::vector<std::string> files;
  for (std::size_t at = got.find("{\"file\":"); at != std::string::npos; at = got.find("\n{\"file\":", at + 1))
    files.push_back(got.substr(got.find(':', at) + 1, got.find(",\"bits\"", at) - got.find(':', at) - 1));
  EXPECT_EQ(files, (std::vector<std::string>{"\"first.img\"", "\"with space.img\"", "\"new\\u000aline.img\"",
                                             "\" lead.img\""}));
  EXPECT_EQ(slurp(dir_ / "got.err"), "imgstat: 4 images: 4 measured, 0 failed\n");
  // One name a line on standard input, empty lines skipped, the last without its newline.
  ASSERT_EQ(sh(dir_, "printf 'with space.img\\n\\n lead.img' | '" + bin("imgstat") + "' -j --files-from - > in.json"),
            0);
  const std::string in = slurp(dir_ / "in.json");
  EXPECT_EQ(in.rfind("{\"file\":\"with space.img\",", 0), 0u) << in;
  EXPECT_EQ(in.find("\n{\"file\":\" lead.img\","), in.find('\n')) << in;
  // A list that cannot be opened: nothing measured, status 1.
  EXPECT_EQ(sh(dir_, "'" + bin("imgstat") + "' --files-from=nolist > no.out 2> no.err"), 1);
  EXPECT_EQ(slurp(dir_ / "no.err"), "imgstat: nolist: cannot open: No such file or directory\n");
}

// The progress line: on a terminal standard error, once the run has lasted a
// second, erased before the last line; never when standard error is not a
// terminal, nor with --quiet. Each run is kept going by its open list of
// names until the terminal run has shown its line, so all three have run
// longer than a second.
TEST_F(ImgstatTest, ProgressLineOnlyOnATerminal) {
  write_pattern(dir_ / "a.img", 8, 100, 10, 1);
  int master = -1, slave = -1, quiet_master = -1, quiet_slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::openpty(&quiet_master, &quiet_slave, nullptr, nullptr, nullptr), 0);
  for (const int fd : {master, slave, quiet_master, quiet_slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int err_file = ::open((dir_ / "plain.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err_file, 0);
  struct Run {
    int names[2];
    Child child;
  } runs[3];
  const int errs[3] = {err_file, quiet_slave, slave};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(::pipe2(runs[k].names, O_CLOEXEC), 0);
    std::vector<std::string> args = {bin("imgstat"), "--files-from=-"};
    if (k == 1) args.push_back("--quiet");
    runs[k].child = spawn(args, dir_, runs[k].names[0], -1, errs[k]);
    ::close(runs[k].names[0]);
    write_text(runs[k].names[1], "a.img\n");
  }
  ::close(err_file);
  ::close(slave);
  ::close(quiet_slave);
  // The terminal run's line: "imgstat: 1/1+ images, ..." after a carriage return.
  std::string tty = read_until(master, " images, ");
  EXPECT_EQ(tty.rfind("\rimgstat: 1/1+ images, 0/0+ MiB", 0), 0u) << tty;
  for (Run& r : runs) {
    write_text(r.names[1], "a.img\n");
    ::close(r.names[1]);
  }
  tty = read_until(master, " failed\r\n", tty);
  EXPECT_EQ(runs[2].child.wait(), 0);
  // Erased ("\r" and the rest of the line cleared) before the counts line.
  const std::string last = "\r\x1b[Kimgstat: 2 images: 2 measured, 0 failed\r\n";
  ASSERT_GE(tty.size(), last.size());
  EXPECT_EQ(tty.substr(tty.size() - last.size()), last);
  EXPECT_EQ(runs[1].child.wait(), 0);
  EXPECT_EQ(read_until(quiet_master, "\r\n"), "imgstat: 2 images: 2 measured, 0 failed\r\n");
  EXPECT_EQ(runs[0].child.wait(), 0);
  EXPECT_EQ(slurp(dir_ / "plain.err"), "imgstat: 2 images: 2 measured, 0 failed\n");
  ::close(master);
  ::close(quiet_master);
}

// Percentiles by the nearest rank over the pixels used, the smallest and
// largest values over every pixel of the window: against a sort of the same
// values, for 8-bit and 16-bit images, a negative lower bound under both
// mappings (a range below 10000 values and one above).
TEST_F(ImgstatTest, PercentilesAndExtremesMatchASortOfThePixels) {
  struct Row {
    int line, bits, lo, hi, lower, upper;
  };
  const Row rows[] = {
      {__LINE__, 8, 0, 255, 20, 200},
      {__LINE__, 16, -3000, 9000, -1000, 5000},
      {__LINE__, 16, -2000, 12000, -1500, 10000},  // rescaled: 11501 values
      {__LINE__, 16, -32768, 32767, -32768, 10000},
  };
  const std::vector<std::int32_t> milli = {0, 1, 5000, 33333, 50000, 95000, 99500, 100000};
  std::mt19937 rng(7);
  for (const Row& r : rows) {
    SCOPED_TRACE("row at line " + std::to_string(r.line));
    std::uniform_int_distribution<int> value(r.lo, r.hi);
    std::vector<int> v(301 * 211);
    for (int& x : v) x = value(rng);
    write_image(dir_ / "R.IMG", r.bits, 301, 211, v);
    ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --json --percentiles=0,0.001,5,33.333,50,95,99.5,100 --bounds " +
                           std::to_string(r.lower) + "," + std::to_string(r.upper) + " R.IMG > r.json"),
              0);
    std::vector<int> used;
    for (const int x : v)
      if (x >= r.lower && x <= r.upper) used.push_back(x);
    std::sort(used.begin(), used.end());
    const auto n = static_cast<std::int64_t>(used.size());
    std::string want = "\"used\":" + std::to_string(n) +
                       ",\"min\":" + std::to_string(*std::min_element(v.begin(), v.end())) +
                       ",\"max\":" + std::to_string(*std::max_element(v.begin(), v.end()));
    std::string want_p = "\"percentiles\":[";
    const char* shown[] = {"0", "0.001", "5", "33.333", "50", "95", "99.5", "100"};
    for (std::size_t k = 0; k < milli.size(); ++k) {
      const std::int64_t rank = std::max<std::int64_t>(1, (milli[k] * n + 99999) / 100000);
      want_p += std::string(k ? "," : "") + "{\"percent\":" + shown[k] +
                ",\"value\":" + std::to_string(used[static_cast<std::size_t>(rank - 1)]) + "}";
    }
    const std::string got = slurp(dir_ / "r.json");
    EXPECT_NE(got.find(want), std::string::npos) << want << "\n" << got.substr(0, 400);
    EXPECT_NE(got.find(want_p + "]"), std::string::npos) << want_p << "\n" << got.substr(0, 600);
  }
}

// A file cut while it is read: every run ends either with the whole count
// (the cut came after the reads) or with the clean error of a short file,
// never with a signal or a count of part of the file. The scanline named
// lies past the cut, however the threads shared the lines (the first one
// past it, unless a thread read that one before the cut came).
TEST_F(ImgstatTest, AFileCutDuringTheRunEndsInTheShortFileError) {
  std::vector<int> v(4096 * 2000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i % 251);
  write_image(dir_ / "whole.img", 8, 4096, 2000, v);
  ASSERT_EQ(sh(dir_, "'" + bin("imgstat") + "' --json whole.img > whole.json"), 0);
  const std::string whole = slurp(dir_ / "whole.json");
  int cut_seen = 0;
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    fs::copy_file(dir_ / "whole.img", dir_ / "c.img", fs::copy_options::overwrite_existing);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int out_file = ::open((dir_ / "c.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Child c = spawn({bin("imgstat"), "--json", "c.img"}, dir_, -1, out_file, out[1]);
    ::close(out_file);
    ::close(out[1]);
    fs::resize_file(dir_ / "c.img",
                    4096u * (1u + 150u * static_cast<unsigned>(k)));  // the header record and 150 k scanlines
    const std::string err = read_until(out[0], "\x04");
    ::close(out[0]);
    const int status = c.wait();
    const std::string got = slurp(dir_ / "c.out");
    if (status == 0) {
      EXPECT_EQ(got, "{\"file\":\"c.img\"" + whole.substr(std::string("{\"file\":\"whole.img\"").size()));
      continue;
    }
    ++cut_seen;
    ASSERT_EQ(status, 1) << err;
    const std::string head = "imgstat: c.img: cannot read scanline ";
    ASSERT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_NE(err.find(" (file cut short?)\n"), std::string::npos) << err;
    const int scanline = std::atoi(err.c_str() + head.size());
    EXPECT_GE(scanline, 150 * k + 1) << err;
    EXPECT_LE(scanline, 2000) << err;
    EXPECT_EQ(got.rfind("{\"file\":\"c.img\",\"error\":\"cannot read scanline ", 0), 0u) << got;
  }
  RecordProperty("runs_cut", cut_seen);
}

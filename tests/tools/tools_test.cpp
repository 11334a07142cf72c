// The companion tools run as processes on real files: images made by mkimage
// (written independently of imgio) and by png2img from a real PNG, read back
// by the suite's own programs (nohead, rerow) and by GDAL.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The real picture: libpng's own test image, shipped by Debian's libpng-dev
// (91 x 69 pixels, RGBA, interlaced).
const char* const kRealPng = "/usr/share/doc/libpng-dev/examples/pngtest.png";

std::string bin(const std::string& program) {
  const char* env = std::getenv("TELMIR_BIN");
  return std::string(env != nullptr ? env : TELMIR_BIN) + "/" + program;
}
std::string mkimage() { return std::string(TELMIR_TESTS) + "/mkimage"; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

struct Result {
  int status;
  std::string out, err;
};

/// A fresh folder per test; commands run in it through bash.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tools_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!HasFailure())
      fs::remove_all(dir_);
    else
      std::printf("kept %s\n", dir_.c_str());
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  /// Runs `command` (bash) in the folder; stdin from `input` when given.
  Result run(const std::string& command, const std::string& input = "") {
    spit(at(".in"), input);
    std::string line = "cd '" + dir_.string() + "' && { " + command + " ; } < .in > .out 2> .err";
    int rc = std::system(("bash -c \"" + escape(line) + "\"").c_str());
    Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(at(".out")), slurp(at(".err"))};
    return r;
  }
  static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    return out;
  }
  void must(const std::string& command) {
    Result r = run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
  }

  fs::path dir_;
};

// ---- Pixels of image files, read straight from the bytes (record s + 1 at
// byte s x L).
int pixel(const std::string& bytes, int reclen, int bits, int s, int p) {
  const std::size_t at = static_cast<std::size_t>(s) * static_cast<std::size_t>(reclen) +
                         static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(bits / 8);
  const auto lo = static_cast<unsigned char>(bytes.at(at));
  if (bits == 8) return lo;
  const auto hi = static_cast<unsigned char>(bytes.at(at + 1));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
}
void set_pixel(std::string& bytes, int reclen, int bits, int s, int p, int v) {
  const std::size_t at = static_cast<std::size_t>(s) * static_cast<std::size_t>(reclen) +
                         static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(bits / 8);
  bytes.at(at) = static_cast<char>(v & 0xFF);
  if (bits == 16) bytes.at(at + 1) = static_cast<char>((v >> 8) & 0xFF);
}

// ---- PNG files written and read here with libpng directly.
struct Png {
  std::uint32_t width = 0, height = 0;
  int channels = 0, depth = 0;
  std::vector<unsigned> samples;  // row by row, channel by channel
  std::vector<std::string> texts;
};

bool write_png(const std::string& path, const Png& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png.width;
  image.height = png.height;
  image.format = png.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(png.samples.begin(), png.samples.end());
  return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

/// A palette PNG with transparency: `index` per pixel into RGBA `colours`.
bool write_palette_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                       const std::vector<png_byte>& index, const std::vector<png_byte>& colours) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(colours.size() / 4);
  return png_image_write_to_file(&image, path.c_str(), 0, index.data(), 0, colours.data()) != 0;
}

void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

/// Reads a PNG as stored (no transformations); false when libpng fails.
bool read_png(const std::string& path, Png* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->channels = png_get_channels(png, info);
  out->depth = png_get_bit_depth(png, info);
  png_bytepp rows = png_get_rows(png, info);
  for (std::uint32_t y = 0; y < out->height; ++y)
    for (std::uint32_t i = 0; i < out->width * static_cast<std::uint32_t>(out->channels); ++i)
      out->samples.push_back(out->depth == 8 ? rows[y][i]
                                             : static_cast<unsigned>(rows[y][2 * i] << 8 | rows[y][2 * i + 1]));
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  for (int k = 0; k < count; ++k) out->texts.push_back(std::string(text[k].key) + "=" + text[k].text);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

std::string mkimage_cmd(const std::string& out, int bits, int pixels, int lines, const std::string& more = "") {
  return "'" + mkimage() + "' " + out + " --bits " + std::to_string(bits) + " --pixels " + std::to_string(pixels) +
         " --lines " + std::to_string(lines) + " " + more;
}

// ---- png2img writes images exactly as DISKIO creates, writes and closes
// them: the same bytes as mkimage's closed output files.

TEST_F(ToolsTest, Png2ImgMatchesMkimageByteForByte) {
  struct Row {
    int line;
    int channels;
    std::uint32_t width, height;
    std::string png2img_args;
    int bits;
    int reclen;  // 0: pixels x bits / 8
  };
  const Row rows[] = {
      {__LINE__, 1, 120, 5, "", 8, 0},           // L = 120: the header block runs into records 2 to 5
      {__LINE__, 1, 130, 1, "", 8, 0},           // one scanline: the file is ceil(512/130) = 4 records
      {__LINE__, 1, 601, 3, "", 8, 0},           // L >= 512: the close rewrites all 128 entries
      {__LINE__, 1, 91, 4, "", 8, 100},          // narrower than 100 bytes: records padded to 100
      {__LINE__, 1, 57, 3, "--bits 16", 16, 0},  // 8-bit samples as 16-bit pixels, odd width, L = 114
      {__LINE__, 3, 103, 6, "", 8, 0},           // colour: three band files
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row at line " + std::to_string(row.line));
    // Every sample distinct enough to show a swap: 100 x row + column (+ 50 x band), modulo 256.
    Png png{row.width, row.height, row.channels, 8, {}, {}};
    std::vector<std::string> band_lists(static_cast<std::size_t>(row.channels));
    for (std::uint32_t y = 1; y <= row.height; ++y)
      for (std::uint32_t x = 1; x <= row.width; ++x)
        for (int c = 0; c < row.channels; ++c) {
          const unsigned v = (100 * y + x + 50 * static_cast<unsigned>(c)) % 256;
          png.samples.push_back(v);
          auto& list = band_lists[static_cast<std::size_t>(c)];
          list += (list.empty() ? "" : ",") + std::to_string(v);
        }
    fs::remove_all(at("a"));
    fs::remove_all(at("b"));
    fs::create_directories(at("a"));
    fs::create_directories(at("b"));
    ASSERT_TRUE(write_png(at("in.png").string(), png));
    const std::string base = row.channels == 1 ? "scene.img" : "scene";
    ASSERT_NO_FATAL_FAILURE(must("'" + bin("png2img") + "' in.png b/" + base + " " + row.png2img_args));
    const char* suffixes[] = {"", ".R", ".G", ".B"};
    for (int c = 0; c < row.channels; ++c) {
      const std::string name = base + suffixes[row.channels == 1 ? 0 : c + 1];
      std::string more = "--pattern list:" + band_lists[static_cast<std::size_t>(c)];
      if (row.reclen != 0) more += " --reclen " + std::to_string(row.reclen);
      ASSERT_NO_FATAL_FAILURE(
          must(mkimage_cmd("a/" + name, row.bits, static_cast<int>(row.width), static_cast<int>(row.height), more)));
      const std::string want = slurp(at("a/" + name)), got = slurp(at("b/" + name));
      EXPECT_EQ(got.size(), want.size()) << name;
      EXPECT_TRUE(got == want) << name << " differs from mkimage's";
    }
  }
}

// A palette PNG with a transparent entry: three band files of the palette's
// colours, the alpha dropped (the colours are opaque or fully transparent, so
// the stored colours are the ones given).
TEST_F(ToolsTest, Png2ImgPaletteWithTransparency) {
  const std::vector<png_byte> colours{200, 10, 20, 255, 30, 150, 40, 255, 0, 0, 0, 0, 90, 80, 250, 255};
  std::vector<png_byte> index;
  std::string lists[3];
  for (int y = 1; y <= 4; ++y)
    for (int x = 1; x <= 110; ++x) {
      const int k = (x + y) % 4;
      index.push_back(static_cast<png_byte>(k));
      for (int c = 0; c < 3; ++c)
        lists[c] += (lists[c].empty() ? "" : ",") + std::to_string(colours[static_cast<std::size_t>(4 * k + c)]);
    }
  ASSERT_TRUE(write_palette_png(at("p.png").string(), 110, 4, index, colours));
  fs::create_directories(at("a"));
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("png2img") + "' p.png r g b"));
  const char* names[] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(names[c]);
    ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd(std::string("a/") + names[c], 8, 110, 4, "--pattern list:" + lists[c])));
    EXPECT_TRUE(slurp(at(names[c])) == slurp(at(std::string("a/") + names[c])));
  }
}

// The suite's own programs read what png2img writes: nohead copies exactly the
// scanline records.
TEST_F(ToolsTest, NoheadReadsPng2ImgOutput) {
  if (!fs::exists(bin("nohead"))) GTEST_SKIP() << "nohead not built yet";
  if (!fs::exists(kRealPng)) GTEST_SKIP() << kRealPng << " missing (Debian package libpng-dev)";
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("png2img") + "' " + kRealPng + " pic --bits 16"));
  Result r = run("'" + bin("nohead") + "'", "pic.G\n0,0,0\n0,0,0\nraw\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string image = slurp(at("pic.G")), raw = slurp(at("raw"));
  ASSERT_EQ(raw.size(), 69u * 182u) << r.out;
  EXPECT_TRUE(raw == image.substr(182, 69 * 182));
}

// img2png, then png2img: the same image again, for 16-bit signed images only
// through the offset.
TEST_F(ToolsTest, Img2PngRoundTripsThroughPng2Img) {
  struct Row {
    int line;
    int bits, pixels, lines;
    std::string pattern, back_args;
  };
  const Row rows[] = {
      {__LINE__, 8, 101, 7, "grid", ""},
      {__LINE__, 16, 61, 5, "signed", "--offset"},
      {__LINE__, 16, 300, 2, "list:-32768,32767,0,-1,1,255,256", "--offset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row at line " + std::to_string(row.line));
    fs::remove_all(at("a"));
    fs::remove_all(at("b"));
    fs::create_directories(at("a"));
    fs::create_directories(at("b"));
    ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("a/img", row.bits, row.pixels, row.lines, "--pattern " + row.pattern)));
    ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' a/img x.png --force"));
    Png png;
    ASSERT_TRUE(read_png(at("x.png").string(), &png));
    EXPECT_EQ(png.depth, row.bits);
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(row.pixels));
    ASSERT_NO_FATAL_FAILURE(must("'" + bin("png2img") + "' x.png b/img " + row.back_args));
    EXPECT_TRUE(slurp(at("a/img")) == slurp(at("b/img")));
    if (row.bits == 16) {
      // Without the offset the values above 32767 are refused, and nothing is written.
      Result r = run("'" + bin("png2img") + "' x.png c.img");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("png2img: x.png: sample ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("--offset"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(at("c.img")));
    }
  }
}

// img2png's pixels: the window as DISKIO takes it, the 16-bit offset and its
// text chunk, the stretch, three bands as RGB.
TEST_F(ToolsTest, Img2PngValues) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("g8", 8, 120, 10)));
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("s16", 16, 61, 4, "--pattern signed")));

  // Scanlines 3 and 5 (from 3, 4 of them, skip 1), pixels 5, 8, 11, 14.
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' g8 w.png --window 3,4,1,5,10,2"));
  Png w;
  ASSERT_TRUE(read_png(at("w.png").string(), &w));
  ASSERT_EQ(w.width, 4u);
  ASSERT_EQ(w.height, 2u);
  EXPECT_EQ(w.depth, 8);
  const std::vector<unsigned> want_w{(305 % 256), (308 % 256), (311 % 256), (314 % 256),
                                     (505 % 256), (508 % 256), (511 % 256), (514 % 256)};
  EXPECT_EQ(w.samples, want_w);

  // The corrections: a first scanline past the end becomes the last one.
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' g8 last.png --window 99,5,0,118,0,0"));
  Png last;
  ASSERT_TRUE(read_png(at("last.png").string(), &last));
  EXPECT_EQ(last.samples, (std::vector<unsigned>{(1118 % 256), (1119 % 256), (1120 % 256)}));

  ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' s16 s.png"));
  Png s;
  ASSERT_TRUE(read_png(at("s.png").string(), &s));
  EXPECT_EQ(s.depth, 16);
  EXPECT_EQ(s.samples.at(0), static_cast<unsigned>(-101 + 32768));       // scanline 1 is negated
  EXPECT_EQ(s.samples.at(61 + 60), static_cast<unsigned>(261 + 32768));  // scanline 2, pixel 61
  ASSERT_EQ(s.texts.size(), 1u);
  EXPECT_NE(s.texts[0].find("PNG value - 32768"), std::string::npos) << s.texts[0];

  // -400 and below: 0; 400 and above: 255; between: linear, rounded.
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' s16 st.png --stretch -400,400"));
  Png st;
  ASSERT_TRUE(read_png(at("st.png").string(), &st));
  EXPECT_EQ(st.depth, 8);
  EXPECT_EQ(st.samples.at(0), 95u);             // -101: 299 x 255 / 800 = 95.3
  EXPECT_EQ(st.samples.at(61 + 60), 211u);      // 261: 661 x 255 / 800 = 210.7
  EXPECT_EQ(st.samples.at(3 * 61 + 60), 255u);  // 461
  EXPECT_EQ(st.samples.at(2 * 61), 32u);        // scanline 3 pixel 1, -301: 99 x 255 / 800 = 31.6
}

TEST_F(ToolsTest, Img2PngRgbFromThreeBands) {
  for (const char* band : {"r", "g", "b"}) {
    const int v = band[0] == 'r' ? 10 : band[0] == 'g' ? 20 : 30;
    ASSERT_NO_FATAL_FAILURE(
        must(mkimage_cmd(band, 8, 100, 2, "--pattern list:" + std::to_string(v) + "," + std::to_string(v + 1))));
  }
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' --rgb r g b c.png"));
  Png c;
  ASSERT_TRUE(read_png(at("c.png").string(), &c));
  EXPECT_EQ(c.channels, 3);
  EXPECT_EQ(std::vector<unsigned>(c.samples.begin(), c.samples.begin() + 6),
            (std::vector<unsigned>{10, 20, 30, 11, 21, 31}));
}

// ---- mkvrt: GDAL opens the image through the VRT with the image's size,
// type and every pixel value.

bool have_gdal() { return std::system("gdalinfo --version > /dev/null 2>&1") == 0; }

std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r') out += c;
  return out;
}

TEST_F(ToolsTest, MkvrtOpensInGdalWithTheImagesValues) {
  if (!have_gdal()) GTEST_SKIP() << "gdalinfo missing (Debian package gdal-bin, installed by scripts/deps.sh)";
  struct Row {
    int line;
    int bits, pixels, lines, reclen;
    std::string pattern, type, minimum, maximum;
  };
  const Row rows[] = {
      {__LINE__, 8, 120, 7, 0, "grid", "Byte", "0.0", "255.0"},
      {__LINE__, 16, 61, 5, 0, "signed", "Int16", "-561.0", "461.0"},
      {__LINE__, 8, 101, 3, 130, "grid", "Byte", "0.0", "255.0"},  // padded records
      {__LINE__, 16, 640, 2, 0, "list:-32768,32767,7", "Int16", "-32768.0", "32767.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row at line " + std::to_string(row.line));
    const std::string more = "--pattern " + row.pattern + (row.reclen ? " --reclen " + std::to_string(row.reclen) : "");
    fs::remove(at("img"));
    fs::remove(at("raw"));
    ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", row.bits, row.pixels, row.lines, more)));
    fs::create_directories(at("sub"));  // the VRT names the image ../img
    ASSERT_NO_FATAL_FAILURE(must("'" + bin("mkvrt") + "' img -o sub/x.vrt --force"));
    Result info = run("gdalinfo --config GDAL_PAM_ENABLED NO -json -stats sub/x.vrt");
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string j = squeeze(info.out);
    EXPECT_NE(j.find("\"size\":[" + std::to_string(row.pixels) + "," + std::to_string(row.lines) + "]"),
              std::string::npos)
        << j.substr(0, 400);
    EXPECT_NE(j.find("\"type\":\"" + row.type + "\""), std::string::npos);
    EXPECT_NE(j.find("\"minimum\":" + row.minimum + ","), std::string::npos) << j;
    EXPECT_NE(j.find("\"maximum\":" + row.maximum + ","), std::string::npos) << j;
    // Every pixel, as GDAL reads it, against the image's scanline records.
    Result dump = run("gdal_translate -q -of ENVI sub/x.vrt raw");
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::string image = slurp(at("img")), raw = slurp(at("raw"));
    const int bpp = row.bits / 8, l = row.reclen ? row.reclen : row.pixels * bpp;
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(row.pixels * row.lines * bpp));
    for (int s = 1; s <= row.lines; ++s)
      EXPECT_TRUE(raw.substr(static_cast<std::size_t>((s - 1) * row.pixels * bpp),
                             static_cast<std::size_t>(row.pixels * bpp)) ==
                  image.substr(static_cast<std::size_t>(s * l), static_cast<std::size_t>(row.pixels * bpp)))
          << "scanline " << s;
  }
}

TEST_F(ToolsTest, MkvrtRgbFromRealPicture) {
  if (!have_gdal()) GTEST_SKIP() << "gdalinfo missing (Debian package gdal-bin, installed by scripts/deps.sh)";
  if (!fs::exists(kRealPng)) GTEST_SKIP() << kRealPng << " missing (Debian package libpng-dev)";
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("png2img") + "' " + kRealPng + " pic"));
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("mkvrt") + "' --rgb pic.R pic.G pic.B -o pic.vrt"));
  // GDAL's checksums of the colour bands of the PNG itself and of the VRT agree.
  Result png =
      run(std::string("gdalinfo --config GDAL_PAM_ENABLED NO -checksum ") + kRealPng + " | grep Checksum | head -3");
  Result vrt = run("gdalinfo --config GDAL_PAM_ENABLED NO -checksum pic.vrt | grep -E 'Checksum|ColorInterp'");
  ASSERT_EQ(vrt.status, 0) << vrt.err;
  EXPECT_NE(vrt.out.find("ColorInterp=Red"), std::string::npos);
  EXPECT_NE(vrt.out.find("ColorInterp=Blue"), std::string::npos);
  std::string sums;
  std::istringstream lines(vrt.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Checksum") != std::string::npos) sums += line + "\n";
  EXPECT_EQ(sums, png.out);

  // And img2png gives the picture's colours back from the three bands.
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("img2png") + "' --rgb pic.R pic.G pic.B back.png"));
  Png original, back;
  ASSERT_TRUE(read_png(kRealPng, &original));
  ASSERT_TRUE(read_png(at("back.png").string(), &back));
  ASSERT_EQ(original.channels, 4);
  ASSERT_EQ(back.channels, 3);
  ASSERT_EQ(back.samples.size(), std::size_t{91} * 69 * 3);
  for (std::size_t i = 0; i < std::size_t{91} * 69; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      ASSERT_EQ(back.samples[3 * i + c], original.samples[4 * i + c]) << "pixel " << i << " channel " << c;
}

// ---- mkvrt --raw: nohead's output, described from the options or from the
// image nohead read, opens in GDAL with exactly the pixels of the image's
// window (GDAL's checksum of the image's window, through the image's own VRT,
// against the raw file's).

/// The size, each band's type and checksum from gdalinfo -checksum.
std::string checksums(const std::string& info) {
  std::string sums;
  std::istringstream words(info);
  for (std::string word; words >> word;) {
    if (word.rfind("Checksum=", 0) == 0 || word.rfind("Type=", 0) == 0) sums += word + " ";
    if (word == "is") {
      std::string x, y;
      words >> x >> y;
      sums += "size " + x + y + " ";
    }
  }
  return sums;
}

TEST_F(ToolsTest, MkvrtRawOpensNoheadOutputAsTheWindow) {
  if (!have_gdal()) GTEST_SKIP() << "gdalinfo missing (Debian package gdal-bin, installed by scripts/deps.sh)";
  struct Row {
    int line;
    int bits, pixels, lines, reclen;
    std::string pattern;
    std::string window;    // nohead's two window answers
    std::string geometry;  // mkvrt's options after --raw raw
    std::string srcwin;    // the same window of the image: xoff yoff xsize ysize
  };
  const Row rows[] = {
      {__LINE__, 16, 61, 9, 0, "signed", "0,0,0\n0,0,0", "--like img", "0 0 61 9"},
      {__LINE__, 16, 61, 9, 0, "list:-32768,32767,-1,0,255,256", "0,0,0\n0,0,0", "--pixels 61 --lines 9 --bits 16",
       "0 0 61 9"},
      // A window: its scanlines, and its pixels from the third on (nohead moves them to the record's start).
      {__LINE__, 16, 61, 9, 0, "signed", "2,5,0\n3,20,0", "--like img --lines 5 --pixels 20", "2 1 20 5"},
      // Padded records of 130 bytes: L from the header, or given.
      {__LINE__, 8, 101, 7, 130, "grid", "0,0,0\n0,0,0", "--like img", "0 0 101 7"},
      {__LINE__, 8, 101, 7, 130, "grid", "3,4,0\n0,0,0", "--pixels 101 --lines 4 --bits 8 --record-length 130",
       "0 2 101 4"},
      // Every second scanline: the records of scanlines 1, 3, 5 and 7 only.
      {__LINE__, 8, 120, 7, 0, "grid", "1,7,1\n0,0,0", "--like img --lines 4", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("row at line " + std::to_string(row.line));
    for (const char* f : {"img", "raw", "raw.vrt", "img.vrt", "win.vrt", "TELMIR.LOG"}) fs::remove(at(f));
    const std::string more = "--pattern " + row.pattern + (row.reclen ? " --reclen " + std::to_string(row.reclen) : "");
    ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", row.bits, row.pixels, row.lines, more)));
    ASSERT_NO_FATAL_FAILURE(must("printf 'img\\n" + std::string(row.window).replace(row.window.find('\n'), 1, "\\n") +
                                 "\\nraw\\n' | '" + bin("nohead") + "' > /dev/null"));
    ASSERT_NO_FATAL_FAILURE(must("'" + bin("mkvrt") + "' --raw raw " + row.geometry));
    ASSERT_NO_FATAL_FAILURE(must("'" + bin("mkvrt") + "' img -o img.vrt"));
    const std::string window =
        row.srcwin.empty() ? "-srcwin 0 0 " + std::to_string(row.pixels) + " 1" : "-srcwin " + row.srcwin;
    ASSERT_NO_FATAL_FAILURE(must("gdal_translate -q -of VRT " + window + " img.vrt win.vrt"));
    Result raw = run("gdalinfo --config GDAL_PAM_ENABLED NO -checksum raw.vrt");
    ASSERT_EQ(raw.status, 0) << raw.err;
    if (row.srcwin.empty()) {
      // Scanlines 1, 3, 5, 7 of the image are the raw file's 4 records.
      for (int k = 0; k < 4; ++k) {
        Result want = run("gdal_translate -q -of VRT -srcwin 0 " + std::to_string(2 * k) + " " +
                          std::to_string(row.pixels) + " 1 img.vrt w.vrt && gdalinfo -checksum w.vrt");
        Result got = run("gdal_translate -q -of VRT -srcwin 0 " + std::to_string(k) + " " + std::to_string(row.pixels) +
                         " 1 raw.vrt r.vrt && gdalinfo -checksum r.vrt");
        EXPECT_EQ(checksums(got.out), checksums(want.out)) << "record " << k + 1;
      }
      continue;
    }
    Result want = run("gdalinfo --config GDAL_PAM_ENABLED NO -checksum win.vrt");
    EXPECT_EQ(checksums(raw.out), checksums(want.out)) << raw.out;
    EXPECT_NE(checksums(raw.out).find(row.bits == 16 ? "Type=Int16" : "Type=Byte"), std::string::npos) << raw.out;
  }
}

TEST_F(ToolsTest, MkvrtRawRefusesWhatDoesNotFit) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 16, 61, 9)));
  spit(at("raw"), std::string(61 * 2 * 9, 'x'));
  struct Row {
    int line;
    std::string command;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {__LINE__, "mkvrt --raw raw --pixels 61 --lines 9", 2,
       "mkvrt: --raw needs --pixels, --lines and --bits, or --like\nTry 'mkvrt --help'.\n"},
      {__LINE__, "mkvrt --raw raw --pixels 61 --lines 9 --bits 12", 2,
       "mkvrt: --bits is 8 or 16: 12\nTry 'mkvrt --help'.\n"},
      {__LINE__, "mkvrt --raw raw --like img --record-length 100", 2,
       "mkvrt: a record of 100 bytes cannot hold 61 pixels of 16 bits\nTry 'mkvrt --help'.\n"},
      {__LINE__, "mkvrt --raw raw --like img --pixels 0", 2,
       "mkvrt: --pixels takes a whole number from 1 to 2147483647: 0\nTry 'mkvrt --help'.\n"},
      {__LINE__, "mkvrt --like img", 2,
       "mkvrt: --like, --pixels, --lines, --bits and --record-length go with --raw\nTry 'mkvrt --help'.\n"},
      {__LINE__, "mkvrt --raw raw --like img img", 2,
       "mkvrt: --raw FILE describes one file: no --rgb, no other operand\nTry 'mkvrt --help'.\n"},
      {__LINE__, "mkvrt --raw raw --like img --lines 10", 1,
       "mkvrt: raw: 1098 bytes, but 10 records of 122 bytes need 1220 (give the number of scanlines written with "
       "--lines)\n"},
      {__LINE__, "mkvrt --raw raw --like missing", 1, "mkvrt: missing: cannot open: No such file or directory\n"},
      {__LINE__, "mkvrt --raw missing --like img", 1, "mkvrt: missing: cannot open: No such file or directory\n"},
      {__LINE__, "mkvrt --raw - --like img < raw", 1,
       "mkvrt: -: the standard input cannot be used here: the VRT names the file GDAL reads\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.command);
    Result r = run(bin("") + row.command);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_FALSE(fs::exists(at("raw.vrt")));
  }
  // The last record needs its pixels only, not its padding: 8 records of 122 bytes and 100 of pixels.
  spit(at("short"), std::string(7 * 122 + 100, 'x'));
  ASSERT_NO_FATAL_FAILURE(
      must("'" + bin("mkvrt") + "' --raw short --pixels 50 --lines 8 --bits 16 --record-length 122"));
  EXPECT_NE(slurp(at("short.vrt")).find("<LineOffset>122</LineOffset>"), std::string::npos);
}

// ---- findbad on a real picture with injected bad scanlines, and rerow
// repairing them from findbad's answers.

TEST_F(ToolsTest, FindbadFindsInjectedLinesAndRerowRepairsThem) {
  if (!fs::exists(kRealPng)) GTEST_SKIP() << kRealPng << " missing (Debian package libpng-dev)";
  // 16 bits, so that rerow can create the 91-pixel output (182-byte records).
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("png2img") + "' " + kRealPng + " pic --bits 16"));
  const int l = 182, bits = 16, width = 91, height = 69;
  const std::string good = slurp(at("pic.G"));
  std::string bad = good;
  for (int p = 1; p <= width; ++p) {
    set_pixel(bad, l, bits, 20, p, 255 - pixel(good, l, bits, 20, p));  // inverted
    set_pixel(bad, l, bits, 30, p, 255);                                // saturated
    set_pixel(bad, l, bits, 40, p, 250);                                // a pair, alike
    set_pixel(bad, l, bits, 41, p, 250);
    for (int s = 55; s <= 57; ++s) set_pixel(bad, l, bits, s, p, (p * 37 + s * 11) % 256);  // noise
  }
  spit(at("bad.img"), bad);

  // The clean picture has none.
  Result clean = run("'" + bin("findbad") + "' pic.G");
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.out.find("\n0 groups, 0 bad scanlines\n"), std::string::npos) << clean.out;

  Result r = run("'" + bin("findbad") + "' bad.img --answers ans --output fixed.img");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream report(r.out);
  std::string heading, columns, line;
  std::getline(report, heading);
  std::getline(report, columns);
  EXPECT_EQ(columns, "group  first   last  lines    score  bands  kind       repair");
  std::vector<std::pair<int, int>> found;
  std::vector<std::string> kinds;
  for (int k = 0; k < 4 && std::getline(report, line); ++k) {
    int group = 0, first = 0, last = 0, count = 0;
    double score = 0;
    char bands[16] = {}, kind[16] = {}, fix[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d %lf %15s %15s %15s", &group, &first, &last, &count, &score, bands,
                          kind, fix),
              8)
        << line;
    EXPECT_EQ(count, last - first + 1);
    EXPECT_GT(score, 8.0);
    EXPECT_STREQ(bands, "1");
    EXPECT_STREQ(fix, "interpolate") << line;
    found.emplace_back(first, last);
    kinds.emplace_back(kind);
  }
  // Inverted and sawtooth lines have no form of their own; the lines at one
  // value have (255 is not the largest 16-bit value: constant, not saturated).
  EXPECT_EQ(kinds, (std::vector<std::string>{"other", "constant", "constant", "other"})) << r.out;
  EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{20, 20}, {30, 30}, {40, 41}, {55, 57}})) << r.out;
  std::getline(report, line);
  EXPECT_EQ(line, "4 groups, 7 bad scanlines");

  // One rerow run per group size, each reading the image the one before wrote.
  EXPECT_EQ(slurp(at("ans")), "bad.img\n0,0,0\n0,0,0\nfixed.img.1\n1\n2\n20\n30\n");
  EXPECT_EQ(slurp(at("ans.2")), "fixed.img.1\n0,0,0\n0,0,0\nfixed.img.2\n2\n1\n40\n");
  EXPECT_EQ(slurp(at("ans.3")), "fixed.img.2\n0,0,0\n0,0,0\nfixed.img\n3\n1\n55\n");

  if (!fs::exists(bin("rerow"))) GTEST_SKIP() << "rerow not built yet: the repair is not checked";
  for (const char* answers : {"ans", "ans.2", "ans.3"}) {
    Result fix = run("'" + bin("rerow") + "' < " + answers);
    ASSERT_EQ(fix.status, 0) << fix.out;
    ASSERT_NE(fix.out.find("NORMAL COMPLETION"), std::string::npos) << fix.out;
  }
  const std::string fixed = slurp(at("fixed.img"));
  ASSERT_EQ(fixed.size(), good.size());
  const std::vector<std::pair<int, int>> groups{{20, 20}, {30, 30}, {40, 41}, {55, 57}};
  for (int s = 1; s <= height; ++s) {
    int group = -1;
    for (std::size_t k = 0; k < groups.size(); ++k)
      if (s >= groups[k].first && s <= groups[k].second) group = static_cast<int>(k);
    for (int p = 1; p <= width; ++p) {
      const int v = pixel(fixed, l, bits, s, p);
      if (group < 0) {
        ASSERT_EQ(v, pixel(good, l, bits, s, p)) << "good scanline " << s << " pixel " << p;
      } else {
        const int above = pixel(good, l, bits, groups[static_cast<std::size_t>(group)].first - 1, p);
        const int below = pixel(good, l, bits, groups[static_cast<std::size_t>(group)].second + 1, p);
        ASSERT_GE(v, std::min(above, below)) << "repaired scanline " << s << " pixel " << p;
        ASSERT_LE(v, std::max(above, below)) << "repaired scanline " << s << " pixel " << p;
      }
    }
  }
  // fixed.img's header is rerow's: 69 scanlines of 91 16-bit pixels.
  Result info = run("'" + bin("imginfo") + "' fixed.img --json");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("\"bits\":16,\"pixels\":91,\"lines\":69,\"record_length\":182"), std::string::npos)
      << info.out;
}

// The demo scene (three 640 x 400 bands with groups of two bad scanlines at
// 101, 202 and 303): findbad finds exactly those, one rerow run repairs them.
TEST_F(ToolsTest, FindbadOnTheDemoScene) {
  if (!fs::exists(bin("mkscene"))) GTEST_SKIP() << "mkscene not built";
  if (!fs::exists(bin("rerow"))) GTEST_SKIP() << "rerow not built yet";
  ASSERT_NO_FATAL_FAILURE(must("'" + bin("mkscene") + "' ."));
  for (const std::string band : {"RED.IMG", "GREEN.IMG", "BLUE.IMG"}) {
    SCOPED_TRACE(band);
    Result r = run("'" + bin("findbad") + "' " + band + " --answers " + band + ".ans");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n3 groups, 6 bad scanlines\n"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(at(band + ".ans")), band + "\n0,0,0\n0,0,0\n" + band + ".fix\n2\n3\n101\n202\n303\n");
    Result fix = run("'" + bin("rerow") + "' < " + band + ".ans");
    ASSERT_NE(fix.out.find("NORMAL COMPLETION"), std::string::npos) << fix.out;
    const std::string before = slurp(at(band)), after = slurp(at(band + ".fix"));
    ASSERT_EQ(after.size(), before.size());
    for (int s = 1; s <= 400; ++s) {
      const int top = s <= 150 ? 101 : s <= 250 ? 202 : 303;
      const bool repaired = s == top || s == top + 1;
      for (int p = 1; p <= 640; ++p) {
        const int v = pixel(after, 640, 8, s, p);
        if (!repaired) {
          ASSERT_EQ(v, pixel(before, 640, 8, s, p)) << "scanline " << s << " pixel " << p;
        } else {
          const int above = pixel(before, 640, 8, top - 1, p), below = pixel(before, 640, 8, top + 2, p);
          ASSERT_GE(v, std::min(above, below)) << "scanline " << s << " pixel " << p;
          ASSERT_LE(v, std::max(above, below)) << "scanline " << s << " pixel " << p;
        }
      }
    }
    // And findbad finds nothing left to repair.
    Result again = run("'" + bin("findbad") + "' " + band + ".fix");
    EXPECT_NE(again.out.find("\n0 groups, 0 bad scanlines\n"), std::string::npos) << again.out;
  }
}

// A scene of three bands with groups of 1, 2 and 3 scanlines in different
// bands, repaired in one findbad run: each band's output is byte for byte
// what rerow makes from findbad's answers (run after run), the untouched band
// is copied, no intermediate file is left, and the JSON names every group's
// bands, kind and repair.
TEST_F(ToolsTest, FindbadRepairsAWholeSceneInOneRunAsRerowDoes) {
  if (!fs::exists(bin("rerow"))) GTEST_SKIP() << "rerow not built yet";
  std::string rows[3];
  for (int b = 0; b < 3; ++b) {
    for (int s = 1; s <= 30; ++s) {
      int v = 10 + 5 * s + b;
      if (b == 0 && (s == 3 || s == 10 || s == 11)) v = 250;  // groups of 1 and 2
      if (b == 1 && s >= 20 && s <= 22) v = 0;                // a group of 3
      rows[b] += (s > 1 ? "," : "") + std::to_string(v);
    }
  }
  const char* names[] = {"R", "G", "B"};
  fs::create_directories(at("one"));
  fs::create_directories(at("rerow"));
  for (int b = 0; b < 3; ++b) {
    for (const char* dir : {"one/", "rerow/"})
      ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd(std::string(dir) + names[b], 8, 100, 30, "--pattern rows:" + rows[b])));
  }
  Result r = run("cd one && '" + bin("findbad") + "' R G B --repair --interpolate --json");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* key : {"\"files\":[\"R\",\"G\",\"B\"]", "\"first\":3,\"last\":3,\"lines\":1",
                          "\"first\":10,\"last\":11,\"lines\":2", "\"first\":20,\"last\":22,\"lines\":3",
                          "\"bands\":[{\"band\":1,\"file\":\"R\",\"kind\":\"constant\",\"repair\":\"interpolate\"}]",
                          "\"bands\":[{\"band\":2,\"file\":\"G\",\"kind\":\"dropped\",\"repair\":\"interpolate\"}]",
                          "\"repairs\":[{\"file\":\"R\",\"output\":\"R.fix\",\"groups\":[{\"first\":3,\"last\":3,"
                          "\"repair\":\"interpolate\"},{\"first\":10,\"last\":11,\"repair\":\"interpolate\"}]},"
                          "{\"file\":\"G\",\"output\":\"G.fix\",\"groups\":[{\"first\":20,\"last\":22,"
                          "\"repair\":\"interpolate\"}]},{\"file\":\"B\",\"output\":\"B.fix\",\"groups\":[]}]"})
    EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(at("one"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"B", "B.fix", "G", "G.fix", "R", "R.fix"}));
  // rerow from the answers, band by band.
  for (int b = 0; b < 2; ++b) {
    const std::string band = names[b];
    Result a = run("cd rerow && '" + bin("findbad") + "' " + band + " --answers " + band + ".ans");
    ASSERT_EQ(a.status, 0) << a.err;
    for (const std::string& answers : {band + ".ans", band + ".ans.2"}) {
      if (!fs::exists(at("rerow/" + answers))) continue;
      Result fix = run("cd rerow && '" + bin("rerow") + "' < " + answers);
      ASSERT_NE(fix.out.find("NORMAL COMPLETION"), std::string::npos) << fix.out;
    }
    EXPECT_EQ(slurp(at("one/" + band + ".fix")), slurp(at("rerow/" + band + ".fix"))) << band;
  }
  EXPECT_EQ(slurp(at("one/B.fix")).substr(512), slurp(at("one/B")).substr(512));
}

// Groups too close for one rerow run (one good scanline between them) go into
// separate runs; an image too narrow for rerow's output gets no answers.
TEST_F(ToolsTest, FindbadPlansRunsRerowCanDo) {
  // Scanlines 3 and 5 bad, 4 good between them; a gradient elsewhere.
  ASSERT_NO_FATAL_FAILURE(
      must(mkimage_cmd("img", 8, 100, 14, "--pattern rows:10,20,200,40,200,60,70,80,90,100,110,120,130,140")));
  Result r = run("'" + bin("findbad") + "' img --answers a --output o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(at("a")), "img\n0,0,0\n0,0,0\no.1\n1\n1\n3\n");
  EXPECT_EQ(slurp(at("a.2")), "o.1\n0,0,0\n0,0,0\no\n1\n1\n5\n");

  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd(
      "narrow", 8, 99, 14, "--reclen 100 --pattern rows:10,20,200,40,200,60,70,80,90,100,110,120,130,140")));
  Result n = run("'" + bin("findbad") + "' narrow --answers b");
  EXPECT_EQ(n.status, 1);
  EXPECT_NE(n.err.find("findbad: narrow: rerow cannot create an image of 99-byte records"), std::string::npos) << n.err;
  EXPECT_FALSE(fs::exists(at("b")));
}

// findbad's median of the neighbour differences (worked out in two passes
// with fixed counters) against a sort of every difference, for odd and even
// numbers of pairs, 8 and 16 bits, and differences up to 65535.
TEST_F(ToolsTest, FindbadMedianIsTheMedianOfEveryNeighbourDifference) {
  struct Row {
    int line;
    int bits, pixels, lines;
    const char* list;
  };
  const Row rows[] = {
      {__LINE__, 8, 100, 2, "3,250,17"},
      {__LINE__, 8, 101, 9, "0,255,7,7,128,3,99,200,1,45,254"},
      {__LINE__, 8, 100, 10, "0,255,7,7,128,3,99,200,1,45,254"},
      {__LINE__, 16, 53, 12, "-32768,32767,0,-1,1,1000,-20000,12345"},
      {__LINE__, 16, 60, 25, "5,-5,300,-300,7000,-32768,32767,2,2,2,90"},
      {__LINE__, 16, 50, 1, "1,2,3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    fs::remove(at("img"));
    ASSERT_NO_FATAL_FAILURE(
        must(mkimage_cmd("img", r.bits, r.pixels, r.lines, std::string("--pattern list:") + r.list)));
    const std::string bytes = slurp(at("img"));
    const int reclen = std::max(100, r.pixels * r.bits / 8);
    std::vector<double> d;
    for (int s = 1; s < r.lines; ++s) {
      std::int64_t sum = 0;
      for (int p = 1; p <= r.pixels; ++p)
        sum += std::abs(pixel(bytes, reclen, r.bits, s, p) - pixel(bytes, reclen, r.bits, s + 1, p));
      d.push_back(static_cast<double>(sum) / r.pixels);
    }
    std::sort(d.begin(), d.end());
    const double want = d.empty()      ? 0.0
                        : d.size() % 2 ? d[d.size() / 2]
                                       : (d[d.size() / 2] + d[d.size() / 2 - 1]) / 2.0;
    Result j = run("'" + bin("findbad") + "' --json img");
    ASSERT_EQ(j.status, 0) << j.err;
    const auto at_median = j.out.find("\"median\":");
    ASSERT_NE(at_median, std::string::npos) << j.out;
    EXPECT_EQ(std::strtod(j.out.c_str() + at_median + 9, nullptr), want) << j.out;
  }
}

// ---- The command-line conventions of all five tools.

TEST_F(ToolsTest, HelpUsageErrorsAndExitStatus) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
  for (const char* tool : {"imginfo", "mkvrt", "img2png", "png2img", "findbad"}) {
    SCOPED_TRACE(tool);
    Result help = run("'" + bin(tool) + "' --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + tool + " ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    Result bad = run("'" + bin(tool) + "' --no-such-option img");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, std::string(tool) + ": unknown option --no-such-option\nTry '" + tool + " --help'.\n");
    EXPECT_EQ(bad.out, "");
    Result none = run("'" + bin(tool) + "'");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind(std::string(tool) + ": ", 0), 0u) << none.err;
  }
  struct Row {
    int line;
    std::string command;
    int status;
    std::string err_start;
  };
  const Row rows[] = {
      {__LINE__, "imginfo missing", 1, "imginfo: missing: cannot open: "},
      {__LINE__, "mkvrt missing", 1, "mkvrt: missing: cannot open: "},
      {__LINE__, "img2png missing x.png", 1, "img2png: missing: cannot open: "},
      {__LINE__, "png2img missing x", 1, "png2img: missing: cannot open: "},
      {__LINE__, "png2img img x", 1, "png2img: img: not a PNG file"},
      {__LINE__, "findbad missing", 1, "findbad: missing: cannot open: "},
      {__LINE__, "img2png img x.png --window 1,2,3", 2, "img2png: --window takes six integers"},
      {__LINE__, "img2png img x.png --stretch 5,5", 2, "img2png: --stretch takes MIN,MAX with MIN < MAX"},
      {__LINE__, "png2img x.png y --bits 12", 2, "png2img: --bits takes 8 or 16"},
      {__LINE__, "findbad img --threshold -1", 2, "findbad: --threshold takes a positive number"},
      {__LINE__, "mkvrt --rgb img img -o x.vrt", 2, "mkvrt: --rgb takes three band files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    Result r = run(bin("") + row.command);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.err.rfind(row.err_start, 0), 0u) << r.err;
  }
}

TEST_F(ToolsTest, NoExistingFileReplacedWithoutForce) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("other", 8, 100, 2)));
  const std::string keep = "do not touch\n";
  struct Row {
    int line;
    std::string command, target;
  };
  const Row rows[] = {
      {__LINE__, "mkvrt img -o out", "out"},          {__LINE__, "img2png img out", "out"},
      {__LINE__, "png2img p.png out", "out"},         {__LINE__, "png2img p3.png out", "out.G"},
      {__LINE__, "findbad bad --answers out", "out"},
  };
  Png gray{100, 3, 1, 8, std::vector<unsigned>(300, 7), {}};
  Png rgb{100, 3, 3, 8, std::vector<unsigned>(900, 7), {}};
  ASSERT_TRUE(write_png(at("p.png").string(), gray));
  ASSERT_TRUE(write_png(at("p3.png").string(), rgb));
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("bad", 8, 100, 9, "--pattern rows:10,20,200,40,50,60,70,80,90")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    for (const char* name : {"out", "out.R", "out.G", "out.B"}) fs::remove(at(name));
    spit(at(row.target), keep);
    Result r = run(bin("") + row.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(row.target + ": file exists (give --force to replace it)"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(at(row.target)), keep);
    if (row.target == "out.G") {
      EXPECT_FALSE(fs::exists(at("out.R")));  // nothing of the set is written
    }
    Result forced = run(bin("") + row.command + " --force");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(slurp(at(row.target)), keep);
  }
  // Not even --force replaces an input with the output.
  for (const char* command : {"mkvrt img -o img --force", "img2png img img --force", "png2img p.png p.png --force",
                              "findbad bad --answers bad --force"}) {
    SCOPED_TRACE(command);
    const std::string input = std::string(command).find("p.png") != std::string::npos ? "p.png"
                              : std::string(command).find("bad") != std::string::npos ? "bad"
                                                                                      : "img";
    const std::string before = slurp(at(input));
    Result r = run(bin("") + command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(input + ": is also an input file"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(at(input)) == before);
  }
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// imginfo's findings, in JSON, for files the suite's programs refuse or
// misread.
TEST_F(ToolsTest, ImginfoFindings) {
  struct Row {
    int line;
    std::string make;  // mkimage arguments after the name
    int status;
    std::vector<std::string> ids;  // the findings, in order
  };
  const Row rows[] = {
      {__LINE__, "--bits 8 --pixels 640 --lines 3", 0, {}},
      {__LINE__, "--bits 8 --pixels 640 --lines 3 --fcb 1=-2", 1, {"negative-fcb1"}},
      {__LINE__, "--bits 8 --pixels 640 --lines 3 --fcb 25=12", 1, {"bits"}},
      {__LINE__, "--bits 8 --pixels 640 --lines 10 --truncate 3000", 1, {"length-short"}},
      {__LINE__, "--bits 16 --pixels 320 --lines 2", 0, {"width-not-640"}},
      {__LINE__,
       "--bits 8 --pixels 640 --lines 2 --fcb 12=600",
       1,
       {"reclen-below-pixels", "length-long", "reclen-not-640"}},
      // Records of 80 bytes: scanline 1 lies over entries 21 to 25.
      {__LINE__,
       "--bits 8 --pixels 50 --lines 2 --reclen 80",
       1,
       {"bits", "too-wide", "reclen-below-100", "length-short", "width-not-640", "reclen-not-640"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.make);
    fs::remove(at("img"));
    ASSERT_NO_FATAL_FAILURE(must("'" + mkimage() + "' img " + row.make));
    Result r = run("'" + bin("imginfo") + "' --json img");
    EXPECT_EQ(r.status, row.status);
    std::string ids;
    for (std::size_t at = r.out.find("\"id\":\""); at != std::string::npos; at = r.out.find("\"id\":\"", at + 1)) {
      const std::size_t start = at + 6;
      ids += r.out.substr(start, r.out.find('"', start) - start) + " ";
    }
    std::string want;
    for (const auto& id : row.ids) want += id + " ";
    EXPECT_EQ(ids, want) << r.out;
  }
}

}  // namespace

// ---- The command-line conventions, every tool.

namespace {

/// A PNG file built byte by byte: the signature, an IHDR declaring `width` x
/// `height` of `depth` bits and colour type `type`, one IDAT of `idat`
/// bytes, IEND. Nothing checks that the IDAT holds the rows.
std::string png_declaring(std::uint32_t width, std::uint32_t height, int depth, int type, const std::string& idat) {
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
      c ^= static_cast<unsigned char>(ch);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type_name, const std::string& data) {
    const std::string body = type_name + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc(body));
  };
  const std::string ihdr =
      be32(width) + be32(height) + std::string{static_cast<char>(depth), static_cast<char>(type), '\0', '\0', '\0'};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

}  // namespace

TEST_F(ToolsTest, CommandLineConventions) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
  Png gray{100, 3, 1, 8, std::vector<unsigned>(300, 7), {}};
  ASSERT_TRUE(write_png(at("p.png").string(), gray));
  struct Row {
    int line;
    std::string command;  // after the build's bin/
    int status;
    std::string out_start;  // standard output starts with it
    std::string err;        // standard error is exactly this ("*" for any)
  };
  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  const Row rows[] = {
      // --help and -h, --version, for every tool.
      {__LINE__, "imginfo -h", 0, "Usage: imginfo ", ""},
      {__LINE__, "imgstat --help", 0, "Usage: imgstat ", ""},
      {__LINE__, "mkvrt --version", 0, "mkvrt 1.0.0\n", ""},
      {__LINE__, "imgstat --version", 0, "imgstat 1.0.0\n", ""},
      {__LINE__, "png2img --version extra words", 0, "png2img 1.0.0\n", ""},
      // Short and long forms, --opt=value and --opt value, options after operands.
      {__LINE__, "imginfo -j img", 0, "{\"file\":\"img\"", ""},
      {__LINE__, "imginfo img --json", 0, "{\"file\":\"img\"", ""},
      {__LINE__, "imgstat -w 1,2,0,1,10,0 -b 0,255 -j img", 0, "{\"file\":\"img\"", ""},
      {__LINE__, "imgstat --window=1,2,0,1,10,0 --bounds=0,255 --json img", 0, "{\"file\":\"img\"", ""},
      {__LINE__, "imgstat --win 1,2,0,1,10,0 --json img", 0, "{\"file\":\"img\"", ""},  // a unique abbreviation
      {__LINE__, "img2png --window=1,2,0,1,100,0 img w1.png", 0, "", ""},
      {__LINE__, "img2png -w 1,2,0,1,100,0 img w2.png", 0, "", ""},
      {__LINE__, "mkvrt -ox.vrt img", 0, "", ""},  // a short option's value joined to it
      {__LINE__, "mkvrt --output x2.vrt img", 0, "", ""},
      // -- ends the options: what follows is a file name.
      {__LINE__, "imginfo -- -j", 1, "-j:\n", "imginfo: -j: cannot open: No such file or directory\n"},
      // - is the standard stream where one makes sense ...
      {__LINE__, "imginfo --json - < img", 0, "{\"file\":\"-\",\"ok\":true,\"size\":600,", ""},
      {__LINE__, "img2png img -", 0, png_signature, ""},
      {__LINE__, "png2img - fromstdin < p.png", 0, "", ""},
      {__LINE__, "mkvrt -o - img", 0, "<VRTDataset rasterXSize=\"120\"", ""},
      // ... and refused with the reason elsewhere.
      {__LINE__, "findbad - < img", 1, "",
       "findbad: -: the standard input cannot be used here: findbad reads the image by scanline number, a tall one "
       "more than once\n"},
      {__LINE__, "imgstat - < img", 1, "", "*"},
      {__LINE__, "img2png - x.png < img", 1, "", "*"},
      {__LINE__, "mkvrt - < img", 1, "", "*"},
      {__LINE__, "png2img p.png -", 1, "", "png2img: -: an image is written by scanline number: give a file name\n"},
      // Usage errors: one line, the pointer to --help, status 2, nothing on standard output.
      {__LINE__, "imgstat --bogus img", 2, "", "imgstat: unknown option --bogus\nTry 'imgstat --help'.\n"},
      {__LINE__, "imginfo -z img", 2, "", "imginfo: unknown option -z\nTry 'imginfo --help'.\n"},
      {__LINE__, "img2png img x.png --window", 2, "",
       "img2png: option --window needs a value\nTry 'img2png --help'.\n"},
      {__LINE__, "mkvrt img -o", 2, "", "mkvrt: option -o needs a value\nTry 'mkvrt --help'.\n"},
      {__LINE__, "imginfo --json=yes img", 2, "", "imginfo: option --json takes no value\nTry 'imginfo --help'.\n"},
      {__LINE__, "imgstat --bounds -32769,5 img", 2, "",
       "imgstat: --bounds: a bound cannot be below -32768\nTry 'imgstat --help'.\n"},
      {__LINE__, "imgstat --bounds 5,10001 img", 2, "",
       "imgstat: --bounds: HIGH cannot be above 10000\nTry 'imgstat --help'.\n"},
      {__LINE__, "imgstat", 2, "", "imgstat: no image file given\nTry 'imgstat --help'.\n"},
      {__LINE__, "png2img --fit=64 p.png f", 2, "", "*"},
      {__LINE__, "png2img --fit --bits 16 p.png f", 2, "", "*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.command);
    Result r = run(bin("") + row.command);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out.substr(0, row.out_start.size()), row.out_start);
    if (row.status == 2) {
      EXPECT_EQ(r.out, "");
    }
    if (row.err != "*") {
      EXPECT_EQ(r.err, row.err);
    } else {
      EXPECT_NE(r.err, "");
    }
  }
  // The common options, on every tool.
  for (const std::string tool : {"imginfo", "mkvrt", "img2png", "png2img", "findbad", "imgstat"}) {
    SCOPED_TRACE(tool);
    for (const char* help : {"-h", "--help", "--he"}) {
      Result r = run(bin(tool) + " " + help);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out.rfind("Usage: " + tool + " [OPTION]...", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\n  -h, --help "), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
    Result version = run(bin(tool) + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, tool + " 1.0.0\n");
    for (const char* bad : {"--bogus", "-Z", "--help=x"}) {
      Result r = run(bin(tool) + " " + bad + " img");
      EXPECT_EQ(r.status, 2) << bad;
      EXPECT_EQ(r.out, "");
      const std::string what =
          std::string(bad) == "--help=x" ? "option --help takes no value" : std::string("unknown option ") + bad;
      EXPECT_EQ(r.err, tool + ": " + what + "\nTry '" + tool + " --help'.\n");
    }
    // After --, an option-like word is an operand (here a file that does not exist).
    Result after = run(bin(tool) + " -- --json");
    EXPECT_NE(after.status, 0);
    EXPECT_EQ(after.err.find("unknown option"), std::string::npos) << after.err;
  }
  // What went through the standard streams is what the files would hold.
  must("'" + bin("img2png") + "' img - > s.png && '" + bin("img2png") + "' img f.png && cmp s.png f.png");
  must("mkdir d && cd d && '" + bin("png2img") + "' ../p.png fromstdin && cmp fromstdin ../fromstdin");
}

// Every tool's --help lists the same options as its manual page.
TEST_F(ToolsTest, HelpAndManualPageListTheSameOptions) {
  const std::string man = std::string(TELMIR_SOURCE) + "/man/";
  for (const char* tool : {"imginfo", "mkvrt", "img2png", "png2img", "findbad", "imgstat"}) {
    SCOPED_TRACE(tool);
    Result help = run("'" + bin(tool) + "' --help");
    ASSERT_EQ(help.status, 0);
    // --help: the long names at the start of the option lines.
    std::set<std::string> from_help;
    std::istringstream lines(help.out.substr(help.out.find("\nOptions:\n")));
    std::string heading;
    std::getline(lines, heading);  // the empty line before "Options:"
    std::getline(lines, heading);
    for (std::string line; std::getline(lines, line) && !line.empty();) {
      const auto at = line.find("--");
      if (line.find_first_not_of(' ') == line.find('-') && at != std::string::npos && at < 8) {
        const auto end = line.find_first_of("=[ ", at);
        from_help.insert(line.substr(at + 2, end - at - 2));
      }
    }
    // The page: every "\-\-name" set in bold in the OPTIONS section.
    const std::string page = slurp(man + tool + ".1");
    ASSERT_NE(page, "") << "no page " << tool << ".1";
    const auto from = page.find(".SH OPTIONS");
    const auto to = page.find(".SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::set<std::string> from_page;
    const std::string section = page.substr(from, to - from);
    for (auto at = section.find("\\fB"); at != std::string::npos; at = section.find("\\fB", at + 1)) {
      const auto dashes = section.find("\\-\\-", at);
      const auto stop = section.find("\\f", at + 3);
      if (dashes == std::string::npos || dashes > stop) continue;
      // The name: letters, with "\-" for each hyphen in it.
      std::string name;
      for (std::size_t k = dashes + 4; k < section.size();) {
        if (std::islower(static_cast<unsigned char>(section[k]))) {
          name += section[k++];
        } else if (section.compare(k, 2, "\\-") == 0) {
          name += '-';
          k += 2;
        } else {
          break;
        }
      }
      from_page.insert(name);
    }
    EXPECT_EQ(from_help, from_page);
    EXPECT_TRUE(from_help.count("help") == 1 && from_help.count("version") == 1);
  }
}

// Declared sizes no file can hold are refused before anything is allocated,
// with a message and status 1, never an abort.
TEST_F(ToolsTest, Png2ImgRefusesHostileSizes) {
  struct Row {
    int line;
    std::uint32_t width, height;
    int depth, type;  // type 0 gray, 2 RGB
    bool from_stdin;
  };
  const Row rows[] = {
      {__LINE__, 8192, 1000000, 16, 2, false},  // 49 GB of samples declared
      {__LINE__, 8192, 524288, 16, 0, false},   // 8 GB
      {__LINE__, 8192, 1000000, 16, 2, true},   // through a pipe: the 1 GiB bound
      {__LINE__, 100000, 100000, 8, 0, false},  // wider than an image, 10 GB
      {__LINE__, 4000, 3000, 8, 2, false},      // 36 MB declared in a 70-byte file
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    spit(at("h.png"), png_declaring(row.width, row.height, row.depth, row.type, std::string("\x78\x9c\x03\x00", 4)));
    Result r = run("'" + bin("png2img") + "' " + (row.from_stdin ? "- out < h.png" : "h.png out"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    for (const char* name : {"out", "out.R", "out.G", "out.B"}) EXPECT_FALSE(fs::exists(at(name)));
  }
  // Nothing near the declared sizes was ever held: the largest child stayed small.
  struct rusage use {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &use), 0);
  EXPECT_LT(use.ru_maxrss, 300 * 1024) << "kB";
  // A plausible size whose data ends early: libpng's error, status 1.
  spit(at("cut.png"), png_declaring(10, 10, 8, 0, std::string("\x78\x9c\x03\x00", 4)));
  Result r = run("'" + bin("png2img") + "' cut.png out");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(fs::exists(at("out")));
}

// A FIFO named as an input is refused at once, not opened and waited on.
TEST_F(ToolsTest, FifoInputsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(at("f").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
  for (const char* command : {"imginfo f", "mkvrt f", "img2png f x.png", "img2png --rgb img f img x.png", "png2img f x",
                              "findbad f", "imgstat f"}) {
    SCOPED_TRACE(command);
    // The bound is a safety net only: the refusal comes without any wait.
    Result r = run("timeout 20 " + bin("") + command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("f: cannot open: Illegal seek (not a regular file"), std::string::npos) << r.err;
  }
}

// Closed standard streams: the tools' own files never get descriptor 0, 1 or 2.
TEST_F(ToolsTest, ClosedStandardStreams) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
  must("'" + bin("img2png") + "' img ref.png");
  Result r = run("'" + bin("img2png") + "' img out.png >&- 2>&- <&-");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(at("out.png")), slurp(at("ref.png")));
  r = run("'" + bin("imgstat") + "' --plot p.png img >&- 2>&-");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(at("p.png")).substr(0, 4), "\x89PNG");
}

// Names in JSON: valid UTF-8 as it is, every other byte as \udcXX, so
// Python reads the very bytes back with os.fsencode.
TEST_F(ToolsTest, JsonNamesAreUtf8WithInvalidBytesEscaped) {
  struct Row {
    int line;
    std::string name;
  };
  const Row rows[] = {
      {__LINE__, "\xc3\xa9.img"},                  // é in UTF-8
      {__LINE__, "\xe9.img"},                      // é in Latin-1: not UTF-8
      {__LINE__, "a\x01\x7f\"\\b.img"},            // control characters, quote, backslash
      {__LINE__, "\xf0\x9f\x98\x80\xed\xa0\x80"},  // a 4-byte character, then an encoded surrogate (invalid)
      {__LINE__, "\xc0\xaf\xe2\x82"},              // an overlong form and a cut sequence
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
    fs::rename(at("img"), at(row.name));
    spit(at("name"), row.name);
    const std::string check =
        "import json,os,sys\n"
        "want=open('name','rb').read()\n"
        "for line in open(sys.argv[1],'rb'):\n"
        "  line.decode('utf-8')\n"  // the text itself is valid UTF-8
        "  d=json.loads(line)\n"
        "  assert os.fsencode(d['file'])==want, (d['file'],want)\n"
        "print('ok')\n";
    spit(at("check.py"), check);
    Result r = run("'" + bin("imginfo") + "' --json \"$(cat name)\" > i.json && '" + bin("imgstat") +
                   "' --json \"$(cat name)\" > s.json && '" + bin("findbad") +
                   "' --json \"$(cat name)\" > f.json && for j in i s f; do python3 check.py $j.json; done");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\nok\nok\n") << r.err;
  }
}

// A signal while img2png writes its PNG leaves nothing: the output is an
// unnamed file until it is complete. The test waits for that file to appear
// among the tool's descriptors, then sends the signal.
TEST_F(ToolsTest, Img2PngInterruptedLeavesNoFile) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("big", 8, 8192, 3000, "--pattern grid")));
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    bool interrupted = false;
    for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
      const std::string tool = bin("img2png");
      const std::string in = at("big").string(), out = at("out.png").string();
      char* args[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                      nullptr};
      pid_t pid = 0;
      ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, args, environ), 0);
      // The event: a descriptor of the tool on a file of this folder that has no name yet.
      const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
      bool open = false;
      int status = 0;
      for (int polls = 0; polls < 2000000 && !open; ++polls) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fds, ec)) {
          const std::string target = fs::read_symlink(e.path(), ec).string();
          if (target.rfind(dir_.string() + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) open = true;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
      }
      if (open) {
        ::kill(pid, signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      }
      interrupted = WIFSIGNALED(status);
      if (!interrupted) fs::remove(at("out.png"));  // it finished first: again
    }
    EXPECT_TRUE(interrupted);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "big" && e.path().filename().string()[0] != '.') left.push_back(e.path().filename());
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".part") != std::string::npos) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// Output names of every legal length, up to 255 bytes, work.
TEST_F(ToolsTest, LongOutputNames) {
  ASSERT_NO_FATAL_FAILURE(must(mkimage_cmd("img", 8, 120, 3)));
  for (std::size_t length : {240u, 246u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length - 4, 'n');
    Result r = run("'" + bin("img2png") + "' img " + name + ".png && '" + bin("mkvrt") + "' img -o " + name +
                   ".vrt && '" + bin("imgstat") + "' --plot " + name + ".pic img > /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(at(name + ".png")) && fs::exists(at(name + ".vrt")) && fs::exists(at(name + ".pic")));
  }
}

// ---- Pictures that fit the screen.

namespace {

/// A 720 x 477 picture like a photograph of a landscape: a sky darkening
/// upwards, a sun, hills, a house with a red roof, a lake, and fine texture.
Png landscape() {
  Png p{720, 477, 3, 8, {}, {}};
  std::uint32_t noise = 12345;
  for (int y = 0; y < 477; ++y) {
    for (int x = 0; x < 720; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) % 13) - 6;
      const double hill = 250 + 40 * std::sin(x / 90.0) + 25 * std::sin(x / 37.0 + 1);
      int r, g, b;
      if ((x - 560) * (x - 560) + (y - 90) * (y - 90) < 45 * 45) {
        r = 255, g = 220, b = 60;  // the sun
      } else if (y < hill) {
        r = 60 + y / 3, g = 110 + y / 3, b = 200 + y / 10;  // the sky
      } else if (y > 380) {
        r = 30, g = 70 + (y - 380) / 2, b = 140 + ((x / 7 + y) % 9);  // the lake
      } else if (x > 200 && x < 320 && y > 250 && y < 330) {
        r = 230, g = 225, b = 210;  // the house's wall
      } else if (x > 190 && x < 330 && y > 200 && y <= 250 && std::abs(x - 260) < (y - 200) * 70 / 50) {
        r = 200, g = 30, b = 30;  // the roof
      } else {
        r = 40, g = 120 + static_cast<int>(y - hill) / 3, b = 40;  // the hills
      }
      for (int c : {r, g, b}) p.samples.push_back(static_cast<unsigned>(std::clamp(c + grain, 0, 255)));
    }
  }
  return p;
}

/// `p` shrunk into `width` x `height` by area averaging, written here from
/// the rule: the scale is the smaller of the two ratios, the scaled size
/// rounded, centred, black around it; each pixel the mean of the area it
/// covers, every source pixel weighted by the part of it inside.
std::vector<double> fit_reference(const Png& p, int width, int height) {
  const double scale = std::min(static_cast<double>(width) / p.width, static_cast<double>(height) / p.height);
  const int w = static_cast<int>(std::lround(p.width * scale)), h = static_cast<int>(std::lround(p.height * scale));
  const int left = (width - w) / 2, top = (height - h) / 2;
  std::vector<double> out(static_cast<std::size_t>(width * height * 3), 0.0);
  const double sx = static_cast<double>(p.width) / w, sy = static_cast<double>(p.height) / h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum[3] = {0, 0, 0}, area = 0;
      for (int v = static_cast<int>(y * sy);
           v < std::min(static_cast<int>(std::ceil((y + 1) * sy)), static_cast<int>(p.height)); ++v) {
        const double wy = std::min((y + 1) * sy, v + 1.0) - std::max(y * sy, static_cast<double>(v));
        for (int u = static_cast<int>(x * sx);
             u < std::min(static_cast<int>(std::ceil((x + 1) * sx)), static_cast<int>(p.width)); ++u) {
          const double wx = std::min((x + 1) * sx, u + 1.0) - std::max(x * sx, static_cast<double>(u));
          for (int c = 0; c < 3; ++c)
            sum[c] += wx * wy *
                      p.samples[(static_cast<std::size_t>(v) * p.width + static_cast<std::size_t>(u)) * 3 +
                                static_cast<std::size_t>(c)];
          area += wx * wy;
        }
      }
      for (int c = 0; c < 3; ++c)
        out[(static_cast<std::size_t>(top + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(left + x)) *
                3 +
            static_cast<std::size_t>(c)] = sum[c] / area;
    }
  }
  return out;
}

}  // namespace

// A photograph through png2img --fit and rgbshow's snapshot looks like the
// photograph: every pixel within the 3-3-2 colour steps of the screen of the
// picture shrunk by area averaging, the margins black.
TEST_F(ToolsTest, FitPictureShowsOnTheScreenAsThePhotograph) {
  const Png photo = landscape();
  ASSERT_TRUE(write_png(at("photo.png").string(), photo));
  must("'" + bin("png2img") + "' --fit photo.png B");
  Result shown = run("printf 'B.R\\nB.G\\nB.B\\n\\n' | TELMIR_DISPLAY=snapshot:screen.png '" + bin("rgbshow") + "'");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The snapshot as RGB samples, whatever form (palette or RGB) it is stored in.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, at("screen.png").c_str()), 0);
  image.format = PNG_FORMAT_RGB;
  Png screen{image.width, image.height, 3, 8, {}, {}};
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
  screen.samples.assign(rgb.begin(), rgb.end());
  ASSERT_EQ(screen.width, 640u);
  ASSERT_EQ(screen.height, 400u);
  const std::vector<double> want = fit_reference(photo, 640, 400);
  int worst[3] = {0, 0, 0};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int c = static_cast<int>(i % 3);
    const int step = c == 2 ? 85 : 36;  // 2 bits of blue, 3 of red and green
    const int diff = std::abs(static_cast<int>(screen.samples[i]) - static_cast<int>(std::lround(want[i])));
    worst[c] = std::max(worst[c], diff);
    if (diff > step) {
      ADD_FAILURE() << "pixel " << (i / 3) % 640 << "," << i / 3 / 640 << " channel " << c << ": " << screen.samples[i]
                    << " against " << want[i];
      break;
    }
  }
  // The picture is 604 x 400 from column 18: the margins are black.
  for (int y = 0; y < 400; y += 57)
    for (int x : {0, 17, 622, 639})
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(screen.samples[(static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3 +
                                 static_cast<std::size_t>(c)],
                  0u);
  std::printf("largest difference per channel: %d %d %d\n", worst[0], worst[1], worst[2]);
}

// png2img reading a PNG from a pipe has its outputs created, unnamed, before
// it reads the rows: a signal while the pipe holds it leaves no file.
TEST_F(ToolsTest, Png2ImgInterruptedLeavesNoFile) {
  Png rgb{300, 200, 3, 8, std::vector<unsigned>(300 * 200 * 3), {}};
  for (std::size_t i = 0; i < rgb.samples.size(); ++i) rgb.samples[i] = static_cast<unsigned>((i * 7919) % 251);
  ASSERT_TRUE(write_png(at("p.png").string(), rgb));
  const std::string png = slurp(at("p.png"));
  fs::remove(at("p.png"));
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    const std::string tool = bin("png2img");
    char* args[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("-"), const_cast<char*>("out"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    // The header and a part of the rows: png2img reads the header, creates its three outputs, then waits for more.
    ASSERT_EQ(::write(pipe_fds[1], png.data(), png.size() / 2), static_cast<ssize_t>(png.size() / 2));
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    int unnamed = 0;
    for (int polls = 0; polls < 2000000 && unnamed < 3; ++polls) {
      unnamed = 0;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(fds, ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind(dir_.string() + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) ++unnamed;
      }
    }
    EXPECT_EQ(unnamed, 3);
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string()[0] != '.') ADD_FAILURE() << "left: " << e.path();
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find("part") != std::string::npos) ADD_FAILURE() << "left: " << e.path();
  }
}

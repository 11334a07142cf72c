// A failed run of a tool costs nothing: an old file replaced with --force stays
// as it was until the new one is complete (failures and signals), two outputs
// never share one file, an image marked failed is not read without asking,
// and png2img --fit holds one row of its box, not the box. Every case runs the
// real tools in a fresh folder, through the tests' one launcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture_image.hpp"
#include "launch.hpp"
#include "test_files.hpp"

#if TELMIR_TEST_PNG
#include <png.h>
#endif

namespace fs = std::filesystem;

namespace {

using telmir_test::read_bytes;
using telmir_test::write_bytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class SafetyTest : public telmir_test::FolderTest {
 protected:
  /// Runs the tool `name` with `args` in the folder, under a file-size limit when given.
  telmir_test::Outcome tool(const std::string& name, std::vector<std::string> args,
                            std::optional<rlim_t> fsize = std::nullopt) const {
    telmir_test::Launch run;
    run.program = telmir_test::program_path(name);
    args.insert(args.begin(), name);
    run.args = args;
    run.cwd = dir_;
    run.fsize = fsize;
    if (!kAddressSanitizer) run.address_space = rlim_t{4} << 30;  // a regression fails, never fills the machine
    return telmir_test::launch(run);
  }

  /// Every name in the folder, hidden ones included.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  /// An 8-bit image of `pixels` x `lines` (pixel value 100 x scanline + pixel), the entries `fcb` set.
  void image(const std::string& name, int pixels, int lines, std::vector<std::pair<int, std::int32_t>> fcb = {},
             std::function<std::int64_t(std::int64_t, std::int64_t)> pixel = {}) const {
    telmir_test::FixtureImage f;
    f.bits = 8;
    f.pixels = pixels;
    f.lines = lines;
    f.name = name;
    f.fcb = std::move(fcb);
    f.pixel = std::move(pixel);
    ASSERT_TRUE(telmir_test::write_fixture(at(name).string(), f));
  }
};

#if TELMIR_TEST_PNG
/// Whether the `length` bytes at `offset` of the file are all zero (false when the file is shorter).
bool zero_bytes(const fs::path& p, std::size_t offset, std::size_t length) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(length, 'x');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  return in.gcount() == static_cast<std::streamsize>(length) && bytes == std::string(length, '\0');
}

/// A PNG of `channels` (1 or 3) 8-bit samples, each sample (7 x index) mod 251.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height, int channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  std::vector<png_byte> samples(std::size_t{width} * height * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<png_byte>(i * 7 % 251);
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr), 0) << path;
}
#endif

// ---- --force: the old file stays until the new one is complete.

// Every way a run with --force can fail after its output is begun: an input
// that is missing, cut short, of another size or with a bad header, and a
// full disk (a file-size limit). Each leaves the old file as it was and no
// temporary name.
TEST_F(SafetyTest, ForceKeepsTheOldFileWhenTheRunFails) {
  ASSERT_NO_FATAL_FAILURE(image("img", 120, 3));
  ASSERT_NO_FATAL_FAILURE(image("wide", 130, 3));
  ASSERT_NO_FATAL_FAILURE(image("bad", 120, 3, {{25, 12}}));
  ASSERT_NO_FATAL_FAILURE(image("cut", 120, 40));
  fs::resize_file(at("cut"), 120 * 20);
  // Scanline 3 far from its neighbours: findbad writes an answer file for it.
  ASSERT_NO_FATAL_FAILURE(
      image("bars", 120, 9, {}, [](std::int64_t s, std::int64_t) { return s == 3 ? 200 : 10 * s; }));
  struct Row {
    int line;
    std::string tool;
    std::vector<std::string> args;
    std::string target;
    std::optional<rlim_t> fsize;
  };
  std::vector<Row> rows = {
      {__LINE__, "img2png", {"nosuch", "k", "--force"}, "k", {}},
      {__LINE__, "img2png", {"--rgb", "img", "img", "wide", "k", "--force"}, "k", {}},
      {__LINE__, "img2png", {"cut", "k", "--force"}, "k", {}},
      {__LINE__, "img2png", {"bad", "k", "--force"}, "k", {}},
      {__LINE__, "img2png", {"img", "k", "--force"}, "k", 40},
      {__LINE__, "mkvrt", {"nosuch", "-o", "k", "--force"}, "k", {}},
      {__LINE__, "mkvrt", {"--rgb", "img", "img", "wide", "-o", "k", "--force"}, "k", {}},
      {__LINE__, "mkvrt", {"img", "-o", "k", "--force"}, "k", 100},
      {__LINE__, "imgstat", {"--plot", "k", "img", "--force"}, "k", 1000},
      {__LINE__, "findbad", {"bars", "--answers", "k", "--force"}, "k", 10},
      {__LINE__, "png2img", {"half.png", "k", "--force"}, "k", {}},
      {__LINE__, "png2img", {"gray.png", "k", "--force"}, "k", 1000},
  };
#if TELMIR_TEST_PNG
  ASSERT_NO_FATAL_FAILURE(write_png(at("gray.png"), 200, 300, 1));
  {
    const std::string png = read_bytes(at("gray.png"));
    write_bytes(at("half.png"), png.substr(0, png.size() / 2));
  }
#else
  std::erase_if(rows, [](const Row& r) { return r.tool == "img2png" || r.tool == "png2img" || r.tool == "imgstat"; });
#endif
  const std::string old = "the old file\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.tool);
    write_bytes(at(row.target), old);
    const std::set<std::string> before = names();
    const telmir_test::Outcome r = tool(row.tool, row.args, row.fsize);
    EXPECT_EQ(r.code(), 1) << r.describe() << "\n" << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(read_bytes(at(row.target)), old);
    EXPECT_EQ(names(), before);
  }
}

// A signal while the new file is written: the old file stays, nothing else is
// left. The event waited for: the tool holds its new file open, still unnamed.
TEST_F(SafetyTest, ForceInterruptedKeepsTheOldFile) {
#if !TELMIR_TEST_PNG
  GTEST_SKIP() << "img2png is not built here";
#endif
  ASSERT_NO_FATAL_FAILURE(image("big", 8192, 3000));
  const std::string old = "the old picture\n";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    write_bytes(at("out.png"), old);
    const std::set<std::string> before = names();
    bool interrupted = false;
    for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
      const std::string program = telmir_test::program_path("img2png").string();
      const std::string in = at("big").string(), out = at("out.png").string();
      char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                      const_cast<char*>("--force"), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ), 0);
      const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
      bool open = false;
      int status = 0;
      bool ended = false;
      for (int polls = 0; polls < 2000000 && !open && !ended; ++polls) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fds, ec)) {
          const std::string target = fs::read_symlink(e.path(), ec).string();
          if (target.rfind(dir_.string() + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) open = true;
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
      }
      if (!ended) {
        ::kill(pid, signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      }
      interrupted = WIFSIGNALED(status);
      if (!interrupted) write_bytes(at("out.png"), old);  // it finished first: again
    }
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(read_bytes(at("out.png")), old);
    EXPECT_EQ(names(), before);
  }
}

// A successful run with --force replaces the file whole, and leaves no
// temporary name; a name that is a folder is refused before anything is read.
TEST_F(SafetyTest, ForceReplacesWithTheWholeNewFile) {
  ASSERT_NO_FATAL_FAILURE(image("img", 120, 3));
  write_bytes(at("k.vrt"), "old\n");
  const telmir_test::Outcome fresh = tool("mkvrt", {"img", "-o", "fresh.vrt"});
  ASSERT_EQ(fresh.code(), 0) << fresh.err;
  const std::set<std::string> before = names();
  const telmir_test::Outcome r = tool("mkvrt", {"img", "-o", "k.vrt", "--force"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(read_bytes(at("k.vrt")), read_bytes(at("fresh.vrt")));
  EXPECT_EQ(names(), before);
  fs::create_directory(at("folder"));
  const telmir_test::Outcome folder = tool("mkvrt", {"img", "-o", "folder", "--force"});
  EXPECT_EQ(folder.code(), 1);
  EXPECT_EQ(folder.err, "mkvrt: folder: is a directory\n");
}

// ---- One file, one output.

// png2img refuses two bands for one file, whether the names are equal, differ
// only in spelling, or are two links of one file, before it creates anything.
TEST_F(SafetyTest, Png2ImgRefusesOneFileForTwoBands) {
#if !TELMIR_TEST_PNG
  GTEST_SKIP() << "png2img is not built here";
#else
  ASSERT_NO_FATAL_FAILURE(write_png(at("rgb.png"), 120, 4, 3));
  write_bytes(at("X"), "kept\n");
  fs::create_hard_link(at("X"), at("Y"));
  struct Row {
    int line;
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {__LINE__, {"rgb.png", "SAME", "SAME", "SAME"}, "png2img: SAME: given twice as an output\n"},
      {__LINE__, {"rgb.png", "A", "B", "A"}, "png2img: A: given twice as an output\n"},
      {__LINE__, {"rgb.png", "A", "./A", "B"}, "png2img: ./A: the same file as the output A\n"},
      {__LINE__, {"rgb.png", "X", "Y", "Z", "--force"}, "png2img: Y: the same file as the output X\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::set<std::string> before = names();
    const telmir_test::Outcome r = tool("png2img", row.args);
    EXPECT_EQ(r.code(), 1) << r.describe();
    EXPECT_EQ(r.err, row.error);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read_bytes(at("X")), "kept\n");
  }
#endif
}

// findbad refuses an answer file under the name of rerow's output, which
// rerow would then refuse to create: nothing is written.
TEST_F(SafetyTest, FindbadRefusesAnAnswerFileNamedAsItsOutput) {
  ASSERT_NO_FATAL_FAILURE(
      image("bars", 120, 9, {}, [](std::int64_t s, std::int64_t) { return s == 3 ? 200 : 10 * s; }));
  for (const std::string& output : {std::string("A.TXT"), std::string("./A.TXT")}) {
    SCOPED_TRACE(output);
    const std::set<std::string> before = names();
    const telmir_test::Outcome r = tool("findbad", {"bars", "--answers", "A.TXT", "--output", output});
    EXPECT_EQ(r.code(), 1) << r.describe();
    EXPECT_NE(r.err.find("findbad: A.TXT: is both an answer file and rerow's output"), std::string::npos) << r.err;
    EXPECT_EQ(names(), before);
  }
  const telmir_test::Outcome fine = tool("findbad", {"bars", "--answers", "A.TXT", "--output", "B.IMG"});
  EXPECT_EQ(fine.code(), 0) << fine.err;
  EXPECT_TRUE(fs::exists(at("A.TXT")));
}

// ---- Images marked failed.

// imgstat and img2png refuse an image whose FCB(1) is negative (-2: a close
// after a failed write) with one line, unless --accept-failed asks for it.
TEST_F(SafetyTest, ImagesMarkedFailedAreReadOnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(image("f", 120, 3, {{1, -2}}));
  ASSERT_NO_FATAL_FAILURE(image("m", 120, 3, {{1, -1}}));
  const std::string tail = ": histogram and nohead refuse it; give --accept-failed to read it anyway\n";
  const std::string marked = "f: marked failed (FCB(1) = -2, stored by a close after a failed write)" + tail;
  struct Row {
    int line;
    std::string tool;
    std::vector<std::string> args;
    std::string error;
    std::string out;  // under --json, imgstat's error object stands in the image's place
  };
  const std::string json_tail = ": histogram and nohead refuse it; give --accept-failed to read it anyway\"}\n";
  std::vector<Row> rows = {
      {__LINE__, "imgstat", {"f"}, "imgstat: " + marked, ""},
      {__LINE__,
       "imgstat",
       {"--json", "m"},
       "imgstat: m: FCB(1) is -1 (negative)" + tail,
       "{\"file\":\"m\",\"error\":\"FCB(1) is -1 (negative)" + json_tail},
      {__LINE__, "img2png", {"f", "out.png"}, "img2png: " + marked, ""},
      {__LINE__, "img2png", {"--rgb", "f", "f", "f", "out.png"}, "img2png: " + marked, ""},
  };
#if !TELMIR_TEST_PNG
  std::erase_if(rows, [](const Row& r) { return r.tool == "img2png"; });
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::set<std::string> before = names();
    const telmir_test::Outcome refused = tool(row.tool, row.args);
    EXPECT_EQ(refused.code(), 1) << refused.describe();
    EXPECT_EQ(refused.err, row.error);
    EXPECT_EQ(refused.out, row.out);
    EXPECT_EQ(names(), before);
    std::vector<std::string> asked = row.args;
    asked.insert(asked.begin(), "--accept-failed");
    const telmir_test::Outcome read = tool(row.tool, asked);
    EXPECT_EQ(read.code(), 0) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_TRUE(row.tool == "img2png" ? fs::exists(at("out.png")) : !read.out.empty());
    fs::remove(at("out.png"));
  }
}

// ---- png2img --fit: memory independent of the box.

// The peak memory of png2img --fit for a box of 8192 x 6000 (written whole)
// and for the largest box it takes, 8192 x 1000000 (stopped by a file-size
// limit after 48 MiB of rows), each within 64 MiB of the peak for a small box.
TEST_F(SafetyTest, FitMemoryDoesNotGrowWithTheBox) {
#if !TELMIR_TEST_PNG
  GTEST_SKIP() << "png2img is not built here";
#else
  ASSERT_NO_FATAL_FAILURE(write_png(at("small.png"), 64, 40, 1));
  const telmir_test::Outcome small = tool("png2img", {"--fit=64x64", "small.png", "s"});
  ASSERT_EQ(small.code(), 0) << small.err;
  const telmir_test::Outcome tall = tool("png2img", {"--fit=8192x6000", "small.png", "t"});
  ASSERT_EQ(tall.code(), 0) << tall.err;
  // The picture 8192 x 5120 in scanlines 441 to 5560 (scanline s at byte 8192 s); the scanlines around it black.
  // Read in pieces: the memory of this process counts in the peak of the next tool it starts.
  ASSERT_EQ(fs::file_size(at("t")), std::uintmax_t{8192} * 6001);
  EXPECT_TRUE(zero_bytes(at("t"), std::size_t{8192} * 440, 8192));
  EXPECT_FALSE(zero_bytes(at("t"), std::size_t{8192} * 441, 8192));
  EXPECT_FALSE(zero_bytes(at("t"), std::size_t{8192} * 5560, 8192));
  EXPECT_TRUE(zero_bytes(at("t"), std::size_t{8192} * 5561, 8192));
  fs::remove(at("t"));
  const telmir_test::Outcome largest = tool("png2img", {"--fit=8192x1000000", "small.png", "l"}, rlim_t{48} << 20);
  EXPECT_EQ(largest.code(), 1) << largest.describe();
  EXPECT_NE(largest.err.find("File too large"), std::string::npos) << largest.err;
  EXPECT_FALSE(fs::exists(at("l")));
  std::printf("peak resident memory: small box %ld KiB, 8192 x 6000 %ld KiB, 8192 x 1000000 %ld KiB\n", small.peak_kib,
              tall.peak_kib, largest.peak_kib);
  EXPECT_LT(tall.peak_kib - small.peak_kib, 64 * 1024);
  EXPECT_LT(largest.peak_kib - small.peak_kib, 64 * 1024);
#endif
}

// ---- The build without libpng and FreeType.

#if !TELMIR_TEST_PNG
// imgstat measures, and refuses --plot with one line before it reads anything.
TEST_F(SafetyTest, ImgstatWithoutLibpngRefusesOnlyThePlot) {
  ASSERT_NO_FATAL_FAILURE(image("img", 120, 3));
  const telmir_test::Outcome plot = tool("imgstat", {"--plot", "p.png", "img"});
  EXPECT_EQ(plot.code(), 2);
  EXPECT_EQ(plot.err, "imgstat: --plot: this imgstat was built without libpng and FreeType and cannot draw a plot\n");
  EXPECT_EQ(plot.out, "");
  EXPECT_FALSE(fs::exists(at("p.png")));
  const telmir_test::Outcome json = tool("imgstat", {"--json", "img"});
  EXPECT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"file\":\"img\"", 0), 0u) << json.out;
}
#endif

}  // namespace

// The library's API outside the dialogue: the header inspection, the window
// answers applied to an FCB, window reads through ImageWindow and the pixel
// values, each checked against DISKIO's own open and reads where DISKIO does
// the same job.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_image.hpp"
#include "imgio/diskio.hpp"
#include "imgio/imagefile.hpp"
#include "imgio/inspect.hpp"
#include "imgio/pixels.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"
#include "imgio/window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace imgio;
using F = HeaderFinding;

telmir_test::FixtureImage fixture(int bits, std::int64_t pixels, std::int64_t lines, std::string name,
                                  std::int64_t reclen = 0) {
  return {bits, pixels, lines, reclen, std::move(name), {}, {}};
}

// A fresh folder for a test's files, removed afterwards.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("api_test." + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directory(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const char* name) const { return (dir / name).string(); }
};

// ---- The inspection.

// A header as a closed image of `pixels` x `lines` pixels of `bits` bits with records of `l` bytes leaves it.
Fcb header(int bits, std::int32_t pixels, std::int32_t lines, std::int32_t l) {
  const auto block = telmir_test::fixture_header(fixture(bits, pixels, lines, "H.IMG", l));
  Fcb fcb;
  fcb.from_header(std::span<const std::byte, kHeaderBytes>(std::as_bytes(std::span(block))));
  return fcb;
}

Fcb with(Fcb fcb, int entry, std::int32_t value) {
  fcb(entry) = value;
  return fcb;
}

std::string names(HeaderFindings found) {
  std::string out;
  for (const F f : kHeaderFindings)
    if (found.has(f)) out += std::string(out.empty() ? "" : " ") + std::string(finding_name(f));
  return out;
}

TEST(InspectHeader, EveryFindingAtItsBounds) {
  struct Row {
    int line;
    Fcb fcb;
    std::int64_t length;
    std::string expected;  // the findings' names in listing order
  };
  const Fcb ok = header(8, 512, 400, 512);
  const Row rows[] = {
      {__LINE__, ok, 401 * 512, ""},
      {__LINE__, ok, kUnknownLength, ""},
      {__LINE__, ok, -5, ""},  // any negative length is unknown
      {__LINE__, ok, 401 * 512 - 1, "length-short"},
      {__LINE__, ok, 401 * 512 + 1, "length-long"},
      {__LINE__, ok, 100, "length-short"},
      {__LINE__, header(8, 100, 2, 100), 600, ""},  // the header block runs into records 4 to 6
      {__LINE__, header(16, 8192, 1, 16384), 2 * 16384, ""},
      {__LINE__, with(ok, 1, -2), kUnknownLength, "negative-fcb1 failed-write fcb1-not-bits"},
      {__LINE__, with(ok, 1, -1), kUnknownLength, "negative-fcb1 fcb1-not-bits"},
      {__LINE__, with(ok, 1, 16), kUnknownLength, "fcb1-not-bits"},
      {__LINE__, with(with(ok, 1, 12), 25, 12), kUnknownLength, "bits"},
      {__LINE__, with(ok, 23, 0), kUnknownLength, "no-pixels"},
      {__LINE__, header(8, 8193, 1, 16384), kUnknownLength, "too-wide window-pixels"},
      {__LINE__, with(header(8, 8193, 1, 16384), 2, 8192), kUnknownLength, "too-wide"},
      {__LINE__, with(ok, 24, 0), 512, "no-lines"},
      {__LINE__, with(ok, 24, 2147483646), kUnknownLength, ""},
      {__LINE__, with(ok, 24, 2147483647), 512, "too-many-lines"},
      {__LINE__, with(ok, 2, 0), kUnknownLength, "window-pixels"},
      {__LINE__, with(ok, 3, 2147483647), kUnknownLength, "window-lines"},
      {__LINE__, with(ok, 12, 0), 512, "reclen"},
      {__LINE__, with(ok, 12, -512), 512, "reclen"},
      {__LINE__, header(8, 512, 1, 16385), kUnknownLength, "reclen-too-long"},
      {__LINE__, with(header(16, 512, 1, 1024), 12, 1023), kUnknownLength, "reclen-below-pixels"},
      {__LINE__, header(8, 99, 1, 99), kUnknownLength, "reclen-below-100"},
      {__LINE__, with(header(8, 100, 1, 100), 25, 0), kUnknownLength, "fcb1-not-bits bits"},  // no pixel bytes known
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(names(inspect_header(r.fcb, r.length)), r.expected);
  }
}

TEST(InspectHeader, CheckHeaderRefusesExactlyDiskiosFindings) {
  for (const F f : kHeaderFindings) {
    const bool refused = kDiskioRefuses.has(f);
    const bool length = f == F::LengthShort || f == F::LengthLong;
    const bool status = f == F::NegativeStatus || f == F::FailedWrite || f == F::SizeNotBits;
    const bool window = f == F::WindowPixels || f == F::WindowLines;
    SCOPED_TRACE(std::string(finding_name(f)));
    // A stored status, the delivered counts and the file's length do not stop DISKIO from opening a file.
    EXPECT_EQ(refused, !(length || status || window || f == F::RecordBelow100));
  }
  EXPECT_EQ(check_header(with(header(8, 512, 400, 512), 1, -2)), WindowCheck::Ok);
  EXPECT_EQ(check_header(header(8, 99, 1, 99)), WindowCheck::Ok);
  EXPECT_EQ(check_header(header(8, 8193, 1, 16384)), WindowCheck::OutOfModel);
}

// ---- Pixels as values.

TEST(PixelValues, DecodeAndEncodeBothSizes) {
  const std::vector<std::byte> bytes{std::byte{0x00}, std::byte{0x7F}, std::byte{0xFF}, std::byte{0x80},
                                     std::byte{0x01}};
  std::array<std::int32_t, 8> wide{};
  std::array<std::int16_t, 8> narrow{};
  ASSERT_EQ(decode_pixels(bytes, 8, wide), 5U);
  EXPECT_EQ((std::vector<std::int32_t>(wide.begin(), wide.begin() + 5)),
            (std::vector<std::int32_t>{0, 127, 255, 128, 1}));
  ASSERT_EQ(decode_pixels(bytes, 16, narrow), 2U);  // the odd last byte is no pixel
  EXPECT_EQ(narrow[0], 0x7F00);
  EXPECT_EQ(narrow[1], static_cast<std::int16_t>(0x80FF));            // -32513: least significant byte first, signed
  ASSERT_EQ(decode_pixels(bytes, 16, std::span(wide).first(1)), 1U);  // no more than the values hold
  EXPECT_EQ(wide[0], 0x7F00);
  EXPECT_EQ(decode_pixels(bytes, 12, wide), 0U);

  const std::array<std::int32_t, 4> values{255, 256, -1, -32768};
  std::array<std::byte, 8> out{};
  ASSERT_EQ(encode_pixels(values, 8, out), 4U);  // the low 8 bits, as PACK8 keeps them
  EXPECT_EQ(std::to_integer<int>(out[0]), 255);
  EXPECT_EQ(std::to_integer<int>(out[1]), 0);
  EXPECT_EQ(std::to_integer<int>(out[2]), 255);
  EXPECT_EQ(std::to_integer<int>(out[3]), 0);
  ASSERT_EQ(encode_pixels(values, 16, out), 4U);
  std::array<std::int32_t, 4> back{};
  ASSERT_EQ(decode_pixels(out, 16, back), 4U);
  EXPECT_EQ(back, (std::array<std::int32_t, 4>{255, 256, -1, -32768}));
  EXPECT_EQ(encode_pixels(values, 16, std::span(out).first(7)), 3U);
}

// ---- Windows: ImageWindow against DISKIO's open and its reads.

// What one way of reading a window saw: the window entries after the open, then every pixel of every line.
struct Seen {
  std::vector<std::int32_t> values;
  bool operator==(const Seen&) const = default;
};

constexpr std::array<int, 12> kWindowEntries{1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 26, 27};

void push_entries(const Fcb& fcb, Seen& seen) {
  for (const int n : kWindowEntries) seen.values.push_back(fcb(n));
}

// DISKIO's open with the answers typed, then operation 9 to the end of the window (8-bit lines widened by
// UNPACK8), in a child with its own standard input and output. FCB(1) is the status after the open (-2 after a
// refusal: nothing more is read) and then the status of the read that ended the window.
Seen through_diskio(const fs::path& dir, const std::string& file, const WindowAnswers& w) {
  const std::string typed = file + "\n" + std::to_string(w.first_line) + "," + std::to_string(w.lines) + "," +
                            std::to_string(w.line_skip) + "\n" + std::to_string(w.first_pixel) + "," +
                            std::to_string(w.pixels) + "," + std::to_string(w.pixel_skip) + "\n";
  std::FILE* in = std::tmpfile();
  std::fputs(typed.c_str(), in);
  std::rewind(in);
  int pipefd[2];
  if (in == nullptr || ::pipe(pipefd) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(1);  // TELMIR.LOG is written there
    ::dup2(fileno(in), 0);
    std::FILE* screen = std::fopen("/dev/null", "w");
    ::dup2(fileno(screen), 1);
    LOGSTART("API TEST");
    Seen seen;
    Fcb fcb;
    alignas(16) static std::array<std::int16_t, kMaxPixels> line{};
    const ScanBuffer buffer = std::as_writable_bytes(std::span(line));
    DISKIO(0, 10, buffer, fcb);
    push_entries(fcb, seen);
    while (fcb(1) >= 0) {
      DISKIO(9, 10, buffer, fcb);
      if (fcb(1) != kRead) break;
      if (fcb(25) == 8) UNPACK8(buffer, fcb);
      seen.values.insert(seen.values.end(), line.begin(), line.begin() + fcb(2));
    }
    seen.values.push_back(fcb(1));
    close_all_streams();
    const auto bytes = static_cast<ssize_t>(seen.values.size() * sizeof(std::int32_t));
    _exit(::write(pipefd[1], seen.values.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 1);
  }
  ::close(pipefd[1]);
  Seen seen;
  std::int32_t v = 0;
  while (::read(pipefd[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) seen.values.push_back(v);
  ::close(pipefd[0]);
  std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
}

// The same through ImageFile and ImageWindow: FCB(1) is the stored one after the open, -2 when the window is
// refused, then -1 after the last line (-2 when a line cannot be read).
Seen through_window(const std::string& file, const WindowAnswers& w) {
  Seen seen;
  ImageFile image;
  EXPECT_EQ(image.open(file), ImageOpen::Ok);
  ImageWindow window;
  const bool opened = window.open(image, w) == WindowCheck::Ok;
  Fcb fcb = window.fcb();
  if (!opened) {
    fcb = image.fcb();  // what the dialogue's corrections leave before the refusal
    (void)apply_window(fcb, w);
    fcb(1) = kFailed;
  }
  push_entries(fcb, seen);
  if (!opened) {
    seen.values.push_back(kFailed);
    return seen;
  }
  alignas(16) static std::array<std::byte, kBufferBytes> buffer{};
  std::vector<std::int16_t> values(static_cast<std::size_t>(window.pixels()));
  for (std::int32_t k = 0; k < window.lines(); ++k) {
    if (window.read_values(k, buffer, values) != IoStatus::Ok) {
      seen.values.push_back(kFailed);
      return seen;
    }
    seen.values.insert(seen.values.end(), values.begin(), values.end());
  }
  seen.values.push_back(kEndOfWindow);
  return seen;
}

TEST(WindowApi, EveryWindowAsTheDialogueGivesIt) {
  const Scratch scratch;
  // Every pixel distinct; 16-bit values negative on odd scanlines and above 255; odd widths.
  telmir_test::FixtureImage b8 = fixture(8, 113, 23, "B8.IMG");
  telmir_test::FixtureImage b16 = fixture(16, 61, 17, "B16.IMG", 130);
  b16.pixel = [](std::int64_t s, std::int64_t p) { return s % 2 == 1 ? -(100 * s + p) : 100 * s + p; };
  telmir_test::FixtureImage cut = b16;
  cut.name = "CUT.IMG";
  ASSERT_TRUE(telmir_test::write_fixture(scratch / "B8.IMG", b8));
  ASSERT_TRUE(telmir_test::write_fixture(scratch / "B16.IMG", b16));
  ASSERT_TRUE(telmir_test::write_fixture(scratch / "CUT.IMG", cut));
  fs::resize_file(scratch / "CUT.IMG", 10 * 130 + 7);  // scanline 10 is cut short

  struct Row {
    int line;
    const char* file;
    WindowAnswers answers;
  };
  const Row rows[] = {
      {__LINE__, "B8.IMG", {0, 0, 0, 0, 0, 0}},
      {__LINE__, "B16.IMG", {0, 0, 0, 0, 0, 0}},
      {__LINE__, "B8.IMG", {3, 10, 1, 2, 20, 2}},
      {__LINE__, "B16.IMG", {3, 10, 1, 2, 20, 2}},
      {__LINE__, "B8.IMG", {500, 9, 0, 500, 100, 0}},
      {__LINE__, "B16.IMG", {-4, -1, 3, 60, 5, 1}},
      {__LINE__, "B8.IMG", {2, 100, 30, 1, 113, 200}},
      {__LINE__, "B16.IMG", {17, 1, 0, 1, 61, 1}},
      {__LINE__, "B8.IMG", {1, 0, 0, 112, 2147483647, 0}},
      {__LINE__, "B16.IMG", {1, 5, -1, 1, 5, 0}},
      {__LINE__, "B8.IMG", {4, 4, 0, 3, 3, -2}},
      {__LINE__, "CUT.IMG", {5, 0, 0, 1, 10, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(through_window(scratch / r.file, r.answers), through_diskio(scratch.dir, r.file, r.answers));
  }
}

TEST(WindowApi, RefusedHeadersAndLinesOutsideTheWindow) {
  const Scratch scratch;
  telmir_test::FixtureImage wide = fixture(8, 9000, 2, "WIDE.IMG");
  ASSERT_TRUE(telmir_test::write_fixture(scratch / "WIDE.IMG", wide));
  ImageFile image;
  ASSERT_EQ(image.open(scratch / "WIDE.IMG"), ImageOpen::Ok);
  ImageWindow window;
  EXPECT_EQ(window.open(image), WindowCheck::OutOfModel);
  Fcb fcb = image.fcb();
  EXPECT_EQ(apply_window(fcb, {1, 1, 0, 1, 1, 0}), WindowCheck::OutOfModel);
  EXPECT_EQ(fcb(5), 0);  // nothing set on a header DISKIO refuses
  alignas(16) static std::array<std::byte, kBufferBytes> buffer{};
  EXPECT_EQ(window.read(0, buffer), IoStatus::Failed);

  telmir_test::FixtureImage small = fixture(8, 120, 4, "SMALL.IMG");
  ASSERT_TRUE(telmir_test::write_fixture(scratch / "SMALL.IMG", small));
  ASSERT_EQ(image.open(scratch / "SMALL.IMG"), ImageOpen::Ok);
  ASSERT_EQ(window.open(image, {2, 0, 1, 0, 0, 0}), WindowCheck::Ok);
  EXPECT_EQ(window.lines(), 2);
  EXPECT_EQ(window.scanline(1), 4);
  EXPECT_EQ(window.read(1, buffer), IoStatus::Ok);
  EXPECT_EQ(window.read(2, buffer), IoStatus::Failed);
  EXPECT_EQ(window.read(-1, buffer), IoStatus::Failed);
  std::array<std::int32_t, 119> too_few{};
  EXPECT_EQ(window.read_values(0, buffer, too_few), IoStatus::Failed);
}

}  // namespace

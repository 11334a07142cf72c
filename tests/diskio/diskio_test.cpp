// DISKIO, its window arithmetic, the record files and the pixel conversions.
//
// Everything that talks to the console (every DISKIO call may write to the
// screen, operation 0 reads the keyboard) runs in a forked child with its own
// standard input and output files, in a fresh temporary directory; the child
// sends back what it observed and the parent checks it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_image.hpp"
#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/records.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"
#include "recfile.hpp"  // the record layer inside imgio

namespace {

namespace fs = std::filesystem;
using namespace imgio;

// ---- Fixtures.

// Pixel p of scanline s (both from 1): every pixel distinct, 16-bit values
// negative on odd scanlines and above 255.
std::int32_t pixel_value(int bits, int s, int p) {
  int v = 100 * s + p;
  if (bits == 8) return v & 0xFF;
  return s % 2 == 1 ? -v : v;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put32(std::vector<std::uint8_t>& b, int entry, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k)
    b[static_cast<std::size_t>(4 * (entry - 1) + k)] = static_cast<std::uint8_t>(u >> (8 * k));
}

// An image file laid out as a closed output file of DISKIO by the suite's fixture writer (not through imgio), so
// that the reader is checked against it; the pixels are pixel_value's.
std::vector<std::uint8_t> image_bytes(int bits, int pixels, int lines) {
  telmir_test::FixtureImage im;
  im.bits = bits;
  im.pixels = pixels;
  im.lines = lines;
  im.name = "SCENE1.IMG";
  im.pixel = [bits](std::int64_t s, std::int64_t p) {
    return std::int64_t{pixel_value(bits, static_cast<int>(s), static_cast<int>(p))};
  };
  return telmir_test::fixture_bytes(im);
}

std::int32_t pixel16(ScanBuffer buffer, std::size_t i) {  // pixel i from 1
  auto lo = std::to_integer<std::uint16_t>(buffer[2 * i - 2]);
  auto hi = std::to_integer<std::uint16_t>(buffer[2 * i - 1]);
  return static_cast<std::int16_t>(lo | hi << 8);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/diskio_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
};

// What a child observed: numbers in the order it pushed them, and its screen.
struct Observed {
  std::vector<std::int32_t> values;
  std::string screen;
  int status = -1;  // exit status; 100 when the body returned
};

using Body = std::function<void(std::vector<std::int32_t>&)>;

// Runs `body` in a child with `input` as standard input, inside the current
// directory; the child calls LOGSTART first and closes every stream after.
Observed in_child(const std::string& input, const Body& body) {
  write_bytes("stdin.txt", std::vector<std::uint8_t>(input.begin(), input.end()));
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  std::fflush(nullptr);  // nothing of the parent's output may reach the child's screen file
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    int in = open("stdin.txt", O_RDONLY);
    int out = open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    LOGSTART("DISKIO TEST");
    std::vector<std::int32_t> values;
    body(values);
    close_all_streams();
    std::size_t bytes = values.size() * sizeof(std::int32_t);
    if (::write(pipefd[1], values.data(), bytes) != static_cast<ssize_t>(bytes)) _exit(99);
    _exit(100);
  }
  close(pipefd[1]);
  Observed r;
  std::int32_t v;
  while (::read(pipefd[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) r.values.push_back(v);
  close(pipefd[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  auto screen = read_bytes("screen.txt");
  r.screen.assign(screen.begin(), screen.end());
  return r;
}

// An input FCB as operation 0 leaves it after the given window answers, for
// the operations that follow (reads in the child's own process).
struct Window {
  std::int32_t first_line, lines, line_skip, first_pixel, pixels, pixel_skip;
};

std::string answers(const char* file, const Window& w) {
  return std::string(file) + "\n" + std::to_string(w.first_line) + "," + std::to_string(w.lines) + "," +
         std::to_string(w.line_skip) + "\n" + std::to_string(w.first_pixel) + "," + std::to_string(w.pixels) + "," +
         std::to_string(w.pixel_skip) + "\n";
}

struct Scan {
  alignas(64) std::array<std::int16_t, 8192> pixels{};
  ScanBuffer bytes() { return std::as_writable_bytes(std::span(pixels)); }
};

// ---- The record arithmetic of image files.

TEST(DiskioRecordArithmetic, FileLengthsAndHeaderRewrite) {
  struct Row {
    int line;
    std::int32_t reclen, lines;
    std::int64_t created, closed;
    int rewritten;
  };
  const Row rows[] = {
      {__LINE__, 512, 400, 512, 401 * 512, 128},  // 512 pixels, 8 bits, 400 scanlines
      {__LINE__, 100, 2, 600, 600, 25},           // header block ends in record 6
      {__LINE__, 100, 3, 600, 600, 25},          {__LINE__, 100, 10, 600, 1100, 25},
      {__LINE__, 120, 0, 600, 600, 30},          {__LINE__, 640, 1, 640, 1280, 128},
      {__LINE__, 511, 1, 1022, 1022, 127},       {__LINE__, 16384, 3, 16384, 4 * 16384, 128},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(created_file_length(r.reclen), r.created);
    EXPECT_EQ(closed_file_length(r.reclen, r.lines), r.closed);
    EXPECT_EQ(header_rewrite_entries(r.reclen), r.rewritten);
  }
  EXPECT_EQ(header_rewrite_entries(0), 0);
  EXPECT_EQ(header_rewrite_entries(-8), 0);
  EXPECT_EQ(record_offset(1, 100), 0);
  EXPECT_EQ(record_offset(3, 16384), 2 * 16384);
}

TEST(DiskioShortName, AfterLastDriveOrDirectory) {
  struct Row {
    int line;
    std::string typed, expected;
  };
  const Row rows[] = {
      {__LINE__, "C:\\IMAGES\\SCENE1.IMG", "SCENE1.IMG      "},
      {__LINE__, "A:SCENE1.IMG", "SCENE1.IMG      "},
      {__LINE__, "images/band/SCENE1.IMG", "SCENE1.IMG      "},
      {__LINE__, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL    "},
      {__LINE__, "SCENE1.IMG" + std::string(40, ' '), "SCENE1.IMG      "},
      {__LINE__, std::string(50, ' '), std::string(16, ' ')},
      {__LINE__, std::string(49, ' ') + "/", std::string(16, ' ')},  // after position 50: blanks
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto got = short_name(r.typed);
    EXPECT_EQ(std::string(got.begin(), got.end()), r.expected);
  }
}

Fcb stored_header(std::int32_t bits, std::int32_t pixels, std::int32_t lines, std::int32_t reclen) {
  Fcb f;
  f(12) = reclen;
  f(23) = pixels;
  f(24) = lines;
  f(25) = bits;
  return f;
}

TEST(DiskioCheckHeader, RefusesWhatLiesOutsideTheDataModel) {
  struct Row {
    int line;
    Fcb fcb;
    WindowCheck expected;
  };
  const Row rows[] = {
      {__LINE__, stored_header(8, 512, 400, 512), WindowCheck::Ok},
      {__LINE__, stored_header(16, 8192, 1, 16384), WindowCheck::Ok},
      {__LINE__, stored_header(8, 100, 2, 120), WindowCheck::Ok},  // longer records are read with that L
      {__LINE__, stored_header(8, 512, 400, 0), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 512, 400, -512), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 512, 400, 16385), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 0, 400, 512), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 8193, 1, 16384), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 512, 0, 512), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 512, -1, 512), WindowCheck::OutOfModel},
      {__LINE__, stored_header(8, 512, 2147483647, 512), WindowCheck::OutOfModel},
      {__LINE__, stored_header(12, 512, 400, 768), WindowCheck::OutOfModel},
      {__LINE__, stored_header(0, 512, 400, 512), WindowCheck::OutOfModel},
      {__LINE__, stored_header(16, 512, 400, 1023), WindowCheck::OutOfModel},  // record shorter than the pixels
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(check_header(r.fcb), r.expected);
  }
}

// ---- Corrections and derived values.

TEST(DiskioWindow, CorrectionsAndDerivedValues) {
  struct Row {
    int line;
    std::int32_t pixels_in_file, lines_in_file;
    Window asked;
    // FCB(5), FCB(16), FCB(4), FCB(15), then FCB(2), FCB(3), FCB(14), FCB(26), FCB(27)
    std::array<std::int32_t, 9> expected;
  };
  const Row rows[] = {
      {__LINE__, 512, 400, {0, 0, 0, 0, 0, 0}, {1, 400, 1, 512, 512, 400, 2, 401, 512}},
      {__LINE__, 512, 400, {100, 50, 1, 1, 512, 1}, {100, 50, 1, 512, 256, 25, 101, 150, 512}},
      {__LINE__, 512, 400, {500, 10, 0, 1, 0, 0}, {400, 1, 1, 512, 512, 1, 401, 401, 512}},
      {__LINE__, 512, 400, {500, 0, 0, 1, 0, 0}, {400, 1, 1, 512, 512, 1, 401, 401, 512}},
      {__LINE__, 512, 400, {1, 0, 0, 500, 100, 0}, {1, 400, 500, 13, 13, 400, 2, 401, 512}},
      {__LINE__, 512, 400, {1, 5, 9, 1, 10, 20}, {1, 5, 1, 10, 1, 1, 2, 6, 10}},  // skips wider than the window
      {__LINE__, 512, 400, {10, -5, 0, 3, -1, 0}, {10, 391, 3, 510, 510, 391, 11, 401, 512}},
      {__LINE__, 512, 400, {-7, 2147483647, 0, -3, 2147483647, 0}, {1, 400, 1, 512, 512, 400, 2, 401, 512}},
      {__LINE__, 7, 3, {2, 2, 0, 2, 5, 1}, {2, 2, 2, 5, 3, 2, 3, 4, 6}},  // odd width
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    Fcb f = stored_header(8, r.pixels_in_file, r.lines_in_file, r.pixels_in_file);
    f(5) = r.asked.first_line;
    f(16) = r.asked.lines;
    f(7) = r.asked.line_skip;
    f(4) = r.asked.first_pixel;
    f(15) = r.asked.pixels;
    f(6) = r.asked.pixel_skip;
    correct_window(f);
    ASSERT_EQ(derive_window(f), WindowCheck::Ok);
    std::array<std::int32_t, 9> got{f(5), f(16), f(4), f(15), f(2), f(3), f(14), f(26), f(27)};
    EXPECT_EQ(got, r.expected);
  }
}

TEST(DiskioWindow, NegativeSkipIsRefused) {
  for (auto [pixel_skip, line_skip] : {std::pair{-1, 0}, {0, -1}, {-5, -5}}) {
    Fcb f = stored_header(8, 512, 400, 512);
    f(6) = pixel_skip;
    f(7) = line_skip;
    correct_window(f);
    EXPECT_EQ(derive_window(f), WindowCheck::OutOfModel);
  }
}

// An FCB that check_header would refuse never overflows the derived
// entries: OutOfModel, and none of them set.
TEST(DiskioWindow, DerivedValuesBeyond32BitsAreRefused) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Row {
    int line;
    std::int32_t first_pixel, pixels, first_line, lines, pixels_in_file, lines_in_file;
  };
  const Row rows[] = {
      {__LINE__, 1, 1, kMax, 1, 512, kMax},    // FCB(14) = FCB(5) + 1
      {__LINE__, 1, 1, 1, kMax, 512, kMax},    // FCB(26) = FCB(24) + 1
      {__LINE__, kMin, kMin, 1, 1, 512, 400},  // FCB(27) = FCB(4) + FCB(15) - 1
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    Fcb f = stored_header(8, r.pixels_in_file, r.lines_in_file, r.pixels_in_file);
    f(4) = r.first_pixel;
    f(15) = r.pixels;
    f(5) = r.first_line;
    f(16) = r.lines;
    const Fcb before = f;
    EXPECT_EQ(derive_window(f), WindowCheck::OutOfModel);
    for (int k = 1; k <= kFcbEntries; ++k) EXPECT_EQ(f(k), before(k)) << "FCB(" << k << ")";
  }
}

// ---- The window reduction and the pixel conversions, in place.

TEST(DiskioReduce, MovesTheWindowPixelsToTheFront) {
  struct Row {
    int line;
    std::int32_t bits, first, count, skip;
    std::vector<std::uint8_t> front;  // the bytes expected at the front
  };
  // Record bytes are 1, 2, 3, ... (byte k holds k).
  const Row rows[] = {
      {__LINE__, 16, 3, 5, 1, {5, 6, 9, 10, 13, 14}},  // pixels 3, 5 and 7
      {__LINE__, 8, 2, 6, 2, {2, 5}},                  // pixels 2 and 5
      {__LINE__, 8, 1, 10, 3, {1, 5, 9}},
      {__LINE__, 16, 2, 1, 0, {3, 4}},
      {__LINE__, 8, 4, 3, 0, {4, 5, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    Scan scan;
    ScanBuffer buf = scan.bytes();
    for (std::size_t k = 0; k < 64; ++k) buf[k] = std::byte(k + 1);
    Fcb f = stored_header(r.bits, 20, 1, 20 * r.bits / 8);
    f(4) = r.first;
    f(15) = r.count;
    f(6) = r.skip;
    correct_window(f);
    ASSERT_EQ(derive_window(f), WindowCheck::Ok);
    ASSERT_EQ(reduce_to_window(buf, f), WindowCheck::Ok);
    ASSERT_EQ(static_cast<std::size_t>(f(2) * r.bits / 8), r.front.size());
    for (std::size_t k = 0; k < r.front.size(); ++k) EXPECT_EQ(std::to_integer<int>(buf[k]), r.front[k]) << k;
    for (std::size_t k = r.front.size(); k < 64; ++k) EXPECT_EQ(std::to_integer<std::size_t>(buf[k]), k + 1) << k;
  }
}

// Against the rule itself, one byte at a time going forwards, on every
// window of a few shapes: both pixel sizes, skips 0 to 3, windows starting
// anywhere and ending at the buffer's last byte (the word-wide moves must
// neither read past the buffer nor write past the window's pixels).
TEST(DiskioReduce, EqualsTheByteAtATimeMoveOnEveryWindow) {
  Scan scan;
  ScanBuffer buf = scan.bytes();
  std::vector<std::byte> want(buf.size());
  for (const std::int32_t bits : {8, 16}) {
    const std::int32_t b = bits / 8;
    const std::int32_t pixels = static_cast<std::int32_t>(buf.size()) / b;
    for (const std::int32_t skip : {0, 1, 2, 3}) {
      for (const std::int32_t first : {1, 2, 3, 7, 100, pixels - 40, pixels - 1, pixels}) {
        for (const std::int32_t count : {1, 2, 7, 8, 9, 16, 17, 33, 1000, pixels}) {
          SCOPED_TRACE(testing::Message()
                       << bits << " bits, first " << first << ", count " << count << ", skip " << skip);
          Fcb f = stored_header(bits, pixels, 1, pixels * b);
          f(4) = first;
          f(15) = count;
          f(6) = skip;
          correct_window(f);
          ASSERT_EQ(derive_window(f), WindowCheck::Ok);
          for (std::size_t k = 0; k < buf.size(); ++k) buf[k] = std::byte(k * 7 + k / 256);
          std::copy(buf.begin(), buf.end(), want.begin());
          std::size_t to = 0;
          for (std::int64_t p = f(4); p <= f(27); p += f(6) + 1) {
            for (std::int32_t c = 0; c < b; ++c) want[to++] = want[static_cast<std::size_t>((p - 1) * b + c)];
          }
          ASSERT_EQ(reduce_to_window(buf, f), WindowCheck::Ok);
          ASSERT_EQ(to, static_cast<std::size_t>(f(2) * b));
          ASSERT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
        }
      }
    }
  }
}

TEST(DiskioReduce, RefusesAWindowOutsideTheBuffer) {
  Scan scan;
  Fcb f = stored_header(16, 8192, 1, 16384);
  f(4) = 1;
  f(27) = 8193;  // one pixel past the buffer
  f(6) = 0;
  EXPECT_EQ(reduce_to_window(scan.bytes(), f), WindowCheck::OutOfModel);
  f(27) = 8192;
  f(6) = -1;
  EXPECT_EQ(reduce_to_window(scan.bytes(), f), WindowCheck::OutOfModel);
  f(27) = 100;
  f(6) = 1;
  f(25) = 24;  // three bytes a pixel: no such image
  EXPECT_EQ(reduce_to_window(scan.bytes(), f), WindowCheck::OutOfModel);
}

TEST(DiskioPixelConversions, UnpackAndPackExamples) {
  Scan scan;
  ScanBuffer buf = scan.bytes();
  Fcb f;
  f(2) = 3;
  buf[0] = std::byte{0x00};
  buf[1] = std::byte{0x7F};
  buf[2] = std::byte{0xFF};
  buf[6] = std::byte{0x55};  // past the pixels: untouched
  UNPACK8(buf, f);
  EXPECT_EQ(pixel16(buf, 1), 0);
  EXPECT_EQ(pixel16(buf, 2), 127);
  EXPECT_EQ(pixel16(buf, 3), 255);
  EXPECT_EQ(buf[6], std::byte{0x55});

  scan.pixels[0] = 255;
  scan.pixels[1] = 256;
  scan.pixels[2] = -1;
  PACK8(buf, f);
  EXPECT_EQ(buf[0], std::byte{255});
  EXPECT_EQ(buf[1], std::byte{0});
  EXPECT_EQ(buf[2], std::byte{255});
}

TEST(DiskioPixelConversions, WholeBufferRoundTripInPlace) {
  Scan scan;
  ScanBuffer buf = scan.bytes();
  Fcb f;
  f(2) = kMaxPixels;
  for (std::size_t i = 0; i < 8192; ++i) buf[i] = std::byte(static_cast<std::uint8_t>(i * 7 + 3));
  UNPACK8(buf, f);
  for (std::size_t i = 0; i < 8192; ++i) ASSERT_EQ(scan.pixels[i], static_cast<std::uint8_t>(i * 7 + 3)) << i;
  PACK8(buf, f);
  for (std::size_t i = 0; i < 8192; ++i) ASSERT_EQ(buf[i], std::byte(static_cast<std::uint8_t>(i * 7 + 3))) << i;
}

TEST(DiskioPixelConversions, NoPixelsOrTooManyChangeNothing) {
  for (std::int32_t n : {0, -3, kMaxPixels + 1}) {
    Scan scan;
    for (std::size_t i = 0; i < 8192; ++i) scan.pixels[i] = static_cast<std::int16_t>(i - 4000);
    const auto before = scan.pixels;
    Fcb f;
    f(2) = n;
    UNPACK8(scan.bytes(), f);
    PACK8(scan.bytes(), f);
    EXPECT_EQ(scan.pixels, before) << n;
  }
}

// ---- Record files.

// DISKIO's cursor: what set() stored comes back while FCB(14) holds the
// value it returned, a value put there by anyone else is the record itself,
// and every value strictly between the saturated ones shows itself, stored or
// not (the per-record paths store nothing).
TEST(DiskioRecordCursor, KeepsRecordsPastThe32BitRange) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  RecordCursor c;
  EXPECT_EQ(c.record(0), 0);
  EXPECT_EQ(c.set(2147483648), kMax);
  EXPECT_EQ(c.record(kMax), 2147483648);
  for (const std::int32_t moved : {1, 17, kMax - 1, -5, kMin + 1}) EXPECT_EQ(c.record(moved), moved) << moved;
  EXPECT_EQ(c.set(-3000000000), kMin);
  EXPECT_EQ(c.record(kMin), -3000000000);
  EXPECT_EQ(c.record(kMax), kMax);
  EXPECT_EQ(c.set(5), 5);
  EXPECT_EQ(c.record(5), 5);
  EXPECT_EQ(c.record(kMax), kMax);
  const std::pair<std::int64_t, bool> shows[] = {{kMin, false},       {std::int64_t{kMin} + 1, true},
                                                 {0, true},           {kMax - 1, true},
                                                 {kMax, false},       {2147483648, false},
                                                 {-2147483649, false}};
  for (const auto& [record, itself] : shows) EXPECT_EQ(RecordCursor::shows_itself(record), itself) << record;
}

class DiskioRecordFileTest : public TempDir {};

TEST_F(DiskioRecordFileTest, CreationIsExclusiveAndOpenReportsErrno) {
  write_bytes("EXISTS.IMG", {1, 2, 3});
  RecordFile f;
  EXPECT_EQ(f.create_new("EXISTS.IMG", 100), EEXIST);
  EXPECT_EQ(read_bytes("EXISTS.IMG"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(f.open_existing("MISSING.IMG", 512), ENOENT);
  EXPECT_FALSE(f.is_open());
}

TEST_F(DiskioRecordFileTest, SequentialAndSkippingReadsDeliverEveryRecordExactly) {
  // evict: the file is put out of the page cache first (where the system
  // lets it), so that skipping reads meet records that are not cached.
  struct Row {
    int line;
    int reclen, lines, step, read_ahead;
    bool evict = false;
  };
  const Row rows[] = {
      {__LINE__, 512, 300, 1, kReadAheadBytes},
      {__LINE__, 512, 300, 3, kReadAheadBytes},
      {__LINE__, 512, 300, 1, 0},
      {__LINE__, 100, 50, 1, 1000},
      {__LINE__, 16384, 20, 1, kReadAheadBytes},
      {__LINE__, 16384, 20, 2, kReadAheadBytes},
      {__LINE__, 513, 257, 1, kReadAheadBytes},
      {__LINE__, 16384, 40, 4, kReadAheadBytes},
      {__LINE__, 16384, 40, 4, kReadAheadBytes, true},
      {__LINE__, 8192, 80, 4, kReadAheadBytes, true},
      {__LINE__, 8192, 80, 17, kReadAheadBytes, true},
      {__LINE__, 16384, 40, 9, kReadAheadBytes, true},
      {__LINE__, 100, 3000, 7, kReadAheadBytes, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const auto bytes = image_bytes(8, r.reclen, r.lines);
    write_bytes("SCENE.IMG", bytes);
    if (r.evict) {
      const int fd = ::open("SCENE.IMG", O_RDONLY);
      ASSERT_GE(fd, 0);
      (void)::fsync(fd);
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
    RecordFile f;
    ASSERT_EQ(f.open_existing("SCENE.IMG", r.reclen), 0);
    f.set_read_ahead(static_cast<std::size_t>(r.read_ahead));
    Scan scan;
    for (int n = 2; n <= r.lines + 1; n += r.step) {
      ASSERT_EQ(f.read_record(n, scan.bytes()), IoStatus::Ok) << n;
      ASSERT_EQ(std::memcmp(scan.bytes().data(),
                            bytes.data() + static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(r.reclen),
                            static_cast<std::size_t>(r.reclen)),
                0)
          << n;
    }
    EXPECT_EQ(f.read_record(r.lines + 2, scan.bytes()), IoStatus::Short);
    EXPECT_EQ(f.close(), 0);
  }
}

TEST_F(DiskioRecordFileTest, CutShortRecordIsShortEvenThroughTheReadAhead) {
  auto bytes = image_bytes(8, 512, 10);
  bytes.resize(bytes.size() - 1);
  write_bytes("CUT.IMG", bytes);
  RecordFile f;
  ASSERT_EQ(f.open_existing("CUT.IMG", 512), 0);
  Scan scan;
  for (int n = 2; n <= 10; ++n) ASSERT_EQ(f.read_record(n, scan.bytes()), IoStatus::Ok);
  EXPECT_EQ(f.read_record(11, scan.bytes()), IoStatus::Short);
}

TEST_F(DiskioRecordFileTest, WritesAreSeenByLaterReads) {
  RecordFile f;
  ASSERT_EQ(f.create_new("NEW.IMG", 512), 0);
  Scan scan;
  for (int n = 1; n <= 8; ++n) {
    std::memset(scan.bytes().data(), n, 512);
    ASSERT_EQ(f.write_record(n, scan.bytes()), IoStatus::Ok);
  }
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(f.read_record(n, scan.bytes()), IoStatus::Ok);  // read ahead
  std::memset(scan.bytes().data(), 0x77, 512);
  ASSERT_EQ(f.write_record(6, scan.bytes()), IoStatus::Ok);
  ASSERT_EQ(f.read_record(5, scan.bytes()), IoStatus::Ok);
  ASSERT_EQ(f.read_record(6, scan.bytes()), IoStatus::Ok);
  EXPECT_EQ(scan.bytes()[0], std::byte{0x77});
  EXPECT_EQ(scan.bytes()[511], std::byte{0x77});
  EXPECT_EQ(f.close(), 0);
}

// Record r (from 1) of the write tests: every byte depends on r and its place.
void fill_record(Scan& scan, std::int64_t r, std::int32_t reclen) {
  for (std::int32_t k = 0; k < reclen; ++k) {
    scan.bytes()[static_cast<std::size_t>(k)] = std::byte(static_cast<std::uint8_t>(r * 7 + k));
  }
}

void limit_file_size(std::int64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim {};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &lim);
}

// The same records written one by one and through a write-behind block under
// the same file-size limit: the same bytes reach the file, and the records
// the block lost are exactly those after the last one written whole.
TEST_F(DiskioRecordFileTest, WriteBehindFailureLeavesWhatOneWritePerRecordLeaves) {
  struct Row {
    int line;
    std::int32_t reclen;
    std::size_t block;   // write-behind bytes
    std::int64_t last;   // records 2 to last are written
    std::int64_t limit;  // file-size limit in bytes
  };
  const Row rows[] = {
      {__LINE__, 100, 400, 20, 20 * 100},                  // no failure: the block at the close
      {__LINE__, 100, 400, 20, 7 * 100 + 30},              // inside a block, inside a record
      {__LINE__, 100, 400, 20, 9 * 100},                   // exactly where a block ends
      {__LINE__, 100, 400, 20, 8 * 100},                   // on a record inside a block
      {__LINE__, 100, 400, 22, 21 * 100 + 1},              // inside the last, partial block
      {__LINE__, 513, 4 * 513 + 100, 17, 11 * 513 + 512},  // odd length, block not a record multiple
      {__LINE__, 100, 400, 20, 50},                        // not even the first record
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    fs::remove("ONE.IMG");
    fs::remove("BLOCK.IMG");
    auto got = in_child("", [&](auto& out) {
      Scan scan;
      RecordFile one, block;
      if (one.create_new("ONE.IMG", r.reclen) != 0 || block.create_new("BLOCK.IMG", r.reclen) != 0) return;
      block.set_write_behind(r.block);
      limit_file_size(r.limit);
      std::int64_t written = 0;  // one by one: until the first failure
      for (std::int64_t n = 2; n <= r.last; ++n) {
        fill_record(scan, n, r.reclen);
        if (one.write_record(n, scan.bytes()) != IoStatus::Ok) break;
        ++written;
      }
      std::int64_t accepted = 0;
      IoStatus status = IoStatus::Ok;
      for (std::int64_t n = 2; n <= r.last && status == IoStatus::Ok; ++n) {
        fill_record(scan, n, r.reclen);
        status = block.write_record(n, scan.bytes());
        if (status == IoStatus::Ok) ++accepted;
      }
      if (status == IoStatus::Ok) status = block.flush();
      const std::int64_t lost = block.take_lost_records();
      out.push_back(static_cast<std::int32_t>(written));
      out.push_back(static_cast<std::int32_t>(accepted - lost));
      out.push_back(status == IoStatus::Ok ? 1 : 0);
      // Taken: the file works again (the header rewrite of a close).
      out.push_back(block.write_at(0, scan.bytes().first(4)) == IoStatus::Ok ? 1 : 0);
      out.push_back(one.write_at(0, scan.bytes().first(4)) == IoStatus::Ok ? 1 : 0);
      out.push_back(block.close());
      out.push_back(one.close());
      // The failure showed at the write that met the limit, not later.
      out.push_back(static_cast<std::int32_t>(lost));
    });
    ASSERT_EQ(got.status, 100) << got.screen;
    ASSERT_EQ(got.values.size(), 8u);
    EXPECT_EQ(got.values[7], 0);
    const std::int64_t whole = std::min(r.last - 1, std::max<std::int64_t>(0, r.limit / r.reclen - 1));
    EXPECT_EQ(got.values[0], whole);
    EXPECT_EQ(got.values[1], whole);
    EXPECT_EQ(got.values[2], whole == r.last - 1 ? 1 : 0);
    EXPECT_EQ(got.values[3], 1);
    EXPECT_EQ(got.values[4], 1);
    EXPECT_EQ(got.values[5], 0);
    EXPECT_EQ(got.values[6], 0);
    EXPECT_EQ(read_bytes("BLOCK.IMG"), read_bytes("ONE.IMG"));
    // Up to the limit, or only the 4 bytes at 0 when no record got a byte in.
    const std::int64_t size = r.limit > r.reclen ? std::min(r.limit, r.last * r.reclen) : 4;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size("BLOCK.IMG")), size);
  }
}

// Reads, byte writes and writes elsewhere see the records held back, and a
// record written again before the block goes out keeps its last bytes.
TEST_F(DiskioRecordFileTest, WriteBehindIsWrittenOutBeforeAnyOtherAccess) {
  RecordFile f;
  ASSERT_EQ(f.create_new("NEW.IMG", 100), 0);
  f.set_write_behind(1000);
  Scan scan;
  for (std::int64_t n = 2; n <= 5; ++n) {
    fill_record(scan, n, 100);
    ASSERT_EQ(f.write_record(n, scan.bytes()), IoStatus::Ok);
  }
  EXPECT_EQ(fs::file_size("NEW.IMG"), 0u);  // all held back
  Scan back;
  ASSERT_EQ(f.read_record(3, back.bytes()), IoStatus::Ok);
  fill_record(scan, 3, 100);
  EXPECT_EQ(std::memcmp(back.bytes().data(), scan.bytes().data(), 100), 0);
  EXPECT_EQ(fs::file_size("NEW.IMG"), 500u);
  fill_record(scan, 6, 100);
  ASSERT_EQ(f.write_record(6, scan.bytes()), IoStatus::Ok);
  fill_record(scan, 9, 100);
  ASSERT_EQ(f.write_record(4, scan.bytes()), IoStatus::Ok);  // not the next one: 6 goes out first
  EXPECT_EQ(fs::file_size("NEW.IMG"), 600u);
  std::array<std::byte, 4> head{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  ASSERT_EQ(f.write_at(0, head), IoStatus::Ok);
  EXPECT_EQ(f.close(), 0);
  const auto bytes = read_bytes("NEW.IMG");
  ASSERT_EQ(bytes.size(), 600u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  for (std::int64_t n = 2; n <= 6; ++n) {
    fill_record(scan, n == 4 ? 9 : n, 100);
    EXPECT_EQ(std::memcmp(bytes.data() + (n - 1) * 100, scan.bytes().data(), 100), 0) << n;
  }
}

TEST_F(DiskioRecordFileTest, StreamTableAttachesAndCloses) {
  write_bytes("A.IMG", image_bytes(8, 512, 2));
  RecordFile f;
  ASSERT_EQ(f.open_existing("A.IMG", 512), 0);
  attach_record_stream(12, std::move(f));
  ASSERT_NE(record_stream(12), nullptr);
  EXPECT_EQ(record_stream(14), nullptr);
  EXPECT_EQ(close_record_stream(12), 0);
  EXPECT_EQ(record_stream(12), nullptr);
  EXPECT_EQ(close_record_stream(12), 0);  // nothing attached: nothing to do
}

// ---- DISKIO in a child process.

class Diskio : public TempDir {};

constexpr std::int32_t kUnit = 10;

TEST_F(Diskio, OpenForInputSetsTheWindowEntries) {
  write_bytes("SCENE1.IMG", image_bytes(8, 512, 400));
  auto got = in_child(answers("SCENE1.IMG", {100, 50, 1, 1, 512, 1}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 12, 14, 15, 16, 20, 21, 23, 24, 25, 26, 27}) out.push_back(f(n));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values,
            (std::vector<std::int32_t>{8, 256, 25, 1, 100, 1, 1, 512, 101, 512, 50, 14, 0, 512, 400, 8, 150, 512}));
}

TEST_F(Diskio, LoneSlashKeepsTheStoredWindow) {
  auto bytes = image_bytes(16, 60, 30);
  put32(bytes, 4, 5);    // first pixel
  put32(bytes, 5, 3);    // first scanline
  put32(bytes, 6, 1);    // pixel skip
  put32(bytes, 7, 2);    // scanline skip
  put32(bytes, 15, 10);  // pixels
  put32(bytes, 16, 40);  // scanlines: corrected to the file
  write_bytes("STORED.IMG", bytes);
  auto got = in_child("STORED.IMG\n/\n/\n", [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 15, 16}) out.push_back(f(n));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{16, 5, 10, 5, 3, 1, 2, 10, 28}));
}

TEST_F(Diskio, RefusedInputsTakeTheErrorExit) {
  struct Row {
    int line;
    int entry;  // changed in the stored header (0: the file is cut to 511 bytes)
    std::int32_t value;
    std::string window;
  };
  const Row rows[] = {
      {__LINE__, 0, 0, ""},
      {__LINE__, 12, 0, ""},
      {__LINE__, 12, 16385, ""},
      {__LINE__, 23, 0, ""},
      {__LINE__, 23, 8193, ""},
      {__LINE__, 24, 0, ""},
      {__LINE__, 25, 12, ""},
      {__LINE__, 12, 511, ""},
      {__LINE__, 1, 8, "1,0,-1\n1,0,0\n"},
      {__LINE__, 1, 8, "1,0,0\n1,0,-2\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto bytes = image_bytes(8, 512, 4);
    if (r.entry == 0)
      bytes.resize(511);
    else
      put32(bytes, r.entry, r.value);
    write_bytes("BAD.IMG", bytes);
    auto got = in_child("BAD.IMG\n" + r.window, [](auto& out) {
      Scan scan;
      Fcb f;
      DISKIO(0, kUnit, scan.bytes(), f);
      out.push_back(f(1));
    });
    ASSERT_EQ(got.status, 100) << got.screen;
    EXPECT_EQ(got.values, std::vector<std::int32_t>{kFailed});
    EXPECT_NE(got.screen.find("DISKIO:ERROR ON FILE "), std::string::npos) << got.screen;
  }
}

// Reads the whole window through operation 9 and pushes FCB(1), FCB(14) and
// the first and last pixel delivered of every read.
void read_window(std::vector<std::int32_t>& out, int reads) {
  Scan scan;
  Fcb f;
  DISKIO(0, kUnit, scan.bytes(), f);
  for (int k = 0; k < reads; ++k) {
    DISKIO(9, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    out.push_back(f(14));
    if (f(1) == kRead) {
      if (f(25) == 8) UNPACK8(scan.bytes(), f);
      out.push_back(pixel16(scan.bytes(), 1));
      out.push_back(pixel16(scan.bytes(), static_cast<std::size_t>(f(2))));
    }
  }
}

TEST_F(Diskio, ReadsTheWindowThenRepeatsTheEndOfWindow) {
  write_bytes("SCENE1.IMG", image_bytes(16, 57, 6));  // odd width, negative pixels
  auto got = in_child(answers("SCENE1.IMG", {1, 4, 1, 2, 5, 1}), [](auto& out) { read_window(out, 4); });
  ASSERT_EQ(got.status, 100) << got.screen;
  // Scanlines 1 and 3, pixels 2, 4 and 6; then the end of the window twice.
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{0, 4, -102, -106, 0, 6, -302, -306, -1, 6, -1, 6}));
  const std::string eof = "DISKIO:END OF FILE ON SCENE1.IMG      ";
  auto first = got.screen.find(eof);
  ASSERT_NE(first, std::string::npos) << got.screen;
  EXPECT_NE(got.screen.find(eof, first + 1), std::string::npos) << got.screen;
}

TEST_F(Diskio, CutShortLastRecordFailsInsteadOfEndingTheWindow) {
  auto bytes = image_bytes(8, 512, 3);
  bytes.resize(bytes.size() - 100);  // the last scanline loses 100 bytes
  write_bytes("CUT.IMG", bytes);
  auto got = in_child(answers("CUT.IMG", {0, 0, 0, 0, 0, 0}), [](auto& out) { read_window(out, 3); });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{0, 3, 101 & 0xFF, (100 + 512) & 0xFF, 0, 4, 201 & 0xFF,
                                                   (200 + 512) & 0xFF, kFailed, 4}));
  EXPECT_NE(got.screen.find("DISKIO:ERROR ON FILE SCENE1.IMG"), std::string::npos) << got.screen;
}

// The view read against operation 9: the same file open on two streams with
// the same window, read in step. Every read must leave the same FCB, and the
// view must hold the first bytes operation 9 leaves in the buffer (the
// window's pixels here), whether it comes from the read-ahead block, from a
// part of the record read by itself, or from a failing read; the screen gets
// every message twice.
TEST_F(Diskio, ViewReadGivesWhatOperation9LeavesAtTheFront) {
  struct Row {
    int line;
    int bits, pixels, lines, cut;  // cut: bytes the last record loses
    Window w;
  };
  const Row rows[] = {
      {__LINE__, 8, 512, 40, 0, {0, 0, 0, 0, 0, 0}},       // the whole image, from the block
      {__LINE__, 16, 300, 40, 0, {0, 0, 0, 0, 0, 0}},      //
      {__LINE__, 8, 512, 40, 0, {3, 30, 3, 11, 200, 1}},   // reduced: parts of records
      {__LINE__, 16, 700, 60, 0, {1, 0, 3, 301, 100, 2}},  //
      {__LINE__, 16, 700, 60, 0, {1, 0, 0, 5, 100, 0}},    // no pixel skip, a later first pixel
      {__LINE__, 16, 700, 30, 0, {1, 0, 20, 2, 5, 1}},     // a skip past the block: records by themselves
      {__LINE__, 8, 512, 6, 100, {0, 0, 0, 2, 10, 1}},     // the last record cut short past the window's bytes,
      {__LINE__, 8, 512, 6, 100, {6, 1, 0, 2, 10, 1}},     // read as the first record
      {__LINE__, 16, 300, 6, 7, {0, 0, 0, 290, 11, 1}},    // ... and inside them
      {__LINE__, 16, 300, 6, 7, {0, 0, 0, 0, 0, 0}},       // ... and the whole window's
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto bytes = image_bytes(r.bits, r.pixels, r.lines);
    bytes.resize(bytes.size() - static_cast<std::size_t>(r.cut));
    write_bytes("SCENE1.IMG", bytes);
    const std::string once = answers("SCENE1.IMG", r.w);
    auto got = in_child(once + once, [](auto& out) {
      Scan a;
      Scan b;
      Fcb fa;
      Fcb fb;
      DISKIO(0, kUnit, a.bytes(), fa);
      DISKIO(0, kUnit + 1, b.bytes(), fb);
      for (int k = 0; k < 200 && fa(1) >= kRead; ++k) {
        DISKIO(9, kUnit, a.bytes(), fa);
        const std::size_t used = static_cast<std::size_t>(fb(2)) * static_cast<std::size_t>(fb(25) / 8);
        const std::span<const std::byte> view = DISKIO_view(kUnit + 1, b.bytes(), fb, used);
        const bool same_fcb = std::equal(&fa(1), &fa(1) + kFcbEntries, &fb(1));
        const bool same_bytes = fa(1) == kRead
                                    ? view.size() == used && std::equal(view.begin(), view.end(), a.bytes().begin())
                                    : view.empty();
        out.push_back(fa(1));
        out.push_back(same_fcb && same_bytes ? 1 : 0);
      }
    });
    ASSERT_EQ(got.status, 100) << got.screen;
    ASSERT_GE(got.values.size(), 2u);
    for (std::size_t k = 1; k < got.values.size(); k += 2) EXPECT_EQ(got.values[k], 1) << "read " << k / 2 + 1;
    const std::int32_t last = got.values[got.values.size() - 2];
    EXPECT_EQ(last, r.cut > 0 ? kFailed : kEndOfWindow);
    const std::string message = r.cut > 0 ? "DISKIO:ERROR ON FILE " : "DISKIO:END OF FILE ON ";
    const auto first = got.screen.find(message);
    ASSERT_NE(first, std::string::npos) << got.screen;
    EXPECT_NE(got.screen.find(message, first + 1), std::string::npos) << got.screen;
  }
}

// One run of the per-record test below: every value it pushed, its screen,
// its log after the heading, and the two files it wrote.
struct CopyRun {
  Observed got;
  std::string log;
  std::vector<std::uint8_t> image, raw;
};

// A 64-bit hash of the FCB's 128 entries, pushed as two values.
void push_fcb(std::vector<std::int32_t>& out, const Fcb& f) {
  std::uint64_t h = 1469598103934665603u;
  for (int n = 1; n <= kFcbEntries; ++n) h = (h ^ static_cast<std::uint32_t>(f(n))) * 1099511628211u;
  out.push_back(f(1));
  out.push_back(f(14));
  out.push_back(static_cast<std::int32_t>(h));
  out.push_back(static_cast<std::int32_t>(h >> 32));
}

// Reads the window of SCENE1.IMG through operation 9 (stream kUnit) and the
// view (kUnit + 1) in step and copies every scanline read through operation
// 10 into OUT.IMG and every view into RAW.OUT (a RecordOutput), pushing each
// FCB after each call and a hash of each view; `one_per_record` turns the
// read-ahead and the write-behind off. `limit`: a file-size limit (0: none).
CopyRun copy_window(const Window& w, bool one_per_record, std::int64_t limit) {
  for (const char* name : {"OUT.IMG", "RAW.OUT", "TELMIR.LOG"}) fs::remove(name);
  const std::string in = answers("SCENE1.IMG", w);
  CopyRun run;
  run.got = in_child(in + in + "OUT.IMG\n", [&](auto& out) {
    if (limit > 0) limit_file_size(limit);
    Scan a;
    Scan b;
    Fcb fa;
    Fcb fb;
    Fcb fo;
    DISKIO(0, kUnit, a.bytes(), fa);
    DISKIO(0, kUnit + 1, b.bytes(), fb);
    fo(1) = fa(25);
    fo(2) = std::max(fa(2), 100);  // records of at least 100 bytes
    DISKIO(0, kUnit + 2, a.bytes(), fo);
    const std::size_t used = static_cast<std::size_t>(fb(2)) * static_cast<std::size_t>(fb(25) / 8);
    RecordOutput raw;
    if (raw.create(kUnit + 3, "RAW.OUT", static_cast<std::int32_t>(used), one_per_record ? 0 : 1 << 20) != 0) {
      out.push_back(-999);
      return;
    }
    if (one_per_record) {
      for (int unit : {kUnit, kUnit + 1}) record_stream(unit)->set_read_ahead(0);
      record_stream(kUnit + 2)->set_write_behind(0);
    }
    for (int k = 0; k < 5000 && fa(1) >= kRead; ++k) {
      DISKIO(9, kUnit, a.bytes(), fa);
      push_fcb(out, fa);
      const std::span<const std::byte> view = DISKIO_view(kUnit + 1, b.bytes(), fb, used);
      push_fcb(out, fb);
      std::uint32_t h = 2166136261u;
      for (const std::byte v : view) h = (h ^ std::to_integer<std::uint32_t>(v)) * 16777619u;
      out.push_back(static_cast<std::int32_t>(h));
      if (fa(1) != kRead) break;
      DISKIO(10, kUnit + 2, a.bytes(), fo);
      push_fcb(out, fo);
      out.push_back(raw.write(view) == IoStatus::Ok ? 1 : 0);
    }
    out.push_back(static_cast<std::int32_t>(raw.records_written()));
    out.push_back(raw.close());
    for (int unit : {kUnit, kUnit + 1}) DISKIO(6, unit, a.bytes(), unit == kUnit ? fa : fb);
    DISKIO(6, kUnit + 2, a.bytes(), fo);
    push_fcb(out, fo);
  });
  const auto log = read_bytes("TELMIR.LOG");
  run.log.assign(log.begin(), log.end());
  run.log.erase(0, run.log.find("DISKIO TEST"));  // the heading's date and time
  run.image = read_bytes("OUT.IMG");
  run.raw = read_bytes("RAW.OUT");
  return run;
}

// Every window read and copied with the read-ahead and the write-behind at
// their defaults, and with both off (one system call per record): the same
// FCB after every call, the same views, the same screen, log and files,
// whatever the window, wherever the file ends and a file-size limit stops
// the writes.
TEST_F(Diskio, ReadAheadAndWriteBehindLeaveWhatOneCallPerRecordLeaves) {
  struct Row {
    int line;
    int bits, pixels, lines, cut;  // cut: bytes the last record loses
    Window w;
    std::int64_t limit;
  };
  const Row rows[] = {
      {__LINE__, 8, 512, 40, 0, {0, 0, 0, 0, 0, 0}, 0},        // whole records from the block
      {__LINE__, 16, 300, 40, 0, {0, 0, 0, 0, 0, 0}, 0},       //
      {__LINE__, 8, 100, 3000, 0, {0, 0, 0, 0, 0, 0}, 0},      // small records: blocks end inside the window
      {__LINE__, 8, 100, 3000, 0, {7, 0, 2, 0, 0, 0}, 0},      // a line skip
      {__LINE__, 8, 100, 3000, 0, {1, 0, 1500, 0, 0, 0}, 0},   // a skip past the block
      {__LINE__, 8, 512, 40, 0, {3, 30, 3, 11, 200, 1}, 0},    // reduced: parts of records
      {__LINE__, 16, 700, 60, 0, {1, 0, 3, 301, 100, 2}, 0},   //
      {__LINE__, 16, 700, 60, 0, {5, 20, 0, 5, 100, 0}, 0},    // no pixel skip, a later first pixel
      {__LINE__, 8, 512, 6, 100, {0, 0, 0, 0, 0, 0}, 0},       // the last record cut short
      {__LINE__, 16, 300, 6, 7, {0, 0, 0, 290, 11, 1}, 0},     //
      {__LINE__, 8, 100, 3000, 0, {0, 0, 0, 0, 0, 0}, 54321},  // the writes stopped by a file-size limit
      {__LINE__, 16, 700, 60, 0, {1, 0, 0, 0, 0, 0}, 20000},   //
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto bytes = image_bytes(r.bits, r.pixels, r.lines);
    bytes.resize(bytes.size() - static_cast<std::size_t>(r.cut));
    write_bytes("SCENE1.IMG", bytes);
    const CopyRun fast = copy_window(r.w, false, r.limit);
    const CopyRun slow = copy_window(r.w, true, r.limit);
    ASSERT_EQ(fast.got.status, 100) << fast.got.screen;
    ASSERT_EQ(slow.got.status, 100) << slow.got.screen;
    EXPECT_GT(fast.got.values.size(), 20u);
    EXPECT_EQ(fast.got.values, slow.got.values);
    EXPECT_EQ(fast.got.screen, slow.got.screen);
    EXPECT_EQ(fast.log, slow.log);
    EXPECT_EQ(fast.image, slow.image);
    EXPECT_EQ(fast.raw, slow.raw);
    EXPECT_GT(fast.image.size(), 512u);
  }
}

TEST_F(Diskio, ReadByScanlineNumber) {
  write_bytes("SCENE1.IMG", image_bytes(8, 512, 40));
  auto got = in_child(answers("SCENE1.IMG", {10, 20, 2, 0, 0, 0}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    for (std::int32_t s : {1, 9, 10, 15, 29, 30}) {
      f(1) = s;
      DISKIO(11, kUnit, scan.bytes(), f);
      out.push_back(f(1));
      out.push_back(f(14));
      out.push_back(f(1) == kRead ? std::to_integer<std::int32_t>(scan.bytes()[0]) : -100);
    }
    DISKIO(9, kUnit, scan.bytes(), f);  // goes on after scanline 30: the window is used up
    out.push_back(f(1));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{kFailed, 2, -100,          // before the window
                                                   kFailed, 10, -100,         //
                                                   0, 14, (1000 + 1) & 0xFF,  // first scanline
                                                   0, 19, (1500 + 1) & 0xFF,  // one the skip would miss
                                                   0, 33, (2900 + 1) & 0xFF,  // the last one
                                                   -1, 31, -100,              // past the window
                                                   -1}));
}

// FCB(14) set by the caller between reads is the record the next read takes,
// also when the record lies in the block read ahead or the read goes back.
TEST_F(Diskio, CurrentRecordSetByTheCallerIsTheNextRead) {
  write_bytes("SCENE1.IMG", image_bytes(8, 512, 10));
  auto got = in_child(answers("SCENE1.IMG", {0, 0, 0, 0, 0, 0}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    // -1: read on from where the last read left FCB(14).
    for (std::int32_t set : {-1, -1, 2, 6, -1, 11, -1}) {
      if (set > 0) f(14) = set;
      DISKIO(9, kUnit, scan.bytes(), f);
      out.push_back(f(1));
      out.push_back(f(14));
      out.push_back(f(1) == kRead ? std::to_integer<std::int32_t>(scan.bytes()[0]) : -100);
    }
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{0,  3,  (100 + 1) & 0xFF,   // scanline 1
                                                   0,  4,  (200 + 1) & 0xFF,   // 2, read ahead with the rest
                                                   0,  3,  (100 + 1) & 0xFF,   // back to 1
                                                   0,  7,  (500 + 1) & 0xFF,   // on to 5
                                                   0,  8,  (600 + 1) & 0xFF,   // 6
                                                   0,  12, (1000 + 1) & 0xFF,  // the last, 10
                                                   -1, 12, -100}));
}

// Window entries the caller changes between two reads take effect at the
// next read, also when its record already lies in the block read ahead: the
// line skip, the window's first and last records, the pixel window and the
// output flag. Scanline 1 is read first (it fills the block); then the
// change, then two more reads, each giving FCB(1), FCB(14) and the first two
// bytes of the buffer (-100 when nothing was read).
TEST_F(Diskio, WindowEntriesChangedBetweenReadsApplyInsideTheReadAhead) {
  struct Case {
    const char* what;
    std::function<void(Fcb&)> change;
    std::vector<std::int32_t> want;
  };
  const std::vector<Case> cases = {
      {"nothing changed",
       [](Fcb&) {},
       {0, 4, (200 + 1) & 0xFF, (200 + 2) & 0xFF, 0, 5, (300 + 1) & 0xFF, (300 + 2) & 0xFF}},
      // Skip 2: record 3 (scanline 2), then record 3 + 2 + 1 = 6 (scanline 5).
      {"line skip",
       [](Fcb& f) { f(7) = 2; },
       {0, 6, (200 + 1) & 0xFF, (200 + 2) & 0xFF, 0, 9, (500 + 1) & 0xFF, (500 + 2) & 0xFF}},
      // The window ends at record 3: scanline 2 is its last, then the end.
      {"last record", [](Fcb& f) { f(26) = 3; }, {0, 4, (200 + 1) & 0xFF, (200 + 2) & 0xFF, -1, 4, -100, -100}},
      {"last record passed", [](Fcb& f) { f(26) = 2; }, {-1, 3, -100, -100, -1, 3, -100, -100}},
      // The window starts after scanline 2: record 3 lies before it.
      {"first record", [](Fcb& f) { f(5) = 3; }, {kFailed, 3, -100, -100, kFailed, 3, -100, -100}},
      {"first record still before",
       [](Fcb& f) { f(5) = 2; },
       {0, 4, (200 + 1) & 0xFF, (200 + 2) & 0xFF, 0, 5, (300 + 1) & 0xFF, (300 + 2) & 0xFF}},
      // Pixels 3, 5, 7, ... to the front.
      {"pixel window",
       [](Fcb& f) {
         f(4) = 3;
         f(6) = 1;
       },
       {0, 4, (200 + 3) & 0xFF, (200 + 5) & 0xFF, 0, 5, (300 + 3) & 0xFF, (300 + 5) & 0xFF}},
      {"pixel skip only",
       [](Fcb& f) { f(6) = 2; },
       {0, 4, (200 + 1) & 0xFF, (200 + 4) & 0xFF, 0, 5, (300 + 1) & 0xFF, (300 + 4) & 0xFF}},
      // An output FCB has no window to read.
      {"output flag", [](Fcb& f) { f(21) = 1; }, {kFailed, 3, -100, -100, kFailed, 3, -100, -100}},
  };
  for (const Case& c : cases) {
    fs::remove_all("TELMIR.LOG");
    write_bytes("SCENE1.IMG", image_bytes(8, 512, 10));
    auto got = in_child(answers("SCENE1.IMG", {0, 0, 0, 0, 0, 0}), [&c](auto& out) {
      Scan scan;
      Fcb f;
      DISKIO(0, kUnit, scan.bytes(), f);
      DISKIO(9, kUnit, scan.bytes(), f);
      if (f(1) != kRead || f(14) != 3) out.push_back(-999);
      c.change(f);
      for (int k = 0; k < 2; ++k) {
        scan.pixels.fill(-100 & 0xFF);  // the bytes 0x9C, 0x00 show "nothing read"
        DISKIO(9, kUnit, scan.bytes(), f);
        out.push_back(f(1));
        out.push_back(f(14));
        const bool read = f(1) == kRead;
        out.push_back(read ? std::to_integer<std::int32_t>(scan.bytes()[0]) : -100);
        out.push_back(read ? std::to_integer<std::int32_t>(scan.bytes()[1]) : -100);
      }
    });
    ASSERT_EQ(got.status, 100) << c.what << "\n" << got.screen;
    EXPECT_EQ(got.values, c.want) << c.what;
  }
}

// The largest header the checks accept, 2147483646 scanlines, on a sparse
// file: the window of its last scanline delivers that scanline once, FCB(14)
// then holds 2147483647 (the record after it does not fit 32 bits), and every
// further read, and a read by the number past it, finds the end of the window.
TEST_F(Diskio, LastScanlineOfTheLargestImage) {
  constexpr std::int64_t kLines = 2147483646;
  auto bytes = image_bytes(8, 100, 1);
  put32(bytes, 3, static_cast<std::int32_t>(kLines));
  put32(bytes, 24, static_cast<std::int32_t>(kLines));
  write_bytes("BIG.IMG", bytes);
  fs::resize_file("BIG.IMG", static_cast<std::uintmax_t>((kLines + 1) * 100));
  {
    std::fstream last("BIG.IMG", std::ios::in | std::ios::out | std::ios::binary);
    last.seekp(kLines * 100);
    last.write("Z", 1);
  }
  auto got = in_child(answers("BIG.IMG", {2147483646, 1, 0, 0, 0, 0}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    out.push_back(f(14));
    out.push_back(f(26));
    for (int k = 0; k < 3; ++k) {
      DISKIO(9, kUnit, scan.bytes(), f);
      out.push_back(f(1));
      out.push_back(f(14));
      out.push_back(f(1) == kRead ? std::to_integer<std::int32_t>(scan.bytes()[0]) : -100);
    }
    f(1) = 2147483647;  // the scanline after the last: record 2^31
    DISKIO(11, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    out.push_back(f(14));
    f(1) = 2147483646;  // the last again, by its number
    DISKIO(11, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    out.push_back(std::to_integer<std::int32_t>(scan.bytes()[0]));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  constexpr std::int32_t kMax = 2147483647;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{kMax, kMax,                    // FCB(14) and FCB(26) after the open
                                                   0, kMax, 'Z', -1, kMax, -100,  // the scanline, then the end
                                                   -1, kMax, -100,                //
                                                   -1, kMax,                      // by number, past it
                                                   0, 'Z'}));
}

TEST_F(Diskio, MovingTheCurrentRecord) {
  write_bytes("SCENE1.IMG", image_bytes(8, 512, 10));
  auto got = in_child(answers("SCENE1.IMG", {1, 0, 0, 0, 0, 0}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    f(1) = 4;
    DISKIO(4, kUnit, scan.bytes(), f);
    out.push_back(f(14));
    out.push_back(f(1));
    f(1) = 3;
    DISKIO(5, kUnit, scan.bytes(), f);
    out.push_back(f(14));
    out.push_back(f(1));
    DISKIO(3, kUnit, scan.bytes(), f);
    out.push_back(f(14));
    DISKIO(9, kUnit, scan.bytes(), f);  // the window starts at scanline 1: reads it again
    out.push_back(f(1));
    out.push_back(std::to_integer<std::int32_t>(scan.bytes()[0]));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{6, 4, 3, 3, 2, 0, 101}));
}

TEST_F(Diskio, NothingOperationsChangeNothing) {
  write_bytes("SCENE1.IMG", image_bytes(8, 512, 10));
  auto got = in_child(answers("SCENE1.IMG", {2, 5, 1, 3, 9, 2}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    DISKIO(9, kUnit, scan.bytes(), f);
    for (int k = 0; k < 8192; ++k) scan.pixels[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k * 3 - 9000);
    const Fcb before = f;
    const auto pixels = scan.pixels;
    for (std::int32_t op : {1, 2, 12, 13}) {
      DISKIO(op, kUnit, scan.bytes(), f);
      int changed = 0;
      for (int n = 1; n <= kFcbEntries; ++n) changed += f(n) != before(n);
      out.push_back(changed);
      out.push_back(scan.pixels == pixels ? 0 : 1);
    }
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_bytes("SCENE1.IMG"), image_bytes(8, 512, 10));
}

TEST_F(Diskio, ClosingAnInputWritesNothing) {
  const auto bytes = image_bytes(8, 512, 4);
  write_bytes("SCENE1.IMG", bytes);
  auto got = in_child(answers("SCENE1.IMG", {0, 0, 0, 0, 0, 0}), [](auto& out) {
    Scan scan;
    Fcb f;
    DISKIO(0, kUnit, scan.bytes(), f);
    write(kScreen, "(1X,'MARK')");
    f(2) = 77;  // an output close would set this back to FCB(23)
    DISKIO(6, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    out.push_back(f(2));
    out.push_back(record_stream(kUnit) == nullptr);
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{8, 77, 1}));
  EXPECT_EQ(got.screen.find("DISKIO", got.screen.rfind("MARK")), std::string::npos) << got.screen;
  EXPECT_EQ(read_bytes("SCENE1.IMG"), bytes);
  // The log ends with the open's pixel row: the close added nothing.
  const auto log = read_bytes("TELMIR.LOG");
  const std::string tail = "PIXELS        1  512    0  512\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(std::string(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
}

TEST_F(Diskio, OutputRecordLengthsAndFileLengths) {
  struct Row {
    int line;
    std::int32_t bits, pixels, scanlines;
    std::int64_t length;  // -1: the run ends with the record length messages; 0: no scanline, the close removed it
  };
  const Row rows[] = {
      {__LINE__, 8, 512, 400, 401 * 512}, {__LINE__, 8, 100, 2, 600},  {__LINE__, 8, 100, 3, 600},
      {__LINE__, 16, 60, 1, 600},         {__LINE__, 16, 50, 0, 0},    {__LINE__, 16, 40, 0, -1},
      {__LINE__, 8, 99, 0, -1},           {__LINE__, 8, 640, 1, 1280},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    fs::remove("OUT.IMG");
    auto got = in_child("OUT.IMG\n", [&](auto& out) {
      Scan scan;
      Fcb f;
      f(1) = r.bits;
      f(2) = r.pixels;
      DISKIO(0, kUnit, scan.bytes(), f);
      out.push_back(f(1));
      out.push_back(f(12));
      for (int s = 1; s <= r.scanlines; ++s) DISKIO(10, kUnit, scan.bytes(), f);
      DISKIO(6, kUnit, scan.bytes(), f);
      for (int n : {1, 2, 3, 14, 24}) out.push_back(f(n));
    });
    if (r.length < 0) {
      EXPECT_EQ(got.status, 0);
      EXPECT_FALSE(fs::exists("OUT.IMG"));
      EXPECT_NE(got.screen.find("OUTPUT RECORD LENGTH TOO SHORT [100 BYTE MIN]"), std::string::npos);
      continue;
    }
    ASSERT_EQ(got.status, 100) << got.screen;
    const std::int32_t reclen = r.pixels * r.bits / 8;
    EXPECT_EQ(got.values,
              (std::vector<std::int32_t>{r.bits, reclen, r.bits, r.pixels, r.scanlines, r.scanlines + 2, r.scanlines}));
    if (r.length == 0) {
      EXPECT_FALSE(fs::exists("OUT.IMG"));
      continue;
    }
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size("OUT.IMG")), r.length);
  }
}

// Two scanlines through operation 10, then the close: every byte past the
// first record must be as the writes left it.
TEST_F(Diskio, CloseRewritesOnlyTheFirstRecordOfTheHeader) {
  struct Row {
    int line;
    std::int32_t bits, pixels;
    std::size_t rewritten;  // bytes from 0 that the close may change
  };
  const Row rows[] = {{__LINE__, 8, 100, 100}, {__LINE__, 8, 640, 512}, {__LINE__, 16, 60, 120}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    fs::remove("C:\\IMAGES\\OUT.IMG");
    fs::remove("BEFORE.IMG");
    auto got = in_child("C:\\IMAGES\\OUT.IMG\n", [&](auto& out) {
      Scan scan;
      Fcb f;
      f(1) = r.bits;
      f(2) = r.pixels;
      f(50) = 0x11111111;
      // The name as typed, drive and directory included, is the file's name.
      DISKIO(0, kUnit, scan.bytes(), f);
      for (std::int32_t s = 1; s <= 2; ++s) {
        for (std::size_t k = 0; k < 16384; ++k)
          scan.bytes()[k] = std::byte(static_cast<std::uint8_t>(static_cast<std::size_t>(s) * 16 + k));
        DISKIO(10, kUnit, scan.bytes(), f);
      }
      flush_record_streams();  // the records held back, in the file before it is copied
      fs::copy_file("C:\\IMAGES\\OUT.IMG", "BEFORE.IMG");
      f(50) = 0x22222222;
      f(3) = 99;
      DISKIO(6, kUnit, scan.bytes(), f);
      out.push_back(f(1));
    });
    ASSERT_EQ(got.status, 100) << got.screen;
    EXPECT_EQ(got.values, std::vector<std::int32_t>{r.bits});
    const auto before = read_bytes("BEFORE.IMG");
    const auto after = read_bytes("C:\\IMAGES\\OUT.IMG");
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t k = r.rewritten; k < after.size(); ++k) ASSERT_EQ(before[k], after[k]) << "byte " << k;
    Fcb stored;
    std::array<std::byte, kHeaderBytes> block{};
    std::memcpy(block.data(), after.data(), kHeaderBytes);
    stored.from_header(block);
    EXPECT_EQ(stored(3), 2);  // FCB(24) copied at the close
    EXPECT_EQ(stored(2), r.pixels);
    EXPECT_EQ(stored(24), 2);
    auto name = stored.name();
    EXPECT_EQ(std::string(name.begin(), name.end()), "OUT.IMG         ");
    EXPECT_NE(got.screen.find("DISKIO(2): OUT.IMG         [LINES     2PIXELS "), std::string::npos) << got.screen;
  }
}

TEST_F(Diskio, ExistingOutputIsNeverTouched) {
  write_bytes("KEEP.IMG", {9, 8, 7});
  auto got = in_child("KEEP.IMG\n", [](auto& out) {
    Scan scan;
    Fcb f;
    f(1) = 8;
    f(2) = 512;
    DISKIO(0, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    DISKIO(10, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    out.push_back(f(24));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{kFailed, kFailed, 0}));
  EXPECT_NE(got.screen.find("DISKIO: CREATE ERROR =  17"), std::string::npos) << got.screen;
  EXPECT_EQ(read_bytes("KEEP.IMG"), (std::vector<std::uint8_t>{9, 8, 7}));
}

// A stream number out of range is refused before anything is created: no
// file is left under the name.
TEST_F(Diskio, OutputOnAStreamNumberOutOfRangeCreatesNothing) {
  for (const std::int32_t unit : {-1, 100, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(unit);
    auto got = in_child("REFUSED.IMG\n", [unit](auto& out) {
      Scan scan;
      Fcb f;
      f(1) = 8;
      f(2) = 512;
      DISKIO(0, unit, scan.bytes(), f);
      out.push_back(f(1));
    });
    ASSERT_EQ(got.status, 100) << got.screen;
    EXPECT_EQ(got.values, (std::vector<std::int32_t>{kFailed}));
    EXPECT_NE(got.screen.find("DISKIO:ERROR ON FILE REFUSED.IMG"), std::string::npos) << got.screen;
    EXPECT_FALSE(fs::exists("REFUSED.IMG"));
  }
}

// Operation 10 from a record of the caller's: the records go out as from
// the buffer, and one shorter than FCB(12) is a failed write, nothing of it
// written.
TEST_F(Diskio, WriteFromARecordOfTheCallers) {
  fs::remove("OUT.IMG");
  auto got = in_child("OUT.IMG\n", [](auto& out) {
    Scan scan;
    Fcb f;
    f(1) = 8;
    f(2) = 200;
    DISKIO(0, kUnit, scan.bytes(), f);
    std::vector<std::byte> record(200);
    for (int s = 1; s <= 3; ++s) {
      std::fill(record.begin(), record.end(), std::byte(s));
      DISKIO_write(kUnit, record, f);
      out.push_back(f(1));
    }
    DISKIO_write(kUnit, std::span(record).first(199), f);
    out.push_back(f(1));
    out.push_back(f(24));
    DISKIO(6, kUnit, scan.bytes(), f);
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{8, 8, 8, kFailed, 3}));
  EXPECT_NE(got.screen.find("DISKIO:ERROR ON FILE OUT.IMG"), std::string::npos) << got.screen;
  const auto bytes = read_bytes("OUT.IMG");
  ASSERT_EQ(bytes.size(), 4 * 200u);  // record 1 (the header's first 200 bytes), then 3 scanlines
  for (int s = 1; s <= 3; ++s) {
    const auto at = static_cast<std::size_t>(200 * s);
    EXPECT_EQ(bytes[at], s);
    EXPECT_EQ(bytes[at + 199], s);
  }
}

TEST_F(Diskio, OutputRecordLongerThanTheBufferIsRefused) {
  auto got = in_child("WIDE.IMG\n", [](auto& out) {
    Scan scan;
    Fcb f;
    f(1) = 16;
    f(2) = kMaxPixels + 1;  // 16386-byte records
    DISKIO(0, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    out.push_back(f(12));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{kFailed, 16386}));
  EXPECT_NE(got.screen.find("DISKIO:ERROR ON FILE WIDE.IMG"), std::string::npos) << got.screen;
  EXPECT_FALSE(fs::exists("WIDE.IMG"));
}

TEST_F(Diskio, WrongDirectionIsRefused) {
  write_bytes("SCENE1.IMG", image_bytes(8, 512, 4));
  auto got = in_child(answers("SCENE1.IMG", {0, 0, 0, 0, 0, 0}) + "OUT.IMG\n", [](auto& out) {
    Scan scan;
    Fcb in, outf;
    DISKIO(0, kUnit, scan.bytes(), in);
    DISKIO(10, kUnit, scan.bytes(), in);  // writing into the input
    out.push_back(in(1));
    outf(1) = 8;
    outf(2) = 512;
    DISKIO(0, 14, scan.bytes(), outf);
    DISKIO(9, 14, scan.bytes(), outf);
    out.push_back(outf(1));
    outf(1) = 1;
    DISKIO(11, 14, scan.bytes(), outf);
    out.push_back(outf(1));
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{kFailed, kFailed, kFailed}));
  EXPECT_EQ(read_bytes("SCENE1.IMG"), image_bytes(8, 512, 4));
}

TEST_F(Diskio, FailedWriteLeavesTheCountsAndStoresTheFailure) {
  // A full disk: the second scanline record does not fit.
  auto got = in_child("FULL.IMG\n", [](auto& out) {
    Scan scan;
    Fcb f;
    f(1) = 8;
    f(2) = 512;
    DISKIO(0, kUnit, scan.bytes(), f);
    struct rlimit lim {};
    signal(SIGXFSZ, SIG_IGN);
    lim.rlim_cur = lim.rlim_max = 2 * 512 + 100;
    setrlimit(RLIMIT_FSIZE, &lim);
    DISKIO(10, kUnit, scan.bytes(), f);
    out.push_back(f(1));
    DISKIO(10, kUnit, scan.bytes(), f);
    for (int n : {1, 14, 24}) out.push_back(f(n));
    DISKIO(6, kUnit, scan.bytes(), f);
  });
  ASSERT_EQ(got.status, 100) << got.screen;
  EXPECT_EQ(got.values, (std::vector<std::int32_t>{8, kFailed, 3, 1}));
  const auto bytes = read_bytes("FULL.IMG");
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(load_le32(reinterpret_cast<const std::byte*>(bytes.data())), kFailed);
}

// Operation 10 under a file-size limit anywhere in a run of records (inside
// a write-behind block, at its end, in the last block, inside record 1 when
// the header ran past it): the write of the record that crosses the limit is
// the one that fails, with FCB(24) and FCB(14) left as they were, and the file
// holds every byte one write per record puts there.
TEST_F(Diskio, WriteFailsAtTheRecordThatMeetsTheLimit) {
  struct Row {
    int line;
    std::int32_t pixels;  // 8-bit: L
    std::int32_t scanlines;
    std::int64_t limit;
  };
  const Row rows[] = {
      {__LINE__, 8192, 140, 5 * 8192 + 100},                                 // inside the first block of 128
      {__LINE__, 8192, 140, 129 * 8192},                                     // exactly after the first block
      {__LINE__, 8192, 140, 131 * 8192 + 1},                                 // in the last block
      {__LINE__, 512, 6, 2 * 512 + 100},     {__LINE__, 100, 30, 17 * 100},  // the header ran past record 1
      {__LINE__, 100, 30, 31 * 100},                                         // exactly the whole image: no failure
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    fs::remove("FULL.IMG");
    fs::remove("TELMIR.LOG");
    const Observed got = in_child("FULL.IMG\n", [&](auto& out) {
      Scan scan;
      Fcb f;
      f(1) = 8;
      f(2) = r.pixels;
      DISKIO(0, kUnit, scan.bytes(), f);
      limit_file_size(r.limit);
      std::int32_t failed_at = 0;
      for (std::int32_t s = 1; s <= r.scanlines && f(1) > 0; ++s) {
        fill_record(scan, s + 1, r.pixels);
        DISKIO(10, kUnit, scan.bytes(), f);
        if (f(1) < 0) failed_at = s;
      }
      out.push_back(failed_at);
      for (int n : {1, 14, 24}) out.push_back(f(n));
      DISKIO(6, kUnit, scan.bytes(), f);
      for (int n : {1, 3, 24}) out.push_back(f(n));
    });
    ASSERT_EQ(got.status, 100) << got.screen;
    const std::int32_t whole = std::min<std::int32_t>(r.scanlines, static_cast<std::int32_t>(r.limit / r.pixels) - 1);
    const bool fails = whole < r.scanlines;
    const std::int32_t status = fails ? kFailed : 8;
    EXPECT_EQ(got.values,
              (std::vector<std::int32_t>{fails ? whole + 1 : 0, status, whole + 2, whole, status, whole, whole}));
    EXPECT_EQ(got.screen.find("DISKIO:ERROR ON FILE FULL.IMG") != std::string::npos, fails) << got.screen;
    const auto bytes = read_bytes("FULL.IMG");
    const std::int64_t length = fails ? r.limit : (std::int64_t{r.scanlines} + 1) * r.pixels;
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), length);
    EXPECT_EQ(load_le32(reinterpret_cast<const std::byte*>(bytes.data())), status);
    Scan want;
    for (std::int32_t s = 1; s <= whole + (fails ? 1 : 0); ++s) {
      fill_record(want, s + 1, r.pixels);
      const std::int64_t at = std::int64_t{s} * r.pixels;
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(r.pixels, length - at));
      ASSERT_EQ(std::memcmp(bytes.data() + at, want.bytes().data(), n), 0) << "scanline " << s;
    }
  }
}

TEST(DiskioDeathTest, InvalidOperationCodeEndsTheRun) {
  for (std::int32_t op : {14, -1}) {
    Scan scan;
    Fcb f;
    f(1) = 5;
    EXPECT_EXIT(DISKIO(op, kUnit, scan.bytes(), f), ::testing::ExitedWithCode(0), "") << op;
  }
}

}  // namespace

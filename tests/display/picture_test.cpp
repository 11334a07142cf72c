// The drawing rules without any backend: palettes, colour index, row order,
// the short-file rules, name lines and the wait for Enter.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <tuple>

#include "display/picture.hpp"
#include "support.hpp"

namespace {

using namespace display_test;

// The defaulted comparison lets a test check a whole entry at once, so a wrong level in one
// channel fails the row even when the other two match.
struct Register {
  int k, r, g, b;
  bool operator==(const Register&) const = default;
};

// Appends each call to a list in arrival order, which lets the tests check the sequence of
// registers and pixels as well as their values.
class RecordingScreen final : public display::Screen {
 public:
  void set_mode() override { ++modes; }
  void set_register(int k, int r, int g, int b) override { registers.push_back({k, r, g, b}); }
  void put_pixel(int column, int row, std::uint8_t index) override { pixels.push_back({column, row, index}); }
  // Takes the key off the queue before returning it, so whatever is left in keys shows where the
  // code under test stopped reading. An empty queue gives -1 instead of blocking.
  int read_key() override {
    if (keys.empty()) return -1;
    const int k = keys.front();
    keys.pop_front();
    return k;
  }
  display::ScreenStatus restore_mode() override { return display::ScreenStatus::kOk; }

  int modes = 0;
  std::vector<Register> registers;
  // The colour index is widened to int, so entries compare directly with tuples of ints and a
  // failure prints a number, not a character.
  std::vector<std::tuple<int, int, int>> pixels;
  std::deque<int> keys;
};

TEST(Palette, RgbRegistersAreLoadedAscendingWithThreeThreeTwoLevels) {
  RecordingScreen screen;
  display::load_rgb_palette(screen);
  // The size has to be asserted before the loops, which index the vector without a bounds check.
  ASSERT_EQ(screen.registers.size(), 256u);
  for (int k = 0; k < 256; ++k)
    ASSERT_EQ(screen.registers[static_cast<std::size_t>(k)].k, k) << "registers out of order";
  // Register k splits into three bits of red, three of green and two of blue. A red or green step
  // is worth 9 and a blue step 21, so each channel ends at 63. For example, 206 is 110 011 10 in
  // binary: 6 * 9 = 54, 3 * 9 = 27 and 2 * 21 = 42.
  const Register rows[] = {
      {0, 0, 0, 0},      {1, 0, 0, 21},   {3, 0, 0, 63},  {4, 0, 9, 0},      {33, 9, 0, 21},
      {206, 54, 27, 42}, {224, 63, 0, 0}, {28, 0, 63, 0}, {255, 63, 63, 63}, {127, 27, 63, 63},
  };
  for (const Register& want : rows) {
    SCOPED_TRACE(want.k);
    EXPECT_EQ(screen.registers[static_cast<std::size_t>(want.k)], want);
  }
}

TEST(Palette, GrayRegisterKHoldsKDivFour) {
  RecordingScreen screen;
  display::load_gray_palette(screen);
  ASSERT_EQ(screen.registers.size(), 256u);
  // The pairs 3 and 4, and 251 and 252, sit on either side of a step, so rounding instead of
  // truncating would fail here: 251 / 4 gives 62, while 252 / 4 gives 63.
  const Register rows[] = {{0, 0, 0, 0},      {3, 0, 0, 0},      {4, 1, 1, 1},     {128, 32, 32, 32},
                           {251, 62, 62, 62}, {252, 63, 63, 63}, {255, 63, 63, 63}};
  for (int k = 0; k < 256; ++k) ASSERT_EQ(screen.registers[static_cast<std::size_t>(k)].k, k);
  for (const Register& want : rows) {
    SCOPED_TRACE(want.k);
    EXPECT_EQ(screen.registers[static_cast<std::size_t>(want.k)], want);
  }
}

TEST(ColourIndex, LevelsOfRedGreenAndBlue) {
  // Holding __LINE__ in the row makes the trace of a failure point at the table entry rather than
  // at the shared loop.
  struct Row {
    int line, r, g, b, index;
  } rows[] = {
      {__LINE__, 0, 0, 0, 0},     {__LINE__, 255, 255, 255, 255}, {__LINE__, 31, 32, 63, 4},
      {__LINE__, 32, 0, 64, 33},  {__LINE__, 200, 100, 150, 206}, {__LINE__, 224, 0, 0, 224},
      {__LINE__, 223, 0, 0, 192}, {__LINE__, 0, 0, 191, 2},       {__LINE__, 0, 0, 192, 3},
      {__LINE__, 0, 31, 0, 0},    {__LINE__, 0, 255, 0, 28},      {__LINE__, 31, 31, 63, 0},
  };
  // The expected index is 32 * (r / 32) + 4 * (g / 32) + b / 64 in whole numbers. For 200, 100,
  // 150 that is 32 * 6 + 4 * 3 + 2 = 206. The other rows mostly probe the edges of a level, such
  // as red 223 against 224 or blue 191 against 192.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(display::rgb_index(row.r, row.g, row.b), row.index);
  }
}

class Drawing : public ::testing::Test {
 protected:
  // The path must fit in n.text, because the number of bytes copied comes from the path alone.
  // std::string::copy adds no terminator, so the length has to be set as well.
  display::Name name_of(const std::string& file) {
    display::Name n;
    const std::string p = (dir / file).string();
    p.copy(n.text.data(), p.size());
    n.length = p.size();
    return n;
  }
  // Leaves the band at its first sample, ready for drawing. A failed ASSERT returns from this
  // helper only; the calling test carries on.
  void open(display::BandFile& band, const std::string& file) {
    ASSERT_EQ(band.open(name_of(file)), display::OpenStatus::kOpened);
    band.skip_header();
  }
  TempDir dir;
  RecordingScreen screen;
};

TEST_F(Drawing, RgbReadsRowsTopDownInterleavedAndFillsShortBandsWithZero) {
  // Red ramp left to right, green ramp top to bottom, blue only 10 rows long;
  // headers of 0xFF that must not show.
  write_band(dir / "r", 0xFF, kH, [](int c, int) { return static_cast<std::uint8_t>(c * 2 / 5); });
  // Red and green are not wrapped in the expected values below, so both ramps must stay within a
  // byte: that holds up to 640 columns (639 * 2 / 5 = 255) and 400 rows (399 * 16 / 25 = 255).
  write_band(dir / "g", 0xFF, kH, [](int, int r) { return static_cast<std::uint8_t>(r * 16 / 25); });
  // This sum can pass 255 and wraps in the cast, which the check mirrors with % 256.
  write_band(dir / "b", 0xFF, 10, [](int c, int r) { return static_cast<std::uint8_t>(c + r); });
  std::array<display::BandFile, 3> bands;
  open(bands[0], "r");
  open(bands[1], "g");
  open(bands[2], "b");
  display::draw_rgb(screen, bands);
  ASSERT_EQ(screen.pixels.size(), std::size_t{kW} * kH);
  // One counter runs through both loops, so a picture drawn bottom up or column by column fails
  // even if each pixel has the right colour.
  std::size_t i = 0;
  for (int row = 0; row < kH; ++row) {
    for (int column = 0; column < kW; ++column, ++i) {
      const int red = column * 2 / 5, green = row * 16 / 25;
      // From row 10 on the blue band has ended and counts as 0, while red and green go on. At
      // column 100, row 5 the samples are 40, 3 and 105, which gives 32 * 1 + 4 * 0 + 1 = 33.
      const int blue = row < 10 ? (column + row) % 256 : 0;
      const auto want = std::make_tuple(column, row, 32 * (red / 32) + 4 * (green / 32) + blue / 64);
      ASSERT_EQ(screen.pixels[i], want) << "pixel " << i;
    }
  }
}

TEST_F(Drawing, RgbBandShorterThanTheHeaderGivesNoSample) {
  // One byte less than the 640-byte header. The bytes are 0xFF so that any of them taken for a red
  // sample would raise the index.
  write_bytes(dir / "r", std::string(639, '\xff'));
  write_band(dir / "g", 0, kH, [](int, int) { return 0xE0; });
  write_band(dir / "b", 0, kH, [](int, int) { return 0xC0; });
  std::array<display::BandFile, 3> bands;
  open(bands[0], "r");
  open(bands[1], "g");
  open(bands[2], "b");
  display::draw_rgb(screen, bands);
  ASSERT_EQ(screen.pixels.size(), std::size_t{kW} * kH);
  // Green 0xE0 is level 7 and blue 0xC0 is level 3, so each pixel must be 31. A leaked red byte
  // would add 224.
  for (const auto& [c, r, index] : screen.pixels) ASSERT_EQ(index, 4 * 7 + 3);
}

TEST_F(Drawing, GrayShowsStoredRowsThenIndex255) {
  write_band(dir / "g", 0x80, 10, [](int c, int r) { return static_cast<std::uint8_t>(100 * r + c); });
  display::BandFile band;
  open(band, "g");
  display::draw_gray(screen, band);
  ASSERT_EQ(screen.pixels.size(), std::size_t{kW} * kH);
  std::size_t i = 0;
  for (int row = 0; row < kH; ++row) {
    for (int column = 0; column < kW; ++column, ++i) {
      // Gray samples go to the screen unchanged as the index, and missing ones become 255, unlike
      // the 0 used for a short colour band. Row 3, column 20 stores 320, which wraps to 64.
      const int want = row < 10 ? (100 * row + column) % 256 : 255;
      ASSERT_EQ(screen.pixels[i], std::make_tuple(column, row, want)) << "pixel " << i;
    }
  }
}

TEST_F(Drawing, FilesThatCannotBeRead) {
  write_bytes(dir / "exists", "x");
  display::BandFile band;
  EXPECT_EQ(band.open(name_of("missing")), display::OpenStatus::kCantRead);
  EXPECT_EQ(band.open(display::Name{}), display::OpenStatus::kCantRead) << "empty name";
  // Joining the folder with an empty file name yields the folder's own path, so this differs from
  // the empty Name above.
  EXPECT_EQ(band.open(name_of("")), display::OpenStatus::kCantRead) << "a folder";
  // The file exists, so the refusal can only come from the cut flag.
  display::Name cut = name_of("exists");
  cut.cut = true;
  EXPECT_EQ(band.open(cut), display::OpenStatus::kCantRead) << "a name cut at 79 characters";
  // Reuses the same band after four refusals, which shows that a failed open leaves the object fit
  // for another try.
  EXPECT_EQ(band.open(name_of("exists")), display::OpenStatus::kOpened);
}

TEST_F(Drawing, BandsThroughAPipeAndAFifoWithoutWriter) {
  // A pipe is read like the file (its header read and dropped); a FIFO that
  // nobody writes is an empty band at once, never a wait in the open.
  write_band(dir / "g", 0x80, 2, [](int c, int r) { return static_cast<std::uint8_t>(c + r); });
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = read_all(dir / "g");
  // A separate process writes, so that a write larger than the pipe's buffer can block while the
  // parent reads. Each side closes the end it does not use; a write end left open in the parent
  // would keep the reader from ever seeing the end of the data.
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(fds[0]);
    // A short or failed write becomes exit status 1. The child leaves through _exit so that it
    // does not run the parent's exit handlers or flush copied stdio buffers.
    const bool whole = ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::_exit(whole ? 0 : 1);
  }
  ::close(fds[1]);
  struct Row {
    const char* what;
    std::string name;
    // Number of stored rows expected before the 255 fill begins; 0 means the whole picture is
    // fill.
    int rows;
  } rows[] = {
      {"a pipe", "/dev/fd/" + std::to_string(fds[0]), 2},
      {"a FIFO without writer", (dir / "fifo").string(), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    display::Name name;
    row.name.copy(name.text.data(), row.name.size());
    name.length = row.name.size();
    display::BandFile band;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // a safety net
    ASSERT_EQ(band.open(name), display::OpenStatus::kOpened);
    band.skip_header();
    RecordingScreen shown;
    display::draw_gray(shown, band);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
    ASSERT_EQ(shown.pixels.size(), std::size_t{kW} * kH);
    for (std::size_t i = 0; i < shown.pixels.size(); ++i) {
      const int column = static_cast<int>(i % kW), r = static_cast<int>(i / kW);
      const int want = r < row.rows ? (column + r) % 256 : 255;
      ASSERT_EQ(std::get<2>(shown.pixels[i]), want) << "pixel " << i;
    }
  }
  ::close(fds[0]);
  // The read end is closed before this wait, so the parent's copy cannot keep a blocked writer
  // waiting. Reaping the child also tells whether it delivered all its bytes.
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Builds 640 zero bytes with three 32-bit entries filled in, least significant byte first.
std::string header_of(std::int32_t bits, std::int32_t length, std::int32_t pixels) {
  std::string h(640, '\0');
  // Entries are counted from 1, so entry 12 starts at byte 44 and entry 23 at byte 88. A value of
  // 720 is stored as D0 02 00 00.
  const auto put = [&h](int entry, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      h[static_cast<std::size_t>(4 * (entry - 1) + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(1, bits);
  put(12, length);
  put(23, pixels);
  return h;
}

// An accepted header has 8 or 16 bits, a positive pixel count, a record of 100 to 16384 bytes and
// room for the pixels: 720 pixels at 16 bits need 1440 bytes, so 1000 is refused. Among the
// accepted rows only 8 bits with 640 and 640 is no misfit, and a refused header never reports one.
TEST(Header, WhatLooksLikeAnImageHeaderAndWhatCannotBeShownAsMeant) {
  struct Row {
    int line;
    std::string header;
    bool image_header, misfit;
  } rows[] = {
      {__LINE__, header_of(8, 640, 640), true, false},
      {__LINE__, header_of(8, 720, 720), true, true},
      {__LINE__, header_of(16, 1280, 640), true, true},
      {__LINE__, header_of(16, 1440, 720), true, true},
      {__LINE__, header_of(8, 1000, 720), true, true},  // a longer record holds the pixels
      {__LINE__, header_of(8, 100, 100), true, true},
      {__LINE__, header_of(8, 700, 720), false, false},  // the record cannot hold the pixels
      {__LINE__, header_of(16, 1000, 720), false, false},
      {__LINE__, header_of(8, 99, 90), false, false},      // shorter than the named entries
      {__LINE__, header_of(8, 16385, 720), false, false},  // longer than the scanline buffer
      {__LINE__, header_of(8, 640, 0), false, false},
      {__LINE__, header_of(0, 720, 720), false, false},  // FCB(1) neither 8 nor 16
      {__LINE__, header_of(-2, 720, 720), false, false},
      {__LINE__, header_of(32, 2880, 720), false, false},
      {__LINE__, std::string(640, '\xff'), false, false},
      {__LINE__, header_of(8, 720, 720).substr(0, 99), false, false},  // a file shorter than the entries
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.header.data());
    const display::HeaderLook look = display::look_at_header({bytes, row.header.size()});
    EXPECT_EQ(look.image_header, row.image_header);
    EXPECT_EQ(look.misfit(), row.misfit);
  }
}

// Rewinding flushes the buffered bytes and moves the descriptor back to the start, which matters
// because display::Input reads through fileno. The caller must close the file, which also deletes
// it, but only after the last read.
std::FILE* input_of(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Only a CR directly before the LF is dropped; a CR inside the line, spaces and case stay. The
// rest of an overlong line is discarded, so the second read gives "next" and not "yz".
TEST(Names, LineWithoutItsLineEndAsTyped) {
  struct Row {
    int line;
    std::string input, first, second;
    bool cut;
  } rows[] = {
      {__LINE__, "red.img\ngreen.img\n", "red.img", "green.img", false},
      {__LINE__, "red.img\r\ngreen.img\r\n", "red.img", "green.img", false},
      {__LINE__, " Red.IMG \n", " Red.IMG ", "", false},
      {__LINE__, "a\rb\n", "a\rb", "", false},
      {__LINE__, "", "", "", false},
      {__LINE__, "last", "last", "", false},
      {__LINE__, std::string(79, 'x') + "\nnext\n", std::string(79, 'x'), "next", false},
      {__LINE__, std::string(79, 'x') + "yz\nnext\n", std::string(79, 'x'), "next", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::FILE* f = input_of(row.input);
    // Both names must come through one Input, since it may already hold bytes beyond the first
    // line.
    display::Input in(fileno(f));
    const display::Name first = display::read_name(in);
    const display::Name second = display::read_name(in);
    std::fclose(f);
    EXPECT_EQ(first.view(), row.first);
    EXPECT_EQ(first.cut, row.cut);
    // The terminator must be there even at the full 79 characters, so the text buffer needs room
    // for an 80th.
    EXPECT_EQ(first.text[first.length], '\0');
    EXPECT_EQ(second.view(), row.second);
  }
}

TEST(Names, BytesReadAheadWithTheNamesStayForTheKeys) {
  // A pipe delivers the name lines and the keys in one read: what the name
  // dialogue read ahead is the wait's next key.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "r\r\ng\nb\nxy\r";
  // All bytes are in the pipe and its write end is closed before the first read, so the reads
  // below cannot block and do reach the end of input.
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  display::Input in(fds[0]);
  EXPECT_EQ(display::read_name(in).view(), "r");
  EXPECT_EQ(display::read_name(in).view(), "g");
  EXPECT_EQ(display::read_name(in).view(), "b");
  EXPECT_EQ(display::read_line_key(in), 'x');
  EXPECT_EQ(display::read_line_key(in), 'y');
  EXPECT_EQ(display::read_line_key(in), display::kEnter) << "CR";
  // End of input counts as Enter, so a wait on exhausted input ends.
  EXPECT_EQ(display::read_line_key(in), display::kEnter) << "the end of input";
  ::close(fds[0]);
}

TEST(Wait, KeysOtherThanEnterAreIgnored) {
  RecordingScreen screen;
  // The LF is among the ignored keys: at this level only 13 ends the wait, and the 'y' after it
  // must remain unread.
  screen.keys = {'x', 0, 59, 27, '\n', 13, 'y'};
  display::wait_for_enter(screen);
  ASSERT_EQ(screen.keys.size(), 1u) << "the wait must end at the first 13";
  EXPECT_EQ(screen.keys.front(), 'y');
}

}  // namespace

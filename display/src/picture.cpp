#include "display/picture.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "imgio/fcb.hpp"
#include "imgio/inspect.hpp"

#include "imgio/filename.hpp"

namespace display {

// One shared instance, so bytes buffered while reading a name remain for the key wait.
Input& standard_input() {
  static Input input(0);
  return input;
}

Name read_name(Input& in) {
  Name name;
  for (;;) {
    const int c = in.get();
    if (c < 0 || c == '\n') break;
    // CR LF counts as one line end and CR before the end of input also ends the line; any other CR
    // stays in the name.
    if (c == '\r') {
      const int next = in.peek();
      if (next == '\n') in.get();
      if (next == '\n' || next < 0) break;
    }
    if (name.length < kNameLength) {
      name.text[name.length++] = static_cast<char>(c);
    } else {
      name.cut = true;
    }
  }
  name.text[name.length] = '\0';
  return name;
}

void write_prompt(std::FILE* out, std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), out);
  std::fflush(out);
}

void report_cant_read(std::FILE* err, const Name& name) {
  std::fputc('"', err);
  std::fwrite(name.text.data(), 1, name.length, err);
  std::fputs("\": Can't Read\n", err);
  std::fflush(err);
}

namespace {

/// What refuses a band's header as an image header: the pixel size, the
/// width, and a record length that cannot hold the scanline or the named
/// entries or exceed the scanline buffer. The display shows any width, so
/// more than 8192 pixels is no reason (the record length bounds it).
constexpr imgio::HeaderFindings kNoImageHeader{
    imgio::HeaderFinding::Bits,          imgio::HeaderFinding::NoPixels,          imgio::HeaderFinding::NoRecordLength,
    imgio::HeaderFinding::RecordTooLong, imgio::HeaderFinding::RecordBelowPixels, imgio::HeaderFinding::RecordBelow100};

}  // namespace

HeaderLook look_at_header(std::span<const std::uint8_t> header) {
  HeaderLook look;
  if (header.size() < 100) return look;
  // The named entries FCB(1) to FCB(25) lie in the first 100 bytes; what the
  // file did not hold of the 512-byte block stays zero.
  std::array<std::byte, imgio::kHeaderBytes> block{};
  const std::size_t got = std::min(header.size(), block.size());
  std::memcpy(block.data(), header.data(), got);
  imgio::Fcb fcb;
  fcb.from_header(block);
  // The display takes the pixel size from FCB(1), where a closed image keeps
  // it (a failed write's -2 there makes the band no image to it).
  fcb(25) = fcb(1);
  if (imgio::inspect_header(fcb).any_of(kNoImageHeader)) return look;
  look.image_header = true;
  look.bits = fcb(25);
  look.pixels = fcb(23);
  return look;
}

void report_misfit(std::FILE* err, const Name& name, const HeaderLook& look) {
  for (const char c : name.view()) std::fputc(imgio::echoed_byte(c), err);
  std::fprintf(err, ": %d %spixels a scanline, shown as 640-byte rows; see img2png or png2img --fit\n",
               static_cast<int>(look.pixels), look.bits == 16 ? "16-bit " : "");
  std::fflush(err);
}

OpenStatus BandFile::open(const Name& name) {
  close();
  // A cut name is not the file the operator named; the file layer refuses an
  // empty name, one holding a NUL byte, and a folder.
  if (name.cut || reader_.file().open_read(name.view(), imgio::Accept::Stream) != 0) return OpenStatus::kCantRead;
  reader_.set_ended(false);
  return OpenStatus::kOpened;
}

void BandFile::skip_header() {
  header_got_ = 0;
  if (!is_open()) return;
  // Reads past the reader's buffer straight from the file, so this must come before the first
  // next_sample. A short header ends the band.
  const int err = reader_.file().read_full(std::as_writable_bytes(std::span(header_)), header_got_);
  if (err != 0 || header_got_ < header_.size()) reader_.set_ended(true);
}

void BandFile::close() {
  (void)reader_.file().close();
  reader_.set_ended(true);
}

// The nesting must match rgb_index: samples 130, 70, 100 give 32 * 4 + 4 * 2 + 1 = 137, and
// register 137 holds 36, 18, 21.
void load_rgb_palette(Screen& screen) {
  int reg = 0;
  for (int red = 0; red <= 63; red += 9) {
    for (int green = 0; green <= 63; green += 9) {
      for (int blue = 0; blue <= 63; blue += 21) {
        screen.set_register(reg++, red, green, blue);
      }
    }
  }
}

void load_gray_palette(Screen& screen) {
  for (int k = 0; k < kRegisters; ++k) screen.set_register(k, k / 4, k / 4, k / 4);
}

void draw_rgb(Screen& screen, std::span<BandFile, 3> bands) {
  for (std::int16_t row = 0; row < kRows; ++row) {
    for (std::int32_t column = 0; column < kColumns; ++column) {
      // Separate statements fix the reading order of the bands.
      const int red = bands[0].next_sample(kRgbFill);
      const int green = bands[1].next_sample(kRgbFill);
      const int blue = bands[2].next_sample(kRgbFill);
      screen.put_pixel(column, row, rgb_index(red, green, blue));
    }
  }
}

void draw_gray(Screen& screen, BandFile& band) {
  for (std::int16_t row = 0; row < kRows; ++row) {
    for (std::int32_t column = 0; column < kColumns; ++column) {
      screen.put_pixel(column, row, static_cast<std::uint8_t>(band.next_sample(kGrayFill)));
    }
  }
}

// Ends even without a keyboard, because read_key gives 13 once no key can come.
void wait_for_enter(Screen& screen) {
  while (screen.read_key() != kEnter) {
  }
}

}  // namespace display

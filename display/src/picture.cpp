#include "display/picture.hpp"

#include <cstdio>

#include "imgio/filename.hpp"

namespace display {

Input& standard_input() {
  static Input input(0);
  return input;
}

Name read_name(Input& in) {
  Name name;
  for (;;) {
    const int c = in.get();
    if (c < 0 || c == '\n') break;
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

std::int32_t entry(std::span<const std::uint8_t> header, int n) {
  const std::size_t at = 4 * static_cast<std::size_t>(n - 1);
  const std::uint32_t v = std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 |
                          std::uint32_t{header[at + 2]} << 16 | std::uint32_t{header[at + 3]} << 24;
  return static_cast<std::int32_t>(v);
}

}  // namespace

HeaderLook look_at_header(std::span<const std::uint8_t> header) {
  HeaderLook look;
  if (header.size() < 100) return look;
  const std::int32_t bits = entry(header, 1);
  const std::int32_t pixels = entry(header, 23);
  const std::int32_t length = entry(header, 12);
  if (bits != 8 && bits != 16) return look;
  if (pixels <= 0 || pixels > 16384 || length < 100 || length > 16384) return look;
  if (std::int64_t{pixels} * (bits / 8) > length) return look;
  look.image_header = true;
  look.bits = bits;
  look.pixels = pixels;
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
  const int err = reader_.file().read_full(std::as_writable_bytes(std::span(header_)), header_got_);
  if (err != 0 || header_got_ < header_.size()) reader_.set_ended(true);
}

void BandFile::close() {
  (void)reader_.file().close();
  reader_.set_ended(true);
}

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

void wait_for_enter(Screen& screen) {
  while (screen.read_key() != kEnter) {
  }
}

}  // namespace display

#include "display/picture.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstring>

namespace display {

Name read_name(std::FILE* in) {
  Name name;
  for (;;) {
    int c = std::getc(in);
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      const int next = std::getc(in);
      if (next == '\n' || next == EOF) break;
      std::ungetc(next, in);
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
  // A prompt that nobody reads (a pipe closed at the far end) must not end
  // the run before the picture is shown: the write fails instead of raising
  // SIGPIPE.
  static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;
  std::fwrite(prompt.data(), 1, prompt.size(), out);
  std::fflush(out);
}

void report_cant_read(std::FILE* err, const Name& name) {
  std::fputc('"', err);
  std::fwrite(name.text.data(), 1, name.length, err);
  std::fputs("\": Can't Read\n", err);
  std::fflush(err);
}

OpenStatus BandFile::open(const Name& name) {
  close();
  // A cut name is not the file the operator named, and a NUL byte would
  // shorten the name silently: neither is opened.
  if (name.length == 0 || name.cut || std::memchr(name.text.data(), '\0', name.length) != nullptr) {
    return OpenStatus::kCantRead;
  }
  std::FILE* f = std::fopen(name.text.data(), "rb");
  if (f == nullptr) return OpenStatus::kCantRead;
  // fopen succeeds on a folder, whose reads then fail: refuse it here.
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return OpenStatus::kCantRead;
  }
  file_ = f;
  ended_ = false;
  return OpenStatus::kOpened;
}

void BandFile::skip_header() {
  if (file_ == nullptr) return;
  if (std::fseek(file_, kColumns, SEEK_SET) == 0) return;
  for (std::int32_t i = 0; i < kColumns; ++i) {
    if (std::getc(file_) == EOF) {
      ended_ = true;
      break;
    }
  }
}

void BandFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  ended_ = true;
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

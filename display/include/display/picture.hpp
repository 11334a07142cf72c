#pragma once
// Band files, palettes and the drawing shared by rgbshow and grayshow.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "display/screen.hpp"

namespace display {

inline constexpr std::size_t kNameLength = 79;

/// One answered file name: the line as typed without its line end, at most
/// 79 characters. `cut` is set when the line was longer; the rest of such a
/// line is read and dropped so that it never becomes the next answer.
struct Name {
  std::array<char, kNameLength + 1> text{};
  std::size_t length = 0;
  bool cut = false;
  std::string_view view() const { return {text.data(), length}; }
};

/// Reads one name line from `in`. A line end is LF or CR LF; the end of input
/// ends the line (an empty name at once).
Name read_name(std::FILE* in);

/// Writes `prompt` to `out` without a line end and flushes it.
void write_prompt(std::FILE* out, std::string_view prompt);

/// Writes "\"NAME\": Can't Read" and a line end to `err`.
void report_cant_read(std::FILE* err, const Name& name);

enum class [[nodiscard]] OpenStatus { kOpened, kCantRead };

/// A band file read as a stream of bytes: 640 header bytes, then scanlines of
/// 640 one-byte samples, top first. Not copyable; closes itself.
class BandFile {
 public:
  BandFile() = default;
  ~BandFile() { close(); }
  BandFile(const BandFile&) = delete;
  BandFile& operator=(const BandFile&) = delete;

  /// Opens the file for binary reading. kCantRead for an empty name, a name
  /// that was cut or holds a NUL byte, a missing or unreadable file, a folder.
  OpenStatus open(const Name& name);
  /// Steps over the 640 header bytes. Where the file cannot be positioned
  /// (a pipe) the bytes are read and dropped; nothing is reported.
  void skip_header();
  /// The next sample, or `fill` once the file has no more bytes (or a read
  /// fails).
  int next_sample(int fill) {
    if (ended_) return fill;
    const int c = std::getc(file_);
    if (c == EOF) {
      ended_ = true;
      return fill;
    }
    return c;
  }
  void close();
  bool is_open() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  bool ended_ = true;
};

/// Colour index of rgbshow: bits 7-5 red level R div 32, bits 4-2 green
/// level G div 32, bits 1-0 blue level B div 64.
constexpr std::uint8_t rgb_index(int red, int green, int blue) {
  return static_cast<std::uint8_t>(32 * (red / 32) + 4 * (green / 32) + blue / 64);
}

/// rgbshow's samples after the end of a band file, and grayshow's index there.
inline constexpr int kRgbFill = 0;
inline constexpr int kGrayFill = 255;

/// Loads registers 0 to 255 ascending: red 0..63 step 9 outermost, green
/// 0..63 step 9, blue 0..63 step 21 innermost.
void load_rgb_palette(Screen& screen);
/// Loads register k with the gray k div 4, k from 0 to 255.
void load_gray_palette(Screen& screen);

/// Draws rows 0 to 399, columns 0 to 639, reading one red, one green and one
/// blue sample per pixel in that order (0 after a band's end).
void draw_rgb(Screen& screen, std::span<BandFile, 3> bands);
/// Draws rows 0 to 399, columns 0 to 639, one sample per pixel used as the
/// colour index (255 after the file's end).
void draw_gray(Screen& screen, BandFile& band);

/// Reads keys until Enter; every other key is ignored.
void wait_for_enter(Screen& screen);

}  // namespace display

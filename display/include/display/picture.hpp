#pragma once
// Band files, palettes and the drawing shared by rgbshow and grayshow.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "display/screen.hpp"
#include "imgio/file.hpp"

namespace display {

inline constexpr std::size_t kNameLength = 79;

/// The bytes of one file read in order through a buffer of N bytes: one
/// read() fills the buffer, so pipes and terminals give what they have. After
/// the end of the file or a failed read, every call answers -1 at once.
template <std::size_t N>
class ByteReader {
 public:
  imgio::File& file() { return file_; }
  const imgio::File& file() const { return file_; }

  /// The next byte, or -1 at the end.
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return buffer_[next_++];
  }
  /// The next byte without taking it, or -1 at the end.
  int peek() {
    if (next_ == end_ && !refill()) return -1;
    return buffer_[next_];
  }
  /// True when get() answers without reading: a byte is held or the file ended.
  bool ready() const { return next_ < end_ || ended_; }
  /// Marks the file as ended (or, with `ended` false, as readable again).
  void set_ended(bool ended) {
    next_ = end_ = 0;
    ended_ = ended;
  }

 private:
  bool refill() {
    next_ = end_ = 0;
    if (ended_) return false;
    std::size_t got = 0;
    if (file_.read_some(std::as_writable_bytes(std::span(buffer_)), got) != 0 || got == 0) {
      ended_ = true;
      return false;
    }
    end_ = got;
    return true;
  }

  imgio::File file_;
  std::array<std::uint8_t, N> buffer_{};
  std::size_t next_ = 0, end_ = 0;
  bool ended_ = false;
};

/// Standard input as the display programs read it: the name lines first, then
/// the keys of the wait. One buffer serves both, so that bytes read ahead with
/// a name are never lost to the wait. Not copyable.
class Input {
 public:
  /// Reads `fd` (standard input unless a test says otherwise); the descriptor
  /// is never closed.
  explicit Input(int fd = 0) { reader_.file() = imgio::File::borrow(fd); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  /// The next byte, or -1 at the end of input or after a failed read (both
  /// stay: every later call gives -1 at once).
  int get() { return reader_.get(); }
  /// The next byte without taking it, or -1 as for get().
  int peek() { return reader_.peek(); }
  /// True when get() can answer without reading (a byte is held or the input
  /// has ended): a wait that also watches other events polls fd() otherwise.
  bool ready() const { return reader_.ready(); }
  int fd() const { return reader_.file().fd(); }

 private:
  ByteReader<4096> reader_;
};

/// A key of a screen without a keyboard of its own, read from `in`: CR or LF
/// is Enter, and so is the end of input (nothing more can be pressed).
inline int read_line_key(Input& in) {
  const int c = in.get();
  return c < 0 || c == '\r' || c == '\n' ? kEnter : c;
}

/// The process's standard input, shared by the name dialogue and the screens'
/// key reads.
Input& standard_input();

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
Name read_name(Input& in);

/// Writes `prompt` to `out` without a line end and flushes it.
void write_prompt(std::FILE* out, std::string_view prompt);

/// Writes "\"NAME\": Can't Read" and a line end to `err`.
void report_cant_read(std::FILE* err, const Name& name);

enum class [[nodiscard]] OpenStatus{kOpened, kCantRead};

/// What the header record of a band file says when it looks like the header
/// block of an image of this system: FCB(1) 8 or 16, FCB(23) pixels a
/// scanline, and a record length FCB(12) that holds them and fits the
/// scanline buffer (100 to 16384 bytes).
struct HeaderLook {
  bool image_header = false;
  std::int32_t bits = 0;
  std::int32_t pixels = 0;
  /// True when the picture cannot show the image as meant: 16-bit pixels, or
  /// a scanline of other than 640 pixels.
  bool misfit() const { return image_header && (bits != 8 || pixels != kColumns); }
};

/// Reads the FCB entries of a header record (at least 100 bytes, little-endian).
HeaderLook look_at_header(std::span<const std::uint8_t> header);

/// Writes the notice for a band that cannot be shown as meant, one line on
/// `err`: "NAME: 720 pixels a scanline, shown as 640-byte rows; see img2png or
/// png2img --fit" ("720 16-bit pixels" for 16-bit pixels). Control characters
/// of the name are shown as '?'.
void report_misfit(std::FILE* err, const Name& name, const HeaderLook& look);

/// A band file read as a stream of bytes: 640 header bytes, then scanlines of
/// 640 one-byte samples, top first. Regular files, pipes and FIFOs are read
/// alike (a FIFO without a writer is an empty band). Not copyable; closes
/// itself.
class BandFile {
 public:
  BandFile() { reader_.set_ended(true); }
  BandFile(const BandFile&) = delete;
  BandFile& operator=(const BandFile&) = delete;

  /// Opens the file for reading without ever waiting in the open. kCantRead
  /// for an empty name, a name that was cut or holds a NUL byte, a missing or
  /// unreadable file, a folder.
  OpenStatus open(const Name& name);
  /// Steps over the 640 header bytes (they are read, so that a pipe is
  /// stepped over as a file is); a file shorter than that delivers no sample.
  /// Nothing is reported.
  void skip_header();
  /// The header record read by skip_header(), as far as the file held it.
  std::span<const std::uint8_t> header() const { return {header_.data(), header_got_}; }
  /// The next sample, or `fill` once the file has no more bytes (or a read
  /// fails).
  int next_sample(int fill) {
    const int c = reader_.get();
    return c < 0 ? fill : c;
  }
  void close();
  bool is_open() const { return reader_.file().is_open(); }

 private:
  ByteReader<16384> reader_;
  std::array<std::uint8_t, kColumns> header_{};
  std::size_t header_got_ = 0;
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

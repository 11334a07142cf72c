// Windows outside the dialogue: the operator's six window answers applied to
// an FCB exactly as DISKIO's open corrects them, and the scanlines of a
// window of an image file read one by one, reduced to the window's pixels as
// operation 9 reduces them.
#pragma once

#include <cstdint>
#include <span>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/file.hpp"
#include "imgio/imagefile.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// The answers to DISKIO's two window questions, in the order asked. 0 (or
/// less) for a first scanline or pixel is the first one, for a number of
/// scanlines or pixels the rest of the image; all zero is the whole image.
struct WindowAnswers {
  std::int32_t first_line = 0;   // FCB(5)
  std::int32_t lines = 0;        // FCB(16)
  std::int32_t line_skip = 0;    // FCB(7)
  std::int32_t first_pixel = 0;  // FCB(4)
  std::int32_t pixels = 0;       // FCB(15)
  std::int32_t pixel_skip = 0;   // FCB(6)
};

/// Sets the answers into FCB(5), FCB(16), FCB(7), FCB(4), FCB(15) and FCB(6)
/// of a loaded header, corrects them and derives FCB(26), FCB(14), FCB(27),
/// FCB(2) and FCB(3) exactly as operation 0 does after the questions.
/// OutOfModel with the FCB untouched when the header fails check_header;
/// OutOfModel after the corrections (nothing derived) when a skip is negative.
[[nodiscard]] WindowCheck apply_window(Fcb& fcb, const WindowAnswers& answers);

/// A window of an open ImageFile, read by window line: line k (from 0) is
/// scanline FCB(5) + k x (FCB(7) + 1), delivered as operation 9 delivers it.
/// Borrows the ImageFile, which must outlive it and stay open.
class ImageWindow {
 public:
  /// The window `answers` of `image` (apply_window on a copy of its header).
  /// OutOfModel when the image is not readable() or a skip is negative.
  [[nodiscard]] WindowCheck open(ImageFile& image, const WindowAnswers& answers = {});

  /// The header with the window applied, as operation 0 leaves it.
  const Fcb& fcb() const { return fcb_; }
  /// FCB(2): the pixels each window line delivers.
  std::int32_t pixels() const { return fcb_(2); }
  /// FCB(3): the window's lines.
  std::int32_t lines() const { return fcb_(3); }
  /// FCB(25): 8 or 16 bits a pixel.
  std::int32_t bits() const { return fcb_(25); }
  /// The scanline number of window line `k`.
  std::int64_t scanline(std::int32_t k) const { return fcb_(5) + std::int64_t{k} * (std::int64_t{fcb_(7)} + 1); }

  /// Reads window line `k` (0 to lines() - 1) into `buffer` and reduces it:
  /// the line's pixels() pixels, of bits() / 8 bytes each, at the front.
  /// Short when the file ends inside or before the record; Failed for a line
  /// outside the window, a window not open, or a read error.
  [[nodiscard]] IoStatus read(std::int32_t k, ScanBuffer buffer);
  /// read(), then the line's pixels as values into the front of `values`
  /// (decode_pixels); Failed when `values` holds fewer than pixels().
  [[nodiscard]] IoStatus read_values(std::int32_t k, ScanBuffer buffer, std::span<std::int32_t> values);
  /// The same into 16-bit values.
  [[nodiscard]] IoStatus read_values(std::int32_t k, ScanBuffer buffer, std::span<std::int16_t> values);

 private:
  template <typename Value>
  IoStatus read_as(std::int32_t k, ScanBuffer buffer, std::span<Value> values);

  ImageFile* image_ = nullptr;
  Fcb fcb_;
};

}  // namespace imgio
#pragma GCC visibility pop

// Windows outside the dialogue.
#include "imgio/window.hpp"

#include "imgio/pixels.hpp"

namespace imgio {

// The header is checked before any answer is stored, so a header that fails leaves the FCB as it
// was. A failure from derive_window comes after the answers have been written and corrected, so
// the FCB is then already changed.
WindowCheck apply_window(Fcb& fcb, const WindowAnswers& answers) {
  if (check_header(fcb) != WindowCheck::Ok) return WindowCheck::OutOfModel;
  fcb(5) = answers.first_line;
  fcb(16) = answers.lines;
  fcb(7) = answers.line_skip;
  fcb(4) = answers.first_pixel;
  fcb(15) = answers.pixels;
  fcb(6) = answers.pixel_skip;
  correct_window(fcb);
  return derive_window(fcb);
}

WindowCheck ImageWindow::open(ImageFile& image, const WindowAnswers& answers) {
  // Cleared first, so that after a failed open the reads return Failed instead of using an image
  // from an earlier open.
  image_ = nullptr;
  if (!image.readable()) return WindowCheck::OutOfModel;
  fcb_ = image.fcb();
  if (apply_window(fcb_, answers) != WindowCheck::Ok) return WindowCheck::OutOfModel;
  // Only the address is kept: the image must outlive the reads made through this window.
  image_ = &image;
  return WindowCheck::Ok;
}

IoStatus ImageWindow::read(std::int32_t k, ScanBuffer buffer) {
  // k counts from 0 within the window; scanline(k) turns it into the number read_scanline takes.
  if (image_ == nullptr || k < 0 || k >= lines()) return IoStatus::Failed;
  if (const IoStatus status = image_->read_scanline(scanline(k), buffer); status != IoStatus::Ok) return status;
  return reduce_to_window(buffer, fcb_) == WindowCheck::Ok ? IoStatus::Ok : IoStatus::Failed;
}

template <typename Value>
IoStatus ImageWindow::read_as(std::int32_t k, ScanBuffer buffer, std::span<Value> values) {
  // A longer `values` is accepted, and the elements past pixels() are left alone.
  if (image_ == nullptr || values.size() < static_cast<std::size_t>(pixels())) return IoStatus::Failed;
  if (const IoStatus status = read(k, buffer); status != IoStatus::Ok) return status;
  // With 100 pixels of 16 bits, the first 200 bytes of the reduced buffer are decoded.
  const auto count = static_cast<std::size_t>(pixels());
  (void)decode_pixels(std::span<const std::byte>(buffer).first(count * static_cast<std::size_t>(bits() / 8)), bits(),
                      values.first(count));
  return IoStatus::Ok;
}

IoStatus ImageWindow::read_values(std::int32_t k, ScanBuffer buffer, std::span<std::int32_t> values) {
  return read_as(k, buffer, values);
}

IoStatus ImageWindow::read_values(std::int32_t k, ScanBuffer buffer, std::span<std::int16_t> values) {
  return read_as(k, buffer, values);
}

}  // namespace imgio

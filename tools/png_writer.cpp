/*
 * Encodes an image row by row through libpng and passes the bytes to the Output in large blocks.
 * Calls go start(), then row() once per image row from the top, then finish(). libpng hands its
 * output to write_bytes(), which collects it in held_ until drain() writes it.
 */
#include "png_writer.hpp"

#include <csetjmp>
#include <cstdio>
#include <span>

namespace tools {

PngWriter::~PngWriter() {
  // info_ is still null if start() failed between the two creations; libpng accepts that.
  if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
}

bool PngWriter::start(std::uint32_t width, std::uint32_t height, int depth, bool rgb, const char* comment) {
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, &PngMessage::on_error, &PngMessage::on_warning);
  if (png_ == nullptr) return false;
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) return false;
  if (setjmp(png_jmpbuf(png_))) return false;
  png_set_write_fn(png_, this, &PngWriter::write_bytes, &PngWriter::flush_bytes);
  png_set_IHDR(png_, info_, width, height, depth, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (comment != nullptr) {
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>(comment);
    png_set_text(png_, info_, &text, 1);
  }
  png_write_info(png_, info_);
  return true;
}

bool PngWriter::row(const std::uint8_t* bytes) {
  // Set again in each call, because a jump into a start() that has already returned would be
  // undefined.
  if (setjmp(png_jmpbuf(png_))) return false;
  png_write_row(png_, bytes);
  return true;
}

bool PngWriter::finish() {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_write_end(png_, info_);
  // The tail is usually below kBlock, so write_bytes() has left it in held_.
  return drain();
}

bool PngWriter::drain() {
  if (held_.empty()) return true;
  const bool ok = out_.write(std::span<const std::byte>(held_));
  held_.clear();
  // finish() reports failure without png_error(), so the text is set here.
  if (!ok) std::snprintf(message_.text, sizeof message_.text, "write error");
  return ok;
}

void PngWriter::write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
  const auto bytes = std::as_bytes(std::span(data, length));
  self->held_.insert(self->held_.end(), bytes.begin(), bytes.end());
  // With 1,048,570 bytes held, 10 more reach 1,048,580, and all go out in one write.
  if (self->held_.size() >= kBlock && !self->drain()) png_error(png, "write error");
}

}  // namespace tools

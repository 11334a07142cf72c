// libpng's writer into a tool's Output: the PNG bytes gathered in blocks of
// 1 MiB and written through the file layer.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

#include "cli.hpp"
#include "png_message.hpp"

namespace tools {

/// Each call catches libpng's error jump itself, so no C++ frame is ever
/// jumped over; after a false return error() tells why.
class PngWriter {
 public:
  explicit PngWriter(Output& out) : out_(out) {}
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter();
  const char* error() const { return message_.text; }

  /// The header: `depth` 8 or 16 bits, gray or RGB, and a text chunk
  /// "Comment" when `comment` is not null.
  [[nodiscard]] bool start(std::uint32_t width, std::uint32_t height, int depth, bool rgb, const char* comment);
  /// One row of samples (16-bit samples most significant byte first).
  [[nodiscard]] bool row(const std::uint8_t* bytes);
  /// Ends the PNG and writes out what is held; the Output is then ready for its commit.
  [[nodiscard]] bool finish();

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  bool drain();
  static void write_bytes(png_structp png, png_bytep data, png_size_t length);
  static void flush_bytes(png_structp) {}

  Output& out_;
  std::vector<std::byte> held_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngMessage message_;
};

}  // namespace tools

// snapshot:PATH: no screen; the picture goes to a PNG file when the start-up
// mode is restored, and keys come from standard input.

#include <png.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "display/picture.hpp"
#include "frame.hpp"
#include "imgio/file.hpp"

namespace display {
namespace {

// The picture as an 8-bit palette PNG: the frame's colour indexes are the
// samples and its 256 registers the palette, so every pixel decodes to
// exactly the colour shown, with a third of the data an RGB picture has. Level
// 3 with the Up filter was the fastest and among the smallest of the levels and
// filters measured on ramps, gray bands and noise (bench/display).
constexpr int kLevel = 3;
constexpr int kFilter = PNG_FILTER_UP;
// Room for the PNG of any picture: deflate's stored blocks add 5 bytes in
// 65535, each row a filter byte, the chunks a few hundred bytes.
constexpr std::size_t kMostBytes = std::size_t{kColumns + 1} * kRows * 11 / 10 + 4096;

struct PngSink {
  std::span<std::uint8_t> bytes;
  std::size_t used = 0;
};

extern "C" void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (length > sink->bytes.size() - sink->used) png_error(png, "picture larger than its room");
  std::memcpy(sink->bytes.data() + sink->used, data, length);
  sink->used += length;
}
extern "C" void flush_png_bytes(png_structp) {}
extern "C" void quiet_png_warning(png_structp, png_const_charp) {}

/// Encodes `frame` into `out`; `size` the bytes used. Only trivially
/// destructible objects live here: libpng's error jump may leave it.
bool encode(const detail::Frame& frame, std::span<std::uint8_t> out, std::size_t& size) {
  PngSink sink{out, 0};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, append_png_bytes, flush_png_bytes);
  png_set_IHDR(png, info, kColumns, static_cast<png_uint_32>(kRows), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, kRegisters> palette{};
  for (std::size_t k = 0; k < palette.size(); ++k) {
    palette[k] = png_color{frame.colour[k].r, frame.colour[k].g, frame.colour[k].b};
  }
  png_set_PLTE(png, info, palette.data(), kRegisters);
  png_set_compression_level(png, kLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilter);
  png_write_info(png, info);
  for (std::size_t row = 0; row < static_cast<std::size_t>(kRows); ++row) {
    png_write_row(png, frame.index.data() + row * kColumns);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  size = sink.used;
  return true;
}

class SnapshotScreen final : public Screen {
 public:
  explicit SnapshotScreen(std::string_view path) : path_(path) {}

  void set_mode() override {
    frame_.clear();
    mode_set_ = true;
  }
  void set_register(int k, int red, int green, int blue) override { frame_.set_register(k, red, green, blue); }
  void put_pixel(int column, int row, std::uint8_t k) override { (void)frame_.put(column, row, k); }

  int read_key() override { return read_line_key(standard_input()); }

  ScreenStatus restore_mode() override {
    if (!mode_set_) return ScreenStatus::kOk;
    mode_set_ = false;
    return write_png();
  }

 private:
  ScreenStatus fail(const char* what, int err) {
    std::fprintf(stderr, "snapshot: %s: %s: %s\n", path_.c_str(), what, std::strerror(err));
    return ScreenStatus::kFailed;
  }

  ScreenStatus write_png() {
    std::vector<std::uint8_t> png(kMostBytes);
    std::size_t size = 0;
    // libpng fails only where it cannot allocate its state.
    if (!encode(frame_, png, size)) return fail("cannot write", ENOMEM);
    // Never replace an existing file: the snapshot appears whole under its
    // name, or not at all.
    imgio::NewOutput out;
    if (const int err = out.create(path_); err != 0) return fail("cannot create", err);
    std::size_t done = 0;
    if (const int err = out.file().write_all(std::as_bytes(std::span(png.data(), size)), done); err != 0) {
      return fail("cannot write", err);
    }
    if (const int err = out.commit(); err != 0) return fail(err == EEXIST ? "cannot create" : "cannot close", err);
    return ScreenStatus::kOk;
  }

  std::string path_;
  detail::Frame frame_;
  bool mode_set_ = false;
};

}  // namespace

std::unique_ptr<Screen> make_snapshot_screen(std::string_view path) { return std::make_unique<SnapshotScreen>(path); }

}  // namespace display

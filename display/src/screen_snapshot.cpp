// snapshot:PATH: no screen; the picture goes to a PNG file when the start-up
// mode is restored, and keys come from standard input.

#include <png.h>

#include <cerrno>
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

class SnapshotScreen final : public Screen {
 public:
  explicit SnapshotScreen(std::string_view path) : path_(path) {}

  void set_mode() override {
    frame_.clear();
    mode_set_ = true;
  }
  void set_register(int k, int red, int green, int blue) override {
    frame_.set_register(k, red, green, blue);
  }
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
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kColumns) * kRows * 3);
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const detail::Rgb8 c = frame_.at(column, row);
        const std::size_t at = (static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)) * 3;
        rgb[at] = c.r;
        rgb[at + 1] = c.g;
        rgb[at + 2] = c.b;
      }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kColumns;
    image.height = static_cast<png_uint_32>(kRows);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
      std::fprintf(stderr, "snapshot: %s: %s\n", path_.c_str(), image.message);
      return ScreenStatus::kFailed;
    }
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
      std::fprintf(stderr, "snapshot: %s: %s\n", path_.c_str(), image.message);
      return ScreenStatus::kFailed;
    }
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

std::unique_ptr<Screen> make_snapshot_screen(std::string_view path) {
  return std::make_unique<SnapshotScreen>(path);
}

}  // namespace display

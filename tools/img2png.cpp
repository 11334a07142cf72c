// img2png: writes an image file (or a window of it, or three band files as
// one colour picture) as a PNG.
#include <png.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "png_message.hpp"
#include "imgio/diskio.hpp"
#include "imgio/imagefile.hpp"

namespace {

constexpr std::string_view kHelp =
    "Usage: img2png FILE OUT.png [--window LINE,NLINES,LSKIP,PIXEL,NPIXELS,PSKIP]\n"
    "               [--stretch MIN,MAX] [--force]\n"
    "       img2png --rgb RED GREEN BLUE OUT.png [--window ...] [--stretch MIN,MAX]\n"
    "               [--force]\n"
    "Write an image file as a PNG: 8-bit images as 8-bit gray, 16-bit images as\n"
    "16-bit gray with the offset +32768 (PNG value = pixel + 32768, so -32768 is 0\n"
    "and 0 is 32768; a PNG text chunk \"Comment\" says so), or with --stretch as\n"
    "8-bit gray. With --rgb, three band files of one size and pixel size become\n"
    "one RGB PNG (8 or 16 bits per channel, the same rules per band).\n"
    "\n"
    "Options:\n"
    "  --window LINE,NLINES,LSKIP,PIXEL,NPIXELS,PSKIP\n"
    "             the window as DISKIO's two questions take it: first scanline,\n"
    "             number of scanlines, scanlines skipped after each one taken;\n"
    "             first pixel, number of pixels, pixels skipped; corrected to the\n"
    "             image the same way (0 or less: from the start, or to the end).\n"
    "             Default 0,0,0,0,0,0, the whole image.\n"
    "  --stretch MIN,MAX\n"
    "             8-bit output: MIN and below become 0, MAX and above 255, values\n"
    "             between them linear (rounded to the nearest)\n"
    "  --force    replace OUT.png when it exists\n"
    "  --help     show this text\n"
    "\n"
    "Exit status: 0 written, 1 an image cannot be read, OUT exists (without\n"
    "--force) or cannot be written, 2 usage error.\n";

constexpr const char* kOffsetText =
    "16-bit signed image pixels stored with offset +32768: pixel value = PNG value - 32768";

/// libpng's writer behind calls that each catch libpng's error jump, so no
/// C++ frame is ever jumped over.
class PngWriter {
 public:
  ~PngWriter() {
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    if (file_ != nullptr) std::fclose(file_);
  }
  const char* error() const { return message_.text; }

  [[nodiscard]] bool start(const std::string& path, std::uint32_t width, std::uint32_t height, int depth, bool rgb,
                           bool offset_note) {
    file_ = std::fopen(path.c_str(), "wbx");
    if (file_ == nullptr) {
      std::snprintf(message_.text, sizeof message_.text, "%s", std::strerror(errno));
      return false;
    }
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, &tools::PngMessage::on_error, &tools::PngMessage::on_warning);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, width, height, depth, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (offset_note) {
      png_text text{};
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = const_cast<char*>("Comment");
      text.text = const_cast<char*>(kOffsetText);
      png_set_text(png_, info_, &text, 1);
    }
    png_write_info(png_, info_);
    return true;
  }
  [[nodiscard]] bool row(const std::uint8_t* bytes) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, bytes);
    return true;
  }
  [[nodiscard]] bool finish() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, info_);
    std::FILE* f = std::exchange(file_, nullptr);
    bool ok = std::ferror(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::snprintf(message_.text, sizeof message_.text, "write error");
    return ok;
  }

 private:
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  tools::PngMessage message_;
};

struct Source {
  imgio::ImageFile image;
  imgio::Fcb window;  // the header with the window answers, corrected
  alignas(16) std::array<std::byte, imgio::kBufferBytes> buffer{};
};

/// Sets the window answers into a copy of the header and corrects them as
/// DISKIO does; FCB(2) and FCB(3) are then the pixels and scanlines taken.
bool set_window(Source& src, const std::vector<std::int64_t>& w) {
  src.window = src.image.fcb();
  src.window(5) = static_cast<std::int32_t>(w[0]);
  src.window(16) = static_cast<std::int32_t>(w[1]);
  src.window(7) = static_cast<std::int32_t>(w[2]);
  src.window(4) = static_cast<std::int32_t>(w[3]);
  src.window(15) = static_cast<std::int32_t>(w[4]);
  src.window(6) = static_cast<std::int32_t>(w[5]);
  imgio::correct_window(src.window);
  return imgio::derive_window(src.window) == imgio::WindowCheck::Ok;
}

}  // namespace

int main(int argc, char** argv) {
  tools::g_tool = "img2png";
  std::vector<std::string> files;
  std::vector<std::int64_t> window{0, 0, 0, 0, 0, 0};
  bool rgb = false, force = false, stretch = false;
  std::vector<std::int64_t> bounds;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    if (a == "--help") {
      std::fputs(kHelp.data(), stdout);
      return tools::kDone;
    } else if (a == "--window") {
      if (k + 1 >= argc || !tools::parse_int_list(argv[++k], 6, INT32_MIN, INT32_MAX, window))
        tools::usage_error("--window takes six integers LINE,NLINES,LSKIP,PIXEL,NPIXELS,PSKIP");
      if (window[2] < 0 || window[5] < 0) tools::usage_error("--window: a skip cannot be negative");
    } else if (a == "--stretch") {
      if (k + 1 >= argc || !tools::parse_int_list(argv[++k], 2, -32768, 65535, bounds) || bounds[0] >= bounds[1])
        tools::usage_error("--stretch takes MIN,MAX with MIN < MAX");
      stretch = true;
    } else if (a == "--rgb") {
      rgb = true;
    } else if (a == "--force") {
      force = true;
    } else if (a.size() > 1 && a.front() == '-') {
      tools::usage_error("unknown option " + std::string(a));
    } else {
      files.emplace_back(a);
    }
  }
  const std::size_t nbands = rgb ? 3 : 1;
  if (files.size() != nbands + 1)
    tools::usage_error(rgb ? "--rgb takes RED GREEN BLUE OUT.png" : "give FILE and OUT.png");
  const std::string out = files.back();
  files.pop_back();

  tools::OutputFile target;
  std::string error;
  if (!target.begin(out, force, error, files)) {
    tools::complain(error);
    return tools::kFailed;
  }

  std::vector<Source> src(nbands);
  for (std::size_t b = 0; b < nbands; ++b) {
    if (!tools::open_readable(src[b].image, files[b])) return tools::kFailed;
    if (!set_window(src[b], window)) tools::usage_error("--window: a skip cannot be negative");
    const auto& f0 = src[0].image.fcb();
    const auto& fb = src[b].image.fcb();
    if (fb(23) != f0(23) || fb(24) != f0(24) || fb(25) != f0(25)) {
      tools::complain(files[b] + ": size or pixel size differs from " + files[0]);
      return tools::kFailed;
    }
  }
  const imgio::Fcb& w = src[0].window;
  const std::int32_t width = w(2), height = w(3);
  const bool wide = src[0].image.bits() == 16;
  const int depth = wide && !stretch ? 16 : 8;
  const std::size_t sample_bytes = depth / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * nbands * sample_bytes);

  PngWriter png;
  if (!png.start(target.temp_path(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), depth,
                 rgb, depth == 16)) {
    tools::complain(out + ": " + png.error());
    return tools::kFailed;
  }
  const double lo = stretch ? static_cast<double>(bounds[0]) : 0.0;
  const double span = stretch ? static_cast<double>(bounds[1] - bounds[0]) : 1.0;
  const int bpp = src[0].image.bytes_per_pixel();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int64_t s = std::int64_t{w(5)} + std::int64_t{y} * (std::int64_t{w(7)} + 1);
    for (std::size_t b = 0; b < nbands; ++b) {
      auto& buf = src[b].buffer;
      if (src[b].image.read_scanline(s, buf) != imgio::IoStatus::Ok) {
        tools::complain(files[b] + ": cannot read scanline " + std::to_string(s) + " (file cut short?)");
        return tools::kFailed;
      }
      if (imgio::reduce_to_window(buf, src[b].window) != imgio::WindowCheck::Ok) {
        tools::complain(files[b] + ": window outside the scanline buffer");
        return tools::kFailed;
      }
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
        const int v = bpp == 1 ? std::to_integer<int>(buf[i])
                               : static_cast<std::int16_t>(std::to_integer<std::uint16_t>(buf[i]) |
                                                           std::to_integer<std::uint16_t>(buf[i + 1]) << 8);
        std::uint8_t* dest = row.data() + (static_cast<std::size_t>(x) * nbands + b) * sample_bytes;
        if (stretch) {
          double t = std::nearbyint((v - lo) * 255.0 / span);
          dest[0] = static_cast<std::uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
        } else if (depth == 16) {
          const auto u = static_cast<std::uint16_t>(v + 32768);  // PNG samples are most significant byte first
          dest[0] = static_cast<std::uint8_t>(u >> 8);
          dest[1] = static_cast<std::uint8_t>(u & 0xFF);
        } else {
          dest[0] = static_cast<std::uint8_t>(v);
        }
      }
    }
    if (!png.row(row.data())) {
      tools::complain(out + ": " + png.error());
      return tools::kFailed;
    }
  }
  if (!png.finish()) {
    tools::complain(out + ": " + png.error());
    return tools::kFailed;
  }
  if (!target.commit(error)) {
    tools::complain(error);
    return tools::kFailed;
  }
  return tools::kDone;
}

// png2img: turns a PNG into image files of the suite: a gray PNG into one
// image, a colour PNG into three band files, each written exactly as DISKIO
// creates, writes and closes an image.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "png_message.hpp"
#include "imgio/imagefile.hpp"

namespace {

constexpr std::string_view kHelp =
    "Usage: png2img IN.png OUT [--bits 8|16] [--offset] [--force]\n"
    "       png2img IN.png RED GREEN BLUE [--bits 8|16] [--offset] [--force]\n"
    "Turn a PNG into image files of the suite, written exactly as DISKIO creates\n"
    "them (header block, one record per scanline, the header completed at the\n"
    "close), so every program of the suite reads them. A gray PNG gives one image\n"
    "OUT; a colour PNG (RGB or palette) gives three band files, OUT.R, OUT.G and\n"
    "OUT.B, or the three names given. Alpha and transparency are dropped;\n"
    "interlaced PNGs are fine.\n"
    "\n"
    "The pixel size follows the PNG (8 bits, or 16 for 16-bit PNGs) unless --bits\n"
    "says otherwise: 8-bit samples become 16-bit pixels of the same value; 16-bit\n"
    "samples become 8-bit pixels scaled by 255/65535. 16-bit pixels are signed:\n"
    "samples above 32767 are refused unless --offset subtracts 32768 from every\n"
    "sample (the form img2png writes 16-bit images in). An image is at most 8192\n"
    "pixels wide; records are at least 100 bytes, so scanlines of an 8-bit image\n"
    "narrower than 100 pixels are padded with zero bytes to a record of 100 (the\n"
    "programs read such images, but rerow cannot create one that narrow: give\n"
    "--bits 16 for images that rerow is to repair).\n"
    "\n"
    "Options:\n"
    "  --bits 8|16  pixel size of the images written\n"
    "  --offset     16 bits: pixel = sample - 32768\n"
    "  --force      replace output files that exist\n"
    "  --help       show this text\n"
    "\n"
    "Exit status: 0 written, 1 the PNG cannot be read or its values do not fit,\n"
    "an output exists (without --force) or cannot be written, 2 usage error.\n";

/// The decoded PNG: gray or RGB samples, 8 or 16 bits, rows one after another
/// (16-bit samples in host order).
struct Picture {
  std::uint32_t width = 0, height = 0;
  int channels = 0;  // 1 or 3
  int depth = 0;     // 8 or 16
  bool offset_note = false;  // a text chunk says the samples carry +32768
  std::vector<std::uint8_t> data;
  std::size_t row_bytes() const { return std::size_t{width} * static_cast<std::size_t>(channels) * (depth / 8); }
  int sample(std::uint32_t x, std::uint32_t y, int c) const {
    const std::size_t i = y * row_bytes() + (std::size_t{x} * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * (depth / 8);
    if (depth == 8) return data[i];
    std::uint16_t v;
    std::memcpy(&v, &data[i], 2);  // host order, as png_set_swap left it
    return v;
  }
};

/// libpng's reader behind calls that each catch libpng's error jump, so no
/// C++ frame is ever jumped over.
class PngReader {
 public:
  ~PngReader() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    if (file_ != nullptr) std::fclose(file_);
  }
  const char* error() const { return message_.text; }

  [[nodiscard]] bool header(const std::string& path, Picture& pic) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      std::snprintf(message_.text, sizeof message_.text, "cannot open: %s", std::strerror(errno));
      return false;
    }
    png_byte sig[8];
    if (std::fread(sig, 1, 8, file_) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
      std::snprintf(message_.text, sizeof message_.text, "not a PNG file");
      return false;
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, &tools::PngMessage::on_error, &tools::PngMessage::on_warning);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_sig_bytes(png_, 8);
    png_read_info(png_, info_);
    const int type = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    // Transparency becomes an alpha channel, and every alpha channel is dropped.
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
    png_set_strip_alpha(png_);
    if (depth == 16) png_set_swap(png_);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    pic.width = png_get_image_width(png_, info_);
    pic.height = png_get_image_height(png_, info_);
    pic.channels = png_get_channels(png_, info_);
    pic.depth = png_get_bit_depth(png_, info_);
    if ((pic.channels != 1 && pic.channels != 3) || (pic.depth != 8 && pic.depth != 16)) {
      std::snprintf(message_.text, sizeof message_.text, "unexpected PNG layout (%d channels of %d bits)", pic.channels, pic.depth);
      return false;
    }
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png_, info_, &text, &count);
    for (int k = 0; k < count; ++k)
      if (text[k].text != nullptr && std::strstr(text[k].text, "PNG value - 32768") != nullptr) pic.offset_note = true;
    return true;
  }
  /// Reads every row into `rows` (pointers into the caller's storage).
  [[nodiscard]] bool image(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    png_read_end(png_, nullptr);
    return true;
  }

 private:
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  tools::PngMessage message_;
};

}  // namespace

int main(int argc, char** argv) {
  tools::g_tool = "png2img";
  std::vector<std::string> names;
  int bits = 0;
  bool offset = false, force = false;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    if (a == "--help") {
      std::fputs(kHelp.data(), stdout);
      return tools::kDone;
    } else if (a == "--bits") {
      std::int64_t v = 0;
      if (k + 1 >= argc || !tools::parse_int(argv[++k], 8, 16, v) || (v != 8 && v != 16))
        tools::usage_error("--bits takes 8 or 16");
      bits = static_cast<int>(v);
    } else if (a == "--offset") {
      offset = true;
    } else if (a == "--force") {
      force = true;
    } else if (a.size() > 1 && a.front() == '-') {
      tools::usage_error("unknown option " + std::string(a));
    } else {
      names.emplace_back(a);
    }
  }
  if (names.size() != 2 && names.size() != 4) tools::usage_error("give IN.png and OUT (or RED GREEN BLUE)");
  const std::string in = names[0];

  Picture pic;
  PngReader reader;
  if (!reader.header(in, pic)) {
    tools::complain(in + ": " + reader.error());
    return tools::kFailed;
  }
  if (pic.width > static_cast<std::uint32_t>(imgio::kMaxPixels)) {
    tools::complain(in + ": " + std::to_string(pic.width) + " pixels wide; an image holds at most 8192");
    return tools::kFailed;
  }
  if (pic.height >= 0x7FFFFFFE) {
    tools::complain(in + ": too many rows");
    return tools::kFailed;
  }
  std::vector<std::string> outs;
  if (pic.channels == 1) {
    if (names.size() != 2) {
      tools::complain(in + ": a gray PNG gives one image: give one output name");
      return tools::kUsage;
    }
    outs.push_back(names[1]);
  } else if (names.size() == 4) {
    outs.assign(names.begin() + 1, names.end());
  } else {
    outs = {names[1] + ".R", names[1] + ".G", names[1] + ".B"};
  }
  if (bits == 0) bits = pic.depth;
  if (offset && !(pic.depth == 16 && bits == 16)) tools::usage_error("--offset needs a 16-bit PNG and 16-bit output");

  std::vector<tools::OutputFile> targets(outs.size());
  std::string error;
  for (std::size_t b = 0; b < outs.size(); ++b) {
    if (!targets[b].begin(outs[b], force, error, {in})) {
      tools::complain(error);
      return tools::kFailed;
    }
  }

  pic.data.resize(pic.row_bytes() * pic.height);
  std::vector<png_bytep> rows(pic.height);
  for (std::uint32_t y = 0; y < pic.height; ++y) rows[y] = pic.data.data() + y * pic.row_bytes();
  if (!reader.image(rows.data())) {
    tools::complain(in + ": " + reader.error());
    return tools::kFailed;
  }

  // Every pixel value, before anything is written.
  auto value = [&](std::uint32_t x, std::uint32_t y, int c) {
    int v = pic.sample(x, y, c);
    if (pic.depth == 16 && bits == 8) return (v * 255 + 32767) / 65535;
    if (pic.depth == 16 && offset) return v - 32768;
    return v;
  };
  if (bits == 16 && pic.depth == 16 && !offset) {
    for (std::uint32_t y = 0; y < pic.height; ++y)
      for (std::uint32_t x = 0; x < pic.width; ++x)
        for (int c = 0; c < pic.channels; ++c)
          if (pic.sample(x, y, c) > 32767) {
            tools::complain(in + ": sample " + std::to_string(pic.sample(x, y, c)) + " at pixel " +
                            std::to_string(x + 1) + " of row " + std::to_string(y + 1) +
                            " does not fit a signed 16-bit pixel; give --offset to subtract 32768" +
                            (pic.offset_note ? " (the PNG says its samples carry +32768)" : ""));
            return tools::kFailed;
          }
  }

  const std::int32_t pixel_bytes = static_cast<std::int32_t>(pic.width) * bits / 8;
  const std::int32_t reclen = pixel_bytes < imgio::kMinRecordLength ? imgio::kMinRecordLength : pixel_bytes;
  std::vector<std::byte> record(static_cast<std::size_t>(reclen));
  for (std::size_t b = 0; b < outs.size(); ++b) {
    imgio::ImageWriter writer;
    if (int status = writer.create(targets[b].temp_path(), outs[b], bits, static_cast<std::int32_t>(pic.width),
                                   static_cast<std::int32_t>(pic.height), reclen)) {
      tools::complain(outs[b] + ": cannot create: " + tools::errno_text(status));
      return tools::kFailed;
    }
    for (std::uint32_t y = 0; y < pic.height; ++y) {
      for (std::uint32_t x = 0; x < pic.width; ++x) {
        const auto v = static_cast<std::uint32_t>(value(x, y, static_cast<int>(b)));
        if (bits == 8) {
          record[x] = std::byte(v & 0xFF);
        } else {
          record[2 * x] = std::byte(v & 0xFF);
          record[2 * x + 1] = std::byte((v >> 8) & 0xFF);
        }
      }
      if (writer.write_scanline(record) != imgio::IoStatus::Ok) {
        tools::complain(outs[b] + ": cannot write scanline " + std::to_string(y + 1));
        return tools::kFailed;
      }
    }
    if (int status = writer.close()) {
      tools::complain(outs[b] + ": cannot complete: " + tools::errno_text(status));
      return tools::kFailed;
    }
  }
  for (auto& t : targets) {
    if (!t.commit(error)) {
      tools::complain(error);
      return tools::kFailed;
    }
  }
  return tools::kDone;
}

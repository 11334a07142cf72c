// png2img: turns a PNG into image files of the suite: a gray PNG into one
// image, a colour PNG into three band files, each written exactly as DISKIO
// creates, writes and closes an image.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "fit.hpp"
#include "imgio/file.hpp"
#include "imgio/imagefile.hpp"
#include "imgio/pixels.hpp"
#include "png_message.hpp"

namespace {

constexpr int kBits = 'b';
constexpr int kOffset = 256;
constexpr int kFit = 257;
constexpr int kForce = 258;

constexpr tools::Option kOptions[] = {
    {kBits, "bits", "8|16", "pixel size of the images written"},
    {kOffset, "offset", "", "16 bits: pixel = sample - 32768"},
    {kFit, "fit", "[WxH]",
     "fit the picture inside W x H pixels (default 640x400, the\n"
     "display's screen) keeping its aspect: area averaging when it\n"
     "shrinks, black padding around it, 8-bit bands"},
    {kForce, "force", "", "replace output files that exist (only by complete new files)"},
};

constexpr tools::ToolInfo kInfo{
    "png2img",
    "png2img [OPTION]... IN.png OUT\npng2img [OPTION]... IN.png RED GREEN BLUE",
    "Turn a PNG into image files of the suite, written exactly as DISKIO creates\n"
    "them (header block, one record per scanline, the header completed at the\n"
    "close), so every program of the suite reads them. A gray PNG gives one image\n"
    "OUT; a colour PNG (RGB or palette) gives three band files, OUT.R, OUT.G and\n"
    "OUT.B, or the three names given. Alpha and transparency are dropped;\n"
    "interlaced PNGs are fine. IN.png - reads the PNG from the standard input.\n"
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
    "Pictures that do not fit: without --fit, a PNG wider than 8192 pixels is\n"
    "refused, and any other is written whole at its own size (rgbshow and grayshow\n"
    "read 640-byte rows and 400 of them, so a picture of another width shows\n"
    "sheared and a taller one cut); with --fit it is scaled to fit the screen.\n"
    "A PNG whose declared size needs more samples than\n"
    "its file can hold, or more than 1 GiB, is refused before anything is read.\n",
    kOptions,
    "Exit status: 0 written, 1 the PNG cannot be read or its values do not fit,\n"
    "an output exists (without --force) or cannot be written, 2 usage error.\n",
};

/// The most decoded sample bytes png2img holds.
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;
/// Deflate, which holds a PNG's samples, expands at most 1032 times; a filter
/// byte per row comes on top.
constexpr std::uint64_t kMaxInflation = 1032;

/// The decoded PNG: gray or RGB samples, 8 or 16 bits, rows one after another
/// (16-bit samples in host order).
struct Picture {
  std::uint32_t width = 0, height = 0;
  int channels = 0;          // 1 or 3
  int depth = 0;             // 8 or 16
  bool offset_note = false;  // a text chunk says the samples carry +32768
  std::vector<std::uint8_t> data;
  std::size_t row_bytes() const {
    return std::size_t{width} * static_cast<std::size_t>(channels) * static_cast<std::size_t>(depth / 8);
  }
  int sample(std::uint32_t x, std::uint32_t y, int c) const {
    const std::size_t i =
        y * row_bytes() + (std::size_t{x} * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) *
                              static_cast<std::size_t>(depth / 8);
    if (depth == 8) return data[i];
    std::uint16_t v;
    std::memcpy(&v, &data[i], 2);  // host order, as png_set_swap left it
    return v;
  }
};

/// libpng's reader over a File behind calls that each catch libpng's error
/// jump, so no C++ frame is ever jumped over.
class PngReader {
 public:
  ~PngReader() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  const char* error() const { return message_.text; }

  /// Opens the PNG ("-": the standard input) and reads its header; the
  /// declared size is checked against the file's length and kMaxDecodedBytes.
  [[nodiscard]] bool header(const std::string& path, Picture& pic) {
    if (!open(path)) return false;
    Layout layout;
    if (!read_layout(layout)) return false;
    pic.width = layout.width;
    pic.height = layout.height;
    pic.channels = layout.channels;
    pic.depth = layout.depth;
    if ((pic.channels != 1 && pic.channels != 3) || (pic.depth != 8 && pic.depth != 16)) {
      std::snprintf(message_.text, sizeof message_.text, "unexpected PNG layout (%d channels of %d bits)", pic.channels,
                    pic.depth);
      return false;
    }
    if (!size_accepted(pic, layout)) return false;
    pic.offset_note = layout.offset_note;
    return true;
  }
  /// Reads every row into the picture's storage.
  [[nodiscard]] bool image(Picture& pic) {
    pic.data.resize(pic.row_bytes() * pic.height);
    std::vector<png_bytep> rows(pic.height);
    for (std::uint32_t y = 0; y < pic.height; ++y) rows[y] = pic.data.data() + y * pic.row_bytes();
    return read_rows(rows.data());
  }

 private:
  static void read_bytes(png_structp png, png_bytep dest, png_size_t length) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
    std::size_t got = 0;
    const int e = self->file_.read_full(std::as_writable_bytes(std::span(dest, length)), got);
    if (e != 0 || got != length) png_error(png, e != 0 ? std::strerror(e) : "the file ends inside the PNG");
  }

  /// The header's values, as libpng reports them once its transformations are set.
  struct Layout {
    std::uint32_t width = 0, height = 0;
    int channels = 0, depth = 0;
    int stored_depth = 0;            // the bit depth the file stores
    std::uint64_t row_channels = 0;  // the channels counted in a stored row
    bool offset_note = false;        // a text chunk says the samples carry +32768
  };

  /// Opens the file, checks the signature and creates libpng's structures.
  [[nodiscard]] bool open(const std::string& path) {
    if (tools::is_stream_name(path)) {
      file_ = imgio::File::borrow(STDIN_FILENO);
    } else if (int e = file_.open_read(path); e != 0) {
      std::snprintf(message_.text, sizeof message_.text, "cannot open: %s%s", std::strerror(e),
                    e == ESPIPE ? " (not a regular file; give - to read a pipe)" : "");
      return false;
    } else if (file_.size(file_bytes_) != 0) {
      file_bytes_ = -1;
    }
    png_byte sig[8];
    std::size_t got = 0;
    if (file_.read_full(std::as_writable_bytes(std::span(sig)), got) != 0 || got != 8 || png_sig_cmp(sig, 0, 8) != 0) {
      std::snprintf(message_.text, sizeof message_.text, "not a PNG file");
      return false;
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, &tools::PngMessage::on_error,
                                  &tools::PngMessage::on_warning);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    return info_ != nullptr;
  }

  /// Reads the header up to the first image data into `out`. libpng's error jump lands here and nothing of this
  /// frame is used after it.
  [[nodiscard]] bool read_layout(Layout& out) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, this, &PngReader::read_bytes);
    png_set_sig_bytes(png_, 8);
    png_read_info(png_, info_);
    const int type = png_get_color_type(png_, info_);
    out.stored_depth = png_get_bit_depth(png_, info_);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (type == PNG_COLOR_TYPE_GRAY && out.stored_depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    // Transparency becomes an alpha channel, and every alpha channel is dropped.
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
    png_set_strip_alpha(png_);
    if (out.stored_depth == 16) png_set_swap(png_);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    out.width = png_get_image_width(png_, info_);
    out.height = png_get_image_height(png_, info_);
    out.channels = png_get_channels(png_, info_);
    out.depth = png_get_bit_depth(png_, info_);
    out.row_channels = static_cast<std::uint64_t>(png_get_channels(png_, info_));
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png_, info_, &text, &count);
    for (int k = 0; k < count; ++k)
      if (text[k].text != nullptr && std::strstr(text[k].text, "PNG value - 32768") != nullptr) out.offset_note = true;
    return true;
  }

  /// The declared size against what the file can hold and what png2img decodes.
  [[nodiscard]] bool size_accepted(const Picture& pic, const Layout& layout) {
    // The samples the file declares, as the PNG stores them (before palette expansion).
    const std::uint64_t stored_row =
        (std::uint64_t{pic.width} * layout.row_channels * static_cast<std::uint64_t>(layout.stored_depth) + 7) / 8;
    const std::uint64_t decoded = std::uint64_t{pic.row_bytes()} * pic.height;
    if (file_bytes_ >= 0 && (stored_row + 1) * pic.height > static_cast<std::uint64_t>(file_bytes_) * kMaxInflation) {
      std::snprintf(message_.text, sizeof message_.text,
                    "declares %u x %u pixels, more than a PNG file of %lld bytes can hold: refused", pic.width,
                    pic.height, static_cast<long long>(file_bytes_));
      return false;
    }
    if (decoded > kMaxDecodedBytes) {
      std::snprintf(message_.text, sizeof message_.text,
                    "declares %u x %u pixels (%llu bytes of samples), more than the 1 GiB png2img decodes: refused",
                    pic.width, pic.height, static_cast<unsigned long long>(decoded));
      return false;
    }
    return true;
  }

  /// Reads the rows into `rows` and the PNG's end. libpng's error jump lands here and nothing of this frame is
  /// used after it.
  [[nodiscard]] bool read_rows(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    png_read_end(png_, nullptr);
    return true;
  }

  imgio::File file_;
  std::int64_t file_bytes_ = -1;  // -1: a stream
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  tools::PngMessage message_;
};

struct Request {
  std::string in;
  std::vector<std::string> outs;
  int bits = 0;
  bool offset = false;
  bool force = false;
  bool fit = false;
  std::uint32_t fit_width = 640, fit_height = 400;
};

/// The option table's values and the operands; -1 to go on, else the status.
int parse(int argc, char** argv, Request& req, std::vector<std::string>& names) {
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv,
      [&](int key, std::string_view value) -> std::string {
        switch (key) {
          case kBits: {
            std::int64_t v = 0;
            if (!tools::parse_int(value, 8, 16, v) || (v != 8 && v != 16)) return "--bits takes 8 or 16";
            req.bits = static_cast<int>(v);
            break;
          }
          case kOffset:
            req.offset = true;
            break;
          case kForce:
            req.force = true;
            break;
          case kFit: {
            req.fit = true;
            if (value.empty()) break;
            const std::size_t x = value.find('x');
            std::int64_t w = 0, h = 0;
            if (x == std::string_view::npos || !tools::parse_int(value.substr(0, x), 1, imgio::kMaxPixels, w) ||
                !tools::parse_int(value.substr(x + 1), 1, 1000000, h))
              return "--fit takes WIDTHxHEIGHT, such as 640x400 (width 1 to 8192)";
            req.fit_width = static_cast<std::uint32_t>(w);
            req.fit_height = static_cast<std::uint32_t>(h);
            break;
          }
          default:
            break;
        }
        return {};
      },
      names);
  if (parsed >= 0) return parsed;
  if (names.size() != 2 && names.size() != 4) return tools::usage_error("give IN.png and OUT (or RED GREEN BLUE)");
  if (req.fit && req.bits == 16) return tools::usage_error("--fit writes 8-bit bands: --bits 16 does not go with it");
  req.in = names[0];
  return -1;
}

/// The output names for the picture's bands; -1 to go on, else the status.
int output_names(const Request& req, const std::vector<std::string>& names, const Picture& pic,
                 std::vector<std::string>& outs) {
  if (pic.channels == 1) {
    if (names.size() != 2) {
      tools::complain(req.in + ": a gray PNG gives one image: give one output name");
      return tools::kUsage;
    }
    outs.push_back(names[1]);
  } else if (names.size() == 4) {
    outs.assign(names.begin() + 1, names.end());
  } else {
    outs = {names[1] + ".R", names[1] + ".G", names[1] + ".B"};
  }
  for (const std::string& o : outs) {
    if (tools::is_stream_name(o)) {
      tools::complain("-: an image is written by scanline number: give a file name");
      return tools::kFailed;
    }
  }
  if (!tools::distinct_outputs(outs)) return tools::kFailed;
  return -1;
}

/// One band as the image files hold it: its size and its rows of pixel values.
struct Band {
  std::uint32_t width = 0, height = 0;
  std::function<void(std::uint32_t y, std::span<std::int32_t> row)> row;
};

/// The samples of channel `c` converted to the pixel size, row by row as they are written.
Band converted(const Picture& pic, int c, int bits, bool offset) {
  return {pic.width, pic.height, [&pic, c, bits, offset](std::uint32_t y, std::span<std::int32_t> row) {
            for (std::uint32_t x = 0; x < pic.width; ++x) {
              int v = pic.sample(x, y, c);
              if (pic.depth == 16 && bits == 8)
                v = (v * 255 + 32767) / 65535;
              else if (pic.depth == 16 && offset)
                v -= 32768;
              row[x] = v;
            }
          }};
}

/// Channel `c` fitted into `width` x `height` as 8-bit values, each row made by `fit` (kept by the caller) as it
/// is written: one row of the box at a time, never the whole box.
Band fitted(const Picture& pic, int c, std::uint32_t width, std::uint32_t height, std::optional<tools::FitRows>& fit) {
  fit.emplace(
      pic.width, pic.height,
      [&pic, c](std::uint32_t y, std::span<float> row) {
        for (std::uint32_t x = 0; x < pic.width; ++x) row[x] = static_cast<float>(pic.sample(x, y, c));
      },
      width, height);
  const float top = pic.depth == 16 ? 65535.0f : 255.0f;
  return {width, height,
          [&fit, top, line = std::vector<float>(width)](std::uint32_t y, std::span<std::int32_t> row) mutable {
            fit->row(y, line);
            for (std::size_t x = 0; x < row.size(); ++x)
              row[x] = static_cast<std::int32_t>(std::lround(line[x] * 255.0f / top));
          }};
}

/// A 16-bit sample above 32767 without --offset: the message, false.
bool samples_fit(const Picture& pic, const std::string& in) {
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x)
      for (int c = 0; c < pic.channels; ++c)
        if (pic.sample(x, y, c) > 32767) {
          tools::complain(in + ": sample " + std::to_string(pic.sample(x, y, c)) + " at pixel " +
                          std::to_string(x + 1) + " of row " + std::to_string(y + 1) +
                          " does not fit a signed 16-bit pixel; give --offset to subtract 32768" +
                          (pic.offset_note ? " (the PNG says its samples carry +32768)" : ""));
          return false;
        }
  return true;
}

/// Writes one band as an image file; false after the message.
bool write_image(const Band& band, int bits, const std::string& out, imgio::File& file) {
  const std::int32_t pixel_bytes = static_cast<std::int32_t>(band.width) * bits / 8;
  const std::int32_t reclen = pixel_bytes < imgio::kMinRecordLength ? imgio::kMinRecordLength : pixel_bytes;
  std::vector<std::byte> record(static_cast<std::size_t>(reclen));
  std::vector<std::int32_t> values(band.width);
  imgio::ImageWriter writer;
  if (int status = writer.create(imgio::File::borrow(file.fd()), out, bits, static_cast<std::int32_t>(band.width),
                                 static_cast<std::int32_t>(band.height), reclen)) {
    tools::complain(out + ": cannot create: " + tools::errno_text(status));
    return false;
  }
  for (std::uint32_t y = 0; y < band.height; ++y) {
    band.row(y, values);
    imgio::encode_pixels(values, bits, record);
    if (writer.write_scanline(record) != imgio::IoStatus::Ok) {
      const int why = writer.last_error();
      tools::complain(out + ": cannot write scanline " + std::to_string(y + 1) +
                      (why != 0 ? ": " + tools::errno_text(why) : std::string()));
      return false;
    }
  }
  if (int status = writer.close()) {
    tools::complain(out + ": cannot complete: " + tools::errno_text(status));
    return false;
  }
  return true;
}

/// Without --fit, the picture's width and height against what an image holds.
bool picture_fits(const Request& req, const Picture& pic) {
  if (!req.fit && pic.width > static_cast<std::uint32_t>(imgio::kMaxPixels)) {
    tools::complain(req.in + ": " + std::to_string(pic.width) +
                    " pixels wide; an image holds at most 8192 (--fit scales it down)");
    return false;
  }
  if (!req.fit && pic.height >= 0x7FFFFFFE) {
    tools::complain(req.in + ": too many rows");
    return false;
  }
  return true;
}

/// Every band converted (or fitted) and written into its output.
bool write_bands(const Request& req, const Picture& pic, int bits, const std::vector<std::string>& outs,
                 std::vector<tools::Output>& targets) {
  for (std::size_t b = 0; b < outs.size(); ++b) {
    const int c = static_cast<int>(b);
    std::optional<tools::FitRows> fit;
    const Band band =
        req.fit ? fitted(pic, c, req.fit_width, req.fit_height, fit) : converted(pic, c, bits, req.offset);
    // The writer works on the output's file without owning it (borrowed); the output closes and names it.
    if (!write_image(band, bits, outs[b], targets[b].file())) return false;
  }
  return true;
}

int run(int argc, char** argv) {
  Request req;
  std::vector<std::string> names;
  if (const int status = parse(argc, argv, req, names); status >= 0) return status;

  Picture pic;
  PngReader reader;
  if (!reader.header(req.in, pic)) {
    tools::complain(req.in + ": " + reader.error());
    return tools::kFailed;
  }
  if (!picture_fits(req, pic)) return tools::kFailed;
  std::vector<std::string> outs;
  if (const int status = output_names(req, names, pic, outs); status >= 0) return status;
  const int bits = req.fit ? 8 : req.bits != 0 ? req.bits : pic.depth;
  if (req.offset && !(pic.depth == 16 && bits == 16))
    return tools::usage_error("--offset needs a 16-bit PNG and 16-bit output");
  // Every output is created (unnamed) before anything is read, and named only when all are complete.
  std::vector<tools::Output> targets(outs.size());
  const std::vector<std::string> inputs =
      tools::is_stream_name(req.in) ? std::vector<std::string>{} : std::vector<std::string>{req.in};
  for (std::size_t b = 0; b < outs.size(); ++b)
    if (!targets[b].begin(outs[b], req.force, inputs)) return tools::kFailed;

  if (!reader.image(pic)) {
    tools::complain(req.in + ": " + reader.error());
    return tools::kFailed;
  }
  if (bits == 16 && pic.depth == 16 && !req.offset && !samples_fit(pic, req.in)) return tools::kFailed;

  if (!write_bands(req, pic, bits, outs, targets)) return tools::kFailed;
  if (!tools::Output::commit_all(targets)) return tools::kFailed;
  return tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("png2img", run, argc, argv); }

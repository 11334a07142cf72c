// mkvrt: writes a GDAL virtual raster (VRT) that describes an image file's
// scanline records as a raw raster, so GDAL-based software opens the image
// directly.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "findings.hpp"
#include "imgio/imagefile.hpp"

namespace {

// Codes from 256 up lie beyond any 8-bit character, so they cannot collide with an option letter
// such as 'o'.
constexpr int kRgb = 256;
constexpr int kForce = 257;
constexpr int kRaw = 258;
constexpr int kLike = 259;
constexpr int kPixels = 260;
constexpr int kLines = 261;
constexpr int kBits = 262;
constexpr int kRecordLength = 263;

constexpr tools::Option kOptions[] = {
    {'o', "output", "OUT.vrt",
     "the VRT to write (default: FILE.vrt); - writes it to the\nstandard output (source names then relative to "
     "the\ncurrent folder)"},
    {kRgb, "rgb", "", "three band files of one size: bands 1, 2, 3 = red, green, blue"},
    {kForce, "force", "", "replace OUT.vrt when it exists (only by a complete new\nfile)"},
    {kRaw, "raw", "FILE", "a headerless file of scanline records (nohead's output)\ninstead of an image"},
    {kLike, "like", "IMAGE",
     "--raw: pixels, scanlines, bits and record length from the\nheader of IMAGE (the "
     "image nohead read); the options\nbelow override them"},
    {kPixels, "pixels", "N", "--raw: pixels per scanline"},
    {kLines, "lines", "M", "--raw: scanlines (records)"},
    {kBits, "bits", "8|16", "--raw: bits per pixel, 8 (unsigned) or 16 (signed)"},
    {kRecordLength, "record-length", "L", "--raw: bytes per record (default: N x bits / 8)"},
};

constexpr tools::ToolInfo kInfo{
    "mkvrt",
    "mkvrt [OPTION]... FILE\nmkvrt [OPTION]... --rgb RED GREEN BLUE -o OUT.vrt\n"
    "mkvrt [OPTION]... --raw FILE {--like IMAGE | --pixels N --lines M --bits 8|16}",
    "Write a GDAL VRT (virtual raster) that describes an image file, or three band\n"
    "files as one red-green-blue raster, so GDAL-based software reads the images\n"
    "directly. Each band is a VRTRawRasterBand: ImageOffset = LineOffset = the\n"
    "record length FCB(12) (the header record is stepped over; padded records\n"
    "are fine), PixelOffset 1 (Byte, 8-bit) or 2 (Int16, 16-bit signed),\n"
    "ByteOrder LSB; the size is FCB(23) pixels by FCB(24) scanlines. File names\n"
    "are written relative to the VRT when they can be. An image must be a file:\n"
    "- and FIFOs are refused as inputs, since the VRT names the file it reads.\n"
    "With --raw the file has no header: ImageOffset 0, LineOffset L.\n",
    kOptions,
    "An image with an error in imginfo's checks (missing scanlines, a record\n"
    "length below the pixel bytes, bits not 8 or 16, ...) gets no VRT.\n"
    "\n"
    "Exit status: 0 written, 1 an image cannot be used, a raw file is shorter\n"
    "than its records, OUT exists (without --force) or cannot be written, 2 usage\n"
    "error.\n",
};

// Each input character is replaced at most once, so the ampersand that begins an inserted entity
// is not escaped again. The double quote is covered too, which makes the result fit for attribute
// values as well as element text.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One image that passed load(). The header is held here because the ImageFile it came from is gone
// when load() returns.
struct Band {
  std::string path;
  imgio::Fcb fcb;
};

/// Loads and checks one image: false after the message.
bool load(const std::string& path, Band& band) {
  imgio::ImageFile image;
  if (!tools::check_regular_input(path, "the VRT names the file GDAL reads")) return false;
  if (!tools::open_readable(image, path)) return false;
  // Findings that are not errors are passed over without a message. The first error ends the
  // check, so an image is complained about once at most.
  for (const auto& f : tools::check_image(image.fcb(), image.file_size())) {
    if (f.error) {
      tools::complain(path + ": " + f.reason);
      return false;
    }
  }
  band.path = path;
  band.fcb = image.fcb();
  return true;
}

/// The name to write into the VRT: relative to the VRT's folder when both
/// are relative or can be made so, absolute otherwise.
std::pair<std::string, bool> source_name(const std::string& image, const std::string& vrt) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both names are made absolute first, so the result counts from the VRT's folder and not from
  // the current one: image data/a.img with VRT out/a.vrt gives ../data/a.img.
  fs::path dir = fs::absolute(fs::path(vrt), ec).parent_path();
  fs::path abs = fs::absolute(fs::path(image), ec);
  if (ec) return {image, false};
  fs::path rel = fs::proximate(abs, dir, ec);
  // proximate() returns the path it was given when no relative form exists, as between different
  // roots, so an absolute result must be marked as not relative.
  if (ec || rel.is_absolute()) return {abs.string(), false};
  return {rel.string(), true};
}

/// Where one band's pixels lie in its file: scanline s (from 0) at offset + s x line_offset.
struct BandLayout {
  std::string path;
  bool wide = false;  // 16-bit signed, else 8-bit unsigned
  std::int64_t offset = 0;
  std::int64_t line_offset = 0;
};

/// An image's band: the header record stepped over, one record a scanline.
BandLayout image_layout(const Band& b) { return {b.path, b.fcb(25) == 16, b.fcb(12), b.fcb(12)}; }

/// The VRT of pixels x lines bands, their names relative to `vrt` where they can be.
std::string vrt_text(std::int64_t pixels, std::int64_t lines, const std::vector<BandLayout>& bands, bool rgb,
                     const std::string& vrt) {
  std::string xml =
      "<VRTDataset rasterXSize=\"" + std::to_string(pixels) + "\" rasterYSize=\"" + std::to_string(lines) + "\">\n";
  // Indexed by band number only when `rgb` is set. check_operands() then demands exactly three
  // files, which keeps the index inside the table.
  static constexpr std::string_view kColours[] = {"Red", "Green", "Blue"};
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const BandLayout& b = bands[k];
    auto [name, relative] = source_name(b.path, vrt);
    xml += "  <VRTRasterBand dataType=\"" + std::string(b.wide ? "Int16" : "Byte") + "\" band=\"" +
           std::to_string(k + 1) + "\" subClass=\"VRTRawRasterBand\">\n";
    if (rgb) xml += "    <ColorInterp>" + std::string(kColours[k]) + "</ColorInterp>\n";
    // The file name is the only text here that comes from the user; the rest is numbers and fixed
    // words, so it alone is escaped.
    xml += "    <SourceFilename relativeToVRT=\"" + std::string(relative ? "1" : "0") + "\">" + xml_escape(name) +
           "</SourceFilename>\n";
    // An image with records of 640 bytes has its first scanline at byte 640 and its second at
    // 1280; a raw file of the same records has them at 0 and 640.
    xml += "    <ImageOffset>" + std::to_string(b.offset) + "</ImageOffset>\n";
    xml += "    <PixelOffset>" + std::string(b.wide ? "2" : "1") + "</PixelOffset>\n";
    xml += "    <LineOffset>" + std::to_string(b.line_offset) + "</LineOffset>\n";
    xml += "    <ByteOrder>LSB</ByteOrder>\n";
    xml += "  </VRTRasterBand>\n";
  }
  xml += "</VRTDataset>\n";

  return xml;
}

/// What --raw describes; the geometry from --like first, the options over it.
struct RawRequest {
  std::string file;
  std::string like;
  // Empty means not given on the command line, which lets raw_layout() fill just the gaps from
  // --like.
  std::optional<std::int64_t> pixels, lines, bits, record_length;
};

/// The option's number into `into`: "" or the usage error.
std::string raw_number(std::string_view option, std::string_view value, std::int64_t lo, std::int64_t hi,
                       std::optional<std::int64_t>& into) {
  std::int64_t v = 0;
  if (!tools::parse_int(value, lo, hi, v))
    return "--" + std::string(option) + " takes a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi) + ": " + std::string(value);
  // Set only after the value has passed, so a refused number leaves the option as it was.
  into = v;
  return {};
}

/// The raw band from the request: the usage status when it is incomplete or inconsistent, kFailed after the
/// message when --like's image or the file cannot be used, -1 when `layout`, `pixels` and `lines` are set.
int raw_layout(RawRequest r, BandLayout& layout, std::int64_t& pixels, std::int64_t& lines) {
  // The request is a copy, so filling its gaps here does not change the caller's.
  if (!r.like.empty()) {
    Band image;
    if (!load(r.like, image)) return tools::kFailed;
    r.pixels = r.pixels.value_or(image.fcb(23));
    r.lines = r.lines.value_or(image.fcb(24));
    r.bits = r.bits.value_or(image.fcb(25));
    // The header's record length stays in force when only the pixel size is overridden: --like
    // with 640 8-bit pixels in 640-byte records plus --bits 16 needs 1280 bytes and ends in the
    // usage error below.
    r.record_length = r.record_length.value_or(image.fcb(12));
  }
  if (!r.pixels || !r.lines || !r.bits)
    return tools::usage_error("--raw needs --pixels, --lines and --bits, or --like");
  // raw_number() lets any positive number through for --bits, so the two sizes that can be
  // described are enforced here, before the division by 8.
  if (*r.bits != 8 && *r.bits != 16) return tools::usage_error("--bits is 8 or 16: " + std::to_string(*r.bits));
  const std::int64_t pixel_bytes = *r.pixels * (*r.bits / 8);
  const std::int64_t l = r.record_length.value_or(pixel_bytes);
  // Scanlines start one record length apart, so a shorter record would make each one run into the
  // next.
  if (l < pixel_bytes)
    return tools::usage_error("a record of " + std::to_string(l) + " bytes cannot hold " + std::to_string(*r.pixels) +
                              " pixels of " + std::to_string(*r.bits) + " bits");
  // The geometry is settled before the raw file is touched, so a usage error is reported as such
  // even when that file is missing.
  if (!tools::check_regular_input(r.file, "the VRT names the file GDAL reads")) return tools::kFailed;
  imgio::File file;
  std::int64_t size = 0;
  int e = file.open_read(r.file);
  if (e == 0) e = file.size(size);
  if (e != 0) {
    tools::complain(r.file + ": cannot read: " + tools::errno_text(e));
    return tools::kFailed;
  }
  // GDAL reads the pixels of the last record only, not its padding.
  const std::int64_t need = (*r.lines - 1) * l + pixel_bytes;
  // With 100 records of 700 bytes that hold 640 pixel bytes each, the need is 99 x 700 + 640 =
  // 69940 bytes. A longer file is accepted and its surplus is not described.
  if (size < need) {
    tools::complain(r.file + ": " + std::to_string(size) + " bytes, but " + std::to_string(*r.lines) + " records of " +
                    std::to_string(l) + " bytes need " + std::to_string(need) +
                    " (give the number of scanlines written with --lines)");
    return tools::kFailed;
  }
  // The results are set only once every check has passed. The offset is 0 because there is no
  // header record to step over.
  layout = {r.file, *r.bits == 16, 0, l};
  pixels = *r.pixels;
  lines = *r.lines;
  // Callers take any value from 0 up as a final exit status, so going on needs a negative one.
  return -1;
}

/// mkvrt --raw: the VRT of one headerless file.
int run_raw(const RawRequest& request, std::string out, bool force) {
  // The suffix is appended and does not replace an extension: scan.raw gives scan.raw.vrt.
  if (out.empty()) out = request.file + ".vrt";
  BandLayout layout;
  std::int64_t pixels = 0, lines = 0;
  if (const int status = raw_layout(request, layout, pixels, lines); status >= 0) return status;
  tools::Output target;
  // The image behind --like is an input as well, though the VRT never names it.
  std::vector<std::string> inputs{request.file};
  if (!request.like.empty()) inputs.push_back(request.like);
  if (!target.begin(out, force, inputs, true)) return tools::kFailed;
  // Standard output has no folder of its own. The name ./- makes source_name() take the current
  // folder as the VRT's, since it uses only the parent of that path.
  const std::string xml = vrt_text(pixels, lines, {layout}, false, target.is_stream() ? std::string("./-") : out);
  if (!target.write(xml) || !target.commit()) return tools::kFailed;
  return tools::kDone;
}

/// The operands against --rgb: a usage status when they do not fit, -1 when they do (`out` then named).
int check_operands(const std::vector<std::string>& files, bool rgb, std::string& out) {
  if (rgb) {
    if (files.size() != 3) return tools::usage_error("--rgb takes three band files: RED GREEN BLUE");
    if (out.empty()) return tools::usage_error("--rgb needs -o OUT.vrt");
  } else {
    if (files.size() != 1)
      return tools::usage_error(files.empty() ? "no image file given" : "one image file at a time (or --rgb)");
    if (out.empty()) out = files[0] + ".vrt";
  }
  return -1;
}

/// Whether every band has the first band's width and height (the complaint names the first that differs).
bool same_size(const std::vector<Band>& bands) {
  // Needs at least one band, which check_operands() ensures; a single image always passes. Pixel
  // sizes are not compared, because every band states its own data type and an 8-bit band may
  // stand beside a 16-bit one.
  const std::int32_t pixels = bands[0].fcb(23), lines = bands[0].fcb(24);
  for (const auto& b : bands) {
    if (b.fcb(23) != pixels || b.fcb(24) != lines) {
      tools::complain(b.path + ": " + std::to_string(b.fcb(23)) + " x " + std::to_string(b.fcb(24)) + ", but " +
                      bands[0].path + " is " + std::to_string(pixels) + " x " + std::to_string(lines));
      return false;
    }
  }
  return true;
}

/// The --raw options into `r`: "" or the usage error.
std::string raw_option(RawRequest& r, int key, std::string_view value) {
  // With this limit on pixels, lines and record length, and at most 2 bytes a pixel, the size that
  // raw_layout() computes stays below 2 to the power 63.
  constexpr std::int64_t kMost = 0x7fffffff;
  switch (key) {
    case kRaw:
      r.file = value;
      return {};
    case kLike:
      r.like = value;
      return {};
    case kPixels:
      return raw_number("pixels", value, 1, kMost, r.pixels);
    case kLines:
      return raw_number("lines", value, 1, kMost, r.lines);
    case kBits:
      return raw_number("bits", value, 1, kMost, r.bits);
    case kRecordLength:
      return raw_number("record-length", value, 1, kMost, r.record_length);
    // run() passes every option through here, so the ones that do not belong to --raw must come
    // back without an error.
    default:
      return {};
  }
}

// The raw file itself is left out, so that run() can tell when these options were given without
// it. An empty --like counts as not given.
bool raw_options_given(const RawRequest& r) {
  return !r.like.empty() || r.pixels || r.lines || r.bits || r.record_length;
}

int run(int argc, char** argv) {
  std::vector<std::string> files;
  std::string out;
  bool rgb = false, force = false;
  RawRequest raw;
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv,
      [&](int key, std::string_view value) -> std::string {
        if (key == 'o') out = value;
        if (key == kRgb) rgb = true;
        if (key == kForce) force = true;
        return raw_option(raw, key, value);
      },
      files);
  // A status from 0 up ends the run here; a negative one means the options and operands are ready.
  if (parsed >= 0) return parsed;
  // Any of the raw options leads into this branch, so one given without --raw is reported instead
  // of being ignored.
  if (!raw.file.empty() || raw_options_given(raw)) {
    if (raw.file.empty())
      return tools::usage_error("--like, --pixels, --lines, --bits and --record-length go with --raw");
    if (rgb || !files.empty()) return tools::usage_error("--raw FILE describes one file: no --rgb, no other operand");
    return run_raw(raw, out, force);
  }
  if (const int status = check_operands(files, rgb, out); status >= 0) return status;

  tools::Output target;
  // The output is begun before the images are loaded, so an OUT that cannot be used is reported
  // ahead of any fault in them. run_raw() does it the other way round and checks its input first.
  if (!target.begin(out, force, files, true)) return tools::kFailed;

  std::vector<Band> bands(files.size());
  for (std::size_t k = 0; k < files.size(); ++k)
    if (!load(files[k], bands[k])) return tools::kFailed;
  if (!same_size(bands)) return tools::kFailed;

  std::vector<BandLayout> layouts;
  layouts.reserve(bands.size());
  for (const Band& b : bands) layouts.push_back(image_layout(b));
  // The first band's size can stand for the whole raster because same_size() has compared the
  // others with it.
  const std::string xml =
      vrt_text(bands[0].fcb(23), bands[0].fcb(24), layouts, rgb, target.is_stream() ? std::string("./-") : out);
  // Every earlier failure returns before this point, and commit() is reached only when the whole
  // text has been written.
  if (!target.write(xml) || !target.commit()) return tools::kFailed;
  return tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("mkvrt", run, argc, argv); }

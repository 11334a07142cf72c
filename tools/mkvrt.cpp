// mkvrt: writes a GDAL virtual raster (VRT) that describes an image file's
// scanline records as a raw raster, so GDAL-based software opens the image
// directly.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "findings.hpp"
#include "imgio/imagefile.hpp"

namespace {

constexpr int kRgb = 256;
constexpr int kForce = 257;

constexpr tools::Option kOptions[] = {
    {'o', "output", "OUT.vrt",
     "the VRT to write (default: FILE.vrt); - writes it to the\nstandard output (source names then relative to "
     "the\ncurrent folder)"},
    {kRgb, "rgb", "", "three band files of one size: bands 1, 2, 3 = red, green, blue"},
    {kForce, "force", "", "replace OUT.vrt when it exists (only by a complete new\nfile)"},
};

constexpr tools::ToolInfo kInfo{
    "mkvrt",
    "mkvrt [OPTION]... FILE\nmkvrt [OPTION]... --rgb RED GREEN BLUE -o OUT.vrt",
    "Write a GDAL VRT (virtual raster) that describes an image file, or three band\n"
    "files as one red-green-blue raster, so GDAL-based software reads the images\n"
    "directly. Each band is a VRTRawRasterBand: ImageOffset = LineOffset = the\n"
    "record length FCB(12) (the header record is stepped over; padded records\n"
    "are fine), PixelOffset 1 (Byte, 8-bit) or 2 (Int16, 16-bit signed),\n"
    "ByteOrder LSB; the size is FCB(23) pixels by FCB(24) scanlines. File names\n"
    "are written relative to the VRT when they can be. An image must be a file:\n"
    "- and FIFOs are refused as inputs, since the VRT names the file it reads.\n",
    kOptions,
    "An image with an error in imginfo's checks (missing scanlines, a record\n"
    "length below the pixel bytes, bits not 8 or 16, ...) gets no VRT.\n"
    "\n"
    "Exit status: 0 written, 1 an image cannot be used, OUT exists (without\n"
    "--force) or cannot be written, 2 usage error.\n",
};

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

struct Band {
  std::string path;
  imgio::Fcb fcb;
};

/// Loads and checks one image: false after the message.
bool load(const std::string& path, Band& band) {
  imgio::ImageFile image;
  if (!tools::check_regular_input(path, "the VRT names the file GDAL reads")) return false;
  if (!tools::open_readable(image, path)) return false;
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
  fs::path dir = fs::absolute(fs::path(vrt), ec).parent_path();
  fs::path abs = fs::absolute(fs::path(image), ec);
  if (ec) return {image, false};
  fs::path rel = fs::proximate(abs, dir, ec);
  if (ec || rel.is_absolute()) return {abs.string(), false};
  return {rel.string(), true};
}

/// The VRT of the bands, their names relative to `vrt` where they can be.
std::string vrt_text(const std::vector<Band>& bands, bool rgb, const std::string& vrt) {
  const std::int32_t pixels = bands[0].fcb(23), lines = bands[0].fcb(24);
  std::string xml =
      "<VRTDataset rasterXSize=\"" + std::to_string(pixels) + "\" rasterYSize=\"" + std::to_string(lines) + "\">\n";
  static constexpr std::string_view kColours[] = {"Red", "Green", "Blue"};
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const Band& b = bands[k];
    const bool wide = b.fcb(25) == 16;
    auto [name, relative] = source_name(b.path, vrt);
    xml += "  <VRTRasterBand dataType=\"" + std::string(wide ? "Int16" : "Byte") + "\" band=\"" +
           std::to_string(k + 1) + "\" subClass=\"VRTRawRasterBand\">\n";
    if (rgb) xml += "    <ColorInterp>" + std::string(kColours[k]) + "</ColorInterp>\n";
    xml += "    <SourceFilename relativeToVRT=\"" + std::string(relative ? "1" : "0") + "\">" + xml_escape(name) +
           "</SourceFilename>\n";
    xml += "    <ImageOffset>" + std::to_string(b.fcb(12)) + "</ImageOffset>\n";
    xml += "    <PixelOffset>" + std::string(wide ? "2" : "1") + "</PixelOffset>\n";
    xml += "    <LineOffset>" + std::to_string(b.fcb(12)) + "</LineOffset>\n";
    xml += "    <ByteOrder>LSB</ByteOrder>\n";
    xml += "  </VRTRasterBand>\n";
  }
  xml += "</VRTDataset>\n";

  return xml;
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

int run(int argc, char** argv) {
  std::vector<std::string> files;
  std::string out;
  bool rgb = false, force = false;
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv,
      [&](int key, std::string_view value) -> std::string {
        if (key == 'o') out = value;
        if (key == kRgb) rgb = true;
        if (key == kForce) force = true;
        return {};
      },
      files);
  if (parsed >= 0) return parsed;
  if (const int status = check_operands(files, rgb, out); status >= 0) return status;

  tools::Output target;
  if (!target.begin(out, force, files, true)) return tools::kFailed;

  std::vector<Band> bands(files.size());
  for (std::size_t k = 0; k < files.size(); ++k)
    if (!load(files[k], bands[k])) return tools::kFailed;
  if (!same_size(bands)) return tools::kFailed;

  const std::string xml = vrt_text(bands, rgb, target.is_stream() ? std::string("./-") : out);
  if (!target.write(xml) || !target.commit()) return tools::kFailed;
  return tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("mkvrt", run, argc, argv); }

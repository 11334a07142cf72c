// mkvrt: writes a GDAL virtual raster (VRT) that describes an image file's
// scanline records as a raw raster, so GDAL-based software opens the image
// directly.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "imgio/imagefile.hpp"

namespace {

constexpr std::string_view kHelp =
    "Usage: mkvrt FILE [-o OUT.vrt] [--force]\n"
    "       mkvrt --rgb RED GREEN BLUE -o OUT.vrt [--force]\n"
    "Write a GDAL VRT (virtual raster) that describes an image file, or three band\n"
    "files as one red-green-blue raster, so GDAL-based software reads the images\n"
    "directly. Each band is a VRTRawRasterBand: ImageOffset = LineOffset = the\n"
    "record length FCB(12) (the header record is stepped over; padded records\n"
    "are fine), PixelOffset 1 (Byte, 8-bit) or 2 (Int16, 16-bit signed),\n"
    "ByteOrder LSB; the size is FCB(23) pixels by FCB(24) scanlines. File names\n"
    "are written relative to the VRT when they can be.\n"
    "\n"
    "Options:\n"
    "  -o OUT.vrt  the VRT to write (default: FILE.vrt)\n"
    "  --rgb       three band files of one size: bands 1, 2, 3 = red, green, blue\n"
    "  --force     replace OUT.vrt when it exists\n"
    "  --help      show this text\n"
    "\n"
    "An image with an error in imginfo's checks (missing scanlines, a record\n"
    "length below the pixel bytes, bits not 8 or 16, ...) gets no VRT.\n"
    "\n"
    "Exit status: 0 written, 1 an image cannot be used, OUT exists (without\n"
    "--force) or cannot be written, 2 usage error.\n";

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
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
  if (!tools::open_readable(image, path)) return false;
  for (const auto& f : imgio::check_image(image.fcb(), image.file_size())) {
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

}  // namespace

int main(int argc, char** argv) {
  tools::g_tool = "mkvrt";
  std::vector<std::string> files;
  std::string out;
  bool rgb = false, force = false;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    if (a == "--help") {
      std::fputs(kHelp.data(), stdout);
      return tools::kDone;
    } else if (a == "-o" || a == "--output") {
      if (k + 1 >= argc) tools::usage_error("-o needs a file name");
      out = argv[++k];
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
  if (rgb) {
    if (files.size() != 3) tools::usage_error("--rgb takes three band files: RED GREEN BLUE");
    if (out.empty()) tools::usage_error("--rgb needs -o OUT.vrt");
  } else {
    if (files.size() != 1) tools::usage_error(files.empty() ? "no image file given" : "one image file at a time (or --rgb)");
    if (out.empty()) out = files[0] + ".vrt";
  }

  tools::OutputFile target;
  std::string error;
  if (!target.begin(out, force, error, files)) {
    tools::complain(error);
    return tools::kFailed;
  }

  std::vector<Band> bands(files.size());
  for (std::size_t k = 0; k < files.size(); ++k)
    if (!load(files[k], bands[k])) return tools::kFailed;
  const std::int32_t pixels = bands[0].fcb(23), lines = bands[0].fcb(24);
  for (const auto& b : bands) {
    if (b.fcb(23) != pixels || b.fcb(24) != lines) {
      tools::complain(b.path + ": " + std::to_string(b.fcb(23)) + " x " + std::to_string(b.fcb(24)) + ", but " +
                      bands[0].path + " is " + std::to_string(pixels) + " x " + std::to_string(lines));
      return tools::kFailed;
    }
  }

  std::string xml = "<VRTDataset rasterXSize=\"" + std::to_string(pixels) + "\" rasterYSize=\"" +
                    std::to_string(lines) + "\">\n";
  static constexpr std::string_view kColours[] = {"Red", "Green", "Blue"};
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const Band& b = bands[k];
    const bool wide = b.fcb(25) == 16;
    auto [name, relative] = source_name(b.path, out);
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

  tools::TextOut text;
  if (!text.open(target.temp_path())) {
    tools::complain(out + ": cannot create: " + tools::errno_text(errno));
    return tools::kFailed;
  }
  std::fputs(xml.c_str(), text.get());
  if (!text.close()) {
    tools::complain(out + ": cannot write");
    return tools::kFailed;
  }
  if (!target.commit(error)) {
    tools::complain(error);
    return tools::kFailed;
  }
  return tools::kDone;
}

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
#include "imgio/imagefile.hpp"
#include "imgio/window.hpp"
#include "png_writer.hpp"

namespace {

constexpr int kWindow = 'w';
constexpr int kStretch = 's';
constexpr int kRgb = 256;
constexpr int kForce = 257;
constexpr int kAcceptFailed = 258;

// A new entry also needs a case in take_option, whose default branch takes an unknown key without
// doing anything.
constexpr tools::Option kOptions[] = {
    {kWindow, "window", "LINE,NLINES,LSKIP,PIXEL,NPIXELS,PSKIP",
     "the window as DISKIO's two questions take it: first scanline,\n"
     "number of scanlines, scanlines skipped after each one taken;\n"
     "first pixel, number of pixels, pixels skipped; corrected to the\n"
     "image the same way (0 or less: from the start, or to the end).\n"
     "Default 0,0,0,0,0,0, the whole image."},
    {kStretch, "stretch", "MIN,MAX",
     "8-bit output: MIN and below become 0, MAX and above 255, values\n"
     "between them linear (rounded to the nearest)"},
    {kRgb, "rgb", "", "three band files RED GREEN BLUE of one size and pixel size\nbecome one RGB PNG"},
    {kForce, "force", "", "replace OUT.png when it exists (only by a complete new file)"},
    {kAcceptFailed, "accept-failed", "",
     "picture an image marked failed (FCB(1) negative, as a close\nafter a failed write leaves it), refused otherwise"},
};

constexpr tools::ToolInfo kInfo{
    "img2png",
    "img2png [OPTION]... FILE OUT.png\nimg2png [OPTION]... --rgb RED GREEN BLUE OUT.png",
    "Write an image file as a PNG: 8-bit images as 8-bit gray, 16-bit images as\n"
    "16-bit gray with the offset +32768 (PNG value = pixel + 32768, so -32768 is 0\n"
    "and 0 is 32768; a PNG text chunk \"Comment\" says so), or with --stretch as\n"
    "8-bit gray. With --rgb, three band files of one size and pixel size become\n"
    "one RGB PNG (8 or 16 bits per channel, the same rules per band).\n"
    "OUT.png - writes the PNG to the standard output; the images must be files\n"
    "(they are read by scanline number): - and FIFOs are refused as inputs.\n"
    "Pictures of any size are written whole: the PNG has the window's size,\n"
    "nothing is scaled or cut (png2img --fit makes a picture fit the screen).\n",
    kOptions,
    "Exit status: 0 written, 1 an image cannot be read or is marked failed (without\n"
    "--accept-failed), OUT exists (without --force) or cannot be written, 2 usage\n"
    "error.\n",
};

// Goes into the PNG only at 16 bits per sample, where window_row adds the offset; subtracting it
// gives the pixel back, so 33768 stands for 1000.
constexpr char kOffsetText[] = "16-bit signed image pixels stored with offset +32768: pixel value = PNG value - 32768";

// One input band with its own read buffer and decoded values, so that reading one band does not
// disturb another. The arrays have fixed maximum sizes, and run() holds these objects in a vector
// that is sized once and does not grow.
struct Source {
  imgio::ImageFile image;
  imgio::ImageWindow window;  // the window answers applied to the header
  alignas(16) std::array<std::byte, imgio::kBufferBytes> buffer{};
  std::array<std::int32_t, imgio::kMaxPixels> values{};
};

/// The six --window numbers as the answers to DISKIO's two questions.
imgio::WindowAnswers answers(const std::vector<std::int64_t>& w) {
  // The casts keep the value because take_option parses the numbers within the int32 range; w must
  // have six entries, as the default in Settings does.
  const auto at = [&w](std::size_t k) { return static_cast<std::int32_t>(w[k]); };
  return {at(0), at(1), at(2), at(3), at(4), at(5)};
}

/// How pixel values become PNG samples.
struct Samples {
  int depth;        // 8 or 16 bits per sample
  // The span is the divisor in window_row; take_option refuses MIN >= MAX, so it is at least 1.
  // Without --stretch the pair is 0 and 1 and is not used.
  double lo, span;  // --stretch: MIN and MAX - MIN
  bool stretch;
};

/// Reads window line `y` of every band and lays its samples into `row`
/// (band after band for each pixel); false after the message.
bool window_row(std::vector<Source>& src, const std::vector<std::string>& files, std::int32_t y, const Samples& form,
                std::vector<std::uint8_t>& row) {
  // The first band's width serves for all, because open_sources accepts only bands with equal
  // pixels, lines and bits and gives them the same window answers.
  const std::int32_t width = src[0].window.pixels();
  const std::size_t nbands = src.size();
  const auto sample_bytes = static_cast<std::size_t>(form.depth / 8);
  for (std::size_t b = 0; b < nbands; ++b) {
    if (src[b].window.read_values(y, src[b].buffer, src[b].values) != imgio::IoStatus::Ok) {
      tools::complain(files[b] + ": cannot read scanline " + std::to_string(src[b].window.scanline(y)) +
                      " (file cut short?)");
      return false;
    }
    for (std::int32_t x = 0; x < width; ++x) {
      const int v = src[b].values[static_cast<std::size_t>(x)];
      // Samples are interleaved: with three bands of 16 bits, pixel 2 of band 1 starts at byte (2
      // * 3 + 1) * 2 = 14.
      std::uint8_t* dest = row.data() + (static_cast<std::size_t>(x) * nbands + b) * sample_bytes;
      if (form.stretch) {
        // With --stretch 100,300 a pixel of 200 gives 100 * 255 / 200 = 127.5, which nearbyint
        // takes to the even 128 in the default rounding mode; 50 gives -64 and 400 gives 382, cut
        // to 0 and 255 on the next line.
        double t = std::nearbyint((v - form.lo) * 255.0 / form.span);
        // The limits come before the cast, as converting a double too large or too small for
        // uint8_t is undefined.
        dest[0] = static_cast<std::uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
      } else if (form.depth == 16) {
        // The offset maps -32768..32767 onto 0..65535 and keeps the order of the values: 1000
        // becomes 33768, 0x83E8, stored as 0x83 and then 0xE8.
        const auto u = static_cast<std::uint16_t>(v + 32768);  // PNG samples are most significant byte first
        dest[0] = static_cast<std::uint8_t>(u >> 8);
        dest[1] = static_cast<std::uint8_t>(u & 0xFF);
      } else {
        dest[0] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return true;
}

/// The command line's settings.
struct Settings {
  std::vector<std::int64_t> window{0, 0, 0, 0, 0, 0};
  std::vector<std::int64_t> bounds;
  bool rgb = false, force = false, stretch = false;
  tools::FailedMark failed = tools::FailedMark::Refuse;
};

/// One option into `set`: the message when refused, empty when taken.
std::string take_option(int key, std::string_view value, Settings& set) {
  switch (key) {
    case kWindow:
      if (!tools::parse_int_list(value, 6, INT32_MIN, INT32_MAX, set.window))
        return "--window takes six integers LINE,NLINES,LSKIP,PIXEL,NPIXELS,PSKIP";
      if (set.window[2] < 0 || set.window[5] < 0) return "--window: a skip cannot be negative";
      break;
    case kStretch:
      // The bounds are compared only after a successful parse, so both exist; equal ones such as
      // 100,100 are refused because they would make the divisor 0.
      if (!tools::parse_int_list(value, 2, -32768, 65535, set.bounds) || set.bounds[0] >= set.bounds[1])
        return "--stretch takes MIN,MAX with MIN < MAX";
      set.stretch = true;
      break;
    case kRgb:
      set.rgb = true;
      break;
    case kForce:
      set.force = true;
      break;
    case kAcceptFailed:
      set.failed = tools::FailedMark::Accept;
      break;
    default:
      break;
  }
  return {};
}

/// Opens every band and sets its window: the exit status when one fails, -1 when all are open and alike.
int open_sources(std::vector<Source>& src, const std::vector<std::string>& files, const Settings& set) {
  for (std::size_t b = 0; b < src.size(); ++b) {
    if (!tools::open_readable(src[b].image, files[b], set.failed)) return tools::kFailed;
    if (src[b].window.open(src[b].image, answers(set.window)) != imgio::WindowCheck::Ok)
      return tools::usage_error("--window: a skip cannot be negative");
    const auto& f0 = src[0].image.fcb();
    const auto& fb = src[b].image.fcb();
    // FCB(23), FCB(24) and FCB(25) are pixels, lines and bits. The record length may differ
    // between bands, since each is read through its own window. Band 0 is compared with itself and
    // passes.
    if (fb(23) != f0(23) || fb(24) != f0(24) || fb(25) != f0(25)) {
      tools::complain(files[b] + ": size or pixel size differs from " + files[0]);
      return tools::kFailed;
    }
  }
  return -1;
}

/// Every row of the window through `png` and its closing chunks.
bool write_rows(tools::PngWriter& png, std::vector<Source>& src, const std::vector<std::string>& files,
                const Samples& form, std::vector<std::uint8_t>& row, const std::string& out) {
  const std::int32_t height = src[0].window.lines();
  for (std::int32_t y = 0; y < height; ++y) {
    if (!window_row(src, files, y, form, row)) return false;
    if (!png.row(row.data())) {
      tools::complain(out + ": " + png.error());
      return false;
    }
  }
  // The closing chunks come after the last row, and a failure here counts like a failed row, so
  // that run() does not commit an incomplete PNG.
  if (!png.finish()) {
    tools::complain(out + ": " + png.error());
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  Settings set;
  std::vector<std::string> files;
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv, [&](int key, std::string_view value) { return take_option(key, value, set); }, files);
  // Zero or more is an exit status and ends the program here; a negative value means go on with
  // the files collected.
  if (parsed >= 0) return parsed;
  const bool rgb = set.rgb, stretch = set.stretch;
  const std::vector<std::int64_t>& bounds = set.bounds;
  const std::size_t nbands = rgb ? 3 : 1;
  if (files.size() != nbands + 1)
    return tools::usage_error(rgb ? "--rgb takes RED GREEN BLUE OUT.png" : "give FILE and OUT.png");
  // The output name leaves the list here, so that the indices of files match those of src and
  // begin() gets the inputs alone.
  const std::string out = files.back();
  files.pop_back();

  tools::Output target;
  if (!target.begin(out, set.force, files, true)) return tools::kFailed;

  std::vector<Source> src(nbands);
  if (const int status = open_sources(src, files, set); status >= 0) return status;
  const std::int32_t width = src[0].window.pixels(), height = src[0].window.lines();
  const bool wide = src[0].image.bits() == 16;
  // With --stretch the output has 8 bits whatever the image; only a 16-bit image without it keeps
  // 16 and needs the offset text.
  const int depth = wide && !stretch ? 16 : 8;
  const auto sample_bytes = static_cast<std::size_t>(depth / 8);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * nbands * sample_bytes);

  tools::PngWriter png(target);
  if (!png.start(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), depth, rgb,
                 depth == 16 ? kOffsetText : nullptr)) {
    tools::complain(out + ": " + png.error());
    return tools::kFailed;
  }
  const Samples form{depth, stretch ? static_cast<double>(bounds[0]) : 0.0,
                     stretch ? static_cast<double>(bounds[1] - bounds[0]) : 1.0, stretch};
  if (!write_rows(png, src, files, form, row, out)) return tools::kFailed;
  // Reached only when the PNG's start, its rows and its closing chunks all succeeded; the earlier
  // returns leave without a commit, in keeping with the rule that --force replaces a file only by
  // a complete one.
  if (!target.commit()) return tools::kFailed;
  return tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("img2png", run, argc, argv); }

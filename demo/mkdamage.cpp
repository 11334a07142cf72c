// Damages the three bands of a picture the way scanners and sensors do, at
// fixed scanlines, for the demo: a dropped line, saturated lines, noisy
// lines, a line whose level moved, lines whose gain changed, a line shifted
// sideways and lines with a partial dropout, some in every band and some in
// one. Writes RED, GREEN and BLUE (never over an existing file) laid out as
// the suite writes images, and names each group it made.
// Usage: mkdamage IN.R IN.G IN.B FOLDER
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imgio/imagefile.hpp"

namespace {

struct Damage {
  const char* kind;
  int first, last;
  const char* bands;  // of "RGB"
};

// Inside the picture's area of a 640 x 400 fit of a 2 x 1 map (scanlines 41 to 360), each
// visible (12 DN on average or more) in the bands it is made in.
constexpr std::array<Damage, 7> kDamage = {{
    {"dropped", 80, 80, "RGB"},
    {"saturated", 105, 106, "R"},
    {"noisy", 130, 132, "RGB"},
    {"bias", 160, 160, "G"},
    {"gain", 190, 191, "B"},
    {"shifted", 220, 220, "RGB"},
    {"partial", 250, 254, "B"},
}};

std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void damage(const Damage& d, int line, std::vector<std::uint8_t>& row) {
  const std::vector<std::uint8_t> orig = row;
  const auto w = static_cast<int>(row.size());
  const std::string kind = d.kind;
  for (int i = 0; i < w; ++i) {
    auto& v = row[static_cast<std::size_t>(i)];
    if (kind == "dropped") v = 0;
    if (kind == "saturated") v = 255;
    // A fixed pattern of noise of up to +-60.
    if (kind == "noisy") v = clamp8(v + ((i * 7919 + line * 104729) % 121) - 60);
    if (kind == "bias") v = clamp8(v + 35.0);
    if (kind == "gain") v = clamp8(v * 1.5);
    if (kind == "shifted") v = orig[static_cast<std::size_t>(std::max(i - 15, 0))];
    if (kind == "partial" && i >= w / 3 && i < w / 3 + w * 3 / 10) v = 0;
  }
}

bool damage_band(const std::string& in, const std::string& out, char band) {
  imgio::ImageFile image;
  if (image.open(in) != imgio::ImageOpen::Ok || image.bits() != 8) {
    std::fprintf(stderr, "mkdamage: %s: cannot open as an 8-bit image\n", in.c_str());
    return false;
  }
  imgio::ImageWriter writer;
  if (writer.create(out, out.substr(out.find_last_of('/') + 1), 8, image.pixels(), image.lines()) != 0) {
    std::fprintf(stderr, "mkdamage: %s: cannot create\n", out.c_str());
    return false;
  }
  std::vector<std::byte> record(static_cast<std::size_t>(image.record_length()));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.pixels()));
  for (int s = 1; s <= image.lines(); ++s) {
    if (image.read_scanline(s, record) != imgio::IoStatus::Ok) return false;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::to_integer<std::uint8_t>(record[i]);
    for (const Damage& d : kDamage)
      if (s >= d.first && s <= d.last && std::string(d.bands).find(band) != std::string::npos) damage(d, s, row);
    for (std::size_t i = 0; i < row.size(); ++i) record[i] = std::byte{row[i]};
    if (writer.write_scanline(record) != imgio::IoStatus::Ok) return false;
  }
  return writer.close() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mkdamage IN.R IN.G IN.B FOLDER\n");
    return 2;
  }
  const std::string folder = argv[4];
  const char* names[] = {"RED", "GREEN", "BLUE"};
  for (int b = 0; b < 3; ++b)
    if (!damage_band(argv[1 + b], folder + "/" + names[b], "RGB"[b])) return 1;
  for (const Damage& d : kDamage) std::printf("%s at %d-%d in %s\n", d.kind, d.first, d.last, d.bands);
  return 0;
}

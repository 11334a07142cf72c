// Makes the demo scene: three 8-bit bands of 640 x 400 (RED.IMG, GREEN.IMG,
// BLUE.IMG) in image files laid out as the suite writes them, each with a few
// groups of bad scanlines. Deterministic: the same bytes on every run.
// Usage: mkscene FOLDER
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "imgio/fcb.hpp"
#include "imgio/file.hpp"

namespace {

constexpr int kWidth = 640;
constexpr int kLines = 400;
// Groups of two bad scanlines start at these scanlines (counted from 1).
constexpr int kBadTops[] = {101, 202, 303};
constexpr int kBadPerGroup = 2;

bool is_bad(int line) {
  for (int top : kBadTops)
    if (line >= top && line < top + kBadPerGroup) return true;
  return false;
}

// A sunset over hills: a sky gradient, a sun disc and rolling hills.
void scene_pixel(int band, int x, int y, unsigned char& out) {
  double fx = x / double(kWidth);
  double fy = y / double(kLines);
  double hill = 0.62 + 0.08 * std::sin(fx * 9.0) + 0.05 * std::sin(fx * 23.0 + 1.3);
  double sun = std::hypot(x - 430.0, y - 150.0);
  double r, g, b;
  if (fy > hill) {  // ground
    double shade = 0.5 + 0.5 * std::sin(fx * 40.0 + fy * 25.0);
    r = 40 + 30 * shade;
    g = 90 + 80 * shade * (1.0 - fy);
    b = 30 + 20 * shade;
  } else if (sun < 55.0) {
    r = 255;
    g = 220 - sun;
    b = 120 - sun;
  } else {  // sky: deep blue above, orange near the horizon
    double t = fy / hill;
    r = 30 + 220 * t * t;
    g = 50 + 110 * t;
    b = 160 - 100 * t;
  }
  double v = band == 0 ? r : band == 1 ? g : b;
  out = static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

bool write_band(const std::string& path, const char* short_name, int band) {
  imgio::File file;
  if (int status = file.create_new(path); status != 0) {
    std::fprintf(stderr, "mkscene: %s: cannot create (status %d)\n", path.c_str(), status);
    return false;
  }
  imgio::Fcb fcb;
  fcb(1) = 8;
  fcb(2) = kWidth;
  fcb(3) = kLines;
  fcb.set_name(short_name);
  fcb(12) = kWidth;
  fcb(13) = 1;
  fcb(14) = kLines + 2;
  fcb(20) = 14;
  fcb(21) = 1;
  fcb(23) = kWidth;
  fcb(24) = kLines;
  fcb(25) = 8;
  std::array<std::byte, imgio::kHeaderBytes> block{};
  fcb.to_header(block);
  std::size_t done = 0;
  if (file.write_at(0, block, done) != 0) return false;
  std::array<std::byte, kWidth> record{};
  for (int y = 0; y < kLines; ++y) {
    int line = y + 1;
    for (int x = 0; x < kWidth; ++x) {
      unsigned char v = 0;
      if (is_bad(line)) {
        v = static_cast<unsigned char>(((x / 3 + line * 7 + band * 11) % 5 == 0) ? 255 : 0);  // dropout noise
      } else {
        scene_pixel(band, x, y, v);
      }
      record[static_cast<std::size_t>(x)] = std::byte{v};
    }
    // Scanline s is record s + 1, at byte s x L.
    if (file.write_at(std::int64_t{line} * kWidth, record, done) != 0) return false;
  }
  if (file.close() != 0) {
    std::fprintf(stderr, "mkscene: %s: close failed\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkscene FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  const char* names[] = {"RED.IMG", "GREEN.IMG", "BLUE.IMG"};
  for (int band = 0; band < 3; ++band) {
    if (!write_band(dir + "/" + names[band], names[band], band)) return 1;
  }
  std::printf("bad scanline groups of %d at", kBadPerGroup);
  for (int top : kBadTops) std::printf(" %d", top);
  std::printf("\n");
  return 0;
}

// pngpixel FILE X Y [X Y ...]: prints "R G B" for each pixel asked for.
// Fails unless FILE is a 640 x 400 8-bit palette PNG, as the snapshot screen
// writes them; the pixels are given as the palette colours they decode to.

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: pngpixel FILE X Y [X Y ...]\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "pngpixel: cannot open %s\n", argv[1]);
    return 1;
  }
  unsigned char ihdr[33] = {};
  const bool whole = std::fread(ihdr, 1, sizeof ihdr, f) == sizeof ihdr;
  std::fclose(f);
  if (!whole || ihdr[24] != 8 || ihdr[25] != 3) {
    std::fprintf(stderr, "pngpixel: %s is not an 8-bit palette PNG\n", argv[1]);
    return 1;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "pngpixel: %s\n", image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "pngpixel: %s\n", image.message);
    return 1;
  }
  if (image.width != 640 || image.height != 400) {
    std::fprintf(stderr, "pngpixel: %s is %ux%u, not 640x400\n", argv[1], image.width, image.height);
    return 1;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    const long x = std::strtol(argv[i], nullptr, 10), y = std::strtol(argv[i + 1], nullptr, 10);
    if (x < 0 || x >= 640 || y < 0 || y >= 400) {
      std::fprintf(stderr, "pngpixel: %ld %ld lies outside the picture\n", x, y);
      return 2;
    }
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3];
    std::printf("%d %d %d\n", p[0], p[1], p[2]);
  }
  return 0;
}

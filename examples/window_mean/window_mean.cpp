// window_mean FILE LINE NLINES LSKIP PIXEL NPIXELS PSKIP: the number and the mean of the pixels of a window of an
// image (8-bit or 16-bit), read through imgio's file API without a dialogue. The six numbers are the answers to
// DISKIO's two window questions, corrected to the image as DISKIO corrects them (0 0 0 0 0 0: the whole image).
#include <imgio/window.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 8) return std::fputs("usage: window_mean FILE LINE NLINES LSKIP PIXEL NPIXELS PSKIP\n", stderr), 2;
  const auto arg = [argv](int k) { return static_cast<std::int32_t>(std::strtol(argv[k], nullptr, 10)); };
  imgio::ImageFile image;
  imgio::ImageWindow window;
  if (image.open(argv[1]) != imgio::ImageOpen::Ok ||
      window.open(image, {arg(2), arg(3), arg(4), arg(5), arg(6), arg(7)}) != imgio::WindowCheck::Ok)
    return std::fprintf(stderr, "window_mean: %s: no image imgio reads, or a negative skip\n", argv[1]), 1;
  static std::array<std::byte, imgio::kBufferBytes> buffer{};
  static std::array<std::int32_t, imgio::kMaxPixels> values{};
  std::int64_t sum = 0;
  for (std::int32_t k = 0; k < window.lines(); ++k) {
    if (window.read_values(k, buffer, values) != imgio::IoStatus::Ok)
      return std::fprintf(stderr, "window_mean: %s: scanline %lld cut short\n", argv[1], 1LL * window.scanline(k)), 1;
    for (std::int32_t p = 0; p < window.pixels(); ++p) sum += values[static_cast<std::size_t>(p)];
  }
  const std::int64_t count = std::int64_t{window.lines()} * window.pixels();
  std::printf("PIXELS %lld\nMEAN %.4f\n", 1LL * count, static_cast<double>(sum) / static_cast<double>(count));
}

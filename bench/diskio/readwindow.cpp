// The floor of a histogram of a reduced window: for every SKIP+1-th scanline,
// pread only the bytes from the window's first pixel to its last and sum
// every PSKIP+1-th pixel (8-bit unsigned or 16-bit signed little-endian).
// Prints the number of pixels summed and their sum.
//
//   readwindow FILE BITS RECLEN LINES LSKIP FIRSTPIXEL NPIXELS PSKIP
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: readwindow FILE BITS RECLEN LINES LSKIP FIRSTPIXEL NPIXELS PSKIP\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const long long b = std::atoll(argv[2]) / 8, reclen = std::atoll(argv[3]), lines = std::atoll(argv[4]);
  const long long lstep = std::atoll(argv[5]) + 1, first = std::atoll(argv[6]), count = std::atoll(argv[7]);
  const long long pstep = std::atoll(argv[8]) + 1;
  const auto span = static_cast<std::size_t>(count * b);
  std::vector<unsigned char> buf(span);
  long long sum = 0, pixels = 0;
  for (long long s = 1; s <= lines; s += lstep) {
    const long long at = s * reclen + (first - 1) * b;  // scanline s is record s + 1
    std::size_t got = 0;
    while (got < span) {
      const ssize_t r = ::pread(fd, buf.data() + got, span - got, static_cast<off_t>(at) + static_cast<off_t>(got));
      if (r <= 0) {
        std::fprintf(stderr, "readwindow: read failed or file cut short at scanline %lld\n", s);
        return 1;
      }
      got += static_cast<std::size_t>(r);
    }
    for (std::size_t k = 0; k < span; k += static_cast<std::size_t>(pstep * b)) {
      sum += b == 1 ? buf[k] : static_cast<std::int16_t>(static_cast<std::uint16_t>(buf[k] | buf[k + 1] << 8));
      ++pixels;
    }
  }
  ::close(fd);
  std::printf("%lld %lld\n", pixels, sum);
  return 0;
}

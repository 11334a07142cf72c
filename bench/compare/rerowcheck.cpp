// rerowcheck: checks a rerow output made with groups against its input,
// independently of the program: every scanline outside the groups is the
// input's, and the m-th scanline of a group of G whose top is T holds, pixel
// by pixel, up + ((low - up) x m) / (G + 1) with up from scanline T - 1 and
// low from scanline T + G (the division truncating toward zero).
//
//   rerowcheck IN OUT BITS G TOP...
//
// Both files have the same records of L bytes (the input's width, whole
// window), the header in record 1. Exit status 0 when all agree, 1 with the
// first difference otherwise, 2 on a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

/// Closes the descriptor it holds.
class Fd {
 public:
  explicit Fd(const char* path) : fd_(::open(path, O_RDONLY)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  long long size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  }

 private:
  int fd_;
};

bool read_line(const Fd& f, long long line, std::span<unsigned char> dest) {
  const auto off = static_cast<off_t>(line * static_cast<long long>(dest.size()));
  return ::pread(f.get(), dest.data(), dest.size(), off) == static_cast<ssize_t>(dest.size());
}

int pixel(std::span<const unsigned char> line, int bits, std::size_t i) {
  if (bits == 8) return line[i];
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(line[2 * i] | (line[2 * i + 1] << 8)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: rerowcheck IN OUT BITS G TOP...\n");
    return 2;
  }
  const Fd in(argv[1]);
  const Fd out(argv[2]);
  const int bits = std::atoi(argv[3]);
  const long long g = std::atoll(argv[4]);
  if (in.get() < 0 || out.get() < 0 || (bits != 8 && bits != 16) || g < 1) {
    std::fprintf(stderr, "rerowcheck: cannot open the files, or BITS is not 8 or 16, or G < 1\n");
    return 2;
  }
  // The record length from the input's header: FCB(12), bytes 44 to 47.
  unsigned char head[48];
  if (::pread(in.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return 2;
  const long long reclen = head[44] | (head[45] << 8) | (head[46] << 16) | (static_cast<long long>(head[47]) << 24);
  if (reclen <= 0 || in.size() != out.size() || in.size() % reclen != 0) {
    std::fprintf(stderr, "rerowcheck: sizes %lld and %lld, record length %lld\n", in.size(), out.size(), reclen);
    return 1;
  }
  const long long lines = in.size() / reclen - 1;
  const auto len = static_cast<std::size_t>(reclen);
  const std::size_t pixels = len / static_cast<std::size_t>(bits / 8);
  std::vector<unsigned char> a(len), b(len), up(len), low(len);

  std::vector<long long> group_of(static_cast<std::size_t>(lines + 1), 0);  // top of the group, or 0
  for (int k = 5; k < argc; ++k) {
    const long long top = std::atoll(argv[k]);
    for (long long s = top; s < top + g && s >= 2 && s <= lines; ++s) group_of[static_cast<std::size_t>(s)] = top;
  }
  for (long long s = 1; s <= lines; ++s) {
    if (!read_line(out, s, b)) return 1;
    const long long top = group_of[static_cast<std::size_t>(s)];
    if (top == 0) {
      if (!read_line(in, s, a)) return 1;
      if (a != b) {
        std::fprintf(stderr, "rerowcheck: scanline %lld differs from the input's\n", s);
        return 1;
      }
      continue;
    }
    if (!read_line(in, top - 1, up) || !read_line(in, top + g, low)) return 1;
    const long long m = s - top + 1;
    for (std::size_t i = 0; i < pixels; ++i) {
      const long long u = pixel(up, bits, i);
      const long long want = u + (pixel(low, bits, i) - u) * m / (g + 1);
      if (pixel(b, bits, i) != (bits == 8 ? want : static_cast<std::int16_t>(want))) {
        std::fprintf(stderr, "rerowcheck: scanline %lld pixel %zu: %d, want %lld\n", s, i + 1, pixel(b, bits, i), want);
        return 1;
      }
    }
  }
  return 0;
}

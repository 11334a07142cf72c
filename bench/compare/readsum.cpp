// readsum: the plain read-and-sum loop the programs are measured against.
// Reads FILE from byte SKIP to its end with read() into one 1 MiB buffer
// aligned to a page, and prints the sum of the bytes (BITS 8) or of the
// signed 16-bit little-endian pixels (BITS 16).
//
//   readsum FILE BITS [SKIP]
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::size_t kAlign = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

/// Closes the descriptor it holds.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Sums in 32-bit lanes over chunks that cannot overflow them, which the
// compiler turns into vector adds.
constexpr std::size_t kChunk = 4096;

std::int64_t sum8(std::span<const unsigned char> b) {
  std::int64_t s = 0;
  for (std::size_t i = 0; i < b.size(); i += kChunk) {
    const std::size_t end = std::min(b.size(), i + kChunk);
    std::uint32_t t = 0;
    for (std::size_t j = i; j < end; ++j) t += b[j];
    s += t;
  }
  return s;
}

// Pixels are little-endian pairs; a block boundary never splits one because
// every block but the last is full and SKIP is even for 16-bit images.
std::int64_t sum16(std::span<const unsigned char> b) {
  std::int64_t s = 0;
  for (std::size_t i = 0; i < b.size(); i += 2 * kChunk) {
    const std::size_t end = std::min(b.size(), i + 2 * kChunk);
    std::int32_t t = 0;
    for (std::size_t j = i; j + 1 < end; j += 2) {
      t += static_cast<std::int16_t>(static_cast<std::uint16_t>(b[j] | (b[j + 1] << 8)));
    }
    s += t;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: readsum FILE BITS [SKIP]\n");
    return 2;
  }
  const int bits = std::atoi(argv[2]);
  const long long skip = argc == 4 ? std::atoll(argv[3]) : 0;
  if ((bits != 8 && bits != 16) || skip < 0 || (bits == 16 && skip % 2 != 0)) {
    std::fprintf(stderr, "readsum: BITS must be 8 or 16, SKIP non-negative (even for 16)\n");
    return 2;
  }
  const Fd fd(::open(argv[1], O_RDONLY));
  if (fd.get() < 0) {
    std::fprintf(stderr, "readsum: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  if (skip > 0 && ::lseek(fd.get(), static_cast<off_t>(skip), SEEK_SET) < 0) {
    std::fprintf(stderr, "readsum: seek: %s\n", std::strerror(errno));
    return 1;
  }
  const std::unique_ptr<unsigned char, FreeDeleter> block(
      static_cast<unsigned char*>(std::aligned_alloc(kAlign, kBlock)));
  if (!block) return 1;
  std::int64_t sum = 0;
  std::int64_t total = 0;
  for (;;) {
    // Fill the whole block (a short read mid-file would split a pixel).
    std::size_t fill = 0;
    while (fill < kBlock) {
      const ssize_t got = ::read(fd.get(), block.get() + fill, kBlock - fill);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        std::fprintf(stderr, "readsum: read: %s\n", std::strerror(errno));
        return 1;
      }
      if (got == 0) break;
      fill += static_cast<std::size_t>(got);
    }
    if (fill == 0) break;
    const std::span<const unsigned char> part(block.get(), fill);
    sum += bits == 8 ? sum8(part) : sum16(part);
    total += static_cast<std::int64_t>(fill);
    if (fill < kBlock) break;
  }
  std::printf("%lld %lld\n", static_cast<long long>(sum), static_cast<long long>(total));
  return 0;
}

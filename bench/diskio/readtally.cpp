// The floor of a histogram of an 8-bit image: read the file in 1 MiB blocks
// and tally every byte after the first SKIP ones into 256 counters. Prints
// the number of bytes tallied and the most frequent value.
//
//   readtally FILE SKIP
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: readtally FILE SKIP\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  long long skip = std::atoll(argv[2]);
  std::vector<unsigned char> block(std::size_t{1} << 20);
  // Four tables, so that runs of one value do not wait on one counter.
  std::array<std::array<std::uint64_t, 256>, 4> count{};
  std::uint64_t bytes = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    if (got == 0) break;
    auto n = static_cast<std::size_t>(got);
    std::size_t at = 0;
    if (skip > 0) {  // the header record is not tallied
      at = static_cast<std::size_t>(skip) < n ? static_cast<std::size_t>(skip) : n;
      skip -= static_cast<long long>(at);
    }
    bytes += static_cast<std::uint64_t>(n - at);
    for (; at + 4 <= n; at += 4) {
      ++count[0][block[at]];
      ++count[1][block[at + 1]];
      ++count[2][block[at + 2]];
      ++count[3][block[at + 3]];
    }
    for (; at < n; ++at) ++count[0][block[at]];
  }
  ::close(fd);
  int mode = 0;
  std::uint64_t best = 0;
  for (int v = 0; v < 256; ++v) {
    const auto k = static_cast<std::size_t>(v);
    const std::uint64_t c = count[0][k] + count[1][k] + count[2][k] + count[3][k];
    if (c > best) best = c, mode = v;
  }
  std::printf("%llu %d\n", static_cast<unsigned long long>(bytes), mode);
  return 0;
}

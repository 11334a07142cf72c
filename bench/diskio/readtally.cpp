// The floor of a histogram: read the file in 1 MiB blocks (into a buffer
// aligned to a page) and tally every value after the first SKIP bytes. BITS 8
// (the default): every byte into 256 counters. BITS 16: every signed
// little-endian word into 65536 counters. Prints the number of values tallied
// and the most frequent value.
//
//   readtally FILE SKIP [BITS]
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "16-bit words are read as the host's");

/// Every byte of `data` into `count` (four tables, so that runs of one value
/// do not wait on one counter).
void tally8(const unsigned char* data, std::size_t n, std::array<std::array<std::uint64_t, 256>, 4>& count) {
  std::size_t at = 0;
  for (; at + 4 <= n; at += 4) {
    ++count[0][data[at]];
    ++count[1][data[at + 1]];
    ++count[2][data[at + 2]];
    ++count[3][data[at + 3]];
  }
  for (; at < n; ++at) ++count[0][data[at]];
}

/// The 16-bit counters: two tables of 32 bits (even and odd words, so that
/// runs of one value do not wait on one counter), folded into 64-bit totals
/// before they could wrap.
struct Tally16 {
  std::vector<std::uint32_t> even = std::vector<std::uint32_t>(65536), odd = std::vector<std::uint32_t>(65536);
  std::vector<std::uint64_t> total = std::vector<std::uint64_t>(65536);
  std::uint64_t since_fold = 0;

  void fold() {
    for (std::size_t k = 0; k < total.size(); ++k) total[k] += std::uint64_t{even[k]} + odd[k], even[k] = odd[k] = 0;
    since_fold = 0;
  }
};

/// Every little-endian word of `data` (n even) into `count`, indexed by the
/// word's 16 bits as they stand (the caller reads them back as signed values).
void tally16(const unsigned char* data, std::size_t n, Tally16& count) {
  if (count.since_fold + n > (std::uint64_t{1} << 32)) count.fold();  // at most n / 2 in one counter
  count.since_fold += n;
  std::uint32_t* even = count.even.data();
  std::uint32_t* odd = count.odd.data();
  const auto word = [data](std::size_t at) {
    std::uint16_t w;
    std::memcpy(&w, data + at, 2);
    return static_cast<std::size_t>(w);
  };
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    ++even[word(at)];
    ++odd[word(at + 2)];
    ++even[word(at + 4)];
    ++odd[word(at + 6)];
  }
  for (; at + 2 <= n; at += 2) ++even[word(at)];
}

}  // namespace

int main(int argc, char** argv) {
  const int bits = argc == 4 ? std::atoi(argv[3]) : 8;
  if ((argc != 3 && argc != 4) || (bits != 8 && bits != 16)) {
    std::fprintf(stderr, "usage: readtally FILE SKIP [8|16]\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  long long skip = std::atoll(argv[2]);
  // Aligned to a page, as the kernel copies fastest into (as readsum's).
  alignas(4096) static std::array<unsigned char, std::size_t{1} << 20> block;
  std::array<std::array<std::uint64_t, 256>, 4> count8{};
  Tally16 count16;
  std::uint64_t bytes = 0;
  std::size_t carry = 0;  // 16 bits: the odd byte a read left, kept at the front of the block
  for (;;) {
    const ssize_t got = ::read(fd, block.data() + carry, block.size() - carry);
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    if (got == 0) break;
    const std::size_t n = carry + static_cast<std::size_t>(got);
    std::size_t at = 0;
    if (skip > 0) {  // the header record is not tallied
      at = static_cast<std::size_t>(skip) < n ? static_cast<std::size_t>(skip) : n;
      skip -= static_cast<long long>(at);
    }
    if (bits == 8) {
      tally8(block.data() + at, n - at, count8);
      bytes += static_cast<std::uint64_t>(n - at);
      continue;
    }
    const std::size_t whole = (n - at) & ~std::size_t{1};
    tally16(block.data() + at, whole, count16);
    bytes += static_cast<std::uint64_t>(whole);
    carry = n - at - whole;
    if (carry != 0) block[0] = block[n - 1];
  }
  ::close(fd);
  long best_value = 0;
  std::uint64_t best = 0;
  if (bits == 8) {
    for (int v = 0; v < 256; ++v) {
      const auto k = static_cast<std::size_t>(v);
      const std::uint64_t c = count8[0][k] + count8[1][k] + count8[2][k] + count8[3][k];
      if (c > best) best = c, best_value = v;
    }
  } else {
    count16.fold();
    for (std::size_t k = 0; k < count16.total.size(); ++k) {
      if (count16.total[k] > best) {
        best = count16.total[k], best_value = static_cast<std::int16_t>(static_cast<std::uint16_t>(k));
      }
    }
    bytes /= 2;
  }
  std::printf("%llu %ld\n", static_cast<unsigned long long>(bytes), best_value);
  return 0;
}

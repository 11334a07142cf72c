// The floor of imgstat on a cached image: the file mapped into memory and
// tallied by THREADS threads, each over its own range of whole records after
// the header record, into its own counters; the counters added up at the end.
// No window, no bounds, no statistics: only the work every tally must do.
// BITS 8: every byte of the records into 256 counters; BITS 16: every signed
// little-endian word into 65536. Prints the number of values tallied and the
// most frequent value.
//
//   mapfloor FILE RECORD_LENGTH BITS [THREADS]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "16-bit words are read as the host's");

/// One thread's counters: four byte tables, or one 32-bit word table folded
/// into 64-bit totals before it could wrap.
struct Counters {
  std::array<std::array<std::uint32_t, 256>, 4> bytes{};
  std::vector<std::uint32_t> words;
  std::vector<std::uint64_t> total;
};

void tally8(const unsigned char* p, std::size_t n, Counters& c) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c.bytes[0][p[i]];
    ++c.bytes[1][p[i + 1]];
    ++c.bytes[2][p[i + 2]];
    ++c.bytes[3][p[i + 3]];
  }
  for (; i < n; ++i) ++c.bytes[0][p[i]];
}

void tally16(const unsigned char* p, std::size_t n, Counters& c) {
  std::uint32_t* w = c.words.data();
  for (std::size_t i = 0; i + 2 <= n; i += 2) {
    std::uint16_t v;
    std::memcpy(&v, p + i, 2);
    ++w[v];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mapfloor FILE RECORD_LENGTH BITS [THREADS]\n");
    return 2;
  }
  const std::size_t record = std::strtoull(argv[2], nullptr, 10);
  const int bits = std::atoi(argv[3]);
  const unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 15;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || record == 0 || threads == 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* base = static_cast<const unsigned char*>(map);
  const std::size_t records = size / record - 1;
  std::vector<Counters> counters(threads);
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        Counters& c = counters[t];
        if (bits == 16) c.words.assign(65536, 0);
        const std::size_t first = records * t / threads + 1, last = records * (t + 1) / threads + 1;
        // A range of records at most 2^31 words: a 32-bit counter cannot wrap.
        const unsigned char* p = base + first * record;
        const std::size_t n = (last - first) * record;
        if (bits == 16)
          tally16(p, n, c);
        else
          tally8(p, n, c);
      });
    }
  }
  std::vector<std::uint64_t> total(65536, 0);
  for (const Counters& c : counters) {
    for (const auto& lane : c.bytes)
      for (std::size_t v = 0; v < 256; ++v) total[v] += lane[v];
    for (std::size_t v = 0; v < c.words.size(); ++v) total[v] += c.words[v];
  }
  const auto top = std::max_element(total.begin(), total.end()) - total.begin();
  std::uint64_t n = 0;
  for (const std::uint64_t k : total) n += k;
  std::printf("%llu %d\n", static_cast<unsigned long long>(n),
              bits == 16 ? static_cast<int>(static_cast<std::int16_t>(top)) : static_cast<int>(top));
  ::munmap(map, size);
  ::close(fd);
  return 0;
}

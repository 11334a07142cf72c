// The whole histogram job (the real program: DISKIO reads, the tally, the
// statistics and the report) over an 8192 x 16384 8-bit window and an
// 8192 x 8192 16-bit one, against a plain loop that reads the same records
// and sums their bytes or pixels and a 1 MiB read loop that tallies every
// value, in the same run; the 16-bit job also with 256 chart lines instead of
// 4096 (class frequency 16), and on a reduced window.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// One synthetic input: `name` is both the file name and the first dialogue answer, `bounds` the
// answer that limits the tallied values.
struct Scene {
  const char* name;
  int bits, pixels, lines;
  const char* bounds;
};
constexpr Scene kEight{"E8.IMG", 8, 8192, 16384, "0 255"};
constexpr Scene kSixteen{"S16.IMG", 16, 8192, 8192, "0 4095"};

// The static local makes the folder on the first call only. The process number in its name keeps
// two runs at the same time apart, and main removes the folder at the end.
const fs::path& workdir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("histogram_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Stores x low byte first in entry n of a header record. Entries count from 1, so n = 12 fills
// bytes 44 to 47; the caller keeps 4 * n within the buffer.
void put32(std::vector<unsigned char>& b, int n, std::int32_t x) {
  auto u = static_cast<std::uint32_t>(x);
  for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(4 * (n - 1) + k)] = static_cast<unsigned char>(u >> (8 * k));
}

// A scene with texture: a smooth ramp plus pseudo-random noise.
fs::path make_scene(const Scene& s) {
  const fs::path path = workdir() / s.name;
  // A scene is built once per run and found by name alone, so two scenes must not share a name.
  if (fs::exists(path)) return path;
  // The record length in bytes: 8192 for the 8-bit scene, 16384 for the 16-bit one.
  const int L = s.pixels * s.bits / 8;
  std::vector<unsigned char> rec(static_cast<std::size_t>(L), 0);
  put32(rec, 1, s.bits);
  put32(rec, 2, s.pixels);
  put32(rec, 3, s.lines);
  put32(rec, 12, L);
  put32(rec, 14, s.lines + 2);
  put32(rec, 20, 14);
  put32(rec, 21, 1);
  put32(rec, 23, s.pixels);
  put32(rec, 24, s.lines);
  put32(rec, 25, s.bits);
  std::string name = std::string(s.name) + std::string(16, ' ');
  // Bytes 28 to 43 are entries 8 to 11. The 16 blanks appended above keep the index in range for a
  // short name.
  for (int k = 0; k < 16; ++k)
    rec[static_cast<std::size_t>(28 + k)] = static_cast<unsigned char>(name[static_cast<std::size_t>(k)]);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(rec.data()), L);
  // The fixed seed gives the same pixels on every run. It must not be 0, since the xorshift steps
  // below would then yield 0 for ever.
  std::uint32_t x = 2463534242u;
  for (int line = 1; line <= s.lines; ++line) {
    for (int p = 0; p < s.pixels; ++p) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      if (s.bits == 8) {
        rec[static_cast<std::size_t>(p)] =
            static_cast<unsigned char>((static_cast<std::uint32_t>(p / 64 + line / 128) + (x & 63)) & 0xFF);
      } else {
        // At 8192 x 8192 the largest sum is 2047 + 1024 + 511 = 3582, so the values stay inside
        // the bounds 0 to 4095.
        const auto v = static_cast<std::uint16_t>((static_cast<std::uint32_t>(p / 4 + line / 8) + (x & 511)) & 0x0FFF);
        rec[static_cast<std::size_t>(2 * p)] = static_cast<unsigned char>(v & 0xFF);
        rec[static_cast<std::size_t>(2 * p + 1)] = static_cast<unsigned char>(v >> 8);
      }
    }
    // The pixel loop has overwritten all L bytes, header entries included. Scanline s thus lands
    // at byte s * L, the offset plain_read uses.
    out.write(reinterpret_cast<const char*>(rec.data()), L);
  }
  return path;
}

/// The dialogue answers of one job: the window (first, number, skip for the
/// scanlines and the pixels) and the class frequency.
struct Job {
  const char* lines = "0,0,0";
  const char* pixels = "0,0,0";
  int frequency = 1;
};
// Every 4th scanline, pixels 3001 to 4000 every 2nd.
constexpr Job kReduced{"1,0,3", "3001,1000,1", 1};

// Builds the scene and the answer file before the timed loop; each iteration then starts a shell
// that runs the whole program, so process start-up is part of the measured time.
void run_job(benchmark::State& state, const Scene& s, Job job = {}) {
  make_scene(s);
  const fs::path dir = workdir();
  // One answer a line, in the order the dialogue takes them.
  const std::string answers = std::string(s.name) + "\n" + job.lines + "\n" + job.pixels + "\nBENCHMARK\n" + s.bounds +
                              "\n" + std::to_string(job.frequency) + "\nN\n";
  const std::string file = "answers" + std::to_string(job.frequency) + job.lines;
  // The temporary stream closes at the end of this statement, so the answers are on file before
  // the shell opens them. Both full-window jobs at frequency 1 use the name "answers10,0,0", which
  // is why every call writes it anew.
  std::ofstream(dir / file) << answers;
  // Each iteration first deletes the output files of the one before. The && chain passes a failure
  // of any step on to rc.
  const std::string cmd =
      "cd '" + dir.string() + "' && rm -f GRAYTABL.OUT TELMIR.LOG && '" HISTOGRAM_BIN "' < '" + file + "' > screen";
  for (auto _ : state) {
    const int rc = std::system(cmd.c_str());
    if (rc != 0) state.SkipWithError("histogram failed");
  }
  // Counts the pixel bytes of the whole scene, whatever window the job asks for: 134217728 for
  // either scene.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.pixels) * s.lines * (s.bits / 8));
}

/// The least a histogram of the file can do on one thread: 1 MiB reads and
/// one table increment per pixel.
void tally_loop(benchmark::State& state, const Scene& s) {
  const fs::path path = make_scene(s);
  // The header takes one full record, so this is also the offset of the first scanline.
  const auto record = static_cast<std::size_t>(s.pixels * s.bits / 8);
  std::vector<unsigned char> block(std::size_t{1} << 20);
  std::vector<std::uint32_t> table(65536);  // 32-bit counters: 256 KiB, as the program's lane
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    // Each iteration tallies from zero, as a fresh run of the program would.
    std::fill(table.begin(), table.end(), 0);
    off_t at = static_cast<off_t>(record);  // past the header record
    for (;;) {
      // 0 at the end of the file and -1 on a failure both end the loop. Advancing by `got` lets a
      // short read carry on where it stopped.
      const ssize_t got = ::pread(fd, block.data(), block.size(), at);
      if (got <= 0) break;
      at += got;
      const auto n = static_cast<std::size_t>(got);
      if (s.bits == 8) {
        for (std::size_t i = 0; i < n; ++i) ++table[block[i]];
      } else {
        // The test on i + 1 keeps the two-byte copy inside the bytes just read.
        for (std::size_t i = 0; i + 1 < n; i += 2) {
          std::uint16_t v;
          std::memcpy(&v, block.data() + i, sizeof v);
          ++table[v];
        }
      }
    }
    ::close(fd);
    // Makes the counts observable, so that the compiler cannot drop the tally.
    benchmark::DoNotOptimize(table.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.pixels) * s.lines * (s.bits / 8));
}

// The lower baseline: one pread per scanline and a sum, without a table.
void plain_read(benchmark::State& state, const Scene& s) {
  const fs::path path = make_scene(s);
  const int L = s.pixels * s.bits / 8;
  // 8192 16-bit elements hold 16384 bytes, the longest record of the two scenes; a wider scene
  // needs a larger buffer.
  alignas(64) static std::array<std::int16_t, 8192> buffer{};
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::uint64_t sum = 0;
    for (int line = 1; line <= s.lines; ++line) {
      // Scanlines count from 1, so line * L steps over the header record.
      if (::pread(fd, bytes, static_cast<std::size_t>(L), static_cast<off_t>(line) * L) != L) {
        state.SkipWithError("short read");
        // Leaves only the scanline loop, so the descriptor is still closed below.
        break;
      }
      if (s.bits == 8) {
        for (int i = 0; i < L; ++i) sum += bytes[i];
      } else {
        for (int i = 0; i < s.pixels; ++i) sum += static_cast<std::uint64_t>(buffer[static_cast<std::size_t>(i)]);
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.pixels) * s.lines * (s.bits / 8));
}

void BM_HistogramJob_8bit_8192x16384(benchmark::State& state) { run_job(state, kEight); }
void BM_PlainReadSum_8bit_8192x16384(benchmark::State& state) { plain_read(state, kEight); }
void BM_TallyLoop_8bit_8192x16384(benchmark::State& state) { tally_loop(state, kEight); }
// 16-bit, bounds 0 and 4095: 4096 chart lines at class frequency 1, 256 at 16.
void BM_HistogramJob_16bit_8192x8192(benchmark::State& state) { run_job(state, kSixteen); }
void BM_HistogramJob_16bit_8192x8192_256Lines(benchmark::State& state) {
  run_job(state, kSixteen, {"0,0,0", "0,0,0", 16});
}
// Every 4th of 8192 scanlines and every 2nd of 1000 pixels leave 2048 x 500 = 1024000 pixels to
// tally.
void BM_HistogramJob_16bit_Reduced(benchmark::State& state) { run_job(state, kSixteen, kReduced); }
void BM_HistogramJob_16bit_Reduced_256Lines(benchmark::State& state) {
  // Takes the window from kReduced and changes only the class frequency, so the two reduced jobs
  // differ in nothing else.
  run_job(state, kSixteen, {kReduced.lines, kReduced.pixels, 16});
}
void BM_PlainReadSum_16bit_8192x8192(benchmark::State& state) { plain_read(state, kSixteen); }
void BM_TallyLoop_16bit_8192x8192(benchmark::State& state) { tally_loop(state, kSixteen); }

// Wall time is needed because the job works in a child process, whose processor time is not
// charged to this one; the baselines use it too, so the figures compare.
BENCHMARK(BM_PlainReadSum_8bit_8192x16384)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_TallyLoop_8bit_8192x16384)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HistogramJob_8bit_8192x16384)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlainReadSum_16bit_8192x8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_TallyLoop_16bit_8192x8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HistogramJob_16bit_8192x8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HistogramJob_16bit_8192x8192_256Lines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HistogramJob_16bit_Reduced)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HistogramJob_16bit_Reduced_256Lines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after the last benchmark, since the scenes are shared by all of them.
  fs::remove_all(workdir());
  return 0;
}

// Sequential window reads through DISKIO operation 9: a 128 MiB window of
// 512-byte records, whole scanlines and reduced in place, for several sizes
// of the record file's read-ahead block (0: one pread per record).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "recfile.hpp"  // the record layer inside imgio

namespace {

using namespace imgio;

constexpr std::int32_t kReclen = 512;
constexpr std::int32_t kLines = 128 * 1024 * 1024 / kReclen;  // 262144 scanlines
constexpr std::int32_t kUnit = 10;

// The image is made once, under TMPDIR, with the layout DISKIO leaves, and
// removed when the benchmarks are done.
const std::string& image_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir ? dir : "/tmp") + "/diskio_bench_" + std::to_string(getpid()) + ".img";
    Fcb f;
    f(1) = 8;
    f(2) = kReclen;
    f(3) = kLines;
    f(12) = kReclen;
    f(23) = kReclen;
    f(24) = kLines;
    f(25) = 8;
    f.set_name("BENCH.IMG");
    RecordFile out;
    if (out.create_new(p, kReclen) != 0) std::abort();
    std::array<std::byte, kHeaderBytes> block{};
    f.to_header(block);
    if (out.write_at(0, block) != IoStatus::Ok) std::abort();
    std::vector<std::byte> chunk(1024 * static_cast<std::size_t>(kReclen));
    for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = std::byte(static_cast<std::uint8_t>(k * 31));
    for (std::int64_t n = 2; n <= kLines + 1; n += 1024) {
      if (out.write_at((n - 1) * kReclen, chunk) != IoStatus::Ok) std::abort();
    }
    if (out.close() != 0) std::abort();
    return p;
  }();
  return path;
}

// The FCB operation 0 leaves for the window answers, with the file attached
// to the stream as operation 0 attaches it (no console needed).
Fcb open_window(std::int32_t first_pixel, std::int32_t pixels, std::int32_t pixel_skip, std::size_t read_ahead) {
  RecordFile header;
  if (header.open_existing(image_path(), static_cast<std::int32_t>(kHeaderBytes)) != 0) std::abort();
  std::array<std::byte, kHeaderBytes> block{};
  if (header.read_record(1, block) != IoStatus::Ok) std::abort();
  Fcb f;
  f.from_header(block);
  RecordFile file;
  if (file.open_existing(image_path(), f(12)) != 0) std::abort();
  attach_record_stream(kUnit, std::move(file))->set_read_ahead(read_ahead);
  f(5) = 1;
  f(16) = 0;
  f(7) = 0;
  f(4) = first_pixel;
  f(15) = pixels;
  f(6) = pixel_skip;
  correct_window(f);
  if (derive_window(f) != WindowCheck::Ok) std::abort();
  f(21) = 0;
  return f;
}

void read_window(benchmark::State& state, std::int32_t first_pixel, std::int32_t pixels, std::int32_t skip) {
  const auto read_ahead = static_cast<std::size_t>(state.range(0));
  alignas(64) std::array<std::int16_t, 8192> scan{};
  const ScanBuffer buffer = std::as_writable_bytes(std::span(scan));
  std::int64_t calls = 0;
  std::int64_t records = 0;
  for (auto _ : state) {
    Fcb f = open_window(first_pixel, pixels, skip, read_ahead);
    for (std::int32_t k = 0; k < f(3); ++k) {
      DISKIO(9, kUnit, buffer, f);
      if (f(1) != kRead) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(scan.data());
    }
    calls += record_stream(kUnit)->read_calls();
    records += f(3);
    (void)close_record_stream(kUnit);
  }
  state.SetBytesProcessed(records * kReclen);
  state.counters["reads_per_record"] = benchmark::Counter(static_cast<double>(calls) / static_cast<double>(records));
}

void BM_WholeScanlines(benchmark::State& state) { read_window(state, 1, 0, 0); }
void BM_ReducedWindow(benchmark::State& state) { read_window(state, 2, 400, 1); }

void ahead_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t bytes : {0, 16 << 10, 64 << 10, 128 << 10, 256 << 10, 1 << 20}) b->Arg(bytes);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_WholeScanlines)->Apply(ahead_sizes);
BENCHMARK(BM_ReducedWindow)->Apply(ahead_sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(image_path().c_str());
  return 0;
}

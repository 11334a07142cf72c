// The per-scanline kernels of the programs on one full line of 8192 pixels:
// UNPACK8 and PACK8, the histogram tally of 8-bit and 16-bit lines and the
// derivation that follows it, and the rerow interpolation.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "histnum.hpp"
#include "histpass.hpp"
#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "repair.hpp"

namespace {

constexpr int kPixels = imgio::kMaxPixels;

// Textured values: a ramp plus xorshift noise, as an image would have them.
std::uint32_t next(std::uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

imgio::Fcb line_fcb(int bits) {
  imgio::Fcb fcb;
  fcb(1) = bits;
  fcb(2) = kPixels;
  fcb(25) = bits;
  return fcb;
}

void fill_bytes(std::span<std::byte> bytes) {
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>((i / 64 + (next(x) & 63)) & 0xFF);
  }
}

void fill_pixels(std::span<std::int16_t> pixels, int spread) {
  std::uint32_t x = 88675123u;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::int16_t>(static_cast<int>(i / 4) - 1000 +
                                          static_cast<int>(next(x) % static_cast<std::uint32_t>(spread)));
  }
}

alignas(64) std::array<std::int16_t, kPixels> g_line{};

void BM_UNPACK8(benchmark::State& state) {
  const imgio::Fcb fcb = line_fcb(8);
  const imgio::ScanBuffer buffer(std::as_writable_bytes(std::span(g_line)));
  fill_bytes(buffer.first(kPixels));
  for (auto _ : state) {
    // Widening the front half of a widened line again is still a widening
    // of 8192 pixels; the values do not change the work.
    imgio::UNPACK8(buffer, fcb);
    benchmark::DoNotOptimize(g_line.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PACK8(benchmark::State& state) {
  const imgio::Fcb fcb = line_fcb(8);
  const imgio::ScanBuffer buffer(std::as_writable_bytes(std::span(g_line)));
  fill_pixels(g_line, 256);
  for (auto _ : state) {
    // PACK8 of a packed line again is still a valid narrowing of 8192 pixels.
    imgio::PACK8(buffer, fcb);
    benchmark::DoNotOptimize(g_line.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_UNPACK8_PACK8(benchmark::State& state) {
  const imgio::Fcb fcb = line_fcb(8);
  const imgio::ScanBuffer buffer(std::as_writable_bytes(std::span(g_line)));
  fill_bytes(buffer.first(kPixels));
  for (auto _ : state) {
    imgio::UNPACK8(buffer, fcb);
    benchmark::ClobberMemory();
    imgio::PACK8(buffer, fcb);
    benchmark::DoNotOptimize(g_line.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

histogram::HistTables g_tables;

void BM_Tally8(benchmark::State& state) {
  std::array<std::byte, kPixels> bytes{};
  fill_bytes(bytes);
  g_tables.tally.clear();
  for (auto _ : state) {
    g_tables.tally.add_line8(bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Tally16(benchmark::State& state) {
  std::array<std::int16_t, kPixels> pixels{};
  fill_pixels(pixels, static_cast<int>(state.range(0)));
  g_tables.tally.clear();
  for (auto _ : state) {
    g_tables.tally.add_line16(pixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// The derivation after the reads: classes, totals and spread, the grouping
// and the mode, for a tally of 2^26 pixels over the bounds given.
void BM_Derivation(benchmark::State& state) {
  const auto lower = static_cast<std::int32_t>(state.range(0));
  const auto upper = static_cast<std::int32_t>(state.range(1));
  std::array<std::int16_t, kPixels> pixels{};
  fill_pixels(pixels, 9000);
  g_tables.tally.clear();
  for (int line = 0; line < 8192; ++line) g_tables.tally.add_line16(pixels);
  g_tables.tally.fold();
  const std::int64_t range = histogram::range_size(lower, upper);
  for (auto _ : state) {
    g_tables.classes.clear();
    const histogram::WorkingBounds wb = histogram::working_bounds(lower, upper);
    std::int32_t wl = wb.lower;
    std::int32_t wu = wb.upper;
    histogram::JobResult job = histogram::evaluate(wl, wu, g_tables, range, lower, upper, std::int64_t{kPixels} * 8192);
    histogram::group_and_find_mode(job, g_tables.classes, 1);
    benchmark::DoNotOptimize(job);
  }
}

void BM_RerowInterpolate(benchmark::State& state) {
  alignas(64) std::array<std::int16_t, kPixels> upper{};
  alignas(64) std::array<std::int16_t, kPixels> lower{};
  alignas(64) std::array<std::int16_t, kPixels> out{};
  fill_pixels(upper, 4000);
  fill_pixels(lower, 300);
  const auto g = static_cast<std::int32_t>(state.range(0));
  std::int32_t m = 1;
  for (auto _ : state) {
    rerow::interpolate_line(upper, lower, m, g, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    m = m % g + 1;
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK(BM_UNPACK8);
BENCHMARK(BM_PACK8);
BENCHMARK(BM_UNPACK8_PACK8);
BENCHMARK(BM_Tally8);
BENCHMARK(BM_Tally16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Derivation)->Args({0, 255})->Args({0, 9999})->Args({0, 10000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RerowInterpolate)->Arg(3);

}  // namespace

BENCHMARK_MAIN();

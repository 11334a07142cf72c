// A small program that drives DISKIO step by step from its command line, for
// the golden transcripts. Steps (run in order):
//   unit U                     the stream number of the following steps (10 at first)
//   open-read                  FCB cleared, FCB(1) = 0, operation 0
//   open-write BITS PIXELS     FCB cleared, FCB(1) = BITS, FCB(2) = PIXELS, operation 0
//   read N                     operation 9, N times; each shows FCB(1), FCB(14)
//                              and up to 8 pixels of the buffer (8-bit widened)
//   write N                    operation 10, N times, scanline s holding 100 x s + p
//   close                      operation 6
//   op K                       operation K
//   set N=V                    FCB(N) = V
//   fcb                        shows the FCB entries DISKIO sets
//   show N,N,...               shows those FCB entries
//   -- ARGS...                 the rest are command-line file names (blank-name rule)
// It starts with LOGSTART and ends through STOPRUN with "DISKIO DRIVER".
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

namespace {

using namespace imgio;

std::int32_t number(std::string_view s) {
  std::int32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

void show_fcb(const Fcb& fcb) {
  const auto name = fcb.name();
  write(kScreen, "(1X,'FCB(8-11) = ''',A,'''')", std::string_view(name.data(), name.size()));
  for (int n : {1, 2, 3, 4, 5, 6, 7, 12, 14, 15, 16, 20, 21, 23, 24, 25, 26, 27})
    write(kScreen, "(1X,'FCB(',I3,') =',I11)", n, fcb(n));
}

void show_read(ScanBuffer buffer, Fcb& fcb) {
  std::string line = "READ " + std::to_string(fcb(1)) + " REC " + std::to_string(fcb(14));
  if (fcb(1) == kRead) {
    if (fcb(25) == 8) UNPACK8(buffer, fcb);
    line += " PIXELS";
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::clamp(fcb(2), 0, 8)); ++i) {
      auto lo = std::to_integer<std::uint16_t>(buffer[2 * i]);
      auto hi = std::to_integer<std::uint16_t>(buffer[2 * i + 1]);
      line += ' ' + std::to_string(static_cast<std::int16_t>(lo | hi << 8));
    }
  }
  write(kScreen, "(1X,A)", std::string_view(line));
}

void fill_scanline(ScanBuffer buffer, const Fcb& fcb, std::int32_t s) {
  const std::size_t bytes = static_cast<std::size_t>(fcb(25) / 8);
  for (std::size_t p = 1; p <= static_cast<std::size_t>(std::clamp(fcb(23), 0, kMaxPixels)); ++p) {
    const auto v = static_cast<std::uint16_t>(100 * s + static_cast<std::int32_t>(p));
    buffer[(p - 1) * bytes] = std::byte(v & 0xFF);
    if (bytes == 2) buffer[(p - 1) * 2 + 1] = std::byte(v >> 8);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int steps = argc;
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--") {
      steps = k;
      // The file-name arguments, as a program's spare arguments.
      argv[k] = argv[0];
      set_program_args(argc - k, argv + k);
      break;
    }
  }

  LOGSTART("DISKIO DRIVER");
  alignas(64) std::array<std::int16_t, 8192> pixels{};
  const ScanBuffer buffer = std::as_writable_bytes(std::span(pixels));
  Fcb fcb;
  std::int32_t unit = 10;
  std::int32_t written = 0;

  for (int k = 1; k < steps; ++k) {
    const std::string_view step = argv[k];
    auto arg = [&](int j, std::int32_t fallback) { return k + j < steps ? number(argv[k + j]) : fallback; };
    if (step == "unit") {
      unit = arg(1, 10);
      ++k;
    } else if (step == "open-read") {
      fcb.clear();
      DISKIO(0, unit, buffer, fcb);
    } else if (step == "open-write") {
      fcb.clear();
      fcb(1) = arg(1, 8);
      fcb(2) = arg(2, 100);
      k += 2;
      written = 0;
      DISKIO(0, unit, buffer, fcb);
    } else if (step == "read") {
      for (std::int32_t n = arg(1, 1); n > 0; --n) {
        DISKIO(9, unit, buffer, fcb);
        show_read(buffer, fcb);
      }
      ++k;
    } else if (step == "write") {
      for (std::int32_t n = arg(1, 1); n > 0; --n) {
        fill_scanline(buffer, fcb, ++written);
        DISKIO(10, unit, buffer, fcb);
      }
      ++k;
    } else if (step == "close") {
      DISKIO(6, unit, buffer, fcb);
    } else if (step == "op") {
      DISKIO(arg(1, 0), unit, buffer, fcb);
      ++k;
    } else if (step == "set" && k + 1 < steps) {
      const std::string_view a = argv[++k];
      const auto eq = a.find('=');
      if (eq != std::string_view::npos)
        fcb(std::clamp(number(a.substr(0, eq)), 1, kFcbEntries)) = number(a.substr(eq + 1));
    } else if (step == "fcb") {
      show_fcb(fcb);
    } else if (step == "show" && k + 1 < steps) {
      std::string_view list = argv[++k];
      while (!list.empty()) {
        const auto comma = std::min(list.find(','), list.size());
        const int n = std::clamp(number(list.substr(0, comma)), 1, kFcbEntries);
        write(kScreen, "(1X,'FCB(',I3,') =',I11)", n, fcb(n));
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    }
  }
  STOPRUN("DISKIO DRIVER");
}

#pragma once
// The picture as the backends hold it: 640 x 400 colour indexes and the
// 256-register colour table of 6-bit intensities.

#include <array>
#include <cstdint>

#include "display/screen.hpp"

namespace display::detail {

/// 6-bit intensity to 8 bits, rounded: 0 -> 0, 63 -> 255.
constexpr std::uint8_t expand6(int v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Frame {
  std::array<std::uint8_t, static_cast<std::size_t>(kColumns) * kRows> index{};
  std::array<Rgb8, kRegisters> colour{};  // already expanded to 8 bits

  void clear() {
    index.fill(0);
    colour.fill(Rgb8{});
  }
  void set_register(int k, int red, int green, int blue) {
    const auto ok = [](int v) { return v >= 0 && v <= 63; };
    if (k < 0 || k >= kRegisters || !ok(red) || !ok(green) || !ok(blue)) return;
    colour[static_cast<std::size_t>(k)] = Rgb8{expand6(red), expand6(green), expand6(blue)};
  }
  /// false when the position lies outside the picture.
  bool put(int column, int row, std::uint8_t k) {
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return false;
    index[static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)] = k;
    return true;
  }
  Rgb8 at(int column, int row) const {
    return colour[index[static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)]];
  }
};

}  // namespace display::detail

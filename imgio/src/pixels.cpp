// Pixels as values.
#include "imgio/pixels.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace imgio {

namespace {

// Returns the number of values written, bounded by the shorter of the two spans; values past that
// count are left as they were.
template <typename Value>
std::size_t decode(std::span<const std::byte> bytes, std::int32_t bits, std::span<Value> values) {
  if (bits == 8) {
    const std::size_t n = std::min(values.size(), bytes.size());
    // Blocks of 16 through local copies: a loop of a known count over storage
    // that cannot overlap, which the compiler vectorises even at -O2.
    constexpr std::size_t kBlock = 16;
    std::size_t p = 0;
    for (; p + kBlock <= n; p += kBlock) {
      std::array<std::uint8_t, kBlock> in{};
      std::array<Value, kBlock> out{};
      std::memcpy(in.data(), bytes.data() + p, kBlock);
      for (std::size_t k = 0; k < kBlock; ++k) out[k] = static_cast<Value>(in[k]);
      std::memcpy(values.data() + p, out.data(), sizeof out);
    }
    // The last n % 16 pixels: with n = 35 the blocks take 32 and this loop takes 3.
    for (; p < n; ++p) values[p] = static_cast<Value>(std::to_integer<std::uint8_t>(bytes[p]));
    return n;
  }
  if (bits == 16) {
    // An odd last byte is no whole pixel and is ignored: 5 bytes give 2 values.
    const std::size_t n = std::min(values.size(), bytes.size() / 2);
    for (std::size_t p = 0; p < n; ++p) {
      const auto low = std::to_integer<std::uint16_t>(bytes[2 * p]);
      const auto high = std::to_integer<std::uint16_t>(bytes[2 * p + 1]);
      // The low byte comes first, and the step through int16_t carries the sign: bytes FE FF make
      // 0xFFFE, which is -2. Pixels of 8 bits stay unsigned, so FF there is 255.
      values[p] = static_cast<Value>(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8U)));
    }
    return n;
  }
  // Any other pixel size decodes nothing, and the caller sees a count of 0.
  return 0;
}

}  // namespace

std::size_t decode_pixels(std::span<const std::byte> bytes, std::int32_t bits, std::span<std::int32_t> values) {
  return decode(bytes, bits, values);
}

// Both pixel sizes fit the narrower type: 0 to 255, and -32768 to 32767.
std::size_t decode_pixels(std::span<const std::byte> bytes, std::int32_t bits, std::span<std::int16_t> values) {
  return decode(bytes, bits, values);
}

// Values out of range are neither clamped nor reported, only their low bits are kept: at 8 bits
// 300 becomes 44 and -1 becomes 255.
std::size_t encode_pixels(std::span<const std::int32_t> values, std::int32_t bits, std::span<std::byte> bytes) {
  if (bits == 8) {
    const std::size_t n = std::min(values.size(), bytes.size());
    for (std::size_t p = 0; p < n; ++p) bytes[p] = std::byte(static_cast<std::uint32_t>(values[p]) & 0xFFU);
    return n;
  }
  if (bits == 16) {
    const std::size_t n = std::min(values.size(), bytes.size() / 2);
    for (std::size_t p = 0; p < n; ++p) {
      const auto v = static_cast<std::uint32_t>(values[p]);
      bytes[2 * p] = std::byte(v & 0xFFU);
      bytes[2 * p + 1] = std::byte((v >> 8U) & 0xFFU);
    }
    return n;
  }
  return 0;
}

}  // namespace imgio

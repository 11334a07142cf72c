// Pixels as values: the bytes of a scanline (a record, or the front of the
// scanline buffer after a read) taken as 8-bit unsigned or 16-bit signed
// numbers, and numbers put back as those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// Pixels of `bytes` as values, pixel 1 first: with `bits` 8 each byte is an
/// unsigned value 0 to 255, with 16 each two bytes, least significant first,
/// a signed value -32768 to 32767. Fills min(values.size(), bytes.size() /
/// (bits / 8)) values and returns that count; 0 when `bits` is neither 8 nor 16.
std::size_t decode_pixels(std::span<const std::byte> bytes, std::int32_t bits, std::span<std::int32_t> values);
/// The same into 16-bit values (every 8-bit and 16-bit pixel fits).
std::size_t decode_pixels(std::span<const std::byte> bytes, std::int32_t bits, std::span<std::int16_t> values);

/// Values back into the bytes of `bits`-bit pixels, keeping the low 8 or 16
/// bits of each (as PACK8 does: 256 becomes 0, -1 becomes 255); nothing is
/// clamped. Writes min(values.size(), bytes.size() / (bits / 8)) pixels and
/// returns that count; 0 when `bits` is neither 8 nor 16.
std::size_t encode_pixels(std::span<const std::int32_t> values, std::int32_t bits, std::span<std::byte> bytes);

}  // namespace imgio
#pragma GCC visibility pop

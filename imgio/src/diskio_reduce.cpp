// The in-place reduction of a scanline record to the window's pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imgio/diskio.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgio {

namespace {

// Every second pixel of B bytes, sixteen bytes of them out of thirty-two at a
// time, in vector registers: every lane of 2B bytes holds one kept pixel,
// widened (a 16-bit pixel sign-extended, a byte zero-extended) so that the
// saturating pack that narrows the lanes never saturates. Both halves are
// read before the result is written, and the result never reaches the bytes
// the next step reads. Returns the pixels done (0 without SSE2); the caller
// does the rest one at a time.
template <std::size_t B>
std::size_t every_second_pixel([[maybe_unused]] std::byte* data, [[maybe_unused]] std::size_t from,
                               [[maybe_unused]] std::size_t count, [[maybe_unused]] std::size_t room) {
#if defined(__SSE2__)
  constexpr std::size_t kPerStep = 16 / B;  // pixels out of each thirty-two bytes
  if (count < kPerStep || from + 32 > room) return 0;
  // The steps whose thirty-two bytes lie inside the buffer and whose pixels
  // are all the window's.
  const std::size_t steps = std::min(count / kPerStep, (room - from - 32) / 32 + 1);
  const std::byte* src = data + from;
  std::byte* dst = data;
  for (std::size_t k = 0; k < steps; ++k, src += 32, dst += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    __m128i out;
    if constexpr (B == 2) {
      out = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    } else {
      const __m128i low = _mm_set1_epi16(0x00FF);
      out = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
  }
  return steps * kPerStep;
#else
  return 0;
#endif
}

}  // namespace

WindowCheck reduce_to_window(ScanBuffer buffer, const Fcb& fcb) {
  const std::int64_t b = fcb(25) / 8;
  const std::int64_t first = (std::int64_t{fcb(4)} - 1) * b + 1;
  const std::int64_t last = (std::int64_t{fcb(27)} - 1) * b + 1;
  const std::int64_t step = (std::int64_t{fcb(6)} + 1) * b;
  if ((b != 1 && b != 2) || step < 1 || first < 1 || last + b - 1 > static_cast<std::int64_t>(buffer.size()))
    return WindowCheck::OutOfModel;
  const std::int64_t n = (last - first + step) / step;
  if (n < 1) return WindowCheck::Ok;
  // Byte positions from 1 as the record counts them; the destination never
  // runs ahead of its source, so one forward pass needs no second buffer.
  std::byte* const data = buffer.data();
  const auto count = static_cast<std::size_t>(n);
  const auto from = static_cast<std::size_t>(first - 1);
  const auto stride = static_cast<std::size_t>(step);
  if (stride == static_cast<std::size_t>(b)) {
    // No skip: one forward move, the same bytes as the byte-by-byte copy.
    std::memmove(data, data + from, count * stride);
    return WindowCheck::Ok;
  }
  if (b == 1) {
    const std::size_t done = stride == 2 ? every_second_pixel<1>(data, from, count, buffer.size()) : 0;
    for (std::size_t k = done; k < count; ++k) data[k] = data[from + k * stride];
    return WindowCheck::Ok;
  }
  // A pixel at a time: its two bytes are read before either is written.
  const std::size_t done = stride == 4 ? every_second_pixel<2>(data, from, count, buffer.size()) : 0;
  const std::byte* src = data + from + done * stride;
  for (std::byte *dst = data + 2 * done, *end = data + 2 * count; dst != end; dst += 2, src += stride) {
    std::uint16_t pixel = 0;
    std::memcpy(&pixel, src, sizeof pixel);
    std::memcpy(dst, &pixel, sizeof pixel);
  }
  return WindowCheck::Ok;
}

}  // namespace imgio

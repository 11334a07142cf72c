// The window arithmetic of DISKIO: short names, the header check, the window
// corrections and derived values, and the in-place window reduction.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imgio/diskio.hpp"
#include "imgio/inspect.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgio {

std::array<char, 16> short_name(std::string_view typed) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < typed.size(); ++k) {
    if (typed[k] == ':' || typed[k] == '\\' || typed[k] == '/') start = k + 1;
  }
  std::array<char, 16> out;
  out.fill(' ');
  for (std::size_t k = 0; k < 12 && start + k < typed.size(); ++k) out[k] = typed[start + k];
  return out;
}

WindowCheck check_header(const Fcb& fcb) {
  return inspect_header(fcb).any_of(kDiskioRefuses) ? WindowCheck::OutOfModel : WindowCheck::Ok;
}

void correct_window(Fcb& fcb) {
  // Sums are taken in 64 bits: the answers may be any 32-bit numbers.
  auto sum = [&](int first, int count) { return std::int64_t{fcb(first)} + fcb(count) - 1; };
  if (fcb(5) <= 0) fcb(5) = 1;
  if (fcb(4) <= 0) fcb(4) = 1;
  if (fcb(4) > fcb(23)) fcb(4) = fcb(23);
  if (fcb(5) > fcb(24)) fcb(5) = fcb(24);
  if (sum(4, 15) > fcb(23)) fcb(15) = fcb(23) - fcb(4) + 1;
  if (sum(5, 16) > fcb(24)) fcb(16) = fcb(24) - fcb(5) + 1;
  if (fcb(15) <= 0) fcb(15) = fcb(23) - fcb(4) + 1;  // the rest of the scanline
  if (fcb(16) <= 0) fcb(16) = fcb(24) - fcb(5) + 1;  // the rest of the file
}

WindowCheck derive_window(Fcb& fcb) {
  if (fcb(6) < 0 || fcb(7) < 0) return WindowCheck::OutOfModel;
  // In 64 bits: an FCB that check_header would refuse may make any of them
  // leave the 32-bit entries, and then none is set.
  const std::array<std::int64_t, 5> derived = {
      std::min<std::int64_t>(std::int64_t{fcb(5)} + fcb(16) - 1, fcb(24)) + 1,  // FCB(26)
      std::int64_t{fcb(5)} + 1,                                                 // FCB(14)
      std::min<std::int64_t>(std::int64_t{fcb(4)} + fcb(15) - 1, fcb(23)),      // FCB(27)
      (std::int64_t{fcb(15)} - 1) / (std::int64_t{fcb(6)} + 1) + 1,             // FCB(2)
      (std::int64_t{fcb(16)} - 1) / (std::int64_t{fcb(7)} + 1) + 1,             // FCB(3)
  };
  for (const std::int64_t v : derived) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return WindowCheck::OutOfModel;
  }
  fcb(26) = static_cast<std::int32_t>(derived[0]);
  fcb(14) = static_cast<std::int32_t>(derived[1]);
  fcb(27) = static_cast<std::int32_t>(derived[2]);
  fcb(2) = static_cast<std::int32_t>(derived[3]);
  fcb(3) = static_cast<std::int32_t>(derived[4]);
  return WindowCheck::Ok;
}

namespace {

std::uint64_t load64(const std::byte* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Every second pixel of B bytes, eight bytes of them out of sixteen at a
// time (a word's lanes picked with masks and shifts: the little-endian
// buffer). Both words are read before the result is written, and the result
// never reaches the bytes the next step reads. Returns the pixels done; the
// caller does the rest one at a time.
template <std::size_t B>
std::size_t every_second_pixel(std::byte* data, std::size_t from, std::size_t count, std::size_t room) {
  constexpr std::size_t kPerStep = 8 / B;  // pixels out of each sixteen bytes
  if (count < kPerStep || from + 16 > room) return 0;
  // The steps whose sixteen bytes lie inside the buffer and whose pixels are
  // all the window's.
  const std::size_t steps = std::min(count / kPerStep, (room - from - 16) / 16 + 1);
  const std::byte* src = data + from;
  std::byte* dst = data;
  std::size_t k = 0;
#if defined(__SSE2__)
  // Two steps at a time in vector registers: every lane of 2B bytes holds one
  // kept pixel, widened (a 16-bit pixel sign-extended, a byte zero-extended)
  // so that the saturating pack that narrows the lanes never saturates.
  for (; k + 2 <= steps; k += 2, src += 32, dst += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    __m128i out;
    if constexpr (B == 2) {
      out = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    } else {
      const __m128i low = _mm_set1_epi16(0x00FF);
      out = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
  }
#endif
  for (; k < steps; ++k, src += 16, dst += 8) {
    const std::uint64_t w0 = load64(src);
    const std::uint64_t w1 = load64(src + 8);
    std::uint64_t out = 0;
    if constexpr (B == 2) {
      out = (w0 & 0xFFFFu) | ((w0 >> 16) & 0xFFFF0000u) | ((w1 & 0xFFFFu) << 32) | ((w1 << 16) & 0xFFFF000000000000u);
    } else {
      auto half = [](std::uint64_t w) {
        w &= 0x00FF00FF00FF00FFu;
        w = (w | (w >> 8)) & 0x0000FFFF0000FFFFu;
        return (w | (w >> 16)) & 0xFFFFFFFFu;
      };
      out = half(w0) | (half(w1) << 32);
    }
    std::memcpy(dst, &out, sizeof out);
  }
  return steps * kPerStep;
}

}  // namespace

WindowCheck reduce_to_window(ScanBuffer buffer, const Fcb& fcb) {
  const std::int64_t b = fcb(25) / 8;
  const std::int64_t first = (std::int64_t{fcb(4)} - 1) * b + 1;
  const std::int64_t last = (std::int64_t{fcb(27)} - 1) * b + 1;
  const std::int64_t step = (std::int64_t{fcb(6)} + 1) * b;
  if (b < 1 || step < 1 || first < 1 || last + b - 1 > static_cast<std::int64_t>(buffer.size()))
    return WindowCheck::OutOfModel;
  const std::int64_t n = (last - first + step) / step;
  if (n < 1) return WindowCheck::Ok;
  // Byte positions from 1 as the record counts them; the destination never
  // runs ahead of its source, so one forward pass needs no second buffer.
  std::byte* const data = buffer.data();
  const auto count = static_cast<std::size_t>(n);
  const auto from = static_cast<std::size_t>(first - 1);
  const auto stride = static_cast<std::size_t>(step);
  const auto width = static_cast<std::size_t>(b);
  if (stride == width) {
    // No skip: one forward move, the same bytes as the byte-by-byte copy.
    std::memmove(data, data + from, count * stride);
    return WindowCheck::Ok;
  }
  std::size_t done = 0;
  if (stride == 2 * width) {
    if (width == 1) done = every_second_pixel<1>(data, from, count, buffer.size());
    if (width == 2) done = every_second_pixel<2>(data, from, count, buffer.size());
  }
  if (b == 1) {
    for (std::size_t k = done; k < count; ++k) data[k] = data[from + k * stride];
  } else if (b == 2) {
    // A pixel at a time: its two bytes are read before either is written.
    const std::byte* src = data + from + done * stride;
    for (std::byte *dst = data + 2 * done, *end = data + 2 * count; dst != end; dst += 2, src += stride) {
      std::uint16_t pixel = 0;
      std::memcpy(&pixel, src, sizeof pixel);
      std::memcpy(dst, &pixel, sizeof pixel);
    }
  } else {
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t c = 0; c < width; ++c) data[k * width + c] = data[from + k * stride + c];
  }
  return WindowCheck::Ok;
}

}  // namespace imgio

// rerow's repair steps.
#include "repair.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imgio/diskio.hpp"

namespace rerow {

namespace {

imgio::ScanBuffer bytes_of(ScanLine& line) { return std::as_writable_bytes(std::span(line)); }

bool eight_bit(const imgio::Fcb& in) { return in(25) == 8; }

/// The bytes of the window's pixels of a scanline (little-endian 16-bit
/// pixels or bytes, imgio/fcb.hpp).
std::size_t line_bytes(const imgio::Fcb& in) {
  return static_cast<std::size_t>(line_pixels(in)) * (eight_bit(in) ? 1 : 2);
}

/// Operation 9 on the input: the window's pixels of the next scanline
/// (`used` bytes, line_bytes) in job.read, where DISKIO holds them (until the
/// next read).
inline Outcome read_next(Repair& job, std::size_t used) {
  job.read = imgio::DISKIO_view(kInputUnit, bytes_of(job.buffer), job.in, used);
  if (job.in(1) == imgio::kEndOfWindow) return Outcome::EndOfWindow;
  if (job.in(1) < imgio::kEndOfWindow) return Outcome::Failed;
  return Outcome::Continue;
}
Outcome read_next(Repair& job) { return read_next(job, line_bytes(job.in)); }

/// Operation 10 on the output from `line`. A failed write leaves -2 in the
/// output's FCB(1), where it held the pixel size.
Outcome write_line(Repair& job, ScanLine& line) {
  imgio::DISKIO(10, kOutputUnit, bytes_of(line), job.out);
  return job.out(1) < 0 ? Outcome::Failed : Outcome::Continue;
}

// The 8-bit conversions of the repair, a block of pixels at a time (the
// optimiser makes vector code of the fixed-length inner loops).
constexpr std::size_t kBlock = 32;

/// line(i) = bytes(i) as 0 to 255, for i below n: what UNPACK8 and a copy give.
void widen_bytes(const std::byte* __restrict bytes, std::int16_t* __restrict line, std::size_t n) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = i; j < i + kBlock; ++j) line[j] = std::to_integer<std::int16_t>(bytes[j]);
  }
  for (; i < n; ++i) line[i] = std::to_integer<std::int16_t>(bytes[i]);
}

/// bytes(i) = the low byte of line(i), for i below n: what PACK8 gives.
void narrow_to_bytes(const std::int16_t* __restrict line, std::byte* __restrict bytes, std::size_t n) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = i; j < i + kBlock; ++j) bytes[j] = static_cast<std::byte>(line[j] & 0xFF);
  }
  for (; i < n; ++i) bytes[i] = static_cast<std::byte>(line[i] & 0xFF);
}

/// Copies the n pixels just read into `line`, widened when 8-bit.
void take_line(Repair& job, ScanLine& line) {
  const auto n = static_cast<std::size_t>(line_pixels(job.in));
  if (eight_bit(job.in)) {
    widen_bytes(job.read.data(), line.data(), n);
  } else {
    std::memcpy(line.data(), job.read.data(), 2 * n);
  }
}

}  // namespace

void prepare_output(const imgio::Fcb& in, imgio::Fcb& out) {
  out.clear(4, imgio::kFcbEntries);
  for (int n = 1; n <= 3; ++n) out(n) = in(n);
}

std::int16_t interpolate(std::int16_t upper, std::int16_t lower, std::int32_t m, std::int32_t g) {
  // 64-bit so that a large G cannot overflow the product; within the 32-bit
  // range the result is the same.
  const std::int64_t step = (std::int64_t{lower} - upper) * m / (std::int64_t{g} + 1);
  return static_cast<std::int16_t>(upper + step);
}

// Why one multiplication is exact. Let D = g + 1, a = |d| <= A (the limit)
// and x = a m / D, whose fraction is at most (D - 1) / D. With
// factor = ceil(m 2^s / D) = m 2^s / D + e (0 <= e < 1),
// a factor / 2^s = x + a e / 2^s, and a e / 2^s < A / 2^s <= 1 / D as long
// as A D <= 2^s: the error never carries x past the next integer, so the
// shifted product rounded down is floor(x). Since m < D, factor < 2^s.
// s = 16 serves A = 255 up to D = 257 (a product < 2^24 whose high half is
// the quotient); s = 32 serves A = 65535 up to D = 65536 (a product < 2^48);
// s = 47 every D up to 2^31 (a product < 2^63).
LineStep::LineStep(std::int32_t m, std::int32_t g, std::int32_t limit) {
  const auto d = static_cast<std::uint64_t>(g) + 1;
  const auto mm = static_cast<std::uint64_t>(m);
  if (limit <= kEightBitLimit && d <= 257) {
    shift_ = 16;
  } else if (d <= 65536) {
    shift_ = 32;
  } else {
    shift_ = 47;
    // m 2^47 / D in two steps of long division (m 2^47 needs 78 bits).
    const std::uint64_t high = mm << 23;          // < 2^54
    const std::uint64_t rest = (high % d) << 24;  // < 2^55
    factor_ = ((high / d) << 24) + rest / d + (rest % d != 0 ? 1 : 0);
    return;
  }
  const std::uint64_t scaled = mm << shift_;  // < 2^48
  factor_ = scaled / d + (scaled % d != 0 ? 1 : 0);
}

namespace {

/// dest(i) = narrow(up(i) + step(low(i) - up(i))) for i below n, in blocks
/// of a fixed length that the optimiser turns into vector code.
template <typename Pixel, typename Step, typename Narrow>
void interpolate_pixels(const std::int16_t* __restrict up, const std::int16_t* __restrict low, Pixel* __restrict dest,
                        std::size_t n, Step step, Narrow narrow) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = i; j < i + kBlock; ++j) {
      const std::int32_t u = up[j];
      dest[j] = narrow(u + step(std::int32_t{low[j]} - u));
    }
  }
  for (; i < n; ++i) {
    const std::int32_t u = up[i];
    dest[i] = narrow(u + step(std::int32_t{low[i]} - u));
  }
}

/// One 8-bit pixel with a 16-bit multiplier, in 16-bit arithmetic: the
/// difference of two values 0 to 255 and the high half of its magnitude
/// times the multiplier.
inline std::byte interpolate_byte(std::int16_t u, std::int16_t l, std::uint16_t f) {
  const auto d = static_cast<std::int16_t>(l - u);
  const auto sign = static_cast<std::int16_t>(d >> 15);  // 0 or -1
  const auto a = static_cast<std::uint16_t>((d ^ sign) - sign);
  const auto q = static_cast<std::int16_t>((std::uint32_t{a} * f) >> 16);
  return static_cast<std::byte>((u + ((q ^ sign) - sign)) & 0xFF);
}

void interpolate_bytes(const std::int16_t* __restrict up, const std::int16_t* __restrict low,
                       std::byte* __restrict dest, std::size_t n, std::uint16_t f) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = i; j < i + kBlock; ++j) dest[j] = interpolate_byte(up[j], low[j], f);
  }
  for (; i < n; ++i) dest[i] = interpolate_byte(up[i], low[i], f);
}

/// One 16-bit pixel with a 32-bit multiplier f = f_high 2^16 + f_low, in
/// 16-bit words: a = |l - u| fits 16 bits, and (a f) >> 32 is the high word of
/// a f_high plus the carry out of its low word and (a f_low) >> 16. The pixel
/// is u moved by that step toward l, which lands within 16 bits.
inline std::int16_t interpolate_word(std::int16_t u, std::int16_t l, std::uint16_t f_high, std::uint16_t f_low) {
  const auto uu = static_cast<std::uint16_t>(u);
  const auto ll = static_cast<std::uint16_t>(l);
  const bool down = l < u;
  const auto a = static_cast<std::uint16_t>(down ? uu - ll : ll - uu);
  const auto low = static_cast<std::uint16_t>((std::uint32_t{a} * f_low) >> 16);
  const std::uint32_t product = std::uint32_t{a} * f_high;
  const auto product_low = static_cast<std::uint16_t>(product);
  const auto carry = static_cast<std::uint16_t>(static_cast<std::uint16_t>(product_low + low) < low ? 1 : 0);
  const auto q = static_cast<std::uint16_t>((product >> 16) + carry);
  return static_cast<std::int16_t>(down ? uu - q : uu + q);
}

void interpolate_words(const std::int16_t* __restrict up, const std::int16_t* __restrict low,
                       std::int16_t* __restrict dest, std::size_t n, std::uint16_t f_high, std::uint16_t f_low) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = i; j < i + kBlock; ++j) dest[j] = interpolate_word(up[j], low[j], f_high, f_low);
  }
  for (; i < n; ++i) dest[i] = interpolate_word(up[i], low[i], f_high, f_low);
}

/// The line with the multiplier at its width: the 32-bit one as the high
/// half of a product of two 32-bit words, which vectorises.
template <typename Pixel, typename Narrow>
void interpolate_with(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, const LineStep& step,
                      std::span<Pixel> out, Narrow narrow) {
  if (step.shift() == 32) {
    // |d| < 2^16 times the 32-bit multiplier, its high word, from two 16-bit
    // halves: (a f) >> 32 = (a f_high + ((a f_low) >> 16)) >> 16, no term
    // passing 32 bits (a f_high <= (2^16 - 1)^2).
    const auto f_high = static_cast<std::uint16_t>(step.factor() >> 16);
    const auto f_low = static_cast<std::uint16_t>(step.factor() & 0xFFFF);
    interpolate_pixels(
        upper.data(), lower.data(), out.data(), out.size(),
        [f_high, f_low](std::int32_t d) {
          const std::int32_t sign = d >> 31;
          const auto a = static_cast<std::uint16_t>((d ^ sign) - sign);
          const std::uint32_t low = (std::uint32_t{a} * f_low) >> 16;
          const auto q = static_cast<std::int32_t>((std::uint32_t{a} * f_high + low) >> 16);
          return (q ^ sign) - sign;
        },
        narrow);
  } else {
    interpolate_pixels(
        upper.data(), lower.data(), out.data(), out.size(), [&step](std::int32_t d) { return step.of(d); }, narrow);
  }
}

}  // namespace

void interpolate_line(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                      std::int32_t g, std::span<std::int16_t> out) {
  const LineStep step(m, g);
  if (step.shift() == 32) {
    interpolate_words(upper.data(), lower.data(), out.data(), out.size(),
                      static_cast<std::uint16_t>(step.factor() >> 16),
                      static_cast<std::uint16_t>(step.factor() & 0xFFFF));
    return;
  }
  interpolate_with(upper, lower, step, out, [](std::int32_t v) { return static_cast<std::int16_t>(v); });
}

void interpolate_line8(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                       std::int32_t g, std::span<std::byte> out) {
  // The lines hold 8-bit pixels widened: no difference passes 255.
  const LineStep step(m, g, LineStep::kEightBitLimit);
  if (step.shift() == 16) {
    interpolate_bytes(upper.data(), lower.data(), out.data(), out.size(), static_cast<std::uint16_t>(step.factor()));
    return;
  }
  interpolate_with(upper, lower, step, out,
                   [](std::int32_t v) { return static_cast<std::byte>(static_cast<std::uint32_t>(v) & 0xFF); });
}

int line_pixels(const imgio::Fcb& in) { return std::clamp(in(2), 0, imgio::kMaxPixels); }

namespace {

/// The copy of scanlines as read, until C reaches `end`: operation 9 on the
/// input, then operation 10 on the output from where DISKIO holds the
/// record. The job's entries are kept in locals for the loop, so that the
/// calls of the copy do not make it load them again for every scanline.
/// kCountEveryRead: C counts a read that ends the window or fails as well.
template <bool kCountEveryRead>
Outcome copy_lines(Repair& job, std::int64_t end) {
  imgio::Fcb& in = job.in;
  imgio::Fcb& out = job.out;
  const imgio::ScanBuffer buffer = bytes_of(job.buffer);
  const std::size_t used = line_bytes(in);
  std::int64_t consumed = job.consumed;
  std::span<const std::byte> record;
  Outcome outcome = Outcome::Continue;
  do {
    record = imgio::DISKIO_view(kInputUnit, buffer, in, used);
    if (in(1) <= imgio::kEndOfWindow) {
      if constexpr (kCountEveryRead) ++consumed;
      outcome = in(1) == imgio::kEndOfWindow ? Outcome::EndOfWindow : Outcome::Failed;
      break;
    }
    ++consumed;
    imgio::DISKIO_write(kOutputUnit, record, out);
    if (out(1) < 0) {
      outcome = Outcome::Failed;
      break;
    }
  } while (consumed < end);
  job.consumed = consumed;
  job.read = record;
  return outcome;
}

}  // namespace

Outcome copy_up_to_group(Repair& job, std::int32_t top) { return copy_lines<true>(job, std::int64_t{top} - 1); }

void keep_upper_line(Repair& job) { take_line(job, job.upper); }

Outcome skip_bad_lines(Repair& job) {
  for (std::int32_t j = 1; j <= job.group_size; ++j) {
    if (const Outcome read = read_next(job); read != Outcome::Continue) return read;
  }
  return Outcome::Continue;
}

Outcome read_lower_line(Repair& job) {
  if (const Outcome read = read_next(job); read != Outcome::Continue) return read;
  take_line(job, job.lower);
  return Outcome::Continue;
}

Outcome write_repaired_lines(Repair& job) {
  const auto n = static_cast<std::size_t>(line_pixels(job.in));
  const std::span<const std::int16_t> upper(job.upper.data(), n);
  const std::span<const std::int16_t> lower(job.lower.data(), n);
  for (std::int32_t m = 1; m <= job.group_size; ++m) {
    if (eight_bit(job.in)) {
      // Narrowed as PACK8 would narrow the interpolated line.
      interpolate_line8(upper, lower, m, job.group_size, bytes_of(job.buffer).first(n));
    } else {
      interpolate_line(upper, lower, m, job.group_size, std::span(job.buffer.data(), n));
    }
    if (write_line(job, job.buffer) == Outcome::Failed) return Outcome::Failed;
  }
  return Outcome::Continue;
}

Outcome write_lower_line(Repair& job) {
  if (!eight_bit(job.in)) return write_line(job, job.lower);
  // Narrowed back into the buffer: the bytes as read.
  narrow_to_bytes(job.lower.data(), bytes_of(job.buffer).data(), static_cast<std::size_t>(line_pixels(job.in)));
  return write_line(job, job.buffer);
}

Outcome repair_group(Repair& job, std::int32_t top) {
  if (const Outcome o = copy_up_to_group(job, top); o != Outcome::Continue) return o;
  keep_upper_line(job);
  if (const Outcome o = skip_bad_lines(job); o != Outcome::Continue) return o;
  if (const Outcome o = read_lower_line(job); o != Outcome::Continue) return o;
  if (const Outcome o = write_repaired_lines(job); o != Outcome::Continue) return o;
  if (const Outcome o = write_lower_line(job); o != Outcome::Continue) return o;
  job.consumed += std::int64_t{job.group_size} + 1;
  return Outcome::Continue;
}

Outcome copy_rest(Repair& job) { return copy_lines<false>(job, job.in(3)); }

Outcome close_images(Repair& job, Outcome outcome) {
  if (outcome == Outcome::Failed) job.out(1) = imgio::kFailed;
  imgio::DISKIO(6, kInputUnit, bytes_of(job.buffer), job.in);
  imgio::DISKIO(6, kOutputUnit, bytes_of(job.buffer), job.out);
  return job.out(1) < 0 ? Outcome::Failed : outcome;
}

}  // namespace rerow

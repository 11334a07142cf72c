// rerow's repair steps.
#include "repair.hpp"

#include <algorithm>
#include <cstddef>

#include "imgio/diskio.hpp"

namespace rerow {

namespace {

imgio::ScanBuffer bytes_of(ScanLine& line) { return std::as_writable_bytes(std::span(line)); }

bool eight_bit(const imgio::Fcb& in) { return in(25) == 8; }

/// Operation 9 on the input into the scanline buffer (the lines hold the
/// little-endian pixels of the scanline buffer, imgio/fcb.hpp).
Outcome read_next(Repair& job) {
  imgio::DISKIO(9, kInputUnit, bytes_of(job.buffer), job.in);
  if (job.in(1) == imgio::kEndOfWindow) return Outcome::EndOfWindow;
  if (job.in(1) < imgio::kEndOfWindow) return Outcome::Failed;
  return Outcome::Continue;
}

/// Operation 10 on the output from `line`. A failed write leaves -2 in the
/// output's FCB(1), where it held the pixel size.
Outcome write_line(Repair& job, ScanLine& line) {
  imgio::DISKIO(10, kOutputUnit, bytes_of(line), job.out);
  return job.out(1) < 0 ? Outcome::Failed : Outcome::Continue;
}

/// Widens the buffer when 8-bit and copies its n pixels into `line`.
void take_line(Repair& job, ScanLine& line) {
  if (eight_bit(job.in)) imgio::UNPACK8(bytes_of(job.buffer), job.in);
  const auto n = static_cast<std::size_t>(line_pixels(job.in));
  std::copy_n(job.buffer.begin(), n, line.begin());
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

// Why one multiplication is exact. Let D = g + 1, a = |d| <= 65535 and
// x = a m / D, whose fraction is at most (D - 1) / D. With
// factor = ceil(m 2^s / D) = m 2^s / D + e (0 <= e < 1),
// a factor / 2^s = x + a e / 2^s, and a e / 2^s < 65535 / 2^s <= 1 / D as long
// as 65535 D <= 2^s: the error never carries x past the next integer, so the
// shifted product rounded down is floor(x). s = 32 serves every D up to 65536
// (factor < 2^32, product < 2^48); s = 47 every D up to 2^31 (factor < 2^47,
// product < 2^63).
LineStep::LineStep(std::int32_t m, std::int32_t g) {
  const auto d = static_cast<std::uint64_t>(g) + 1;
  const auto mm = static_cast<std::uint64_t>(m);
  if (d <= 65536) {
    shift_ = kNarrowShift;
    const std::uint64_t scaled = mm << kNarrowShift;  // < 2^48
    factor_ = scaled / d + (scaled % d != 0 ? 1 : 0);
  } else {
    shift_ = kWideShift;
    // m 2^47 / D in two steps of long division (m 2^47 needs 78 bits).
    const std::uint64_t high = mm << 23;  // < 2^54
    const std::uint64_t rest = (high % d) << 24;  // < 2^55
    factor_ = ((high / d) << 24) + rest / d + (rest % d != 0 ? 1 : 0);
  }
}

namespace {

/// out(i) = narrow(upper(i) + step.of(lower(i) - upper(i))).
template <typename Pixel, typename Narrow>
void interpolate_pixels(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower,
                        const LineStep& step, std::span<Pixel> out, Narrow narrow) {
  const std::int16_t* up = upper.data();
  const std::int16_t* low = lower.data();
  Pixel* dest = out.data();
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t u = up[i];
    dest[i] = narrow(u + step.of(std::int32_t{low[i]} - u));
  }
}

}  // namespace

void interpolate_line(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                      std::int32_t g, std::span<std::int16_t> out) {
  interpolate_pixels(upper, lower, LineStep(m, g), out, [](std::int32_t v) { return static_cast<std::int16_t>(v); });
}

void interpolate_line8(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                       std::int32_t g, std::span<std::byte> out) {
  interpolate_pixels(upper, lower, LineStep(m, g), out,
                     [](std::int32_t v) { return static_cast<std::byte>(static_cast<std::uint32_t>(v) & 0xFF); });
}

int line_pixels(const imgio::Fcb& in) { return std::clamp(in(2), 0, imgio::kMaxPixels); }

Outcome copy_up_to_group(Repair& job, std::int32_t top) {
  do {
    const Outcome read = read_next(job);
    ++job.consumed;
    if (read != Outcome::Continue) return read;
    if (write_line(job, job.buffer) == Outcome::Failed) return Outcome::Failed;
  } while (job.consumed < std::int64_t{top} - 1);
  return Outcome::Continue;
}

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
  if (eight_bit(job.in)) imgio::PACK8(bytes_of(job.lower), job.in);
  return write_line(job, job.lower);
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

Outcome copy_rest(Repair& job) {
  do {
    if (const Outcome read = read_next(job); read != Outcome::Continue) return read;
    ++job.consumed;
    if (write_line(job, job.buffer) == Outcome::Failed) return Outcome::Failed;
  } while (job.consumed < job.in(3));
  return Outcome::Continue;
}

Outcome close_images(Repair& job, Outcome outcome) {
  if (outcome == Outcome::Failed) job.out(1) = imgio::kFailed;
  imgio::DISKIO(6, kInputUnit, bytes_of(job.buffer), job.in);
  imgio::DISKIO(6, kOutputUnit, bytes_of(job.buffer), job.out);
  return job.out(1) < 0 ? Outcome::Failed : outcome;
}

}  // namespace rerow

// rerow's repair steps: the copy up to a group, its upper and lower lines,
// the skipped bad scanlines, the interpolated scanlines, and the copy of the
// rest of the window.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "imgio/fcb.hpp"

namespace rerow {

/// Stream numbers of the input and output images.
inline constexpr std::int32_t kInputUnit = 12;
inline constexpr std::int32_t kOutputUnit = 14;
/// The program's title in the run log.
inline constexpr std::string_view kLogTitle = "----- REROW -----";

/// The scanline buffer and the upper and lower lines: 8192 16-bit pixels.
using ScanLine = std::array<std::int16_t, imgio::kMaxPixels>;

/// How a step of the repair ended.
enum class Outcome : std::uint8_t {
  Continue,     // go on with the next step
  EndOfWindow,  // a read found the window used up: close and end normally
  Failed,       // a read or write failed (DISKIO has reported it): close, EXIT 3
};

/// One run's images and lines, all owned by main, with G and C.
struct Repair {
  imgio::Fcb& in;
  imgio::Fcb& out;
  ScanLine& buffer;
  ScanLine& upper;
  ScanLine& lower;
  std::int32_t group_size = 0;  // G, the bad scanlines in every group
  std::int64_t consumed = 0;    // C, scanlines of the window read so far
  // The window's pixels of the scanline read last, where DISKIO holds them.
  std::span<const std::byte> read{};
};

/// The output FCB for the input's window: entries 1 to 3 (pixel size, the
/// window's pixels per scanline and scanlines) from the opened input FCB,
/// entries 4 to 128 zero.
void prepare_output(const imgio::Fcb& in, imgio::Fcb& out);

/// The m-th of g scanlines between `upper` and `lower`:
/// upper + ((lower - upper) x m) / (g + 1), the step truncated toward zero.
/// Needs 1 <= m <= g; the result lies between the two neighbours.
[[nodiscard]] std::int16_t interpolate(std::int16_t upper, std::int16_t lower, std::int32_t m, std::int32_t g);

/// The step of the m-th of g repaired scanlines as a multiplier: for every
/// pixel difference d from -limit to limit, of(d) is (d x m) / (g + 1)
/// truncated toward zero, found by one multiplication and a shift instead of
/// a division (1 <= m <= g). The multiplier is as narrow as the limit and g
/// allow: 16 bits for 8-bit pixels (limit 255) and g + 1 <= 257, 32 bits
/// for g + 1 <= 65536, else 47 bits.
class LineStep {
 public:
  static constexpr std::int32_t kEightBitLimit = 255;
  static constexpr std::int32_t kSixteenBitLimit = 65535;  // 32767 - (-32768)

  LineStep(std::int32_t m, std::int32_t g, std::int32_t limit = kSixteenBitLimit);
  [[nodiscard]] int shift() const { return shift_; }
  [[nodiscard]] std::uint64_t factor() const { return factor_; }
  [[nodiscard]] std::int32_t of(std::int32_t d) const {
    // |d| x m / (g + 1) rounded down is |d| x factor >> shift; the sign goes
    // back on afterwards, so the step is truncated toward zero.
    const std::int32_t sign = d >> 31;  // 0 or -1
    const auto magnitude = static_cast<std::uint64_t>(static_cast<std::uint32_t>((d ^ sign) - sign));
    const auto q = static_cast<std::int32_t>((magnitude * factor_) >> shift_);
    return (q ^ sign) - sign;
  }

 private:
  std::uint64_t factor_;
  int shift_;
};

/// Fills out(i) = interpolate(upper(i), lower(i), m, g) for every i of `out`
/// (upper and lower are at least as long), without a division per pixel.
void interpolate_line(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                      std::int32_t g, std::span<std::int16_t> out);
/// The same for lines of 8-bit pixels widened (values 0 to 255), narrowed
/// back (the low byte, as PACK8 narrows) into `out`, one byte a pixel.
void interpolate_line8(std::span<const std::int16_t> upper, std::span<const std::int16_t> lower, std::int32_t m,
                       std::int32_t g, std::span<std::byte> out);

/// n, the pixels every copy and interpolation covers: the input's FCB(2),
/// 0 when below 1, never more than a line holds.
[[nodiscard]] int line_pixels(const imgio::Fcb& in);

/// Copies scanlines unchanged (operation 9, then 10) until C is at least
/// T - 1, always at least one: the test follows each transfer.
/// C counts each read, the one that finds the end of the window included.
[[nodiscard]] Outcome copy_up_to_group(Repair& job, std::int32_t top);

/// The scanline copied last becomes the upper line (widened when 8-bit).
void keep_upper_line(Repair& job);

/// Reads and drops the G bad scanlines; C is not changed.
[[nodiscard]] Outcome skip_bad_lines(Repair& job);

/// Reads the first good scanline after the group into the lower line
/// (widened when 8-bit).
[[nodiscard]] Outcome read_lower_line(Repair& job);

/// Writes the G scanlines interpolated between the upper and lower lines
/// (narrowed when 8-bit) through the scanline buffer.
[[nodiscard]] Outcome write_repaired_lines(Repair& job);

/// Writes the lower line (narrowed back to the bytes read when 8-bit).
[[nodiscard]] Outcome write_lower_line(Repair& job);

/// One group whose top scanline is T: the copy up to it, the upper line, the
/// skipped bad scanlines, the lower line, the G repaired scanlines and the
/// lower line written; then C = C + G + 1.
[[nodiscard]] Outcome repair_group(Repair& job, std::int32_t top);

/// Copies the rest of the window unchanged until C is at least the input's
/// FCB(3); the first read is made before any test.
[[nodiscard]] Outcome copy_rest(Repair& job);

/// Closes the input, then the output (operation 6 on both). After a failed
/// read the output is incomplete: its FCB(1) is set to -2 first, as a failed
/// write leaves it, so that its header marks it unusable. Returns Failed
/// when the run failed or the output's close did (its header not rewritten),
/// else `outcome`.
[[nodiscard]] Outcome close_images(Repair& job, Outcome outcome);

}  // namespace rerow

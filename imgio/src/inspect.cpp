// The inspection of a header and its file's length.
#include "imgio/inspect.hpp"

#include <limits>

namespace imgio {

namespace {

using F = HeaderFinding;

// One below the 32-bit maximum, so a line count plus one still fits in 32 bits.
constexpr std::int64_t kMaxLines = std::numeric_limits<std::int32_t>::max() - 1;

void add_if(HeaderFindings& out, bool found, HeaderFinding f) {
  if (found) out.add(f);
}

/// The findings of the record length L against the buffer and the scanline.
void inspect_record_length(HeaderFindings& out, std::int64_t l, std::int64_t pixels, std::int64_t bits) {
  // A zero or negative length gets this one finding; without the return it would also be reported
  // as below 100.
  if (l <= 0) {
    out.add(F::NoRecordLength);
    return;
  }
  add_if(out, l > static_cast<std::int64_t>(kBufferBytes), F::RecordTooLong);
  // Tested only for 8 or 16 bits and a positive width, as no scanline size follows from other
  // values. With 512 pixels of 16 bits a scanline needs 1024 bytes, so L = 1000 is a finding and L
  // = 1024 is not.
  add_if(out, (bits == 8 || bits == 16) && pixels > 0 && l < pixels * bits / 8, F::RecordBelowPixels);
  add_if(out, l < 100, F::RecordBelow100);
}

/// The file's length against the closed length of an image of `lines` records of L bytes after the header.
void inspect_length(HeaderFindings& out, std::int32_t l, std::int32_t lines, std::int64_t file_length) {
  // A negative file length skips the comparison, while 0 is still compared. Without a usable L and
  // line count there is no expected length, and those values have findings of their own.
  if (file_length < 0 || l <= 0 || lines <= 0 || lines > kMaxLines) return;
  const std::int64_t want = closed_file_length(l, lines);
  add_if(out, file_length < want, F::LengthShort);
  add_if(out, file_length > want, F::LengthLong);
}

}  // namespace

// Collects findings rather than stopping at the first, so one bad value can add several: bits = 12
// with a status of 16 gives both SizeNotBits and Bits.
HeaderFindings inspect_header(const Fcb& fcb, std::int64_t file_length) {
  HeaderFindings out;
  // Widened to 64 bits, so that pixels * bits cannot overflow in the record length check.
  const std::int64_t status = fcb(1), pixels = fcb(23), lines = fcb(24), bits = fcb(25);
  add_if(out, status < 0, F::NegativeStatus);
  add_if(out, status == kFailed, F::FailedWrite);
  add_if(out, status != bits, F::SizeNotBits);
  add_if(out, bits != 8 && bits != 16, F::Bits);
  add_if(out, pixels <= 0, F::NoPixels);
  add_if(out, pixels > kMaxPixels, F::TooWide);
  add_if(out, lines <= 0, F::NoLines);
  add_if(out, lines > kMaxLines, F::TooManyLines);
  // Held against the fixed limit, not the image's own width: a value above fcb(23) but within
  // kMaxPixels adds nothing.
  add_if(out, fcb(2) < 1 || fcb(2) > kMaxPixels, F::WindowPixels);
  add_if(out, fcb(3) < 1 || fcb(3) > kMaxLines, F::WindowLines);
  inspect_record_length(out, fcb(12), pixels, bits);
  inspect_length(out, fcb(12), fcb(24), file_length);
  return out;
}

std::string_view finding_name(HeaderFinding f) {
  // There is no default case, so compilers that check enum switches can point out a finding added
  // without a name.
  switch (f) {
    case F::NegativeStatus:
      return "negative-fcb1";
    case F::FailedWrite:
      return "failed-write";
    case F::SizeNotBits:
      return "fcb1-not-bits";
    case F::Bits:
      return "bits";
    case F::NoPixels:
      return "no-pixels";
    case F::TooWide:
      return "too-wide";
    case F::NoLines:
      return "no-lines";
    case F::TooManyLines:
      return "too-many-lines";
    case F::WindowPixels:
      return "window-pixels";
    case F::WindowLines:
      return "window-lines";
    case F::NoRecordLength:
      return "reclen";
    case F::RecordTooLong:
      return "reclen-too-long";
    case F::RecordBelowPixels:
      return "reclen-below-pixels";
    case F::RecordBelow100:
      return "reclen-below-100";
    case F::LengthShort:
      return "length-short";
    case F::LengthLong:
      return "length-long";
  }
  return "unknown";
}

}  // namespace imgio

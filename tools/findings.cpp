#include "findings.hpp"

#include "imgio/imagefile.hpp"
#include "imgio/inspect.hpp"

namespace tools {

using imgio::closed_file_length;
using imgio::HeaderFindings;
using F = imgio::HeaderFinding;

namespace {

/// The findings that make a file unusable to the suite's programs, and those only worth a warning; the
/// inspection's other findings are not reported by the tools.
constexpr HeaderFindings kErrors{F::NegativeStatus, F::Bits,          F::NoPixels,          F::TooWide,    F::NoLines,
                                 F::NoRecordLength, F::RecordTooLong, F::RecordBelowPixels, F::LengthShort};
constexpr HeaderFindings kWarnings{F::RecordBelow100, F::LengthLong};

std::string n(std::int64_t v) { return std::to_string(v); }

/// The line for a file shorter than a closed image of its scanlines.
std::string length_short(std::int64_t l, std::int64_t lines, std::int64_t file_size) {
  const std::int64_t want = closed_file_length(static_cast<std::int32_t>(l), static_cast<std::int32_t>(lines));
  const std::int64_t whole = file_size / l - 1;  // scanline records present in full
  return "file is " + n(file_size) + " bytes, " + n(want) + " expected: " +
         (whole < lines ? "scanlines " + n(whole < 0 ? 1 : whole + 1) + " to " + n(lines) + " missing or cut short"
                        : std::string("the header block is cut short"));
}

/// The line for finding `f` of `fcb`, a file of `file_size` bytes.
std::string reason(F f, const imgio::Fcb& fcb, std::int64_t file_size) {
  const std::int64_t l = fcb(12), pixels = fcb(23), lines = fcb(24), bits = fcb(25);
  switch (f) {
    case F::NegativeStatus:
      return "FCB(1) is " + n(fcb(1)) +
             " (negative: histogram and nohead refuse the file; a close after a failed write stores -2)";
    case F::Bits:
      return "FCB(25) bits per pixel is " + n(bits) + ", not 8 or 16";
    case F::NoPixels:
      return "FCB(23) pixels per scanline is " + n(pixels);
    case F::TooWide:
      return "FCB(23) is " + n(pixels) + " pixels, more than the 8192 a scanline holds";
    case F::NoLines:
      return "FCB(24) scanlines is " + n(lines);
    case F::NoRecordLength:
      return "FCB(12) record length is " + n(l);
    case F::RecordTooLong:
      return "FCB(12) record length " + n(l) + " exceeds the 16384-byte buffer";
    case F::RecordBelowPixels:
      return "FCB(12) record length " + n(l) + " is below the " + n(pixels * bits / 8) + " bytes of a scanline";
    case F::RecordBelow100:
      return "FCB(12) record length " + n(l) + " is below 100: the 25 header entries run into the first scanline";
    case F::LengthShort:
      return length_short(l, lines, file_size);
    case F::LengthLong: {
      const std::int64_t want = closed_file_length(static_cast<std::int32_t>(l), static_cast<std::int32_t>(lines));
      return "file is " + n(file_size) + " bytes, " + n(want) + " expected: " + n(file_size - want) +
             " bytes after the last record";
    }
    default:
      return {};
  }
}

}  // namespace

std::vector<HeaderFinding> check_image(const imgio::Fcb& fcb, std::int64_t file_size) {
  std::vector<HeaderFinding> out;
  const HeaderFindings found = imgio::inspect_header(fcb, file_size);
  for (const F f : imgio::kHeaderFindings) {
    if (!found.has(f) || !(kErrors.has(f) || kWarnings.has(f))) continue;
    out.push_back({kErrors.has(f), imgio::finding_name(f), reason(f, fcb, file_size)});
  }
  // The display programs' assumption, not a property of the image.
  if (fcb(23) != 640)
    out.push_back({false, "width-not-640",
                   "FCB(23) width is " + n(fcb(23)) + ", not 640: rgbshow and grayshow show 640 pixels per scanline"});
  if (fcb(12) != 640)
    out.push_back(
        {false, "reclen-not-640",
         "FCB(12) record length is " + n(fcb(12)) + ", not 640: rgbshow and grayshow step through 640-byte records"});
  return out;
}

}  // namespace tools

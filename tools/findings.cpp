/*
 * Tests a header's entries one by one and against the file's byte count, appending a finding for
 * each rule that is broken. check_image widens the entries to 64 bits and runs its tests
 * independently, so one header can collect several findings, in test order. The two helpers run
 * only for a positive record length, because the file length test divides by it.
 */
#include "findings.hpp"

#include "imgio/diskio.hpp"
#include "imgio/imagefile.hpp"

namespace tools {

using imgio::closed_file_length;
using imgio::kBufferBytes;
using imgio::kMaxPixels;
using imgio::kMinRecordLength;

namespace {

// The id is kept as a view, so pass a string literal or other text that outlives the findings;
// only the reason is owned.
void add(std::vector<HeaderFinding>& out, bool error, std::string_view id, std::string reason) {
  out.push_back({error, id, std::move(reason)});
}

/// The record length against the buffer, the scanline and the header entries (a positive `l` only).
void check_record_length(std::vector<HeaderFinding>& out, std::int64_t l, std::int64_t pixels, std::int64_t bits,
                         bool bits_ok) {
  if (l > static_cast<std::int64_t>(kBufferBytes))
    add(out, true, "reclen-too-long", "FCB(12) record length " + std::to_string(l) + " exceeds the 16384-byte buffer");
  // For 640 pixels of 16 bits a scanline needs 640 * 16 / 8 = 1280 bytes, so l = 640 is an error
  // and l = 1280 passes.
  if (bits_ok && pixels > 0 && l < pixels * bits / 8)
    add(out, true, "reclen-below-pixels",
        "FCB(12) record length " + std::to_string(l) + " is below the " + std::to_string(pixels * bits / 8) +
            " bytes of a scanline");
  if (l < kMinRecordLength)
    add(out, false, "reclen-below-100",
        "FCB(12) record length " + std::to_string(l) +
            " is below 100: the 25 header entries run into the first scanline");
}

/// The file's size against the closed length of `lines` records of `l` bytes after the header block.
void check_file_length(std::vector<HeaderFinding>& out, std::int64_t l, std::int64_t lines, std::int64_t file_size) {
  const std::int64_t want = closed_file_length(static_cast<std::int32_t>(l), static_cast<std::int32_t>(lines));
  if (file_size < want) {
    // One record is taken off for the header. With l = 640 and 480 lines, 307840 bytes are wanted;
    // a file of 200000 holds 312 whole records, so 311 scanlines, and 312 to 480 are reported.
    // With l = 100 and 2 lines, 600 are wanted; 550 bytes hold both scanlines, so the header block
    // is what is short.
    const std::int64_t whole = file_size / l - 1;  // scanline records present in full
    add(out, true, "length-short",
        "file is " + std::to_string(file_size) + " bytes, " + std::to_string(want) + " expected: " +
            (whole < lines ? "scanlines " + std::to_string(whole < 0 ? 1 : whole + 1) + " to " + std::to_string(lines) +
                                 " missing or cut short"
                           : std::string("the header block is cut short")));
  } else if (file_size > want) {
    add(out, false, "length-long",
        "file is " + std::to_string(file_size) + " bytes, " + std::to_string(want) +
            " expected: " + std::to_string(file_size - want) + " bytes after the last record");
  }
}

}  // namespace

std::vector<HeaderFinding> check_image(const imgio::Fcb& fcb, std::int64_t file_size) {
  std::vector<HeaderFinding> out;
  const std::int64_t l = fcb(12), pixels = fcb(23), lines = fcb(24), bits = fcb(25);
  const bool bits_ok = bits == 8 || bits == 16;

  if (fcb(1) < 0)
    add(out, true, "negative-fcb1",
        "FCB(1) is " + std::to_string(fcb(1)) +
            " (negative: histogram and nohead refuse the file; a close after a failed write stores -2)");
  if (!bits_ok) add(out, true, "bits", "FCB(25) bits per pixel is " + std::to_string(bits) + ", not 8 or 16");
  if (pixels <= 0) add(out, true, "no-pixels", "FCB(23) pixels per scanline is " + std::to_string(pixels));
  if (pixels > kMaxPixels)
    add(out, true, "too-wide", "FCB(23) is " + std::to_string(pixels) + " pixels, more than the 8192 a scanline holds");
  if (lines <= 0) add(out, true, "no-lines", "FCB(24) scanlines is " + std::to_string(lines));
  if (l <= 0)
    add(out, true, "reclen", "FCB(12) record length is " + std::to_string(l));
  else
    check_record_length(out, l, pixels, bits, bits_ok);
  // The upper limit on lines keeps lines + 1, a factor of the expected length, within 32 bits.
  if (l > 0 && lines > 0 && lines < 0x7FFFFFFF) check_file_length(out, l, lines, file_size);
  if (pixels != 640)
    add(out, false, "width-not-640",
        "FCB(23) width is " + std::to_string(pixels) + ", not 640: rgbshow and grayshow show 640 pixels per scanline");
  // Tested for l <= 0 too, so a zero record length yields both the error above and this warning.
  if (l != 640)
    add(out, false, "reclen-not-640",
        "FCB(12) record length is " + std::to_string(l) +
            ", not 640: rgbshow and grayshow step through 640-byte records");
  return out;
}

}  // namespace tools

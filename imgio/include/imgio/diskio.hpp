// DISKIO: opening image files, choosing the window, scanline transfer and
// closing; UNPACK8 and PACK8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "imgio/fcb.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

using ScanBuffer = std::span<std::byte, kBufferBytes>;

/// Carries out operation `op` (0 to 13) on the image file of stream `unit`,
/// described by `fcb`. Reports through FCB(1): -2 after "DISKIO:ERROR ON FILE "
/// and the name on the screen, -1 at the end of the window, 0 after a read.
/// An operation code outside 0 to 13 ends the run (STOPRUN).
///
/// Callers make one call per record; what reaches the screen, the log and the
/// file is exactly what one transfer per record gives, whatever the failure.
/// Inside, reads come from a read-ahead block and consecutive scanline writes
/// are held back only where they cannot fail, so no caller ever flushes.
/// Record numbers and the end of the window are decided in 64 bits (FCB(14)
/// holds the record saturated to 32 bits). Names taken from the FCB are shown
/// with every byte outside 32 to 126 as '?' (shown_byte).
void DISKIO(std::int32_t op, std::int32_t unit, ScanBuffer buffer, Fcb& fcb);

/// Operation 9 for a caller that uses only the first `used` bytes of what the
/// read leaves at the front of the scanline buffer (`used` beyond the buffer
/// counts as the whole buffer): the same FCB, screen and log as
/// DISKIO(9, unit, buffer, fcb), and after a read (FCB(1) = 0) those `used`
/// bytes, returned in place of the buffer. They may lie in the stream's
/// read-ahead block instead of `buffer` (valid until the next call on the
/// stream), and the rest of `buffer` is left unspecified: a reduced window
/// whose pixels are all that is used reads only the record's bytes from its
/// first pixel to its last. Empty at the end of the window and after a
/// failure.
[[nodiscard]] std::span<const std::byte> DISKIO_view(std::int32_t unit, ScanBuffer buffer, Fcb& fcb, std::size_t used);

/// Operation 10 with the record taken from `record` instead of the scanline
/// buffer (for example a view DISKIO_view returned): the same FCB, screen,
/// log and file as DISKIO(10, unit, buffer, fcb) with those bytes at the
/// front of the buffer. A record shorter than FCB(12) bytes fails as a write
/// does.
void DISKIO_write(std::int32_t unit, std::span<const std::byte> record, Fcb& fcb);

/// Widens FCB(2) 8-bit pixels at the front of the buffer into 16-bit pixels,
/// in place, from the last pixel to the first.
void UNPACK8(ScanBuffer buffer, const Fcb& fcb);
/// Narrows FCB(2) 16-bit pixels into 8-bit pixels (low 8 bits), in place,
/// from the first pixel to the last.
void PACK8(ScanBuffer buffer, const Fcb& fcb);

// ---- The building blocks of DISKIO, each a pure function of the FCB.

/// What a check of FCB values found.
enum class WindowCheck : std::uint8_t { Ok, OutOfModel };

/// The short name of a typed name: the 12 characters after its last ':', '\'
/// or '/' (positions past the end count as blanks), followed by 4 blanks.
std::array<char, 16> short_name(std::string_view typed);

/// A stored header DISKIO can read: inspect_header finds none of
/// kDiskioRefuses (0 < FCB(12) <= 16384, 0 < FCB(23) <= 8192,
/// 0 < FCB(24) < 2^31 - 1, FCB(25) 8 or 16, FCB(12) >= FCB(23) x FCB(25) / 8).
[[nodiscard]] WindowCheck check_header(const Fcb& fcb);

/// The eight corrections of the window answers FCB(4), FCB(5), FCB(15) and
/// FCB(16) to the image, in order, each using the results before it.
/// Needs a header that passed check_header.
void correct_window(Fcb& fcb);

/// The transfer values of a corrected window: FCB(26), FCB(14), FCB(27),
/// FCB(2) and FCB(3). OutOfModel (nothing set) when a skip is negative, or
/// when one of them would not fit 32 bits (FCB(5) = 2^31 - 1, say: an FCB
/// that check_header and correct_window would not have let through).
[[nodiscard]] WindowCheck derive_window(Fcb& fcb);

/// Reduces the record at the front of `buffer` to the window's pixels, in
/// place: pixels FCB(4), FCB(4) + FCB(6) + 1, ... up to FCB(27) move to the
/// front, one byte at a time going forwards. OutOfModel (buffer untouched)
/// when the window's bytes do not lie inside the buffer, or when a pixel is
/// neither 1 nor 2 bytes (FCB(25) / 8).
[[nodiscard]] WindowCheck reduce_to_window(ScanBuffer buffer, const Fcb& fcb);

}  // namespace imgio
#pragma GCC visibility pop

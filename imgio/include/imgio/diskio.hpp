// DISKIO: opening image files, choosing the window, scanline transfer and
// closing; UNPACK8 and PACK8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imgio/fcb.hpp"

namespace imgio {

using ScanBuffer = std::span<std::byte, kBufferBytes>;

/// Carries out operation `op` (0 to 13) on the image file of stream `unit`,
/// described by `fcb`. Reports through FCB(1): -2 after "DISKIO:ERROR ON FILE "
/// and the name on the screen, -1 at the end of the window, 0 after a read.
/// An operation code outside 0 to 13 ends the run (STOPRUN).
void DISKIO(std::int32_t op, std::int32_t unit, ScanBuffer buffer, Fcb& fcb);

/// Widens FCB(2) 8-bit pixels at the front of the buffer into 16-bit pixels,
/// in place, from the last pixel to the first.
void UNPACK8(ScanBuffer buffer, const Fcb& fcb);
/// Narrows FCB(2) 16-bit pixels into 8-bit pixels (low 8 bits), in place,
/// from the first pixel to the last.
void PACK8(ScanBuffer buffer, const Fcb& fcb);

}  // namespace imgio

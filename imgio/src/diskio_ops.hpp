// The operations of DISKIO, shared between its two source files.
#pragma once

#include <array>
#include <cstdint>

#include "imgio/diskio.hpp"

namespace imgio::diskio_ops {

/// The name of FCB(8) to FCB(11) as DISKIO shows it on the screen and in the
/// log: control characters (below 32, and 127) become '?', so that a name
/// stored in a header never breaks or forges a record.
std::array<char, 16> shown_name(const Fcb& fcb);

/// FCB(1) = -2 and "DISKIO:ERROR ON FILE " with the name of FCB(8) to FCB(11).
void error_exit(Fcb& fcb);

/// Operation 0: the name dialogue, then the input or the output path.
void open(std::int32_t unit, Fcb& fcb);

/// Operations 3, 4 and 5: move the current record FCB(14).
void rewind(std::int32_t unit, Fcb& fcb);
void advance(std::int32_t unit, Fcb& fcb);
void back(std::int32_t unit, Fcb& fcb);

/// Operation 9: the next scanline of the window; 11: scanline FCB(1).
void read_next(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
void read_number(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
/// Operation 10: the next scanline record of an output file.
void write_next(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
/// Operations 6, 7 and 8: close, completing an output file's header.
void close(std::int32_t unit, Fcb& fcb);

}  // namespace imgio::diskio_ops

// The operations of DISKIO, shared between its two source files.
#pragma once

#include <cstdint>

#include "imgio/diskio.hpp"

namespace imgio::diskio_ops {

/// FCB(1) = -2 and "DISKIO:ERROR ON FILE " with the name of FCB(8) to FCB(11).
void error_exit(Fcb& fcb);

/// Operation 0: the name dialogue, then the input or the output path.
void open(std::int32_t unit, Fcb& fcb);

/// Operations 3, 4 and 5: move the current record FCB(14).
void rewind(Fcb& fcb);
void advance(Fcb& fcb);
void back(Fcb& fcb);

/// Operation 9: the next scanline of the window; 11: scanline FCB(1).
void read_next(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
void read_number(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
/// Operation 10: the next scanline record of an output file.
void write_next(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
/// Writes out the scanline records an output file holds back; on failure
/// FCB(24) and FCB(14) as the failed write would have left them, then the
/// error exit. Nothing for an input FCB or a unit without a file.
void flush(std::int32_t unit, Fcb& fcb);
/// Operations 6, 7 and 8: close, completing an output file's header.
void close(std::int32_t unit, Fcb& fcb);

}  // namespace imgio::diskio_ops

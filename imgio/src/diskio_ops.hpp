// The operations of DISKIO, shared between its two source files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "imgio/diskio.hpp"
#include "recfile.hpp"

namespace imgio::diskio_ops {

/// Where the name in FCB(8) to FCB(11) came from.
enum class NameFrom : std::uint8_t {
  Answer,  // the short name of the operator's answer
  File,    // read from the header block
};
/// The name of FCB(8) to FCB(11) as DISKIO shows it on the screen, in the
/// log and in the report: a name read from a file with shown_byte on every
/// byte (it never breaks or forges a record, nor reaches the terminal raw),
/// an answer with echoed_byte (the operator's own bytes kept).
std::array<char, 16> shown_name(const Fcb& fcb, NameFrom from);
/// The same for an open FCB: an output's name (FCB(21) = 1) is the answer
/// DISKIO took it from, an input's the one read from its header.
std::array<char, 16> shown_name(const Fcb& fcb);

// ---- The one create and close of image files (DISKIO's output and the
// tools' ImageWriter).

/// The entries the output open derives: FCB(14) = 2, FCB(21) = 1, FCB(25) =
/// FCB(1), FCB(23) = FCB(2), FCB(12) = FCB(23) x FCB(25) / 8 (a 32-bit
/// product) and FCB(24) = 0.
void set_output_entries(Fcb& fcb);
/// Creates `path` exclusively (an existing file is never touched) with
/// records of FCB(12) bytes, the scanline records held back where they cannot
/// fail. 0 or the errno status of the creation.
[[nodiscard]] int create_image(RecordFile& file, std::string_view path, const Fcb& fcb);
/// The creation's header: the whole block at byte 0, whatever L is (it runs
/// past record 1 when L < 512), the file made up to a whole record.
[[nodiscard]] IoStatus write_created_header(RecordFile& file, const Fcb& fcb);
/// The close's header: FCB(1) to FCB(N) at byte 0, N = 128 when L >= 512,
/// else L / 4, so that the rewrite never goes past record 1. The records held
/// back go out first (a failure there is the caller's to report).
[[nodiscard]] IoStatus rewrite_header(RecordFile& file, const Fcb& fcb);

/// FCB(1) = -2 and "DISKIO:ERROR ON FILE " with the name of FCB(8) to FCB(11),
/// shown as shown_name(fcb) shows it, or as come `from` there.
void error_exit(Fcb& fcb);
void error_exit(Fcb& fcb, NameFrom from);

/// Operation 0: the name dialogue, then the input or the output path.
void open(std::int32_t unit, Fcb& fcb);

/// Operations 3, 4 and 5: move the current record FCB(14).
void rewind(std::int32_t unit, Fcb& fcb);
void advance(std::int32_t unit, Fcb& fcb);
void back(std::int32_t unit, Fcb& fcb);

/// Operation 9: the next scanline of the window; 11: scanline FCB(1).
void read_next(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
void read_number(std::int32_t unit, ScanBuffer buffer, Fcb& fcb);
/// DISKIO_view.
std::span<const std::byte> read_view(std::int32_t unit, ScanBuffer buffer, Fcb& fcb, std::size_t used);
/// Operations 6, 7 and 8: close, completing an output file's header.
void close(std::int32_t unit, Fcb& fcb);

/// Every operation but 9 and 10 (which DISKIO carries out itself): the
/// dispatch by code, STOPRUN for a code outside 0 to 13.
void other_operation(std::int32_t op, std::int32_t unit, ScanBuffer buffer, Fcb& fcb);

}  // namespace imgio::diskio_ops

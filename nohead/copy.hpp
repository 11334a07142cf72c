// nohead's steps: the copy of the window's scanline records into the
// headerless output.
#pragma once

#include <cstdint>
#include <string_view>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/records.hpp"

namespace nohead {

inline constexpr std::string_view kLogTitle = "=========== NOHEAD ===========";
inline constexpr std::int32_t kInputUnit = 10;
inline constexpr std::int32_t kOutputUnit = 11;

/// How the copy loop ended.
enum class CopyEnd : std::uint8_t {
  EndOfWindow,  // every scanline of the window was read and written
  WriteFailed,  // a record write failed: the copy stopped there
  ReadFailed,   // DISKIO failed a read (FCB(1) below -1)
};

/// Reads the window's scanlines with DISKIO operation 9 on stream 10 and
/// writes the first R bytes of the buffer after each read as the next record
/// of `out`, until the end of the window or a failure: one read and one write
/// per scanline.
[[nodiscard]] CopyEnd copy_window(imgio::Fcb& in, imgio::ScanBuffer buffer, imgio::RecordOutput& out);

}  // namespace nohead

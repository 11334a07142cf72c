// The findings of the tools: a header checked against its file, with the
// programs' and the display's rules as the tools explain them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgio/fcb.hpp"

namespace tools {

/// One result of checking a header against its file.
struct HeaderFinding {
  bool error;           // the suite's programs cannot use the file as it is
  std::string_view id;  // a stable short key (for scripts)
  std::string reason;   // one line, for people
};

/// The header's findings (imgio::inspect_header against the file length) as
/// the tools report them, each with its finding's name as id: errors for
/// what the programs cannot use (a negative FCB(1), bits not 8 or 16, no
/// pixels or more than 8192, no scanlines, a record length not positive,
/// over 16384 or below the pixel bytes, a file shorter than its scanlines),
/// warnings for a record length below 100 and bytes after the last record;
/// then the warnings for a width or record length other than 640 (rgbshow
/// and grayshow assume 640).
std::vector<HeaderFinding> check_image(const imgio::Fcb& fcb, std::int64_t file_size);

}  // namespace tools

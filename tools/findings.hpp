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

/// The checks of a header against the file length: record length below the
/// pixel bytes or below 100, bits not 8 or 16, a length other than
/// max(ceil(512 / L), lines + 1) x L, a negative FCB(1), a width or record
/// length other than 640 (rgbshow and grayshow assume 640), and values
/// outside what DISKIO reads (more than 8192 pixels, records over 16384).
std::vector<HeaderFinding> check_image(const imgio::Fcb& fcb, std::int64_t file_size);

}  // namespace tools

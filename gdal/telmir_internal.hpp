// Helpers the driver's opening and writing share.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace telmir_gdal {

inline constexpr std::int32_t kMaxLines = std::numeric_limits<std::int32_t>::max() - 1;

/// A whole 32-bit number, an optional '+' allowed; false for anything else.
bool parse_int32(const char* text, std::int32_t& out);

/// Whether `text` can be stored as an image's name (FCB(8) to FCB(11)): at
/// most 16 characters, each printable ASCII (32 to 126); false after the
/// message naming `what` (the metadata item or the creation option).
bool valid_stored_name(const std::string& text, const char* what);

/// The band set NAME that the existing band file `name` belongs to (NAME.R,
/// NAME.2, ... of a set that band_set_files finds, NAME itself missing), or
/// empty.
std::string owning_set(const std::string& name);

}  // namespace telmir_gdal

// imgstat's three forms of one image's figures: text, a JSON line and CSV rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgstat_job.hpp"

namespace tools {

/// The CSV heading row: the class columns, min and max, then one column per
/// percentile asked for (p5, p99.5, ...).
std::string csv_heading(const std::vector<std::int32_t>& percentiles);
/// The image's rows, one per group (class), the name quoted as CSV quotes a field.
std::string csv_of(const ImageStats& s);
/// One JSON object on one line (schema in imgstat(1)).
std::string json_of(const ImageStats& s);
/// The JSON object of an image that could not be measured: {"file":NAME,"error":WHY}.
std::string json_error(std::string_view file, std::string_view why);
/// The text block of one image.
std::string text_of(const ImageStats& s);

/// A percentile given in thousandths of a percent, as the user writes it: 5, 99.5, 0.125.
std::string percent_text(std::int32_t milli);
/// --percentiles P[,P]...: each from 0 to 100 with at most three decimals; false when one is not.
[[nodiscard]] bool parse_percentiles(std::string_view text, std::vector<std::int32_t>& out);

}  // namespace tools

// JSON text for the tools' --json outputs.
#pragma once

#include <string>
#include <string_view>

namespace tools {

/// `bytes` as a JSON string literal (with the quotes). Valid UTF-8 passes as
/// it is; '"' and '\' are escaped, control characters (below 32 and 127)
/// become \u00XX; every byte that is not part of a valid UTF-8 sequence
/// becomes \udcXX, XX its value (the lone low surrogate U+DC00 + byte, as
/// Python's "surrogateescape" reads it), so the original bytes can always be
/// recovered and the text stays valid UTF-8.
std::string json_string(std::string_view bytes);

/// A number as JSON writes it: the shortest text that reads back as the same
/// double, "null" for infinities and NaN.
std::string json_number(double v);

}  // namespace tools

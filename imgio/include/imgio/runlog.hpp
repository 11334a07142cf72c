// The run log TELMIR.LOG, the date and time texts, and the two ways a run ends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace imgio {

/// A 12-character date or time text, held as three 4-character pieces.
using DateText = std::array<char, 12>;

/// Opens TELMIR.LOG on stream 4 when it is not open yet (created when
/// missing, existing records never changed) and appends the run's heading:
/// two one-blank records, the banner, and date, time and `title`.
/// Does not return when the log cannot be opened: " UNABLE TO OPEN LOG FILE.
/// STATUS = " with the errno value, then EXIT(255).
void LOGSTART(std::string_view title);

/// Fills `text` with "  MM/DD/YYYY" for the current date.
void DATESTR(DateText& text);
/// Fills `text` with "  HH:MM:SS  " for the current time.
void TIMESTR(DateText& text);

/// Writes `code` as a free-layout record and stops through STOPRUN with
/// "STOPPED AT ERROR - EXIT SUBROUTINE". Exit status 0.
[[noreturn]] void EXIT(std::int32_t code);

/// Ends the screen line, writes `message` from column 1 followed by CR LF,
/// closes every stream and exits with status 0.
[[noreturn]] void STOPRUN(std::string_view message);
/// As above with "Stop - Program terminated.".
[[noreturn]] void STOPRUN();

}  // namespace imgio

// The run log TELMIR.LOG, the date and time texts, and the two ways a run ends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// A 12-character date or time text, held as three 4-character pieces.
using DateText = std::array<char, 12>;

/// Opens TELMIR.LOG on stream 4 when it is not open yet (created when
/// missing, existing records never changed) and appends the run's heading:
/// two one-blank records, the banner, and date, time and `title`, as one
/// group of the log (one write under the log's lock, before LOGSTART
/// returns). Does not return when the log cannot be opened: " UNABLE TO OPEN
/// LOG FILE. STATUS = " with the errno value (29, ESPIPE, for a FIFO or a
/// device; 21, EISDIR, for a folder), then EXIT(255); nor when the heading
/// cannot be written (the run-time error report for WRITE, status 2).
void LOGSTART(std::string_view title);

/// Fills `text` with "  MM/DD/YYYY" for the current date.
void DATESTR(DateText& text);
/// Fills `text` with "  HH:MM:SS  " for the current time.
void TIMESTR(DateText& text);

/// Writes `code` as a free-layout record and stops through STOPRUN with
/// "STOPPED AT ERROR - EXIT SUBROUTINE". Exit status 0.
[[noreturn]] void EXIT(std::int32_t code);

/// Writes out what the streams hold, ends the screen line, writes `message`
/// from column 1 followed by CR LF, closes every stream and exits with status
/// 0. A held record, held image block or close that fails ends the run with
/// the run-time error report for WRITE on that stream instead (status 2).
[[noreturn]] void STOPRUN(std::string_view message);
/// As above with "Stop - Program terminated.".
[[noreturn]] void STOPRUN();

}  // namespace imgio
#pragma GCC visibility pop

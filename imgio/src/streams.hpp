// The run's one stream table: every file attached to a stream number, text
// files and image (record) files alike, in one array indexed by the number.
// STOPRUN and the run-time error report close it, every close checked.
//
// Text records are held by the table and written out at the flush points:
// before any byte is added to the screen, before the keyboard is read, before
// a record goes to another text stream, before any image stream is used (a
// scanline served from the block read ahead excepted: it touches no file),
// when 64 KiB are held (the log: 1 MiB), and at the close. Nothing the operator or
// another file could see happens between a record and its flush point, so a
// failed write shows exactly where writing each record at once would have
// shown it, while a report's 4096 chart lines cost a handful of system calls.
//
// Groups. A stream opened with OpenMode::Append (TELMIR.LOG, which other runs
// append to at the same time) writes everything held at a flush point, its
// group, with one write under an advisory lock (flock, waited for up to
// 10 seconds, then written all the same). So the records of one image open,
// one close or one run heading, which no flush point separates, reach the log
// whole and contiguous. A write that fails part way cuts the log back to the
// group's start (under the lock, and only when no other writer has appended
// since), so the log never ends in a partial record.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "imgio/textio.hpp"
#include "recfile.hpp"

namespace imgio::detail {

/// The most failures one close of every stream can meet (a text file and a
/// record file on each number).
inline constexpr std::size_t kMaxStreamFailures = std::size_t{2} * kStreamCount;

/// A stream whose records or close failed: its number and the errno value.
struct StreamFailure {
  int unit = -1;
  int error = 0;
  explicit operator bool() const { return error != 0; }
};

/// Opens the text file `path` on `unit` (closing what was there), regular
/// files only: a FIFO, device or socket is refused with ESPIPE, a folder with
/// EISDIR, a name holding a NUL byte with EINVAL. Returns 0 or the errno value.
[[nodiscard]] int open_text_file(int unit, std::string_view path, OpenMode mode);
/// True when a text file is open on `unit`.
bool text_file_open(int unit);
/// Holds `records` (as format_records makes them: separated by '\n') for
/// `unit`, each ended by CR LF, after writing out what another stream holds. A failure of that write, or of a write the
/// held amount makes due, is returned. EBADF: no text file on `unit`.
[[nodiscard]] StreamFailure hold_text(int unit, std::string_view records);
/// For a writer that lays its records out in place: the string holding
/// `unit`'s records, after writing out what another stream holds (a failure
/// of that write in `failure`, and null). Null too when no text file is open
/// on `unit`. The writer appends whole records, each ended by CR LF, then
/// calls text_held_grown.
[[nodiscard]] std::string* text_hold_place(int unit, StreamFailure& failure);
/// After records were appended in place: a failure of the write the held
/// amount makes due.
[[nodiscard]] StreamFailure text_held_grown(int unit);
/// True when some text stream holds records not yet written.
inline bool text_held() { return held_text_unit >= 0; }
/// Writes out the records held by the text streams.
[[nodiscard]] StreamFailure flush_text();
/// Closes every record file, checked (held blocks go out first).
/// Failures are put in `failures` (at most its size); returns their number.
std::size_t close_record_files(std::span<StreamFailure> failures);
/// Writes out and closes every text file, checked; a file created with
/// NewFileKeptIfWritten that never received a byte is removed.
std::size_t close_text_files(std::span<StreamFailure> failures);

// ---- The run layer (textio_streams.cpp) that the table reports through.

/// A flush point: writes out held text records; a failure ends the run with
/// the WRITE report.
void settle_text();
/// Tells the console that the bytes written last ended the screen line
/// (STOPRUN's message): a report that follows starts without a line break.
void screen_line_ended();

}  // namespace imgio::detail

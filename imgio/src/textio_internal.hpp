// The text-record facility's inner parts, not installed: the line sources
// the readers take their lines from, the readers proper, and the console
// reset of test harnesses and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "imgio/textio.hpp"

namespace imgio {

/// Where the readers take their lines from: the keyboard in the programs,
/// a buffer in tests and fuzzers. A line is handed out in pieces, so that
/// its length costs the reader no memory.
class LineSource {
 public:
  /// Moves to the next line, past what is left of the current one; false at
  /// the end of the input.
  virtual bool next_line() = 0;
  /// Up to dest.size() (at least 1) further characters of the current line,
  /// without its line end; 0 once the line has ended, until next_line.
  virtual std::size_t line_chars(std::span<char> dest) = 0;

  /// Reads what is left of the current line and drops it.
  void skip_rest();
  /// The next line: its first `keep` characters in `line`, the rest read and
  /// dropped. False at the end of the input.
  bool take_line(std::string& line, std::size_t keep);

 protected:
  ~LineSource() = default;
};

/// A LineSource over text in memory (tests, fuzzers): lines end at LF, a CR
/// right before the LF or the end of the text is dropped as the keyboard
/// drops it, and the end of the text ends the last line. `piece` limits how
/// many characters one line_chars call gives (tests cut lines anywhere).
class TextLines final : public LineSource {
 public:
  explicit TextLines(std::string_view text, std::size_t piece = SIZE_MAX) : rest_(text), piece_(piece) {}
  bool next_line() override;
  std::size_t line_chars(std::span<char> dest) override;

 private:
  std::string_view rest_;  // the lines after the current one
  std::string_view line_;  // what is left of the current line
  std::size_t piece_;
};

/// The keyboard's lines in pieces (the LineSource of the programs' reads):
/// keyboard_line ends an open screen line and starts reading a line of
/// `unit` (false at the end of the input); keyboard_chars gives up to
/// dest.size() further characters of it, without the line end, and sets
/// `ended` once the line end (or the end of the input) has been passed.
[[nodiscard]] bool keyboard_line(int unit);
[[nodiscard]] std::size_t keyboard_chars(std::span<char> dest, bool& ended);

/// The outcome of a read: ok, or why the answer could not be taken.
struct ReadOutcome {
  bool ok = true;
  std::string why;
};

namespace detail {

/// The readers proper. The keyboard front ends (read, read_free) turn a
/// failed outcome into the run-time error report.
ReadOutcome read_formatted_from(LineSource& source, const ParsedLayout& layout, std::span<const Target> targets);
ReadOutcome read_free_from(LineSource& source, std::span<const Target> targets);

}  // namespace detail

/// Forgets the console's state: buffered screen output is dropped, the
/// keyboard's buffered input and end-of-input mark are cleared. For test
/// harnesses and fuzzers that run many dialogues in one process.
void reset_console();

}  // namespace imgio

// File names answered at a question: taken whole or refused, never cut.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "imgio/textio.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// Reads the answer to a file-name question from `unit` with `layout` (one
/// text item as wide as `name`, "(A50)" or "(80A)"): its first name.size()
/// characters into `name`, a shorter answer filled with blanks, as the
/// formatted read does. Returns 0, or ENAMETOOLONG when the answer goes on
/// past name.size() characters with anything but blanks: the name typed does
/// not fit, and its first characters would name another file. The caller
/// refuses the name through its open's own error path. The end of the input
/// is the run-time error report for READ, as for every formatted read.
[[nodiscard]] int read_file_name(int unit, ReadLayout<std::span<char>> layout, std::span<char> name);

/// The keyboard's next line (after the screen line is settled) as a name of
/// at most `keep` characters: the first `keep` characters in `line`, the rest
/// read and dropped; `too_long` tells whether any dropped character was not a
/// blank. False at the end of the input.
[[nodiscard]] bool take_name_line(std::string& line, std::size_t keep, bool& too_long);

// ---- Text shown from files and from answers: the two rules, each written
// once.

/// A byte that comes from a file (a stored name, anything read from an
/// image) as it is shown on the screen, in TELMIR.LOG and GRAYTABL.OUT, in
/// JSON and in metadata: itself from 32 to 126, else '?'. So no control
/// code, escape sequence or invalid UTF-8 reaches any of them, and the
/// screens of valid files are unchanged.
constexpr char shown_byte(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return u >= 32 && u <= 126 ? c : '?';
}
/// shown_byte on every byte of `bytes`, in place.
constexpr void show_file_bytes(std::span<char> bytes) noexcept {
  for (char& c : bytes) c = shown_byte(c);
}
/// shown_byte on every byte of a copy of `bytes`.
inline std::string shown_file_bytes(std::string_view bytes) {
  std::string shown(bytes);
  show_file_bytes(shown);
  return shown;
}

/// A byte of a typed answer (a file name, a reason) as a message echoes it:
/// itself, except a control character (below 32, and 127) as '?', so that the
/// message stays one record; other bytes are the operator's own.
constexpr char echoed_byte(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127 ? '?' : c;
}

/// A typed file name as a message shows it: echoed_byte on every byte.
std::string printable_name(std::string_view name);

}  // namespace imgio
#pragma GCC visibility pop

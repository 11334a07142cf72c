// The text-record facility: formatted and free-layout records on the console
// (keyboard 5, screen 6, default *) and on text files (report 3, log 4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "imgio/layout.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

inline constexpr int kReport = 3;
inline constexpr int kLog = 4;
inline constexpr int kKeyboard = 5;
inline constexpr int kScreen = 6;
inline constexpr int kDefault = -1;  // '*': keyboard for input, screen for output

/// One value of a formatted or free-layout write.
struct Value {
  enum class Kind : std::uint8_t { Int, Real, Text } kind = Kind::Int;
  std::int64_t i = 0;
  double d = 0;
  std::string_view s;

  static constexpr Value of_int(std::int64_t v) { return {Kind::Int, v, 0, {}}; }
  static constexpr Value of_real(double v) { return {Kind::Real, 0, v, {}}; }
  static constexpr Value of_text(std::string_view v) { return {Kind::Text, 0, 0, v}; }
};

/// One variable of a formatted or free-layout read.
struct Target {
  enum class Kind : std::uint8_t { Int, Text } kind = Kind::Int;
  std::int32_t* i = nullptr;
  std::span<char> s;
};

// ---- Formatting without any stream (used by the writers; tests call it too).

/// Lays out `values` by `layout` at the end of `out`: the records'
/// characters, each record followed by '\n' except the last; `*dollar` tells
/// whether the layout ended with $. Values run out: the layout stops at the
/// next data item.
void format_records(const ParsedLayout& layout, std::span<const Value> values, std::string& out,
                    bool* dollar = nullptr);
/// The same with `between` after every record but the last in place of '\n'.
void format_records(const ParsedLayout& layout, std::span<const Value> values, std::string& out, bool* dollar,
                    std::string_view between);

/// Iw: right-aligned, minus sign when negative, w asterisks when it does not fit.
/// Nothing is appended when w is below 1.
void format_int(std::string& out, std::int64_t v, int w);
/// Fw.d: rounded to nearest (ties to even) from the exact binary value, a zero
/// before the point when there is room, w asterisks when it does not fit (as
/// for every d below 0). Nothing is appended when w is below 1.
void format_fixed(std::string& out, double v, int w, int d);

/// The records of a free-layout write of `values`, each starting with one
/// blank, separated by '\n'.
void format_free(std::span<const Value> values, std::string& out);
/// The same with `between` after every record but the last in place of '\n'.
void format_free(std::span<const Value> values, std::string& out, std::string_view between);

// ---- Streams.

/// Remembers the program's command-line arguments for the blank-name rule.
void set_program_args(int argc, char** argv);

enum class OpenMode : std::uint8_t {
  /// Must not exist yet (exclusive creation).
  NewFile,
  /// Created when missing, existing records kept, written at the end. The
  /// file is shared with other runs (TELMIR.LOG): the records of one image
  /// open, one close or one run heading reach it whole and together, under an
  /// advisory lock (flock, waited for up to 10 seconds, then written all the
  /// same), and a failed write leaves no partial record at its end.
  Append,
  /// As NewFile, but the file is removed when the run ends (STOPRUN, EXIT,
  /// the run-time error report, SIGINT, SIGTERM or SIGHUP) if no byte was
  /// ever written to it; once a byte has been written it is kept.
  NewFileKeptIfWritten,
};

/// Opens the text file `name` (trailing blanks removed; a blank name follows
/// the blank-name rule) on stream `unit`, closing what was open there.
/// Regular files only, and the open never blocks. Returns 0, or the errno
/// status: ESPIPE (29) for a FIFO, device or socket, EISDIR (21) for a folder,
/// EINVAL (22) for a name holding a NUL byte, EEXIST (17) when a new file's
/// name exists, EBADF for a unit outside 0 to 99.
[[nodiscard]] int open_text(int unit, std::string_view name, OpenMode mode);
/// True when a text file is open on `unit`.
bool text_is_open(int unit);

/// The blank-name rule: `name` without trailing blanks; when that is empty,
/// the next unused command-line argument, else the operator's answer to
/// "File name missing or blank - please enter file name" / "UNIT nn? ",
/// asked again while blank.
std::string resolve_file_name(int unit, std::string_view name);
/// As above with the name in `path`; 0, or ENAMETOOLONG when the answer to the
/// question goes on past its 80 characters with anything but blanks (`path`
/// then holds the first 80 without trailing blanks): the caller refuses the
/// name through its open's own error path. The form above ends the run with
/// the run-time error report for OPEN instead.
[[nodiscard]] int resolve_file_name(int unit, std::string_view name, std::string& path);
/// The characters of the answer to the blank-name question.
inline constexpr std::size_t kAskedNameChars = 80;

/// Writes finished records (as format_records makes them) to `unit`: on the
/// screen with the carriage-control and $ rules, on files with CR LF. The
/// screen, the files and the order in which anyone sees them are those of
/// writing each record at once, and a failed write is the run-time error
/// report for WRITE (status 2) where writing each record at once would have
/// met it. The caller never flushes.
void write_records(int unit, std::string_view records, bool dollar);

/// Reads one line of the keyboard (without its line end) after ending an
/// open screen line. Everything written before is in its file when the
/// operator is asked: a failed text write is the WRITE report, a failed image
/// write the failure of that image's next DISKIO call. Returns false at the
/// end of the input.
[[nodiscard]] bool read_line(int unit, std::string& line);

/// Ends an open screen line with CR LF (used before a program's last words).
void end_screen_line();
/// Writes raw bytes to the screen, as the run-time messages do, and marks the
/// screen line open; the next keyboard read then adds no line break.
void screen_raw(std::string_view bytes);

/// The run-time error report of a failed statement ("READ", "WRITE", "OPEN")
/// on `unit`: a message on the screen, every stream closed, exit status 2.
/// Held file records go out first; when that fails, the report is the WRITE
/// report of that stream instead. A stream whose close fails then adds a
/// WRITE report of its own.
[[noreturn]] void runtime_error(std::string_view statement, int unit, std::string_view why);

/// Flushes and closes every open stream: text files, the console's buffered
/// output and the image files (held blocks written out), every close
/// checked. A failure is the WRITE report of that stream (status 2), never
/// dropped. Called by STOPRUN.
void close_all_streams();

// ---- Typed front ends.

/// The transfers the front ends below make, for values and variables already
/// flattened: a formatted write of `values` by `layout` to `unit`, and a
/// formatted read of a keyboard line into `targets` (an answer that cannot be
/// read as `layout` says, or the end of the input, is the run-time error
/// report for READ).
void write_formatted(int unit, const ParsedLayout& layout, std::span<const Value> values);
void read_formatted(int unit, const ParsedLayout& layout, std::span<const Target> targets);
/// The same for free-layout records.
void write_free_values(int unit, std::span<const Value> values);
void read_free_targets(int unit, std::span<const Target> targets);

namespace detail {

template <typename T>
constexpr void flatten_value(Value*& out, const T& v) {
  if constexpr (std::is_integral_v<T>) {
    *out++ = Value::of_int(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    *out++ = Value::of_real(v);
  } else if constexpr (requires { T::is_chars; }) {
    for (std::size_t k = 0; k < T::count; ++k) *out++ = Value::of_text(v.element(k));
  } else {
    *out++ = Value::of_text(std::string_view(v));
  }
}

template <typename T>
void flatten_target(Target*& out, T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::int32_t>) {
    *out++ = Target{Target::Kind::Int, &v, {}};
  } else if constexpr (requires { U::is_chars_ref; }) {
    for (std::size_t k = 0; k < U::count; ++k)
      *out++ = Target{Target::Kind::Text, nullptr, v.text.subspan(k * U::width, U::width)};
  } else {
    *out++ = Target{Target::Kind::Text, nullptr, std::span<char>(v)};
  }
}

template <typename T>
inline constexpr std::size_t value_count = ValueTraits<std::remove_cvref_t<T>>::count;

/// Room for the values of `Ts` (one slot more, so that no values still make an array).
template <typename... Ts>
inline constexpr std::size_t slots_for = (std::size_t{1} + ... + value_count<Ts>);

}  // namespace detail

/// Formatted write: `write(kScreen, "(1X,'FCB(',I4,') = ',$)", n)`. The layout
/// is parsed and checked against the values' types at compile time. A layout
/// written many times can be a `static constexpr` WriteLayout of its own,
/// passed without being built again at every call.
template <typename... Args>
void write(int unit, const WriteLayout<std::remove_cvref_t<Args>...>& layout, const Args&... args) {
  std::array<Value, detail::slots_for<Args...>> values{};
  Value* out = values.data();
  (detail::flatten_value(out, args), ...);
  write_formatted(unit, layout.parsed(), {values.data(), static_cast<std::size_t>(out - values.data())});
}

/// Formatted read into text variables (std::span<char>, std::array<char, N>,
/// CharsRef) and integers: `read(kKeyboard, "(A50)", name)`.
template <typename... Vars>
void read(int unit, const ReadLayout<std::remove_cvref_t<Vars>...>& layout, Vars&&... vars) {
  std::array<Target, detail::slots_for<Vars...>> targets{};
  Target* out = targets.data();
  (detail::flatten_target(out, std::forward<Vars>(vars)), ...);
  read_formatted(unit, layout.parsed(), {targets.data(), static_cast<std::size_t>(out - targets.data())});
}

/// Free-layout write of integers and texts.
template <typename... Args>
void write_free(int unit, const Args&... args) {
  std::array<Value, sizeof...(Args) + 1> values{};
  [[maybe_unused]] Value* out = values.data();
  (detail::flatten_value(out, args), ...);
  write_free_values(unit, {values.data(), sizeof...(Args)});
}

/// Free-layout read of integers (and apostrophe texts into text variables).
template <typename... Vars>
void read_free(int unit, Vars&&... vars) {
  std::array<Target, sizeof...(Vars) + 1> targets{};
  Target* out = targets.data();
  (detail::flatten_target(out, std::forward<Vars>(vars)), ...);
  read_free_targets(unit, {targets.data(), sizeof...(Vars)});
}

}  // namespace imgio
#pragma GCC visibility pop

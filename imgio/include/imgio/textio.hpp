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
  /// file is shared with other runs (TELMIR.LOG): what the stream holds at a
  /// flush point (see write_records) goes out as one write under an advisory
  /// lock (flock, waited for up to 10 seconds, then written all the same), so
  /// the records of one image open, one close or one run heading stay whole
  /// and together; a write that fails part way is cut back to its start
  /// before the WRITE report, so the file never ends in a partial record.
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
/// screen with the carriage-control and $ rules, on files with CR LF.
/// File records are held and go out at the flush points: before any byte is
/// added to the screen, before the keyboard is read, before a record goes to
/// another file stream, before an image stream is used, when 64 KiB are held
/// (1 MiB for an Append file, whose groups are never cut by the amount), at
/// the end of LOGSTART, and at the close. Nothing anyone could see happens in
/// between, so a failed write is reported (the run-time error report for
/// WRITE, status 2) exactly where writing each record at once would have
/// reported it.
void write_records(int unit, std::string_view records, bool dollar);

/// Reads one line of the keyboard (without its line end) after ending an
/// open screen line. Held file records go out first (a failed write: the
/// WRITE report), and so do the image blocks held back (a failure stays with
/// its image until DISKIO's next call). Returns false at the end of the input.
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

/// Forgets the console's state: buffered screen output is dropped, the
/// keyboard's buffered input and end-of-input mark are cleared. For test
/// harnesses and fuzzers that run many dialogues in one process.
void reset_console();

/// Flushes and closes every open stream: text files, the console's buffered
/// output and the image files (held blocks written out), every close
/// checked. A failure is the WRITE report of that stream (status 2), never
/// dropped. Called by STOPRUN.
void close_all_streams();

// ---- Typed front ends.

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

/// The readers proper. The keyboard front ends below turn a failed outcome
/// into the run-time error report.
ReadOutcome read_formatted_from(LineSource& source, const ParsedLayout& layout, std::span<const Target> targets);
ReadOutcome read_free_from(LineSource& source, std::span<const Target> targets);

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

void write_formatted(int unit, const ParsedLayout& layout, std::span<const Value> values);
void read_formatted(int unit, const ParsedLayout& layout, std::span<const Target> targets);
void write_free_values(int unit, std::span<const Value> values);
void read_free_targets(int unit, std::span<const Target> targets);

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
  detail::write_formatted(unit, layout.parsed(), {values.data(), static_cast<std::size_t>(out - values.data())});
}

/// Formatted read into text variables (std::span<char>, std::array<char, N>,
/// CharsRef) and integers: `read(kKeyboard, "(A50)", name)`.
template <typename... Vars>
void read(int unit, const ReadLayout<std::remove_cvref_t<Vars>...>& layout, Vars&&... vars) {
  std::array<Target, detail::slots_for<Vars...>> targets{};
  Target* out = targets.data();
  (detail::flatten_target(out, std::forward<Vars>(vars)), ...);
  detail::read_formatted(unit, layout.parsed(), {targets.data(), static_cast<std::size_t>(out - targets.data())});
}

/// Free-layout write of integers and texts.
template <typename... Args>
void write_free(int unit, const Args&... args) {
  std::array<Value, sizeof...(Args) + 1> values{};
  [[maybe_unused]] Value* out = values.data();
  (detail::flatten_value(out, args), ...);
  detail::write_free_values(unit, {values.data(), sizeof...(Args)});
}

/// Free-layout read of integers (and apostrophe texts into text variables).
template <typename... Vars>
void read_free(int unit, Vars&&... vars) {
  std::array<Target, sizeof...(Vars) + 1> targets{};
  Target* out = targets.data();
  (detail::flatten_target(out, std::forward<Vars>(vars)), ...);
  detail::read_free_targets(unit, {targets.data(), sizeof...(Vars)});
}

}  // namespace imgio
#pragma GCC visibility pop

// The console (keyboard, screen, default stream), text files on stream
// numbers, the blank-name rule and the run-time error report.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imgio/file.hpp"
#include "imgio/filename.hpp"
#include "imgio/textio.hpp"
#include "streams.hpp"
#include "textio_internal.hpp"

namespace imgio {

namespace {

// The one console: keyboard, screen and default stream share the state of
// the screen line.
struct Console {
  std::string out;            // screen bytes not yet written to standard output
  bool line_open = false;     // the cursor stands behind a record
  bool after_dollar = false;  // the last record ended with $
  // Standard input, read in blocks.
  char in[4096] = {};
  std::size_t in_pos = 0;
  std::size_t in_len = 0;
  bool in_eof = false;

  void flush() {
    if (!out.empty()) {
      // A screen whose reader has gone (a pipe closed at the far end) must
      // not end the run either: the write then fails with EPIPE instead of
      // raising SIGPIPE.
      static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
      (void)pipe_signal_ignored;
      std::size_t done = 0;
      File screen = File::borrow(STDOUT_FILENO);
      // A closed screen loses nothing of the files.
      (void)screen.write_all(std::as_bytes(std::span(out.data(), out.size())), done);
      out.clear();
    }
  }

  void show(std::string_view rec) {
    detail::settle_text();
    if (after_dollar) {
      // After a $ record the next one is shown from the cursor, first
      // character included.
      out.append(rec);
      after_dollar = false;
      line_open = true;
      return;
    }
    char control = rec.empty() ? ' ' : rec[0];
    std::string_view rest = rec.empty() ? rec : rec.substr(1);
    switch (control) {
      case '0':
        out.append(line_open ? "\r\n\r\n" : "\r\n");
        break;
      case '1':
        out.append("\r\n\f\b \r");
        break;
      case '+':
        out.push_back('\r');
        break;
      default:
        if (line_open) out.append("\r\n");
        break;
    }
    out.append(rest);
    line_open = true;
    if (out.size() > 65536) flush();
  }

  void end_line() {
    detail::settle_text();
    if (line_open) out.append("\r\n");
    line_open = false;
    after_dollar = false;
  }

  // Keyboard lines are read a block at a time and handed out in pieces, so
  // that a line costs no memory whatever its length. begin_line ends an open
  // screen line and tells whether any input is left; line_chars then gives
  // the line's characters without its line end (a CR right before the LF or
  // the end of the input is dropped) and sets `ended` once the line end has
  // been passed.
  bool begin_line() {
    if (line_open && !after_dollar) out.append("\r\n");
    flush();
    // The operator's Enter will have moved the cursor to the start of a line.
    line_open = false;
    after_dollar = false;
    return in_pos < in_len || read_more(0);
  }

  std::size_t line_chars(std::span<char> dest, bool& ended) {
    std::size_t n = 0;
    while (n < dest.size()) {
      if (in_pos == in_len && !read_more(0)) {
        ended = true;
        break;
      }
      const std::size_t room = std::min(in_len - in_pos, dest.size() - n);
      const std::size_t run = take_plain(dest.subspan(n, room));
      n += run;
      if (run == room) continue;
      const LineEnd end = take_line_end(n > 0);
      if (end == LineEnd::Later) break;
      if (end == LineEnd::Passed) {
        ended = true;
        break;
      }
      dest[n++] = '\r';  // a CR not followed by LF is one of the line's characters
      ++in_pos;
    }
    return n;
  }

  // The characters at in_pos before the next LF or CR, up to to.size() of
  // them, in one copy; their count.
  std::size_t take_plain(std::span<char> to) {
    const char* const from = in + in_pos;
    const std::size_t room = to.size();
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', room));
    const std::size_t plain = lf != nullptr ? static_cast<std::size_t>(lf - from) : room;
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', plain));
    const std::size_t run = cr != nullptr ? static_cast<std::size_t>(cr - from) : plain;
    std::memcpy(to.data(), from, run);
    in_pos += run;
    return run;
  }

  enum class LineEnd : std::uint8_t {
    Passed,  // the line end (LF, CR LF, or a CR ending the input) has been passed
    Plain,   // a CR not followed by LF: a character of the line
    Later,   // a CR at the end of the block, characters already given: the next call decides
  };

  // At the LF or CR at in_pos: passes the line end if it is one. A CR at the
  // end of the block is decided by the byte after it, read now unless
  // `have_chars` (then the next call reads it).
  LineEnd take_line_end(bool have_chars) {
    if (in[in_pos] == '\n') {
      ++in_pos;
      return LineEnd::Passed;
    }
    if (in_pos + 1 == in_len) {
      if (have_chars) return LineEnd::Later;
      if (!read_more(1)) {
        in_pos = in_len;  // a CR at the end of the input
        return LineEnd::Passed;
      }
    }
    if (in[in_pos + 1] == '\n') {
      in_pos += 2;
      return LineEnd::Passed;
    }
    return LineEnd::Plain;
  }

  // Reads more of standard input behind the `keep` bytes at in_pos, which
  // move to the start of the block. False at the end of the input.
  bool read_more(std::size_t keep) {
    std::memmove(in, in + in_pos, keep);
    in_pos = 0;
    in_len = keep;
    if (in_eof) return false;
    File keyboard = File::borrow(STDIN_FILENO);
    std::size_t n = 0;
    if (keyboard.read_some(std::as_writable_bytes(std::span(in + keep, sizeof in - keep)), n) != 0 || n == 0) {
      in_eof = true;  // a read error ends the input as its end does
      return false;
    }
    in_len = keep + n;
    return true;
  }

  // A whole line: its first `keep` characters in `line`, the rest read and
  // dropped. False at the end of the input.
  bool get_line(std::string& line, std::size_t keep = 4096) {
    line.clear();
    if (!begin_line()) return false;
    char piece[512];
    for (bool ended = false; !ended;) {
      const std::size_t n = line_chars(piece, ended);
      line.append(piece, std::min(n, keep - line.size()));
    }
    return true;
  }
};

struct Streams {
  Console console;
  std::vector<std::string> args;
  std::size_t next_arg = 0;
  std::string records;  // the records of one write, laid out here and handed on
};

Streams& streams() {
  static Streams s;
  return s;
}

bool is_console_out(int unit) { return unit == kScreen || unit == kDefault; }
bool is_console_in(int unit) { return unit == kKeyboard || unit == kDefault; }

std::string unit_name(int unit) { return unit == kDefault ? std::string("*") : std::to_string(unit); }

// Before the run waits for the operator, everything held goes out.
void settle_before_keyboard() {
  detail::settle_text();
  flush_record_streams();
}

[[noreturn]] void report_and_exit(std::string_view statement, int unit, std::string_view why);

}  // namespace

void set_program_args(int argc, char** argv) {
  auto& s = streams();
  s.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  s.next_arg = 0;
}

int resolve_file_name(int unit, std::string_view name, std::string& path) {
  auto trimmed = [](std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
    return std::string(v);
  };
  path = trimmed(name);
  auto& s = streams();
  while (path.empty() && s.next_arg < s.args.size()) path = trimmed(s.args[s.next_arg++]);
  while (path.empty()) {
    Console& c = s.console;
    c.end_line();
    c.out.append("File name missing or blank - please enter file name\r\nUNIT ");
    c.out.append(unit_name(unit));
    c.out.append("? ");
    c.line_open = true;
    c.after_dollar = true;
    std::string line;
    bool too_long = false;
    if (!take_name_line(line, kAskedNameChars, too_long))
      runtime_error("OPEN", unit, "end of input while asking for the file name");
    path = trimmed(line);
    if (too_long) return ENAMETOOLONG;
  }
  return 0;
}

std::string resolve_file_name(int unit, std::string_view name) {
  std::string path;
  if (int e = resolve_file_name(unit, name, path); e != 0) runtime_error("OPEN", unit, std::strerror(e));
  return path;
}

int open_text(int unit, std::string_view name, OpenMode mode) {
  if (unit < 0 || unit >= detail::kStreamCount) return EBADF;
  return detail::open_text_file(unit, resolve_file_name(unit, name), mode);
}

bool text_is_open(int unit) { return detail::text_file_open(unit); }

void write_records(int unit, std::string_view records, bool dollar) {
  auto& s = streams();
  if (is_console_out(unit)) {
    for (;;) {
      std::size_t nl = records.find('\n');
      s.console.show(records.substr(0, nl));
      if (nl == std::string_view::npos) break;
      records.remove_prefix(nl + 1);
    }
    s.console.after_dollar = dollar;
    return;
  }
  if (!detail::text_file_open(unit)) runtime_error("WRITE", unit, "no file is open on this unit");
  if (detail::StreamFailure f = detail::hold_text(unit, records))
    report_and_exit("WRITE", f.unit, std::strerror(f.error));
}

bool read_line(int unit, std::string& line) {
  if (!is_console_in(unit)) runtime_error("READ", unit, "this unit cannot be read");
  settle_before_keyboard();
  return streams().console.get_line(line);
}

bool keyboard_line(int unit) {
  if (!is_console_in(unit)) runtime_error("READ", unit, "this unit cannot be read");
  settle_before_keyboard();
  return streams().console.begin_line();
}

std::size_t keyboard_chars(std::span<char> dest, bool& ended) { return streams().console.line_chars(dest, ended); }

void end_screen_line() { streams().console.end_line(); }

void screen_raw(std::string_view bytes) {
  detail::settle_text();
  auto& c = streams().console;
  c.out.append(bytes);
  c.line_open = true;
  c.after_dollar = true;
}

void reset_console() {
  Console& c = streams().console;
  c.out.clear();
  c.line_open = false;
  c.after_dollar = false;
  c.in_pos = c.in_len = 0;
  c.in_eof = false;
}

namespace {

// Closes every stream, checked; the failures, in `failures`, are returned.
std::size_t close_every_stream(std::span<detail::StreamFailure> failures) {
  std::size_t n = detail::close_record_files(failures);
  n += detail::close_text_files(failures.subspan(n));
  return n;
}

void append_report(Console& c, std::string_view statement, int unit, std::string_view why) {
  c.out.append("Runtime error: ");
  c.out.append(statement);
  c.out.append(" on unit ");
  c.out.append(unit_name(unit));
  c.out.append(": ");
  c.out.append(why);
  c.out.append("\r\n");
}

// The end of a run-time error report: every stream closed (a close that
// fails adds its own WRITE report), the screen written, status 2.
[[noreturn]] void finish_report(Console& c) {
  std::array<detail::StreamFailure, detail::kMaxStreamFailures> failures;
  const std::size_t n = close_every_stream(failures);
  for (std::size_t k = 0; k < n; ++k) append_report(c, "WRITE", failures[k].unit, std::strerror(failures[k].error));
  c.flush();
  std::exit(2);
}

Console& start_report() {
  Console& c = streams().console;
  if (c.line_open) c.out.append("\r\n");
  c.line_open = false;
  c.after_dollar = false;
  return c;
}

// The run-time error report without a flush point first.
void report_and_exit(std::string_view statement, int unit, std::string_view why) {
  Console& c = start_report();
  append_report(c, statement, unit, why);
  finish_report(c);
}

// Streams whose close failed: a WRITE report for each, status 2.
[[noreturn]] void report_failures(std::span<const detail::StreamFailure> failures) {
  Console& c = start_report();
  for (const detail::StreamFailure& f : failures) append_report(c, "WRITE", f.unit, std::strerror(f.error));
  finish_report(c);
}

}  // namespace

void close_all_streams() {
  // Held text goes out before the screen's last bytes, as if each record had
  // been written at once.
  detail::settle_text();
  std::array<detail::StreamFailure, detail::kMaxStreamFailures> failures;
  const std::size_t n = close_every_stream(failures);
  if (n > 0) report_failures(std::span(failures).first(n));
  streams().console.flush();
}

void runtime_error(std::string_view statement, int unit, std::string_view why) {
  // A held record whose write fails failed before this statement did.
  if (detail::StreamFailure f = detail::flush_text()) report_and_exit("WRITE", f.unit, std::strerror(f.error));
  report_and_exit(statement, unit, why);
}

namespace detail {

void settle_text() {
  if (!text_held()) return;
  if (StreamFailure f = flush_text()) report_and_exit("WRITE", f.unit, std::strerror(f.error));
}

void screen_line_ended() {
  streams().console.line_open = false;
  streams().console.after_dollar = false;
}

}  // namespace detail

namespace detail {

// The records of a write are laid out in one string kept between writes, so
// that a write allocates nothing once the string has grown to its records; a
// string grown past kKeptRecordBytes by one long write is let go after it.
constexpr std::size_t kKeptRecordBytes = 4096;

// Lays out one write's records by `lay_out(out, between)` (which appends them
// to `out`, `between` after each but the last, and tells whether they ended
// with $) and writes them. A text file's records are laid out where its
// stream holds them, each ended by CR LF; the screen's go through the string.
template <typename LayOut>
void write_laid_out(int unit, LayOut lay_out) {
  if (!is_console_out(unit)) {
    StreamFailure f;
    std::string* held = text_hold_place(unit, f);
    if (held != nullptr) {
      (void)lay_out(*held, std::string_view("\r\n"));
      held->append("\r\n");
      f = text_held_grown(unit);
    }
    if (f) report_and_exit("WRITE", f.unit, std::strerror(f.error));
    if (held != nullptr) return;
  }
  std::string& records = streams().records;
  records.clear();
  const bool dollar = lay_out(records, std::string_view("\n"));
  write_records(unit, records, dollar);
  if (records.capacity() > kKeptRecordBytes) std::string().swap(records);
}

}  // namespace detail

void write_formatted(int unit, const ParsedLayout& layout, std::span<const Value> values) {
  detail::write_laid_out(unit, [&](std::string& records, std::string_view between) {
    bool dollar = false;
    format_records(layout, values, records, &dollar, between);
    return dollar;
  });
}

void write_free_values(int unit, std::span<const Value> values) {
  detail::write_laid_out(unit, [&](std::string& records, std::string_view between) {
    format_free(values, records, between);
    return false;
  });
}

}  // namespace imgio

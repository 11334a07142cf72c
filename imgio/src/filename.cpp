// File names answered at a question: taken whole or refused, never cut.
#include "imgio/filename.hpp"

#include <array>
#include <cerrno>

#include "textio_internal.hpp"

namespace imgio {
namespace {

/// The keyboard's lines as the readers take them, watching the characters
/// after the first `width` of each line for anything but blanks.
class WatchedLines final : public LineSource {
 public:
  WatchedLines(int unit, std::size_t width) : unit_(unit), width_(width) {}
  bool next_line() override {
    skip_rest();
    ended_ = !keyboard_line(unit_);
    seen_ = 0;
    return !ended_;
  }
  std::size_t line_chars(std::span<char> dest) override {
    if (ended_) return 0;
    const std::size_t n = keyboard_chars(dest, ended_);
    for (std::size_t k = 0; k < n; ++k, ++seen_)
      if (seen_ >= width_ && dest[k] != ' ') too_long_ = true;
    return n;
  }
  bool too_long() const { return too_long_; }

 private:
  int unit_;
  std::size_t width_;
  std::size_t seen_ = 0;
  bool ended_ = true;  // no line started yet
  bool too_long_ = false;
};

}  // namespace

int read_file_name(int unit, ReadLayout<std::span<char>> layout, std::span<char> name) {
  WatchedLines lines(unit, name.size());
  const std::array<Target, 1> targets = {Target{Target::Kind::Text, nullptr, name}};
  if (ReadOutcome r = detail::read_formatted_from(lines, layout.parsed(), targets); !r.ok)
    runtime_error("READ", unit, r.why);
  return lines.too_long() ? ENAMETOOLONG : 0;
}

bool take_name_line(std::string& line, std::size_t keep, bool& too_long) {
  WatchedLines lines(kKeyboard, keep);
  const bool got = lines.take_line(line, keep);
  too_long = lines.too_long();
  return got;
}

std::string printable_name(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) c = echoed_byte(c);
  return shown;
}

}  // namespace imgio

// Reading the operator's answers: formatted (Aw, Iw) and free layout.
#include <charconv>
#include <string>

#include "imgio/textio.hpp"

namespace imgio {

namespace {

void store_text(std::span<char> var, std::string_view field) {
  // A field narrower than the variable is stored left-aligned with blanks
  // after it; a wider one gives the variable its rightmost characters.
  if (field.size() > var.size()) field = field.substr(field.size() - var.size());
  std::size_t k = 0;
  for (; k < field.size(); ++k) var[k] = field[k];
  for (; k < var.size(); ++k) var[k] = ' ';
}

[[nodiscard]] bool parse_int(std::string_view s, std::int32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  std::int32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

std::string quoted(std::string_view s) {
  std::string q = "'";
  q.append(s.substr(0, 40));
  q.append(s.size() > 40 ? "...'" : "'");
  return q;
}

}  // namespace

namespace detail {

ReadOutcome read_formatted_from(LineSource& source, const ParsedLayout& layout, std::span<const Target> targets) {
  std::string line;
  if (!source.next_line(line)) return {false, "end of input"};
  std::size_t pos = 0;
  std::size_t next = 0;
  auto field = [&](std::size_t w) {
    std::string f;
    for (std::size_t k = 0; k < w; ++k) f.push_back(pos + k < line.size() ? line[pos + k] : ' ');
    pos += w;
    return f;
  };
  for (const LayoutItem& item : layout.view()) {
    if (next == targets.size() && item.is_data()) break;
    switch (item.kind) {
      case ItemKind::Blanks:
        pos += static_cast<std::size_t>(item.width);
        break;
      case ItemKind::Tab:
        pos = static_cast<std::size_t>(item.width - 1);
        break;
      case ItemKind::Slash:
        if (!source.next_line(line)) return {false, "end of input"};
        pos = 0;
        break;
      case ItemKind::Alpha:
      case ItemKind::Int:
      case ItemKind::Fixed:
        for (int r = 0; r < item.repeat && next < targets.size(); ++r) {
          const Target& t = targets[next++];
          if (item.kind == ItemKind::Alpha && t.kind == Target::Kind::Text) {
            std::size_t w = item.width == 0 ? t.s.size() : static_cast<std::size_t>(item.width);
            store_text(t.s, field(w));
          } else if (item.kind == ItemKind::Int && t.kind == Target::Kind::Int) {
            std::string f = field(static_cast<std::size_t>(item.width));
            std::string digits;
            for (char c : f)
              if (c != ' ') digits.push_back(c);
            std::int32_t v = 0;
            if (!digits.empty() && !parse_int(digits, v)) return {false, quoted(f) + " is not an integer"};
            *t.i = v;
          } else {
            return {false, "layout item does not fit the variable"};
          }
        }
        break;
      default:
        break;
    }
  }
  return {};
}

ReadOutcome read_free_from(LineSource& source, std::span<const Target> targets) {
  std::string line;
  std::size_t pos = 0;
  auto next_line = [&] {
    pos = 0;
    return source.next_line(line);
  };
  const ReadOutcome ended{false, "end of input before all values were read"};
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; };

  if (!next_line()) return ended;
  std::size_t t = 0;
  bool after_comma = true;  // at the start or after a comma, a comma gives an empty value
  while (t < targets.size()) {
    if (pos >= line.size()) {
      if (!next_line()) return ended;  // a line end counts as a blank
      continue;
    }
    char c = line[pos];
    if (c == ' ' || c == '\t') {
      ++pos;
      continue;
    }
    if (c == ',') {
      if (after_comma) ++t;  // empty value: the variable keeps its value
      after_comma = true;
      ++pos;
      continue;
    }
    if (c == '/') return {};  // the rest keep their values

    // One value, possibly r*v.
    std::string token;
    bool apostrophe_text = false;
    std::size_t repeat = 1;
    std::size_t start = pos;
    while (pos < line.size() && !is_sep(line[pos]) && line[pos] != '\'') ++pos;
    std::string_view head(line.data() + start, pos - start);
    std::size_t star = head.find('*');
    bool only_nulls = false;
    if (star != std::string_view::npos) {
      std::int32_t r = 0;
      if (!parse_int(head.substr(0, star), r) || r < 1) return {false, quoted(head) + " is not a valid repeat count"};
      repeat = static_cast<std::size_t>(r);
      head.remove_prefix(star + 1);
      if (head.empty() && (pos >= line.size() || line[pos] != '\'')) only_nulls = true;
    }
    if (!only_nulls && head.empty() && pos < line.size() && line[pos] == '\'') {
      apostrophe_text = true;
      ++pos;
      for (;;) {
        if (pos >= line.size()) {
          // A text may go on over a line end.
          if (!next_line()) return ended;
          continue;
        }
        if (line[pos] == '\'') {
          if (pos + 1 < line.size() && line[pos + 1] == '\'') {
            token.push_back('\'');
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        token.push_back(line[pos++]);
      }
    } else {
      token.assign(head);
      if (!only_nulls && pos < line.size() && line[pos] == '\'')
        return {false, quoted(std::string_view(line).substr(start)) + " is not a valid value"};
    }
    for (std::size_t k = 0; k < repeat && t < targets.size(); ++k, ++t) {
      if (only_nulls) continue;
      const Target& tg = targets[t];
      if (tg.kind == Target::Kind::Int) {
        std::int32_t v = 0;
        if (apostrophe_text || !parse_int(token, v)) return {false, quoted(token) + " is not an integer"};
        *tg.i = v;
      } else {
        store_text(tg.s, token);
        // a short text is blank-filled, a long one cut (not right-aligned here)
        if (token.size() > tg.s.size())
          for (std::size_t j = 0; j < tg.s.size(); ++j) tg.s[j] = token[j];
      }
    }
    after_comma = false;
  }
  return {};
}

namespace {

class KeyboardLines final : public LineSource {
 public:
  explicit KeyboardLines(int unit) : unit_(unit) {}
  bool next_line(std::string& line) override { return read_line(unit_, line); }

 private:
  int unit_;
};

}  // namespace

void read_formatted(int unit, const ParsedLayout& layout, std::span<const Target> targets) {
  KeyboardLines lines(unit);
  if (ReadOutcome r = read_formatted_from(lines, layout, targets); !r.ok) runtime_error("READ", unit, r.why);
}

void read_free_targets(int unit, std::span<const Target> targets) {
  KeyboardLines lines(unit);
  if (ReadOutcome r = read_free_from(lines, targets); !r.ok) runtime_error("READ", unit, r.why);
}

}  // namespace detail

}  // namespace imgio

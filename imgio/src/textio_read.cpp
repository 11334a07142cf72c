// Reading the operator's answers: formatted (Aw, Iw) and free layout.
//
// Memory stays bounded whatever an answer's length. A formatted read keeps
// of each record the characters its items reach and reads the rest of the
// line without keeping it. A free-layout read takes its lines as a stream of
// pieces: a tokenizer turns them into null values, slashes and values (with
// their repeat counts, texts in apostrophes going on over line ends), keeping
// of a value only the characters a variable or a message can use and reading
// an integer of any length a digit at a time; an assigner hands the values to
// the variables.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "imgio/filename.hpp"
#include "imgio/textio.hpp"
#include "textio_internal.hpp"

namespace imgio {

namespace {

// An integer answer: an optional sign, then decimal digits, with a value
// that fits 32 bits. Taken a character at a time, so that a long run of
// leading zeros still reads as the number it is.
class IntScan {
 public:
  void add(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p != end && count_ == 0 && (*p == '+' || *p == '-')) negative_ = *p++ == '-';
    count_ += s.size();
    for (; p != end; ++p) {
      const auto digit = static_cast<unsigned>(*p - '0');
      if (digit > 9) {
        malformed_ = true;
        continue;
      }
      digits_ = true;
      // Past 2^32 the value is out of range whatever follows.
      if (magnitude_ <= kBeyond) magnitude_ = magnitude_ * 10 + digit;
    }
  }

  [[nodiscard]] bool value(std::int32_t& out) const {
    if (malformed_ || !digits_) return false;
    const std::int64_t v = negative_ ? -magnitude_ : magnitude_;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }

 private:
  static constexpr std::int64_t kBeyond = std::int64_t{1} << 32;
  std::size_t count_ = 0;
  bool negative_ = false;
  bool digits_ = false;
  bool malformed_ = false;
  std::int64_t magnitude_ = 0;
};

[[nodiscard]] bool parse_int(std::string_view s, std::int32_t& out) {
  IntScan scan;
  scan.add(s);
  return scan.value(out);
}

// The first characters of a value (at most `cap`) and its whole length.
struct Kept {
  explicit Kept(std::size_t limit) : cap(limit) {}
  void add(std::string_view s) {
    chars.append(s.substr(0, cap - chars.size()));
    length += s.size();
  }
  std::string chars;
  std::size_t length = 0;
  std::size_t cap;
};

// An answer echoed in a message: its first 40 characters in apostrophes,
// "..." when there are more, control characters shown as '?' so that the
// report stays one line on the screen.
constexpr std::size_t kEchoed = 40;

std::string quoted(std::string_view shown, std::size_t length) {
  std::string q = "'";
  for (char c : shown.substr(0, kEchoed)) q.push_back(echoed_byte(c));
  q.append(length > kEchoed ? "...'" : "'");
  return q;
}

std::string quoted(std::string_view s) { return quoted(s, s.size()); }
std::string quoted(const Kept& k) { return quoted(k.chars, k.length); }

void store_text(std::span<char> var, std::string_view field) {
  // A field narrower than the variable is stored left-aligned with blanks
  // after it; a wider one gives the variable its rightmost characters.
  if (field.size() > var.size()) field = field.substr(field.size() - var.size());
  std::size_t k = 0;
  for (; k < field.size(); ++k) var[k] = field[k];
  for (; k < var.size(); ++k) var[k] = ' ';
}

// ---- Formatted reads.

// One record of a formatted read: the kept characters of its line and the
// column the items have reached (from 0). Past the kept characters the
// record reads as blanks.
struct Record {
  std::string line;
  std::size_t pos = 0;

  std::string field(std::size_t w) {
    std::string f;
    f.reserve(w);
    for (std::size_t k = 0; k < w; ++k) f.push_back(pos + k < line.size() ? line[pos + k] : ' ');
    pos += w;
    return f;
  }
};

std::size_t field_width(const LayoutItem& item, const Target& t) {
  if (item.kind == ItemKind::Alpha && item.width == 0) return t.kind == Target::Kind::Text ? t.s.size() : 0;
  return static_cast<std::size_t>(item.width);
}

// How far into its line the record starting at `items` reaches (the items up
// to the next slash, with the variables from `next` on): what the read keeps.
std::size_t record_reach(std::span<const LayoutItem> items, std::span<const Target> targets, std::size_t next) {
  std::size_t pos = 0;
  std::size_t reach = 0;
  for (const LayoutItem& item : items) {
    if (item.kind == ItemKind::Slash || (next == targets.size() && item.is_data())) break;
    if (item.kind == ItemKind::Blanks) pos += static_cast<std::size_t>(item.width);
    if (item.kind == ItemKind::Tab) pos = static_cast<std::size_t>(item.width - 1);
    if (!item.is_data()) continue;
    for (int r = 0; r < item.repeat && next < targets.size(); ++r) pos += field_width(item, targets[next++]);
    reach = std::max(reach, pos);
  }
  return reach;
}

ReadOutcome read_field(Record& rec, const LayoutItem& item, const Target& t) {
  if (item.kind == ItemKind::Alpha && t.kind == Target::Kind::Text) {
    store_text(t.s, rec.field(field_width(item, t)));
    return {};
  }
  if (item.kind == ItemKind::Int && t.kind == Target::Kind::Int) {
    const std::string f = rec.field(static_cast<std::size_t>(item.width));
    std::string digits;
    for (char c : f)
      if (c != ' ') digits.push_back(c);
    std::int32_t v = 0;
    if (!digits.empty() && !parse_int(digits, v)) return {false, quoted(f) + " is not an integer"};
    *t.i = v;
    return {};
  }
  return {false, "layout item does not fit the variable"};
}

// ---- Free-layout reads.

// A set of characters, as a table for scanning long runs.
using CharSet = std::array<bool, 256>;

constexpr CharSet char_set(std::string_view members, bool complement = false) {
  CharSet set{};
  for (bool& m : set) m = complement;
  for (char c : members) set[static_cast<unsigned char>(c)] = !complement;
  return set;
}

constexpr CharSet kNotBlank = char_set(" \t", true);
constexpr CharSet kEndsHead = char_set(" \t,/'");  // a separator or an apostrophe
constexpr CharSet kApostrophe = char_set("'");

// The characters of a LineSource's current line, a piece at a time.
class LineChars {
 public:
  static constexpr int kLineEnd = -1;

  explicit LineChars(LineSource& source) : source_(source) {}

  [[nodiscard]] bool next_line() {
    pos_ = len_ = 0;
    ended_ = false;
    return source_.next_line();
  }
  // The characters of the piece not read yet (the next piece when none is
  // left); empty at the line end.
  std::string_view run() {
    if (pos_ == len_ && !ended_) {
      pos_ = 0;
      len_ = source_.line_chars(piece_);
      ended_ = len_ == 0;
    }
    return {piece_.data() + pos_, len_ - pos_};
  }
  void consume(std::size_t n) { pos_ += n; }
  // The next character of the line (0 to 255), or kLineEnd.
  int peek() {
    const std::string_view r = run();
    return r.empty() ? kLineEnd : static_cast<unsigned char>(r.front());
  }
  int get() {
    const int c = peek();
    if (c != kLineEnd) ++pos_;
    return c;
  }
  // Reads the characters up to the first one of `stops`, or to the line end,
  // handing them to `take` a run at a time.
  template <typename Take>
  void scan(const CharSet& stops, Take take) {
    for (std::string_view r = run(); !r.empty(); r = run()) {
      const char* const begin = r.data();
      const char* const end = begin + r.size();
      const bool* const stop = stops.data();
      const char* p = begin;
      while (p != end && !stop[static_cast<unsigned char>(*p)]) ++p;
      const auto n = static_cast<std::size_t>(p - begin);
      consume(n);
      if (n != 0) take(r.substr(0, n));
      if (p != end) return;
    }
  }

 private:
  LineSource& source_;
  std::array<char, 4096> piece_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = false;
};

// One item of a free-layout answer.
struct FreeToken {
  enum class Kind : std::uint8_t {
    Null,    // nothing between two commas: the variable keeps its value
    Slash,   // the read ends; the variables not yet filled keep their values
    Value,   // r*v, or v (repeat 1), or r* (r null values)
    Failed,  // the answer cannot be read: `why`
  };
  explicit FreeToken(std::size_t keep) : text(keep) {}

  Kind kind = Kind::Null;
  std::size_t repeat = 1;
  bool nulls = false;   // r*: r null values
  bool quoted = false;  // a text in apostrophes
  Kept text;            // the value's first characters
  IntScan number;       // the value read as an integer
  std::string why;
};

const std::string kEndedEarly = "end of input before all values were read";

// Splits free-layout answer lines into tokens. Values are separated by
// commas, blanks, tabs and line ends; a comma at the start or after another
// comma stands for a null value.
class FreeTokenizer {
 public:
  FreeTokenizer(LineSource& source, std::size_t keep) : in_(source), keep_(keep) {}

  [[nodiscard]] bool first_line() { return in_.next_line(); }

  FreeToken next() {
    for (;;) {
      const int c = in_.peek();
      if (c == LineChars::kLineEnd) {
        if (!in_.next_line()) return failed(kEndedEarly);  // a line end counts as a blank
      } else if (is_blank(static_cast<char>(c))) {
        in_.scan(kNotBlank, [](std::string_view) {});
      } else if (c == ',') {
        in_.get();
        const bool null = after_comma_;
        after_comma_ = true;
        if (null) return token(FreeToken::Kind::Null);
      } else if (c == '/') {
        return token(FreeToken::Kind::Slash);
      } else {
        after_comma_ = false;
        return value();
      }
    }
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t'; }

  FreeToken token(FreeToken::Kind kind) const {
    FreeToken t(keep_);
    t.kind = kind;
    return t;
  }
  FreeToken failed(std::string why) const {
    FreeToken t = token(FreeToken::Kind::Failed);
    t.why = std::move(why);
    return t;
  }

  // A value up to its separator: v, r*v, r*, or a text in apostrophes
  // (after r* or alone).
  FreeToken value() {
    FreeToken t = token(FreeToken::Kind::Value);
    Kept head(kEchoed + 1);  // the characters before any apostrophe, for messages
    IntScan repeat;
    bool star = false;
    in_.scan(kEndsHead, [&](std::string_view run) {
      head.add(run);
      if (!star) {
        const std::size_t at = run.find('*');
        if (at != std::string_view::npos) {
          t.text.add(run.substr(0, at));
          t.number.add(run.substr(0, at));
          star = true;
          repeat = t.number;
          t.number = IntScan{};
          t.text = Kept(keep_);
          run.remove_prefix(at + 1);
        }
      }
      t.text.add(run);
      t.number.add(run);
    });
    const bool apostrophe = in_.peek() == '\'';
    if (star) {
      std::int32_t r = 0;
      if (!repeat.value(r) || r < 1) return failed(quoted(head) + " is not a valid repeat count");
      t.repeat = static_cast<std::size_t>(r);
      t.nulls = t.text.length == 0 && !apostrophe;
    }
    if (!apostrophe) return t;
    if (t.text.length != 0) return failed(quoted(rest_of_line(head)) + " is not a valid value");
    in_.get();
    return text(std::move(t));
  }

  // The characters after an opening apostrophe up to the closing one; two
  // apostrophes stand for one, and the text may go on over line ends.
  FreeToken text(FreeToken t) {
    t.quoted = true;
    for (;;) {
      in_.scan(kApostrophe, [&](std::string_view run) { t.text.add(run); });
      const int c = in_.get();
      if (c == LineChars::kLineEnd) {
        if (!in_.next_line()) return failed(kEndedEarly);
        continue;
      }
      if (in_.peek() != '\'') return t;  // c is the closing apostrophe
      in_.get();
      t.text.add("'");
    }
  }

  // `head` followed by what follows it on the line, as far as a message shows it.
  Kept rest_of_line(Kept head) {
    for (std::string_view r = in_.run(); head.length <= kEchoed && !r.empty(); r = in_.run()) {
      const std::size_t n = std::min(r.size(), kEchoed + 1 - head.length);
      head.add(r.substr(0, n));
      in_.consume(n);
    }
    return head;
  }

  LineChars in_;
  std::size_t keep_;
  bool after_comma_ = true;
};

// How many characters of a value the variables can use: the widest text
// variable, and at least what a message echoes.
std::size_t kept_chars(std::span<const Target> targets) {
  std::size_t keep = kEchoed + 1;
  for (const Target& t : targets)
    if (t.kind == Target::Kind::Text) keep = std::max(keep, t.s.size());
  return keep;
}

// Hands one value token to as many variables as its repeat count covers,
// from targets[t] on; `t` moves past them.
ReadOutcome assign(const FreeToken& v, std::span<const Target> targets, std::size_t& t) {
  for (std::size_t k = 0; k < v.repeat && t < targets.size(); ++k, ++t) {
    if (v.nulls) continue;
    const Target& tg = targets[t];
    if (tg.kind == Target::Kind::Int) {
      std::int32_t n = 0;
      if (v.quoted || !v.number.value(n)) return {false, quoted(v.text) + " is not an integer"};
      *tg.i = n;
    } else {
      // A short text is blank-filled, a long one cut after the variable's
      // width (here not its rightmost characters).
      const std::string_view s = v.text.chars;
      store_text(tg.s, s.substr(0, tg.s.size()));
    }
  }
  return {};
}

}  // namespace

void LineSource::skip_rest() {
  std::array<char, 512> piece{};
  while (line_chars(piece) != 0) {
  }
}

bool LineSource::take_line(std::string& line, std::size_t keep) {
  line.clear();
  if (!next_line()) return false;
  std::array<char, 512> piece{};
  for (std::size_t n = 0; (n = line_chars(piece)) != 0;) line.append(piece.data(), std::min(n, keep - line.size()));
  return true;
}

bool TextLines::next_line() {
  if (rest_.empty()) return false;
  const std::size_t end = rest_.find('\n');
  line_ = rest_.substr(0, end);
  rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
  if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
  return true;
}

std::size_t TextLines::line_chars(std::span<char> dest) {
  const std::size_t n = std::min({dest.size(), piece_, line_.size()});
  std::copy_n(line_.data(), n, dest.data());
  line_.remove_prefix(n);
  return n;
}

namespace detail {

ReadOutcome read_formatted_from(LineSource& source, const ParsedLayout& layout, std::span<const Target> targets) {
  const std::span<const LayoutItem> items = layout.view();
  Record rec;
  std::size_t next = 0;
  if (!source.take_line(rec.line, record_reach(items, targets, next))) return {false, "end of input"};
  for (std::size_t k = 0; k < items.size(); ++k) {
    const LayoutItem& item = items[k];
    if (next == targets.size() && item.is_data()) break;
    switch (item.kind) {
      case ItemKind::Blanks:
        rec.pos += static_cast<std::size_t>(item.width);
        break;
      case ItemKind::Tab:
        rec.pos = static_cast<std::size_t>(item.width - 1);
        break;
      case ItemKind::Slash:
        if (!source.take_line(rec.line, record_reach(items.subspan(k + 1), targets, next)))
          return {false, "end of input"};
        rec.pos = 0;
        break;
      case ItemKind::Alpha:
      case ItemKind::Int:
      case ItemKind::Fixed:
        for (int r = 0; r < item.repeat && next < targets.size(); ++r)
          if (ReadOutcome out = read_field(rec, item, targets[next++]); !out.ok) return out;
        break;
      default:
        break;
    }
  }
  return {};
}

ReadOutcome read_free_from(LineSource& source, std::span<const Target> targets) {
  FreeTokenizer tokens(source, kept_chars(targets));
  if (!tokens.first_line()) return {false, kEndedEarly};
  for (std::size_t t = 0; t < targets.size();) {
    const FreeToken v = tokens.next();
    switch (v.kind) {
      case FreeToken::Kind::Null:
        ++t;
        break;
      case FreeToken::Kind::Slash:
        t = targets.size();
        break;
      case FreeToken::Kind::Failed:
        return {false, v.why};
      case FreeToken::Kind::Value:
        if (ReadOutcome out = assign(v, targets, t); !out.ok) return out;
        break;
    }
  }
  // The read takes its last line whole, as it takes every line it starts.
  source.skip_rest();
  return {};
}

}  // namespace detail

namespace {

// The keyboard's lines as the readers take them.
class KeyboardLines final : public LineSource {
 public:
  explicit KeyboardLines(int unit) : unit_(unit) {}
  bool next_line() override {
    skip_rest();
    ended_ = !keyboard_line(unit_);
    return !ended_;
  }
  std::size_t line_chars(std::span<char> dest) override { return ended_ ? 0 : keyboard_chars(dest, ended_); }

 private:
  int unit_;
  bool ended_ = true;  // no line started yet
};

}  // namespace

void read_formatted(int unit, const ParsedLayout& layout, std::span<const Target> targets) {
  KeyboardLines lines(unit);
  if (ReadOutcome r = detail::read_formatted_from(lines, layout, targets); !r.ok) runtime_error("READ", unit, r.why);
}

void read_free_targets(int unit, std::span<const Target> targets) {
  KeyboardLines lines(unit);
  if (ReadOutcome r = detail::read_free_from(lines, targets); !r.ok) runtime_error("READ", unit, r.why);
}

}  // namespace imgio

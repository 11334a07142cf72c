// Turning values into record text: the layout items and the free layout.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <system_error>

#include "imgio/textio.hpp"

namespace imgio {

namespace {

// The longest Fw.d text taken before the field's width is looked at; a longer
// one gives asterisks whatever w is.
constexpr std::size_t kMaxFixedChars = 398;

// One record under construction, built in place in the string: characters
// are put at a column that the X and T items move; a gap left by them is
// filled with blanks, and what a T item moved back over is overwritten.
// The widest field put_right lays out in a small array.
constexpr std::size_t kSmallField = 32;

// Copies n <= kSmallField bytes with at most four fixed-size moves (two
// overlapping ones of the largest size that fits), none of them a call.
inline void small_copy(char* dest, const char* src, std::size_t n) {
  if (n >= 16) {
    std::memcpy(dest, src, 16);
    std::memcpy(dest + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dest, src, 8);
    std::memcpy(dest + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dest, src, 4);
    std::memcpy(dest + n - 4, src + n - 4, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) dest[k] = src[k];
  }
}

class RecordBuilder {
 public:
  RecordBuilder(std::string& out, std::size_t expected, std::string_view between)
      : out_(out), len_(out.size()), start_(len_), between_(between) {
    out_.resize(len_ + expected);
  }
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;
  ~RecordBuilder() { out_.resize(len_); }

  void put(std::string_view s) {
    if (!s.empty()) std::memcpy(place(s.size()), s.data(), s.size());
  }
  void fill(std::size_t n, char c) {
    if (n == 0) return;
    char* p = place(n);
    if (n > 16) {
      std::memset(p, c, n);
      return;
    }
    for (std::size_t k = 0; k < n; ++k) p[k] = c;  // the few blanks before a number
  }
  // `text` at the right of a field of `width` >= its length, blanks before it.
  void put_right(std::string_view text, std::size_t width) {
    char* p = place(width);
    if (width <= kSmallField) {
      // A number's field: laid out in a small array, then copied whole.
      std::array<char, kSmallField> field;
      field.fill(' ');
      small_copy(field.data() + kSmallField - text.size(), text.data(), text.size());
      small_copy(p, field.data() + kSmallField - width, width);
      return;
    }
    std::memset(p, ' ', width - text.size());
    std::memcpy(p + width - text.size(), text.data(), text.size());
  }
  void skip(int n) { pos_ += static_cast<std::size_t>(n); }
  void column(int c) { pos_ = static_cast<std::size_t>(c - 1); }
  void next_record() {
    pos_ = len_ - start_;
    std::memcpy(place(between_.size()), between_.data(), between_.size());
    start_ = len_;
    pos_ = 0;
  }

 private:
  // The n characters at the current column, the record lengthened (and the
  // gap before them blanked) where they reach past its end.
  [[gnu::always_inline]] char* place(std::size_t n) {
    const std::size_t at = start_ + pos_;
    const std::size_t end = at + n;
    pos_ += n;
    if (end > len_) {
      if (end > out_.size() || at > len_) [[unlikely]]
        lengthen(at, end);
      len_ = end;
    }
    return out_.data() + at;
  }
  // Room up to `end`, the gap from the record's end to `at` blanked.
  [[gnu::noinline]] void lengthen(std::size_t at, std::size_t end) {
    if (end > out_.size()) out_.resize(std::max(end, 2 * out_.size()));
    if (at > len_) std::memset(out_.data() + len_, ' ', at - len_);
  }

  std::string& out_;
  std::size_t len_;    // the characters laid out so far; out_ may be longer
  std::size_t start_;  // where the current record starts
  std::size_t pos_ = 0;
  std::string_view between_;  // what ends a record that another follows
};

// Where formatted fields go: a record under construction, or the end of a
// string.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void put(std::string_view s) { out_.append(s); }
  void fill(std::size_t n, char c) { out_.append(n, c); }
  void put_right(std::string_view text, std::size_t width) {
    fill(width - text.size(), ' ');
    put(text);
  }

 private:
  std::string& out_;
};

template <typename Sink>
void right_aligned(Sink& sink, std::string_view text, int w) {
  const auto width = static_cast<std::size_t>(w);
  if (text.size() > width) {
    sink.fill(width, '*');
    return;
  }
  sink.put_right(text, width);
}

template <typename Sink>
void put_int(Sink& sink, std::int64_t v, int w) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  right_aligned(sink, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), w);
}

__extension__ typedef unsigned __int128 Wide;  // 64 x 64 bits, exactly

constexpr std::array<std::uint64_t, 19> kPowersOfTen = [] {
  std::array<std::uint64_t, 19> p{};
  std::uint64_t v = 1;
  for (std::uint64_t& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

// |v| * 10^d rounded to an integer, to nearest with ties to even, from the
// exact binary value; false when it might not be below 10^18 (the caller
// then takes the general way).
bool scaled_to_integer(double v, int d, std::uint64_t& q) {
  if (d < 0 || d > 18) return false;
  const double a = std::fabs(v);
  if (!(a < static_cast<double>(kPowersOfTen[static_cast<std::size_t>(18 - d)]))) return false;
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // a = m * 2^e exactly.
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  const std::uint64_t scale = kPowersOfTen[static_cast<std::size_t>(d)];
  if (e >= 0) {
    q = (m << e) * scale;  // an integer below 10^18 / 10^d: exact
    return true;
  }
  const auto shift = static_cast<unsigned>(-e);
  // m * 10^d < 2^53 * 10^18 < 2^113: past that shift the value is below one half.
  if (shift > 113) {
    q = 0;
    return true;
  }
  const Wide n = static_cast<Wide>(m) * scale;
  const Wide whole = n >> shift;
  const Wide rest = n - (whole << shift);
  const Wide half = static_cast<Wide>(1) << (shift - 1);
  q = static_cast<std::uint64_t>(whole);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  return true;
}

// The Fw.d text before the width is looked at: sign, digits, point, d
// decimals (with d = 0 the point ends it); empty when it is longer than
// kMaxFixedChars. buf holds kMaxFixedChars + 1 characters.
std::span<char> fixed_text(char* buf, double v, int d) {
  std::uint64_t q = 0;
  if (scaled_to_integer(v, d, q)) {
    // Built from the right: d decimals, the point, at least one digit before
    // it (q < 10^19 and d <= 18: at most 21 characters with the sign).
    char* const end = buf + kMaxFixedChars;
    char* p = end;
    for (int k = 0; k < d; ++k, q /= 10) *--p = static_cast<char>('0' + q % 10);
    *--p = '.';
    do {
      *--p = static_cast<char>('0' + q % 10);
      q /= 10;
    } while (q != 0);
    if (std::signbit(v)) *--p = '-';
    return {p, end};
  }
  const auto r = std::to_chars(buf, buf + kMaxFixedChars, v, std::chars_format::fixed, d);
  if (r.ec != std::errc{}) return {};
  char* end = r.ptr;
  if (d == 0) *end++ = '.';
  return {buf, end};
}

template <typename Sink>
void put_fixed(Sink& sink, double v, int w, int d) {
  if (std::isnan(v)) {
    right_aligned(sink, "NaN", w);
    return;
  }
  if (std::isinf(v)) {
    right_aligned(sink, v < 0 ? "-Inf" : "Inf", w);
    return;
  }
  // Rounded from the exact binary value to nearest, ties to even; a negative
  // value, -0.0 and one that rounds to zero included, keeps its minus sign.
  char buf[kMaxFixedChars + 1];
  std::span<char> text = fixed_text(buf, v, d);
  if (text.empty()) {
    sink.fill(static_cast<std::size_t>(w), '*');
    return;
  }
  // The zero before the point is optional: dropped when the field is too narrow.
  const std::string_view view(text.data(), text.size());
  if (text.size() > static_cast<std::size_t>(w)) {
    if (view.starts_with("0.")) {
      text = text.subspan(1);
    } else if (view.starts_with("-0.")) {
      text[1] = '-';
      text = text.subspan(1);
    }
  }
  right_aligned(sink, std::string_view(text.data(), text.size()), w);
}

void put_text_item(RecordBuilder& rec, std::string_view raw) {
  // '' inside a text item stands for one apostrophe.
  std::size_t from = 0;
  for (;;) {
    const std::size_t q = raw.find("''", from);
    if (q == std::string_view::npos) {
      rec.put(raw.substr(from));
      return;
    }
    rec.put(raw.substr(from, q + 1 - from));
    from = q + 2;
  }
}

// Aw: a shorter value preceded by blanks, a longer one cut after w
// characters; A: the value at its own length.
void put_alpha(RecordBuilder& rec, std::string_view s, int w) {
  if (w == 0) {
    rec.put(s);
    return;
  }
  const auto width = static_cast<std::size_t>(w);
  if (s.size() >= width) {
    rec.put(s.substr(0, width));
    return;
  }
  rec.fill(width - s.size(), ' ');
  rec.put(s);
}

void put_value(RecordBuilder& rec, const LayoutItem& item, const Value& v) {
  switch (item.kind) {
    case ItemKind::Int:
      if (v.kind == Value::Kind::Int) {
        put_int(rec, v.i, item.width);
      } else {
        rec.fill(static_cast<std::size_t>(item.width), '*');
      }
      break;
    case ItemKind::Fixed:
      if (v.kind == Value::Kind::Real) {
        put_fixed(rec, v.d, item.width, item.decimals);
      } else {
        rec.fill(static_cast<std::size_t>(item.width), '*');
      }
      break;
    case ItemKind::Alpha:
      put_alpha(rec, v.kind == Value::Kind::Text ? v.s : std::string_view{}, item.width);
      break;
    default:
      break;
  }
}

// Room for the records of `layout` in the usual case, so that they are
// built without growing the string item by item.
std::size_t expected_size(const ParsedLayout& layout) {
  std::size_t n = 0;
  for (const LayoutItem& item : layout.view()) {
    const auto width = static_cast<std::size_t>(item.width);
    switch (item.kind) {
      case ItemKind::Text:
        n += item.text.size();
        break;
      case ItemKind::Alpha:
        n += static_cast<std::size_t>(item.repeat) * (width == 0 ? 16 : width);
        break;
      case ItemKind::Int:
      case ItemKind::Fixed:
        n += static_cast<std::size_t>(item.repeat) * width;
        break;
      default:
        n += width + 1;
        break;
    }
  }
  return n;
}

}  // namespace

void format_int(std::string& out, std::int64_t v, int w) {
  if (w < 1) return;  // a field of no columns
  StringSink sink(out);
  put_int(sink, v, w);
}

void format_fixed(std::string& out, double v, int w, int d) {
  if (w < 1) return;  // a field of no columns
  StringSink sink(out);
  if (d < 0) {  // no number has fewer than no decimals
    sink.fill(static_cast<std::size_t>(w), '*');
    return;
  }
  put_fixed(sink, v, w, d);
}

void format_records(const ParsedLayout& layout, std::span<const Value> values, std::string& out, bool* dollar,
                    std::string_view between) {
  RecordBuilder rec(out, expected_size(layout) + between.size(), between);
  std::size_t next = 0;
  bool ends_with_dollar = false;
  for (const LayoutItem& item : layout.view()) {
    if (item.is_data()) {
      bool done = false;
      for (int r = 0; r < item.repeat; ++r) {
        if (next == values.size()) {
          done = true;
          break;
        }
        put_value(rec, item, values[next++]);
      }
      if (done) break;
      ends_with_dollar = false;
      continue;
    }
    ends_with_dollar = item.kind == ItemKind::Dollar;
    switch (item.kind) {
      case ItemKind::Text:
        put_text_item(rec, item.text);
        break;
      case ItemKind::Blanks:
        rec.skip(item.width);
        break;
      case ItemKind::Tab:
        rec.column(item.width);
        break;
      case ItemKind::Slash:
        rec.next_record();
        break;
      default:
        break;
    }
  }
  if (dollar) *dollar = ends_with_dollar;
}

void format_records(const ParsedLayout& layout, std::span<const Value> values, std::string& out, bool* dollar) {
  format_records(layout, values, out, dollar, "\n");
}

void format_free(std::span<const Value> values, std::string& out) { format_free(values, out, "\n"); }

void format_free(std::span<const Value> values, std::string& out, std::string_view between) {
  // After the leading blank a record holds at most 78 characters: a value
  // goes into the record only when the room left is greater than its width.
  constexpr int kRoom = 79;
  out.push_back(' ');
  int room = kRoom;
  bool after_number = false;
  auto new_record = [&] {
    out.append(between);
    out.push_back(' ');
    room = kRoom;
    after_number = false;
  };
  std::string field;
  for (const Value& v : values) {
    if (v.kind == Value::Kind::Text) {
      std::string_view s = v.s;
      after_number = false;
      while (static_cast<int>(s.size()) >= room) {
        auto take = static_cast<std::size_t>(room - 1);
        out.append(s.substr(0, take));
        s.remove_prefix(take);
        new_record();
      }
      out.append(s);
      room -= static_cast<int>(s.size());
      continue;
    }
    field.clear();
    if (v.kind == Value::Kind::Int) {
      format_int(field, v.i, 11);
    } else {
      char buf[64];
      int n = std::snprintf(buf, sizeof buf, "%15.7G", v.d);
      field.assign(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    int need = static_cast<int>(field.size()) + (after_number ? 1 : 0);
    if (need >= room) {
      new_record();
      need = static_cast<int>(field.size());
    }
    if (after_number) out.push_back(' ');
    out.append(field);
    room -= need;
    after_number = true;
  }
}

}  // namespace imgio

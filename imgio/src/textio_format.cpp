// Turning values into record text: the layout items and the free layout.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "imgio/textio.hpp"

namespace imgio {

namespace {

void stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w), '*'); }

void right_aligned(std::string& out, std::string_view digits, int w) {
  auto width = static_cast<std::size_t>(w);
  if (digits.size() > width) {
    stars(out, w);
    return;
  }
  out.append(width - digits.size(), ' ');
  out.append(digits);
}

// One record under construction: characters are put at a column that the
// X and T items move; a gap left by them is filled with blanks.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string& out) : out_(out), start_(out.size()) {}

  void put(std::string_view s) {
    std::size_t at = start_ + pos_;
    if (at > out_.size()) out_.append(at - out_.size(), ' ');
    std::size_t overlap = std::min(s.size(), out_.size() - at);
    out_.replace(at, overlap, s.substr(0, overlap));
    out_.append(s.substr(overlap));
    pos_ += s.size();
  }
  void skip(int n) { pos_ += static_cast<std::size_t>(n); }
  void column(int c) { pos_ = static_cast<std::size_t>(c - 1); }
  void next_record() {
    out_.push_back('\n');
    start_ = out_.size();
    pos_ = 0;
  }

 private:
  std::string& out_;
  std::size_t start_;
  std::size_t pos_ = 0;
};

void put_text_item(RecordBuilder& rec, std::string_view raw) {
  // '' inside a text item stands for one apostrophe.
  std::size_t from = 0;
  for (;;) {
    std::size_t q = raw.find("''", from);
    if (q == std::string_view::npos) {
      rec.put(raw.substr(from));
      return;
    }
    rec.put(raw.substr(from, q + 1 - from));
    from = q + 2;
  }
}

void put_value(RecordBuilder& rec, const LayoutItem& item, const Value& v, std::string& scratch) {
  scratch.clear();
  switch (item.kind) {
    case ItemKind::Int:
      if (v.kind == Value::Kind::Int)
        format_int(scratch, v.i, item.width);
      else
        stars(scratch, item.width);
      break;
    case ItemKind::Fixed:
      if (v.kind == Value::Kind::Real)
        format_fixed(scratch, v.d, item.width, item.decimals);
      else
        stars(scratch, item.width);
      break;
    case ItemKind::Alpha: {
      std::string_view s = v.kind == Value::Kind::Text ? v.s : std::string_view{};
      if (item.width == 0) {
        scratch.assign(s);
      } else {
        auto w = static_cast<std::size_t>(item.width);
        if (s.size() >= w) {
          scratch.assign(s.substr(0, w));
        } else {
          scratch.assign(w - s.size(), ' ');
          scratch.append(s);
        }
      }
      break;
    }
    default:
      break;
  }
  rec.put(scratch);
}

}  // namespace

void format_int(std::string& out, std::int64_t v, int w) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  right_aligned(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), w);
}

void format_fixed(std::string& out, double v, int w, int d) {
  if (std::isnan(v)) {
    right_aligned(out, "NaN", w);
    return;
  }
  if (std::isinf(v)) {
    right_aligned(out, v < 0 ? "-Inf" : "Inf", w);
    return;
  }
  // printf rounds the exact binary value to nearest, ties to even.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", d, v);
  if (n < 0 || n >= static_cast<int>(sizeof buf) - 1) {
    stars(out, w);
    return;
  }
  std::string_view s(buf, static_cast<std::size_t>(n));
  std::string text(s);
  if (d == 0) text.push_back('.');
  // The zero before the point is optional: dropped when the field is too narrow.
  if (static_cast<int>(text.size()) > w) {
    if (text.starts_with("0.")) {
      text.erase(0, 1);
    } else if (text.starts_with("-0.")) {
      text.erase(1, 1);
    }
  }
  right_aligned(out, text, w);
}

void format_records(const ParsedLayout& layout, std::span<const Value> values, std::string& out, bool* dollar) {
  RecordBuilder rec(out);
  std::string scratch;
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
        put_value(rec, item, values[next++], scratch);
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

void format_free(std::span<const Value> values, std::string& out) {
  // After the leading blank a record holds at most 78 characters: a value
  // goes into the record only when the room left is greater than its width.
  constexpr int kRoom = 79;
  out.push_back(' ');
  int room = kRoom;
  bool after_number = false;
  auto new_record = [&] {
    out.append("\n ");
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

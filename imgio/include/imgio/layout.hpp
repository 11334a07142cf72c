// The layout notation of text records: '(1X,T10,'DISKIO(2): ',4A4,I5)' and
// friends, parsed once at compile time into a fixed array of items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

enum class ItemKind : std::uint8_t {
  Text,    // 'text' ('' stands for one apostrophe)
  Blanks,  // nX
  Tab,     // Tc
  Slash,   // /
  Dollar,  // $
  Int,     // Iw
  Fixed,   // Fw.d
  Alpha,   // Aw, or A (width 0: the value's own length)
};

struct LayoutItem {
  ItemKind kind = ItemKind::Text;
  int repeat = 1;         // rIw, rAw, rFw.d: r copies of the item
  int width = 0;          // w, n of nX, c of Tc
  int decimals = 0;       // d of Fw.d
  std::string_view text;  // Text: the raw characters between the apostrophes
  int column = 0;         // where the item starts in the layout text, from 1

  constexpr bool is_data() const { return kind == ItemKind::Int || kind == ItemKind::Fixed || kind == ItemKind::Alpha; }
};

inline constexpr std::size_t kMaxLayoutItems = 48;

/// The parsed form of one layout. `error` is null when the text was well
/// formed; otherwise it names the rule broken at `error_column` (from 1).
struct ParsedLayout {
  std::array<LayoutItem, kMaxLayoutItems> items{};
  std::size_t count = 0;
  const char* error = nullptr;
  int error_column = 0;

  constexpr std::span<const LayoutItem> view() const { return {items.data(), count}; }
};

/// Which way a layout moves values: a write must fill all its data items.
enum class Transfer : std::uint8_t { Read, Write };

/// The rules a layout, and the values laid out by it, can break: one type
/// each. Where a layout is checked at compile time, the fault reads its
/// rule's one-element array `column` at the column of the fault (from 1),
/// past the array's end, so the build stops with a message naming both:
/// "array subscript value '9' is outside the bounds of array
/// 'imgio::layout_error::unterminated_text::column'".
namespace layout_error {
#define IMGIO_LAYOUT_RULE(name, why)         \
  struct name {                              \
    static constexpr const char* text = why; \
    static constexpr char column[1] = {};    \
  }
IMGIO_LAYOUT_RULE(layout_must_start_with_open_parenthesis, "layout must start with '('");
IMGIO_LAYOUT_RULE(layout_must_end_with_close_parenthesis, "layout must end with ')'");
IMGIO_LAYOUT_RULE(characters_after_the_closing_parenthesis, "characters after the closing ')'");
IMGIO_LAYOUT_RULE(empty_item, "empty item");
IMGIO_LAYOUT_RULE(too_many_items, "too many items");
IMGIO_LAYOUT_RULE(missing_comma_between_items, "missing ',' between items");
IMGIO_LAYOUT_RULE(unterminated_text, "unterminated text");
IMGIO_LAYOUT_RULE(item_cut_short, "item cut short");
IMGIO_LAYOUT_RULE(nX_needs_a_count, "nX needs a count");
IMGIO_LAYOUT_RULE(Tc_takes_no_repeat_count, "Tc takes no repeat count");
IMGIO_LAYOUT_RULE(Tc_needs_a_column, "Tc needs a column");
IMGIO_LAYOUT_RULE(Iw_needs_a_width, "Iw needs a width");
IMGIO_LAYOUT_RULE(Fw_d_needs_a_width, "Fw.d needs a width");
IMGIO_LAYOUT_RULE(Fw_d_needs_point_d, "Fw.d needs '.d'");
IMGIO_LAYOUT_RULE(Fw_d_needs_decimals, "Fw.d needs decimals");
IMGIO_LAYOUT_RULE(Fw_d_decimals_must_be_less_than_w, "Fw.d: d must be less than w");
IMGIO_LAYOUT_RULE(unknown_item, "unknown item");
IMGIO_LAYOUT_RULE(repeat_count_must_be_positive, "repeat count must be positive");
IMGIO_LAYOUT_RULE(value_type_does_not_match_its_layout_item, "value type does not match its layout item");
IMGIO_LAYOUT_RULE(more_values_than_data_items, "more values than data items in the layout");
IMGIO_LAYOUT_RULE(fewer_values_than_data_items, "fewer values than data items in the layout");
#undef IMGIO_LAYOUT_RULE
}  // namespace layout_error

namespace detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The text of `Rule`; during constant evaluation it stops the build with
/// the rule and `column` in the compiler's message.
template <typename Rule>
constexpr const char* broken(int column) {
  if (std::is_constant_evaluated() && Rule::column[column] == 0) return nullptr;  // not reached: past the end
  return Rule::text;
}

// The parser of one layout text into its items.
class LayoutParser {
 public:
  constexpr explicit LayoutParser(std::string_view s) : s_(s) {}

  // Defined below the class, so that every helper it calls is complete
  // when a layout is checked during compilation.
  constexpr ParsedLayout run();

 private:
  static constexpr int column(std::size_t at) { return static_cast<int>(at) + 1; }

  template <typename Rule>
  constexpr ParsedLayout fail(std::size_t at) {
    out_.error_column = column(at);
    out_.error = broken<Rule>(out_.error_column);
    return out_;
  }
  // For the item parsers: records the fault, and false.
  template <typename Rule>
  constexpr bool refuse(std::size_t at) {
    fail<Rule>(at);
    return false;
  }

  constexpr void skip_blanks() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  constexpr bool number(int& v) {
    if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
    v = 0;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      v = v * 10 + (s_[i_] - '0');
      if (v > 100000) return false;
      ++i_;
    }
    return true;
  }
  constexpr bool add(const LayoutItem& item) {
    if (out_.count == kMaxLayoutItems)
      return refuse<layout_error::too_many_items>(static_cast<std::size_t>(item.column - 1));
    out_.items[out_.count++] = item;
    return true;
  }

  constexpr bool comma(bool& expect_item) {
    if (expect_item) return refuse<layout_error::empty_item>(i_);
    ++i_;
    expect_item = true;
    return true;
  }

  constexpr bool item(bool& expect_item) {
    const char c = s_[i_];
    // '/' and '$' may stand next to other items without a comma.
    if (c == '/' || c == '$') {
      LayoutItem mark;
      mark.kind = c == '/' ? ItemKind::Slash : ItemKind::Dollar;
      mark.column = column(i_++);
      expect_item = false;
      return add(mark);
    }
    if (!expect_item) return refuse<layout_error::missing_comma_between_items>(i_);
    expect_item = false;
    return c == '\'' ? text_item() : counted_item();
  }

  // 'text', with '' standing for one apostrophe.
  constexpr bool text_item() {
    const std::size_t open = i_;
    const std::size_t start = ++i_;
    for (;;) {
      if (i_ >= s_.size()) return refuse<layout_error::unterminated_text>(open);
      if (s_[i_] == '\'') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
          i_ += 2;
          continue;
        }
        break;
      }
      ++i_;
    }
    LayoutItem item;
    item.text = s_.substr(start, i_ - start);
    item.column = column(open);
    ++i_;
    return add(item);
  }

  // nX, Tc, rIw, rFw.d, rAw, rA.
  constexpr bool counted_item() {
    const std::size_t start = i_;
    LayoutItem item;
    item.column = column(start);
    int r = 1;
    const bool has_r = number(r);
    if (i_ >= s_.size()) return refuse<layout_error::item_cut_short>(start);
    char k = s_[i_];
    if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 'a' + 'A');
    ++i_;
    item.repeat = r;
    switch (k) {
      case 'X':
        if (!has_r || r < 1) return refuse<layout_error::nX_needs_a_count>(start);
        item.kind = ItemKind::Blanks;
        item.repeat = 1;
        item.width = r;
        break;
      case 'T':
        if (has_r) return refuse<layout_error::Tc_takes_no_repeat_count>(start);
        if (!number(item.width) || item.width < 1) return refuse<layout_error::Tc_needs_a_column>(start);
        item.kind = ItemKind::Tab;
        break;
      case 'I':
        item.kind = ItemKind::Int;
        if (!number(item.width) || item.width < 1) return refuse<layout_error::Iw_needs_a_width>(start);
        break;
      case 'F':
        item.kind = ItemKind::Fixed;
        if (!fixed_width(item, start)) return false;
        break;
      case 'A':
        item.kind = ItemKind::Alpha;
        if (!number(item.width)) item.width = 0;
        break;
      default:
        return refuse<layout_error::unknown_item>(i_ - 1);
    }
    if (item.repeat < 1) return refuse<layout_error::repeat_count_must_be_positive>(start);
    return add(item);
  }

  // w.d of Fw.d.
  constexpr bool fixed_width(LayoutItem& item, std::size_t start) {
    if (!number(item.width) || item.width < 1) return refuse<layout_error::Fw_d_needs_a_width>(start);
    if (i_ >= s_.size() || s_[i_] != '.') return refuse<layout_error::Fw_d_needs_point_d>(start);
    ++i_;
    if (!number(item.decimals)) return refuse<layout_error::Fw_d_needs_decimals>(start);
    if (item.decimals >= item.width) return refuse<layout_error::Fw_d_decimals_must_be_less_than_w>(start);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  ParsedLayout out_;
};

constexpr ParsedLayout LayoutParser::run() {
  skip_blanks();
  if (i_ >= s_.size() || s_[i_] != '(') return fail<layout_error::layout_must_start_with_open_parenthesis>(i_);
  ++i_;
  bool expect_item = true;  // after '(' or ','
  for (;;) {
    skip_blanks();
    if (i_ >= s_.size()) return fail<layout_error::layout_must_end_with_close_parenthesis>(i_);
    if (s_[i_] == ')') {
      ++i_;
      skip_blanks();
      if (i_ != s_.size()) return fail<layout_error::characters_after_the_closing_parenthesis>(i_);
      return out_;
    }
    if (!(s_[i_] == ',' ? comma(expect_item) : item(expect_item))) return out_;
  }
}

constexpr ParsedLayout parse_layout(std::string_view s) { return LayoutParser(s).run(); }

// What a value or variable offers to a layout: how many data items it fills,
// and of which kind.
template <typename T, typename = void>
struct ValueTraits;  // no layout item takes this type

}  // namespace detail

/// A text made of N elements of W characters each, as a character array is
/// handed to rAw: the 16-character name to 4A4, the 60 title characters to
/// 60A1, the date text to 3A4.
template <std::size_t N, std::size_t W>
struct Chars {
  static constexpr bool is_chars = true;
  static constexpr std::size_t count = N;
  static constexpr std::size_t width = W;
  std::string_view text;  // N * W characters; shorter texts are blank-filled
  constexpr std::string_view element(std::size_t k) const {
    std::size_t at = k * W;
    return at >= text.size() ? std::string_view{} : text.substr(at, W);
  }
};

/// Mutable form of Chars for formatted reads into N variables of W characters.
template <std::size_t N, std::size_t W>
struct CharsRef {
  static constexpr bool is_chars_ref = true;
  static constexpr std::size_t count = N;
  static constexpr std::size_t width = W;
  std::span<char> text;  // N * W characters
};

namespace detail {

template <typename T>
struct ValueTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static constexpr std::size_t count = 1;
  static constexpr ItemKind kind = ItemKind::Int;
};
template <typename T>
struct ValueTraits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::size_t count = 1;
  static constexpr ItemKind kind = ItemKind::Fixed;
};
template <typename T>
struct ValueTraits<T, std::enable_if_t<std::is_convertible_v<const T&, std::string_view>>> {
  static constexpr std::size_t count = 1;
  static constexpr ItemKind kind = ItemKind::Alpha;
};
template <std::size_t N, std::size_t W>
struct ValueTraits<Chars<N, W>> {
  static constexpr std::size_t count = N;
  static constexpr ItemKind kind = ItemKind::Alpha;
};
template <std::size_t N, std::size_t W>
struct ValueTraits<CharsRef<N, W>> {
  static constexpr std::size_t count = N;
  static constexpr ItemKind kind = ItemKind::Alpha;
};
template <>
struct ValueTraits<std::span<char>> {
  static constexpr std::size_t count = 1;
  static constexpr ItemKind kind = ItemKind::Alpha;
};
template <std::size_t N>
struct ValueTraits<std::array<char, N>> {
  static constexpr std::size_t count = 1;
  static constexpr ItemKind kind = ItemKind::Alpha;
};

template <typename... Args>
constexpr auto value_kinds() {
  constexpr std::size_t total = (std::size_t{0} + ... + ValueTraits<std::remove_cvref_t<Args>>::count);
  std::array<ItemKind, total == 0 ? 1 : total> kinds{};
  std::size_t n = 0;
  [[maybe_unused]] auto put = [&](ItemKind k, std::size_t c) {
    for (std::size_t j = 0; j < c; ++j) kinds[n++] = k;
  };
  (put(ValueTraits<std::remove_cvref_t<Args>>::kind, ValueTraits<std::remove_cvref_t<Args>>::count), ...);
  return std::pair{kinds, total};
}

// The values are matched in order against the data items and may not run
// past them. A read's variables may end before the items do (the read then
// stops at the next data item); a write must give every data item its value.
template <Transfer D, typename... Args>
constexpr const char* check_values(const ParsedLayout& p) {
  constexpr auto kv = value_kinds<Args...>();
  std::size_t v = 0;
  for (std::size_t k = 0; k < p.count; ++k) {
    const LayoutItem& it = p.items[k];
    if (!it.is_data()) continue;
    if (v == kv.second && D == Transfer::Write) return broken<layout_error::fewer_values_than_data_items>(it.column);
    for (int r = 0; r < it.repeat && v < kv.second; ++r, ++v) {
      if (kv.first[v] != it.kind) return broken<layout_error::value_type_does_not_match_its_layout_item>(it.column);
    }
  }
  if (v < kv.second) {
    const int end = p.count == 0 ? 1 : p.items[p.count - 1].column;
    return broken<layout_error::more_values_than_data_items>(end);
  }
  return nullptr;
}

}  // namespace detail

/// A layout checked at compile time against the types of the values it lays
/// out (or the variables it reads into): a malformed layout, a value of the
/// wrong kind, too many values, or a write leaving a data item without its
/// value, fails the build with the rule and its column in the message.
template <Transfer D, typename... Args>
class Layout {
 public:
  template <std::size_t N>
  consteval Layout(const char (&text)[N]) : parsed_(detail::parse_layout(std::string_view(text, N - 1))) {
    (void)detail::check_values<D, Args...>(parsed_);
  }
  constexpr const ParsedLayout& parsed() const { return parsed_; }

 private:
  ParsedLayout parsed_;
};

template <typename... Args>
using WriteLayout = Layout<Transfer::Write, std::type_identity_t<Args>...>;
template <typename... Vars>
using ReadLayout = Layout<Transfer::Read, std::type_identity_t<Vars>...>;

}  // namespace imgio
#pragma GCC visibility pop

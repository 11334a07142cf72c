// The layout notation of text records: '(1X,T10,'DISKIO(2): ',4A4,I5)' and
// friends, parsed once at compile time into a fixed array of items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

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
  int repeat = 1;          // rIw, rAw, rFw.d: r copies of the item
  int width = 0;           // w, n of nX, c of Tc
  int decimals = 0;        // d of Fw.d
  std::string_view text;   // Text: the raw characters between the apostrophes

  constexpr bool is_data() const {
    return kind == ItemKind::Int || kind == ItemKind::Fixed || kind == ItemKind::Alpha;
  }
};

inline constexpr std::size_t kMaxLayoutItems = 48;

/// The parsed form of one layout. `error` is null when the text was well formed.
struct ParsedLayout {
  std::array<LayoutItem, kMaxLayoutItems> items{};
  std::size_t count = 0;
  const char* error = nullptr;

  constexpr std::span<const LayoutItem> view() const { return {items.data(), count}; }
};

namespace detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr ParsedLayout parse_layout(std::string_view s) {
  ParsedLayout out;
  std::size_t i = 0;
  auto fail = [&](const char* why) {
    out.error = why;
    return out;
  };
  auto skip_blanks = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  auto number = [&](int& v) {
    if (i >= s.size() || !is_digit(s[i])) return false;
    v = 0;
    while (i < s.size() && is_digit(s[i])) {
      v = v * 10 + (s[i] - '0');
      if (v > 100000) return false;
      ++i;
    }
    return true;
  };
  auto add = [&](const LayoutItem& item) {
    if (out.count == kMaxLayoutItems) return false;
    out.items[out.count++] = item;
    return true;
  };

  skip_blanks();
  if (i >= s.size() || s[i] != '(') return fail("layout must start with '('");
  ++i;
  bool expect_item = true;  // after '(' or ','
  for (;;) {
    skip_blanks();
    if (i >= s.size()) return fail("layout must end with ')'");
    char c = s[i];
    if (c == ')') {
      ++i;
      skip_blanks();
      if (i != s.size()) return fail("characters after the closing ')'");
      return out;
    }
    if (c == ',') {
      if (expect_item) return fail("empty item");
      ++i;
      expect_item = true;
      continue;
    }
    // '/' and '$' may stand next to other items without a comma.
    if (c == '/' || c == '$') {
      ++i;
      LayoutItem mark;
      mark.kind = c == '/' ? ItemKind::Slash : ItemKind::Dollar;
      if (!add(mark)) return fail("too many items");
      expect_item = false;
      continue;
    }
    if (!expect_item) return fail("missing ',' between items");
    expect_item = false;
    if (c == '\'') {
      std::size_t start = ++i;
      for (;;) {
        if (i >= s.size()) return fail("unterminated text");
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      if (!add({ItemKind::Text, 1, 0, 0, s.substr(start, i - start)})) return fail("too many items");
      ++i;
      continue;
    }
    int r = 1;
    bool has_r = number(r);
    if (i >= s.size()) return fail("item cut short");
    char k = s[i];
    if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 'a' + 'A');
    ++i;
    LayoutItem item;
    item.repeat = r;
    switch (k) {
      case 'X':
        if (!has_r || r < 1) return fail("nX needs a count");
        item.kind = ItemKind::Blanks;
        item.repeat = 1;
        item.width = r;
        break;
      case 'T':
        if (has_r) return fail("Tc takes no repeat count");
        if (!number(item.width) || item.width < 1) return fail("Tc needs a column");
        item.kind = ItemKind::Tab;
        break;
      case 'I':
        item.kind = ItemKind::Int;
        if (!number(item.width) || item.width < 1) return fail("Iw needs a width");
        break;
      case 'F':
        item.kind = ItemKind::Fixed;
        if (!number(item.width) || item.width < 1) return fail("Fw.d needs a width");
        if (i >= s.size() || s[i] != '.') return fail("Fw.d needs '.d'");
        ++i;
        if (!number(item.decimals)) return fail("Fw.d needs decimals");
        if (item.decimals >= item.width) return fail("Fw.d: d must be less than w");
        break;
      case 'A':
        item.kind = ItemKind::Alpha;
        if (!number(item.width)) item.width = 0;
        break;
      default:
        return fail("unknown item");
    }
    if (item.repeat < 1) return fail("repeat count must be positive");
    if (!add(item)) return fail("too many items");
  }
}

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
struct ValueTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                       !std::is_same_v<T, char>>> {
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

// The values are matched in order against the data items; the list may end
// before the items do (the record then ends at the next data item), but may
// not run past them.
template <typename... Args>
constexpr const char* check_values(const ParsedLayout& p) {
  constexpr auto kv = value_kinds<Args...>();
  std::size_t v = 0;
  for (std::size_t k = 0; k < p.count; ++k) {
    const LayoutItem& it = p.items[k];
    if (!it.is_data()) continue;
    for (int r = 0; r < it.repeat && v < kv.second; ++r, ++v) {
      if (kv.first[v] != it.kind) return "value type does not match its layout item";
    }
  }
  if (v < kv.second) return "more values than data items in the layout";
  return nullptr;
}

// Not constexpr: calling it in a constant expression stops the build.
inline void layout_error(const char*) {}

}  // namespace detail

/// A layout checked at compile time against the types of the values it lays
/// out: a malformed layout, or a value of the wrong kind, fails the build.
template <typename... Args>
class Layout {
 public:
  template <std::size_t N>
  consteval Layout(const char (&text)[N]) : parsed_(detail::parse_layout(std::string_view(text, N - 1))) {
    if (parsed_.error) detail::layout_error(parsed_.error);
    if (const char* why = detail::check_values<Args...>(parsed_)) detail::layout_error(why);
  }
  constexpr const ParsedLayout& parsed() const { return parsed_; }

 private:
  ParsedLayout parsed_;
};

template <typename... Args>
using LayoutFor = Layout<std::type_identity_t<Args>...>;

}  // namespace imgio

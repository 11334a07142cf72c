// The formatted reader on arbitrary answer lines. The first byte chooses one
// of the layouts the programs read with, or (high bit set) a layout text
// taken from the input up to its first LF, parsed at run time, with
// variables made to suit its data items; the rest are the lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imgio/layout.hpp"
#include "imgio/textio.hpp"
#include "lines.hpp"

namespace {

constexpr std::array<imgio::ParsedLayout, 6> kProgramLayouts{
    imgio::detail::parse_layout("(A50)"), imgio::detail::parse_layout("(80A)"),
    imgio::detail::parse_layout("(A16)"), imgio::detail::parse_layout("(60A1)"),
    imgio::detail::parse_layout("(A1)"),  imgio::detail::parse_layout("(1X,I4,T10,2I5,/,A4,3X,I3)"),
};

constexpr std::size_t kMaxTargets = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  imgio::ParsedLayout layout;
  if (data[0] & 0x80) {
    std::size_t end = input.find('\n');
    if (end == std::string_view::npos) return 0;
    layout = imgio::detail::parse_layout(input.substr(0, end));
    input.remove_prefix(end + 1);
    if (layout.error != nullptr) return 0;
  } else {
    layout = kProgramLayouts[data[0] % kProgramLayouts.size()];
  }

  // Variables in the order of the data items: an integer for Iw, a text of
  // the item's width (80 for A) for Aw, and for Fw.d an integer, which the
  // reader must refuse rather than fill.
  std::array<std::int32_t, kMaxTargets> ints{};
  std::array<std::array<char, 80>, kMaxTargets> texts{};
  std::array<imgio::Target, kMaxTargets> targets{};
  std::size_t count = 0;
  for (const imgio::LayoutItem& item : layout.view()) {
    if (!item.is_data()) continue;
    for (int r = 0; r < item.repeat && count < kMaxTargets; ++r, ++count) {
      if (item.kind == imgio::ItemKind::Alpha) {
        std::size_t width = item.width == 0 || item.width > 80 ? 80 : static_cast<std::size_t>(item.width);
        targets[count] = {imgio::Target::Kind::Text, nullptr, std::span<char>(texts[count].data(), width)};
      } else {
        targets[count] = {imgio::Target::Kind::Int, &ints[count], {}};
      }
    }
  }
  fuzz::BufferLines lines(input);
  const imgio::ReadOutcome outcome = imgio::detail::read_formatted_from(lines, layout, {targets.data(), count});
  if (!outcome.ok && outcome.why.empty()) std::abort();
  return 0;
}

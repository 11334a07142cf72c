// The free-layout reader on arbitrary answer lines. The first byte chooses
// the variables (one to four integers, then perhaps a text variable), the
// rest are the lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imgio/textio.hpp"
#include "lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned shape = data[0];
  fuzz::BufferLines lines({reinterpret_cast<const char*>(data + 1), size - 1});

  std::array<std::int32_t, 4> ints{11, 22, 33, 44};
  std::array<char, 16> text;
  text.fill('#');
  std::array<imgio::Target, 5> targets{};
  std::size_t count = (shape & 3) + 1;
  for (std::size_t k = 0; k < count; ++k) targets[k] = {imgio::Target::Kind::Int, &ints[k], {}};
  if (shape & 4) {
    std::size_t width = 1 + ((shape >> 3) & 15);
    targets[count++] = {imgio::Target::Kind::Text, nullptr, std::span<char>(text.data(), width)};
  }
  const imgio::ReadOutcome outcome = imgio::detail::read_free_from(lines, {targets.data(), count});
  // A failed read says why; nothing is written outside the variables.
  if (!outcome.ok && outcome.why.empty()) std::abort();
  for (std::size_t k = count; k < ints.size(); ++k)
    if (ints[k] != static_cast<std::int32_t>(11 * (k + 1))) std::abort();
  return 0;
}

#include "imgio/fcb.hpp"

namespace imgio {

// Entries 8 to 11 hold their characters in storage order: character 1 is the
// lowest byte of FCB(8), i.e. the little-endian bytes of the four entries.
std::array<char, 16> Fcb::name() const {
  std::array<char, 16> out{};
  for (int k = 0; k < 16; ++k) {
    auto v = static_cast<std::uint32_t>((*this)(8 + k / 4));
    out[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * (k % 4))) & 0xFF);
  }
  return out;
}

void Fcb::set_name(std::string_view text) {
  for (int e = 0; e < 4; ++e) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) {
      const std::size_t k = static_cast<std::size_t>(e) * 4 + static_cast<std::size_t>(b);
      auto c = static_cast<unsigned char>(k < text.size() ? text[k] : ' ');
      v |= std::uint32_t{c} << (8 * b);
    }
    (*this)(8 + e) = static_cast<std::int32_t>(v);
  }
}

void Fcb::to_header(std::span<std::byte, kHeaderBytes> block) const {
  for (int n = 1; n <= kFcbEntries; ++n) store_le32(block.data() + std::ptrdiff_t{4} * (n - 1), (*this)(n));
}

void Fcb::from_header(std::span<const std::byte, kHeaderBytes> block) {
  for (int n = 1; n <= kFcbEntries; ++n) (*this)(n) = load_le32(block.data() + std::ptrdiff_t{4} * (n - 1));
}

}  // namespace imgio

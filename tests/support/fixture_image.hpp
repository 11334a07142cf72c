// The one fixture image writer of the tests: image files laid out byte by byte as a closed output image of the
// suite, written here without the library, so that the library is checked against it. mkimage is this writer on
// the command line.
//
// A closed image: the 512-byte header block at byte 0 at creation, scanline s as record s + 1, then entries 1 to N
// rewritten at byte 0 (N = 128, or L div 4 when L < 512); the file is max(ceil(512 / L), lines + 1) x L bytes.
// Header: FCB(1) = bits, FCB(2) = pixels, FCB(3) = lines, FCB(12) = L, FCB(14) = lines + 2, FCB(20) = 14,
// FCB(21) = 1, FCB(23) = pixels, FCB(24) = lines, FCB(25) = bits, FCB(8..11) = the name blank-filled to 16; the
// others 0; then the entries of `fcb` set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace telmir_test {

inline constexpr int kFixtureEntries = 128;
inline constexpr std::int64_t kFixtureHeaderBytes = 512;

struct FixtureImage {
  int bits = 8;
  std::int64_t pixels = 0;
  std::int64_t lines = 0;
  std::int64_t reclen = 0;  // 0: pixels x bits / 8
  std::string name;         // the stored name, at most 16 characters
  /// Pixel p of scanline s (both from 1); its low 8 or 16 bits are stored. Default: 100 x s + p.
  std::function<std::int64_t(std::int64_t s, std::int64_t p)> pixel;
  std::vector<std::pair<int, std::int32_t>> fcb;  // entries (1 to 128) set last

  std::int64_t record_length() const { return reclen != 0 ? reclen : pixels * bits / 8; }
  /// Bytes of the closed file: max(ceil(512 / L), lines + 1) x L.
  std::int64_t file_length() const {
    const std::int64_t l = record_length();
    return std::max((kFixtureHeaderBytes + l - 1) / l, lines + 1) * l;
  }
  /// Entries the close rewrites at byte 0.
  std::int64_t rewritten_entries() const {
    return record_length() >= kFixtureHeaderBytes ? kFixtureEntries : record_length() / 4;
  }
};

inline void put_fixture_le32(std::span<std::uint8_t> at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (std::size_t k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

/// The 512-byte header block: entry n in bytes 4(n-1) to 4n-1, least significant byte first; entries 8 to 11 are
/// the 16 name characters.
inline std::array<std::uint8_t, kFixtureHeaderBytes> fixture_header(const FixtureImage& im) {
  std::array<std::int32_t, kFixtureEntries + 1> e{};  // e[n] is entry n
  const auto lines = static_cast<std::int32_t>(im.lines);
  const auto pixels = static_cast<std::int32_t>(im.pixels);
  e[1] = im.bits;
  e[2] = pixels;
  e[3] = lines;
  e[12] = static_cast<std::int32_t>(im.record_length());
  e[14] = lines + 2;
  e[20] = 14;
  e[21] = 1;
  e[23] = pixels;
  e[24] = lines;
  e[25] = im.bits;
  std::string name = im.name.substr(0, 16);
  name.resize(16, ' ');
  for (std::size_t k = 0; k < 4; ++k) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < 4; ++b) v |= std::uint32_t{static_cast<unsigned char>(name[4 * k + b])} << (8 * b);
    e[8 + k] = static_cast<std::int32_t>(v);
  }
  for (auto [n, v] : im.fcb) e[static_cast<std::size_t>(n)] = v;
  std::array<std::uint8_t, kFixtureHeaderBytes> block{};
  for (std::size_t n = 1; n <= kFixtureEntries; ++n) put_fixture_le32(std::span(block).subspan(4 * (n - 1), 4), e[n]);
  return block;
}

/// Scanline s as one record of L bytes: pixels least significant byte first, two's complement, cut at L; bytes
/// after the last pixel are zero.
inline void fixture_record(const FixtureImage& im, std::int64_t s, std::span<std::uint8_t> rec) {
  std::fill(rec.begin(), rec.end(), std::uint8_t{0});
  const std::int64_t b = im.bits / 8;
  const auto len = static_cast<std::int64_t>(rec.size());
  for (std::int64_t p = 1; p <= im.pixels && (p - 1) * b < len; ++p) {
    const auto v = static_cast<std::uint64_t>(im.pixel ? im.pixel(s, p) : 100 * s + p);
    for (std::int64_t k = 0; k < b && (p - 1) * b + k < len; ++k) {
      rec[static_cast<std::size_t>((p - 1) * b + k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  }
}

/// The whole closed file in memory (for small fixtures).
inline std::vector<std::uint8_t> fixture_bytes(const FixtureImage& im) {
  const auto len = static_cast<std::size_t>(im.record_length());
  std::vector<std::uint8_t> file(static_cast<std::size_t>(im.file_length()), 0);
  const auto block = fixture_header(im);
  std::copy(block.begin(), block.end(), file.begin());
  for (std::int64_t s = 1; s <= im.lines; ++s) {
    fixture_record(im, s, std::span(file).subspan(static_cast<std::size_t>(s) * len, len));
  }
  const auto rewrite = static_cast<std::size_t>(4 * im.rewritten_entries());
  std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(rewrite), file.begin());
  return file;
}

/// Writes the closed file to `path` (replacing it); false when it cannot be written whole.
inline bool write_fixture(const std::string& path, const FixtureImage& im) {
  const std::vector<std::uint8_t> bytes = fixture_bytes(im);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace telmir_test

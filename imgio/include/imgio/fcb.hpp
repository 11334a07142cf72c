// The file control block and the 512-byte header block of image files.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

inline constexpr int kFcbEntries = 128;
inline constexpr std::size_t kHeaderBytes = 512;
inline constexpr std::size_t kBufferBytes = 16384;  // the scanline buffer
// The scanline buffer holds the file's little-endian pixel bytes, and the
// programs read the same storage as 16-bit pixels (UNPACK8 widens into low
// byte first): that needs a little-endian host.
static_assert(std::endian::native == std::endian::little, "the scanline buffer's 16-bit pixels are little-endian");
inline constexpr int kMaxPixels = 8192;

// Status values in FCB(1) after a DISKIO call.
inline constexpr std::int32_t kFailed = -2;
inline constexpr std::int32_t kEndOfWindow = -1;
inline constexpr std::int32_t kRead = 0;

/// 128 signed 32-bit entries addressed 1 to 128: fcb(5) is FCB(5).
class Fcb {
 public:
  /// Entry FCB(n), n from 1 to 128 (checked in debug builds).
  std::int32_t& operator()(int n) {
    assert(n >= 1 && n <= kFcbEntries);
    return e_[static_cast<std::size_t>(n - 1)];
  }
  /// The value of entry FCB(n).
  std::int32_t operator()(int n) const {
    assert(n >= 1 && n <= kFcbEntries);
    return e_[static_cast<std::size_t>(n - 1)];
  }
  /// Sets entries first to last to zero.
  void clear(int first = 1, int last = kFcbEntries) {
    for (int n = first; n <= last; ++n) (*this)(n) = 0;
  }

  /// The 16 name characters of entries 8 to 11, in storage order.
  std::array<char, 16> name() const;
  /// Stores 16 characters (a shorter text is filled with blanks) in 8 to 11.
  void set_name(std::string_view text);

  /// The header block: entry n in bytes 4(n-1) to 4n-1, least significant
  /// byte first; the name entries are their characters as stored.
  void to_header(std::span<std::byte, kHeaderBytes> block) const;
  /// All 128 entries from a header block laid out as to_header writes it.
  void from_header(std::span<const std::byte, kHeaderBytes> block);

 private:
  std::array<std::int32_t, kFcbEntries> e_{};
};

/// One line of the FCB editor's table: the entries it shows, its label and
/// its description.
struct FcbField {
  int entry;  // 8 stands for the name entries 8 to 11
  std::string_view label;
  std::string_view description;
};

inline constexpr std::array<FcbField, 22> kFcbFields{{
    {1, "FCB(1)  = ", "    -PIXEL SIZE: 0 BITS = INPUT,8 OR 16 BIT OUTPUT"},
    {2, "FCB(2)  = ", "    -NO. PIXELS PER SCANLINE"},
    {3, "FCB(3)  = ", "    -NO. SCANLINES PER FILE"},
    {4, "FCB(4)  = ", "    -FIRST PIXEL TO READ"},
    {5, "FCB(5)  = ", "    -FIRST SCANLINE TO READ"},
    {6, "FCB(6)  = ", "    -NO. PIXELS TO SKIP"},
    {7, "FCB(7)  = ", "    -NO. SCANLINES TO SKIP"},
    {8, "FCB(8)-FCB(11) = ", "    -FILENAME"},
    {12, "FCB(12) = ", "    -RECORD LENGTH - BYTES"},
    {13, "FCB(13) = ", "    -NO. OF BANDS  (CHANNELS)"},
    {14, "FCB(14) = ", "    -CURRENT RECORD NO."},
    {15, "FCB(15) = ", "    -NO. PIXELS IN WINDOW"},
    {16, "FCB(16) = ", "    -NO. SCANLINES IN WINDOW"},
    {17, "FCB(17) = ", "    -DISKIO PROMPT(0=STANDARD)"},
    {18, "FCB(18) = ", "    -1ST PHYSICAL RECORD NO."},
    {19, "FCB(19) = ", "    -PHYS. REC. INCREMENT/LINE"},
    {20, "FCB(20) = ", "    -"},
    {21, "FCB(21) = ", "    -(0=INPUT, 1=OUTPUT)"},
    {22, "FCB(22) = ", "    -"},
    {23, "FCB(23) = ", "    -NO. PIXELS PER SCANLINE"},
    {24, "FCB(24) = ", "    -NO. SCANLINES PER FILE"},
    {25, "FCB(25) = ", "    -BITS/PIXEL (8 OR 16)"},
}};

/// Little-endian 32-bit integers in byte buffers: explicit shifts, no memcpy
/// of host integers. The signed value of the 4 bytes at `p`.
inline std::int32_t load_le32(const std::byte* p) {
  std::uint32_t v = std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
                    std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}
/// Stores `value` in the 4 bytes at `p`, least significant byte first.
inline void store_le32(std::byte* p, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  p[0] = std::byte(v & 0xFF);
  p[1] = std::byte((v >> 8) & 0xFF);
  p[2] = std::byte((v >> 16) & 0xFF);
  p[3] = std::byte((v >> 24) & 0xFF);
}

// ---- Record arithmetic of image files (records of L bytes, numbered from 1).

/// Byte offset of record `n`: (n - 1) x L.
constexpr std::int64_t record_offset(std::int64_t n, std::int32_t record_length) { return (n - 1) * record_length; }

/// Entries the close rewrites at byte 0: all 128 when L >= 512, otherwise
/// L / 4, so that the rewrite never goes past record 1 (0 when L <= 0).
constexpr int header_rewrite_entries(std::int32_t record_length) {
  if (record_length >= static_cast<std::int32_t>(kHeaderBytes)) return kFcbEntries;
  return record_length > 0 ? record_length / 4 : 0;
}

/// Length of a file right after creation: the 512-byte header block, made up
/// to a whole record, ceil(512 / L) x L (the block runs past record 1 when
/// L < 512).
constexpr std::int64_t created_file_length(std::int32_t record_length) {
  if (record_length <= 0) return static_cast<std::int64_t>(kHeaderBytes);
  const std::int64_t l = record_length;
  return (static_cast<std::int64_t>(kHeaderBytes) + l - 1) / l * l;
}

/// Length of a closed output file of `lines` scanlines:
/// max(ceil(512 / L), lines + 1) x L.
constexpr std::int64_t closed_file_length(std::int32_t record_length, std::int32_t lines) {
  const std::int64_t written = (static_cast<std::int64_t>(lines) + 1) * record_length;
  const std::int64_t created = created_file_length(record_length);
  return written > created ? written : created;
}

}  // namespace imgio
#pragma GCC visibility pop

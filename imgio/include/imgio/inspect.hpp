// The one inspection of a header: everything a stored FCB and the file's
// length say about an image, as a set of named findings. Each caller (DISKIO,
// a tool, a display, a plugin) decides which findings refuse a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "imgio/fcb.hpp"

#pragma GCC visibility push(default)  // the public API, exported from libimgio.so
namespace imgio {

/// One thing a header (and its file's length) can be found to say. The order
/// is the order in which the findings are listed.
enum class HeaderFinding : std::uint8_t {
  NegativeStatus,     // FCB(1) < 0: a status, not a pixel size, was stored
  FailedWrite,        // FCB(1) = -2: the file was closed after a failed write
  SizeNotBits,        // FCB(1) differs from FCB(25)
  Bits,               // FCB(25) is neither 8 nor 16
  NoPixels,           // FCB(23) <= 0
  TooWide,            // FCB(23) > 8192, more than a scanline buffer holds
  NoLines,            // FCB(24) <= 0
  TooManyLines,       // FCB(24) >= 2^31 - 1: the last record number is no 32-bit number
  WindowPixels,       // FCB(2) outside 1 to 8192
  WindowLines,        // FCB(3) outside 1 to 2^31 - 2
  NoRecordLength,     // FCB(12) <= 0
  RecordTooLong,      // FCB(12) > 16384, longer than the scanline buffer
  RecordBelowPixels,  // 0 < FCB(12) < FCB(23) x FCB(25) / 8 (FCB(23) > 0, FCB(25) 8 or 16)
  RecordBelow100,     // 0 < FCB(12) < 100: the named entries run into the first scanline
  LengthShort,        // the file is shorter than a closed image of FCB(24) scanlines
  LengthLong,         // the file is longer than that
};

inline constexpr std::size_t kHeaderFindingCount = 16;

static_assert(static_cast<std::size_t>(HeaderFinding::LengthLong) + 1 == kHeaderFindingCount);
static_assert(kHeaderFindingCount <= 32, "a set is one 32-bit word");

/// Every finding, in listing order.
inline constexpr std::array<HeaderFinding, kHeaderFindingCount> kHeaderFindings{
    HeaderFinding::NegativeStatus,    HeaderFinding::FailedWrite,
    HeaderFinding::SizeNotBits,       HeaderFinding::Bits,
    HeaderFinding::NoPixels,          HeaderFinding::TooWide,
    HeaderFinding::NoLines,           HeaderFinding::TooManyLines,
    HeaderFinding::WindowPixels,      HeaderFinding::WindowLines,
    HeaderFinding::NoRecordLength,    HeaderFinding::RecordTooLong,
    HeaderFinding::RecordBelowPixels, HeaderFinding::RecordBelow100,
    HeaderFinding::LengthShort,       HeaderFinding::LengthLong,
};

/// A set of findings.
class HeaderFindings {
 public:
  /// The empty set.
  constexpr HeaderFindings() = default;
  /// The set of `findings`.
  constexpr HeaderFindings(std::initializer_list<HeaderFinding> findings) {
    for (const HeaderFinding f : findings) add(f);
  }
  /// Puts `f` into the set.
  constexpr void add(HeaderFinding f) { bits_ |= bit(f); }
  /// True when `f` is in the set.
  constexpr bool has(HeaderFinding f) const { return (bits_ & bit(f)) != 0; }
  /// True when the two sets share a finding.
  constexpr bool any_of(HeaderFindings other) const { return (bits_ & other.bits_) != 0; }
  /// True when nothing was found.
  constexpr bool empty() const { return bits_ == 0; }
  /// The same findings.
  constexpr bool operator==(const HeaderFindings&) const = default;

 private:
  static constexpr std::uint32_t bit(HeaderFinding f) { return std::uint32_t{1} << static_cast<unsigned>(f); }
  std::uint32_t bits_ = 0;
};

/// The file's length when it is not known (any negative length): no length
/// finding is made.
inline constexpr std::int64_t kUnknownLength = -1;

/// Every finding of the header `fcb` and, unless it is negative, the file's
/// length in bytes: the length findings compare it with
/// max(ceil(512 / L), FCB(24) + 1) x L and are made only when L = FCB(12) > 0
/// and 0 < FCB(24) < 2^31 - 1.
[[nodiscard]] HeaderFindings inspect_header(const Fcb& fcb, std::int64_t file_length = kUnknownLength);

/// The stable short name of a finding, for messages and scripts: "bits",
/// "too-wide", "length-short", ...
[[nodiscard]] std::string_view finding_name(HeaderFinding f);

/// The findings for which DISKIO refuses to open a file (the error exit): a
/// record length, width, number of scanlines or pixel size outside what the
/// scanline buffer and 32-bit record numbers hold. The file's length is not
/// looked at; a file cut short fails at the read of its first missing record.
inline constexpr HeaderFindings kDiskioRefuses{
    HeaderFinding::Bits,          HeaderFinding::NoPixels,          HeaderFinding::TooWide,
    HeaderFinding::NoLines,       HeaderFinding::TooManyLines,      HeaderFinding::NoRecordLength,
    HeaderFinding::RecordTooLong, HeaderFinding::RecordBelowPixels,
};

}  // namespace imgio
#pragma GCC visibility pop

// The window arithmetic of DISKIO: short names, header checks, the window
// corrections and derived values (the in-place reduction: diskio_reduce.cpp).
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "imgio/diskio.hpp"
#include "imgio/inspect.hpp"

namespace imgio {

std::array<char, 16> short_name(std::string_view typed) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < typed.size(); ++k) {
    if (typed[k] == ':' || typed[k] == '\\' || typed[k] == '/') start = k + 1;
  }
  std::array<char, 16> out;
  out.fill(' ');
  for (std::size_t k = 0; k < 12 && start + k < typed.size(); ++k) out[k] = typed[start + k];
  return out;
}

WindowCheck check_header(const Fcb& fcb) {
  return inspect_header(fcb).any_of(kDiskioRefuses) ? WindowCheck::OutOfModel : WindowCheck::Ok;
}

void correct_window(Fcb& fcb) {
  // Sums are taken in 64 bits: the answers may be any 32-bit numbers.
  auto sum = [&](int first, int count) { return std::int64_t{fcb(first)} + fcb(count) - 1; };
  if (fcb(5) <= 0) fcb(5) = 1;
  if (fcb(4) <= 0) fcb(4) = 1;
  if (fcb(4) > fcb(23)) fcb(4) = fcb(23);
  if (fcb(5) > fcb(24)) fcb(5) = fcb(24);
  if (sum(4, 15) > fcb(23)) fcb(15) = fcb(23) - fcb(4) + 1;
  if (sum(5, 16) > fcb(24)) fcb(16) = fcb(24) - fcb(5) + 1;
  if (fcb(15) <= 0) fcb(15) = fcb(23) - fcb(4) + 1;  // the rest of the scanline
  if (fcb(16) <= 0) fcb(16) = fcb(24) - fcb(5) + 1;  // the rest of the file
}

WindowCheck derive_window(Fcb& fcb) {
  if (fcb(6) < 0 || fcb(7) < 0) return WindowCheck::OutOfModel;
  // In 64 bits: an FCB that check_header would refuse may make any of them
  // leave the 32-bit entries, and then none is set.
  const std::array<std::int64_t, 5> derived = {
      std::min<std::int64_t>(std::int64_t{fcb(5)} + fcb(16) - 1, fcb(24)) + 1,  // FCB(26)
      std::int64_t{fcb(5)} + 1,                                                 // FCB(14)
      std::min<std::int64_t>(std::int64_t{fcb(4)} + fcb(15) - 1, fcb(23)),      // FCB(27)
      (std::int64_t{fcb(15)} - 1) / (std::int64_t{fcb(6)} + 1) + 1,             // FCB(2)
      (std::int64_t{fcb(16)} - 1) / (std::int64_t{fcb(7)} + 1) + 1,             // FCB(3)
  };
  for (const std::int64_t v : derived) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return WindowCheck::OutOfModel;
  }
  fcb(26) = static_cast<std::int32_t>(derived[0]);
  fcb(14) = static_cast<std::int32_t>(derived[1]);
  fcb(27) = static_cast<std::int32_t>(derived[2]);
  fcb(2) = static_cast<std::int32_t>(derived[3]);
  fcb(3) = static_cast<std::int32_t>(derived[4]);
  return WindowCheck::Ok;
}

}  // namespace imgio

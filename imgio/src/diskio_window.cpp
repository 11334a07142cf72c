// The window arithmetic of DISKIO: short names, header checks, the window
// corrections and derived values (the in-place reduction: diskio_reduce.cpp).
#include <algorithm>
#include <cstdint>
#include <limits>

#include "imgio/diskio.hpp"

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
  const std::int64_t length = fcb(12), pixels = fcb(23), lines = fcb(24), bits = fcb(25);
  if (length <= 0 || length > static_cast<std::int64_t>(kBufferBytes)) return WindowCheck::OutOfModel;
  if (pixels <= 0 || pixels > kMaxPixels) return WindowCheck::OutOfModel;
  // The last scanline's record number, FCB(24) + 1, must be a 32-bit number.
  if (lines <= 0 || lines >= std::numeric_limits<std::int32_t>::max()) return WindowCheck::OutOfModel;
  if (bits != 8 && bits != 16) return WindowCheck::OutOfModel;
  if (length < pixels * bits / 8) return WindowCheck::OutOfModel;
  return WindowCheck::Ok;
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
  const std::int64_t last_line = std::min<std::int64_t>(std::int64_t{fcb(5)} + fcb(16) - 1, fcb(24));
  const std::int64_t last_pixel = std::min<std::int64_t>(std::int64_t{fcb(4)} + fcb(15) - 1, fcb(23));
  fcb(26) = static_cast<std::int32_t>(last_line + 1);
  fcb(14) = fcb(5) + 1;
  fcb(27) = static_cast<std::int32_t>(last_pixel);
  fcb(2) = static_cast<std::int32_t>((std::int64_t{fcb(15)} - 1) / (std::int64_t{fcb(6)} + 1) + 1);
  fcb(3) = static_cast<std::int32_t>((std::int64_t{fcb(16)} - 1) / (std::int64_t{fcb(7)} + 1) + 1);
  return WindowCheck::Ok;
}

}  // namespace imgio

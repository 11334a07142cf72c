// window_stats: the mean and the extremes of the pixels of an image window. The file name and the window are
// asked in the usual DISKIO dialogue; the run is recorded in TELMIR.LOG like the suite's own programs.
#include <imgio/diskio.hpp>
#include <imgio/fcb.hpp>
#include <imgio/runlog.hpp>
#include <imgio/textio.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t kImage = 10;  // the stream number of the image

/// 16-bit pixel `p` (from 0) of the scanline buffer: two bytes, least significant first, signed.
std::int32_t pixel(const std::array<std::byte, imgio::kBufferBytes>& buffer, std::size_t p) {
  const auto low = std::to_integer<unsigned>(buffer[2 * p]);
  const auto high = std::to_integer<unsigned>(buffer[2 * p + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8U));
}

}  // namespace

int main(int argc, char** argv) {
  imgio::set_program_args(argc, argv);  // a blank answer to the file name takes the next argument
  imgio::LOGSTART("WINDOW STATISTICS");

  static std::array<std::byte, imgio::kBufferBytes> buffer{};
  imgio::Fcb fcb;  // all zero: FCB(1) = 0 opens an existing file for input
  imgio::DISKIO(0, kImage, buffer, fcb);
  if (fcb(1) < 0) imgio::EXIT(3);  // DISKIO has said why on the screen

  std::int64_t count = 0;
  std::int64_t sum = 0;
  std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
  std::int32_t highest = std::numeric_limits<std::int32_t>::min();
  for (;;) {
    imgio::DISKIO(9, kImage, buffer, fcb);  // the next scanline of the window: FCB(2) pixels
    if (fcb(1) == imgio::kEndOfWindow) break;
    if (fcb(1) < 0) imgio::EXIT(3);
    if (fcb(25) == 8) imgio::UNPACK8(buffer, fcb);  // 8-bit pixels widened to 16 bits in place
    for (std::size_t p = 0; p < static_cast<std::size_t>(fcb(2)); ++p) {
      const std::int32_t v = pixel(buffer, p);
      sum += v;
      lowest = v < lowest ? v : lowest;
      highest = v > highest ? v : highest;
      ++count;
    }
  }
  imgio::DISKIO(6, kImage, buffer, fcb);

  if (count == 0) imgio::STOPRUN("EMPTY WINDOW");
  const double mean = static_cast<double>(sum) / static_cast<double>(count);
  imgio::write(imgio::kScreen, "(1X,'PIXELS',I12)", count);
  imgio::write(imgio::kScreen, "(1X,'MEAN',F16.4)", mean);
  imgio::write(imgio::kScreen, "(1X,'MINIMUM',I8,'   MAXIMUM',I8)", lowest, highest);
  imgio::STOPRUN("WINDOW STATISTICS");
}

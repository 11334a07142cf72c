// window_stats: the mean and the extremes of the pixels of an image window. The file name and the window are
// asked in the usual DISKIO dialogue; the run is recorded in TELMIR.LOG like the suite's own programs.
#include <imgio/diskio.hpp>
#include <imgio/fcb.hpp>
#include <imgio/pixels.hpp>
#include <imgio/runlog.hpp>
#include <imgio/textio.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

constexpr std::int32_t kImage = 10;  // the stream number of the image

int main(int argc, char** argv) {
  imgio::set_program_args(argc, argv);  // a blank answer to the file name takes the next argument
  imgio::LOGSTART("WINDOW STATISTICS");

  static std::array<std::byte, imgio::kBufferBytes> buffer{};
  static std::array<std::int32_t, imgio::kMaxPixels> values{};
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
    const std::size_t n =
        imgio::decode_pixels(buffer, fcb(25), std::span(values).first(static_cast<std::size_t>(fcb(2))));
    for (const std::int32_t v : std::span(values).first(n)) {
      sum += v;
      lowest = v < lowest ? v : lowest;
      highest = v > highest ? v : highest;
    }
    count += static_cast<std::int64_t>(n);
  }
  imgio::DISKIO(6, kImage, buffer, fcb);

  if (count == 0) imgio::STOPRUN("EMPTY WINDOW");
  const double mean = static_cast<double>(sum) / static_cast<double>(count);
  imgio::write(imgio::kScreen, "(1X,'PIXELS',I12)", count);
  imgio::write(imgio::kScreen, "(1X,'MEAN',F16.4)", mean);
  imgio::write(imgio::kScreen, "(1X,'MINIMUM',I8,'   MAXIMUM',I8)", lowest, highest);
  imgio::STOPRUN("WINDOW STATISTICS");
}

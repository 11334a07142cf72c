// DISKIO operation 0 on an arbitrary image file, then every scanline of the
// window through operation 9 (widened by UNPACK8 for 8-bit files), then the
// close. The input is the whole file; the operator's answers are fixed: the
// name, and "/" to both window questions, which keeps the window that the
// file's own header holds, so the fuzzer chooses the window too.
// When the window is wide enough for an output image (records of 100 bytes
// at least), the scanlines delivered are written to a new image through
// operations 0 and 10 and closed, and that image is opened again and read
// whole: it must give back the same scanlines, and be as long as a closed
// output of that many scanlines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/textio.hpp"
#include "recfile.hpp"

namespace {

constexpr int kUnit = 10;
constexpr int kOutUnit = 14;

struct Setup {
  std::string image;
  std::string copy;
  std::string answers;
  std::string log;
  Setup() {
    const std::string dir = fuzz::quiet_console_and_temp_dir("diskio_open_fuzz");
    image = dir + "IMG";
    copy = dir + "OUT";
    if (image.size() > 50) fuzz::die("TMPDIR too long for a 50-character name");
    // The input's name and window, the output's name, the output's name
    // again for reading it back with the whole window.
    answers = image + "\n/\n/\n" + copy + "\n" + copy + "\n0,0,0\n0,0,0\n";
    // The window table goes to a log (a regular file: the log is never a device), emptied before every input.
    log = dir + "TELMIR.LOG";
    if (imgio::open_text(imgio::kLog, log, imgio::OpenMode::Append) != 0) fuzz::die("log");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Writes `lines` to a new image through DISKIO, closes it, opens it again
// and reads it whole: the same scanlines must come back.
void copy_and_read_back(const std::vector<std::vector<std::byte>>& lines, std::int32_t bits, std::int32_t width,
                        imgio::ScanBuffer buffer) {
  ::unlink(setup().copy.c_str());
  imgio::Fcb out;
  out.clear();
  out(1) = bits;
  out(2) = width;
  imgio::DISKIO(0, kOutUnit, buffer, out);
  if (out(1) != bits) std::abort();  // a new file in a private folder can always be created
  for (const auto& line : lines) {
    std::copy(line.begin(), line.end(), buffer.begin());
    imgio::DISKIO(10, kOutUnit, buffer, out);
    if (out(1) != bits) std::abort();
  }
  imgio::DISKIO(6, kOutUnit, buffer, out);
  if (out(1) != bits) std::abort();
  const std::int32_t length = out(12);
  const auto count = static_cast<std::int32_t>(lines.size());
  struct stat st {};
  if (lines.empty()) {
    // An output no scanline reached is removed at its close.
    if (::stat(setup().copy.c_str(), &st) == 0) std::abort();
    return;
  }
  if (::stat(setup().copy.c_str(), &st) != 0 || st.st_size != imgio::closed_file_length(length, count)) std::abort();

  imgio::Fcb back;
  back.clear();
  imgio::DISKIO(0, kOutUnit, buffer, back);
  if (back(1) != bits || back(23) != width || back(24) != count || back(3) != count) std::abort();
  for (const auto& line : lines) {
    imgio::DISKIO(9, kOutUnit, buffer, back);
    if (back(1) != imgio::kRead || !std::equal(line.begin(), line.end(), buffer.begin())) std::abort();
  }
  imgio::DISKIO(9, kOutUnit, buffer, back);
  if (back(1) != imgio::kEndOfWindow) std::abort();
  imgio::DISKIO(6, kOutUnit, buffer, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file(setup().image, data, size);
  fuzz::set_answers(setup().answers);
  if (::truncate(setup().log.c_str(), 0) != 0) fuzz::die("log truncate");

  // A buffer of exactly the scanline buffer's size on the heap, so that any
  // byte beyond it is seen by the address sanitizer.
  auto storage = std::make_unique<std::array<std::byte, imgio::kBufferBytes>>();
  imgio::ScanBuffer buffer(*storage);
  imgio::Fcb fcb;
  fcb.clear();
  imgio::DISKIO(0, kUnit, buffer, fcb);

  if (fcb(1) >= 0 && fcb(21) == 0) {
    const std::int32_t delivered = fcb(3);
    const std::int32_t bits = fcb(25);
    const std::int64_t pixel_bytes = std::int64_t{fcb(2)} * (bits / 8);
    const bool copy =
        std::int64_t{fcb(2)} * bits / 8 >= 100 && pixel_bytes <= std::int64_t{imgio::kBufferBytes} && delivered <= 4096;
    std::vector<std::vector<std::byte>> lines;
    std::int64_t reads = 0;
    for (;;) {
      imgio::DISKIO(9, kUnit, buffer, fcb);
      if (fcb(1) != imgio::kRead) break;
      ++reads;
      // FCB(3) reads, then the end of the window: never more.
      if (reads > delivered) std::abort();
      if (copy) lines.emplace_back(buffer.begin(), buffer.begin() + pixel_bytes);
      if (bits == 8) imgio::UNPACK8(buffer, fcb);
    }
    if (fcb(1) == imgio::kEndOfWindow && reads != delivered) std::abort();
    if (fcb(1) == imgio::kEndOfWindow) {
      // Every further read repeats the end of the window.
      imgio::DISKIO(9, kUnit, buffer, fcb);
      if (fcb(1) != imgio::kEndOfWindow) std::abort();
    }
    const std::int32_t width = fcb(2);
    imgio::DISKIO(6, kUnit, buffer, fcb);
    if (copy) copy_and_read_back(lines, bits, width, buffer);
  }
  // A failed open may leave the file on the stream; it was only read.
  (void)imgio::close_record_stream(kUnit);
  return 0;
}

// DISKIO operation 0 on an arbitrary image file, then every scanline of the
// window through operation 9 (widened by UNPACK8 for 8-bit files), then the
// close. The input is the whole file; the operator's answers are fixed: the
// name, and "/" to both window questions, which keeps the window that the
// file's own header holds, so the fuzzer chooses the window too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "console.hpp"
#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/recfile.hpp"
#include "imgio/textio.hpp"

namespace {

constexpr int kUnit = 10;

struct Setup {
  std::string image;
  std::string answers;
  Setup() {
    image = fuzz::quiet_console_and_temp_dir("diskio_open_fuzz") + "IMG";
    if (image.size() > 50) fuzz::die("TMPDIR too long for a 50-character name");
    answers = image + "\n/\n/\n";
    // The window table goes to a log that keeps nothing.
    if (imgio::open_text(imgio::kLog, "/dev/null", imgio::OpenMode::Append) != 0) fuzz::die("log");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  fuzz::write_file(setup.image, data, size);
  fuzz::set_answers(setup.answers);

  // A buffer of exactly the scanline buffer's size on the heap, so that any
  // byte beyond it is seen by the address sanitizer.
  auto storage = std::make_unique<std::array<std::byte, imgio::kBufferBytes>>();
  imgio::ScanBuffer buffer(*storage);
  imgio::Fcb fcb;
  fcb.clear();
  imgio::DISKIO(0, kUnit, buffer, fcb);

  if (fcb(1) >= 0 && fcb(21) == 0) {
    const std::int32_t delivered = fcb(3);
    std::int64_t reads = 0;
    const bool eight_bit = fcb(25) == 8;
    for (;;) {
      imgio::DISKIO(9, kUnit, buffer, fcb);
      if (fcb(1) != imgio::kRead) break;
      ++reads;
      // FCB(3) reads, then the end of the window: never more.
      if (reads > delivered) std::abort();
      if (eight_bit) imgio::UNPACK8(buffer, fcb);
    }
    if (fcb(1) == imgio::kEndOfWindow && reads != delivered) std::abort();
    if (fcb(1) == imgio::kEndOfWindow) {
      // Every further read repeats the end of the window.
      imgio::DISKIO(9, kUnit, buffer, fcb);
      if (fcb(1) != imgio::kEndOfWindow) std::abort();
    }
    imgio::DISKIO(6, kUnit, buffer, fcb);
  }
  // A failed open may leave the file on the stream; it was only read.
  (void)imgio::close_record_stream(kUnit);
  return 0;
}

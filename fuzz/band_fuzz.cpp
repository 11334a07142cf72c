// The display programs' band-file reading on arbitrary files: the name line
// as the programs read it, the header skip (on a pipe for the gray picture,
// where the header bytes are read and dropped), and the drawing of the gray
// and the colour picture from the samples, onto a screen that checks every
// pixel position and colour register it is given.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.hpp"
#include "display/picture.hpp"
#include "display/screen.hpp"

namespace {

class CheckingScreen final : public display::Screen {
 public:
  void set_mode() override {}
  void set_register(int index, int red, int green, int blue) override {
    if (index < 0 || index >= display::kRegisters) std::abort();
    if (red < 0 || red > 63 || green < 0 || green > 63 || blue < 0 || blue > 63) std::abort();
  }
  void put_pixel(int column, int row, std::uint8_t index) override {
    if (column < 0 || column >= display::kColumns || row < 0 || row >= display::kRows) std::abort();
    sum_ += index;
    ++pixels_;
  }
  int read_key() override { return display::kEnter; }
  display::ScreenStatus restore_mode() override { return display::ScreenStatus::kOk; }
  long pixels() const { return pixels_; }

 private:
  long pixels_ = 0;
  unsigned long sum_ = 0;
};

/// The name the display programs read from `bytes` as their input.
display::Name read_name_from(const void* bytes, std::size_t size) {
  const int fd = ::memfd_create("name", MFD_CLOEXEC);
  if (fd < 0) fuzz::die("memfd_create");
  if (size > 0 && ::write(fd, bytes, size) != static_cast<ssize_t>(size)) fuzz::die("memfd write");
  ::lseek(fd, 0, SEEK_SET);
  display::Input in(fd);
  const display::Name name = display::read_name(in);
  ::close(fd);
  return name;
}

display::Name name_of(std::string text) {
  text += "\n";
  return read_name_from(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = fuzz::quiet_console_and_temp_dir("band_fuzz");

  // The name reader on the input itself: a name is at most 79 characters.
  if (size > 0) {
    const display::Name typed = read_name_from(data, size);
    if (typed.length > display::kNameLength) std::abort();
  }

  // The three bands: the input cut in three, so that they end at different
  // places.
  const std::size_t third = size / 3;
  fuzz::write_file(dir + "RED", data, third);
  fuzz::write_file(dir + "GREEN", data + third, third);
  fuzz::write_file(dir + "BLUE", data + 2 * third, size - 2 * third);

  // The gray band comes through a pipe that holds the last third.
  const std::size_t rest = size - 2 * third;
  if (rest > 60000) return 0;  // more than a pipe holds without a reader
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) fuzz::die("pipe");
  if (rest > 0 && ::write(pipe_fds[1], data + 2 * third, rest) != static_cast<ssize_t>(rest)) fuzz::die("pipe write");
  ::close(pipe_fds[1]);

  CheckingScreen screen;
  display::load_gray_palette(screen);
  display::BandFile gray;
  if (gray.open(name_of("/proc/self/fd/" + std::to_string(pipe_fds[0]))) != display::OpenStatus::kOpened) std::abort();
  ::close(pipe_fds[0]);
  gray.skip_header();
  display::draw_gray(screen, gray);
  gray.close();
  // A folder is no band file.
  if (gray.open(name_of(dir)) != display::OpenStatus::kCantRead) std::abort();
  if (screen.pixels() != long{display::kColumns} * display::kRows) std::abort();

  display::load_rgb_palette(screen);
  std::array<display::BandFile, 3> bands;
  const char* names[3] = {"RED", "GREEN", "BLUE"};
  for (std::size_t k = 0; k < 3; ++k) {
    if (bands[k].open(name_of(dir + names[k])) != display::OpenStatus::kOpened) std::abort();
    bands[k].skip_header();
  }
  display::draw_rgb(screen, bands);
  if (screen.pixels() != 2L * display::kColumns * display::kRows) std::abort();
  return 0;
}

// grayshow: shows one 8-bit band file as a gray picture of 640 x 400 pixels
// and waits for Enter.

#include <cstdio>

#include "display/picture.hpp"

int main() {
  using namespace display;
  // The screen remembers the start-up mode before the first prompt.
  const auto screen = open_screen("grayshow");

  write_prompt(stdout, "Image Filename = ");
  const Name name = read_name(stdin);
  BandFile band;
  if (band.open(name) != OpenStatus::kOpened) {
    report_cant_read(stderr, name);
    return 1;
  }
  band.skip_header();

  screen->set_mode();
  load_gray_palette(*screen);
  draw_gray(*screen, band);
  band.close();

  wait_for_enter(*screen);
  return screen->restore_mode() == ScreenStatus::kOk ? 0 : 1;
}

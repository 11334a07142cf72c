// rgbshow: shows three 8-bit band files, red, green and blue, as one colour
// picture of 640 x 400 pixels and waits for Enter.

#include <array>
#include <cstdio>
#include <string_view>

#include "display/picture.hpp"

int main() {
  using namespace display;
  // The screen remembers the start-up mode before the first prompt.
  const auto screen = open_screen("rgbshow");

  constexpr std::array<std::string_view, 3> kPrompts = {
      "Image Filename   RED = ", "Image Filename GREEN = ", "Image Filename  BLUE = "};
  std::array<BandFile, 3> bands;
  for (std::size_t band = 0; band < bands.size(); ++band) {
    write_prompt(stdout, kPrompts[band]);
    const Name name = read_name(stdin);
    if (bands[band].open(name) != OpenStatus::kOpened) {
      report_cant_read(stderr, name);
      return 1;
    }
  }
  for (BandFile& band : bands) band.skip_header();

  screen->set_mode();
  load_rgb_palette(*screen);
  draw_rgb(*screen, bands);
  for (BandFile& band : bands) band.close();

  wait_for_enter(*screen);
  return screen->restore_mode() == ScreenStatus::kOk ? 0 : 1;
}

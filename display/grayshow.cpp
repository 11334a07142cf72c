// grayshow: shows one 8-bit band file as a gray picture of 640 x 400 pixels
// and waits for Enter.

#include <cstdio>

#include "display/picture.hpp"
#include "imgio/program.hpp"

int run_grayshow(int /*argc*/, char** /*argv*/) {
  using namespace display;
  // The screen remembers the start-up mode before the first prompt.
  const auto screen = open_screen("grayshow");

  write_prompt(stdout, "Image Filename = ");
  const Name name = read_name(standard_input());
  BandFile band;
  if (band.open(name) != OpenStatus::kOpened) {
    report_cant_read(stderr, name);
    return 1;
  }
  band.skip_header();
  if (const HeaderLook look = look_at_header(band.header()); look.misfit()) report_misfit(stderr, name, look);

  screen->set_mode();
  load_gray_palette(*screen);
  draw_gray(*screen, band);
  band.close();

  wait_for_enter(*screen);
  return screen->restore_mode() == ScreenStatus::kOk ? 0 : 1;
}

namespace {

constexpr imgio::ProgramHelp kHelp{
    "grayshow",
    "Usage: grayshow\n"
    "Shows one 8-bit band file as a gray picture of 640 x 400 pixels and waits for Enter.\n"
    "Dialogue: the name of the band file; then Enter ends the display.\n"
    "Files: reads the band file (its header record is stepped over); writes nothing.\n"
    "Exit status: 0 after the display; 1 when a band file cannot be read, the screen cannot be set\n"
    "up or restored, or the run fails inside (a message on standard error).\n"
    "The screen: a window where one can be opened, else the terminal; see the manual page.\n"
    "See the manual page grayshow(1).\n"};

}  // namespace

int main(int argc, char** argv) { return imgio::run_program(kHelp, 1, run_grayshow, argc, argv); }

// rgbshow: shows three 8-bit band files, red, green and blue, as one colour
// picture of 640 x 400 pixels and waits for Enter.

#include <array>
#include <cstdio>
#include <string_view>

#include "display/picture.hpp"
#include "imgio/program.hpp"

// Everything that can end the run early with status 1 comes before set_mode, so those returns have
// no picture mode to undo.
int run_rgbshow(int /*argc*/, char** /*argv*/) {
  using namespace display;
  // The screen remembers the start-up mode before the first prompt.
  const auto screen = open_screen("rgbshow");

  constexpr std::array<std::string_view, 3> kPrompts = {
      "Image Filename   RED = ", "Image Filename GREEN = ", "Image Filename  BLUE = "};
  std::array<BandFile, 3> bands;
  std::array<Name, 3> names;
  // Each file is opened right after its name is read, so a bad red name ends the run before green
  // is asked for. Bands already open close themselves on return.
  for (std::size_t band = 0; band < bands.size(); ++band) {
    write_prompt(stdout, kPrompts[band]);
    names[band] = read_name(standard_input());
    if (bands[band].open(names[band]) != OpenStatus::kOpened) {
      report_cant_read(stderr, names[band]);
      return 1;
    }
  }
  // Leaves every band at its first sample, which draw_rgb relies on. A misfit only gives a notice,
  // written before the mode switch; the picture is still drawn.
  for (std::size_t band = 0; band < bands.size(); ++band) {
    bands[band].skip_header();
    const HeaderLook look = look_at_header(bands[band].header());
    if (look.misfit()) report_misfit(stderr, names[band], look);
  }

  screen->set_mode();
  load_rgb_palette(*screen);
  draw_rgb(*screen, bands);
  // The picture needs no more samples, so no file stays open during the wait.
  for (BandFile& band : bands) band.close();

  wait_for_enter(*screen);
  // A picture that could not be delivered shows up only here and turns the exit status to 1.
  return screen->restore_mode() == ScreenStatus::kOk ? 0 : 1;
}

namespace {

constexpr imgio::ProgramHelp kHelp{
    "rgbshow",
    "Usage: rgbshow\n"
    "Shows three 8-bit band files, red, green and blue, as one colour picture of 640 x 400 pixels and\n"
    "waits for Enter.\n"
    "Dialogue: the names of the red, green and blue band files; then Enter ends the display.\n"
    "Files: reads the three band files (the header record of each is stepped over); writes nothing.\n"
    "Exit status: 0 after the display; 1 when a band file cannot be read, the screen cannot be set\n"
    "up or restored, or the run fails inside (a message on standard error).\n"
    "The screen: a window where one can be opened, else the terminal; see the manual page.\n"
    "See the manual page rgbshow(1).\n"};

}  // namespace

int main(int argc, char** argv) { return imgio::run_program(kHelp, 1, run_rgbshow, argc, argv); }

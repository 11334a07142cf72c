// The screens of a build without their library: the choice of screen stays the same, and asking for a screen
// that was left out gives no picture with a notice saying why.

#include <string>

#include "display/screen.hpp"

namespace display {

#ifndef TELMIR_HAVE_SDL2
std::unique_ptr<Screen> make_window_screen(std::string_view /*title*/, std::string* why) {
  *why = "built without SDL2";
  return nullptr;
}
#endif

#ifndef TELMIR_HAVE_PNG
std::unique_ptr<Screen> make_snapshot_screen(std::string_view /*path*/) {
  return make_no_screen("no snapshot: built without libpng; no picture shown");
}
#endif

}  // namespace display

// Choosing the screen, and the stand-in used when there is none.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/picture.hpp"
#include "display/screen.hpp"

namespace display {
namespace {

/// No picture at all: the notice (if any) is written once at the mode switch, keys
/// come from standard input as for a snapshot, so the run still completes.
class NoScreen final : public Screen {
 public:
  explicit NoScreen(std::string_view notice) : notice_(notice) {}
  void set_mode() override {
    if (!noticed_ && !notice_.empty()) std::fprintf(stderr, "%s\n", notice_.c_str());
    noticed_ = true;
  }
  void set_register(int, int, int, int) override {}
  void put_pixel(int, int, std::uint8_t) override {}
  int read_key() override { return read_line_key(standard_input()); }
  ScreenStatus restore_mode() override { return ScreenStatus::kOk; }

 private:
  std::string notice_;
  bool noticed_ = false;
};

constexpr std::string_view kChoices = "set TELMIR_DISPLAY to window, terminal or snapshot:PATH";

}  // namespace

std::unique_ptr<Screen> make_no_screen(std::string_view notice) { return std::make_unique<NoScreen>(notice); }

std::unique_ptr<Screen> open_screen(std::string_view program) {
  const std::string name(program);
  const char* env = std::getenv("TELMIR_DISPLAY");
  const std::string choice = env != nullptr ? env : "";
  const std::string snapshot = "snapshot:";

  if (choice.rfind(snapshot, 0) == 0 && choice.size() > snapshot.size()) {
    return make_snapshot_screen(std::string_view(choice).substr(snapshot.size()));
  }
  if (choice == "terminal") return make_terminal_screen();
  if (choice == "window") {
    std::string why;
    if (auto screen = make_window_screen(program, &why)) return screen;
    return make_no_screen(name + ": no window (" + why + "); no picture shown");
  }
  if (choice.empty()) {
    std::string why;
    if (auto screen = make_window_screen(program, &why)) return screen;
    if (::isatty(STDOUT_FILENO) == 1) return make_terminal_screen();
    return make_no_screen(name + ": no screen for the picture; " + std::string(kChoices));
  }
  return make_no_screen(name + ": TELMIR_DISPLAY=" + choice + " is not understood; " + std::string(kChoices));
}

}  // namespace display

#pragma once
// Watching a program's window in a real X server through X events: the
// window's mapping and destruction (on the root window) and every change of
// its contents (the damage extension). Kept apart from the tests: Xlib's
// macros clash with GoogleTest.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace display_test {

/// A window's pixels read back from the server, as 8-bit red, green, blue.
struct WindowImage {
  unsigned width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
  std::uint32_t at(unsigned x, unsigned y) const { return pixels[std::size_t{y} * width + x]; }
  bool operator==(const WindowImage&) const = default;
};

/// One connection that follows the top-level window named `name`. Made before
/// the program starts, so that no mapping is missed.
class WindowWatch {
 public:
  WindowWatch(const std::string& display, const std::string& name);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  bool ok() const;
  /// Handles X events until `done` holds for an image of the window (read when
  /// it is mapped and after each change of its contents): true then. False when
  /// the process `pid` ends first, or at `deadline` (a safety net only).
  bool wait_for(pid_t pid, const std::function<bool(const WindowImage&)>& done,
                std::chrono::steady_clock::time_point deadline);
  /// Asks the server to expose the whole window, as an uncovered window is:
  /// the program draws it again once it has handled every earlier event.
  void expose();
  /// Gives the mapped window the keyboard focus and sends it each key of
  /// `names` (key names such as "x space Return", separated by spaces), a press
  /// and a release each. Only to the window last seen mapped that is still
  /// there: a window destroyed before a press is replaced by the next one
  /// mapped (waited for, as in wait_for); one destroyed after the last press
  /// has gone because of that key. False when a name is unknown, or no window
  /// takes the keys before `pid` ends or `deadline`.
  bool send_keys(pid_t pid, const std::string& names, std::chrono::steady_clock::time_point deadline);
  /// The mapped window's id in decimal ("" when none), and its last image.
  std::string window() const;
  const WindowImage& image() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Waits for the process `pid` to end (a pidfd, no polling): true and its wait
/// status in `status`; false at `deadline`, the process then killed.
bool wait_for_exit(pid_t pid, int* status, std::chrono::steady_clock::time_point deadline);

}  // namespace display_test

#pragma once
// The display programs' screen: a 640 x 400 picture of colour indexes shown
// through a 256-register colour table of 6-bit intensities, and a keyboard.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace display {

inline constexpr std::int32_t kColumns = 640;  // also the length of the skipped header
inline constexpr std::int16_t kRows = 400;
inline constexpr int kRegisters = 256;
inline constexpr int kEnter = 13;

enum class [[nodiscard]] ScreenStatus{kOk, kFailed};

/// The five operations the display programs need. A screen is created at
/// start-up, before the first prompt, and remembers the start-up mode then.
class Screen {
 public:
  virtual ~Screen() = default;
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  /// Switches to the 640 x 400 picture with 256 colours; the picture starts
  /// as index 0 everywhere and every register as (0, 0, 0).
  virtual void set_mode() = 0;
  /// Sets register `index` (0 to 255) to the 6-bit intensities (0 to 63);
  /// values out of range are ignored.
  virtual void set_register(int index, int red, int green, int blue) = 0;
  /// Writes colour index `index` at `column` (0 to 639) and `row` (0 to 399,
  /// 0 at the top); positions outside the picture are ignored.
  virtual void put_pixel(int column, int row, std::uint8_t index) = 0;
  /// Reads one key without echo and gives its character code; Enter is 13.
  /// When no further key can come (end of input, window closed) it gives 13.
  virtual int read_key() = 0;
  /// Returns to the start-up mode. kFailed when the picture could not be
  /// delivered (a snapshot that could not be written); a message is written
  /// on standard error then.
  virtual ScreenStatus restore_mode() = 0;
};

/// Chooses the screen from TELMIR_DISPLAY: "window", "terminal" or
/// "snapshot:PATH"; unset, a window when a display server answers, else the
/// terminal when standard output is one, else no screen (a notice naming the
/// choices goes to standard error at the mode switch). `program` titles the
/// window and the notices.
std::unique_ptr<Screen> open_screen(std::string_view program);

std::unique_ptr<Screen> make_snapshot_screen(std::string_view path);
std::unique_ptr<Screen> make_terminal_screen();
/// A window screen, or nullptr (with `why` set) when no display server answers.
std::unique_ptr<Screen> make_window_screen(std::string_view title, std::string* why);
std::unique_ptr<Screen> make_no_screen(std::string_view notice);

}  // namespace display

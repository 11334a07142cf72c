// terminal: the picture in the terminal's alternate screen, two picture rows
// per character cell (upper half block: foreground above, background below)
// in 24-bit colour, scaled to the terminal's size. Keys are read raw without
// echo. The start-up terminal modes are put back on the normal end and also
// when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the run; Ctrl-Z (SIGTSTP) puts
// them back before the stop, and the view is set up again and redrawn when
// the run goes on (SIGCONT); a resize (SIGWINCH) redraws the picture at the
// new size. The handlers only write, set modes and raise flags; the drawing is
// done by the run itself, woken through a pipe.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <span>

#include "display/picture.hpp"
#include "frame.hpp"
#include "imgio/file.hpp"

namespace display {
namespace {

// CAN first: it abandons an escape sequence that a signal may have cut.
constexpr char kLeave[] = "\x18\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kEnterAlternate[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
constexpr std::array<int, 4> kEndSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 3> kViewSignals = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr long kPresentEveryNs = 40'000'000;

// What the signal handlers need; only one terminal screen is active at a time.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_redraw = 0;   // the view must be measured and drawn again
volatile sig_atomic_t g_stopped = 0;  // left for a stop, not yet set up again
int g_tty = -1;
int g_wake = -1;  // write end of the pipe that wakes the key wait
termios g_saved{};
termios g_raw{};

void write_out(const char* text, std::size_t n) { (void)!::write(STDOUT_FILENO, text, n); }

void leave_view() {
  write_out(kLeave, sizeof kLeave - 1);
  if (g_tty >= 0) ::tcsetattr(g_tty, TCSANOW, &g_saved);
}

/// Asks the run to measure and draw the view again, waking its key wait.
void request_redraw() {
  g_redraw = 1;
  const char wake = 1;
  if (g_wake >= 0) (void)!::write(g_wake, &wake, 1);
}

/// Sets the view up again and asks the run to redraw it.
void enter_view() {
  if (g_tty >= 0) ::tcsetattr(g_tty, TCSANOW, &g_raw);
  write_out(kEnterAlternate, sizeof kEnterAlternate - 1);
  request_redraw();
}

extern "C" void leave_on_signal(int sig) {
  const int saved_errno = errno;
  if (g_active != 0) {
    g_active = 0;
    leave_view();
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  ::raise(sig);  // delivered with the default action once the handler returns
}

extern "C" void on_view_signal(int sig);

void set_view_handler(int sig) {
  struct sigaction act {};
  act.sa_handler = on_view_signal;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  ::sigaction(sig, &act, nullptr);
}

extern "C" void on_view_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGTSTP) {
    if (g_active != 0) {
      leave_view();
      g_stopped = 1;
    }
    // Stop with the default action, then take the signal again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t unblock, old;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &unblock, &old);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    set_view_handler(SIGTSTP);
    // SIGCONT set the view up again; where no stop happened (a process group
    // without a job-control shell is not stopped), do it here.
    if (g_active != 0 && g_stopped != 0) {
      g_stopped = 0;
      enter_view();
    }
  } else if (sig == SIGCONT) {
    if (g_active != 0) {
      g_stopped = 0;
      enter_view();
    }
  } else if (g_active != 0) {  // SIGWINCH
    request_redraw();
  }
  errno = saved_errno;
}

long now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

class TerminalScreen final : public Screen {
 public:
  TerminalScreen() {
    // The start-up mode, read before the first prompt.
    if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) tty_ = STDIN_FILENO;
  }
  ~TerminalScreen() override { (void)restore_mode(); }

  void set_mode() override {
    frame_.clear();
    measure();
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_read_ = imgio::File::adopt(wake[0]);
      wake_write_ = imgio::File::adopt(wake[1]);
    }
    g_wake = wake_write_.fd();
    g_tty = tty_;
    if (tty_ >= 0) {
      g_saved = saved_;
      g_raw = saved_;
      g_raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
      g_raw.c_cc[VMIN] = 1;
      g_raw.c_cc[VTIME] = 0;
    }
    g_redraw = 0;
    g_stopped = 0;
    struct sigaction act {};
    act.sa_handler = leave_on_signal;
    sigemptyset(&act.sa_mask);
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
      ::sigaction(kEndSignals[i], nullptr, &old_end_[i]);
      // A signal ignored at start-up (nohup) stays ignored.
      if (old_end_[i].sa_handler != SIG_IGN) ::sigaction(kEndSignals[i], &act, nullptr);
    }
    for (std::size_t i = 0; i < kViewSignals.size(); ++i) {
      ::sigaction(kViewSignals[i], nullptr, &old_view_[i]);
      if (old_view_[i].sa_handler != SIG_IGN) set_view_handler(kViewSignals[i]);
    }
    g_active = 1;
    active_ = true;
    if (tty_ >= 0) set_attr(g_raw);
    put(kEnterAlternate);
    flush();
    presented_cells_ = 0;
    completed_rows_ = 0;
    last_present_ = now_ns();
  }

  void set_register(int k, int red, int green, int blue) override {
    frame_.set_register(k, red, green, blue);
    dirty_ = true;
  }

  void put_pixel(int column, int row, std::uint8_t k) override {
    if (!frame_.put(column, row, k)) return;
    dirty_ = true;
    if (column != kColumns - 1) return;
    completed_rows_ = row + 1;
    if (g_redraw != 0) {
      redraw();
    } else if (now_ns() - last_present_ >= kPresentEveryNs) {
      present_completed();
    }
  }

  int read_key() override {
    if (active_ && dirty_) {
      draw_cells(0, cell_rows());
      flush();
      dirty_ = false;
    }
    Input& in = standard_input();
    for (;;) {
      if (g_redraw != 0) redraw();
      if (in.ready() || !active_) {
        const int c = in.get();
        return c < 0 ? kEnter : c;  // at the end the terminal is gone: nothing more can be pressed
      }
      // The key, or a signal's request to draw again.
      pollfd wait[2] = {{in.fd(), POLLIN, 0}, {wake_read_.fd(), POLLIN, 0}};
      if (::poll(wait, wake_read_.is_open() ? 2 : 1, -1) < 0 && errno != EINTR) return kEnter;
      if (wait[0].revents != 0) (void)in.peek();  // one read: the key (or the end) is held now
    }
  }

  ScreenStatus restore_mode() override {
    if (!active_) return ScreenStatus::kOk;
    flush();
    write_all(kLeave, sizeof kLeave - 1);
    if (tty_ >= 0) set_attr(saved_, TCSADRAIN);
    g_active = 0;
    active_ = false;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) ::sigaction(kEndSignals[i], &old_end_[i], nullptr);
    for (std::size_t i = 0; i < kViewSignals.size(); ++i) ::sigaction(kViewSignals[i], &old_view_[i], nullptr);
    g_wake = -1;
    (void)wake_write_.close();
    (void)wake_read_.close();
    return ScreenStatus::kOk;
  }

 private:
  void set_attr(const termios& t, int when = TCSANOW) {
    while (::tcsetattr(tty_, when, &t) != 0 && errno == EINTR) {
    }
  }

  /// After a signal: the size measured again, the screen cleared and the
  /// completed rows drawn at the new size.
  void redraw() {
    g_redraw = 0;
    std::array<std::byte, 64> drained{};
    std::size_t got = 0;
    while (wake_read_.is_open() && wake_read_.read_some(drained, got) == 0 && got == drained.size()) {
    }
    measure();
    put("\x1b[0m\x1b[2J");
    presented_cells_ = 0;
    present_completed();
  }

  void measure() {
    winsize ws{};
    int cols = 80, rows = 24;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    // The last line stays free so that nothing ever scrolls.
    const int usable_rows = rows > 1 ? rows - 1 : 1;
    if (cols * kRows <= 2 * usable_rows * kColumns) {
      width_ = cols;
      height_ = cols * kRows / kColumns;
    } else {
      height_ = 2 * usable_rows;
      width_ = height_ * kColumns / kRows;
    }
    height_ = height_ < 2 ? 2 : height_ & ~1;
    width_ = width_ < 1 ? 1 : width_;
  }

  int cell_rows() const { return height_ / 2; }
  int source_row(int y) const { return y * kRows / height_; }
  int source_column(int x) const { return x * kColumns / width_; }

  void present_completed() {
    int last = presented_cells_;
    while (last < cell_rows() && source_row(2 * last + 1) < completed_rows_) ++last;
    draw_cells(presented_cells_, last);
    presented_cells_ = last;
    flush();
    last_present_ = now_ns();
  }

  void draw_cells(int first, int end) {
    for (int cy = first; cy < end; ++cy) {
      put("\x1b[");
      put_number(cy + 1);
      put(";1H");
      for (int x = 0; x < width_; ++x) {
        const detail::Rgb8 top = frame_.at(source_column(x), source_row(2 * cy));
        const detail::Rgb8 bottom = frame_.at(source_column(x), source_row(2 * cy + 1));
        put_colour("\x1b[38;2;", top);
        put_colour("\x1b[48;2;", bottom);
        put("\xe2\x96\x80");
      }
    }
    put("\x1b[0m");
  }

  void put_colour(const char* lead, detail::Rgb8 c) {
    put(lead);
    put_number(c.r);
    put(";");
    put_number(c.g);
    put(";");
    put_number(c.b);
    put("m");
  }

  void put_number(int v) {
    std::array<char, 12> digits{};
    const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), v);
    put(std::string_view(digits.data(), static_cast<std::size_t>(r.ptr - digits.data())));
  }

  void put(std::string_view s) {
    if (used_ + s.size() > out_.size()) flush();
    s.copy(out_.data() + used_, s.size());
    used_ += s.size();
  }

  void flush() {
    write_all(out_.data(), used_);
    used_ = 0;
  }

  void write_all(const char* data, std::size_t n) {
    if (broken_ || n == 0) return;
    std::size_t done = 0;
    // A failure means the terminal is gone; the run still ends normally.
    broken_ = screen_out_.write_all(std::as_bytes(std::span(data, n)), done) != 0;
  }

  detail::Frame frame_;
  imgio::File screen_out_ = imgio::File::borrow(STDOUT_FILENO);
  termios saved_{};
  int tty_ = -1;
  std::array<struct sigaction, kEndSignals.size()> old_end_{};
  std::array<struct sigaction, kViewSignals.size()> old_view_{};
  imgio::File wake_read_, wake_write_;
  std::array<char, 1 << 16> out_{};
  std::size_t used_ = 0;
  int width_ = 80, height_ = 50;
  int presented_cells_ = 0, completed_rows_ = 0;
  long last_present_ = 0;
  bool active_ = false, dirty_ = false, broken_ = false;
};

}  // namespace

std::unique_ptr<Screen> make_terminal_screen() { return std::make_unique<TerminalScreen>(); }

}  // namespace display

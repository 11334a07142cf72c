// The terminal screen under a pseudo-terminal: the terminal modes and the
// screen after a run, ended by Enter or by a signal, equal those before it; a
// stop (Ctrl-Z) gives the terminal back as it was and the run goes on with
// the view set up again; a resize redraws the picture at the new size. The
// tests wait on what the program writes to the terminal and on what its
// stand-in shell learns from waitpid, never on time.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <chrono>
#include <cstring>

#include "support.hpp"

namespace {

using namespace display_test;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEnterView = "\x1b[?1049h";
constexpr std::string_view kLeaveView = "\x1b[?1049l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

bool raw(const termios& t) { return (t.c_lflag & (ECHO | ICANON)) == 0; }

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/// grayshow as the foreground job of a pseudo-terminal of `cols` x 25 with
/// TELMIR_DISPLAY=terminal. A stand-in shell leads the session (so the job's
/// process group is not orphaned and Ctrl-Z stops it), reports the job's pid
/// and each stop of it, and continues it when told.
class Session {
 public:
  Session(const TempDir& dir, bool ignore_hangup = false) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    // Start from modes that differ from the defaults in a few places.
    termios start{};
    ::tcgetattr(slave_, &start);
    start.c_cc[VERASE] = 0x08;
    start.c_cc[VMIN] = 4;
    start.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    start.c_iflag |= IXANY;
    ::tcsetattr(slave_, TCSANOW, &start);
    ::tcgetattr(slave_, &before);

    int events[2], control[2];
    if (::pipe2(events, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) return;
    shell_ = ::fork();
    if (shell_ == 0) run_shell(dir, ignore_hangup, events[1], control[0]);
    ::close(events[1]);
    ::close(control[0]);
    events_ = events[0];
    control_ = control[1];
    if (!read_event(&job_, sizeof job_)) job_ = -1;
  }
  ~Session() {
    if (shell_ > 0 && status_ < 0) {
      if (job_ > 0) ::kill(job_, SIGKILL);
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    for (int fd : {master_, slave_, events_, control_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool started() const { return job_ > 0; }
  pid_t job() const { return job_; }
  void type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }
  termios modes() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  void resize(unsigned short cols, unsigned short rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &ws);  // SIGWINCH to the foreground job
  }

  /// Reads the terminal until `text` appears at or after `from`: its position,
  /// or npos at the deadline.
  std::size_t wait_output(std::string_view text, std::size_t from = 0) {
    for (;;) {
      const std::size_t at = output.find(text, from);
      if (at != std::string::npos) return at;
      if (!pump()) return std::string::npos;
    }
  }
  /// Waits until the shell reports that the job stopped.
  bool wait_stopped() {
    char what = 0;
    return read_event(&what, 1) && what == 'S';
  }
  void continue_job() { (void)!::write(control_, "C", 1); }
  /// Waits for the end of the run: the job's exit status, or 128 + signal.
  int finish() {
    // The shell's end closes the event pipe; the terminal is read meanwhile.
    while (!event_ready() && pump()) {
    }
    int status = 0;
    if (::waitpid(shell_, &status, 0) == shell_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    while (read_terminal()) {
    }
    return status_;
  }

  std::string output;
  termios before{};

 private:
  [[noreturn]] void run_shell(const TempDir& dir, bool ignore_hangup, int events, int control) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    int go[2];
    if (::pipe(go) != 0) ::_exit(127);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(127);  // until the job is in the foreground
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(slave_);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::setenv("TELMIR_DISPLAY", "terminal", 1);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);  // as under nohup
      const std::string path = bin_dir() + "/grayshow";
      ::execl(path.c_str(), "grayshow", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(slave_, job);
    (void)!::write(go[1], "g", 1);
    (void)!::write(events, &job, sizeof job);
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(127);
      if (WIFSTOPPED(status)) {
        (void)!::write(events, "S", 1);
        char c;
        if (::read(control, &c, 1) != 1) ::kill(job, SIGKILL);
        ::kill(job, SIGCONT);
        continue;
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
  }

  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  /// Reads what the terminal holds now; false when it holds nothing.
  bool read_terminal() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool event_ready() const {
    pollfd p{events_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  /// Waits for output of the terminal or an event of the shell; false at the
  /// deadline.
  bool pump() {
    pollfd p[2] = {{master_, POLLIN, 0}, {events_, POLLIN, 0}};
    if (::poll(p, 2, remaining_ms()) <= 0) return false;
    // The shell gone and nothing more on the terminal: nothing can come.
    return read_terminal() || (p[1].revents & POLLIN) != 0;
  }
  bool read_event(void* into, std::size_t n) {
    while (!event_ready()) {
      if (!pump()) return false;
    }
    return ::read(events_, into, n) == static_cast<ssize_t>(n);
  }

  int master_ = -1, slave_ = -1, events_ = -1, control_ = -1;
  pid_t shell_ = -1, job_ = -1;
  int status_ = -1;
  const Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(60);  // a safety net only
};

/// The whole screen was given back: every entry into the alternate screen is
/// followed by a leave, and the cursor is shown after the last entry.
void expect_screen_given_back(const std::string& output) {
  const std::size_t last_enter = output.rfind(kEnterView);
  ASSERT_NE(last_enter, std::string::npos) << "never entered the alternate screen";
  EXPECT_EQ(count(output, kEnterView), count(output, kLeaveView));
  EXPECT_NE(output.find(kLeaveView, last_enter), std::string::npos) << "never left the alternate screen";
  EXPECT_NE(output.find(kShowCursor, last_enter), std::string::npos) << "the cursor stays hidden";
}

/// Enter ends the run with status 0, the modes and the screen as before it.
void expect_enter_ends_the_run_as_it_began(Session& run) {
  run.type("\r");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(same_modes(run.before, run.modes()));
  expect_screen_given_back(run.output);
}

enum class End { kEnter, kControlC, kControlBackslash, kSigterm, kSighup, kSigquit, kSighupIgnored };

TEST(TerminalScreen, ModesAfterTheRunEqualThoseBefore) {
  TempDir dir;
  write_band(dir / "g.img", 0, kH, [](int x, int y) { return static_cast<std::uint8_t>(x + y); });
  struct Row {
    const char* what;
    End end;
    int status;
  } rows[] = {
      {"Enter", End::kEnter, 0},
      {"control-C", End::kControlC, 128 + SIGINT},
      {"control-backslash", End::kControlBackslash, 128 + SIGQUIT},
      {"SIGTERM", End::kSigterm, 128 + SIGTERM},
      {"SIGHUP", End::kSighup, 128 + SIGHUP},
      {"SIGQUIT", End::kSigquit, 128 + SIGQUIT},
      {"SIGHUP ignored at start-up, then Enter", End::kSighupIgnored, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Session run(dir, row.end == End::kSighupIgnored);
    ASSERT_TRUE(run.started());
    run.type("g.img\n");
    // The view is entered once the keyboard is raw and the handlers are set.
    ASSERT_NE(run.wait_output(kEnterView), std::string::npos) << run.output;
    EXPECT_TRUE(raw(run.modes()));
    switch (row.end) {
      case End::kEnter:
        run.type("x \x1b\r");  // three ignored keys, then Enter
        break;
      case End::kControlC:
        run.type("\x03");
        break;
      case End::kControlBackslash:
        run.type("\x1c");
        break;
      case End::kSigterm:
        ::kill(run.job(), SIGTERM);
        break;
      case End::kSighup:
        ::kill(run.job(), SIGHUP);
        break;
      case End::kSigquit:
        ::kill(run.job(), SIGQUIT);
        break;
      case End::kSighupIgnored:
        ::kill(run.job(), SIGHUP);
        run.type("\r");
        break;
    }
    EXPECT_EQ(run.finish(), row.status);
    EXPECT_TRUE(same_modes(run.before, run.modes()));
    expect_screen_given_back(run.output);
    EXPECT_LT(run.output.find("Image Filename = "), run.output.find(kEnterView)) << "the prompt comes first";
  }
}

TEST(TerminalScreen, ControlZStopsWithTheModesOfBeforeAndTheRunGoesOnRedrawn) {
  TempDir dir;
  write_band(dir / "g.img", 0, kH, [](int x, int y) { return static_cast<std::uint8_t>(x + y); });
  // 80 x 25: 76 columns of cells, 24 cell rows (the last line stays free).
  const std::string last_row = "\x1b[24;1H";
  Session run(dir);
  ASSERT_TRUE(run.started());
  run.type("g.img\n");
  ASSERT_NE(run.wait_output(kEnterView), std::string::npos) << run.output;
  for (int stop = 0; stop < 2; ++stop) {
    SCOPED_TRACE(stop);
    run.type("\x1a");
    ASSERT_TRUE(run.wait_stopped()) << "control-Z did not stop the run";
    EXPECT_TRUE(same_modes(run.before, run.modes())) << "stopped with the terminal still raw";
    EXPECT_NE(run.wait_output(kLeaveView, run.output.rfind(kEnterView)), std::string::npos)
        << "stopped in the alternate screen";
    const std::size_t stopped_at = run.output.size();
    run.continue_job();
    const std::size_t again = run.wait_output(kEnterView, stopped_at);
    ASSERT_NE(again, std::string::npos) << "the view was not set up again";
    const std::size_t row = run.wait_output(last_row, again);
    ASSERT_NE(row, std::string::npos) << "the picture was not drawn again";
    ASSERT_NE(run.wait_output("\x1b[0m", row), std::string::npos);
    EXPECT_TRUE(raw(run.modes())) << "the keyboard is not raw again";
  }
  expect_enter_ends_the_run_as_it_began(run);
}

TEST(TerminalScreen, ResizeRedrawsThePictureAtTheNewSize) {
  TempDir dir;
  write_band(dir / "g.img", 0, kH, [](int, int) { return 255; });
  Session run(dir);
  ASSERT_TRUE(run.started());
  run.type("g.img\n");
  const std::size_t entered = run.wait_output(kEnterView);
  ASSERT_NE(entered, std::string::npos) << run.output;
  // 80 x 25 first: the last of 24 cell rows drawn.
  const std::size_t drawn = run.wait_output("\x1b[24;1H", entered);
  ASSERT_NE(run.wait_output("\x1b[0m", drawn), std::string::npos);
  // 40 x 25: 40 cells a row, 12 rows; the screen cleared first.
  const std::size_t resized_at = run.output.size();
  run.resize(40, 25);
  const std::size_t cleared = run.wait_output("\x1b[2J", resized_at);
  ASSERT_NE(cleared, std::string::npos) << "no redraw after the resize";
  const std::size_t last = run.wait_output("\x1b[12;1H", cleared);
  ASSERT_NE(last, std::string::npos);
  const std::size_t end = run.wait_output("\x1b[0m", last);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(run.output.find("\x1b[13;1H", cleared), std::string::npos) << "rows below the new picture";
  const std::size_t first = run.output.find("\x1b[1;1H", cleared);
  const std::size_t second = run.output.find("\x1b[2;1H", first);
  ASSERT_LT(second, end);
  EXPECT_EQ(count(run.output.substr(first, second - first), "\xe2\x96\x80"), 40u);
  expect_enter_ends_the_run_as_it_began(run);
}

TEST(TerminalScreen, PictureIsDrawnInHalfBlocks) {
  TempDir dir;
  // Top half black, bottom half white: the first cell row shows black over
  // black, the last white over white.
  write_band(dir / "g.img", 0, kH, [](int, int y) { return static_cast<std::uint8_t>(y < 200 ? 0 : 255); });
  Session run(dir);
  ASSERT_TRUE(run.started());
  run.type("g.img\n");
  ASSERT_NE(run.wait_output(kEnterView), std::string::npos);
  run.type("\r");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_NE(run.output.find("\x1b[38;2;0;0;0m\x1b[48;2;0;0;0m\xe2\x96\x80"), std::string::npos);
  EXPECT_NE(run.output.find("\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\xe2\x96\x80"), std::string::npos);
}

}  // namespace

// The terminal screen under a pseudo-terminal: the terminal modes after a
// run, ended by Enter or by a signal, equal those before it.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <cstring>

#include "support.hpp"

namespace {

using namespace display_test;
using Clock = std::chrono::steady_clock;

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

enum class End { kEnter, kControlC, kSigterm, kSighup, kSighupIgnored };

struct PtyRun {
  bool raw_seen = false;
  int status = -1;  // exit status, or 128 + signal
  std::string output;
  termios before{}, after{};
};

/// Runs grayshow on a pseudo-terminal of 80 x 25 with TELMIR_DISPLAY=terminal,
/// answers the name, waits until the keyboard is raw, and ends the run.
PtyRun run_on_pty(const TempDir& dir, End end) {
  PtyRun run;
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return run;
  // Start from modes that differ from the defaults in a few places.
  termios start{};
  ::tcgetattr(slave, &start);
  start.c_cc[VERASE] = 0x08;
  start.c_cc[VMIN] = 4;
  start.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  start.c_iflag |= IXANY;
  ::tcsetattr(slave, TCSANOW, &start);
  ::tcgetattr(slave, &run.before);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(slave);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::setenv("TELMIR_DISPLAY", "terminal", 1);
    if (end == End::kSighupIgnored) ::signal(SIGHUP, SIG_IGN);  // as under nohup
    const std::string path = bin_dir() + "/grayshow";
    ::execl(path.c_str(), "grayshow", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  const auto drain = [&](int ms) {
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      run.output.append(buf, static_cast<std::size_t>(n));
      ms = 0;
    }
  };
  const std::string name = "g.img\n";
  (void)!::write(master, name.data(), name.size());

  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    drain(20);
    termios now{};
    ::tcgetattr(slave, &now);
    if ((now.c_lflag & (ECHO | ICANON)) == 0) {
      run.raw_seen = true;
      break;
    }
  }
  switch (end) {
    case End::kEnter:
      (void)!::write(master, "x \x1b\r", 4);  // three ignored keys, then Enter
      break;
    case End::kControlC:
      (void)!::write(master, "\x03", 1);
      break;
    case End::kSigterm:
      ::kill(pid, SIGTERM);
      break;
    case End::kSighup:
      ::kill(pid, SIGHUP);
      break;
    case End::kSighupIgnored:
      ::kill(pid, SIGHUP);
      (void)!::write(master, "\r", 1);
      break;
  }
  int status = 0;
  while (Clock::now() < deadline) {
    drain(20);
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
  }
  if (run.status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  drain(0);
  ::tcgetattr(slave, &run.after);
  ::close(master);
  ::close(slave);
  return run;
}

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
      {"SIGTERM", End::kSigterm, 128 + SIGTERM},
      {"SIGHUP", End::kSighup, 128 + SIGHUP},
      {"SIGHUP ignored at start-up, then Enter", End::kSighupIgnored, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PtyRun run = run_on_pty(dir, row.end);
    ASSERT_TRUE(run.raw_seen) << "the keyboard never went raw; output:\n" << run.output;
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(same_modes(run.before, run.after));
    const std::size_t enter = run.output.find("\x1b[?1049h");
    const std::size_t leave = run.output.rfind("\x1b[?1049l");
    ASSERT_NE(enter, std::string::npos) << "never entered the alternate screen";
    ASSERT_NE(leave, std::string::npos) << "never left the alternate screen";
    EXPECT_LT(enter, leave);
    EXPECT_LT(run.output.find("Image Filename = "), enter) << "the prompt comes before the picture";
  }
}

TEST(TerminalScreen, PictureIsDrawnInHalfBlocks) {
  TempDir dir;
  // Top half black, bottom half white: the first cell row shows black over
  // black, the last white over white.
  write_band(dir / "g.img", 0, kH, [](int, int y) { return static_cast<std::uint8_t>(y < 200 ? 0 : 255); });
  const PtyRun run = run_on_pty(dir, End::kEnter);
  ASSERT_TRUE(run.raw_seen);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("\x1b[38;2;0;0;0m\x1b[48;2;0;0;0m\xe2\x96\x80"), std::string::npos);
  EXPECT_NE(run.output.find("\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\xe2\x96\x80"), std::string::npos);
}

}  // namespace

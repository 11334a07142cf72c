// The window screen in a real X server: the test starts its own Xvfb, runs
// rgbshow with TELMIR_DISPLAY=window, reads the window back through X, checks
// every picture pixel, sends keys to it and expects status 0 after Enter.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "support.hpp"
#include "x11_watch.hpp"

/// What a window manager sends when the operator closes a window (x11_close.cpp).
void send_close(const std::string& display, const std::string& window);

namespace {

using namespace display_test;
using Clock = std::chrono::steady_clock;

bool on_path(const std::string& tool) {
  const std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string capture(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

/// An Xvfb of our own on a display number it chooses itself (-displayfd).
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::dup2(fds[1], 3);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && ::poll(&p, 1, 100) >= 0) {
      if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::uint8_t red_ramp(int x, int) { return static_cast<std::uint8_t>(x * 2 / 5); }
std::uint8_t green_ramp(int, int y) { return static_cast<std::uint8_t>(y * 16 / 25); }
std::uint8_t blue_mix(int x, int y) { return static_cast<std::uint8_t>(3 * x + 7 * y); }
std::uint32_t expected(int x, int y) {
  const auto r = static_cast<std::uint32_t>(kLevel8[red_ramp(x, y) / 32]);
  const auto g = static_cast<std::uint32_t>(kLevel8[green_ramp(x, y) / 32]);
  const auto b = static_cast<std::uint32_t>(kBlue8[blue_mix(x, y) / 64]);
  return r << 16 | g << 8 | b;
}

bool running(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == 0; }

/// Starts rgbshow on the three ramp bands with TELMIR_DISPLAY=window. Standard
/// input is a file holding the three names (its end reached at once), or, with
/// `keyboard`, a pipe whose write end (the names written) is left there.
pid_t start_rgbshow(const TempDir& dir, int* keyboard = nullptr) {
  write_band(dir / "r.img", 0xFF, kH, red_ramp);
  write_band(dir / "g.img", 0xFF, kH, green_ramp);
  write_band(dir / "b.img", 0xFF, kH, blue_mix);
  const std::string names = "r.img\ng.img\nb.img\n";
  write_bytes(dir / ".stdin", names);
  int fds[2] = {-1, -1};
  if (keyboard != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int in = keyboard != nullptr ? fds[0] : ::open(".stdin", O_RDONLY);
    const int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("TELMIR_DISPLAY", "window", 1);
    // The X, D-Bus and SDL libraries keep allocations until exit; rgbshow's
    // own code is checked for leaks by the snapshot tests.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string path = bin_dir() + "/rgbshow";
    ::execl(path.c_str(), "rgbshow", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (keyboard != nullptr) {
    ::close(fds[0]);
    *keyboard = fds[1];
    if (::write(fds[1], names.data(), names.size()) != static_cast<ssize_t>(names.size())) return -1;
  }
  return pid;
}

/// True for an image of the finished picture: 640 x 400 at a whole scale,
/// its bottom right pixel (the last one drawn) shown.
bool finished(const WindowImage& image) {
  if (image.width < kW || image.width % kW != 0 || image.width / kW != image.height / kH) return false;
  const unsigned scale = image.width / kW;
  return image.at(scale * kW - 1, scale * kH - 1) == expected(kW - 1, kH - 1);
}

class WindowScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (apt-get install xvfb xdotool)";
    }
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    watch_ = std::make_unique<WindowWatch>(server_->display(), "rgbshow");
    ASSERT_TRUE(watch_->ok()) << "no connection to Xvfb, or no damage extension";
  }
  void TearDown() override { ::unsetenv("DISPLAY"); }

  /// Waits (on X events) for the finished picture while rgbshow runs.
  ::testing::AssertionResult picture_shown(pid_t pid) {
    if (!watch_->wait_for(pid, finished, deadline_)) {
      int status = 0;
      return ::testing::AssertionFailure() << (running(pid, &status) ? "no finished picture in the window"
                                                                     : "rgbshow ended before the picture was shown");
    }
    return ::testing::AssertionSuccess();
  }
  /// Sends keys to rgbshow's current window (see WindowWatch::send_keys).
  bool keys(pid_t pid, const std::string& names) { return watch_->send_keys(pid, names, deadline_); }

  std::unique_ptr<Xvfb> server_;
  std::unique_ptr<WindowWatch> watch_;
  const Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(120);  // a safety net only
};

TEST_F(WindowScreen, PictureInARealXServerAndEnterEndsTheRun) {
  TempDir dir;
  const pid_t pid = start_rgbshow(dir);
  int status = 0;
  ASSERT_TRUE(picture_shown(pid)) << read_all(dir / ".stderr");
  const WindowImage shown = watch_->image();
  const unsigned scale = shown.width / kW;
  EXPECT_EQ(scale, 2u) << "the largest whole scale that fits 1280 x 1024";
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (unsigned dy = 0; dy < scale; ++dy) {
        for (unsigned dx = 0; dx < scale; ++dx) {
          ASSERT_EQ(shown.at(scale * static_cast<unsigned>(x) + dx, scale * static_cast<unsigned>(y) + dy),
                    expected(x, y))
              << "x " << x << " y " << y;
        }
      }
    }
  }

  // Other keys change nothing, and neither does the end of standard input
  // (reached before the wait began): once rgbshow has drawn the exposed
  // window again, it has handled the keys sent before, and still shows the
  // same picture.
  ASSERT_TRUE(keys(pid, "x space Escape"));
  watch_->expose();
  ASSERT_TRUE(watch_->wait_for(
      pid, [&](const WindowImage& image) { return image == shown; }, deadline_))
      << "a key other than Enter ended the wait or changed the picture";
  ASSERT_TRUE(keys(pid, "Return"));
  ASSERT_TRUE(wait_for_exit(pid, &status, deadline_)) << "rgbshow did not end after Enter";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / ".stderr");
  EXPECT_EQ(read_all(dir / ".stdout"), "Image Filename   RED = Image Filename GREEN = Image Filename  BLUE = ");
  EXPECT_EQ(read_all(dir / ".stderr"), "rgbshow: Enter in the window or in the terminal ends the display\n");
  EXPECT_EQ(capture("xdotool search --name '^rgbshow$' 2>/dev/null"), "") << "the window is still open";
}

TEST_F(WindowScreen, ClosingTheWindowEndsTheWaitAsEnterWould) {
  TempDir dir;
  const pid_t pid = start_rgbshow(dir);
  int status = 0;
  ASSERT_TRUE(picture_shown(pid));
  send_close(server_->display(), watch_->window());
  ASSERT_TRUE(wait_for_exit(pid, &status, deadline_)) << "closing the window did not end the wait";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / ".stderr");
}

TEST_F(WindowScreen, KeypadEnterEndsTheRunToo) {
  TempDir dir;
  const pid_t pid = start_rgbshow(dir);
  int status = 0;
  ASSERT_TRUE(picture_shown(pid));
  ASSERT_TRUE(keys(pid, "KP_Enter"));
  ASSERT_TRUE(wait_for_exit(pid, &status, deadline_)) << "keypad Enter did not end the wait";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WindowScreen, ALineEndOnStandardInputEndsTheWaitToo) {
  struct Row {
    const char* what;
    std::string typed;
  } rows[] = {
      {"LF", "\n"},
      {"CR", "\r"},
      {"keys, then LF", "abc \x1b\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    int keyboard = -1;
    const pid_t pid = start_rgbshow(dir, &keyboard);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(picture_shown(pid)) << read_all(dir / ".stderr");
    ASSERT_EQ(::write(keyboard, row.typed.data(), row.typed.size()), static_cast<ssize_t>(row.typed.size()));
    ASSERT_TRUE(wait_for_exit(pid, &status, deadline_)) << "a line end on standard input did not end the wait";
    ::close(keyboard);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / ".stderr");
  }
}

}  // namespace

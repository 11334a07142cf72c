// The window screen in a real X server: the test starts its own Xvfb, runs
// rgbshow with TELMIR_DISPLAY=window, reads the window back with xwd, checks
// every picture pixel, sends keys with xdotool and expects status 0 after Enter.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "support.hpp"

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

/// A window image read from xwd's output.
struct Xwd {
  bool ok = false;
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t header[25] = {};
  Rgb at(unsigned x, unsigned y) const {
    const std::size_t bpl = header[12], bpp = header[11] / 8;
    const std::size_t at = header[0] + header[19] * 12 + y * bpl + x * bpp;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bpp; ++i) {
      const std::uint32_t b = bytes[at + i];
      v |= header[7] == 0 ? b << (8 * i) : b << (8 * (bpp - 1 - i));
    }
    const auto channel = [v](std::uint32_t mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<int>((v >> shift) & mask);
    };
    return {channel(header[14]), channel(header[15]), channel(header[16])};
  }
};

Xwd grab(const std::string& window) {
  Xwd image;
  const std::string data = capture("xwd -silent -id " + window + " 2>/dev/null");
  if (data.size() < 100) return image;
  image.bytes.assign(data.begin(), data.end());
  for (int i = 0; i < 25; ++i) {  // the header is always most significant byte first
    image.header[i] = (std::uint32_t{image.bytes[4 * i]} << 24) | (std::uint32_t{image.bytes[4 * i + 1]} << 16) |
                      (std::uint32_t{image.bytes[4 * i + 2]} << 8) | std::uint32_t{image.bytes[4 * i + 3]};
  }
  image.width = image.header[4];
  image.height = image.header[5];
  const std::size_t need = image.header[0] + image.header[19] * 12 + std::size_t{image.header[12]} * image.height;
  image.ok = image.header[11] >= 24 && image.bytes.size() >= need;
  return image;
}

std::uint8_t red_ramp(int x, int) { return static_cast<std::uint8_t>(x * 2 / 5); }
std::uint8_t green_ramp(int, int y) { return static_cast<std::uint8_t>(y * 16 / 25); }
std::uint8_t blue_mix(int x, int y) { return static_cast<std::uint8_t>(3 * x + 7 * y); }
Rgb expected(int x, int y) {
  return {kLevel8[red_ramp(x, y) / 32], kLevel8[green_ramp(x, y) / 32], kBlue8[blue_mix(x, y) / 64]};
}

bool running(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == 0; }

pid_t start_rgbshow(const TempDir& dir) {
  write_band(dir / "r.img", 0xFF, kH, red_ramp);
  write_band(dir / "g.img", 0xFF, kH, green_ramp);
  write_band(dir / "b.img", 0xFF, kH, blue_mix);
  write_bytes(dir / ".stdin", "r.img\ng.img\nb.img\n");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int in = ::open(".stdin", O_RDONLY);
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
  return pid;
}

struct Shown {
  std::string window;
  Xwd image;
  unsigned scale = 0;
};

/// Waits for the window named rgbshow to show the finished picture (its
/// bottom right pixel) while rgbshow runs.
Shown wait_for_picture(pid_t pid, int* status, Clock::time_point deadline) {
  Shown shown;
  while (Clock::now() < deadline && running(pid, status)) {
    if (shown.window.empty()) {
      const std::string ids = capture("xdotool search --name '^rgbshow$' 2>/dev/null");
      shown.window = ids.substr(0, ids.find('\n'));
    }
    if (!shown.window.empty()) {
      shown.image = grab(shown.window);
      const Xwd& image = shown.image;
      if (image.ok && image.width % kW == 0 && image.width / kW == image.height / kH && image.width >= kW) {
        shown.scale = image.width / kW;
        if (image.at(shown.scale * kW - 1, shown.scale * kH - 1) == expected(kW - 1, kH - 1)) break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return shown;
}

/// Waits for the end of rgbshow; false (and rgbshow killed) at the deadline.
bool wait_for_end(pid_t pid, int* status, Clock::time_point deadline) {
  while (Clock::now() < deadline && running(pid, status)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!running(pid, status)) return true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, status, 0);
  return false;
}

class WindowScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd", "xdotool"}) {
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (apt-get install xvfb x11-apps xdotool)";
    }
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("DISPLAY"); }
  std::unique_ptr<Xvfb> server_;
};

TEST_F(WindowScreen, PictureInARealXServerAndEnterEndsTheRun) {
  TempDir dir;
  const pid_t pid = start_rgbshow(dir);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const Shown shown = wait_for_picture(pid, &status, deadline);
  ASSERT_TRUE(running(pid, &status)) << "rgbshow ended before Enter: " << read_all(dir / ".stderr");
  ASSERT_FALSE(shown.window.empty()) << "no window named rgbshow";
  ASSERT_NE(shown.scale, 0u) << "window of " << shown.image.width << " x " << shown.image.height;
  EXPECT_EQ(shown.scale, 2u) << "the largest whole scale that fits 1280 x 1024";
  const unsigned scale = shown.scale;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (unsigned dy = 0; dy < scale; ++dy) {
        for (unsigned dx = 0; dx < scale; ++dx) {
          ASSERT_EQ(shown.image.at(scale * x + dx, scale * y + dy), expected(x, y)) << "x " << x << " y " << y;
        }
      }
    }
  }

  // Other keys change nothing; Enter ends the run.
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + shown.window + " key x space Escape").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(running(pid, &status)) << "a key other than Enter ended the wait";
  EXPECT_EQ(grab(shown.window).bytes, shown.image.bytes) << "the picture changed after other keys";
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + shown.window + " key Return").c_str()), 0);
  ASSERT_TRUE(wait_for_end(pid, &status, deadline)) << "rgbshow did not end after Enter";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / ".stderr");
  EXPECT_EQ(read_all(dir / ".stdout"), "Image Filename   RED = Image Filename GREEN = Image Filename  BLUE = ");
  EXPECT_EQ(capture("xdotool search --name '^rgbshow$' 2>/dev/null"), "") << "the window is still open";
}

TEST_F(WindowScreen, ClosingTheWindowEndsTheWaitAsEnterWould) {
  TempDir dir;
  const pid_t pid = start_rgbshow(dir);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const Shown shown = wait_for_picture(pid, &status, deadline);
  ASSERT_TRUE(running(pid, &status)) << "rgbshow ended before the window was closed";
  ASSERT_NE(shown.scale, 0u);
  send_close(server_->display(), shown.window);
  ASSERT_TRUE(wait_for_end(pid, &status, deadline)) << "closing the window did not end the wait";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / ".stderr");
}

}  // namespace

namespace {

TEST_F(WindowScreen, KeypadEnterEndsTheRunToo) {
  TempDir dir;
  const pid_t pid = start_rgbshow(dir);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const Shown shown = wait_for_picture(pid, &status, deadline);
  ASSERT_TRUE(running(pid, &status));
  ASSERT_NE(shown.scale, 0u);
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + shown.window + " key KP_Enter").c_str()), 0);
  ASSERT_TRUE(wait_for_end(pid, &status, deadline)) << "keypad Enter did not end the wait";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

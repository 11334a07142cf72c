#pragma once
// Fixtures and program runs shared by the display tests.

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace display_test {

namespace fs = std::filesystem;

inline constexpr int kW = 640;
inline constexpr int kH = 400;

/// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "display_test.XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

/// Writes a band file: 640 header bytes of `header`, then `rows` scanlines of
/// 640 samples sample(column, row), then `extra` further bytes.
inline void write_band(const fs::path& path, std::uint8_t header, int rows,
                       const std::function<std::uint8_t(int, int)>& sample, int extra = 0) {
  std::string bytes(kW, static_cast<char>(header));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kW; ++column) bytes.push_back(static_cast<char>(sample(column, row)));
  }
  bytes.append(static_cast<std::size_t>(extra), '\x5a');
  std::ofstream(path, std::ios::binary) << bytes;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

inline std::string bin_dir() {
  const char* env = std::getenv("TELMIR_BIN");
  return env != nullptr ? env : TELMIR_BIN;
}

/// Runs a program of the build in `dir` with `input` on standard input and
/// `env` (NAME=VALUE) added to the environment.
inline RunResult run_program(const std::string& program, const fs::path& dir, const std::string& input,
                             const std::vector<std::string>& env) {
  write_bytes(dir / ".stdin", input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open(".stdin", O_RDONLY);
    const int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("TELMIR_DISPLAY");
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const std::string path = bin_dir() + "/" + program;
    ::execl(path.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_all(dir / ".stdout");
  run.err = read_all(dir / ".stderr");
  return run;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

/// A PNG file read back: its colour type and depth from the IHDR bytes and
/// its pixels as 8-bit RGB.
struct Png {
  bool ok = false;
  int colour_type = -1, bit_depth = -1;
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline Png read_png(const fs::path& path) {
  Png png;
  const std::string bytes = read_all(path);
  if (bytes.size() < 33) return png;
  png.bit_depth = static_cast<std::uint8_t>(bytes[24]);
  png.colour_type = static_cast<std::uint8_t>(bytes[25]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return png;
  image.format = PNG_FORMAT_RGB;
  png.width = image.width;
  png.height = image.height;
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  png.ok = png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) != 0;
  return png;
}

// The 6-bit intensities of the colour table as 8-bit channels:
// (v x 255 + 31) / 63 for the red and green levels 0, 9, ..., 63 and the
// blue levels 0, 21, 42, 63.
inline constexpr std::array<int, 8> kLevel8 = {0, 36, 73, 109, 146, 182, 219, 255};
inline constexpr std::array<int, 4> kBlue8 = {0, 85, 170, 255};

}  // namespace display_test

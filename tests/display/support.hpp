#pragma once
// Fixtures and program runs shared by the display tests.

#include <fcntl.h>  // the display tests' own descriptors
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launch.hpp"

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

/// Runs a program of the build in `dir` through the tests' launcher, with `input` on standard input and `env`
/// (NAME=VALUE) added to the environment, without TELMIR_DISPLAY.
inline RunResult run_program(const std::string& program, const fs::path& dir, const std::string& input,
                             const std::vector<std::string>& env) {
  auto named = [](const std::string& entry, const std::string& other) {
    const std::size_t eq = other.find('=');
    return entry.compare(0, eq + 1, other, 0, eq + 1) == 0;
  };
  std::vector<std::string> whole;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("TELMIR_DISPLAY=")) continue;
    if (std::none_of(env.begin(), env.end(), [&](const std::string& other) { return named(entry, other); })) {
      whole.push_back(entry);
    }
  }
  whole.insert(whole.end(), env.begin(), env.end());
  telmir_test::Launch l;
  l.program = bin_dir() + "/" + program;
  l.args = {program};
  l.cwd = dir;
  l.input = input;
  l.env = std::move(whole);
  const telmir_test::Outcome o = telmir_test::launch(l);
  RunResult run;
  run.status = o.code();
  run.out = o.out;
  run.err = o.failure.empty() ? o.err : o.err + o.failure + "\n";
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

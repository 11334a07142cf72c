// Time from the last name answered to the finished picture: the last band
// opened, the headers skipped, the mode switch, the palette, 640 x 400 pixels
// read and drawn, and the picture delivered (the PNG written and closed for
// the snapshot; the final frame presented for the window). The window
// benchmark needs a display server, e.g. `xvfb-run -a build/bench/display_bench`.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/picture.hpp"

namespace {

namespace fs = std::filesystem;

struct Bands {
  Bands() {
    std::string templ = (fs::temp_directory_path() / "display_bench.XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    const char* names[3] = {"r.img", "g.img", "b.img"};
    for (std::size_t band = 0; band < 3; ++band) {
      std::string bytes(640, '\xff');
      for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
          const int v = band == 0 ? x * 2 / 5 : band == 1 ? y * 16 / 25 : 3 * x + 7 * y;
          bytes.push_back(static_cast<char>(v));
        }
      }
      std::ofstream(dir / names[band], std::ios::binary) << bytes;
      name[band] = display::Name{};
      const std::string p = (dir / names[band]).string();
      p.copy(name[band].text.data(), p.size());
      name[band].length = p.size();
    }
  }
  ~Bands() { fs::remove_all(dir); }
  fs::path dir;
  std::array<display::Name, 3> name;
};

/// Everything after the last name: the caller has opened red and green.
void show(display::Screen& screen, std::array<display::BandFile, 3>& bands, const Bands& files) {
  if (bands[2].open(files.name[2]) != display::OpenStatus::kOpened) std::abort();
  for (auto& band : bands) band.skip_header();
  screen.set_mode();
  display::load_rgb_palette(screen);
  display::draw_rgb(screen, bands);
  for (auto& band : bands) band.close();
}

void open_red_green(std::array<display::BandFile, 3>& bands, const Bands& files) {
  if (bands[0].open(files.name[0]) != display::OpenStatus::kOpened ||
      bands[1].open(files.name[1]) != display::OpenStatus::kOpened) {
    std::abort();
  }
}

void BM_RgbSnapshot(benchmark::State& state) {
  const Bands files;
  const fs::path png = files.dir / "out.png";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(png);
    auto screen = display::make_snapshot_screen(png.string());
    std::array<display::BandFile, 3> bands;
    open_red_green(bands, files);
    state.ResumeTiming();
    show(*screen, bands, files);
    if (screen->restore_mode() != display::ScreenStatus::kOk) state.SkipWithError("snapshot not written");
  }
}
BENCHMARK(BM_RgbSnapshot)->Unit(benchmark::kMillisecond);

void BM_RgbWindow(benchmark::State& state) {
  const Bands files;
  std::string why;
  auto screen = display::make_window_screen("rgbshow", &why);
  if (!screen) {
    state.SkipWithError(("no window: " + why + "; run under xvfb-run -a").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::array<display::BandFile, 3> bands;
    open_red_green(bands, files);
    state.ResumeTiming();
    show(*screen, bands, files);
    // An Enter already queued: the wait presents the finished frame and ends.
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&enter);
    display::wait_for_enter(*screen);
    state.PauseTiming();
    (void)screen->restore_mode();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RgbWindow)->Unit(benchmark::kMillisecond);

// The same reading and drawing without any screen: what the backends add.
void BM_RgbNoScreen(benchmark::State& state) {
  const Bands files;
  auto screen = display::make_no_screen("");
  for (auto _ : state) {
    std::array<display::BandFile, 3> bands;
    open_red_green(bands, files);
    show(*screen, bands, files);
  }
}
BENCHMARK(BM_RgbNoScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

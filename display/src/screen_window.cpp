// window: the picture in a window of the desktop through SDL2. The indexed
// frame and its colour table are converted into a streaming texture whenever
// the window is presented: at a steady rate while the picture builds up, and
// before each wait for a key. While the window is open, a line end typed on
// standard input ends the wait as Enter in the window does.

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "display/picture.hpp"
#include "frame.hpp"
#include "imgio/file.hpp"

namespace display {
namespace {

// SDL2 is loaded when a window is asked for, not at start-up: the programs
// then start without it and the dozens of libraries it needs (a snapshot or
// terminal run starts several times faster), and a system without it still
// shows the picture elsewhere.
#define TELMIR_SDL_FUNCTIONS(X) \
  X(CreateRenderer)             \
  X(CreateTexture)              \
  X(CreateWindow)               \
  X(DestroyRenderer)            \
  X(DestroyTexture)             \
  X(DestroyWindow)              \
  X(GetCurrentVideoDriver)      \
  X(GetDisplayUsableBounds)     \
  X(GetError)                   \
  X(GetTicks64)                 \
  X(Init)                       \
  X(LockTexture)                \
  X(PumpEvents)                 \
  X(PushEvent)                  \
  X(Quit)                       \
  X(QuitSubSystem)              \
  X(RegisterEvents)             \
  X(RenderClear)                \
  X(RenderCopy)                 \
  X(RenderPresent)              \
  X(RenderSetIntegerScale)      \
  X(RenderSetLogicalSize)       \
  X(SetHint)                    \
  X(SetRenderDrawColor)         \
  X(ShowWindow)                 \
  X(UnlockTexture)              \
  X(WaitEvent)

struct SdlApi {
// The argument is a member name, which parentheses would not let be declared.
#define TELMIR_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  TELMIR_SDL_FUNCTIONS(TELMIR_SDL_MEMBER)
#undef TELMIR_SDL_MEMBER
};

SdlApi g_sdl;

/// Loads SDL2 once; false (with `why` set) when it or one of its functions
/// is missing.
bool load_sdl(std::string* why) {
  static const char* failure = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      failure = "SDL2 cannot be loaded";
    } else {
#define TELMIR_SDL_LOAD(name)                                                      \
  g_sdl.name = reinterpret_cast<decltype(g_sdl.name)>(::dlsym(lib, "SDL_" #name)); \
  if (g_sdl.name == nullptr) failure = "SDL2 lacks SDL_" #name;
      TELMIR_SDL_FUNCTIONS(TELMIR_SDL_LOAD)
#undef TELMIR_SDL_LOAD
    }
  }
  if (failure != nullptr) *why = failure;
  return failure == nullptr;
}

/// The loaded functions; only called after load_sdl() succeeded.
const SdlApi& sdl() { return g_sdl; }

constexpr Uint64 kPresentEveryMs = 16;

// The head of the X library's error event; its layout is part of that
// library's binary interface, and this file does without its headers (their
// macros and names clash with ours).
struct XErrorHead {
  int type;
  void* display;
  unsigned long resource;
  unsigned long serial;
  unsigned char error_code, request_code, minor_code;
};
using XErrorHandler = int (*)(void*, XErrorHead*);
constexpr unsigned char kBadWindow = 3;
constexpr unsigned char kSendEventRequest = 25;
XErrorHandler g_previous_x_handler = nullptr;

// SDL wakes a waiting event loop by sending an event to one of its windows
// over a second connection; a key that ends the wait can arrive in that very
// loop, and the window is then destroyed while the wakeup is still on its way.
// That connection reads the server's error only when SDL closes it at the end,
// after putting back the handler it found at start-up; the X library's default
// handler would then end the process with status 1. The error is ignored here,
// every other one goes to the handler that was there before.
int on_x_error(void* display, XErrorHead* error) {
  if (error->error_code == kBadWindow && error->request_code == kSendEventRequest) return 0;
  return g_previous_x_handler != nullptr ? g_previous_x_handler(display, error) : 0;
}

/// Puts on_x_error in front of the X library's handler, once, when SDL has
/// loaded that library: best before SDL starts, so that the handler SDL puts
/// back at its end is this one.
void guard_x_errors() {
  static bool done = false;
  if (done) return;
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(::dlsym(x11, "XSetErrorHandler"))) {
    g_previous_x_handler = set(on_x_error);
    done = true;
  }
  ::dlclose(x11);  // only the reference this call took: SDL holds the library
}

/// Watches standard input on a thread of its own while the window is open and
/// pushes `event_type` into the window's event queue for every line end (CR or
/// LF) read. The end of input ends the watch, not the wait. Only this thread
/// reads the input while it runs.
class LineEndWatch {
 public:
  LineEndWatch() = default;
  LineEndWatch(const LineEndWatch&) = delete;
  LineEndWatch& operator=(const LineEndWatch&) = delete;
  ~LineEndWatch() { stop(); }

  void start(Input& in, Uint32 event_type) {
    if (thread_.joinable()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // no watch: Enter in the window still ends the wait
    stop_read_ = imgio::File::adopt(fds[0]);
    stop_write_ = imgio::File::adopt(fds[1]);
    thread_ = std::thread([this, &in, event_type] { watch(in, event_type); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    const std::byte wake{1};
    std::size_t done = 0;
    (void)stop_write_.write_all(std::span(&wake, 1), done);
    thread_.join();
    (void)stop_read_.close();
    (void)stop_write_.close();
  }

 private:
  void watch(Input& in, Uint32 event_type) const {
    for (;;) {
      while (in.ready()) {
        const int c = in.get();
        if (c < 0) return;
        if (c == '\r' || c == '\n') {
          SDL_Event event{};
          event.type = event_type;
          sdl().PushEvent(&event);
        }
      }
      pollfd wait[2] = {{in.fd(), POLLIN, 0}, {stop_read_.fd(), POLLIN, 0}};
      if (::poll(wait, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (wait[1].revents != 0 || (wait[0].revents & POLLNVAL) != 0) return;
      if (wait[0].revents != 0) (void)in.peek();  // one read: the bytes (or the end) are held now
    }
  }

  std::thread thread_;
  imgio::File stop_read_, stop_write_;
};

class WindowScreen final : public Screen {
 public:
  explicit WindowScreen(std::string_view title) : title_(title) {}
  ~WindowScreen() override {
    close_window();
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    sdl().Quit();
  }

  void set_mode() override {
    frame_.clear();
    closed_ = false;
    sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    int scale = 1;
    SDL_Rect usable{};
    if (sdl().GetDisplayUsableBounds(0, &usable) == 0) {
      scale = std::max(1, std::min(usable.w / kColumns, usable.h / kRows));
    }
    // Hidden until it can be drawn in: making a renderer may replace the
    // window, and the desktop then never sees a window come and go.
    window_ = sdl().CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kColumns * scale,
                                 kRows * scale, SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return notice("cannot create the window");
    renderer_ = sdl().CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) renderer_ = sdl().CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) return notice("cannot draw in the window");
    sdl().RenderSetLogicalSize(renderer_, kColumns, kRows);
    sdl().RenderSetIntegerScale(renderer_, SDL_TRUE);
    texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kColumns, kRows);
    if (texture_ == nullptr) return notice("cannot draw in the window");
    sdl().ShowWindow(window_);
    std::fprintf(stderr, "%s: Enter in the window or in the terminal ends the display\n", title_.c_str());
    std::fflush(stderr);
    if (line_end_event_ == 0) line_end_event_ = sdl().RegisterEvents(1);
    if (line_end_event_ != static_cast<Uint32>(-1)) line_ends_.start(standard_input(), line_end_event_);
    present();
  }

  void set_register(int k, int red, int green, int blue) override {
    frame_.set_register(k, red, green, blue);
    dirty_ = true;
  }

  void put_pixel(int column, int row, std::uint8_t k) override {
    if (!frame_.put(column, row, k)) return;
    dirty_ = true;
    // The clock is looked at once a row, never per pixel.
    if (column == kColumns - 1 && sdl().GetTicks64() - last_present_ >= kPresentEveryMs) present();
  }

  int read_key() override {
    if (texture_ == nullptr || closed_) return kEnter;
    if (dirty_) present();
    SDL_Event event;
    for (;;) {
      if (sdl().WaitEvent(&event) == 0) return kEnter;
      if (event.type == line_end_event_) return kEnter;
      switch (event.type) {
        case SDL_QUIT:
          closed_ = true;
          return kEnter;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            closed_ = true;
            return kEnter;
          }
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            present();
          }
          break;
        case SDL_KEYDOWN: {
          const SDL_Keycode key = event.key.keysym.sym;
          if (key == SDLK_RETURN || key == SDLK_KP_ENTER) return kEnter;
          // Other keys give their character code, or 0 like an extended key.
          return key > 0 && key < 128 ? static_cast<int>(key) : 0;
        }
        default:
          break;
      }
    }
  }

  ScreenStatus restore_mode() override {
    close_window();
    return ScreenStatus::kOk;
  }

 private:
  void notice(const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", title_.c_str(), what, sdl().GetError());
    close_window();
  }

  void close_window() {
    line_ends_.stop();
    if (texture_ != nullptr) sdl().DestroyTexture(texture_);
    if (renderer_ != nullptr) sdl().DestroyRenderer(renderer_);
    if (window_ != nullptr) sdl().DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
  }

  void present() {
    last_present_ = sdl().GetTicks64();
    if (texture_ == nullptr) return;
    void* pixels = nullptr;
    int pitch = 0;
    if (sdl().LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      auto* base = static_cast<std::uint8_t*>(pixels);
      for (int row = 0; row < kRows; ++row) {
        auto* line = reinterpret_cast<Uint32*>(base + static_cast<std::ptrdiff_t>(row) * pitch);
        for (int column = 0; column < kColumns; ++column) {
          const detail::Rgb8 c = frame_.at(column, row);
          line[column] = 0xFF000000u | (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | Uint32{c.b};
        }
      }
      sdl().UnlockTexture(texture_);
    }
    sdl().SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl().RenderClear(renderer_);
    sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl().RenderPresent(renderer_);
    // Keeps the window answering the desktop; key and close events stay
    // queued for the wait, as typed-ahead keys would on the console.
    sdl().PumpEvents();
    dirty_ = false;
  }

  std::string title_;
  detail::Frame frame_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Uint64 last_present_ = 0;
  bool dirty_ = false;
  bool closed_ = false;
  Uint32 line_end_event_ = 0;
  LineEndWatch line_ends_;
};

}  // namespace

std::unique_ptr<Screen> make_window_screen(std::string_view title, std::string* why) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    *why = "no display server: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return nullptr;
  }
  if (!load_sdl(why)) return nullptr;
  // Only the drivers of a display server that is named; SDL_VIDEODRIVER in
  // the environment still wins over this hint.
  std::string drivers = x11 != nullptr && *x11 != '\0' ? "x11" : "";
  if (wayland != nullptr && *wayland != '\0') drivers += drivers.empty() ? "wayland" : ",wayland";
  sdl().SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  guard_x_errors();  // SDL linked with the X library
  if (sdl().Init(SDL_INIT_VIDEO) != 0) {
    *why = sdl().GetError();
    sdl().Quit();
    return nullptr;
  }
  // SDL falls back to drivers without any screen (offscreen, dummy); only a
  // display server counts.
  const std::string_view driver = sdl().GetCurrentVideoDriver() != nullptr ? sdl().GetCurrentVideoDriver() : "";
  if (driver != "x11" && driver != "wayland") {
    *why = "no display server answers";
    sdl().Quit();
    return nullptr;
  }
  if (driver == "x11") guard_x_errors();  // SDL that loads the X library itself
  return std::make_unique<WindowScreen>(title);
}

}  // namespace display

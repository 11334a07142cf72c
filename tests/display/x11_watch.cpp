/*
 * Follows one named top-level window of an X server through events, so that tests can wait for its
 * contents, send it keys and await the end of the process. Events feed a shared state: the window
 * now mapped and a flag that its contents changed. Waiting and key sending both alternate between
 * emptying the event queue, acting on that state, and blocking until the X connection or the
 * process's pidfd becomes readable. An image is read from the server only after the flag was set.
 */
#include "x11_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace display_test {
namespace {

// A window that went away between an event and the request about it is no
// failure of the watch: the error is only noted, for the requests that look.
int last_error = Success;
// Replaces Xlib's default handler, which would end the test process on a protocol error. Xlib
// ignores the returned value.
int note_error(Display*, XErrorEvent* error) {
  last_error = error->error_code;
  return 0;
}

// The descriptor turns readable when the process ends, so poll can watch it beside the X
// connection. It is -1 on failure, which callers check before using or closing it.
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Clamped at 0 because poll takes a negative timeout as waiting forever. Fractions are cut: 1.5 s
// left gives 1500, 0.4 ms gives 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

struct WindowWatch::State {
  Display* x = nullptr;
  std::string name;
  int damage_event = 0, damage_error = 0;
  Window window = 0;
  Damage damage = 0;
  bool changed = false;
  WindowImage image;

  // A window with another title, or none, leaves the state alone; a match replaces the window
  // followed so far. Setting `changed` brings a first read without waiting for a damage report.
  void follow(Window w) {
    char* title = nullptr;
    const bool named = XFetchName(x, w, &title) != 0 && title != nullptr && name == title;
    if (title != nullptr) XFree(title);
    if (!named) return;
    window = w;
    damage = XDamageCreate(x, w, XDamageReportNonEmpty);
    changed = true;
  }
  void forget(Window w) {
    if (w != window) return;
    window = 0;
    damage = 0;  // freed with the window
    changed = false;
  }
  void handle(const XEvent& event) {
    if (event.type == MapNotify) {
      // A repeated map event for the window already followed must not create a second damage
      // object.
      if (event.xmap.window != window) follow(event.xmap.window);
    } else if (event.type == UnmapNotify) {
      forget(event.xunmap.window);
    } else if (event.type == DestroyNotify) {
      forget(event.xdestroywindow.window);
    } else if (event.type == damage_event + XDamageNotify) {
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      if (notify.drawable != window || window == 0) return;
      // Taken back before the read: a change after it reports again.
      XDamageSubtract(x, damage, 0, 0);
      changed = true;
    }
  }
  /// Handles every event the server sent before now.
  void catch_up() {
    XSync(x, False);
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      handle(event);
    }
  }
  /// Waits for the next events and handles them: false when the process
  /// (pidfd `ended`) ends first, or at `deadline`.
  bool next_events(int ended, std::chrono::steady_clock::time_point deadline) {
    // poll sees the socket, not events Xlib has already queued, so callers empty the queue first
    // or could sleep beside a waiting event. Without a pidfd one entry is polled and
    // wait[1].revents stays 0. An ended process wins over X events ready at the same time.
    for (;;) {
      pollfd wait[2] = {{ConnectionNumber(x), POLLIN, 0}, {ended, POLLIN, 0}};
      const int n = ::poll(wait, ended >= 0 ? 2 : 1, remaining_ms(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (wait[1].revents & POLLIN) != 0) return false;
      while (XPending(x) > 0) {
        XEvent event;
        XNextEvent(x, &event);
        handle(event);
      }
      return true;
    }
  }
  /// The error code of the requests `send` makes (Success when none failed).
  template <typename Requests>
  int error_of(Requests send) {
    // The first sync lets errors of earlier requests arrive before the reset; the second waits
    // until the server has processed the new ones.
    XSync(x, False);
    last_error = Success;
    send();
    XSync(x, False);
    return last_error;
  }
  // The server refuses the focus to a window that is not viewable, so this fails for an unmapped
  // window too.
  int focus(Window w) {
    return error_of([&] { XSetInputFocus(x, w, RevertToPointerRoot, CurrentTime); });
  }
  int send_key(Window w, KeyCode code, int type) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = x;
    event.xkey.window = w;
    event.xkey.root = DefaultRootWindow(x);
    event.xkey.time = CurrentTime;
    event.xkey.x = event.xkey.y = event.xkey.x_root = event.xkey.y_root = 1;
    event.xkey.keycode = code;
    event.xkey.same_screen = True;
    const long mask = type == KeyPress ? KeyPressMask : KeyReleaseMask;
    return error_of([&] { XSendEvent(x, w, True, mask, &event); });
  }
  // The window can vanish between the two requests; if either fails, the previous image stays
  // intact.
  bool read_image() {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, window, &attributes) == 0) return false;
    const auto width = static_cast<unsigned>(attributes.width), height = static_cast<unsigned>(attributes.height);
    XImage* got = XGetImage(x, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (got == nullptr) return false;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t{width} * height);
    // Moves mask and value down together: mask 0xFF0000 gives shift 16 and mask 0xFF, so 0x336699
    // yields 0x33. Nothing is scaled, so the masks must be 8 bits wide.
    const auto channel = [](unsigned long v, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<std::uint32_t>((v >> shift) & mask);
    };
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned xx = 0; xx < width; ++xx) {
        const unsigned long v = XGetPixel(got, static_cast<int>(xx), static_cast<int>(y));
        image.pixels[std::size_t{y} * width + xx] =
            channel(v, got->red_mask) << 16 | channel(v, got->green_mask) << 8 | channel(v, got->blue_mask);
      }
    }
    XDestroyImage(got);
    return true;
  }
};

WindowWatch::WindowWatch(const std::string& display, const std::string& name) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.name = name;
  // The handler holds for the whole process, not just this connection.
  XSetErrorHandler(note_error);
  s.x = XOpenDisplay(display.c_str());
  if (s.x == nullptr) return;
  if (XDamageQueryExtension(s.x, &s.damage_event, &s.damage_error) == 0) {
    XCloseDisplay(s.x);
    s.x = nullptr;
    return;
  }
  XSelectInput(s.x, DefaultRootWindow(s.x), SubstructureNotifyMask);
  // Once this returns, the selection is in force, so a program started later cannot map its window
  // unnoticed.
  XSync(s.x, False);
}

WindowWatch::~WindowWatch() {
  if (state_->x != nullptr) XCloseDisplay(state_->x);
}

bool WindowWatch::ok() const { return state_->x != nullptr; }

// A read uses up the flag, so a second call does not test the old picture again: it needs a change
// not yet read, such as the redraw expose() asks for.
bool WindowWatch::wait_for(pid_t pid, const std::function<bool(const WindowImage&)>& done,
                           std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  if (s.x == nullptr) return false;
  const int ended = pidfd_of(pid);
  bool result = false;
  while (XPending(s.x) > 0) {
    XEvent event;
    XNextEvent(s.x, &event);
    s.handle(event);
  }
  for (;;) {
    if (s.changed && s.window != 0) {
      // Cleared before the read, so that damage handled afterwards sets it again and brings
      // another read.
      s.changed = false;
      if (s.read_image() && done(s.image)) {
        result = true;
        break;
      }
      s.catch_up();  // events that came during the read
      continue;
    }
    if (!s.next_events(ended, deadline)) break;
  }
  if (ended >= 0) ::close(ended);
  return result;
}

bool WindowWatch::send_keys(pid_t pid, const std::string& names, std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  if (s.x == nullptr) return false;
  std::vector<KeyCode> codes;
  // All names are resolved before any key is sent, so an unknown one leaves the window untouched.
  // "x space" gives the ranges 0-1 and 2-7; doubled blanks give empty ranges, which are skipped.
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find(' ', at), names.size());
    if (end > at) {
      const KeySym sym = XStringToKeysym(names.substr(at, end - at).c_str());
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(s.x, sym);
      if (code == 0) return false;
      codes.push_back(code);
    }
    at = end + 1;
  }
  const int ended = pidfd_of(pid);
  bool sent = true;
  for (const KeyCode code : codes) {
    for (;;) {
      s.catch_up();  // the window is the current one: any unmapping or destruction before now is handled
      if (s.window == 0) {
        if (!s.next_events(ended, deadline)) {
          sent = false;
          break;
        }
        continue;
      }
      const Window w = s.window;
      if (s.focus(w) == Success && s.send_key(w, code, KeyPress) == Success) {
        // The release may find the window gone: the press ended the run.
        s.send_key(w, code, KeyRelease);
        break;
      }
      // Unmapped or destroyed before the press: the server reported that
      // before the error, so the next round sees the window forgotten and
      // waits for the next one mapped. Any other failure ends the sending.
      s.catch_up();
      if (s.window == w) {
        sent = false;
        break;
      }
    }
    if (!sent) break;
  }
  if (ended >= 0) ::close(ended);
  return sent;
}

void WindowWatch::expose() {
  State& s = *state_;
  if (s.x == nullptr || s.window == 0) return;
  // Zero width and height reach to the window's edges, and True requests the Expose events.
  XClearArea(s.x, s.window, 0, 0, 0, 0, True);
  XFlush(s.x);
}

std::string WindowWatch::window() const { return state_->window == 0 ? "" : std::to_string(state_->window); }

const WindowImage& WindowWatch::image() const { return state_->image; }

bool wait_for_exit(pid_t pid, int* status, std::chrono::steady_clock::time_point deadline) {
  const int ended = pidfd_of(pid);
  if (ended >= 0) {
    pollfd wait{ended, POLLIN, 0};
    while (::poll(&wait, 1, remaining_ms(deadline)) < 0 && errno == EINTR) {
    }
    ::close(ended);
  }
  // Reaps the child if it has ended, so `pid` must be a child not yet waited for.
  if (::waitpid(pid, status, WNOHANG) == pid) return true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, status, 0);
  return false;
}

}  // namespace display_test

/*
 * Turns the run's byte and image counts into one line of text and redraws it in place on standard
 * error. The elapsed time is filled in at each redraw, and `shown_` records whether there is a
 * line to wipe.
 */
#include "imgstat_progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <span>

#include "cli.hpp"
#include "imgio/file.hpp"

namespace tools {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
/// The line appears only in runs that last longer than this.
constexpr double kFirstAfter = 1.0;

void to_stderr(const std::string& text) {
  imgio::File err = imgio::File::borrow(STDERR_FILENO);
  std::size_t done = 0;
  (void)err.write_all(std::as_bytes(std::span(text.data(), text.size())), done);
}

}  // namespace

std::string progress_text(const ProgressFigures& f) {
  // The returned length is used unchecked, so the text must fit: 20-digit counts and 13-digit MiB
  // figures stay well below 160.
  char buf[160];
  const char* more = f.list_complete ? "" : "+";
  int n = std::snprintf(buf, sizeof buf, "%zu/%zu%s images, %.0f/%.0f%s MiB", f.done, f.known, more,
                        static_cast<double>(f.bytes_done) / kMiB, static_cast<double>(f.bytes_known) / kMiB, more);
  std::string out(buf, static_cast<std::size_t>(n));
  if (f.bytes_done > 0 && f.seconds > 0) {
    const double rate = static_cast<double>(f.bytes_done) / f.seconds;
    n = std::snprintf(buf, sizeof buf, ", %.0f MiB/s", rate / kMiB);
    out.append(buf, static_cast<std::size_t>(n));
    // 480 of 2400 MiB done in 2 s gives 240 MiB/s and 8 s left. Sizes that could not be looked up
    // are missing from `bytes_known`, so it can fall below `bytes_done`; the estimate would then
    // be negative.
    if (f.list_complete && f.bytes_known >= f.bytes_done) {
      n = std::snprintf(buf, sizeof buf, ", %.0f s left", static_cast<double>(f.bytes_known - f.bytes_done) / rate);
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  return out;
}

void ProgressLine::update(ProgressFigures f) {
  if (!enabled_) return;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Returning before `shown_` is set keeps short runs free of escape codes, from erase() too.
  if (f.seconds < kFirstAfter) return;
  // Carriage return, the line, and the rest of the terminal line cleared.
  to_stderr("\r" + std::string(g_tool) + ": " + progress_text(f) + "\x1b[K");
  shown_ = true;
}

void ProgressLine::erase() {
  if (!shown_) return;
  to_stderr("\r\x1b[K");
  shown_ = false;
}

bool progress_wanted(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

}  // namespace tools

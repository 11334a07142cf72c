// imgstat's progress line on a terminal: images and bytes done of those
// known, the rate and the time left, kept up to date on standard error and
// erased before any other text and at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

/// What the line shows.
struct ProgressFigures {
  std::size_t done = 0;
  std::int64_t bytes_done = 0;
  std::size_t known = 0;
  std::int64_t bytes_known = 0;
  bool list_complete = true;  // false: more names may come ("120/600+ images")
  double seconds = 0;         // since the start
};

/// "120/600 images, 480/2400 MiB, 812 MiB/s, 3 s left" (the rate and the time
/// left once a byte is done; no time left while the list may still grow).
std::string progress_text(const ProgressFigures& f);

/// The line on standard error. Enabled only when standard error is a
/// terminal and --quiet was not given; the first line is drawn once the run
/// has lasted a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Redraws the line with the figures (the time is filled in here).
  void update(ProgressFigures f);
  /// Erases the line, if it is shown (before a message, and at the end).
  void erase();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

/// Whether a run shows the progress line: standard error a terminal, not --quiet.
bool progress_wanted(bool quiet);

}  // namespace tools

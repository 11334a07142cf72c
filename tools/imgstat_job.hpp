// imgstat's work on one image: the window corrected as DISKIO corrects the
// operator's answers, the tally on several threads, and the statistics of the
// histogram program's own numerics.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "histnum.hpp"
#include "histpass.hpp"
#include "imgio/fcb.hpp"

namespace tools {

/// The window as DISKIO's two questions take it: first scanline, scanlines,
/// scanline skip; first pixel, pixels, pixel skip (0 or less: from the start,
/// or to the end).
using WindowAnswers = std::array<std::int32_t, 6>;

struct StatRequest {
  WindowAnswers window{0, 0, 0, 0, 0, 0};
  bool bounds_given = false;
  std::int32_t lower = 0, upper = 0;
  std::int32_t frequency = 1;
  unsigned threads = 0;        // 0: one per processor, at most 16
  bool accept_failed = false;  // measure an image marked failed (FCB(1) negative)
};

/// One group of classes as the chart visits it.
struct ClassRow {
  int gray_level;
  std::int64_t count;
  float cumulative;
  bool shown;  // the histogram program prints a chart line for it
};

/// Everything imgstat reports for one image.
struct ImageStats {
  std::string file;
  imgio::Fcb window;  // the header with the corrected window and FCB(2), FCB(3) as the reads deliver them
  std::int32_t lower = 0, upper = 0;
  histogram::JobResult job;
  std::vector<ClassRow> rows;
};

/// The tables of a run, allocated once and reused for every image.
class StatEngine {
 public:
  StatEngine();
  ~StatEngine();
  StatEngine(const StatEngine&) = delete;
  StatEngine& operator=(const StatEngine&) = delete;

  /// Opens `path`, corrects the window, tallies it and works out the
  /// statistics. False after the message ("imgstat: PATH: why").
  [[nodiscard]] bool measure(const std::string& path, const StatRequest& req, ImageStats& out);

 private:
  struct Geometry;
  struct Worker;
  /// Counts the window's `threads` shares of scanlines, each on a thread of
  /// its own where one can be had, into the workers.
  void count_shares(const std::string& path, const Geometry& g, unsigned threads);
  /// Adds the shares' tallies into tables_, counting here the shares that had
  /// no thread or no worker. False after the message of a failed read.
  [[nodiscard]] bool merge_shares(const std::string& path, const Geometry& g, unsigned threads,
                                  std::int32_t first_line);
  std::unique_ptr<histogram::HistTables> tables_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

/// The default bounds of an image: 0 and 255 for 8 bits, 0 and 10000 for 16.
void default_bounds(std::int32_t bits, std::int32_t& lower, std::int32_t& upper);

}  // namespace tools

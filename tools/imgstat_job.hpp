// imgstat's work on one image: the window corrected as DISKIO corrects the
// operator's answers, the tally of ranges of its scanlines (each on whatever
// thread counts it), and the statistics of the histogram program's own
// numerics with the figures histogram has no place for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "histnum.hpp"
#include "histpass.hpp"
#include "imgio/fcb.hpp"
#include "imgio/file.hpp"
#include "imgstat_tally.hpp"

namespace tools {

/// The window as DISKIO's two questions take it: first scanline, scanlines,
/// scanline skip; first pixel, pixels, pixel skip (0 or less: from the start,
/// or to the end).
using WindowAnswers = std::array<std::int32_t, 6>;

/// The lowest bound imgstat takes: the lowest signed 16-bit pixel.
inline constexpr std::int32_t kLowestBound = -32768;

struct StatRequest {
  WindowAnswers window{0, 0, 0, 0, 0, 0};
  bool bounds_given = false;
  std::int32_t lower = 0, upper = 0;
  std::int32_t frequency = 1;
  unsigned threads = 0;     // 0: one per processor, at most 16
  bool population = false;  // the variance divides by N, not N - 1
  /// The percentiles asked for, in thousandths of a percent (5 % is 5000), 0 to 100000.
  std::vector<std::int32_t> percentiles;
  bool accept_failed = false;  // measure an image marked failed (FCB(1) negative)
};

/// One group of classes as the chart visits it.
struct ClassRow {
  int gray_level;
  std::int64_t count;
  float cumulative;
  bool shown;  // the histogram program prints a chart line for it
};

/// The value at a percentile of the pixels used.
struct Percentile {
  std::int32_t milli;  // the percentile in thousandths of a percent
  std::int32_t value;
};

/// Everything imgstat reports for one image.
struct ImageStats {
  std::string file;
  imgio::Fcb window;  // the header with the corrected window and FCB(2), FCB(3) as the reads deliver them
  std::int32_t lower = 0, upper = 0;
  histogram::JobResult job;
  std::vector<ClassRow> rows;
  /// The smallest and largest pixel values of the window (every pixel tested); none for an empty window.
  std::optional<std::int32_t> min, max;
  /// The reported spread: histogram's (divisor N - 1), or with `population` the same sums over N.
  bool population = false;
  float variance = 0, deviation = 0;
  /// The requested percentiles, in the order asked; empty when no pixel is used.
  std::vector<Percentile> percentiles;
  std::size_t requested_percentiles = 0;
};

/// Where the window's scanlines and pixels lie in the file.
struct Geometry {
  std::int64_t first_record;   // FCB(14) after the open
  std::int64_t record_step;    // FCB(7) + 1
  std::int64_t lines;          // FCB(3)
  std::int64_t record_length;  // FCB(12)
  std::size_t first_byte;      // (FCB(4) - 1) x bytes per pixel
  std::size_t pixel_step;      // FCB(6) + 1
  std::size_t pixels;          // FCB(2)
  bool wide;                   // 16-bit pixels
};

/// One image open for its tally: the file (read by any number of threads at
/// once, by offset), its corrected window and where that lies.
struct OpenImage {
  std::string path;
  imgio::File file;
  imgio::Fcb window;
  Geometry geometry{};
  std::int64_t size = 0;  // bytes, at the open
  std::int32_t lower = 0, upper = 0;
  bool cold = false;  // the header block was not in the page cache: the file comes from the device
  /// The bytes the window's reads bring in (from its first to its last record).
  std::int64_t window_bytes() const;
};

/// Opens `path` as an image, loads its header, corrects the window and takes
/// the bounds (the request's, or the image's defaults). False with why in
/// `error` ("cannot open: No such file or directory"; the caller names the file).
[[nodiscard]] bool open_image(const std::string& path, const StatRequest& req, OpenImage& out, std::string& error);

/// Why a range of scanlines could not be counted whole.
struct ReadFailure {
  int error = 0;          // errno; EIO when the file ends inside the range
  std::int64_t line = 0;  // the first line of the window (counted from 0) not read whole
};

/// Why the read failed: "cannot read scanline S (file cut short?)".
std::string read_failure_text(const OpenImage& image, const ReadFailure& failure);

/// A counting thread's tables and read buffer, made once and used for every
/// range it counts.
class ShareCounter {
 public:
  ShareCounter();
  ~ShareCounter();
  ShareCounter(const ShareCounter&) = delete;
  ShareCounter& operator=(const ShareCounter&) = delete;

  /// Counts the window's lines [begin, end) into tally(), cleared first and
  /// folded after, read through `own` when given (a descriptor of the same
  /// file), else the image's. A failed read stops the count: false, with why
  /// in `failure`.
  [[nodiscard]] bool count(OpenImage& image, std::int64_t begin, std::int64_t end, ReadFailure& failure,
                           imgio::File* own = nullptr);
  /// The same in steps: begin() once, add() for each range of lines, then
  /// end() before tally() is read. A failed add() leaves the tally partial.
  void begin(const OpenImage& image) { tally_.clear(image.geometry.wide); }
  [[nodiscard]] bool add(OpenImage& image, std::int64_t begin, std::int64_t end, ReadFailure& failure,
                         imgio::File* own = nullptr);
  void end() { tally_.fold(); }
  WindowTally& tally() { return tally_; }
  /// A class table for the statistics of 8-bit windows, all zero between
  /// them; made on first use (std::bad_alloc), since only the thread that
  /// finishes an image needs one.
  histogram::ClassTable& classes();

 private:
  struct Buffers;
  void count_record(const std::byte* record, const Geometry& g);
  WindowTally tally_;
  std::unique_ptr<histogram::ClassTable> classes_;
  std::unique_ptr<Buffers> buffers_;
};

/// The statistics of the image from `tally`, which holds the whole window
/// (folded): histogram's numerics, then the figures it does not have, with
/// `classes` as the class table (all zero, and left so).
void finish_stats(const OpenImage& image, const StatRequest& req, WindowTally& tally, histogram::ClassTable& classes,
                  ImageStats& out);

/// The default bounds of an image: 0 and 255 for 8 bits, 0 and 10000 for 16.
void default_bounds(std::int32_t bits, std::int32_t& lower, std::int32_t& upper);

}  // namespace tools

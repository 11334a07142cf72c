// findbad's detection: the groups of bad scanlines of one or more bands of a
// scene, each with the kind of damage it shows, found in one pass over the
// scanlines in a memory that does not grow with the image's height.
//
// A run of scanlines A to B (at most max_run of them) between the good
// scanlines U = A - 1 and L = B + 1 is tested edge by edge: the top edge
// (U, A) and the bottom edge (B, L) must each stand out from the picture's own
// neighbour differences around the run (their median over a window of
// scanlines, for the whole line or for a block of columns) and from the
// difference of U and L, and by a small floor of DN. What stands out must also
// show a signature of damage: a stretch of one value, pixel-to-pixel noise,
// a level or gain change, a sideways shift; or, for damage of no known form,
// edges K times the local neighbour difference.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace findbad {

/// The kinds of damage a group shows.
enum class Kind : std::uint8_t {
  Dropped,    // every pixel 0
  Saturated,  // every pixel at the largest value (255 for 8 bits)
  Constant,   // every pixel one other value
  Partial,    // a stretch of 0 or the largest value over part of the line
  Noisy,      // pixel-to-pixel noise added
  Bias,       // the level moved
  Gain,       // the level scaled
  Shifted,    // moved sideways
  Other,      // edges far above the picture's neighbour differences, no known form
};
std::string_view kind_name(Kind kind);

/// How a band's group is repaired.
enum class Fix : std::uint8_t {
  Interpolate,  // rerow's interpolation between U and L
  Fill,         // the stretch interpolated, the rest of the line kept
  Fit,          // x' = (x - offset) / gain: the line's own content with its level restored
  ShiftBack,    // x'(i) = x(i + shift); pixels shifted out interpolated
  Neighbour,    // first or last scanline of the image: its one neighbour
};
std::string_view fix_name(Fix fix);

/// One band's part of a group: what was found and how to repair it.
struct BandDamage {
  int band = 0;  // from 0, in the order the bands were given
  Kind kind = Kind::Other;
  Fix fix = Fix::Interpolate;
  double offset = 0.0, gain = 1.0;     // Fit: per scanline of the group (the first's here, the rest in fits)
  std::vector<double> offsets, gains;  // Fit: one per scanline of the group
  int shift = 0;                       // ShiftBack
  int from = 0, to = 0;                // Fill: pixels from..to - 1 (from 0)
};

/// A group of bad scanlines in one or more bands.
struct Finding {
  std::int32_t first = 0, last = 0;
  double score = 0.0;  // the smaller edge difference over the image's median difference
  std::vector<BandDamage> bands;
  std::int32_t size() const { return last - first + 1; }
};

/// Scanlines of one band, read by number (1 to lines) as signed values.
class LineSource {
 public:
  virtual ~LineSource() = default;
  /// Scanline s into `line` (pixels() values); false after the message.
  [[nodiscard]] virtual bool load(std::int32_t s, std::span<std::int32_t> line) = 0;
};

struct DetectSettings {
  std::int32_t lines = 0, pixels = 0;
  std::int32_t max_value = 255;  // 255 for 8 bits, 32767 for 16
  std::int32_t min_value = 0;    // 0 for 8 bits, -32768 for 16
  std::int32_t max_run = 16;
  double k_factor = 8.0;  // the generic rule: edges over K x the local median difference
  double floor = 4.0;     // DN every edge must pass
  bool edges = true;      // look for damage in the first and last scanlines too
};

/// What the scan measured besides the groups.
struct DetectStats {
  double median = 0.0;  // median neighbour difference of the first band (mean |x - y| per pixel)
};

/// Finds the groups of all bands (each of settings.lines x settings.pixels),
/// top to bottom, each band reported where its own evidence, or the evidence
/// of another band at the same scanlines with a lower bar, shows damage.
/// Reads each band's scanlines once, in order. False after a read failure.
[[nodiscard]] bool detect(std::span<LineSource* const> bands, const DetectSettings& settings,
                          std::vector<Finding>& found, DetectStats& stats);

}  // namespace findbad

// The detection and repair benchmark of findbad: real pictures (three 8-bit
// bands each), seven kinds of damage injected at seeded scanlines in groups
// of 1, 2, 3 and 5 scanlines, on one band or on all three; findbad's
// detection (its defaults) and its one-command repair run on them in-process.
// Reports per kind and per band mode the recall of the visibly damaged
// scanlines (the damage moves the pixels by 12 DN or more on average over the
// damaged part), the precision of what was found, the repair RMSE over the
// visibly damaged scanlines against rerow's interpolation between the true
// good scanlines, and the false alarms on the pictures as they came.
//
//   linebench [--trials T] [--seed S] [--csv FILE] [--kind KIND] BASE...
//
// --kind: measure that kind of damage only (the others are still drawn, so
// that its figures are those of the full run).
// BASE: a picture as three band files BASE.R, BASE.G and BASE.B (png2img).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "findbad_detect.hpp"
#include "findbad_repair.hpp"
#include "imgio/imagefile.hpp"
#include "repair.hpp"

namespace {

using findbad::BandDamage;
using findbad::Finding;

// Pixels are held as 16-bit values although the input is 8-bit. Scanlines count from 1, so pixel i
// of scanline s lies at (s - 1) * width + i in each band. After loading, the bands serve as the
// undamaged truth.
struct Picture {
  std::string name;
  std::int32_t width = 0, height = 0;
  std::array<std::vector<std::int16_t>, 3> bands;  // row by row
};

// Also sets the width and height of pic from this file, so the last band loaded decides them.
bool load_band(const std::string& path, Picture& pic, std::vector<std::int16_t>& out) {
  imgio::ImageFile image;
  if (image.open(path) != imgio::ImageOpen::Ok || image.bits() != 8) {
    std::fprintf(stderr, "linebench: %s: cannot open as an 8-bit image\n", path.c_str());
    return false;
  }
  pic.width = image.pixels();
  pic.height = image.lines();
  out.assign(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height), 0);
  std::vector<std::byte> record(static_cast<std::size_t>(std::max(image.record_length(), 1)));
  for (std::int32_t s = 1; s <= pic.height; ++s) {
    if (image.read_scanline(s, record) != imgio::IoStatus::Ok) return false;
    // Only the first width bytes of a record are pixels; the record itself may be longer.
    for (std::int32_t i = 0; i < pic.width; ++i)
      out[static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(pic.width) + static_cast<std::size_t>(i)] =
          std::to_integer<std::int16_t>(record[static_cast<std::size_t>(i)]);
  }
  return true;
}

/// A band held in memory, as findbad's line source.
class MemorySource : public findbad::LineSource {
 public:
  // The vector is held by reference and not copied, so it must outlive the source and must not be
  // resized while in use.
  MemorySource(const std::vector<std::int16_t>& v, std::int32_t w) : v_(v), w_(static_cast<std::size_t>(w)) {}
  // The caller's span sets how many pixels are copied, so it must not be longer than a scanline.
  bool load(std::int32_t s, std::span<std::int32_t> line) override {
    const std::int16_t* row = v_.data() + static_cast<std::size_t>(s - 1) * w_;
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = row[i];
    return true;
  }

 private:
  const std::vector<std::int16_t>& v_;
  std::size_t w_;
};

// The index into this table is the kind number that damage_line and draw_parameters switch on, so
// all three must keep the same order. The words are also compared with findbad's own kind names
// and with the --kind argument.
constexpr std::array<const char*, 7> kKinds = {"dropped", "saturated", "noisy", "bias", "gain", "shifted", "partial"};
constexpr std::array<int, 4> kSizes = {1, 2, 3, 5};

/// The damage of one kind on one scanline (`row`, width w), with its
/// parameters drawn from `rng`; the damaged pixels' span in [from, to).
void damage_line(int kind, std::span<std::int16_t> row, std::mt19937& rng, const std::array<double, 3>& p, int& from,
                 int& to) {
  const auto w = static_cast<int>(row.size());
  from = 0;
  to = w;
  // The shift reads from this copy because row is overwritten in place: with k = 5, pixel 10 needs
  // the old pixel 5, which has already been replaced by then.
  const std::vector<std::int16_t> orig(row.begin(), row.end());
  // Rounds, then holds the value to the 8-bit range, so bright or dark pixels can move less than
  // the parameter says: 250 with a bias of 30 becomes 255, a move of 5.
  auto clamp8 = [](double v) {
    return static_cast<std::int16_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
  };
  switch (kind) {
    case 0:
      std::fill(row.begin(), row.end(), 0);
      break;
    case 1:
      std::fill(row.begin(), row.end(), 255);
      break;
    case 2: {
      // Noise is drawn afresh for each pixel, so the lines and bands of a group share the
      // amplitude but not the pattern.
      std::uniform_real_distribution<double> noise(-p[0], p[0]);
      for (auto& v : row) v = clamp8(v + noise(rng));
      break;
    }
    case 3:
      for (auto& v : row) v = clamp8(v + p[0]);
      break;
    case 4:
      for (auto& v : row) v = clamp8(v * p[0]);
      break;
    case 5: {
      const int k = static_cast<int>(p[0]);
      // A positive k moves the picture to the right. The clamp repeats the edge pixel where no
      // source exists: with k = 5, pixels 0 to 5 all take the old pixel 0.
      for (int i = 0; i < w; ++i)
        row[static_cast<std::size_t>(i)] = orig[static_cast<std::size_t>(std::clamp(i - k, 0, w - 1))];
      break;
    }
    default:
      // p[1] is where the dropout starts and p[0] how long it is, both as fractions of the width:
      // with w = 640, a start of 0.25 and a length of 0.5 blank pixels 160 to 479.
      from = static_cast<int>(p[1] * w);
      to = std::min(w, from + static_cast<int>(p[0] * w));
      std::fill(row.begin() + from, row.begin() + to, 0);
      break;
  }
}

/// Parameters of one group's damage, shared by its scanlines and bands.
std::array<double, 3> draw_parameters(int kind, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Drawn for every kind, even those that ignore it. Adding, removing or reordering draws changes
  // all the damage that follows for a given seed.
  const double sign = u(rng) < 0.5 ? -1.0 : 1.0;
  switch (kind) {
    case 2:
      return {20 + 60 * u(rng), 0, 0};  // noise of +-20 to +-80
    case 3:
      return {sign * (8 + 32 * u(rng)), 0, 0};  // a level moved by 8 to 40
    case 4:
      // Gains lie between 1.08 and 1.30 or between 0.75 and 0.92; the gap around 1 leaves out
      // changes too weak to matter.
      return {sign > 0 ? 1.08 + 0.22 * u(rng) : 0.92 - 0.17 * u(rng), 0, 0};
    case 5:
      return {sign * std::floor(3 + 18 * u(rng)), 0, 0};  // 3 to 20 pixels
    case 6: {
      const double len = 0.1 + 0.4 * u(rng);
      // The start is scaled by 1 - len, so the stretch ends inside the scanline.
      return {len, u(rng) * (1.0 - len), 0};
    }
    default:
      return {0, 0, 0};
  }
}

struct Tally {
  std::int64_t visible = 0, found_visible = 0;  // (scanline, band) pairs
  // Pairs covered by findings, and those of them that were really damaged, visibly or not; their
  // quotient is the precision.
  std::int64_t detected = 0, detected_damaged = 0;
  std::int64_t kind_right = 0, kind_judged = 0;
  // Squared errors of findbad's repair and of the reference interpolation, summed over the same
  // pixels so that their ratio is fair.
  double sse = 0.0, sse_ideal = 0.0;
  std::int64_t pixels = 0;
};

// Scanlines first to last, both included and counted from 1.
struct Group {
  std::int32_t first, last;
  std::array<bool, 3> bands;
};

/// Applies findbad's repair of every finding to `bands` (in place).
void repair_all(const std::vector<Finding>& found, std::array<std::vector<std::int16_t>, 3>& bands, std::int32_t w,
                std::int32_t h) {
  const auto width = static_cast<std::size_t>(w);
  for (const Finding& f : found) {
    for (const BandDamage& d : f.bands) {
      auto& v = bands[static_cast<std::size_t>(d.band)];
      auto row = [&](std::int32_t s) {
        return std::span<std::int16_t>(v.data() + static_cast<std::size_t>(s - 1) * width, width);
      };
      // At the top or bottom edge the one good neighbour stands in for both: a finding on
      // scanlines 1-2 uses scanline 3 as upper and as lower.
      const std::int32_t up = f.first > 1 ? f.first - 1 : f.last + 1;
      const std::int32_t down = f.last < h ? f.last + 1 : f.first - 1;
      // Neighbours come from the bands as they stand now, so a repair made for an earlier finding
      // is seen by a later one.
      const std::vector<std::int16_t> upper(row(up).begin(), row(up).end()), lower(row(down).begin(), row(down).end());
      std::vector<std::span<std::int16_t>> lines;
      for (std::int32_t s = f.first; s <= f.last; ++s) lines.push_back(row(s));
      findbad::repair_lines(d, upper, lower, lines, 0, 255);
    }
  }
}

struct Bench {
  int trials = 2;
  unsigned seed = 31;
  std::map<std::string, Tally> tallies;  // "kind|mode"
  std::int64_t clean_groups = 0, clean_pictures = 0;
  std::vector<std::string> clean_alarms;
};

std::vector<Group> place_groups(const Picture& pic, int g, bool all, std::mt19937& rng) {
  std::vector<Group> groups;
  // Leaves at least three untouched scanlines above a group and four below, so the neighbours read
  // in trial exist. The picture must have at least g + 7 scanlines for this range to be valid.
  std::uniform_int_distribution<std::int32_t> line(4, pic.height - g - 3);
  std::uniform_int_distribution<int> band(0, 2);
  // Up to three groups; a short picture may yield fewer once the tries run out.
  for (int tries = 0; groups.size() < 3 && tries < 100; ++tries) {
    const std::int32_t a = line(rng);
    bool clear = true;
    // Keeps at least 23 good scanlines between groups, so that one group does not disturb the
    // surroundings of another. With g = 2 and a group at 100-101, a new one may start at 74 or
    // above it, or at 125 or below it.
    for (const Group& o : groups)
      if (a + g + 24 > o.first && o.last + 24 > a) clear = false;
    if (!clear) continue;
    Group grp{a, a + g - 1, {all, all, all}};
    if (!all) grp.bands[static_cast<std::size_t>(band(rng))] = true;
    groups.push_back(grp);
  }
  return groups;
}

// Runs findbad with its default settings apart from the picture's size. The sources only refer to
// bands, which the caller keeps alive throughout the call.
bool detect_all(const std::array<std::vector<std::int16_t>, 3>& bands, const Picture& pic,
                std::vector<Finding>& found) {
  MemorySource r(bands[0], pic.width), g(bands[1], pic.width), b(bands[2], pic.width);
  std::array<findbad::LineSource*, 3> sources{&r, &g, &b};
  findbad::DetectSettings set;
  set.lines = pic.height;
  set.pixels = pic.width;
  findbad::DetectStats stats;
  return findbad::detect(sources, set, found, stats);
}

// Damages a copy of the picture, runs detection and repair on it and adds the outcome to the tally
// of this kind and band mode. The steps up to the measure test must run in any case, because they
// advance rng.
void trial(Bench& bench, const Picture& pic, int kind, int g, bool all, std::mt19937& rng, bool measure) {
  const auto w = static_cast<std::size_t>(pic.width);
  std::array<std::vector<std::int16_t>, 3> bands = pic.bands;
  const std::vector<Group> groups = place_groups(pic, g, all, rng);
  // Per (scanline, band): damaged, visible.
  std::vector<std::array<bool, 3>> damaged(static_cast<std::size_t>(pic.height) + 2), visible(damaged.size());
  for (const Group& grp : groups) {
    // One draw per group, so that its scanlines and bands suffer the same damage.
    const std::array<double, 3> p = draw_parameters(kind, rng);
    for (std::int32_t s = grp.first; s <= grp.last; ++s) {
      for (std::size_t b = 0; b < 3; ++b) {
        if (!grp.bands[b]) continue;
        std::span<std::int16_t> row(bands[b].data() + static_cast<std::size_t>(s - 1) * w, w);
        int from = 0, to = 0;
        damage_line(kind, row, rng, p, from, to);
        // The mean move is taken over the damaged span only: a dropout of 100 pixels moving 30 DN
        // each counts as 30, not as the 4.7 it would be over 640 pixels.
        double moved = 0.0;
        for (int i = from; i < to; ++i)
          moved += std::abs(row[static_cast<std::size_t>(i)] -
                            pic.bands[b][static_cast<std::size_t>(s - 1) * w + static_cast<std::size_t>(i)]);
        damaged[static_cast<std::size_t>(s)][b] = true;
        // A line too little changed to be visible stays marked as damaged: missing it does not
        // lower the recall, and finding it does not lower the precision.
        visible[static_cast<std::size_t>(s)][b] = to > from && moved / (to - from) >= 12.0;
      }
    }
  }
  // All random draws are done by now, so a kind left out by --kind leaves the generator where a
  // full run would. No tally is created either, and report skips the kind.
  if (!measure) return;
  std::vector<Finding> found;
  if (!detect_all(bands, pic, found)) std::exit(1);
  Tally& t = bench.tallies[std::string(kKinds[static_cast<std::size_t>(kind)]) + (all ? "|all" : "|one")];
  std::vector<std::array<bool, 3>> hit(damaged.size());
  for (const Finding& f : found) {
    for (const BandDamage& d : f.bands) {
      for (std::int32_t s = f.first; s <= f.last; ++s) {
        const auto b = static_cast<std::size_t>(d.band);
        hit[static_cast<std::size_t>(s)][b] = true;
        // Counted once for every finding that covers the pair.
        ++t.detected;
        if (!damaged[static_cast<std::size_t>(s)][b] && std::getenv("LINEBENCH_DEBUG") != nullptr)
          std::fprintf(stderr, "false %s %s g=%d %s: %d-%d band %zu as %s\n", pic.name.c_str(),
                       kKinds[static_cast<std::size_t>(kind)], g, all ? "all" : "one", f.first, f.last, b,
                       std::string(findbad::kind_name(d.kind)).c_str());
        if (damaged[static_cast<std::size_t>(s)][b]) {
          ++t.detected_damaged;
          ++t.kind_judged;
          const std::string_view name = findbad::kind_name(d.kind);
          const std::string_view want = kKinds[static_cast<std::size_t>(kind)];
          // A dropped line is all zeros, so calling it constant is accepted as right too.
          if (name == want || (want == "dropped" && name == "constant")) ++t.kind_right;
        }
      }
    }
  }
  std::array<std::vector<std::int16_t>, 3> fixed = bands;
  // Every finding is repaired, right or wrong, while missed lines keep their damage; a miss
  // therefore raises the RMSE as well as lowering the recall.
  repair_all(found, fixed, pic.width, pic.height);
  for (const Group& grp : groups) {
    for (std::int32_t s = grp.first; s <= grp.last; ++s) {
      for (std::size_t b = 0; b < 3; ++b) {
        if (!visible[static_cast<std::size_t>(s)][b]) continue;
        ++t.visible;
        if (hit[static_cast<std::size_t>(s)][b]) {
          ++t.found_visible;
        } else if (std::getenv("LINEBENCH_DEBUG") != nullptr) {
          std::fprintf(stderr, "miss %s %s g=%d %s: %d-%d line %d band %zu\n", pic.name.c_str(),
                       kKinds[static_cast<std::size_t>(kind)], g, all ? "all" : "one", grp.first, grp.last, s, b);
        }
        const std::size_t row = static_cast<std::size_t>(s - 1) * w;
        // Offsets of the good scanlines around the group: for 10-12, up is 8 * w, which is
        // scanline 9, and down is 12 * w, which is scanline 13.
        const std::size_t up = static_cast<std::size_t>(grp.first - 2) * w,
                          down = static_cast<std::size_t>(grp.last) * w;
        // Runs over the full width even for a partial dropout, so changes the repair makes to good
        // pixels of the line count as error.
        for (std::size_t i = 0; i < w; ++i) {
          const double truth = pic.bands[b][row + i];
          const double e = fixed[b][row + i] - truth;
          // The reference reads the undamaged picture, at position 1 to g within the group:
          // scanline 11 of 10-12 is position 2 of 3.
          const double ideal = rerow::interpolate(pic.bands[b][up + i], pic.bands[b][down + i], s - grp.first + 1, g);
          t.sse += e * e;
          t.sse_ideal += (ideal - truth) * (ideal - truth);
        }
        t.pixels += static_cast<std::int64_t>(w);
      }
    }
  }
}

// Nothing was injected here, so whatever is found counts as a false alarm, one per finding however
// many scanlines it spans.
void clean(Bench& bench, const Picture& pic) {
  std::vector<Finding> found;
  if (!detect_all(pic.bands, pic, found)) std::exit(1);
  ++bench.clean_pictures;
  bench.clean_groups += static_cast<std::int64_t>(found.size());
  for (const Finding& f : found) {
    std::string bands;
    for (const BandDamage& d : f.bands) bands += "RGB"[d.band];
    // The alarm names only the kind seen in the finding's first band, followed by the letters of
    // all its bands.
    bench.clean_alarms.push_back(pic.name + ": " + std::to_string(f.first) + "-" + std::to_string(f.last) + " " +
                                 std::string(findbad::kind_name(f.bands.front().kind)) + " " + bands);
  }
}

void report(const Bench& bench, std::FILE* csv) {
  std::printf("%-10s %-4s %7s %7s %7s %7s %8s %8s %6s %6s  %s\n", "kind", "band", "visible", "recall", "precis",
              "kind-ok", "rmse", "ideal", "ratio", "goal", "met (recall, precision >= 0.95; ratio <= goal)");
  for (const char* kind : kKinds) {
    for (const char* mode : {"one", "all"}) {
      const auto it = bench.tallies.find(std::string(kind) + "|" + mode);
      if (it == bench.tallies.end()) continue;
      const Tally& t = it->second;
      // With nothing to count, recall, precision and kind-ok read 1 and the errors 0, which avoids
      // dividing by zero.
      const double recall = t.visible ? static_cast<double>(t.found_visible) / static_cast<double>(t.visible) : 1.0;
      const double precision =
          t.detected ? static_cast<double>(t.detected_damaged) / static_cast<double>(t.detected) : 1.0;
      const double kind_ok =
          t.kind_judged ? static_cast<double>(t.kind_right) / static_cast<double>(t.kind_judged) : 1.0;
      const double rmse = t.pixels ? std::sqrt(t.sse / static_cast<double>(t.pixels)) : 0.0;
      const double ideal = t.pixels ? std::sqrt(t.sse_ideal / static_cast<double>(t.pixels)) : 0.0;
      const double ratio = ideal > 0 ? rmse / ideal : 0.0;
      const std::string k(kind);
      // Bias and gain leave the line's detail largely in place, so undoing them is expected to
      // beat interpolation clearly; for the other kinds the repair may be up to 10 percent worse
      // than it.
      const double goal = k == "bias" || k == "gain" ? 0.6 : 1.1;
      // Naming the right kind is reported but is not part of the goal.
      const bool met = recall >= 0.95 && precision >= 0.95 && ratio <= goal;
      std::printf("%-10s %-4s %7lld %7.3f %7.3f %7.3f %8.2f %8.2f %6.2f %6.2f  %s\n", kind, mode,
                  static_cast<long long>(t.visible), recall, precision, kind_ok, rmse, ideal, ratio, goal,
                  met ? "yes" : "NO");
      if (csv != nullptr)
        std::fprintf(csv, "%s,%s,%lld,%.4f,%.4f,%.4f,%.3f,%.3f,%.3f\n", kind, mode, static_cast<long long>(t.visible),
                     recall, precision, kind_ok, rmse, ideal, ratio);
    }
  }
  std::printf("false alarms on %lld pictures as they came: %lld group(s) (goal 0)\n",
              static_cast<long long>(bench.clean_pictures), static_cast<long long>(bench.clean_groups));
  for (const std::string& a : bench.clean_alarms) std::printf("  %s\n", a.c_str());
  if (csv != nullptr)
    std::fprintf(csv, "clean,%lld,%lld\n", static_cast<long long>(bench.clean_pictures),
                 static_cast<long long>(bench.clean_groups));
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  std::vector<std::string> bases;
  std::string csv_path, only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trials" && i + 1 < argc) {
      bench.trials = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      bench.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--csv" && i + 1 < argc) {
      csv_path = argv[++i];
    } else if (arg == "--kind" && i + 1 < argc) {
      only = argv[++i];
    } else {
      bases.push_back(arg);
    }
  }
  if (bases.empty()) {
    std::fprintf(stderr, "usage: linebench [--trials T] [--seed S] [--csv FILE] [--kind KIND] BASE...\n");
    return 2;
  }
  std::vector<Picture> pictures;
  for (const std::string& base : bases) {
    Picture pic;
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole base is the
    // name.
    pic.name = base.substr(base.find_last_of('/') + 1);
    for (std::size_t b = 0; b < 3; ++b)
      if (!load_band(base + "." + "RGB"[b], pic, pic.bands[b])) return 1;
    pictures.push_back(std::move(pic));
  }
  // One generator serves all pictures and trials, so the figures depend on the order of the BASE
  // arguments and on --trials as well as on the seed.
  std::mt19937 rng(bench.seed);
  for (const Picture& pic : pictures) {
    clean(bench, pic);
    // With the default of 2 trials this makes 7 x 4 x 2 x 2 = 112 trials per picture.
    for (int kind = 0; kind < static_cast<int>(kKinds.size()); ++kind)
      for (const int g : kSizes)
        for (const bool all : {false, true})
          for (int t = 0; t < bench.trials; ++t)
            trial(bench, pic, kind, g, all, rng, (only.empty() || only == kKinds[static_cast<std::size_t>(kind)]));
  }
  std::FILE* csv = csv_path.empty() ? nullptr : std::fopen(csv_path.c_str(), "w");
  report(bench, csv);
  // Closing flushes the buffered rows, so a failed write can still show up here.
  if (csv != nullptr && std::fclose(csv) != 0) return 1;
  // The status does not reflect the goals: a run with NO in its table still ends with 0.
  return 0;
}

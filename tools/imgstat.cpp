// imgstat: the histogram program's statistics of image windows for scripts,
// without the dialogue, the run log or the report file.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "imgstat_job.hpp"
#include "imgstat_plot.hpp"
#include "json.hpp"

namespace {

constexpr int kWindow = 'w';
constexpr int kBounds = 'b';
constexpr int kFrequency = 'k';
constexpr int kJson = 'j';
constexpr int kCsv = 'c';
constexpr int kPlot = 'p';
constexpr int kThreads = 't';
constexpr int kForce = 256;
constexpr int kAcceptFailed = 257;

constexpr tools::Option kOptions[] = {
    {kWindow, "window", "FIRST_LINE,LINES,LINE_SKIP,FIRST_PIXEL,PIXELS,PIXEL_SKIP",
     "the window as DISKIO's two questions take it, corrected to\n"
     "the image the same way (0 or less: from the start, or to the\n"
     "end); default 0,0,0,0,0,0, the whole image"},
    {kBounds, "bounds", "LOW,HIGH",
     "the density bounds, as histogram takes them: none negative,\n"
     "HIGH at most 10000 (default 0,255 for 8-bit images, 0,10000\n"
     "for 16-bit ones)"},
    {kFrequency, "class-frequency", "K", "merge K neighbouring classes (default 1; below 1 counts as 1)"},
    {kJson, "json", "", "one JSON object per image and line (schema in imgstat(1))"},
    {kCsv, "csv", "", "one row per class: file,gray_level,count,cumulative_percent"},
    {kPlot, "plot", "FILE.png",
     "draw the histogram as a PNG (with several images:\n"
     "FILE-1.png, FILE-2.png, ...)"},
    {kThreads, "threads", "N", "tally on N threads (default: one per processor, at most 16)"},
    {kForce, "force", "", "replace plot files that exist (only by complete new files)"},
    {kAcceptFailed, "accept-failed", "",
     "measure an image marked failed (FCB(1) negative, as a close\nafter a failed write leaves it), refused otherwise"},
};

constexpr tools::ToolInfo kInfo{
    "imgstat",
    "imgstat [OPTION]... IMAGE...",
    "Measure how the pixel values of a window of each image are distributed\n"
    "between two bounds, with the numerics of the histogram program: for the same\n"
    "window, bounds and class frequency every number equals what histogram writes\n"
    "to GRAYTABL.OUT (mean, variance, standard deviation, mode and its count,\n"
    "pixels tested, below, above and used, every class count and cumulative\n"
    "percentage). No dialogue, no TELMIR.LOG, no GRAYTABL.OUT. The images must be\n"
    "files (several threads read them by scanline number): - and FIFOs are\n"
    "refused.\n",
    kOptions,
    "Exit status: 0 every image measured, 1 some image cannot be read or is marked\n"
    "failed (without --accept-failed), or a plot cannot be written, 2 usage error\n"
    "(--plot too, where imgstat was built without libpng and FreeType).\n",
};

enum class Format : std::uint8_t { Text, Json, Csv };

struct Settings {
  tools::StatRequest req;
  Format format = Format::Text;
  std::string plot;
  bool force = false;
};

/// A single-precision figure exactly: the float's own value as the shortest
/// decimal that reads back as that value in double precision.
std::string float_text(float v) { return tools::json_number(static_cast<double>(v)); }

std::string json_of(const tools::ImageStats& s) {
  const imgio::Fcb& w = s.window;
  const histogram::JobResult& job = s.job;
  std::string out = "{\"file\":" + tools::json_string(s.file) + ",\"bits\":" + std::to_string(w(25));
  out += ",\"window\":{\"first_line\":" + std::to_string(w(5)) + ",\"lines\":" + std::to_string(w(3)) +
         ",\"line_skip\":" + std::to_string(w(7)) + ",\"first_pixel\":" + std::to_string(w(4)) +
         ",\"pixels\":" + std::to_string(w(2)) + ",\"pixel_skip\":" + std::to_string(w(6)) +
         ",\"window_lines\":" + std::to_string(w(16)) + ",\"window_pixels\":" + std::to_string(w(15)) + "}";
  out += ",\"bounds\":{\"low\":" + std::to_string(s.lower) + ",\"high\":" + std::to_string(s.upper) + "}";
  out += ",\"class_frequency\":" + std::to_string(job.frequency);
  out += std::string(",\"mapping\":\"") + (job.map.rescaled ? "rescaled" : "direct") + "\"";
  out += ",\"tested\":" + std::to_string(job.stats.tested) + ",\"below\":" + std::to_string(job.counts.below) +
         ",\"above\":" + std::to_string(job.counts.above) + ",\"used\":" + std::to_string(job.stats.used);
  out += ",\"mean\":" + float_text(job.stats.mean) + ",\"variance\":" + float_text(job.stats.variance) +
         ",\"deviation\":" + float_text(job.stats.deviation);
  out += ",\"mode\":{\"gray_level\":" + std::to_string(job.map.label(job.mode.cls)) +
         ",\"count\":" + std::to_string(job.mode.count) + "}";
  out += ",\"classes\":[";
  for (std::size_t k = 0; k < s.rows.size(); ++k) {
    const tools::ClassRow& r = s.rows[k];
    out += std::string(k > 0 ? "," : "") + "{\"gray_level\":" + std::to_string(r.gray_level) +
           ",\"count\":" + std::to_string(r.count) + ",\"cumulative\":" + float_text(r.cumulative) +
           ",\"shown\":" + (r.shown ? "true" : "false") + "}";
  }
  return out + "]}\n";
}

std::string csv_of(const tools::ImageStats& s) {
  // The name quoted as CSV quotes a field: inside double quotes, a quote doubled.
  std::string name = "\"";
  for (const char c : s.file) name += c == '"' ? std::string("\"\"") : std::string(1, c);
  name += "\"";
  std::string out;
  for (const tools::ClassRow& r : s.rows)
    out += name + "," + std::to_string(r.gray_level) + "," + std::to_string(r.count) + "," + float_text(r.cumulative) +
           "\n";
  return out;
}

std::string text_of(const tools::ImageStats& s) {
  const imgio::Fcb& w = s.window;
  const histogram::JobResult& job = s.job;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%s:\n  window: first line %d, %d lines, line skip %d; first pixel %d, %d pixels, pixel skip %d\n"
                "  bounds %d to %d, class frequency %d (%s mapping)\n"
                "  pixels tested %lld, below %lld, above %lld, used %lld\n"
                "  mean %.1f, variance %.3f, standard deviation %.3f\n"
                "  mode: gray level %d, %lld times\n",
                s.file.c_str(), w(5), w(3), w(7), w(4), w(2), w(6), s.lower, s.upper, job.frequency,
                job.map.rescaled ? "rescaled" : "direct", static_cast<long long>(job.stats.tested),
                static_cast<long long>(job.counts.below), static_cast<long long>(job.counts.above),
                static_cast<long long>(job.stats.used), static_cast<double>(job.stats.mean),
                static_cast<double>(job.stats.variance), static_cast<double>(job.stats.deviation),
                job.map.label(job.mode.cls), static_cast<long long>(job.mode.count));
  return buf;
}

/// The plot's name for image `k` of `count`.
std::string plot_name(const std::string& plot, std::size_t k, std::size_t count) {
  if (count == 1) return plot;
  const std::size_t slash = plot.rfind('/');
  const std::size_t dot = plot.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string suffix = "-" + std::to_string(k + 1);
  return has_ext ? plot.substr(0, dot) + suffix + plot.substr(dot) : plot + suffix;
}

/// --bounds LOW,HIGH: the message when refused, empty when taken.
std::string parse_bounds(std::string_view value, Settings& set) {
  std::vector<std::int64_t> v;
  if (!tools::parse_int_list(value, 2, INT32_MIN, INT32_MAX, v)) return "--bounds takes LOW,HIGH";
  set.req.lower = static_cast<std::int32_t>(v[0]);
  set.req.upper = static_cast<std::int32_t>(v[1]);
  set.req.bounds_given = true;
  switch (histogram::check_bounds(set.req.lower, set.req.upper)) {
    case histogram::BoundsCheck::Negative:
      return "--bounds: a bound cannot be negative";
    case histogram::BoundsCheck::AboveMax:
      return "--bounds: HIGH cannot be above 10000";
    case histogram::BoundsCheck::Accepted:
      break;
  }
  return {};
}

int parse(int argc, char** argv, Settings& set, std::vector<std::string>& images) {
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv,
      [&](int key, std::string_view value) -> std::string {
        std::vector<std::int64_t> v;
        switch (key) {
          case kWindow:
            if (!tools::parse_int_list(value, 6, INT32_MIN, INT32_MAX, v))
              return "--window takes six integers FIRST_LINE,LINES,LINE_SKIP,FIRST_PIXEL,PIXELS,PIXEL_SKIP";
            if (v[2] < 0 || v[5] < 0) return "--window: a skip cannot be negative";
            for (std::size_t k = 0; k < 6; ++k) set.req.window[k] = static_cast<std::int32_t>(v[k]);
            break;
          case kBounds:
            return parse_bounds(value, set);
          case kFrequency: {
            std::int64_t k = 0;
            if (!tools::parse_int(value, INT32_MIN, INT32_MAX, k)) return "--class-frequency takes an integer";
            set.req.frequency = static_cast<std::int32_t>(k);
            break;
          }
          case kThreads: {
            std::int64_t n = 0;
            if (!tools::parse_int(value, 1, 256, n)) return "--threads takes 1 to 256";
            set.req.threads = static_cast<unsigned>(n);
            break;
          }
          case kJson:
            set.format = Format::Json;
            break;
          case kCsv:
            set.format = Format::Csv;
            break;
          case kPlot:
            set.plot = value;
            break;
          case kForce:
            set.force = true;
            break;
          case kAcceptFailed:
            set.req.accept_failed = true;
            break;
          default:
            break;
        }
        return {};
      },
      images);
  if (parsed >= 0) return parsed;
  if (images.empty()) return tools::usage_error("no image file given");
  if (!set.plot.empty() && !tools::plot_available()) {
    tools::complain("--plot: this imgstat was built without libpng and FreeType and cannot draw a plot");
    return tools::kUsage;
  }
  return -1;
}

int run(int argc, char** argv) {
  Settings set;
  std::vector<std::string> images;
  if (const int status = parse(argc, argv, set, images); status >= 0) return status;

  tools::Output out;
  if (!out.begin("-", false, {}, true)) return tools::kFailed;
  if (set.format == Format::Csv && !out.write("file,gray_level,count,cumulative_percent\n")) return tools::kFailed;
  tools::StatEngine engine;
  tools::ImageStats stats;
  bool failed = false;
  for (std::size_t k = 0; k < images.size(); ++k) {
    if (!engine.measure(images[k], set.req, stats)) {
      failed = true;
      continue;
    }
    const std::string text = set.format == Format::Json  ? json_of(stats)
                             : set.format == Format::Csv ? csv_of(stats)
                                                         : text_of(stats);
    if (!out.write(text)) return tools::kFailed;
    if (!set.plot.empty() && !tools::write_plot(stats, plot_name(set.plot, k, images.size()), set.force)) failed = true;
  }
  return failed ? tools::kFailed : tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("imgstat", run, argc, argv); }

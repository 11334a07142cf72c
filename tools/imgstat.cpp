// imgstat: the histogram program's statistics of image windows for scripts,
// without the dialogue, the run log or the report file; over any number of
// images at once.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "imgstat_format.hpp"
#include "imgstat_job.hpp"
#include "imgstat_plot.hpp"
#include "imgstat_progress.hpp"
#include "imgstat_run.hpp"

namespace {

// These keys are the codes of their own letters, while the keys from 256 on lie above any single
// byte, so they can never equal a letter key. A new option without a letter takes the next free
// number.
constexpr int kWindow = 'w';
constexpr int kBounds = 'b';
constexpr int kFrequency = 'k';
constexpr int kJson = 'j';
constexpr int kCsv = 'c';
constexpr int kPlot = 'p';
constexpr int kThreads = 't';
constexpr int kQuiet = 'q';
// The digit character '0', not the value zero.
constexpr int kNull = '0';
constexpr int kForce = 256;
constexpr int kFilesFrom = 257;
constexpr int kPercentiles = 258;
constexpr int kPopulation = 259;
constexpr int kLog = 260;
constexpr int kOverlay = 261;
constexpr int kAcceptFailed = 262;

// A new option needs three things: a key above, a row here and a case in handle_option. Without
// the case, the default branch there takes the option silently and nothing changes.
constexpr tools::Option kOptions[] = {
    {kWindow, "window", "FIRST_LINE,LINES,LINE_SKIP,FIRST_PIXEL,PIXELS,PIXEL_SKIP",
     "the window as DISKIO's two questions take it, corrected to\n"
     "the image the same way (0 or less: from the start, or to the\n"
     "end); default 0,0,0,0,0,0, the whole image"},
    {kBounds, "bounds", "LOW,HIGH",
     "the density bounds: from -32768 (signed 16-bit pixels),\n"
     "HIGH at most 10000 (default 0,255 for 8-bit images, 0,10000\n"
     "for 16-bit ones)"},
    {kFrequency, "class-frequency", "K", "merge K neighbouring classes (default 1; below 1 counts as 1)"},
    {kPercentiles, "percentiles", "P[,P]...",
     "the values at these percentiles of the pixels used (0 to 100,\n"
     "up to three decimals), exact from the counts"},
    {kPopulation, "population", "", "the variance over N (the population's), not over N - 1"},
    {kJson, "json", "", "one JSON object per image and line (schema in imgstat(1))"},
    {kCsv, "csv", "", "one row per class: file,gray_level,count,cumulative_percent,min,max[,pP...]"},
    {kPlot, "plot", "FILE.png",
     "draw the histogram as a PNG (with several images:\n"
     "FILE-1.png, FILE-2.png, ...)"},
    {kLog, "log", "", "the plot's count axis logarithmic"},
    {kOverlay, "overlay", "", "all images in the one plot FILE.png, one colour each (at most 8)"},
    {kFilesFrom, "files-from", "FILE", "also measure the images named in FILE, one a line (- : standard input)"},
    {kNull, "null", "", "the names in --files-from end with a NUL byte (find -print0)"},
    {kThreads, "threads", "N", "count on N threads (default: one per processor, at most 16)"},
    {kQuiet, "quiet", "", "no progress line on a terminal"},
    {kForce, "force", "", "replace plot files that exist (only by complete new files)"},
    {kAcceptFailed, "accept-failed", "",
     "measure an image marked failed (FCB(1) negative, as a close\nafter a failed write leaves it), refused otherwise"},
};

// The exit statuses described at the end are produced by parse and run, so a change to their
// return values has to be made here as well.
constexpr tools::ToolInfo kInfo{
    "imgstat",
    "imgstat [OPTION]... IMAGE...\nimgstat [OPTION]... --files-from=FILE [IMAGE]...",
    "Measure how the pixel values of a window of each image are distributed\n"
    "between two bounds, with the numerics of the histogram program: for the same\n"
    "window, bounds and class frequency every number equals what histogram writes\n"
    "to GRAYTABL.OUT (mean, variance, standard deviation, mode and its count,\n"
    "pixels tested, below, above and used, every class count and cumulative\n"
    "percentage). No dialogue, no TELMIR.LOG, no GRAYTABL.OUT. The images must be\n"
    "files (several threads read them by scanline number): - and FIFOs are\n"
    "refused. The results come in the order of the names; an image that cannot be\n"
    "measured has its own error line, and the others are measured.\n",
    kOptions,
    "Exit status: 0 every image measured, 1 some image cannot be read or is marked\n"
    "failed (without --accept-failed), or a plot cannot be written, 2 usage error\n"
    "(--plot too, where imgstat was built without libpng and FreeType).\n",
};

enum class Format : std::uint8_t { Text, Json, Csv };

// Filled by handle_option while the command line is read, and only read afterwards. An empty plot
// or files_from means that the option was not given, which parse and run test for. The defaults
// here are what a run without options uses.
struct Settings {
  tools::StatRequest req;
  Format format = Format::Text;
  std::string plot;
  tools::PlotStyle style;
  bool overlay = false;
  bool force = false;
  std::string files_from;
  bool null_separated = false;
  bool quiet = false;
};

/// The plot's name for image `k`: the name given for a single image, else numbered.
std::string plot_name(const std::string& plot, std::size_t k, bool single) {
  // A single image keeps the given name unchanged, so --plot=a.png writes exactly a.png.
  if (single) return plot;
  const std::size_t slash = plot.rfind('/');
  const std::size_t dot = plot.rfind('.');
  // A dot counts as the start of an extension only when it comes after the last slash. For
  // "out.d/plot" the slash is at 5 and the dot at 3, so the number goes at the end:
  // "out.d/plot-1".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  // k counts from 0 and the names from 1: "a.png" with k = 1 becomes "a-2.png".
  const std::string suffix = "-" + std::to_string(k + 1);
  return has_ext ? plot.substr(0, dot) + suffix + plot.substr(dot) : plot + suffix;
}

/// --bounds LOW,HIGH: the message when refused, empty when taken.
std::string parse_bounds(std::string_view value, Settings& set) {
  std::vector<std::int64_t> v;
  // The values are read as 64-bit numbers but limited to the 32-bit range, so the casts below lose
  // nothing and a number out of range is refused instead of wrapping.
  if (!tools::parse_int_list(value, 2, INT32_MIN, INT32_MAX, v)) return "--bounds takes LOW,HIGH";
  if (v[0] < tools::kLowestBound || v[1] < tools::kLowestBound) return "--bounds: a bound cannot be below -32768";
  if (v[1] > histogram::kClasses) return "--bounds: HIGH cannot be above 10000";
  set.req.lower = static_cast<std::int32_t>(v[0]);
  set.req.upper = static_cast<std::int32_t>(v[1]);
  // Marks the bounds as chosen by the user. The defaults depend on the image's pixel size, which
  // is not known while options are parsed, so the values alone could not tell the two cases apart.
  set.req.bounds_given = true;
  return {};
}

// Returns the message when refused and an empty string when taken, like the other parsers here.
// Only the two skips, at positions 2 and 5, must not be negative; the other four may be 0 or less,
// which asks for the start or the end of the image.
std::string parse_window(std::string_view value, Settings& set) {
  std::vector<std::int64_t> v;
  if (!tools::parse_int_list(value, 6, INT32_MIN, INT32_MAX, v))
    return "--window takes six integers FIRST_LINE,LINES,LINE_SKIP,FIRST_PIXEL,PIXELS,PIXEL_SKIP";
  if (v[2] < 0 || v[5] < 0) return "--window: a skip cannot be negative";
  for (std::size_t k = 0; k < 6; ++k) set.req.window[k] = static_cast<std::int32_t>(v[k]);
  return {};
}

// Serves --class-frequency and --threads. Every key other than kFrequency falls through to the
// thread count, so a further numeric option needs its own branch before that.
std::string parse_number(int key, std::string_view value, Settings& set) {
  std::int64_t n = 0;
  if (key == kFrequency) {
    // Values below 1 are taken here without a message, because the option's description says that
    // they count as 1.
    if (!tools::parse_int(value, INT32_MIN, INT32_MAX, n)) return "--class-frequency takes an integer";
    set.req.frequency = static_cast<std::int32_t>(n);
    return {};
  }
  if (!tools::parse_int(value, 1, 256, n)) return "--threads takes 1 to 256";
  set.req.threads = static_cast<unsigned>(n);
  return {};
}

// Stores one option in the settings and returns an empty string, or returns the message that
// refuses it. Whichever of --json and --csv is handled last decides the format, since both set the
// same field.
std::string handle_option(int key, std::string_view value, Settings& set) {
  switch (key) {
    case kWindow:
      return parse_window(value, set);
    case kBounds:
      return parse_bounds(value, set);
    case kFrequency:
    case kThreads:
      return parse_number(key, value, set);
    case kPercentiles:
      if (!tools::parse_percentiles(value, set.req.percentiles))
        return "--percentiles takes numbers from 0 to 100 (at most three decimals), separated by commas";
      break;
    case kPopulation:
      set.req.population = true;
      break;
    case kJson:
      set.format = Format::Json;
      break;
    case kCsv:
      set.format = Format::Csv;
      break;
    case kPlot:
      set.plot = value;
      break;
    case kLog:
      set.style.log = true;
      break;
    case kOverlay:
      set.overlay = true;
      break;
    case kFilesFrom:
      set.files_from = value;
      break;
    case kNull:
      set.null_separated = true;
      break;
    case kQuiet:
      set.quiet = true;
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
}

// Returns -1 when the run should go on, otherwise the exit status to end with; run tests for 0 or
// more. The checks on combinations wait until all options are read, so --log may stand before
// --plot on the command line.
int parse(int argc, char** argv, Settings& set, std::vector<std::string>& images) {
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv, [&](int key, std::string_view value) { return handle_option(key, value, set); }, images);
  if (parsed >= 0) return parsed;
  if (images.empty() && set.files_from.empty()) return tools::usage_error("no image file given");
  if ((set.style.log || set.overlay) && set.plot.empty()) return tools::usage_error("--log and --overlay need --plot");
  // Tested before any image is opened, so a plot that could not be drawn is refused at once and
  // not after a long measurement.
  if (!set.plot.empty() && !tools::plot_available()) {
    tools::complain("--plot: this imgstat was built without libpng and FreeType and cannot draw a plot");
    return tools::kUsage;
  }
  return -1;
}

/// Each image's result in the order of the names: its text on standard
/// output, its plot; or its error line (and under --json its error object).
class Printer : public tools::ResultSink {
 public:
  // The output, the settings and the progress line are kept as references and must outlive the
  // printer; run declares all three before it.
  Printer(tools::Output& out, const Settings& set, tools::ProgressLine& progress, bool single)
      : out_(out), set_(set), progress_(progress), single_(single) {}

  // Returns false only when the text cannot be written. A plot that fails is remembered in
  // plots_failed_ and the result is still true, so finish_plots can turn it into a failure at the
  // end.
  bool measured(std::size_t index, const tools::ImageStats& stats, const std::string& text) override {
    // The progress line goes first, or the result would be printed onto it on a terminal.
    progress_.erase();
    if (!out_.write(text)) return false;
    if (set_.plot.empty()) return true;
    if (set_.overlay) {
      // The statistics are copied, because the overlay is drawn only after the last image. Once
      // kOverlayMax are held, further ones only set the flag, which bounds the memory. A failed
      // image never gets here and takes no place.
      if (overlaid_.size() < tools::kOverlayMax)
        overlaid_.push_back(stats);
      else
        left_out_ = true;
    } else if (!tools::write_plot({&stats, 1}, plot_name(set_.plot, index, single_), set_.force, set_.style)) {
      plots_failed_ = true;
    }
    return true;
  }

  bool failed(std::size_t /*index*/, const std::string& name, const std::string& why) override {
    progress_.erase();
    tools::complain(name + ": " + why);
    // Only JSON puts the error into the output as well. For text and CSV the first test is already
    // true, so nothing is written and the run is not treated as failed output.
    return set_.format != Format::Json || out_.write(tools::json_error(name, why));
  }

  void progress(std::size_t done, std::int64_t bytes_done, std::size_t known, std::int64_t bytes_known,
                bool list_complete) override {
    progress_.update({done, bytes_done, known, bytes_known, list_complete, 0});
  }

  /// The overlay plot, once every image is measured; false after its message.
  [[nodiscard]] bool finish_plots() {
    // To be called once, after run_images has returned, since overlaid_ and both flags are
    // complete only then.
    if (set_.overlay && left_out_)
      tools::complain("--overlay: only the first " + std::to_string(tools::kOverlayMax) +
                      " images measured are in the plot");
    if (set_.overlay && !overlaid_.empty() && !tools::write_plot(overlaid_, set_.plot, set_.force, set_.style))
      plots_failed_ = true;
    // Images left out of the overlay count as a failure although the plot itself was written.
    return !plots_failed_ && !(set_.overlay && left_out_);
  }

 private:
  tools::Output& out_;
  const Settings& set_;
  tools::ProgressLine& progress_;
  bool single_;
  std::vector<tools::ImageStats> overlaid_;
  bool left_out_ = false;
  bool plots_failed_ = false;
};

/// Opens the --files-from list: the standard input for -, else a file or FIFO.
bool open_list(const Settings& set, tools::NameList& names) {
  const char separator = set.null_separated ? '\0' : '\n';
  if (tools::is_stream_name(set.files_from)) {
    names.add_list(imgio::File::borrow(STDIN_FILENO), "-", separator);
    return true;
  }
  imgio::File list;
  if (const int e = list.open_read(set.files_from, imgio::Accept::Stream); e != 0) {
    tools::complain(set.files_from + ": cannot open: " + tools::errno_text(e));
    return false;
  }
  // The open file is handed over to names; list must not be used after this.
  names.add_list(std::move(list), set.files_from, separator);
  return true;
}

// The three functions share one signature, statistics in and finished text out, so run_images need
// not know the format.
tools::Formatter formatter(Format format) {
  switch (format) {
    case Format::Json:
      return tools::json_of;
    case Format::Csv:
      return tools::csv_of;
    case Format::Text:
      break;
  }
  return tools::text_of;
}

int run(int argc, char** argv) {
  Settings set;
  std::vector<std::string> images;
  if (const int status = parse(argc, argv, set, images); status >= 0) return status;
  // Has to be worked out before the next line moves images away. With a list the number of names
  // is not known yet, so its plots are numbered even if it names one image.
  const bool single = images.size() == 1 && set.files_from.empty();
  tools::NameList names(std::move(images));
  // Comes before the output is begun, so a list that cannot be opened leaves no CSV heading
  // behind.
  if (!set.files_from.empty() && !open_list(set, names)) return tools::kFailed;

  tools::Output out;
  if (!out.begin("-", false, {}, true)) return tools::kFailed;
  // Written once for all images; csv_of supplies rows only.
  if (set.format == Format::Csv && !out.write(tools::csv_heading(set.req.percentiles))) return tools::kFailed;
  tools::ProgressLine progress(tools::progress_wanted(set.quiet));
  Printer printer(out, set, progress, single);
  const tools::RunCounts counts = tools::run_images(names, set.req, tools::thread_count(set.req), formatter(set.format),
                                                    printer, tools::progress_wanted(set.quiet));
  progress.erase();
  if (counts.out_of_memory) tools::complain("out of memory: the images after the last result are not measured");
  // A stopped run ends here, without the overlay plot and without the summary.
  if (counts.stopped) return tools::kFailed;
  bool failed = counts.failed > 0;
  // An error while reading the list does not take back results already printed; it only makes the
  // exit status a failure.
  if (names.read_error() != 0) {
    tools::complain(names.list_name() + ": cannot read: " + tools::errno_text(names.read_error()));
    failed = true;
  }
  if (!printer.finish_plots()) failed = true;
  // The summary appears from two images on: three measured and one failed give "4 images: 3
  // measured, 1 failed".
  if (counts.measured + counts.failed > 1)
    tools::complain(std::to_string(counts.measured + counts.failed) + " images: " + std::to_string(counts.measured) +
                    " measured, " + std::to_string(counts.failed) + " failed");
  return failed ? tools::kFailed : tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("imgstat", run, argc, argv); }

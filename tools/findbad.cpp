// findbad: finds groups of bad scanlines (scanlines that differ from both
// neighbours) and writes the answers that let rerow repair them.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "findbad_detect.hpp"
#include "findbad_repair.hpp"
#include "findbad_scan.hpp"
#include "findings.hpp"
#include "imgio/imagefile.hpp"
#include "imgio/pixels.hpp"
#include "json.hpp"

namespace {

using findbad::BandDamage;
using findbad::Finding;
using findbad::Group;
using findbad::median_difference;
using findbad::NeighbourSums;
using findbad::Scanner;

constexpr int kThreshold = 't';
constexpr int kMaxRun = 'n';
constexpr int kAnswers = 'a';
constexpr int kOutput = 'o';
constexpr int kJson = 'j';
// Keys from 256 on have the long form alone, since the shared parser makes a short option just of
// keys 1 to 255.
constexpr int kForce = 256;
constexpr int kRepair = 'r';
constexpr int kInterpolate = 257;

// The parser and --help are both made from this table. A new entry also needs a case in
// take_option, whose default branch accepts an unknown key without a message.
constexpr tools::Option kOptions[] = {
    {kThreshold, "threshold", "K", "the factor K over the median difference (default 8)"},
    {kMaxRun, "max-run", "N", "longest run of bad scanlines looked for (default 16)"},
    {kAnswers, "answers", "OUT", "write the answer file(s) for rerow"},
    {kOutput, "output", "IMAGE",
     "the repaired image rerow is to create (default FILE.fix);\n"
     "it must not exist, since rerow never replaces a file, and\n"
     "its scanlines must be 100 bytes at least (rerow's minimum)"},
    {kJson, "json", "", "the report as one JSON object (schema in findbad(1))"},
    {kForce, "force", "", "replace answer files that exist (only by complete new files)"},
    {kRepair, "repair", "",
     "repair every group of every band in this run: one output\n"
     "per band (IMAGE, or each FILE.fix with several bands)"},
    {kInterpolate, "interpolate", "", "with --repair: every group by rerow's interpolation"},
};

// The defaults and limits named in this text (factor 8, runs of 16 scanlines, 100-byte records)
// are not taken from the code: Settings and the record checks hold their own values, so a change
// there must be repeated here.
constexpr tools::ToolInfo kInfo{
    "findbad",
    "findbad [OPTION]... FILE...",
    "Find the bad scanlines of an image, or of the bands of one scene (FILE...,\n"
    "all of one size): runs of scanlines that differ from the good scanlines\n"
    "above and below them while those two agree, and the kind of damage each\n"
    "run shows; with --repair, repair them all in one run.\n"
    "\n"
    "A run of scanlines A to B (at most N of them, default 16) between the good\n"
    "scanlines A-1 and B+1 is tested edge by edge: the difference across the top\n"
    "edge and across the bottom edge (mean |x - y| per pixel, or the signed mean)\n"
    "must each stand out from the picture's own neighbour differences around the\n"
    "run (their median over 8 scanlines above and below) and from the difference\n"
    "of A-1 and B+1, by 4 DN at least, and the run must show a signature of\n"
    "damage. The kinds: dropped (every pixel 0), saturated (every pixel at the\n"
    "largest value), constant (one other value), partial (a stretch of 0 or the\n"
    "largest value over 5 % of the line or more), noisy (pixel-to-pixel noise, new in every\n"
    "line), bias (the level moved: most pixels by the same offset), gain (the\n"
    "level scaled), shifted (the line matches its neighbours moved sideways by\n"
    "2 to 24 pixels), other (both edges over K times the local median\n"
    "difference, default K = 8, of no known form). At the first and last\n"
    "scanlines only dropped, saturated, constant and partial runs are taken.\n"
    "With several bands, a group found in one band is looked for in the others\n"
    "at the same scanlines with a lower bar (half the floor, 0.6 of the factors),\n"
    "and attributed to the bands where it shows.\n"
    "\n"
    "The report lists each group: its number, first and last scanline, number of\n"
    "scanlines, score (the smaller edge difference over the median neighbour\n"
    "difference m of the first band, m at least 1), the bands it touches (1 for\n"
    "FILE, 2 for the next, ...), its kind and its repair. The repairs: interpolate\n"
    "(rerow's interpolation between the good scanlines, the same pixels), fill\n"
    "(the stretch of a partial line interpolated, the rest kept), fit (a bias or\n"
    "gain line's own pixels with the level restored: (x - offset) / gain; pixels\n"
    "at 0 or the largest value interpolated), shift-back (the line moved back,\n"
    "the pixels shifted out interpolated), neighbour (a group at the first or\n"
    "last scanline: its one neighbour).\n"
    "\n"
    "With --repair, each band is written repaired to a new image (IMAGE, default\n"
    "FILE.fix; with several bands each FILE.fix) in one pass, with no\n"
    "intermediate file; the header and every scanline not repaired are as rerow\n"
    "writes them, and so are groups repaired by interpolation. The report then\n"
    "names each output and the groups it repaired. --interpolate repairs every\n"
    "group by interpolation, as rerow would.\n"
    "\n"
    "With --answers (one band), the dialogue for rerow is written so that\n"
    "'rerow < OUT' repairs the groups by interpolation: input name FILE, the\n"
    "whole image as window (0,0,0 and 0,0,0), output name IMAGE, the group size\n"
    "G, the number of groups and each group's top scanline. rerow takes one group\n"
    "size per run and needs two good scanlines between groups, so groups of other\n"
    "sizes, or too close to the one before, go into further runs: OUT.2, OUT.3,\n"
    "..., each reading the image the run before it wrote (IMAGE.1, IMAGE.2, ...);\n"
    "the last run writes IMAGE. The report names them in order. Groups at the\n"
    "first or last scanline are left out (rerow cannot repair them). No answer\n"
    "file is written when nothing is found.\n"
    "FILE must be a file: - and FIFOs are refused.\n",
    kOptions,
    "JSON: {\"file\", \"files\", \"lines\", \"pixels\", \"bits\", \"median\", \"limit\", \"threshold\",\n"
    "  \"groups\":[{\"first\",\"last\",\"lines\",\"score\",\"kind\",\"repair\",\n"
    "             \"bands\":[{\"band\",\"kind\",\"repair\",...}...]}...],\n"
    "  \"answers\":[{\"file\",\"input\",\"output\",\"group_lines\",\"tops\":[...]}...],\n"
    "  \"repairs\":[{\"file\",\"output\",\"groups\"}...]}\n"
    "\n"
    "Exit status: 0 the image was examined (bad scanlines or not), 1 it cannot be\n"
    "read or the answers or repaired images cannot be written (an answer file\n"
    "exists without --force, IMAGE exists, scanlines too short for rerow), 2 usage\n"
    "error.\n",
};

/// One run of rerow: its group size and the groups' top scanlines.
struct Pass {
  std::int32_t g;
  std::vector<std::int32_t> tops;
};

/// Splits the groups into runs of rerow: one group size per run, and in a run
/// each top at least the previous top + G + 2, so every group's upper line is
/// a good scanline that the run copied.
std::vector<Pass> plan(std::vector<Group> groups) {
  // Sorting by size brings together the groups that can share a run, and the stable sort keeps the
  // incoming order within a size. The spacing test below compares with the last top alone, so
  // groups of one size must arrive in ascending order.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) { return x.size() < y.size(); });
  std::vector<Pass> passes;
  std::size_t first_of_size = 0;
  for (const Group& grp : groups) {
    // Where a new size begins, the search starts behind the existing passes, so a group is never
    // put into a run of another size.
    if (first_of_size < passes.size() && passes[first_of_size].g != grp.size()) first_of_size = passes.size();
    bool placed = false;
    for (std::size_t k = first_of_size; k < passes.size() && !placed; ++k) {
      // Takes the first run with room. For groups of 2 scanlines at 10, 14 and 17: 14 reaches 10 +
      // 2 + 2 and joins the first run, leaving 12 and 13 as good lines between; 17 is less than 14
      // + 2 + 2 = 18 and opens a second run.
      if (grp.first >= passes[k].tops.back() + grp.size() + 2) {
        passes[k].tops.push_back(grp.first);
        placed = true;
      }
    }
    if (!placed) passes.push_back({grp.size(), {grp.first}});
  }
  return passes;
}

/// A name DISKIO's name question takes as typed: at most 50 characters, no
/// trailing blanks, not blank.
bool dialogue_name(const std::string& name) {
  // The test for an empty name comes first because back() and front() need a character. A line
  // break in a name would end that answer early and shift the ones after it.
  return !name.empty() && name.size() <= 50 && name.back() != ' ' && name.front() != ' ' &&
         name.find('\n') == std::string::npos && name.find('\r') == std::string::npos;
}

/// The bands a group touches, counted from 1: "1", "1,3".
std::string band_list(const Finding& f) {
  std::string out;
  for (const BandDamage& d : f.bands) out += (out.empty() ? "" : ",") + std::to_string(d.band + 1);
  return out;
}

void print_groups(const std::vector<Finding>& groups) {
  if (!groups.empty()) std::printf("group  first   last  lines    score  bands  kind       repair\n");
  std::int64_t bad = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Finding& g = groups[k];
    // The row shows the kind and repair of the first band in the group's list, while band_list
    // names them all; a group must therefore carry at least one band.
    const BandDamage& d = g.bands.front();
    std::printf("%5zu %6d %6d %6d %8.2f  %-5s  %-9s  %s\n", k + 1, g.first, g.last, g.size(), g.score,
                band_list(g).c_str(), std::string(findbad::kind_name(d.kind)).c_str(),
                std::string(findbad::fix_name(d.fix)).c_str());
    bad += g.size();
  }
  std::printf("%zu group%s, %lld bad scanline%s\n", groups.size(), groups.size() == 1 ? "" : "s",
              static_cast<long long>(bad), bad == 1 ? "" : "s");
}

/// One answer file written: the run of rerow it drives.
struct AnswerFile {
  std::string file, input, output;
  Pass pass;
};

/// Whether rerow takes every pass's input and output names and finds no output there already.
bool rerow_can_run(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // inputs and outputs run in parallel, one pair for each pass, so both must have the same
    // length. The names between the runs are tested as well, since rerow is given them like the
    // first and last.
    for (const std::string* name : {&inputs[k], &outputs[k]}) {
      if (!dialogue_name(*name)) {
        tools::complain(*name + ": rerow takes names of 1 to 50 characters without leading or trailing blanks");
        return false;
      }
    }
    if (struct stat st{}; ::lstat(outputs[k].c_str(), &st) == 0) {
      tools::complain(outputs[k] + ": exists, and rerow never replaces a file (choose --output)");
      return false;
    }
  }
  return true;
}

/// Writes the answer file of every rerow run. Returns the exit status (0 written).
int write_answers(const imgio::ImageFile& image, const std::string& file, const std::vector<Group>& groups,
                  const std::string& answers, const std::string& output, bool force, std::vector<AnswerFile>& written) {
  // rerow's output has records of exactly the window's pixel bytes.
  const std::int64_t out_record = std::int64_t{image.pixels()} * image.bits() / 8;
  // For example 60 pixels of 8 bits make 60 bytes and are refused, while 60 pixels of 16 bits make
  // 120 and pass. Testing before the passes are planned means no file is created for an image
  // rerow would refuse.
  if (out_record < imgio::kMinRecordLength) {
    tools::complain(file + ": rerow cannot create an image of " + std::to_string(out_record) +
                    "-byte records (100 at least); no answer file written");
    return tools::kFailed;
  }
  const std::vector<Pass> passes = plan(groups);
  std::vector<std::string> inputs, outputs, files;
  for (std::size_t k = 0; k < passes.size(); ++k) {
    // Each run after the first reads what the one before it wrote. With three passes, FILE A,
    // output A.fix and answers OUT: OUT turns A into A.fix.1, OUT.2 turns A.fix.1 into A.fix.2,
    // and OUT.3 turns A.fix.2 into A.fix. The output suffix counts from 1, the answer suffix from
    // 2.
    inputs.push_back(k == 0 ? file : output + "." + std::to_string(k));
    outputs.push_back(k + 1 == passes.size() ? output : output + "." + std::to_string(k + 1));
    files.push_back(k == 0 ? answers : answers + "." + std::to_string(k + 1));
  }
  if (!rerow_can_run(inputs, outputs)) return tools::kFailed;
  for (const std::string& f : files) {
    for (const std::string& o : outputs) {
      // Each answer file is compared with the outputs of every run, because an answer file
      // standing under such a name would stop rerow when that run comes to create its image.
      if (tools::same_file(f, o)) {
        tools::complain(f +
                        ": is both an answer file and rerow's output, which rerow would not create (choose --output)");
        return tools::kFailed;
      }
    }
  }
  // Made at its full size at once: an Output can be neither copied nor moved, so the vector cannot
  // grow. Leaving early destroys them uncommitted, and no answer file appears.
  std::vector<tools::Output> targets(passes.size());
  for (std::size_t k = 0; k < passes.size(); ++k) {
    if (!targets[k].begin(files[k], force, inputs)) return tools::kFailed;
    std::string text = inputs[k] + "\n0,0,0\n0,0,0\n" + outputs[k] + "\n" + std::to_string(passes[k].g) + "\n" +
                       std::to_string(passes[k].tops.size()) + "\n";
    for (std::int32_t t : passes[k].tops) text += std::to_string(t) + "\n";
    if (!targets[k].write(text)) return tools::kFailed;
  }
  // The files are named together, since a chain with a missing step could not be run to its end.
  // written is filled after this, so the report lists files that were really completed.
  if (!tools::Output::commit_all(targets)) return tools::kFailed;
  for (std::size_t k = 0; k < passes.size(); ++k) written.push_back({files[k], inputs[k], outputs[k], passes[k]});
  return tools::kDone;
}

void print_answers(const std::vector<AnswerFile>& written) {
  for (const AnswerFile& a : written)
    std::printf("rerow < %s: %zu group%s of %d, %s -> %s\n", a.file.c_str(), a.pass.tops.size(),
                a.pass.tops.size() == 1 ? "" : "s", a.pass.g, a.input.c_str(), a.output.c_str());
}

/// One band's repaired image: its groups and how each was repaired.
struct RepairDone {
  std::string file, output;
  // The pointers lead into the vector of findings, which must stay alive and unchanged while this
  // is used. The damage is a copy, because band_groups may give it another repair than the finding
  // holds.
  std::vector<std::pair<const Finding*, BandDamage>> groups;
};

std::string repair_list(const RepairDone& r) {
  std::string out;
  for (const auto& [f, d] : r.groups) {
    out += (out.empty() ? "" : ", ") + std::to_string(f->first);
    if (f->last != f->first) out += "-" + std::to_string(f->last);
    out += " " + std::string(findbad::fix_name(d.fix));
  }
  return out;
}

void print_repairs(const std::vector<RepairDone>& done) {
  for (const RepairDone& r : done) {
    // A band without groups is still streamed into a new image, so its output exists and is
    // reported as a copy.
    if (r.groups.empty()) {
      std::printf("%s -> %s: nothing to repair, copied\n", r.file.c_str(), r.output.c_str());
    } else {
      std::printf("%s -> %s: %zu group%s repaired: %s\n", r.file.c_str(), r.output.c_str(), r.groups.size(),
                  r.groups.size() == 1 ? "" : "s", repair_list(r).c_str());
    }
  }
}

std::string json_damage(const BandDamage& d, const std::vector<std::string>& files) {
  using tools::json_number;
  std::string out = "{\"band\":" + std::to_string(d.band + 1) +
                    ",\"file\":" + tools::json_string(files[static_cast<std::size_t>(d.band)]) + ",\"kind\":\"" +
                    std::string(findbad::kind_name(d.kind)) + "\",\"repair\":\"" +
                    std::string(findbad::fix_name(d.fix)) + "\"";
  // The extra members depend on the repair, so a reader of the JSON finds offset and gain, shift,
  // or the pixel range just where the repair uses them.
  if (d.fix == findbad::Fix::Fit) out += ",\"offset\":" + json_number(d.offset) + ",\"gain\":" + json_number(d.gain);
  if (d.fix == findbad::Fix::ShiftBack) out += ",\"shift\":" + std::to_string(d.shift);
  // The stretch is reported in pixels counted from 1: a from of 10 and a to of 20 give from_pixel
  // 11 and to_pixel 20.
  if (d.fix == findbad::Fix::Fill)
    out += ",\"from_pixel\":" + std::to_string(d.from + 1) + ",\"to_pixel\":" + std::to_string(d.to);
  return out + "}";
}

/// What the JSON report holds besides the groups.
struct JsonParts {
  double median = 0.0, limit = 0.0, k_factor = 0.0;
  // json_report follows both pointers without a test, so they must be set, to empty vectors when
  // there is nothing to list.
  const std::vector<AnswerFile>* written = nullptr;
  const std::vector<RepairDone>* repaired = nullptr;
};

std::string json_groups(const std::vector<Finding>& groups, const std::vector<std::string>& files) {
  using tools::json_number;
  std::string out = "[";
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Finding& g = groups[k];
    const BandDamage& d = g.bands.front();
    out += std::string(k > 0 ? "," : "") + "{\"first\":" + std::to_string(g.first) +
           ",\"last\":" + std::to_string(g.last) + ",\"lines\":" + std::to_string(g.size()) +
           ",\"score\":" + json_number(g.score) + ",\"kind\":\"" + std::string(findbad::kind_name(d.kind)) +
           "\",\"repair\":\"" + std::string(findbad::fix_name(d.fix)) + "\",\"bands\":[";
    for (std::size_t b = 0; b < g.bands.size(); ++b) out += (b > 0 ? "," : "") + json_damage(g.bands[b], files);
    out += "]}";
  }
  return out + "]";
}

/// The report as one JSON object.
std::string json_report(const imgio::ImageFile& image, const std::vector<std::string>& files,
                        const std::vector<Finding>& groups, const JsonParts& parts) {
  using tools::json_number;
  using tools::json_string;
  // "file" repeats the first entry of "files". front() needs at least one name, which
  // check_request makes sure of before the images are opened.
  std::string out = "{\"file\":" + json_string(files.front()) + ",\"files\":[";
  for (std::size_t k = 0; k < files.size(); ++k) out += (k > 0 ? "," : "") + json_string(files[k]);
  out += "],\"lines\":" + std::to_string(image.lines()) + ",\"pixels\":" + std::to_string(image.pixels()) +
         ",\"bits\":" + std::to_string(image.bits()) + ",\"median\":" + json_number(parts.median) +
         ",\"limit\":" + json_number(parts.limit) + ",\"threshold\":" + json_number(parts.k_factor) +
         ",\"groups\":" + json_groups(groups, files) + ",\"answers\":[";
  const std::vector<AnswerFile>& written = *parts.written;
  for (std::size_t k = 0; k < written.size(); ++k) {
    const AnswerFile& a = written[k];
    out += std::string(k > 0 ? "," : "") + "{\"file\":" + json_string(a.file) + ",\"input\":" + json_string(a.input) +
           ",\"output\":" + json_string(a.output) + ",\"group_lines\":" + std::to_string(a.pass.g) + ",\"tops\":[";
    for (std::size_t t = 0; t < a.pass.tops.size(); ++t) out += (t > 0 ? "," : "") + std::to_string(a.pass.tops[t]);
    out += "]}";
  }
  out += "],\"repairs\":[";
  const std::vector<RepairDone>& repaired = *parts.repaired;
  for (std::size_t k = 0; k < repaired.size(); ++k) {
    const RepairDone& r = repaired[k];
    out += std::string(k > 0 ? "," : "") + "{\"file\":" + json_string(r.file) + ",\"output\":" + json_string(r.output) +
           ",\"groups\":[";
    for (std::size_t g = 0; g < r.groups.size(); ++g) {
      out += std::string(g > 0 ? "," : "") + "{\"first\":" + std::to_string(r.groups[g].first->first) +
             ",\"last\":" + std::to_string(r.groups[g].first->last) + ",\"repair\":\"" +
             std::string(findbad::fix_name(r.groups[g].second.fix)) + "\"}";
    }
    out += "]}";
  }
  return out + "]}\n";
}

/// The command line's settings.
struct Settings {
  // An empty string means the option was not given. check_request relies on this, and run puts the
  // default into output just after that check.
  std::string answers, output;
  double k_factor = 8.0;
  std::int64_t max_run = 16;
  bool force = false, json = false, repair = false, interpolate = false;
};

/// One option into `set`: the message when refused, empty when taken.
std::string take_option(int key, std::string_view value, Settings& set) {
  switch (key) {
    case kThreshold:
      // Written as "not greater than 0" so that nan is refused as well; isfinite turns away inf,
      // which strtod also reads.
      if (!tools::parse_double(value, set.k_factor) || !(set.k_factor > 0) || !std::isfinite(set.k_factor))
        return "--threshold takes a positive number";
      break;
    case kMaxRun:
      if (!tools::parse_int(value, 1, 100000, set.max_run)) return "--max-run takes a positive integer";
      break;
    case kAnswers:
      set.answers = value;
      break;
    case kOutput:
      set.output = value;
      break;
    case kJson:
      set.json = true;
      break;
    case kForce:
      set.force = true;
      break;
    case kRepair:
      set.repair = true;
      break;
    case kInterpolate:
      set.interpolate = true;
      break;
    default:
      break;
  }
  return {};
}

/// Opens `file` and refuses a header the programs cannot use.
bool open_image(const std::string& file, imgio::ImageFile& image) {
  if (!tools::check_regular_input(file, "findbad reads the image by scanline number, a tall one more than once"))
    return false;
  // Called without a FailedMark argument, so a negative mark is left to check_image below.
  if (!tools::open_readable(image, file)) return false;
  // Stops at the first finding that is an error; the others are passed over without a message.
  for (const auto& f : tools::check_image(image.fcb(), image.file_size())) {
    if (f.error) {
      tools::complain(file + ": " + f.reason);
      return false;
    }
  }
  return true;
}

/// A band's scanlines read from its file.
class ImageLines : public findbad::LineSource {
 public:
  // The image is held by reference, so it must outlive this reader. record_ is one buffer reused
  // for each scanline, and is kept at 1 byte or more.
  explicit ImageLines(imgio::ImageFile& image)
      : image_(image), record_(static_cast<std::size_t>(std::max(image.record_length(), 1))) {}
  bool load(std::int32_t s, std::span<std::int32_t> line) override {
    // The raw record is read first and then decoded into the caller's line as 32-bit values. The
    // message is given here, where the scanline number is known; find_all and run add none of
    // their own.
    if (image_.read_scanline(s, record_) != imgio::IoStatus::Ok) {
      tools::complain("cannot read scanline " + std::to_string(s) + " (file cut short?)");
      return false;
    }
    (void)imgio::decode_pixels(record_, image_.bits(), line);
    return true;
  }

 private:
  imgio::ImageFile& image_;
  std::vector<std::byte> record_;
};

/// Scanlines of one band in and out of the repair, as 16-bit values.
class LineIo {
 public:
  // The two buffers differ in purpose: record_ takes a whole record of the input, out_ exactly the
  // pixel bytes of the output, so 1000 pixels of 16 bits need 2000 bytes there.
  LineIo(imgio::ImageFile& image, imgio::ImageWriter& writer)
      : image_(image),
        writer_(writer),
        record_(static_cast<std::size_t>(std::max(image.record_length(), 1))),
        out_(static_cast<std::size_t>(image.pixels()) * static_cast<std::size_t>(image.bits() / 8)) {}

  bool read(std::int32_t s, std::vector<std::int16_t>& line) {
    if (image_.read_scanline(s, record_) != imgio::IoStatus::Ok) {
      tools::complain("cannot read scanline " + std::to_string(s) + " (file cut short?)");
      return false;
    }
    line.resize(static_cast<std::size_t>(image_.pixels()));
    (void)imgio::decode_pixels(record_, image_.bits(), std::span<std::int16_t>(line));
    return true;
  }

  /// Writes `line` as the next scanline, each pixel as rerow stores it.
  bool write(const std::vector<std::int16_t>& line, const std::string& output) {
    const bool wide = image_.bits() == 16;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // The cast to unsigned keeps the bit pattern, so a negative value can be split into bytes:
      // -2 is FFFE and is stored as FE, FF, low byte first.
      const auto v = static_cast<std::uint16_t>(line[i]);
      if (wide) {
        out_[2 * i] = static_cast<std::byte>(v & 0xFF);
        out_[2 * i + 1] = static_cast<std::byte>(v >> 8);
      } else {
        // One byte a pixel: the high byte is dropped, so values must lie in 0 to 255, the bounds
        // repair_through hands to the repair for these images.
        out_[i] = static_cast<std::byte>(v & 0xFF);
      }
    }
    if (writer_.write_scanline(out_) != imgio::IoStatus::Ok) {
      tools::complain(output + ": cannot write: " + tools::errno_text(writer_.last_error()));
      return false;
    }
    return true;
  }

 private:
  imgio::ImageFile& image_;
  imgio::ImageWriter& writer_;
  std::vector<std::byte> record_, out_;
};

/// The repair of one group of one band as the image streams through: the
/// group's lines and the line below it read, repaired, written. `upper` holds
/// the last good line written and is left holding the group's lower line.
bool repair_group_through(LineIo& io, const Finding& f, const BandDamage& d, std::int32_t lines,
                          std::vector<std::int16_t>& upper, const std::string& output, std::int32_t lo,
                          std::int32_t hi) {
  // The whole group is held in memory, because its repair needs the good line below it, which
  // comes later in the stream.
  std::vector<std::vector<std::int16_t>> group(static_cast<std::size_t>(f.size()));
  for (std::int32_t s = f.first; s <= f.last; ++s)
    if (!io.read(s, group[static_cast<std::size_t>(s - f.first)])) return false;
  std::vector<std::int16_t> lower;
  if (f.last < lines && !io.read(f.last + 1, lower)) return false;
  // A group that reaches the last scanline has no line below, and one that starts at the first has
  // none above; the one good neighbour then stands in on both sides.
  if (f.last >= lines) lower = upper;
  if (f.first == 1) upper = lower;
  std::vector<std::span<std::int16_t>> spans;
  spans.reserve(group.size());
  for (auto& line : group) spans.emplace_back(line);
  // The spans view the vectors in group, so the repair works in place and the loop after it writes
  // the repaired values.
  findbad::repair_lines(d, upper, lower, spans, lo, hi);
  for (const auto& line : group)
    if (!io.write(line, output)) return false;
  if (f.last < lines && !io.write(lower, output)) return false;
  // The lower line has been written and is now the last good one, which is what a group starting
  // right after it needs as its upper line.
  upper = lower;
  return true;
}

/// The groups of band `band` into `done`, each with the repair it is to have.
void band_groups(const std::vector<Finding>& found, int band, bool interpolate, RepairDone& done) {
  for (const Finding& f : found) {
    for (const BandDamage& d : f.bands) {
      if (d.band != band) continue;
      BandDamage use = d;
      // A group repaired from its one neighbour keeps that repair, since interpolation needs a
      // good line on both sides.
      if (interpolate && use.fix != findbad::Fix::Neighbour) use.fix = findbad::Fix::Interpolate;
      done.groups.emplace_back(&f, use);
    }
  }
}

/// Streams the image through the repair of `done`'s groups into `writer`.
bool repair_through(imgio::ImageFile& image, imgio::ImageWriter& writer, const RepairDone& done) {
  LineIo io(image, writer);
  const std::int32_t lo = image.bits() == 16 ? -32768 : 0, hi = image.bits() == 16 ? 32767 : 255;
  std::vector<std::int16_t> upper;
  std::size_t next = 0;
  for (std::int32_t s = 1; s <= image.lines();) {
    // The groups must come in ascending order with a good line between them, because one index
    // walks through them as s grows and each group is looked for at its first scanline alone.
    if (next < done.groups.size() && done.groups[next].first->first == s) {
      const auto& [f, d] = done.groups[next++];
      if (!repair_group_through(io, *f, d, image.lines(), upper, done.output, lo, hi)) return false;
      // The repair has also written the line below the group. After scanlines 10 to 12 the stream
      // goes on at 14; after a group at the end s passes lines() and the loop stops.
      s = f->last + 2;
      continue;
    }
    // upper serves as the copy buffer, so when a group begins it already holds the scanline above
    // it.
    if (!io.read(s, upper) || !io.write(upper, done.output)) return false;
    ++s;
  }
  return true;
}

/// Writes band `band` of the scene repaired to `done.output`; false after the message.
bool repair_band(imgio::ImageFile& image, const std::vector<Finding>& found, int band, const Settings& set,
                 const std::vector<std::string>& inputs, RepairDone& done) {
  const std::int64_t out_record = std::int64_t{image.pixels()} * image.bits() / 8;
  if (out_record < imgio::kMinRecordLength) {
    tools::complain(done.file + ": rerow's images have records of 100 bytes at least, this one's would be " +
                    std::to_string(out_record) + "; nothing repaired");
    return false;
  }
  band_groups(found, band, set.interpolate, done);
  tools::Output target;
  // Passes false for force whatever --force says: that option covers answer files, and a repaired
  // image never replaces an existing one. The scene's files are passed as inputs, so none of them
  // can become the output.
  if (!target.begin(done.output, false, inputs)) return false;
  imgio::ImageWriter writer;
  // The writer works on target's descriptor by borrowing it, so target must outlive the writer's
  // use, and the order is create, stream, close, commit. A return before the commit leaves nothing
  // under the output's name.
  if (int status = writer.create(imgio::File::borrow(target.file().fd()), done.output, image.bits(), image.pixels(),
                                 image.lines())) {
    tools::complain(done.output + ": cannot create: " + tools::errno_text(status));
    return false;
  }
  if (!repair_through(image, writer, done)) return false;
  // Closed before the commit, because closing can still fail and an incomplete image must not get
  // its name.
  if (int status = writer.close()) {
    tools::complain(done.output + ": cannot close: " + tools::errno_text(status));
    return false;
  }
  return target.commit();
}

/// Checks the command line's combination of files and options; a usage error's text, or empty.
std::string check_request(const std::vector<std::string>& files, const Settings& set) {
  if (files.empty()) return "no image file given";
  if (files.size() > 1 && !set.answers.empty()) return "--answers takes one band (give --repair for several)";
  // This check comes before run fills in the default output, so a name found here is one the user
  // gave.
  if (files.size() > 1 && !set.output.empty()) return "--output takes one band (several are written to FILE.fix)";
  if (!set.answers.empty() && set.repair) return "--answers and --repair do not go together";
  if (set.interpolate && !set.repair) return "--interpolate goes with --repair";
  return {};
}

/// The images of the scene, all of one size; false after the message.
bool open_scene(const std::vector<std::string>& files, std::vector<imgio::ImageFile>& images) {
  images.resize(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!open_image(files[k], images[k])) return false;
    if (k > 0 && (images[k].pixels() != images[0].pixels() || images[k].lines() != images[0].lines() ||
                  images[k].bits() != images[0].bits())) {
      tools::complain(files[k] + ": not the size of " + files[0] + " (the bands of one scene are of one size)");
      return false;
    }
  }
  return true;
}

/// The groups of every band and the median difference of the first.
bool find_all(std::vector<imgio::ImageFile>& images, const Settings& set, std::vector<Finding>& found, double& median) {
  std::vector<ImageLines> sources;
  sources.reserve(images.size());
  for (imgio::ImageFile& image : images) sources.emplace_back(image);
  // bands holds pointers into sources, so they are taken once sources is complete, and it is not
  // changed afterwards.
  std::vector<findbad::LineSource*> bands;
  bands.reserve(sources.size());
  for (ImageLines& s : sources) bands.push_back(&s);
  findbad::DetectSettings ds;
  ds.lines = images[0].lines();
  ds.pixels = images[0].pixels();
  ds.max_value = images[0].bits() == 16 ? 32767 : 255;
  ds.min_value = images[0].bits() == 16 ? -32768 : 0;
  ds.max_run = static_cast<std::int32_t>(std::min<std::int64_t>(set.max_run, 100000));
  ds.k_factor = set.k_factor;
  findbad::DetectStats stats;
  if (!findbad::detect(bands, ds, found, stats)) return false;
  median = stats.median;
  if (std::isnan(median)) {
    // Too many scanlines to keep every difference: the median in two more passes.
    Scanner scan(images[0]);
    NeighbourSums sums(scan, 0);
    if (!median_difference(scan, sums, median)) return false;
  }
  // The median is held to 1 at least, which avoids dividing by 0 on a flat picture. A raw score of
  // 12 becomes 3 with a median of 4 and stays 12 with a median of 0.2.
  const double m = std::max(median, 1.0);
  for (Finding& f : found) f.score /= m;
  return true;
}

/// The groups rerow can repair from answers: not at the first or last scanline.
std::vector<Group> rerow_groups(const std::vector<Finding>& found, std::int32_t lines) {
  // A group at either end has one good neighbour, while rerow interpolates between two. Findings
  // left out here are still reported, and --repair still handles them.
  std::vector<Group> groups;
  for (const Finding& f : found)
    if (f.first > 1 && f.last < lines) groups.push_back({f.first, f.last, f.score});
  return groups;
}

/// The report's heading: the first band's size and median, the other bands' names.
void print_heading(const imgio::ImageFile& image, const std::vector<std::string>& files, double median,
                   double k_factor) {
  // The same floor as for the scores. With the factor 8 a median of 2.5 gives the limit 20.00, and
  // a median of 0.4 gives 8.00.
  const double m = std::max(median, 1.0);
  std::printf("%s: %d scanlines of %d pixels, %d bits; median difference %.2f; limit %.2f (%g x %.2f)\n",
              files[0].c_str(), image.lines(), image.pixels(), image.bits(), median, k_factor * m, k_factor, m);
  for (std::size_t k = 1; k < files.size(); ++k) std::printf("band %zu: %s\n", k + 1, files[k].c_str());
}

/// Every band repaired (--repair); false after the message.
bool repair_all(std::vector<imgio::ImageFile>& images, const std::vector<std::string>& files,
                const std::vector<Finding>& found, const Settings& set, std::vector<RepairDone>& repaired) {
  repaired.reserve(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    // One file uses the output name that run has settled; several take their own names with .fix
    // added.
    repaired.push_back({files[k], files.size() == 1 ? set.output : files[k] + ".fix", {}});
    // Bands are committed one by one, so a failure leaves the repaired images of earlier bands in
    // place.
    if (!repair_band(images[k], found, static_cast<int>(k), set, files, repaired.back())) return false;
  }
  return true;
}

// Parses and checks the request, opens the bands, finds the groups, then writes the answers or the
// repaired images and reports. The images and the findings live here to the end, since the later
// steps hold references and pointers to them.
int run(int argc, char** argv) {
  Settings set;
  std::vector<std::string> files;
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv, [&](int key, std::string_view value) { return take_option(key, value, set); }, files);
  if (parsed >= 0) return parsed;
  if (const std::string why = check_request(files, set); !why.empty()) return tools::usage_error(why);
  const std::string& file = files[0];
  if (set.output.empty()) set.output = file + ".fix";

  struct stat st {};
  // Tested ahead of the scan, so that a name in use is told before the work on a large image.
  // Output::begin tests it again, together with the names for further runs.
  if (!set.answers.empty() && !set.force && ::lstat(set.answers.c_str(), &st) == 0) {
    tools::complain(set.answers + ": file exists (give --force to replace it)");
    return tools::kFailed;
  }
  std::vector<imgio::ImageFile> images;
  if (!open_scene(files, images)) return tools::kFailed;
  const imgio::ImageFile& image = images[0];
  std::vector<Finding> found;
  double median = 0.0;
  if (!find_all(images, set, found, median)) return tools::kFailed;
  const double m = std::max(median, 1.0);

  // The text report goes out in stages, groups first, while JSON is held back until the end, so a
  // failed answer file or repair leaves the groups printed but no JSON object.
  if (!set.json) {
    print_heading(image, files, median, set.k_factor);
    print_groups(found);
    (void)std::fflush(stdout);  // the report before any answer file's message; checked at the end
  }
  std::vector<AnswerFile> written;
  const std::vector<Group> groups = rerow_groups(found, image.lines());
  if (!set.answers.empty() && !groups.empty()) {
    if (int status = write_answers(image, file, groups, set.answers, set.output, set.force, written)) return status;
  }
  std::vector<RepairDone> repaired;
  if (set.repair && !repair_all(images, files, found, set, repaired)) return tools::kFailed;
  if (set.json) {
    const JsonParts parts{median, set.k_factor * m, set.k_factor, &written, &repaired};
    std::fputs(json_report(image, files, found, parts).c_str(), stdout);
  } else {
    if (!set.answers.empty() && groups.empty()) std::printf("no answer file written\n");
    print_answers(written);
    print_repairs(repaired);
  }
  // Output is buffered, so a full disk may show up just here; ferror also catches an error from an
  // earlier print. The status is then 1 although answer files or images may already be in place.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tools::complain("cannot write the standard output");
    return tools::kFailed;
  }
  return tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("findbad", run, argc, argv); }

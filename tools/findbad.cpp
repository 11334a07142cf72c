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
#include "findbad_scan.hpp"
#include "findings.hpp"
#include "imgio/imagefile.hpp"
#include "json.hpp"

namespace {

using findbad::DiffWindow;
using findbad::find_groups;
using findbad::Group;
using findbad::median_difference;
using findbad::NeighbourSums;
using findbad::Scanner;

constexpr int kThreshold = 't';
constexpr int kMaxRun = 'n';
constexpr int kAnswers = 'a';
constexpr int kOutput = 'o';
constexpr int kJson = 'j';
constexpr int kForce = 256;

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
};

constexpr tools::ToolInfo kInfo{
    "findbad",
    "findbad [OPTION]... FILE",
    "Find the bad scanlines of an image: runs of scanlines that differ from the\n"
    "good scanlines above and below them while those two agree.\n"
    "\n"
    "The difference of two scanlines is the mean absolute difference of their\n"
    "pixels; m is the median difference between neighbouring scanlines of the\n"
    "image (at least 1). A run of scanlines A to B (at most N of them, default 16)\n"
    "is bad when scanline A differs from A-1 and scanline B from B+1 by more than\n"
    "K x m (default K = 8), while A-1 and B+1, the good scanlines around it,\n"
    "differ by at most K x m. The first and last scanlines have one neighbour\n"
    "only and are never reported. The score of a run is the smaller of its two\n"
    "edge differences divided by m.\n"
    "\n"
    "The report on standard output lists each group: its number, first and last\n"
    "scanline, number of scanlines and score.\n"
    "\n"
    "With --answers, the dialogue for rerow is written so that 'rerow < OUT'\n"
    "repairs the groups: input name FILE, the whole image as window (0,0,0 and\n"
    "0,0,0), output name IMAGE, the group size G, the number of groups and each\n"
    "group's top scanline. rerow takes one group size per run and needs two good\n"
    "scanlines between groups, so groups of other sizes, or too close to the one\n"
    "before, go into further runs: OUT.2, OUT.3, ..., each reading the image the\n"
    "run before it wrote (IMAGE.1, IMAGE.2, ...); the last run writes IMAGE. The\n"
    "report names them in order. No answer file is written when nothing is found.\n"
    "FILE must be a file (a tall one is read more than once): - and FIFOs are refused.\n",
    kOptions,
    "JSON: {\"file\", \"lines\", \"pixels\", \"bits\", \"median\", \"limit\", \"threshold\",\n"
    "  \"groups\":[{\"first\",\"last\",\"lines\",\"score\"}...],\n"
    "  \"answers\":[{\"file\",\"input\",\"output\",\"group_lines\",\"tops\":[...]}...]}\n"
    "\n"
    "Exit status: 0 the image was examined (bad scanlines or not), 1 it cannot be\n"
    "read or the answers cannot be written (an answer file exists without\n"
    "--force, IMAGE exists, scanlines too short for rerow), 2 usage error.\n",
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
  std::stable_sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) { return x.size() < y.size(); });
  std::vector<Pass> passes;
  std::size_t first_of_size = 0;
  for (const Group& grp : groups) {
    if (first_of_size < passes.size() && passes[first_of_size].g != grp.size()) first_of_size = passes.size();
    bool placed = false;
    for (std::size_t k = first_of_size; k < passes.size() && !placed; ++k) {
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
  return !name.empty() && name.size() <= 50 && name.back() != ' ' && name.front() != ' ' &&
         name.find('\n') == std::string::npos && name.find('\r') == std::string::npos;
}

void print_groups(const std::vector<Group>& groups) {
  if (!groups.empty()) std::printf("group  first   last  lines    score\n");
  std::int64_t bad = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Group& g = groups[k];
    std::printf("%5zu %6d %6d %6d %8.2f\n", k + 1, g.first, g.last, g.size(), g.score);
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
  if (out_record < imgio::kMinRecordLength) {
    tools::complain(file + ": rerow cannot create an image of " + std::to_string(out_record) +
                    "-byte records (100 at least); no answer file written");
    return tools::kFailed;
  }
  const std::vector<Pass> passes = plan(groups);
  std::vector<std::string> inputs, outputs, files;
  for (std::size_t k = 0; k < passes.size(); ++k) {
    inputs.push_back(k == 0 ? file : output + "." + std::to_string(k));
    outputs.push_back(k + 1 == passes.size() ? output : output + "." + std::to_string(k + 1));
    files.push_back(k == 0 ? answers : answers + "." + std::to_string(k + 1));
  }
  if (!rerow_can_run(inputs, outputs)) return tools::kFailed;
  for (const std::string& f : files) {
    for (const std::string& o : outputs) {
      if (tools::same_file(f, o)) {
        tools::complain(f +
                        ": is both an answer file and rerow's output, which rerow would not create (choose --output)");
        return tools::kFailed;
      }
    }
  }
  std::vector<tools::Output> targets(passes.size());
  for (std::size_t k = 0; k < passes.size(); ++k) {
    if (!targets[k].begin(files[k], force, inputs)) return tools::kFailed;
    std::string text = inputs[k] + "\n0,0,0\n0,0,0\n" + outputs[k] + "\n" + std::to_string(passes[k].g) + "\n" +
                       std::to_string(passes[k].tops.size()) + "\n";
    for (std::int32_t t : passes[k].tops) text += std::to_string(t) + "\n";
    if (!targets[k].write(text)) return tools::kFailed;
  }
  if (!tools::Output::commit_all(targets)) return tools::kFailed;
  for (std::size_t k = 0; k < passes.size(); ++k) written.push_back({files[k], inputs[k], outputs[k], passes[k]});
  return tools::kDone;
}

void print_answers(const std::vector<AnswerFile>& written) {
  for (const AnswerFile& a : written)
    std::printf("rerow < %s: %zu group%s of %d, %s -> %s\n", a.file.c_str(), a.pass.tops.size(),
                a.pass.tops.size() == 1 ? "" : "s", a.pass.g, a.input.c_str(), a.output.c_str());
}

/// The report as one JSON object.
std::string json_report(const imgio::ImageFile& image, const std::string& file, double median, double limit,
                        double k_factor, const std::vector<Group>& groups, const std::vector<AnswerFile>& written) {
  using tools::json_number;
  using tools::json_string;
  std::string out = "{\"file\":" + json_string(file) + ",\"lines\":" + std::to_string(image.lines()) +
                    ",\"pixels\":" + std::to_string(image.pixels()) + ",\"bits\":" + std::to_string(image.bits()) +
                    ",\"median\":" + json_number(median) + ",\"limit\":" + json_number(limit) +
                    ",\"threshold\":" + json_number(k_factor) + ",\"groups\":[";
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Group& g = groups[k];
    out += std::string(k > 0 ? "," : "") + "{\"first\":" + std::to_string(g.first) +
           ",\"last\":" + std::to_string(g.last) + ",\"lines\":" + std::to_string(g.size()) +
           ",\"score\":" + json_number(g.score) + "}";
  }
  out += "],\"answers\":[";
  for (std::size_t k = 0; k < written.size(); ++k) {
    const AnswerFile& a = written[k];
    out += std::string(k > 0 ? "," : "") + "{\"file\":" + json_string(a.file) + ",\"input\":" + json_string(a.input) +
           ",\"output\":" + json_string(a.output) + ",\"group_lines\":" + std::to_string(a.pass.g) + ",\"tops\":[";
    for (std::size_t t = 0; t < a.pass.tops.size(); ++t) out += (t > 0 ? "," : "") + std::to_string(a.pass.tops[t]);
    out += "]}";
  }
  return out + "]}\n";
}

/// The command line's settings.
struct Settings {
  std::string answers, output;
  double k_factor = 8.0;
  std::int64_t max_run = 16;
  bool force = false, json = false;
};

/// One option into `set`: the message when refused, empty when taken.
std::string take_option(int key, std::string_view value, Settings& set) {
  switch (key) {
    case kThreshold:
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
    default:
      break;
  }
  return {};
}

/// Opens `file` and refuses a header the programs cannot use.
bool open_image(const std::string& file, imgio::ImageFile& image) {
  if (!tools::check_regular_input(file, "findbad reads the image by scanline number, a tall one more than once"))
    return false;
  if (!tools::open_readable(image, file)) return false;
  for (const auto& f : tools::check_image(image.fcb(), image.file_size())) {
    if (f.error) {
      tools::complain(file + ": " + f.reason);
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  Settings set;
  std::vector<std::string> files;
  const int parsed = tools::parse_command_line(
      kInfo, argc, argv, [&](int key, std::string_view value) { return take_option(key, value, set); }, files);
  if (parsed >= 0) return parsed;
  if (files.empty()) return tools::usage_error("no image file given");
  if (files.size() > 1) return tools::usage_error("one image file at a time");
  const std::string file = files[0];
  const std::string& answers = set.answers;
  std::string& output = set.output;
  const double k_factor = set.k_factor;
  const bool json = set.json, force = set.force;
  if (output.empty()) output = file + ".fix";

  struct stat st {};
  if (!answers.empty() && !force && ::lstat(answers.c_str(), &st) == 0) {
    tools::complain(answers + ": file exists (give --force to replace it)");
    return tools::kFailed;
  }

  imgio::ImageFile image;
  if (!open_image(file, image)) return tools::kFailed;

  Scanner scan(image);
  NeighbourSums sums(scan);
  double median = 0.0;
  if (!median_difference(scan, sums, median)) return tools::kFailed;
  const double m = std::max(median, 1.0);
  const double limit = k_factor * m;
  std::vector<Group> groups;
  // A run's differences from its top edge to past its longest bottom edge.
  DiffWindow d(scan, sums, static_cast<std::size_t>(set.max_run) + 2);
  if (!find_groups(scan, d, image.lines(), limit, m, set.max_run, groups)) return tools::kFailed;

  if (!json) {
    std::printf("%s: %d scanlines of %d pixels, %d bits; median difference %.2f; limit %.2f (%g x %.2f)\n",
                file.c_str(), image.lines(), image.pixels(), image.bits(), median, limit, k_factor, m);
    print_groups(groups);
    (void)std::fflush(stdout);  // the report before any answer file's message; checked at the end
  }
  std::vector<AnswerFile> written;
  if (!answers.empty() && !groups.empty()) {
    if (int status = write_answers(image, file, groups, answers, output, force, written)) return status;
  }
  if (json) {
    std::fputs(json_report(image, file, median, limit, k_factor, groups, written).c_str(), stdout);
  } else if (!answers.empty()) {
    if (groups.empty()) std::printf("no answer file written\n");
    print_answers(written);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tools::complain("cannot write the standard output");
    return tools::kFailed;
  }
  return tools::kDone;
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool("findbad", run, argc, argv); }

// rerow: copies a window of an image into a new image file and replaces
// groups of bad scanlines by scanlines interpolated between the good
// scanlines above and below each group.
#include <cstdint>
#include <span>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/program.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"
#include "repair.hpp"

namespace {

using imgio::kKeyboard;
using imgio::kScreen;

// G, one size for all groups of the run. With G = 0 nothing is skipped or interpolated, so each
// group is a plain copy.
std::int32_t ask_group_size() {
  std::int32_t g = 0;
  imgio::write_free(kScreen, "ENTER NUMBER OF CONSECUTIVE BAD RECORDS PER LINE       GROUP");
  imgio::read_free(kKeyboard, g);
  return g;
}

// A count of 0 or less skips the group loop, and copy_rest copies the whole window.
std::int32_t ask_group_count() {
  std::int32_t n = 0;
  imgio::write_free(kScreen, "ENTER NUMBER OF BAD LINES TO REMOVE");
  imgio::read_free(kKeyboard, n);
  return n;
}

std::int32_t ask_top_line() {
  std::int32_t t = 0;
  imgio::write_free(kScreen, "ENTER BAD LINE NUMBER - ONE LINE ONLY");
  imgio::write_free(kScreen, "LINE NUMBER = TOP LINE OF BAD LINE GROUP");
  imgio::write_free(kScreen, "MUST BE GREATER THAN ANY PREVIOUS BAD LINE ENTRY");
  imgio::read_free(kKeyboard, t);
  return t;
}

}  // namespace

int run_rerow(int argc, char** argv) {
  using rerow::Outcome;
  imgio::set_program_args(argc, argv);
  imgio::LOGSTART(rerow::kLogTitle);

  // The run's storage: the scanline buffer, the upper and lower lines and
  // the two FCBs.
  alignas(64) static rerow::ScanLine buffer{};
  // Kept apart from the buffer, which later reads and the interpolated lines may overwrite while
  // both neighbours are still needed.
  static rerow::ScanLine upper{};
  static rerow::ScanLine lower{};
  imgio::Fcb in;
  imgio::Fcb out;
  const auto bytes = std::as_writable_bytes(std::span(buffer));

  in.clear();
  imgio::DISKIO(0, rerow::kInputUnit, bytes, in);
  if (in(1) < 0) imgio::EXIT(3);

  // Needs the opened input: its pixel size and window dimensions describe the output to create.
  rerow::prepare_output(in, out);
  imgio::DISKIO(0, rerow::kOutputUnit, bytes, out);
  if (out(1) < 0) imgio::STOPRUN();

  rerow::Repair job{in, out, buffer, upper, lower};
  job.group_size = ask_group_size();
  const std::int32_t groups = ask_group_count();

  Outcome outcome = Outcome::Continue;
  for (std::int32_t k = 1; k <= groups && outcome == Outcome::Continue; ++k) {
    // T is asked for only once the previous group is written; an end of window or a failure stops
    // the questions.
    outcome = rerow::repair_group(job, ask_top_line());
  }
  // If the last group used up the window, the first read here returns EndOfWindow, which still
  // ends normally.
  if (outcome == Outcome::Continue) outcome = rerow::copy_rest(job);

  // Runs for every outcome, before any exit, so both images are closed.
  if (rerow::close_images(job, outcome) == Outcome::Failed) imgio::EXIT(3);
  imgio::STOPRUN("NORMAL COMPLETION");
}

namespace {

constexpr imgio::ProgramHelp kHelp{
    "rerow",
    "Usage: rerow [NAME...]\n"
    "Copies a window of an image into a new image and replaces groups of bad scanlines by scanlines\n"
    "interpolated between the good scanlines above and below each group.\n"
    "Dialogue: the input name and window, the output name, the number of bad scanlines per group, the\n"
    "number of groups, then the top scanline of each group in rising order. A name answered blank is\n"
    "taken from the NAME arguments in order.\n"
    "Files: reads the input image; creates the output image (never over an existing file); appends to\n"
    "TELMIR.LOG.\n"
    "Exit status: 0 when the run ends through its dialogue, also after an error message (the last\n"
    "screen line tells which); 2 when an answer cannot be read or the run fails inside (a message on\n"
    "standard error).\n"
    "See the manual page rerow(1).\n"};

}  // namespace

int main(int argc, char** argv) { return imgio::run_program(kHelp, imgio::kDialogueFailure, run_rerow, argc, argv); }

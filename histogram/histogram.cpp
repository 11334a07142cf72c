// histogram: the distribution of the pixel values of image windows between
// two bounds, one block per job appended to GRAYTABL.OUT.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "histnum.hpp"
#include "histpass.hpp"
#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/program.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

namespace {

using histogram::Title;
using imgio::Chars;
using imgio::CharsRef;
using imgio::kKeyboard;
using imgio::kLog;
using imgio::kReport;
using imgio::kScreen;

/// Creates the report; an existing GRAYTABL.OUT stops the run (EXIT 255)
/// before anything else happens and is left as it was. A run that ends
/// without writing a block (a missing image, the end of the input, a signal)
/// removes the report it created, so the next run in the folder works.
void create_report() {
  if (imgio::open_text(kReport, "GRAYTABL.OUT", imgio::OpenMode::NewFileKeptIfWritten) != 0) {
    imgio::write_free(kScreen, " RENAME or DELETE Text File GRAYTABL.OUT");
    imgio::EXIT(255);
  }
}

Title ask_title() {
  Title title;
  title.fill(' ');
  imgio::write(kScreen, "(1X,'TITLE FOR OUTPUT (60 CHARACTERS) ')");
  imgio::read(kKeyboard, "(60A1)", CharsRef<60, 1>{std::span<char>(title)});
  return title;
}

struct Bounds {
  std::int32_t lower = 0;
  std::int32_t upper = 0;
};

/// Asks until the bounds are accepted; the title is not asked again.
Bounds ask_bounds() {
  Bounds b;
  for (;;) {
    imgio::write(kScreen, "(/,1X,'INPUT MIN AND MAX DENSITY VALUES   *')");
    imgio::read_free(kKeyboard, b.lower, b.upper);
    switch (histogram::check_bounds(b.lower, b.upper)) {
      case histogram::BoundsCheck::Accepted:
        return b;
      case histogram::BoundsCheck::Negative:
        imgio::write(kScreen,
                     "(' ERROR!  MIN OR MAX DENSITY LESS THAN ZERO.            THE PROGRAM DOES NOT ALLOW NEGATIVE "
                     "NUMBERS.')");
        break;
      case histogram::BoundsCheck::AboveMax:
        imgio::write(kScreen, "(/,' ERROR! MAX. DENSITY > 10000!')");
        break;
    }
  }
}

void log_job(const Title& title, const Bounds& b) {
  imgio::write(kLog, "(/)");
  imgio::write(kLog, "(8X,'OUTPUT TITLE',/)");
  imgio::write(kLog, "(8X,60A1,/)", Chars<60, 1>{std::string_view(title.data(), title.size())});
  imgio::write(kLog, "(8X,' MIN AND MAX DN',I5,3X,I5)", b.lower, b.upper);
}

bool another_file() {
  std::array<char, 4> answer{' ', ' ', ' ', ' '};
  imgio::write(kScreen, "(/,1X,'PROCESS ANOTHER FILE ? YES OR NO  *')");
  imgio::read(kKeyboard, "(A1)", answer);
  return !histogram::ends_run(answer);
}

}  // namespace

int run_histogram(int argc, char** argv) {
  imgio::set_program_args(argc, argv);
  create_report();

  // The run's storage: the tables (allocated once), the FCB and the buffer.
  auto tables = std::make_unique<histogram::HistTables>();
  alignas(64) static histogram::ScanLine buffer{};
  imgio::Fcb fcb;
  const auto bytes = std::as_writable_bytes(std::span(buffer));

  for (std::int32_t job = 1;;) {
    fcb.clear(1, 30);
    imgio::LOGSTART(histogram::kLogTitle);
    imgio::DISKIO(0, histogram::kImageUnit, bytes, fcb);
    if (fcb(1) < 0) imgio::EXIT(3);

    const Title title = ask_title();
    const Bounds b = ask_bounds();
    tables->classes.clear();
    auto [work_lower, work_upper] = histogram::working_bounds(b.lower, b.upper);
    log_job(title, b);

    histogram::HISTPASS(work_lower, work_upper, *tables, histogram::range_size(b.lower, b.upper), b.lower, b.upper,
                        buffer, fcb, title);
    imgio::DISKIO(6, histogram::kImageUnit, bytes, fcb);
    if (!another_file()) imgio::STOPRUN("HISTOGRAM");
    ++job;
    imgio::write(kScreen, "(/,1X,' RE-ENTER ALL WINDOW PARAMETERS, JOB ',I4)", job);
  }
}

namespace {

constexpr imgio::ProgramHelp kHelp{
    "histogram",
    "Usage: histogram [NAME...]\n"
    "Measures how the pixel values of image windows are distributed between two bounds and appends one\n"
    "block a job (window, statistics, bar chart) to GRAYTABL.OUT.\n"
    "Dialogue: the image name, the first scanline, number of scanlines and skip, the first pixel, number\n"
    "of pixels and skip, a title of up to 60 characters, the minimum and maximum density, the class\n"
    "frequency; then PROCESS ANOTHER FILE ? (an answer starting with N ends the run). A name answered\n"
    "blank is taken from the NAME arguments in order.\n"
    "Files: reads the images; creates GRAYTABL.OUT (the run stops when it exists); appends to TELMIR.LOG.\n"
    "Exit status: 0 when the run ends through its dialogue, also after an error message (the last\n"
    "screen line tells which); 2 when an answer cannot be read or the run fails inside (a message on\n"
    "standard error).\n"
    "See the manual page histogram(1).\n"};

}  // namespace

int main(int argc, char** argv) {
  return imgio::run_program(kHelp, imgio::kDialogueFailure, run_histogram, argc, argv);
}

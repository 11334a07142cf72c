// fcbedit: shows the FCB stored at the start of an image file, lets the
// operator change its entries one at a time, and writes them back when the
// operator answers 0.
#include <cstdint>

#include "fcbedit_job.hpp"
#include "imgio/fcb.hpp"
#include "imgio/program.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

int run_fcbedit(int argc, char** argv) {
  using namespace fcbedit;
  imgio::set_program_args(argc, argv);

  FileName name{};
  ask_file_name(name);

  // The header block is read once; the table always shows it as held here.
  // The file read stays open, holding the lock, until the write-back is done.
  imgio::Fcb block;
  HeaderFile held;
  const FileId read_from = read_header_block(name, block, held);
  const std::int32_t length = writeback_length(block(12));
  HeaderFile file = open_for_writeback(name, read_from);

  // Nothing reaches the file before the operator answers 0.
  std::int32_t n = 0;
  for (;;) {
    show_table(block);
    imgio::write_free(imgio::kScreen, " ");
    ask_entry_number(n);
    if (n == 0) break;
    change_entry(block, n);
    imgio::write_free(imgio::kScreen, " ");
  }

  write_back(file, block, length);
  (void)held.close();  // read only: nothing of the run depends on this close
  imgio::STOPRUN();
}

namespace {

constexpr imgio::ProgramHelp kHelp{
    "fcbedit",
    "Usage: fcbedit [NAME]\n"
    "Shows the FCB stored at the start of an image file and lets the operator change its entries.\n"
    "Dialogue: the file name; then, again and again, the table and the number of the entry to change\n"
    "followed by its new value; the answer 0 writes the entries back and ends the run. A name answered\n"
    "blank is taken from the NAME argument. While the run edits a file, a second run on it is refused.\n"
    "Files: reads and rewrites the header of the named image; nothing else.\n"
    "Exit status: 0 when the run ends through its dialogue, also after an error message (the last\n"
    "screen line tells which); 2 when an answer cannot be read or the run fails inside (a message on\n"
    "standard error).\n"
    "See the manual page fcbedit(1).\n"};

}  // namespace

int main(int argc, char** argv) { return imgio::run_program(kHelp, imgio::kDialogueFailure, run_fcbedit, argc, argv); }

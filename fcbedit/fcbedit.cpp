// fcbedit: shows the FCB stored at the start of an image file, lets the
// operator change its entries one at a time, and writes them back when the
// operator answers 0.
#include <cstdint>

#include "fcbedit_job.hpp"
#include "imgio/fcb.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

int main(int argc, char** argv) {
  using namespace fcbedit;
  imgio::set_program_args(argc, argv);

  FileName name{};
  ask_file_name(name);

  // The header block is read once; the table always shows it as held here.
  imgio::Fcb block;
  const FileId read_from = read_header_block(name, block);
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
  imgio::STOPRUN();
}

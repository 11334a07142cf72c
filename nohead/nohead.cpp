// nohead: copies the scanline records of a window of an image into a new
// file without header, one record of the input's record length after another.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "copy.hpp"
#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/filename.hpp"
#include "imgio/program.hpp"
#include "imgio/records.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

namespace {

using imgio::kKeyboard;
using imgio::kScreen;

/// The output name as typed, 80 characters filled with blanks, resolved by
/// the blank-name rule on stream 11. Returns 0, or ENAMETOOLONG for an answer
/// that goes on past its 80 characters with anything but blanks (`name` then
/// holds the first 80): the creation fails with that status.
int ask_output_name(std::string& name) {
  std::array<char, 80> typed;
  typed.fill(' ');
  imgio::write(kScreen, "(1X,'OUTPUT FILENAME = ',$)");
  const int refused = imgio::read_file_name(kKeyboard, "(80A)", std::span<char>(typed));
  std::string_view typed_name(typed.data(), typed.size());
  if (refused == 0) return imgio::resolve_file_name(nohead::kOutputUnit, typed_name, name);
  while (!typed_name.empty() && typed_name.back() == ' ') typed_name.remove_suffix(1);
  name = typed_name;
  return refused;
}

/// Creates the output as a new file unless the name was `refused` (its
/// status). A name that exists (or any other failure) leaves that file
/// untouched and stops the run before any scanline
/// is read: "NOHEAD: CREATE ERROR = " with the status and the name, EXIT 3.
void create_output(imgio::RecordOutput& out, const std::string& name, std::int32_t record_length, int refused) {
  if (int status = refused != 0 ? refused : out.create(nohead::kOutputUnit, name, record_length)) {
    imgio::write(kScreen, "(1X,'NOHEAD: CREATE ERROR = ',I3,' ON FILE ',A)", status, imgio::printable_name(name));
    imgio::EXIT(3);
  }
}

/// Closes the output. A failed close leaves the records unvouched for, so no
/// count is shown: "NOHEAD: CLOSE ERROR = " with the status and the name,
/// EXIT 3.
void close_output(imgio::RecordOutput& out, const std::string& name) {
  if (int status = out.close()) {
    imgio::write(kScreen, "(1X,'NOHEAD: CLOSE ERROR = ',I3,' ON FILE ',A)", status, imgio::printable_name(name));
    imgio::EXIT(3);
  }
}

}  // namespace

int run_nohead(int argc, char** argv) {
  imgio::set_program_args(argc, argv);
  imgio::LOGSTART(nohead::kLogTitle);

  // The run's storage: the scanline buffer, the input FCB and the output.
  alignas(64) static std::array<std::int16_t, imgio::kBufferBytes / 2> buffer{};
  const auto bytes = std::as_writable_bytes(std::span(buffer));
  imgio::Fcb in;
  imgio::RecordOutput out;

  in(1) = 0;
  imgio::DISKIO(0, nohead::kInputUnit, bytes, in);
  if (in(1) < 0) imgio::EXIT(3);

  std::string name;
  const int refused = ask_output_name(name);
  const std::int32_t record_length = in(12);
  create_output(out, name, record_length, refused);

  if (nohead::copy_window(in, bytes, out) == nohead::CopyEnd::ReadFailed) {
    close_output(out, name);
    imgio::EXIT(3);
  }
  imgio::DISKIO(6, nohead::kInputUnit, bytes, in);
  close_output(out, name);

  imgio::write_free(kScreen, "SCANLINES WRITTEN = ", out.records_written());
  imgio::STOPRUN();
}

namespace {

constexpr imgio::ProgramHelp kHelp{
    "nohead",
    "Usage: nohead [NAME...]\n"
    "Copies the scanline records of a window of an image into a new file without header.\n"
    "Dialogue: the input name and window, then OUTPUT FILENAME. A name answered blank is taken from the\n"
    "NAME arguments in order.\n"
    "Files: reads the input image; creates the output file (never over an existing file); appends to\n"
    "TELMIR.LOG.\n"
    "Exit status: 0 when the run ends through its dialogue, also after an error message (the last\n"
    "screen line tells which); 2 when an answer cannot be read or the run fails inside (a message on\n"
    "standard error).\n"
    "See the manual page nohead(1).\n"};

}  // namespace

int main(int argc, char** argv) { return imgio::run_program(kHelp, imgio::kDialogueFailure, run_nohead, argc, argv); }

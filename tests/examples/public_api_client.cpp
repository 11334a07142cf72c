// A client of the installed imgio that constructs every class the public
// headers declare and calls into each, built against the installed headers
// and linked against the installed shared library only (public_api_test.sh).
// Writes one line per class to standard output; exit status 0 when every
// check held.
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <typeinfo>

#include "imgio/diskio.hpp"
#include "imgio/fcb.hpp"
#include "imgio/file.hpp"
#include "imgio/filename.hpp"
#include "imgio/imagefile.hpp"
#include "imgio/layout.hpp"
#include "imgio/program.hpp"
#include "imgio/records.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"
#include "imgio/version.hpp"

namespace {

// Number of failed checks so far. It is printed on the last line, and a nonzero count makes the
// exit status 1.
int failures = 0;

// A failed check is printed and counted but does not stop the run, so the classes after it still
// get their line.
void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "OK" : "FAILED", what);
  if (!ok) ++failures;
}

// The result only views the characters of s. A temporary string, as in the calls below, lives
// until the end of the full expression, which covers the write.
std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

}  // namespace

int main() {
  imgio::Fcb fcb;
  fcb(25) = 8;
  fcb.set_name("DIR/PLAIN.IMG");
  alignas(8) std::array<std::byte, imgio::kHeaderBytes> block{};
  fcb.to_header(block);
  imgio::Fcb back;
  // Reading the block into a second Fcb means the 8 in entry 25 and the 'D' of the name can only
  // have come through the header bytes.
  back.from_header(block);
  check(back(25) == 8 && back.name()[0] == 'D', "Fcb");
  const imgio::FcbField field = imgio::kFcbFields[0];
  check(field.entry == 1, "FcbField");

  imgio::File file;
  std::size_t done = 0;
  // The && chain keeps the order create, write, close, and skips the later steps once one fails.
  check(file.create_new("PLAIN.TXT") == 0 && file.write_all(bytes_of("FILE\n"), done) == 0 && file.close() == 0,
        "File");
  imgio::NewOutput output;
  check(output.create("NEW.TXT") == 0 && output.file().write_all(bytes_of("NEW\n"), done) == 0 && output.commit() == 0,
        "NewOutput");

  std::array<std::byte, imgio::kBufferBytes> scan{};
  // Each of the first 100 bytes holds its own index and the rest stay zero, so the last of 100
  // pixels, got[99], must read back as 99.
  for (std::size_t k = 0; k < 100; ++k) scan[k] = std::byte(k);
  imgio::ImageWriter writer;
  bool wrote = writer.create("W.IMG", "W.IMG", 8, 100, 2) == 0;
  // A failed create or write ends the loop, and the check below then fails without calling close.
  for (int s = 0; s < 2 && wrote; ++s) wrote = writer.write_scanline(scan) == imgio::IoStatus::Ok;
  check(wrote && writer.close() == 0, "ImageWriter");
  imgio::ImageFile image;
  std::array<std::byte, imgio::kBufferBytes> got{};
  check(image.open("W.IMG") == imgio::ImageOpen{} && image.readable() && image.lines() == 2 &&
            image.read_scanline(2, got) == imgio::IoStatus::Ok && got[99] == std::byte(99),
        "ImageFile");
  imgio::RecordOutput records;
  check(records.create(20, "RAW.OUT", 100) == 0 && records.write(scan) == imgio::IoStatus::Ok && records.close() == 0 &&
            records.records_written() == 1,
        "RecordOutput");

  imgio::UNPACK8(imgio::ScanBuffer(scan), fcb);
  check(imgio::check_header(back) == imgio::WindowCheck::OutOfModel, "DISKIO building blocks");

  // The int matches I5 and Chars<2, 4> matches 2A4, which takes two texts of four characters. That
  // is why three values are passed below.
  static constexpr imgio::WriteLayout<int, imgio::Chars<2, 4>> kLine("(1X,'LAYOUT ',I5,2A4)");
  const imgio::ParsedLayout& parsed = kLine.parsed();
  std::string text;
  const std::array<imgio::Value, 3> values = {imgio::Value::of_int(42), imgio::Value::of_text("ABCD"),
                                              imgio::Value::of_text("EFGH")};
  imgio::format_records(parsed, values, text);
  // 1X gives one blank, the literal gives "LAYOUT ", I5 right-justifies 42 as "   42", and the two
  // A4 fields give ABCD and EFGH.
  check(text == " LAYOUT    42ABCDEFGH", "ParsedLayout, Layout, Chars, Value");
  std::array<char, 4> word{};
  // Both target and ref refer to the storage of word, which must outlive them.
  const imgio::Target target{imgio::Target::Kind::Text, nullptr, std::span<char>(word)};
  const imgio::CharsRef<1, 4> ref{std::span<char>(word)};
  check(target.s.size() == 4 && ref.text.size() == 4, "Target, CharsRef");
  const imgio::ProgramHelp help{"client", "usage"};
  check(help.name == "client" && !imgio::suite_version().empty(), "ProgramHelp");
  check(typeid(imgio::Fcb) == typeid(back) && typeid(imgio::ImageFile).name() != nullptr, "typeinfo");

  std::fflush(stdout);  // the screen's records go to the same descriptor, after these lines
  imgio::write(imgio::kScreen, kLine, 7, imgio::Chars<2, 4>{"WXYZ...."});
  imgio::end_screen_line();
  imgio::close_all_streams();
  std::printf("\n%d FAILED\n", failures);
  return failures == 0 ? 0 : 1;
}
